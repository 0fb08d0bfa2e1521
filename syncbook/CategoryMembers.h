#pragma once
// What a server's cards say in their CATEGORIES, made memberships of the book. Each name
// in a received contact's CATEGORIES makes it a member of the book's group of that name
// (compared as vcard::categoryKey does), a group made where the book has none. Such a
// group stands for the category only: it is not sent as a group card while it holds
// nothing but its name, since a client that knows only categories would show it as a
// stray card, and its members' CATEGORIES already say all it holds. A name gone from
// a contact's card takes the contact out of such a group; a group with a card of its
// own keeps whom either form names. Nothing received is written back: the cards stay
// as the server has them (memberships set here are written by transfer/GroupCategories).

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include "VCardMapping.h"

namespace wab {
class TWAB;
class TWABContact;
class TWABDistList;
} // namespace wab

namespace quillfen::syncbook {

class CategoryMembers {
public:
    explicit CategoryMembers(wab::TWAB &book) : m_book(book) {}

    // Before the contact takes the server's entry: what its categories were and are
    // becomes a change of memberships at the next apply.
    void receiving(wab::TWABContact &contact, const vcard::VCardEntry &entry);

    // A change of a group (its members, or the group made), run by the caller, which
    // may keep it from counting as a change made here.
    using Change = std::function<void(wab::TWABDistList &group, const std::function<void()> &change)>;
    // The memberships of the contacts received since the last apply. Each change of a
    // group goes through `change`.
    void apply(const Change &change);

    // The group made from categories that a group card of this name from the server is
    // to become, instead of a second group of the name; null where there is none.
    wab::TWABDistList *categoryGroupNamed(const QString &name) const;
    // Whether the contact's own card names the group.
    static bool cardNames(const wab::TWABContact &contact, const wab::TWABDistList &group);

private:
    struct Received {
        wab::TWABContact *contact;
        QStringList before;
        QStringList now;
    };

    wab::TWABDistList *groupFor(const QString &name, QHash<QString, wab::TWABDistList *> &byName, const Change &change);

    wab::TWAB &m_book;
    QList<Received> m_received;
};

// A group made from categories that is not to go to the server as a group card: one
// that holds nothing but its name and is not there yet (`onServer`).
bool staysACategory(const vcard::VCardEntry &group, bool onServer);

} // namespace quillfen::syncbook
