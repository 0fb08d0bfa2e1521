/*
 * Maps UIDs to the book's entries in two hashes, so a contact and a group may share a UID. The
 * pointers are borrowed, and remove reads the item's UID, so it must run before the item is
 * deleted.
 */
#include "EntryIndex.h"

#include "VCardMapping.h"

namespace quillfen::syncbook {

namespace tags = vcard::tags;

QString storedUid(const wab::TWABProps &item)
{
    return QString::fromStdString(item.GetProp(tags::VCardUid).ToTextLenient());
}

EntryIndex::EntryIndex(const wab::TWAB &book)
{
    for (int i = 0; i < book.ContactCount(); ++i)
        add(*book.Contacts(i), false);
    for (int i = 0; i < book.DistListCount(); ++i)
        add(*book.DistLists(i), true);
}

wab::TWABProps *EntryIndex::find(const QString &uid, bool isGroup) const
{
    return map(isGroup).value(vcard::uidKey(uid));
}

void EntryIndex::add(wab::TWABProps &item, bool isGroup)
{
    // Entries without a UID are left out; a repeated UID replaces the earlier entry.
    if (const QString uid = storedUid(item); !uid.trimmed().isEmpty())
        map(isGroup).insert(vcard::uidKey(uid), &item);
}

void EntryIndex::remove(const wab::TWABProps &item, bool isGroup)
{
    QHash<QString, wab::TWABProps *> &entries = map(isGroup);
    const auto found = entries.constFind(vcard::uidKey(storedUid(item)));
    // With a repeated UID the key may lead to another entry, which must stay.
    if (found != entries.constEnd() && *found == &item)
        entries.erase(found);
}

}  // namespace quillfen::syncbook
