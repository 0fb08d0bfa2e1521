#include "SyncUpload.h"

#include "BookSide.h"
#include "BothChanged.h"
#include "CardCompare.h"
#include "CardDavClient.h"
#include "CardOrigin.h"
#include "EntryIndex.h"
#include "Errors.h"
#include "Export.h"
#include "SyncContext.h"
#include "SyncReceive.h"
#include "VCardReader.h"
#include "VCardWriter.h"

namespace quillfen::syncbook {

namespace {

using sync::DavError;
using vcard::VCardEntry;
namespace tags = vcard::tags;

// A 4xx answer to a PUT, other than the ones the sync deals with, is about the card.
bool refusesTheCard(const sync::DavOutcome &outcome)
{
    return outcome.error == DavError::Forbidden
        || (outcome.error == DavError::ServerError && outcome.httpStatus >= 400 && outcome.httpStatus < 500);
}

std::optional<VCardEntry> entryOfCard(const QByteArray &data)
{
    const vcard::VCardParseResult parsed = vcard::parseVCards(data);
    if (parsed.cards.isEmpty())
        return std::nullopt;
    return vcard::entryFromCard(parsed.cards.front());
}

}  // namespace

SyncUpload::SyncUpload(const SyncContext &context, BookSide &book, SyncReceive &receive,
                       std::optional<vcard::VCardVersion> version)
    : m_context(context), m_book(book), m_receive(receive), m_version(version), m_refused(book.changes())
{
}

// The server's versions are asked only once a card goes up: a sync that only
// receives needs no answer.
vcard::VCardVersion SyncUpload::cardVersion(const VCardEntry &entry)
{
    if (m_version)
        return *m_version;
    if (!m_serverVersions)
        m_serverVersions = askServerVersions();
    return cardVersionFor(*m_serverVersions, originVersion(entry));
}

// A server that cannot say which versions it takes is taken as one that does not say.
QStringList SyncUpload::askServerVersions() const
{
    const sync::DavResult<QStringList> versions = m_context.client.supportedVCardVersions(m_context.collection);
    switch (versions.outcome.error) {
    case DavError::None:
        return versions.value;
    case DavError::Forbidden:
    case DavError::NotFound:
    case DavError::ServerError:
    case DavError::ProtocolError:
        return {};
    default:
        m_context.check(versions.outcome);
        return {};
    }
}

void SyncUpload::sendDeletions(std::int64_t since)
{
    const std::vector<wab::TWABTombstone> tombstones = m_book.changes().TombstonesSince(since);
    int done = 0;
    for (const wab::TWABTombstone &tombstone : tombstones) {
        m_context.step(QStringLiteral("Deleting cards"), done++, static_cast<int>(tombstones.size()));
        wab::TEntryId id = tombstone.EntryId;
        const std::optional<wab::TWABSyncItem> item = m_book.changes().SyncItem(binaryOf(id));
        if (!item)
            continue;
        const QString href = QString::fromStdString(item->Href);
        const sync::DavOutcome outcome =
            m_context.client.deleteCard(m_context.collection, href, QString::fromStdString(item->ETag));
        if (outcome.error == DavError::Conflict) {
            // Changed there after it was deleted here: the change comes back.
            m_book.forgetSynced(binaryOf(id));
            const sync::DavResult<sync::Card> card = m_context.client.fetchCard(m_context.collection, href);
            m_context.check(card.outcome);
            const vcard::VCardParseResult parsed = vcard::parseVCards(card.value.data);
            if (!parsed.cards.isEmpty())
                m_receive.apply({href, card.value.etag, card.value.data}, entryOfServerCard(parsed.cards.front()));
            continue;
        }
        // Kept where this account may not write: nothing of the book's is there.
        if (outcome.error != DavError::NotFound && outcome.error != DavError::Refused)
            m_context.check(outcome);
        m_book.forgetSynced(binaryOf(id));
        m_book.writes().wrote();
        ++m_context.summary.deleted;
    }
}

// Only an entry stamped after the last whole sync can be unsent: every entry changed
// before it was sent by it, and an entry's stamp only grows. So the book's list of
// changes since then is walked, not the whole book.
void SyncUpload::sendChanges(std::int64_t since)
{
    QList<std::pair<wab::TWABProps *, bool>> contacts;
    QList<std::pair<wab::TWABProps *, bool>> groups;
    QHash<QByteArray, wab::TWABDistList *> groupsById;
    for (int i = 0; i < m_book.book().DistListCount(); ++i)
        groupsById.insert(idKey(m_book.book().DistLists(i)->EntryID()), m_book.book().DistLists(i));
    for (wab::TWABChange &change : m_book.changes().ChangesSince(since)) {
        wab::TWABProps *item = nullptr;
        if (change.ObjType == MAPI_DISTLIST) {
            item = groupsById.value(QByteArray(reinterpret_cast<const char *>(change.EntryId.data()),
                                               static_cast<qsizetype>(change.EntryId.size())));
        } else {
            const int at = m_book.book().FindContact(binaryOf(change.EntryId));
            item = at < 0 ? nullptr : m_book.book().Contacts(at);
        }
        if (item == nullptr)
            item = readFromFile(change);
        if (item != nullptr && m_book.changedSince(*item, change.Stamp)
            && !m_refused.heldBack(idKey(item->EntryID()), change.Stamp) && !m_book.staysHere(*item, change.ObjType))
            (change.ObjType == MAPI_DISTLIST ? groups : contacts).append({item, change.ObjType == MAPI_DISTLIST});
    }
    // Groups after their members, so that a server sees the members first.
    const QList<std::pair<wab::TWABProps *, bool>> pending = contacts + groups;
    int done = 0;
    for (const auto &[item, isGroup] : pending) {
        m_context.step(QStringLiteral("Sending cards"), done++, static_cast<int>(pending.size()));
        send(*item, isGroup);
    }
    confirmSent();
}

// An entry another program wrote after the open book read the file: its upload is
// read from the file, and kept for as long as the sync may look at it. One deleted
// since the changes were read is left: its deletion is the next sync's.
wab::TWABProps *SyncUpload::readFromFile(wab::TWABChange &change)
{
    const SBinary id = binaryOf(change.EntryId);
    try {
        if (change.ObjType == MAPI_DISTLIST)
            m_readFromFile.push_back(std::make_unique<wab::TWABDistList>(&m_book.book(), &id));
        else
            m_readFromFile.push_back(std::make_unique<wab::TWABContact>(&m_book.book(), &id));
    } catch (const platform::EWabError &) {
        return nullptr;
    }
    return m_readFromFile.back().get();
}

void SyncUpload::send(wab::TWABProps &item, bool isGroup, bool mayMerge)
{
    VCardEntry entry = m_book.currentEntry(item, isGroup);
    if (storedUid(item).trimmed().isEmpty()) {
        // The UID names the card on the server: it must not change with the entry id.
        item.SetProp(tags::VCardUid, platform::Variant::FromString(entry.uid.toStdString()));
        m_book.save(item, isGroup);
        m_book.index().add(item, isGroup);
    }
    const vcard::VCardVersion version = cardVersion(entry);
    // What goes up changed here: its REV says so, for the other clients to see.
    vcard::VCard outgoing = vcard::cardFromEntry(entry, version);
    vcard::stampRevision(outgoing, QDateTime::currentDateTimeUtc());
    const QByteArray data = vcard::writeVCard(outgoing, version);
    const std::optional<wab::TWABSyncItem> synced = m_book.changes().SyncItem(item.EntryID());
    sync::DavResult<sync::PutResult> put;
    QString href;
    if (synced) {
        href = QString::fromStdString(synced->Href);
        put = m_context.client.updateCard(m_context.collection, href, data, QString::fromStdString(synced->ETag));
        if (put.outcome.error == DavError::NotFound || put.outcome.error == DavError::Refused) {
            // Deleted there, changed here (or kept where this account may not write):
            // the change goes up as a new card.
            m_book.forgetSynced(item.EntryID());
            return send(item, isGroup, mayMerge);
        }
    } else {
        const QString name = transfer::safeFileName(entry.uid);
        href = m_context.collection.resolved(QUrl(name)).path(QUrl::FullyEncoded);
        put = m_context.client.createCard(m_context.collection, name, data);
    }
    if (put.outcome.error == DavError::Conflict)
        return settleConflict(item, isGroup, href, mayMerge);
    if (refusesTheCard(put.outcome)) {
        m_refused.refuse(idKey(item.EntryID()), m_book.stampOf(item), entry.fields.value(tags::DisplayName),
                         put.outcome.message);
        return;
    }
    m_context.check(put.outcome);
    m_refused.taken(idKey(item.EntryID()));
    if (!put.value.href.isEmpty())
        href = put.value.href;
    // Without an ETag the book cannot know the card's version until it is read back.
    m_book.markSynced(item.EntryID(), href, put.value.etag, m_book.stampOf(item), data);
    m_book.writes().wrote();
    m_sent.insert(href, {&item, data});
    ++m_context.summary.sent;
}

// The cards sent, read back in one report: what the server stored is what every
// other device receives, so the book takes it too, stamped as synced, where it differs
// from the book's entry; at least the REV stamped on the way out does, which the sender
// alone would otherwise lack.
void SyncUpload::confirmSent()
{
    if (m_sent.isEmpty())
        return;
    const sync::DavResult<sync::MultigetResult> fetched = m_context.client.fetchCards(m_context.collection, m_sent.keys());
    m_context.check(fetched.outcome);
    for (const sync::Card &card : fetched.value.cards) {
        const auto sent = m_sent.constFind(card.href);
        if (sent == m_sent.constEnd())
            continue;
        wab::TWABProps &item = *sent->item;
        const std::optional<VCardEntry> stored = entryOfCard(card.data);
        const std::optional<VCardEntry> mine = entryOfCard(sent->data);
        if (stored && mine && stored->isGroup == mine->isGroup &&
            !sameCardAndRevision(*stored, m_book.currentEntry(item, mine->isGroup)))
            m_book.store(item, *stored);
        m_book.markSynced(item.EntryID(), card.href, card.etag, m_book.stampOf(item), card.data);
        m_book.writes().wrote();
    }
    m_sent.clear();
}

// The card on the server changed since the book last saw it (or a new card's name
// was taken): the server's version comes in, unless it is the book's own already, and
// where both sides changed it, their merge goes up in its place, once.
void SyncUpload::settleConflict(wab::TWABProps &item, bool isGroup, const QString &href, bool mayMerge)
{
    const sync::DavResult<sync::Card> card = m_context.client.fetchCard(m_context.collection, href);
    m_context.check(card.outcome);
    const vcard::VCardParseResult parsed = vcard::parseVCards(card.value.data);
    if (parsed.cards.isEmpty())
        throw Stop{QStringLiteral("The server's card %1 could not be read.").arg(href)};
    const VCardEntry remote = entryOfServerCard(parsed.cards.front());
    const VCardEntry mine = m_book.currentEntry(item, isGroup);
    const QString storedAt = card.value.href.isEmpty() ? href : card.value.href;
    const std::int64_t stamp = m_book.stampOf(item);
    bool merged = false;
    if (!sameCard(mine, remote)) {
        merged = settleBothChanged(m_book, item, mine, remote, mayMerge);
        m_book.receivedOne();
    }
    m_book.markSynced(item.EntryID(), storedAt, card.value.etag, merged ? stamp : m_book.stampOf(item), card.value.data);
    m_book.writes().wrote();
    if (merged)
        send(item, isGroup, false);
}

}  // namespace quillfen::syncbook
