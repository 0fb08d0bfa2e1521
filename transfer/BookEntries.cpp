#include "BookEntries.h"

#include <QByteArray>
#include <QSet>
#include <QStringEncoder>
#include <QUuid>
#include <QVarLengthArray>

#include <algorithm>
#include <optional>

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

void appendUtf8(QByteArray &out, QStringView text)
{
    const qsizetype at = out.size();
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; })) {
        out.resize(at + text.size());
        std::transform(text.begin(), text.end(), out.data() + at, [](QChar c) { return static_cast<char>(c.unicode()); });
        return;
    }
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    out.resize(at + encoder.requiredSpace(text.size()));
    const char *end = encoder.appendToBuffer(out.data() + at, text);
    out.resize(end - out.constData());
}

const QString kUrnUuid = QStringLiteral("urn:uuid:");

// A member kept by its UID: a group card's urn:uuid members are read into memberUids,
// so one in the kept properties is a member kept without its contact.
bool isKeptMember(const vcard::VCardProperty &p)
{
    return (p.name == QLatin1String("MEMBER") || p.name == QLatin1String("X-ADDRESSBOOKSERVER-MEMBER"))
        && p.value().trimmed().startsWith(kUrnUuid, Qt::CaseInsensitive);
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
    const QStringList notInBook = membersNotInBook(entry);
    entry.kept.removeIf(isKeptMember);
    entry.memberUids.reserve(list.MemberCount() + notInBook.size());
    QSet<QString> keys;
    for (int i = 0; i < list.MemberCount(); ++i) {
        entry.memberUids.append(uidOf(*list.Members(i), false));
        keys.insert(vcard::uidKey(entry.memberUids.back()));
    }
    for (const QString &uid : notInBook)
        if (!keys.contains(vcard::uidKey(uid)))
            entry.memberUids.append(uid);
    return entry;
}

void keepMembersNotInBook(VCardEntry &group, const QStringList &uids)
{
    for (const QString &uid : uids) {
        vcard::VCardProperty member;
        member.name = QStringLiteral("MEMBER");
        member.setValue(kUrnUuid + uid);
        group.kept.append(std::move(member));
    }
}

QStringList membersNotInBook(const VCardEntry &group)
{
    QStringList uids;
    for (const vcard::VCardProperty &p : group.kept)
        if (isKeptMember(p))
            uids.append(p.value().trimmed().sliced(kUrnUuid.size()));
    return uids;
}

QStringList membersNotInBook(const wab::TWABDistList &list)
{
    // Most groups keep no member: their kept text says so without being read.
    if (!text(list, tags::VCardKept).contains(QLatin1String("MEMBER"), Qt::CaseInsensitive))
        return {};
    return membersNotInBook(entryOf(list, true));
}

bool resolveKeptMembers(wab::TWABDistList &list, const std::function<wab::TWABContact *(const QString &uid)> &contactOf)
{
    if (!text(list, tags::VCardKept).contains(QLatin1String("MEMBER"), Qt::CaseInsensitive))
        return false;
    VCardEntry entry = entryOf(list, true);
    QList<wab::TWABContact *> found;
    entry.kept.removeIf([&](const vcard::VCardProperty &p) {
        wab::TWABContact *contact = isKeptMember(p) ? contactOf(p.value().trimmed().sliced(kUrnUuid.size())) : nullptr;
        if (contact != nullptr)
            found.append(contact);
        return contact != nullptr;
    });
    if (found.isEmpty())
        return false;
    storeEntry(list, entry);
    list.SaveList();
    for (wab::TWABContact *contact : std::as_const(found))
        list.AddMember(contact);
    return true;
}

void storeEntry(wab::TWABProps &item, const VCardEntry &entry)
{
    storeTexts(item, storedTexts(entry));
}

StoredTexts storedTexts(const VCardEntry &entry, platform::TextPool *pool)
{
    // What vcard::entryProperties gives, read in place rather than from a copy of the
    // fields. The texts are written one after another into a buffer that the thread
    // keeps from entry to entry, then copied into one block: an import makes a hundred
    // thousand of these, and an allocation per text made the heap the larger part of it.
    thread_local QByteArray buffer;
    buffer.resize(0);
    const QList<quint32> &wanted = storedTags(entry.isGroup);
    QVarLengthArray<qsizetype, 32> ends;
    for (quint32 tag : wanted) {
        if (tag == tags::VCardKept && !entry.kept.isEmpty())
            vcard::appendKeptUtf8(buffer, entry.kept);
        else
            appendUtf8(buffer, tag == tags::VCardUid ? entry.uid : entry.fields.value(tag));
        ends.append(buffer.size());
    }
    std::optional<platform::TextBlock> block;
    if (pool == nullptr)
        block.emplace(static_cast<std::size_t>(buffer.size()));
    StoredTexts stored;
    stored.isGroup = entry.isGroup;
    stored.texts.reserve(static_cast<std::size_t>(ends.size()));
    qsizetype start = 0;
    for (const qsizetype end : ends) {
        const std::string_view text(buffer.constData() + start, static_cast<std::size_t>(end - start));
        stored.texts.push_back(block ? block->Add(text) : pool->Add(text));
        start = end;
    }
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
    const QString key = vcard::categoryKey(name);
    if (!key.isEmpty() && !groupNames_.contains(key))
        groupNames_.insert(key, group);
}

} // namespace quillfen::transfer
