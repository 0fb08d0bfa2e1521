#include "SyncReceive.h"

#include "BookSide.h"
#include "BothChanged.h"
#include "CardCompare.h"
#include "CardDavClient.h"
#include "CardReader.h"
#include "SyncContext.h"

#include <algorithm>

namespace quillfen::syncbook {

using vcard::VCardEntry;

QString SyncReceive::changesSince(const QString &token)
{
    return token.isEmpty() ? receiveFromNothing() : receiveChanges(token);
}

QString SyncReceive::receiveChanges(const QString &token)
{
    const sync::DavResult<sync::SyncDelta> delta = m_context.client.changesSince(m_context.collection, token);
    m_context.check(delta.outcome);
    receive(delta.value);
    return delta.value.syncToken;
}

// From nothing: the whole address book, its cards taken into the book while the
// server's answer is still being read. The sync token to keep comes back.
QString SyncReceive::receiveFromNothing()
{
    const sync::DavResult<sync::WholeBookAnswer> asked = m_context.client.askWholeBook(m_context.collection);
    if (asked.ok() && receiveWholeBook(asked.value))
        return asked.value.syncToken;
    if (!asked.ok() && sync::isFinalFailure(asked.outcome))
        m_context.check(asked.outcome);
    // What the answer brought stays; the report from nothing does the rest.
    const sync::DavResult<sync::SyncDelta> delta = m_context.client.changesFromNothingByReport(m_context.collection);
    m_context.check(delta.outcome);
    receive(delta.value);
    return delta.value.syncToken;
}

// False when the answer does not stand for the whole book (unreadable, a part of it,
// no card at all): nothing is taken for deleted on the server then.
bool SyncReceive::receiveWholeBook(const sync::WholeBookAnswer &answer)
{
    sync::WholeBookReader answered(answer);
    // Each response opens and closes once: the number of cards before they are read.
    const int expected = static_cast<int>(answer.body.count("response>") / 2);
    QSet<QString> listed;
    QStringList wanted;
    Groups groups;
    int done = 0;
    m_context.step(QStringLiteral("Fetching cards"), 0, expected);
    {
        CardReader reader([&answered](sync::Card &card) {
            sync::CardRef ref;
            if (!answered.next(ref))
                return false;
            card = {std::move(ref.href), std::move(ref.etag), std::move(ref.data)};
            return true;
        });
        sync::Card card;
        std::optional<VCardEntry> entry;
        while (reader.take(card, entry)) {
            listed.insert(card.href);
            if (holdsVersion(card.href, card.etag))
                continue;
            if (card.data.isEmpty()) {
                wanted.append(card.href);
                continue;
            }
            takeCard(card, std::move(entry), groups);
            ++done;
            m_context.step(QStringLiteral("Fetching cards"), done, std::max(expected, done));
        }
    }
    m_context.summary.problems.append(answered.refused());
    if (!answered.problem().isEmpty()) {
        m_hrefsWithoutOwner.clear();
        return false;
    }
    if (!wanted.isEmpty()) {
        const sync::DavResult<sync::MultigetResult> fetched = m_context.client.fetchCards(m_context.collection, wanted);
        m_context.check(fetched.outcome);
        takeAll(fetched.value.cards, groups, done, std::max(expected, done + static_cast<int>(wanted.size())));
    }
    applyGroups(groups);
    for (const QString &href : answered.gone())
        listed.remove(href);
    finishReceive(syncedHrefsNotIn(listed));
    return true;
}

void SyncReceive::receive(const sync::SyncDelta &delta)
{
    QList<sync::Card> cards;  // carried by the report itself
    QStringList wanted;       // to be fetched
    QSet<QString> listed;
    for (const sync::CardRef &ref : delta.changed) {
        listed.insert(ref.href);
        if (holdsVersion(ref.href, ref.etag))
            continue;
        if (ref.data.isEmpty())
            wanted.append(ref.href);
        else
            cards.append({ref.href, ref.etag, ref.data});
    }
    const int total = static_cast<int>(cards.size() + wanted.size());
    if (total > 0) {
        m_context.step(QStringLiteral("Fetching cards"), 0, total);
        if (!wanted.isEmpty()) {
            const sync::DavResult<sync::MultigetResult> fetched = m_context.client.fetchCards(m_context.collection, wanted);
            m_context.check(fetched.outcome);
            cards.append(fetched.value.cards);
        }
        Groups groups;
        int done = 0;
        takeAll(cards, groups, done, total);
        applyGroups(groups);
    }
    finishReceive(delta.fullResync ? syncedHrefsNotIn(listed) : delta.removed);
}

// A card the book holds in this version needs no fetching; one the book deleted
// since goes out as a deletion after the receive.
bool SyncReceive::holdsVersion(const QString &href, const QString &etag)
{
    const std::optional<wab::TWABHrefOwner> owner = m_book.changes().FindByHref(href.toStdString());
    if (!owner) {
        m_hrefsWithoutOwner.insert(href);
        return false;
    }
    wab::TEntryId id = owner->EntryId;
    const std::optional<wab::TWABSyncItem> item = m_book.changes().SyncItem(binaryOf(id));
    // A card listed without a tag names no version: it is fetched.
    return item && !etag.isEmpty() && QString::fromStdString(item->ETag) == etag;
}

void SyncReceive::takeAll(const QList<sync::Card> &cards, Groups &groups, int &done, int total)
{
    CardReader reader(cards);
    sync::Card card;
    std::optional<VCardEntry> entry;
    while (reader.take(card, entry)) {
        takeCard(card, std::move(entry), groups);
        m_context.step(QStringLiteral("Fetching cards"), ++done, total);
    }
}

void SyncReceive::takeCard(const sync::Card &card, std::optional<VCardEntry> entry, Groups &groups)
{
    if (!entry)
        m_context.summary.problems.append(QStringLiteral("The card %1 could not be read; it was left out.").arg(card.href));
    else if (entry->isGroup)
        groups.append({card, std::move(*entry)});
    else
        apply(card, *entry);
}

// Groups after the contacts, so that their members are there to be found.
void SyncReceive::applyGroups(const Groups &groups)
{
    for (const auto &[card, entry] : groups)
        apply(card, entry);
}

void SyncReceive::finishReceive(const QStringList &removed)
{
    m_book.applyCategories();
    m_hrefsWithoutOwner.clear();
    for (const QString &href : removed)
        removeLocally(href);
    m_book.resolveKeptMembers();
}

QStringList SyncReceive::syncedHrefsNotIn(const QSet<QString> &listed) const
{
    QStringList hrefs;
    const auto consider = [&](const wab::TWABProps &item) {
        const std::optional<wab::TWABSyncItem> synced = m_book.changes().SyncItem(item.EntryID());
        if (synced && !listed.contains(QString::fromStdString(synced->Href)))
            hrefs.append(QString::fromStdString(synced->Href));
    };
    for (int i = 0; i < m_book.book().ContactCount(); ++i)
        consider(*m_book.book().Contacts(i));
    for (int i = 0; i < m_book.book().DistListCount(); ++i)
        consider(*m_book.book().DistLists(i));
    return hrefs;
}

// Only the card of an href sets the href's owner, once: an href without one at the
// start of the receive has none until its card is applied.
std::optional<wab::TWABHrefOwner> SyncReceive::ownerOf(const QString &href)
{
    if (m_hrefsWithoutOwner.remove(href))
        return std::nullopt;
    return m_book.changes().FindByHref(href.toStdString());
}

void SyncReceive::apply(const sync::Card &card, const VCardEntry &remote)
{
    wab::TWABProps *local = nullptr;
    if (const std::optional<wab::TWABHrefOwner> owner = ownerOf(card.href)) {
        local = m_book.objectOf(owner->EntryId, owner->ObjType);
        if (local == nullptr) {
            // Deleted here, changed there: the change wins, as a new entry.
            wab::TEntryId id = owner->EntryId;
            m_book.forgetSynced(binaryOf(id));
        }
    }
    if (local == nullptr)
        local = m_book.index().find(remote.uid, remote.isGroup);
    // A group card of the name of a group made here from categories becomes it.
    wab::TWABProps *categoryGroup = local == nullptr && remote.isGroup
                                        ? m_book.unsyncedCategoryGroup(remote.fields.value(vcard::tags::DisplayName))
                                        : nullptr;
    // The server's card is what every device holds; a merge of both sides' changes goes
    // up in this sync (the entry is stamped as changed after its card was synced).
    std::optional<std::int64_t> mergedAfter;
    if (categoryGroup != nullptr) {
        local = categoryGroup;
        m_book.store(*local, remote);
    } else if (local != nullptr) {
        const VCardEntry mine = m_book.currentEntry(*local, remote.isGroup);
        const std::int64_t stamp = m_book.stampOf(*local);
        if (!m_book.changedSince(*local, stamp) || sameCard(mine, remote))
            m_book.store(*local, remote);
        else if (settleBothChanged(m_book, *local, mine, remote))
            mergedAfter = stamp;
    } else {
        local = m_book.newEntry(remote.isGroup);
        m_book.store(*local, remote);
    }
    m_book.markSynced(local->EntryID(), card.href, card.etag, mergedAfter.value_or(m_book.stampOf(*local)), card.data);
    m_book.receivedOne();
    m_book.writes().wrote();
}

void SyncReceive::removeLocally(const QString &href)
{
    const std::optional<wab::TWABHrefOwner> owner = m_book.changes().FindByHref(href.toStdString());
    if (!owner)
        return;
    wab::TEntryId id = owner->EntryId;
    wab::TWABProps *local = m_book.objectOf(owner->EntryId, owner->ObjType);
    // Changed here, deleted there: the change wins and goes up again as a new card.
    if (local != nullptr && !m_book.changedHere(*local)) {
        m_book.index().remove(*local, owner->ObjType == MAPI_DISTLIST);
        if (owner->ObjType == MAPI_DISTLIST)
            m_book.book().DeleteDistList(m_book.indexOfGroup(local));
        else
            m_book.book().DeleteContact(m_book.book().FindContact(binaryOf(id)));
        m_book.deletedOne();
    }
    m_book.forgetSynced(binaryOf(id));
    m_book.writes().wrote();
}


}  // namespace quillfen::syncbook
