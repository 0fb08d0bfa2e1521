#include "SyncEngine.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "AccountSetup.h"
#include "Errors.h"
#include "BookEntries.h"
#include "CardDavClient.h"
#include "CardOrigin.h"
#include "CategoryMembers.h"
#include "Export.h"
#include "RefusedCards.h"
#include "VCardCategories.h"
#include "VCardMapping.h"
#include "VCardReader.h"
#include "VCardWriter.h"
#include "WabBatch.h"
#include "WabChanges.h"
#include "WabObj.h"

namespace quillfen::syncbook {

namespace {

using sync::DavError;
using vcard::VCardEntry;
namespace tags = vcard::tags;

wab::TEntryId bytesOf(const SBinary &id)
{
    return wab::TEntryId(id.lpb, id.lpb + id.cb);
}

SBinary binaryOf(wab::TEntryId &id)
{
    return SBinary{static_cast<ULONG>(id.size()), id.data()};
}

QByteArray idKey(const SBinary &id)
{
    return QByteArray(reinterpret_cast<const char *>(id.lpb), static_cast<qsizetype>(id.cb));
}

// Stopping a sync early: the message says why; everything stored so far is sound.
struct Stop {
    QString message;
    bool resumable = true;  // the next sync picks up where this one stopped
    DavError error = DavError::None;
};

const QString cancelledText = QStringLiteral("Sync cancelled.");

QSet<QString> uidKeys(const QStringList &uids)
{
    QSet<QString> keys;
    for (const QString &uid : uids)
        keys.insert(vcard::uidKey(uid));
    return keys;
}

bool sameContent(const VCardEntry &a, const VCardEntry &b)
{
    return a.isGroup == b.isGroup && vcard::uidKey(a.uid) == vcard::uidKey(b.uid) && a.fields == b.fields &&
           uidKeys(a.memberUids) == uidKeys(b.memberUids);
}

// The lines of the card the entry is written as, in no order and without the ones that
// hold no value: the same properties read from cards in another order, or kept from a
// card rather than typed in, or an empty N that a 3.0 card must carry, write the same.
QStringList writtenLines(VCardEntry entry, bool withRevision)
{
    entry.uid.clear();  // compared by uidKey
    if (!withRevision)
        entry.kept.removeIf([](const vcard::VCardProperty &p) { return p.name == QLatin1String("REV"); });
    static const QRegularExpression empty(QStringLiteral("^[^:]*:[;,]*$"));
    QStringList lines =
        QString::fromUtf8(vcard::writeVCard(vcard::cardFromEntry(entry, vcard::VCardVersion::V40), vcard::VCardVersion::V40))
            .remove(QLatin1String("\r\n "))
            .split(QLatin1String("\r\n"));
    lines.removeIf([](const QString &line) { return empty.match(line).hasMatch(); });
    lines.sort();
    return lines;
}

// Every property, not only the fields: a photo cut by a server, or an unknown property
// dropped, makes another card. An entry recognised by its content (no copy is made, and
// the server's version is taken) must lose nothing.
// REV says when, not what, and is left out: the card of an upload cut off holds the REV
// of that attempt, and is not a conflict with the same entry sent again.
bool sameCard(const VCardEntry &a, const VCardEntry &b)
{
    return sameContent(a, b) && writtenLines(a, false) == writtenLines(b, false);
}

// The same with its REV: a server that stamps its own revision has stored another card,
// which every device is to hold.
bool sameCardAndRevision(const VCardEntry &a, const VCardEntry &b)
{
    return sameContent(a, b) && writtenLines(a, true) == writtenLines(b, true);
}

QString storedUid(const wab::TWABProps &item)
{
    return QString::fromStdString(item.GetProp(tags::VCardUid).ToTextLenient());
}

// The book's entries by their stored UID (as vcard::uidKey compares them), built once
// per sync and kept in step with what the sync adds and deletes: looking a card's UID
// up must not cost a walk of the whole book.
class EntryIndex {
public:
    explicit EntryIndex(const wab::TWAB &book)
    {
        for (int i = 0; i < book.ContactCount(); ++i)
            add(*book.Contacts(i), false);
        for (int i = 0; i < book.DistListCount(); ++i)
            add(*book.DistLists(i), true);
    }

    wab::TWABProps *find(const QString &uid, bool isGroup) const { return map(isGroup).value(vcard::uidKey(uid)); }
    wab::TWABContact *contact(const QString &uid) const
    {
        return static_cast<wab::TWABContact *>(find(uid, false));
    }

    void add(wab::TWABProps &item, bool isGroup)
    {
        if (const QString uid = storedUid(item); !uid.trimmed().isEmpty())
            map(isGroup).insert(vcard::uidKey(uid), &item);
    }

    void remove(const wab::TWABProps &item, bool isGroup)
    {
        QHash<QString, wab::TWABProps *> &entries = map(isGroup);
        const auto found = entries.constFind(vcard::uidKey(storedUid(item)));
        if (found != entries.constEnd() && *found == &item)
            entries.erase(found);
    }

private:
    QHash<QString, wab::TWABProps *> &map(bool isGroup) { return isGroup ? groups_ : contacts_; }
    const QHash<QString, wab::TWABProps *> &map(bool isGroup) const { return isGroup ? groups_ : contacts_; }

    QHash<QString, wab::TWABProps *> contacts_;
    QHash<QString, wab::TWABProps *> groups_;
};

// The sync's writes to the book go in batches of the library: one transaction for many
// entries instead of one each. A batch is committed often enough that little is redone
// after a cut-off (a card the server already holds is recognised by its content), and
// that another program waits for the book only briefly; and it is committed, not
// dropped, when the sync stops early, since all it holds was confirmed by the server.
class BookWrites {
public:
    // `committed` is told of each batch that reached the file.
    BookWrites(const wab::TWAB &book, std::function<void()> committed) : batch_(book), committed_(std::move(committed))
    {
        begin();
    }

    // After each write: commits once enough has gathered.
    void wrote()
    {
        if (++pending_ >= maxPending || Clock::now() - since_ >= maxAge)
            commit();
    }

    void commit()
    {
        if (pending_ > 0) {
            batch_.Commit();
            committed_();
            begin();
        }
    }

    // At the end of the sync, whole or stopped: what is pending reaches the file.
    void finish()
    {
        if (batch_.IsOpen()) {
            batch_.Commit();
            committed_();
        }
    }
    void drop() noexcept { batch_.Abort(); }

private:
    using Clock = std::chrono::steady_clock;
    // Each commit waits for the disk: a large receive is held back more by a commit per
    // few hundred entries than a crash could cost; the age bounds how long others wait.
    static constexpr int maxPending = 2000;
    static constexpr std::chrono::milliseconds maxAge{1000};

    // Every write that fails stops the sync and drops the open batch (Run::drop), so a
    // failed write may undo the whole batch at once: the saves need no savepoint each.
    void begin()
    {
        batch_.Begin(wab::TWABBatch::OnFailure::UndoTheBatch);
        pending_ = 0;
        since_ = Clock::now();
    }

    wab::TWABBatch batch_;
    std::function<void()> committed_;
    int pending_ = 0;
    Clock::time_point since_;
};

// The received cards are read (parsed and mapped to entries) on a thread of their own,
// ahead of the book taking them in on this one: with two cores the two overlap, and
// storing the cards is the larger half. The cards come from a source called on that
// thread (the reading of a server's answer, say), so that the first card is stored
// while the rest of the answer is still being read. A card that cannot be read comes
// with no entry, and so does one without data.
class CardReader {
public:
    // The next card; false at the end. Called on the reader's thread only, and must not
    // touch the book.
    using Source = std::function<bool(sync::Card &)>;

    explicit CardReader(Source source, bool inThread = true) : m_source(std::move(source))
    {
        if (inThread)
            m_thread = std::thread([this] { readAll(); });
        else
            readAll();
    }

    // Cards already at hand: a thread only for enough of them to pay for it.
    explicit CardReader(const QList<sync::Card> &cards)
        : CardReader([&cards, at = qsizetype(0)](sync::Card &card) mutable {
              if (at == cards.size())
                  return false;
              card = cards.at(at++);
              return true;
          },
                     cards.size() >= minForThread)
    {
    }

    ~CardReader()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }

    CardReader(const CardReader &) = delete;
    CardReader &operator=(const CardReader &) = delete;

    // The next card with its entry, once it is read; false at the end.
    bool take(sync::Card &card, std::optional<VCardEntry> &entry)
    {
        std::unique_lock lock(m_mutex);
        m_readable.wait(lock, [&] { return !m_read.empty() || m_ended || m_failure; });
        if (m_read.empty()) {
            if (m_failure)
                std::rethrow_exception(m_failure);
            return false;
        }
        card = std::move(m_read.front().first);
        entry = std::move(m_read.front().second);
        m_read.pop_front();
        return true;
    }

private:
    // Below this, starting a thread costs more than it saves.
    static constexpr qsizetype minForThread = 64;

    static std::optional<VCardEntry> read(const QByteArray &data)
    {
        if (data.isEmpty())
            return std::nullopt;
        const vcard::VCardParseResult parsed = vcard::parseVCards(data);
        if (parsed.cards.isEmpty())
            return std::nullopt;
        return entryOfServerCard(parsed.cards.front());
    }

    void readAll() noexcept
    {
        try {
            sync::Card card;
            while (!m_stop.load() && m_source(card)) {
                std::optional<VCardEntry> entry = read(card.data);
                const std::lock_guard lock(m_mutex);
                m_read.emplace_back(std::move(card), std::move(entry));
                m_readable.notify_one();
            }
            const std::lock_guard lock(m_mutex);
            m_ended = true;
            m_readable.notify_one();
        } catch (...) {
            const std::lock_guard lock(m_mutex);
            m_failure = std::current_exception();
            m_readable.notify_one();
        }
    }

    Source m_source;
    std::deque<std::pair<sync::Card, std::optional<VCardEntry>>> m_read;
    std::mutex m_mutex;
    std::condition_variable m_readable;
    bool m_ended = false;
    std::exception_ptr m_failure;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class Run {
public:
    Run(wab::TWAB &book, sync::CardDavClient &client, const SyncAccount &account,
        std::optional<vcard::VCardVersion> version, const SyncProgress &progress, SyncSummary &summary)
        : m_book(book), m_changes(book), m_client(client), m_collection(account.collection), m_version(version),
          m_progress(progress), m_summary(summary), m_index(book), m_refused(m_changes), m_categories(book),
          m_writes(book, [this] { counted(); })
    {
    }

    // Whatever stopped the sync, what it wrote so far is sound: it stays, and so do the
    // refusals met on the way.
    void keep()
    {
        m_summary.refused = m_refused.keep();
        m_writes.finish();
    }
    // The book refused a write: nothing of the open batch stays.
    void drop() noexcept { m_writes.drop(); }

    void all()
    {
        const std::optional<std::string> token = m_changes.Setting(keys::SyncToken);
        const std::optional<std::string> lastStamp = m_changes.Setting(keys::Stamp);
        step(QStringLiteral("Asking the server for its changes"), 0, 1);
        const QString knownToken = token ? QString::fromStdString(*token) : QString();
        const QString syncToken = knownToken.isEmpty() ? receiveFromNothing() : receiveChanges(knownToken);
        m_writes.commit();
        const std::int64_t since = lastStamp ? std::stoll(*lastStamp) : 0;
        // Read before the book's deletions and changes are: whatever another program
        // writes from now on is stamped after it, and so left to the next sync.
        const std::int64_t sentUpTo = m_changes.Stamp();
        sendDeletions(since);
        m_writes.commit();
        sendChanges(since);
        applyCategories();
        m_summary.refused = m_refused.keep();
        m_changes.SetSetting(keys::SyncToken, syncToken.toStdString());
        m_changes.SetSetting(keys::Stamp, std::to_string(sentUpTo));
        m_changes.ForgetTombstones(sentUpTo);
        m_writes.finish();
    }

private:
    // The server's versions are asked only once a card goes up: a sync that only
    // receives needs no answer.
    vcard::VCardVersion cardVersion(const VCardEntry &entry)
    {
        if (m_version)
            return *m_version;
        if (!m_serverVersions)
            m_serverVersions = askServerVersions();
        return cardVersionFor(*m_serverVersions, originVersion(entry));
    }

    // A server that cannot say which versions it takes is taken as one that does not say.
    QStringList askServerVersions() const
    {
        const sync::DavResult<QStringList> versions = m_client.supportedVCardVersions(m_collection);
        switch (versions.outcome.error) {
        case DavError::None:
            return versions.value;
        case DavError::Forbidden:
        case DavError::NotFound:
        case DavError::ServerError:
        case DavError::ProtocolError:
            return {};
        default:
            check(versions.outcome);
            return {};
        }
    }

    // ---- what the server changed

    using Groups = QList<std::pair<sync::Card, VCardEntry>>;

    QString receiveChanges(const QString &token)
    {
        const sync::DavResult<sync::SyncDelta> delta = m_client.changesSince(m_collection, token);
        check(delta.outcome);
        receive(delta.value);
        return delta.value.syncToken;
    }

    // From nothing: the whole address book, its cards taken into the book while the
    // server's answer is still being read. The sync token to keep comes back.
    QString receiveFromNothing()
    {
        const sync::DavResult<sync::WholeBookAnswer> asked = m_client.askWholeBook(m_collection);
        if (asked.ok() && receiveWholeBook(asked.value))
            return asked.value.syncToken;
        if (!asked.ok() && sync::isFinalFailure(asked.outcome))
            check(asked.outcome);
        // What the answer brought stays; the report from nothing does the rest.
        const sync::DavResult<sync::SyncDelta> delta = m_client.changesFromNothingByReport(m_collection);
        check(delta.outcome);
        receive(delta.value);
        return delta.value.syncToken;
    }

    // False when the answer does not stand for the whole book (unreadable, a part of it,
    // no card at all): nothing is taken for deleted on the server then.
    bool receiveWholeBook(const sync::WholeBookAnswer &answer)
    {
        sync::WholeBookReader answered(answer);
        // Each response opens and closes once: the number of cards before they are read.
        const int expected = static_cast<int>(answer.body.count("response>") / 2);
        QSet<QString> listed;
        QStringList wanted;
        Groups groups;
        int done = 0;
        step(QStringLiteral("Fetching cards"), 0, expected);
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
                step(QStringLiteral("Fetching cards"), done, std::max(expected, done));
            }
        }
        m_summary.problems.append(answered.refused());
        if (!answered.problem().isEmpty()) {
            m_hrefsWithoutOwner.clear();
            return false;
        }
        if (!wanted.isEmpty()) {
            const sync::DavResult<sync::MultigetResult> fetched = m_client.fetchCards(m_collection, wanted);
            check(fetched.outcome);
            takeAll(fetched.value.cards, groups, done, std::max(expected, done + static_cast<int>(wanted.size())));
        }
        applyGroups(groups);
        for (const QString &href : answered.gone())
            listed.remove(href);
        finishReceive(syncedHrefsNotIn(listed));
        return true;
    }

    void receive(const sync::SyncDelta &delta)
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
            step(QStringLiteral("Fetching cards"), 0, total);
            if (!wanted.isEmpty()) {
                const sync::DavResult<sync::MultigetResult> fetched = m_client.fetchCards(m_collection, wanted);
                check(fetched.outcome);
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
    bool holdsVersion(const QString &href, const QString &etag)
    {
        const std::optional<wab::TWABHrefOwner> owner = m_changes.FindByHref(href.toStdString());
        if (!owner) {
            m_hrefsWithoutOwner.insert(href);
            return false;
        }
        wab::TEntryId id = owner->EntryId;
        const std::optional<wab::TWABSyncItem> item = m_changes.SyncItem(binaryOf(id));
        // A card listed without a tag names no version: it is fetched.
        return item && !etag.isEmpty() && QString::fromStdString(item->ETag) == etag;
    }

    void takeAll(const QList<sync::Card> &cards, Groups &groups, int &done, int total)
    {
        CardReader reader(cards);
        sync::Card card;
        std::optional<VCardEntry> entry;
        while (reader.take(card, entry)) {
            takeCard(card, std::move(entry), groups);
            step(QStringLiteral("Fetching cards"), ++done, total);
        }
    }

    void takeCard(const sync::Card &card, std::optional<VCardEntry> entry, Groups &groups)
    {
        if (!entry)
            m_summary.problems.append(QStringLiteral("The card %1 could not be read; it was left out.").arg(card.href));
        else if (entry->isGroup)
            groups.append({card, std::move(*entry)});
        else
            apply(card.href, card.etag, *entry);
    }

    // Groups after the contacts, so that their members are there to be found.
    void applyGroups(const Groups &groups)
    {
        for (const auto &[card, entry] : groups)
            apply(card.href, card.etag, entry);
    }

    void finishReceive(const QStringList &removed)
    {
        applyCategories();
        m_hrefsWithoutOwner.clear();
        for (const QString &href : removed)
            removeLocally(href);
        resolveKeptMembers();
    }

    QStringList syncedHrefsNotIn(const QSet<QString> &listed) const
    {
        QStringList hrefs;
        const auto consider = [&](const wab::TWABProps &item) {
            const std::optional<wab::TWABSyncItem> synced = m_changes.SyncItem(item.EntryID());
            if (synced && !listed.contains(QString::fromStdString(synced->Href)))
                hrefs.append(QString::fromStdString(synced->Href));
        };
        for (int i = 0; i < m_book.ContactCount(); ++i)
            consider(*m_book.Contacts(i));
        for (int i = 0; i < m_book.DistListCount(); ++i)
            consider(*m_book.DistLists(i));
        return hrefs;
    }

    // Only the card of an href sets the href's owner, once: an href without one at the
    // start of the receive has none until its card is applied.
    std::optional<wab::TWABHrefOwner> ownerOf(const QString &href)
    {
        if (m_hrefsWithoutOwner.remove(href))
            return std::nullopt;
        return m_changes.FindByHref(href.toStdString());
    }

    void apply(const QString &href, const QString &etag, const VCardEntry &remote)
    {
        wab::TWABProps *local = nullptr;
        if (const std::optional<wab::TWABHrefOwner> owner = ownerOf(href)) {
            local = objectOf(owner->EntryId, owner->ObjType);
            if (local == nullptr) {
                // Deleted here, changed there: the change wins, as a new entry.
                wab::TEntryId id = owner->EntryId;
                m_changes.DeleteSyncItem(binaryOf(id));
            }
        }
        if (local == nullptr)
            local = m_index.find(remote.uid, remote.isGroup);
        if (local == nullptr && remote.isGroup) {
            // A group card of the name of a group made here from categories becomes it.
            local = m_categories.categoryGroupNamed(remote.fields.value(tags::DisplayName));
            if (local != nullptr && m_changes.SyncItem(local->EntryID()))
                local = nullptr;
        } else if (local != nullptr) {
            const VCardEntry mine = currentEntry(*local, remote.isGroup);
            if (changedHere(*local) && !sameCard(mine, remote))
                keepConflictCopy(mine);
        }
        if (local == nullptr) {
            local = remote.isGroup ? static_cast<wab::TWABProps *>(m_book.NewDistList())
                                   : static_cast<wab::TWABProps *>(m_book.NewContact());
        }
        store(*local, remote);
        m_changes.SetSyncItem(local->EntryID(), {href.toStdString(), etag.toStdString(), stampOf(*local)});
        ++m_uncommitted.received;
        m_writes.wrote();
    }

    void removeLocally(const QString &href)
    {
        const std::optional<wab::TWABHrefOwner> owner = m_changes.FindByHref(href.toStdString());
        if (!owner)
            return;
        wab::TEntryId id = owner->EntryId;
        wab::TWABProps *local = objectOf(owner->EntryId, owner->ObjType);
        // Changed here, deleted there: the change wins and goes up again as a new card.
        if (local != nullptr && !changedHere(*local)) {
            m_index.remove(*local, owner->ObjType == MAPI_DISTLIST);
            if (owner->ObjType == MAPI_DISTLIST)
                m_book.DeleteDistList(indexOfGroup(local));
            else
                m_book.DeleteContact(m_book.FindContact(binaryOf(id)));
            ++m_uncommitted.deleted;
        }
        m_changes.DeleteSyncItem(binaryOf(id));
        m_writes.wrote();
    }

    // ---- what the book changed

    void sendDeletions(std::int64_t since)
    {
        const std::vector<wab::TWABTombstone> tombstones = m_changes.TombstonesSince(since);
        int done = 0;
        for (const wab::TWABTombstone &tombstone : tombstones) {
            step(QStringLiteral("Deleting cards"), done++, static_cast<int>(tombstones.size()));
            wab::TEntryId id = tombstone.EntryId;
            const std::optional<wab::TWABSyncItem> item = m_changes.SyncItem(binaryOf(id));
            if (!item)
                continue;
            const QString href = QString::fromStdString(item->Href);
            const sync::DavOutcome outcome =
                m_client.deleteCard(m_collection, href, QString::fromStdString(item->ETag));
            if (outcome.error == DavError::Conflict) {
                // Changed there after it was deleted here: the change comes back.
                m_changes.DeleteSyncItem(binaryOf(id));
                const sync::DavResult<sync::Card> card = m_client.fetchCard(m_collection, href);
                check(card.outcome);
                const vcard::VCardParseResult parsed = vcard::parseVCards(card.value.data);
                if (!parsed.cards.isEmpty())
                    apply(href, card.value.etag, entryOfServerCard(parsed.cards.front()));
                continue;
            }
            // Kept where this account may not write: nothing of the book's is there.
            if (outcome.error != DavError::NotFound && outcome.error != DavError::Refused)
                check(outcome);
            m_changes.DeleteSyncItem(binaryOf(id));
            m_writes.wrote();
            ++m_summary.deleted;
        }
    }

    // Only an entry stamped after the last whole sync can be unsent: every entry changed
    // before it was sent by it, and an entry's stamp only grows. So the book's list of
    // changes since then is walked, not the whole book.
    void sendChanges(std::int64_t since)
    {
        QList<std::pair<wab::TWABProps *, bool>> contacts;
        QList<std::pair<wab::TWABProps *, bool>> groups;
        QHash<QByteArray, wab::TWABDistList *> groupsById;
        for (int i = 0; i < m_book.DistListCount(); ++i)
            groupsById.insert(idKey(m_book.DistLists(i)->EntryID()), m_book.DistLists(i));
        for (wab::TWABChange &change : m_changes.ChangesSince(since)) {
            wab::TWABProps *item = nullptr;
            if (change.ObjType == MAPI_DISTLIST) {
                item = groupsById.value(QByteArray(reinterpret_cast<const char *>(change.EntryId.data()),
                                                   static_cast<qsizetype>(change.EntryId.size())));
            } else {
                const int at = m_book.FindContact(binaryOf(change.EntryId));
                item = at < 0 ? nullptr : m_book.Contacts(at);
            }
            if (item == nullptr)
                item = readFromFile(change);
            if (item != nullptr && changedSince(*item, change.Stamp)
                && !m_refused.heldBack(idKey(item->EntryID()), change.Stamp) && !staysHere(*item, change.ObjType))
                (change.ObjType == MAPI_DISTLIST ? groups : contacts).append({item, change.ObjType == MAPI_DISTLIST});
        }
        // Groups after their members, so that a server sees the members first.
        const QList<std::pair<wab::TWABProps *, bool>> pending = contacts + groups;
        int done = 0;
        for (const auto &[item, isGroup] : pending) {
            step(QStringLiteral("Sending cards"), done++, static_cast<int>(pending.size()));
            send(*item, isGroup);
        }
        confirmSent();
    }

    // An entry another program wrote after the open book read the file: its upload is
    // read from the file, and kept for as long as the sync may look at it. One deleted
    // since the changes were read is left: its deletion is the next sync's.
    wab::TWABProps *readFromFile(wab::TWABChange &change)
    {
        const SBinary id = binaryOf(change.EntryId);
        try {
            if (change.ObjType == MAPI_DISTLIST)
                m_readFromFile.push_back(std::make_unique<wab::TWABDistList>(&m_book, &id));
            else
                m_readFromFile.push_back(std::make_unique<wab::TWABContact>(&m_book, &id));
        } catch (const platform::EWabError &) {
            return nullptr;
        }
        return m_readFromFile.back().get();
    }

    void send(wab::TWABProps &item, bool isGroup)
    {
        VCardEntry entry = currentEntry(item, isGroup);
        if (storedUid(item).trimmed().isEmpty()) {
            // The UID names the card on the server: it must not change with the entry id.
            item.SetProp(tags::VCardUid, platform::Variant::FromString(entry.uid.toStdString()));
            save(item, isGroup);
            m_index.add(item, isGroup);
        }
        const vcard::VCardVersion version = cardVersion(entry);
        // What goes up changed here: its REV says so, for the other clients to see.
        vcard::VCard outgoing = vcard::cardFromEntry(entry, version);
        vcard::stampRevision(outgoing, QDateTime::currentDateTimeUtc());
        const QByteArray data = vcard::writeVCard(outgoing, version);
        const std::optional<wab::TWABSyncItem> synced = m_changes.SyncItem(item.EntryID());
        sync::DavResult<sync::PutResult> put;
        QString href;
        if (synced) {
            href = QString::fromStdString(synced->Href);
            put = m_client.updateCard(m_collection, href, data, QString::fromStdString(synced->ETag));
            if (put.outcome.error == DavError::NotFound || put.outcome.error == DavError::Refused) {
                // Deleted there, changed here (or kept where this account may not write):
                // the change goes up as a new card.
                m_changes.DeleteSyncItem(item.EntryID());
                return send(item, isGroup);
            }
        } else {
            const QString name = transfer::safeFileName(entry.uid);
            href = m_collection.resolved(QUrl(name)).path(QUrl::FullyEncoded);
            put = m_client.createCard(m_collection, name, data);
        }
        if (put.outcome.error == DavError::Conflict)
            return settleConflict(item, isGroup, href);
        if (refusesTheCard(put.outcome)) {
            m_refused.refuse(idKey(item.EntryID()), stampOf(item), entry.fields.value(tags::DisplayName),
                             put.outcome.message);
            return;
        }
        check(put.outcome);
        m_refused.taken(idKey(item.EntryID()));
        if (!put.value.href.isEmpty())
            href = put.value.href;
        // Without an ETag the book cannot know the card's version until it is read back.
        m_changes.SetSyncItem(item.EntryID(), {href.toStdString(), put.value.etag.toStdString(), stampOf(item)});
        m_writes.wrote();
        m_sent.insert(href, {&item, data});
        ++m_summary.sent;
    }

    // A 4xx answer to a PUT, other than the ones the sync deals with, is about the card.
    static bool refusesTheCard(const sync::DavOutcome &outcome)
    {
        return outcome.error == DavError::Forbidden
            || (outcome.error == DavError::ServerError && outcome.httpStatus >= 400 && outcome.httpStatus < 500);
    }

    // The cards sent, read back in one report: what the server stored is what every
    // other device receives, so the book takes it too where it differs from what was
    // sent, stamped as synced.
    void confirmSent()
    {
        if (m_sent.isEmpty())
            return;
        const sync::DavResult<sync::MultigetResult> fetched = m_client.fetchCards(m_collection, m_sent.keys());
        check(fetched.outcome);
        for (const sync::Card &card : fetched.value.cards) {
            const auto sent = m_sent.constFind(card.href);
            if (sent == m_sent.constEnd())
                continue;
            wab::TWABProps &item = *sent->item;
            const std::optional<VCardEntry> stored = entryOfCard(card.data);
            const std::optional<VCardEntry> mine = entryOfCard(sent->data);
            if (stored && mine && stored->isGroup == mine->isGroup && !sameCardAndRevision(*stored, *mine))
                store(item, *stored);
            m_changes.SetSyncItem(item.EntryID(), {card.href.toStdString(), card.etag.toStdString(), stampOf(item)});
            m_writes.wrote();
        }
        m_sent.clear();
    }

    static std::optional<VCardEntry> entryOfCard(const QByteArray &data)
    {
        const vcard::VCardParseResult parsed = vcard::parseVCards(data);
        if (parsed.cards.isEmpty())
            return std::nullopt;
        return vcard::entryFromCard(parsed.cards.front());
    }

    // The card on the server changed since the book last saw it (or a new card's name
    // was taken): the server's version comes in, unless it is the book's own already.
    void settleConflict(wab::TWABProps &item, bool isGroup, const QString &href)
    {
        const sync::DavResult<sync::Card> card = m_client.fetchCard(m_collection, href);
        check(card.outcome);
        const vcard::VCardParseResult parsed = vcard::parseVCards(card.value.data);
        if (parsed.cards.isEmpty())
            throw Stop{QStringLiteral("The server's card %1 could not be read.").arg(href)};
        const VCardEntry remote = entryOfServerCard(parsed.cards.front());
        const VCardEntry mine = currentEntry(item, isGroup);
        if (!sameCard(mine, remote)) {
            keepConflictCopy(mine);
            store(item, remote);
            ++m_uncommitted.received;
        }
        m_changes.SetSyncItem(item.EntryID(), {card.value.href.isEmpty() ? href.toStdString() : card.value.href.toStdString(),
                                               card.value.etag.toStdString(), stampOf(item)});
        m_writes.wrote();
    }

    // ---- the book's side

    void counted()
    {
        m_summary.received += std::exchange(m_uncommitted.received, 0);
        m_summary.deleted += std::exchange(m_uncommitted.deleted, 0);
        m_summary.conflicts += std::exchange(m_uncommitted.conflicts, {});
    }

    void keepConflictCopy(VCardEntry mine)
    {
        mine.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        mine.fields[tags::DisplayName] = mine.fields.value(tags::DisplayName) + QLatin1String(ConflictSuffix);
        wab::TWABProps *copy = mine.isGroup ? static_cast<wab::TWABProps *>(m_book.NewDistList())
                                            : static_cast<wab::TWABProps *>(m_book.NewContact());
        store(*copy, mine);
        m_uncommitted.conflicts.append(mine.fields.value(tags::DisplayName));
    }

    void store(wab::TWABProps &item, const VCardEntry &entry)
    {
        m_index.remove(item, entry.isGroup);
        if (entry.isGroup) {
            VCardEntry group = entry;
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

    // A contact of the open book; not one read from the file for its upload, which no
    // group of the book may hold.
    wab::TWABContact *bookContact(const QString &uid) const
    {
        wab::TWABContact *contact = m_index.contact(uid);
        return contact != nullptr && m_book.OwnsContact(contact) ? contact : nullptr;
    }

    // The memberships the received cards' CATEGORIES name. The cards say them already:
    // a group with a card stays as synced as it was.
    void applyCategories()
    {
        m_categories.apply([this](wab::TWABDistList &group, const std::function<void()> &change) {
            const bool wasSynced = group.EntryID().cb != 0 && !changedHere(group);
            change();
            if (const std::optional<wab::TWABSyncItem> synced = m_changes.SyncItem(group.EntryID()); synced && wasSynced)
                m_changes.SetSyncItem(group.EntryID(), {synced->Href, synced->ETag, stampOf(group)});
            m_writes.wrote();
        });
    }

    // A group made from categories goes up only once it holds what they cannot say.
    bool staysHere(const wab::TWABProps &item, ULONG objType) const
    {
        return objType == MAPI_DISTLIST && !m_changes.SyncItem(item.EntryID())
            && vcard::onlyACategory(currentEntry(item, true));
    }

    // Members the book's groups kept without their cards, whose cards came now. The
    // group stays as synced as it was: its card names the same members as before.
    void resolveKeptMembers()
    {
        for (int i = 0; i < m_book.DistListCount(); ++i) {
            wab::TWABDistList &group = *m_book.DistLists(i);
            const bool wasSynced = !changedHere(group);
            if (!transfer::resolveKeptMembers(group, [this](const QString &uid) { return bookContact(uid); }))
                continue;
            if (const std::optional<wab::TWABSyncItem> synced = m_changes.SyncItem(group.EntryID()); synced && wasSynced)
                m_changes.SetSyncItem(group.EntryID(), {synced->Href, synced->ETag, stampOf(group)});
            m_writes.wrote();
        }
    }

    void save(wab::TWABProps &item, bool isGroup)
    {
        if (isGroup)
            static_cast<wab::TWABDistList &>(item).SaveList();
        else
            item.SaveProps();
    }

    void setMembers(wab::TWABDistList &group, const QStringList &uids)
    {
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

    VCardEntry currentEntry(const wab::TWABProps &item, bool isGroup) const
    {
        return isGroup ? transfer::groupEntryOf(static_cast<const wab::TWABDistList &>(item))
                       : transfer::entryOf(item, false);
    }

    bool changedHere(const wab::TWABProps &item) const { return changedSince(item, stampOf(item)); }

    // With the entry's stamp already known: one look-up instead of two, for each of the
    // many entries a large receive leaves stamped.
    bool changedSince(const wab::TWABProps &item, std::int64_t stamp) const
    {
        const std::optional<wab::TWABSyncItem> synced = m_changes.SyncItem(item.EntryID());
        return !synced || stamp > synced->SyncedStamp;
    }

    std::int64_t stampOf(const wab::TWABProps &item) const { return m_changes.EntryStamp(item.EntryID()).value_or(0); }

    wab::TWABProps *objectOf(const wab::TEntryId &id, ULONG objType) const
    {
        if (objType == MAPI_DISTLIST) {
            for (int i = 0; i < m_book.DistListCount(); ++i)
                if (bytesOf(m_book.DistLists(i)->EntryID()) == id)
                    return m_book.DistLists(i);
            return nullptr;
        }
        wab::TEntryId copy = id;
        const int at = m_book.FindContact(binaryOf(copy));
        return at < 0 ? nullptr : m_book.Contacts(at);
    }

    int indexOfGroup(const wab::TWABProps *group) const
    {
        for (int i = 0; i < m_book.DistListCount(); ++i)
            if (m_book.DistLists(i) == group)
                return i;
        return -1;
    }

    void check(const sync::DavOutcome &outcome) const
    {
        if (outcome.ok())
            return;
        if (outcome.error == DavError::Unauthorized)
            throw Stop{QStringLiteral("The server refused the user name or password; nothing was synced."), false,
                       outcome.error};
        // A request the user broke off says so as a cancel between two requests does.
        if (outcome.error == DavError::Cancelled)
            throw Stop{cancelledText, true, outcome.error};
        throw Stop{outcome.message.isEmpty() ? QStringLiteral("The server could not be reached.") : outcome.message,
                   true, outcome.error};
    }

    void step(const QString &what, int done, int total) const
    {
        if (m_progress && !m_progress(what, done, total))
            throw Stop{cancelledText, true, DavError::Cancelled};
    }

    wab::TWAB &m_book;
    const wab::TWABChanges m_changes;
    sync::CardDavClient &m_client;
    QUrl m_collection;
    std::optional<vcard::VCardVersion> m_version;
    std::optional<QStringList> m_serverVersions;
    const SyncProgress &m_progress;
    SyncSummary &m_summary;
    EntryIndex m_index;
    RefusedCards m_refused;
    transfer::CategoryMembers m_categories;
    // What the open batch of writes did to the book: counted in the summary once the
    // batch is committed, since a batch the book refused left nothing there.
    struct {
        int received = 0;
        int deleted = 0;
        QStringList conflicts;
    } m_uncommitted;
    BookWrites m_writes;
    // Hrefs of the receive under way that had no owner in the book when it began.
    QSet<QString> m_hrefsWithoutOwner;
    // The cards this sync sent, by href, with the data sent.
    struct Sent {
        wab::TWABProps *item;
        QByteArray data;
    };
    QHash<QString, Sent> m_sent;
    // Entries the open book does not hold, read from the file to be sent.
    std::vector<std::unique_ptr<wab::TWABProps>> m_readFromFile;
};

QString plural(int n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

} // namespace

vcard::VCardVersion cardVersionFor(const QStringList &serverVersions, std::optional<vcard::VCardVersion> origin)
{
    const auto takes = [&](const char *version) {
        return std::any_of(serverVersions.begin(), serverVersions.end(),
                           [&](const QString &v) { return v.trimmed() == QLatin1String(version); });
    };
    const bool takes40 = takes("4.0");
    // A server that names no version takes 3.0 only.
    const bool takes30 = takes("3.0") || !takes40;
    if (origin == vcard::VCardVersion::V40 && takes40)
        return vcard::VCardVersion::V40;
    if (origin && origin != vcard::VCardVersion::V40 && takes30)
        return vcard::VCardVersion::V30;
    return takes40 ? vcard::VCardVersion::V40 : vcard::VCardVersion::V30;
}

QString SyncSummary::text() const
{
    QString result = QStringLiteral("Sent %1, received %2, deleted %3").arg(sent).arg(received).arg(deleted);
    if (!conflicts.isEmpty())
        result += QStringLiteral(", %1: %2").arg(plural(static_cast<int>(conflicts.size()), "conflict", "conflicts"),
                                               conflicts.join(QLatin1String(", ")));
    result += QLatin1Char('.');
    if (!refused.isEmpty())
        result += QStringLiteral(" The server refused %1, sent again once changed: %2.")
                      .arg(plural(static_cast<int>(refused.size()), "entry", "entries"), refused.join(QLatin1String(", ")));
    if (!problems.isEmpty())
        result += QLatin1Char(' ') + problems.join(QLatin1Char(' '));
    return result;
}

namespace {

void keep(Run &run, SyncSummary &summary)
{
    try {
        run.keep();
    } catch (const std::exception &error) {
        summary.problems.append(QString::fromUtf8(error.what()));
        summary.bookOutOfStep = true;
    }
}

} // namespace

SyncEngine::SyncEngine(wab::TWAB &book, std::string bookFile, sync::CardDavClient &client, SyncAccount account,
                       PasswordProvider password)
    : m_book(book), m_bookFile(std::move(bookFile)), m_client(client), m_account(std::move(account)),
      m_password(std::move(password))
{
}

SyncSummary SyncEngine::run(const SyncProgress &progress)
{
    SyncSummary summary;
    const PasswordAnswer password = m_password ? m_password() : PasswordAnswer{};
    if (!password.ok) {
        summary.problems.append(password.message.isEmpty() ? QStringLiteral("No password was given.") : password.message);
        return summary;
    }
    m_client.resetCancellation();
    configureClient(m_client, m_account);
    m_client.setCredentials(m_account.userName, password.password);
    std::optional<Run> run;
    try {
        run.emplace(m_book, m_client, m_account, m_cardVersion, progress, summary);
        run->all();
        summary.completed = true;
    } catch (const Stop &stop) {
        summary.stoppedBy = stop.error;
        summary.problems.append(stop.resumable ? stop.message + QStringLiteral(" The next sync finishes the job.")
                                               : stop.message);
        if (run)
            keep(*run, summary);
    } catch (const std::exception &error) {
        summary.problems.append(QString::fromUtf8(error.what()));
        if (run) {
            run->drop();
            summary.bookOutOfStep = true;
        }
    }
    // What the server named outside the account was left alone, and is said once.
    for (const QString &refusal : m_client.takeRefusals()) {
        if (std::none_of(summary.problems.begin(), summary.problems.end(),
                         [&](const QString &problem) { return problem.startsWith(refusal); }))
            summary.problems.append(refusal);
    }
    return summary;
}

}  // namespace quillfen::syncbook
