#pragma once
// What a contact's card says in its CATEGORIES, made memberships of the book, where the
// card changed by another hand than the groups' (a server's card received, the values of
// "More..." edited). Each name makes the contact a member of the book's group of that
// name (compared as vcard::categoryKey does), a group made where the book has none and
// marked as made from categories: a sync does not send it as a group card while it holds
// nothing but its name, since a client that knows only categories would show it as a
// stray card, and its members' CATEGORIES already say all it holds. A name gone from the
// card takes the contact out of such a group; a group with a card of its own keeps whom
// either form names. The cards are not written: they say it already (memberships set
// here are written to the cards by GroupCategories.h).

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

namespace quillfen::transfer {

class CategoryMembers {
public:
    explicit CategoryMembers(wab::TWAB &book) : m_book(book) {}

    // Before the contact takes the entry (its kept properties): what its categories were
    // and are becomes a change of memberships at the next apply.
    void changing(wab::TWABContact &contact, const vcard::VCardEntry &entry);

    // A change of a group (its members, or the group made), run by the caller, which
    // may keep it from counting as a change made here.
    using Change = std::function<void(wab::TWABDistList &group, const std::function<void()> &change)>;
    // The memberships of the contacts changed since the last apply, once they are saved.
    // Each change of a group goes through `change`.
    void apply(const Change &change);
    void apply()
    {
        apply([](wab::TWABDistList &, const std::function<void()> &change) { change(); });
    }

    // The group made from categories that a group card of this name from the server is
    // to become, instead of a second group of the name; null where there is none.
    wab::TWABDistList *categoryGroupNamed(const QString &name) const;
    // Whether the contact's own card names the group.
    static bool cardNames(const wab::TWABContact &contact, const wab::TWABDistList &group);

private:
    struct Changed {
        wab::TWABContact *contact;
        QStringList before;
        QStringList now;
    };

    wab::TWABDistList *groupFor(const QString &name, QHash<QString, wab::TWABDistList *> &byName, const Change &change);

    wab::TWAB &m_book;
    QList<Changed> m_changed;
};

} // namespace quillfen::transfer
