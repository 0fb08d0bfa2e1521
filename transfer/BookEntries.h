#pragma once
// The entries of an open book as the vCard layer's plain data, and back: the one place
// where a card's fields meet the property bag.

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

#include "Variant.h"

#include "VCardCategories.h"
#include "VCardMapping.h"

namespace wab {
class TWAB;
class TWABProps;
class TWABContact;
class TWABDistList;
} // namespace wab

namespace quillfen::transfer {

// The entry's fields, UID and kept properties. An entry made in the windows has no UID
// yet: it is given one derived from its entry id, stable while the entry lives and
// distinct for two entries with the same fields.
vcard::VCardEntry entryOf(const wab::TWABProps &item, bool isGroup);
// The UID alone, as entryOf gives it, without reading the rest of the entry.
QString uidOf(const wab::TWABProps &item, bool isGroup);
// A group's entry with the UIDs of its members, those the book holds and those kept
// without a contact (keepMembersNotInBook).
vcard::VCardEntry groupEntryOf(const wab::TWABDistList &list);

// A member whose card the book does not hold stays with its group as the card said it
// (a kept MEMBER with its UID): it is written again with the group, and becomes a
// member once its card comes. For the group's entry before it is stored.
void keepMembersNotInBook(vcard::VCardEntry &group, const QStringList &uids);
// The UIDs of the group's members kept so, in the entry as the bag holds it.
QStringList membersNotInBook(const vcard::VCardEntry &group);
QStringList membersNotInBook(const wab::TWABDistList &list);
// The kept members that `contactOf` finds now (null: still not in the book) become
// the group's members; the group is saved when any did. True when one did.
bool resolveKeptMembers(wab::TWABDistList &list, const std::function<wab::TWABContact *(const QString &uid)> &contactOf);

// Stores the entry's fields, UID and kept properties into the bag (unsaved). A field
// the bag has and the entry lacks is emptied, as the windows empty a cleared box.
void storeEntry(wab::TWABProps &item, const vcard::VCardEntry &entry);

// What storeEntry stores, made apart from any bag, so that it can be made on another
// thread than the book's: the UTF-8 text of each tag an entry keeps, in one block of
// their own or, for many entries made at once, in the pool's blocks.
struct StoredTexts {
    bool isGroup = false;
    std::vector<platform::SharedText> texts; // in the order of the tags; empty: none
};
StoredTexts storedTexts(const vcard::VCardEntry &entry, platform::TextPool *pool = nullptr);
void storeTexts(wab::TWABProps &item, const StoredTexts &stored);

// The book's entries by UID (compared by vcard::uidKey) and its groups by name
// (compared as vcard::categoryKey compares them), built once per import.
class BookIndex {
public:
    explicit BookIndex(const wab::TWAB &book);

    wab::TWABContact *contact(const QString &uid) const { return contacts_.value(vcard::uidKey(uid)); }
    wab::TWABDistList *group(const QString &uid) const { return groups_.value(vcard::uidKey(uid)); }
    wab::TWABDistList *groupNamed(const QString &name) const { return groupNames_.value(vcard::categoryKey(name)); }

    void add(const QString &uid, wab::TWABContact *contact) { contacts_.insert(vcard::uidKey(uid), contact); }
    // The contact filed under the UID's key (vcard::uidKey), null where none is yet: the
    // place to file one. It stays valid until the next change of the index.
    wab::TWABContact *&contactSlot(const QString &key) { return contacts_[key]; }
    void add(const QString &uid, const QString &name, wab::TWABDistList *group);

private:
    QHash<QString, wab::TWABContact *> contacts_;
    QHash<QString, wab::TWABDistList *> groups_;
    QHash<QString, wab::TWABDistList *> groupNames_;
};

} // namespace quillfen::transfer
