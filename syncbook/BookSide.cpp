/*
 * Carries a sync's entries into the open book and keeps the record that tells whether each has
 * changed since. Storing an entry updates the index, the category memberships and the group
 * members along with the item itself. An entry counts as changed when its stamp in the book is
 * above the one recorded at its last sync, so the sync's own later writes to a group must renew
 * that record. Counts gather beside the open batch and reach the summary through the callback
 * given to the batch writer.
 */
#include "BookSide.h"

#include "BaseCards.h"
#include "BookEntries.h"
#include "CardOrigin.h"
#include "SyncContext.h"
#include "VCardCategories.h"
#include "VCardReader.h"

#include <QSet>

#include <utility>

namespace quillfen::syncbook {

BookSide::BookSide(wab::TWAB &book, SyncSummary &summary)
    : m_book(book), m_changes(book), m_summary(summary), m_index(book), m_categories(book),
      m_writes(book, [this] { counted(); })
{
}

// Runs after a batch is committed. Each count is emptied as it is added, so 3 received are not
// added again with the next batch. An entry is best counted before wrote(), which may commit at
// once.
void BookSide::counted()
{
    m_summary.received += std::exchange(m_uncommitted.received, 0);
    m_summary.deleted += std::exchange(m_uncommitted.deleted, 0);
    m_summary.conflicts += std::exchange(m_uncommitted.conflicts, {});
}

// entry.isGroup must match what item really is, since the casts here are unchecked.
void BookSide::store(wab::TWABProps &item, const vcard::VCardEntry &entry)
{
    // Taken out while the item still holds the values it was indexed under; it is added again once
    // the new ones are saved.
    m_index.remove(item, entry.isGroup);
    if (entry.isGroup) {
        vcard::VCardEntry group = entry;
        // With members a, b and c where the book lacks b, b is kept in the group as a UID and
        // setMembers links a and c.
        QStringList notInBook;
        for (const QString &uid : entry.memberUids)
            if (bookContact(uid) == nullptr)
                notInBook.append(uid);
        transfer::keepMembersNotInBook(group, notInBook);
        transfer::storeEntry(item, group);
    } else {
        m_categories.changing(static_cast<wab::TWABContact &>(item), entry);
        transfer::storeEntry(item, entry);
    }
    save(item, entry.isGroup);
    m_index.add(item, entry.isGroup);
    if (entry.isGroup)
        setMembers(static_cast<wab::TWABDistList &>(item), entry.memberUids);
}

wab::TWABProps *BookSide::newEntry(bool isGroup)
{
    return isGroup ? static_cast<wab::TWABProps *>(m_book.NewDistList())
                   : static_cast<wab::TWABProps *>(m_book.NewContact());
}

// A contact of the open book; not one read from the file for its upload, which no group
// of the book may hold.
wab::TWABContact *BookSide::bookContact(const QString &uid) const
{
    wab::TWABContact *contact = m_index.contact(uid);
    return contact != nullptr && m_book.OwnsContact(contact) ? contact : nullptr;
}

// The group stays as synced as it was: its card names the same members as before.
void BookSide::resolveKeptMembers()
{
    for (int i = 0; i < m_book.DistListCount(); ++i) {
        wab::TWABDistList &group = *m_book.DistLists(i);
        // Read before the members are resolved, since that write moves the group's stamp.
        const bool wasSynced = !changedHere(group);
        if (!transfer::resolveKeptMembers(group, [this](const QString &uid) { return bookContact(uid); }))
            continue;
        // Synced at 10 and written now at 14, the group would look edited by the user, so 14 is
        // recorded with the same href and ETag. One the user did edit keeps its old record and
        // still counts as changed.
        if (const std::optional<wab::TWABSyncItem> synced = m_changes.SyncItem(group.EntryID()); synced && wasSynced)
            m_changes.SetSyncItem(group.EntryID(), {synced->Href, synced->ETag, stampOf(group)});
        m_writes.wrote();
    }
}

// The cards say these memberships already: a group with a card stays as synced as it was.
void BookSide::applyCategories()
{
    m_categories.apply([this](wab::TWABDistList &group, const std::function<void()> &change) {
        // A group not saved yet has an empty entry id and no stamp to look up; it counts as not
        // synced.
        const bool wasSynced = group.EntryID().cb != 0 && !changedHere(group);
        change();
        if (const std::optional<wab::TWABSyncItem> synced = m_changes.SyncItem(group.EntryID()); synced && wasSynced)
            m_changes.SetSyncItem(group.EntryID(), {synced->Href, synced->ETag, stampOf(group)});
        m_writes.wrote();
    });
}

wab::TWABDistList *BookSide::unsyncedCategoryGroup(const QString &name) const
{
    wab::TWABDistList *group = m_categories.categoryGroupNamed(name);
    return group != nullptr && !m_changes.SyncItem(group->EntryID()) ? group : nullptr;
}

bool BookSide::staysHere(const wab::TWABProps &item, ULONG objType) const
{
    // Once a group has a card on the server it no longer stays here, even if it holds only what
    // categories say.
    return objType == MAPI_DISTLIST && !m_changes.SyncItem(item.EntryID())
        && vcard::onlyACategory(currentEntry(item, true));
}

void BookSide::save(wab::TWABProps &item, bool isGroup)
{
    if (isGroup)
        static_cast<wab::TWABDistList &>(item).SaveList();
    else
        item.SaveProps();
}

void BookSide::setMembers(wab::TWABDistList &group, const QStringList &uids)
{
    // Members found are struck from the set, leaving those still to add: with members A and B and
    // cards for A and C, B goes and C is added. The loop runs backwards so that a removal does not
    // shift the members still to be visited.
    QSet<wab::TWABContact *> wanted;
    for (const QString &uid : uids)
        if (wab::TWABContact *contact = bookContact(uid))
            wanted.insert(contact);
    // A member whose own card names the group stays, as either form says it.
    for (int i = group.MemberCount() - 1; i >= 0; --i)
        if (!wanted.remove(group.Members(i)) && !transfer::CategoryMembers::cardNames(*group.Members(i), group))
            group.RemoveMember(i);
    for (wab::TWABContact *contact : std::as_const(wanted))
        group.AddMember(contact);
}

vcard::VCardEntry BookSide::currentEntry(const wab::TWABProps &item, bool isGroup) const
{
    return isGroup ? transfer::groupEntryOf(static_cast<const wab::TWABDistList &>(item))
                   : transfer::entryOf(item, false);
}

// The stamp comes from the caller: if the entry was read at 7 and edited at 9 meanwhile, recording
// 7 keeps that edit visible as a change.
void BookSide::markSynced(const SBinary &id, const QString &href, const QString &etag, std::int64_t stamp,
                          const QByteArray &card)
{
    m_changes.SetSyncItem(id, {href.toStdString(), etag.toStdString(), stamp});
    keepBaseCard(m_changes, id, card);
}

void BookSide::forgetSynced(const SBinary &id)
{
    m_changes.DeleteSyncItem(id);
    forgetBaseCard(m_changes, id);
}

// Without a sync record, a stored card or a card that parses there is no base, and
// settleBothChanged then makes a conflict copy instead of merging.
std::optional<vcard::VCardEntry> BookSide::baseOf(const wab::TWABProps &item) const
{
    if (!m_changes.SyncItem(item.EntryID()))
        return std::nullopt;
    const std::optional<QByteArray> card = baseCard(m_changes, item.EntryID());
    if (!card)
        return std::nullopt;
    const vcard::VCardParseResult parsed = vcard::parseVCards(*card);
    if (parsed.cards.isEmpty())
        return std::nullopt;
    return entryOfServerCard(parsed.cards.front());
}

// With the entry's stamp already known: one look-up instead of two, for each of the
// many entries a large receive leaves stamped.
bool BookSide::changedSince(const wab::TWABProps &item, std::int64_t stamp) const
{
    const std::optional<wab::TWABSyncItem> synced = m_changes.SyncItem(item.EntryID());
    // An entry never synced counts as changed; one whose stamp equals the recorded one does not.
    return !synced || stamp > synced->SyncedStamp;
}

std::int64_t BookSide::stampOf(const wab::TWABProps &item) const
{
    return m_changes.EntryStamp(item.EntryID()).value_or(0);
}

wab::TWABProps *BookSide::objectOf(const wab::TEntryId &id, ULONG objType) const
{
    if (objType == MAPI_DISTLIST) {
        for (int i = 0; i < m_book.DistListCount(); ++i)
            if (bytesOf(m_book.DistLists(i)->EntryID()) == id)
                return m_book.DistLists(i);
        return nullptr;
    }
    // The id is const, so binaryOf gets a local copy, which lives until the look-up is done.
    wab::TEntryId copy = id;
    const int at = m_book.FindContact(binaryOf(copy));
    return at < 0 ? nullptr : m_book.Contacts(at);
}

int BookSide::indexOfGroup(const wab::TWABProps *group) const
{
    // Compares the objects themselves, not their entry ids as objectOf does.
    for (int i = 0; i < m_book.DistListCount(); ++i)
        if (m_book.DistLists(i) == group)
            return i;
    return -1;
}

}  // namespace quillfen::syncbook
