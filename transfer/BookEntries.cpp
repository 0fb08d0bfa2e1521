#include "BookEntries.h"

#include <QByteArray>
#include <QUuid>

#include "WabObj.h"

namespace quillfen::transfer {

namespace {

using vcard::VCardEntry;
namespace tags = vcard::tags;

// Entries made in the windows: a UID from the entry id, which holds the file's own
// random identifier and the record's key.
const QUuid kEntryIdNamespace(QStringLiteral("{3d8b5e21-47c9-4a0f-b6e2-91d0c4a7f35e}"));

QString text(const wab::TWABProps &item, quint32 tag)
{
    return QString::fromStdString(item.GetProp(tag).ToTextLenient());
}

QList<quint32> withOwnTags(QList<quint32> fieldTags)
{
    fieldTags.append(tags::VCardUid);
    fieldTags.append(tags::VCardKept);
    return fieldTags;
}

const QList<quint32> &storedTags(bool isGroup)
{
    static const QList<quint32> contact = withOwnTags(vcard::contactFieldTags());
    static const QList<quint32> group = withOwnTags(vcard::groupFieldTags());
    return isGroup ? group : contact;
}

// The stored texts of the bag in one pass over its slots, the last slot of a tag
// winning as in GetProp: an export reads a hundred thousand bags.
QMap<quint32, QString> bagTexts(const wab::TWABProps &item, bool isGroup)
{
    const QList<quint32> &wanted = storedTags(isGroup);
    QMap<quint32, QString> texts;
    for (int i = 0; i < item.PropCount(); ++i) {
        const quint32 tag = item.PropTagAt(i);
        if (!wanted.contains(tag))
            continue;
        if (const QString value = QString::fromStdString(item.GetPropAt(i).ToTextLenient()); !value.isEmpty())
            texts.insert(tag, value);
        else
            texts.remove(tag);
    }
    return texts;
}

QString entryIdUid(const wab::TWABProps &item)
{
    const QByteArray id(reinterpret_cast<const char *>(item.EntryID().lpb), static_cast<qsizetype>(item.EntryID().cb));
    return QUuid::createUuidV5(kEntryIdNamespace, id).toString(QUuid::WithoutBraces);
}

} // namespace

VCardEntry entryOf(const wab::TWABProps &item, bool isGroup)
{
    QMap<quint32, QString> properties = bagTexts(item, isGroup);
    if (properties.value(tags::VCardUid).trimmed().isEmpty() && item.EntryID().cb != 0)
        properties.insert(tags::VCardUid, entryIdUid(item));
    return vcard::entryFromProperties(properties, isGroup);
}

QString uidOf(const wab::TWABProps &item, bool isGroup)
{
    const QString uid = text(item, tags::VCardUid);
    if (uid.trimmed().isEmpty() && item.EntryID().cb != 0)
        return entryIdUid(item);
    if (!uid.isEmpty())
        return uid;
    return entryOf(item, isGroup).uid; // derived from the fields
}

VCardEntry groupEntryOf(const wab::TWABDistList &list)
{
    VCardEntry entry = entryOf(list, true);
    entry.memberUids.reserve(list.MemberCount());
    for (int i = 0; i < list.MemberCount(); ++i)
        entry.memberUids.append(uidOf(*list.Members(i), false));
    return entry;
}

void storeEntry(wab::TWABProps &item, const VCardEntry &entry)
{
    storeTexts(item, storedTexts(entry));
}

StoredTexts storedTexts(const VCardEntry &entry)
{
    // What vcard::entryProperties gives, read in place rather than from a copy of the
    // fields, the kept properties written as UTF-8 straight away.
    const QList<quint32> &wanted = storedTags(entry.isGroup);
    std::vector<QByteArray> values;
    values.reserve(wanted.size());
    std::size_t size = 0;
    for (quint32 tag : wanted) {
        if (tag == tags::VCardKept)
            values.push_back(entry.kept.isEmpty() ? entry.fields.value(tag).toUtf8() : vcard::keptToUtf8(entry.kept));
        else
            values.push_back((tag == tags::VCardUid ? entry.uid : entry.fields.value(tag)).toUtf8());
        size += values.back().size();
    }
    // One block for all of them: the bag holds them as long as the book is open.
    platform::TextBlock block(size);
    StoredTexts stored;
    stored.isGroup = entry.isGroup;
    stored.texts.reserve(values.size());
    for (const QByteArray &value : values)
        stored.texts.push_back(block.Add(std::string_view(value.constData(), value.size())));
    return stored;
}

void storeTexts(wab::TWABProps &item, const StoredTexts &stored)
{
    const QList<quint32> &wanted = storedTags(stored.isGroup);
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        const platform::SharedText &value = stored.texts[static_cast<std::size_t>(i)];
        // A new entry gets no empty properties; an existing one loses what the card lacks.
        if (value.View().empty() && (item.IndexOfTag(wanted[i]) < 0 || text(item, wanted[i]).isEmpty()))
            continue;
        item.SetProp(wanted[i], platform::Variant::FromText(value));
    }
}

BookIndex::BookIndex(const wab::TWAB &book)
{
    contacts_.reserve(book.ContactCount());
    for (int i = 0; i < book.ContactCount(); ++i)
        if (const QString uid = text(*book.Contacts(i), tags::VCardUid); !uid.trimmed().isEmpty())
            add(uid, book.Contacts(i));
    for (int i = 0; i < book.DistListCount(); ++i) {
        wab::TWABDistList *list = book.DistLists(i);
        add(text(*list, tags::VCardUid), text(*list, tags::DisplayName), list);
    }
}

void BookIndex::add(const QString &uid, const QString &name, wab::TWABDistList *group)
{
    if (!uid.trimmed().isEmpty())
        groups_.insert(vcard::uidKey(uid), group);
    if (!name.isEmpty() && !groupNames_.contains(name.toCaseFolded()))
        groupNames_.insert(name.toCaseFolded(), group);
}

} // namespace quillfen::transfer
