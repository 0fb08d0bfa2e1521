/*
 * Answers a sync client's questions about one open book: which entries changed or were deleted
 * after a given stamp, and what was last recorded for them on the server. A call typically checks
 * its arguments, clears its outputs, turns an entry identifier into key and kind, runs a prepared
 * statement and validates the columns it reads. Lists and strings are then packed into one block,
 * which reaches the caller only once it is complete. Calls that hand out stamps from the change
 * tables end the stamp round before reading. Calls that write do so inside a write transaction and
 * commit as their last database step.
 */
#include "Changes.h"

#include <cstring>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <vector>

#include "Allocator.h"
#include "ChangeSchema.h"
#include "Status.h"

namespace addrbook {

namespace {

// Rows are collected in these first, because the block for the caller can be sized only when their
// number is known.
struct Change {
    RecordRef ref;
    std::int64_t stamp;
};

// A missing uid stays distinct from an empty one: it reaches the caller as a null pointer instead
// of an empty string.
struct Tombstone {
    RecordRef ref;
    std::optional<std::string> uid;
    std::int64_t stamp;
};

// Checked before a stored number is cast to EntryKind, so container and template kinds never pass
// for entries.
bool IsEntryKind(std::int64_t kind) { return kind == MAPI_MAILUSER || kind == MAPI_DISTLIST; }

// Reads two neighbouring columns, the key at first and the kind right after it, so each statement
// used with it must select them in that order. Keys start at 1; zero or a negative key counts as
// damage.
RecordRef ReadRef(const Query &query, int first)
{
    const Query::Column key = query.Read(first);
    const Query::Column kind = query.Read(first + 1);
    Require(key.type == SQLITE_INTEGER && key.number > 0 && kind.type == SQLITE_INTEGER && IsEntryKind(kind.number),
            MAPI_E_CORRUPT_DATA);
    return {key.number, static_cast<EntryKind>(kind.number)};
}

// SQLite can store a value of another type than its column declares, so the type is checked here
// and a mismatch reported as corrupt data instead of being converted.
std::int64_t ReadNumber(const Query &query, int column)
{
    const Query::Column value = query.Read(column);
    Require(value.type == SQLITE_INTEGER, MAPI_E_CORRUPT_DATA);
    return value.number;
}

// Takes a blob as text too, but not NULL: a caller reading a nullable column must test its type
// first. The copy keeps the text usable after the query moves on.
std::string ReadText(const Query &query, int column)
{
    const Query::Column value = query.Read(column);
    Require(value.type == SQLITE_TEXT || value.type == SQLITE_BLOB, MAPI_E_CORRUPT_DATA);
    return std::string(value.bytes);
}

// One root block: a fixed part first, then the bytes of identifiers and strings that
// its pointers point into, so the caller frees it all with one FreeBuffer.
class OneBlock {
public:
    // The caller must count every byte it will append in extra, terminators included, since
    // appending neither grows the block nor checks its end. The whole block starts zeroed, so
    // fields not set later read as zero or null.
    OneBlock(std::size_t fixed, std::size_t extra)
        : holder_(Allocator::Instance().Allocate(fixed + extra)), next_(static_cast<char *>(holder_.Get()) + fixed)
    {
        std::memset(holder_.Get(), 0, fixed + extra);
    }

    template <class T>
    T *Fixed() const
    {
        return static_cast<T *>(holder_.Get());
    }
    // Appends at next_ with no padding, so this suits only data without alignment needs, such as
    // identifiers and characters.
    LPBYTE Bytes(const void *data, std::size_t size)
    {
        char *at = next_;
        std::memcpy(at, data, size);
        next_ += size;
        return reinterpret_cast<LPBYTE>(at);
    }
    LPSTR Text(std::string_view text)
    {
        // Bytes has moved next_ just past the text, which is where the terminator belongs. A text
        // therefore uses its size plus one.
        LPSTR at = reinterpret_cast<LPSTR>(Bytes(text.data(), text.size()));
        *next_++ = '\0';
        return at;
    }
    SBinary EntryId(const FileId &file, RecordRef ref)
    {
        const EntryIdBytes id = MakeEntryId(file, {ref.kind, ref.key});
        return {static_cast<ULONG>(id.size()), Bytes(id.data(), id.size())};
    }
    // Called last, when nothing more can throw; from then on the block is the caller's to free.
    void *Release() { return holder_.Release(); }

private:
    BlockHolder holder_;
    char *next_;
};

// Refuses null and empty strings alike. The view points into the caller's memory and is valid only
// during the call.
std::string_view RequiredText(const char *text)
{
    Require(text != nullptr && *text != '\0', MAPI_E_INVALID_PARAMETER);
    return text;
}

} // namespace

// Prepared once per Changes object and reused by its methods. The joins with entries keep deleted
// entries out of the change queries; those appear as tombstones instead. Reading takes stamps
// above the bound and forgetting takes those up to it, so the two meet without overlap: with 7,
// the first returns stamps from 8 on and the second removes 7 and below.
struct Changes::Statements {
    explicit Statements(const Connection &db)
        : stamp(db, "SELECT stamp FROM change_clock WHERE id = 1"),
          entryStamp(db, "SELECT s.stamp FROM entry_stamps AS s JOIN entries AS e ON e.id = s.entry "
                         "WHERE s.entry = ?1 AND e.kind = ?2"),
          changes(db, "SELECT s.entry, e.kind, s.stamp FROM entry_stamps AS s JOIN entries AS e ON e.id = s.entry "
                      "WHERE s.stamp > ?1 ORDER BY s.stamp, s.entry"),
          tombstones(db, "SELECT entry, kind, uid, stamp FROM tombstones WHERE stamp > ?1 ORDER BY stamp, entry"),
          forget(db, "DELETE FROM tombstones WHERE stamp <= ?1"),
          known(db, "SELECT 1 FROM entries WHERE id = ?1 AND kind = ?2 "
                    "UNION ALL SELECT 1 FROM tombstones WHERE entry = ?1 AND kind = ?2"),
          item(db, "SELECT href, etag, synced FROM sync_items WHERE entry = ?1 AND kind = ?2"),
          hrefOwner(db, "SELECT entry, kind FROM sync_items WHERE href = ?1"),
          setItem(db, "INSERT INTO sync_items(entry, kind, href, etag, synced) VALUES (?1, ?2, ?3, ?4, ?5) "
                      "ON CONFLICT(entry) DO UPDATE SET kind = excluded.kind, href = excluded.href, "
                      "etag = excluded.etag, synced = excluded.synced"),
          deleteItem(db, "DELETE FROM sync_items WHERE entry = ?1 AND kind = ?2"),
          setting(db, "SELECT value FROM sync_settings WHERE key = ?1"),
          setSetting(db, "INSERT INTO sync_settings(key, value) VALUES (?1, ?2) "
                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
          deleteSetting(db, "DELETE FROM sync_settings WHERE key = ?1")
    {
    }

    Statement stamp, entryStamp, changes, tombstones, forget;
    Statement known, item, hrefOwner, setItem, deleteItem;
    Statement setting, setSetting, deleteSetting;
};

HRESULT OpenChanges(IUnknown *owner, const std::shared_ptr<Book> &book, void **object) noexcept
{
    // Tested outside Guard because the output has to be cleared before anything can fail; on every
    // later error the caller finds null there.
    if (object == nullptr)
        return MAPI_E_INVALID_PARAMETER;
    *object = nullptr;
    // The version test must precede construction: the constructor prepares statements against the
    // change tables, which an older file lacks.
    return Guard([&] {
        // A read-only book of an older version has nothing to answer with.
        Require(book->Db().PragmaNumber("PRAGMA user_version") >= kChangeTrackingVersion,
                MAPI_E_INTERFACE_NOT_SUPPORTED);
        *object = static_cast<IQuillfenChanges *>(MakeOwned<Changes>(owner, book).release());
        return S_OK;
    });
}

// The statements are prepared from the member book_, as the parameter has been moved from by then;
// this relies on book_ being declared before statements_. The owner's reference is taken last, so
// a failed preparation, after which no destructor runs, leaves its count untouched.
Changes::Changes(IUnknown *owner, std::shared_ptr<Book> book)
    : owner_(owner), book_(std::move(book)), statements_(std::make_unique<Statements>(book_->Db()))
{
    owner_->AddRef();
}

Changes::~Changes()
{
    // The statements go before the owner is released, and book_ is destroyed only after this body,
    // so their connection is still there when they end.
    statements_.reset();
    owner_->Release();
}

HRESULT Changes::QueryInterface(const IID &riid, void **ppvObject)
{
    if (ppvObject == nullptr)
        return MAPI_E_INVALID_PARAMETER;
    *ppvObject = nullptr;
    if (riid == IID_IQuillfenChanges) {
        // This reference counts on the view itself, which in turn holds a single one on the owner
        // for its whole life.
        AddRef();
        *ppvObject = static_cast<IQuillfenChanges *>(this);
        return S_OK;
    }
    // One object, one identity: the address book this view belongs to.
    if (riid == IID_IUnknown)
        return owner_->QueryInterface(riid, ppvObject);
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
}

// Only the form and kind of the identifier are checked here. Whether the entry exists is left to
// each caller's statement.
EntryAddress Changes::EntryOf(ULONG size, const BYTE *bytes) const
{
    const EntryAddress address = ParseEntryId(book_->Id(), size, bytes);
    Require(address.kind == EntryKind::MailUser || address.kind == EntryKind::DistList, MAPI_E_INVALID_ENTRYID);
    return address;
}

HRESULT Changes::GetStamp(LONGLONG *lpllStamp)
{
    return Guard([&] {
        Require(lpllStamp != nullptr, MAPI_E_INVALID_PARAMETER);
        *lpllStamp = 0;
        // Ending the round first makes the stamp a reliable boundary. If 7 is handed out, a later
        // write is stamped 8 or more and GetChangesSince(7) reports it; within the same round, an
        // entry already stamped 7 would keep that stamp and its new change would be missed.
        book_->EndStampRound();
        Query query(statements_->stamp);
        // The clock is a single row that must exist, so its absence means a damaged file, not an
        // empty result.
        Require(query.Step(), MAPI_E_CORRUPT_DATA);
        *lpllStamp = ReadNumber(query, 0);
        return S_OK;
    });
}

HRESULT Changes::GetEntryStamp(ULONG cbEntryID, const BYTE *lpEntryID, LONGLONG *lpllStamp)
{
    return Guard([&] {
        Require(lpllStamp != nullptr, MAPI_E_INVALID_PARAMETER);
        *lpllStamp = 0;
        const EntryAddress address = EntryOf(cbEntryID, lpEntryID);
        book_->EndStampRound();
        Query query(statements_->entryStamp);
        query.Bind(1, address.key).Bind(2, static_cast<std::int64_t>(address.kind));
        // No row means that the entry is gone, has no stamp, or is of another kind than its
        // identifier says.
        Require(query.Step(), MAPI_E_NOT_FOUND);
        *lpllStamp = ReadNumber(query, 0);
        return S_OK;
    });
}

HRESULT Changes::GetChangesSince(LONGLONG llStamp, LPQFCHANGELIST *lppChanges)
{
    return Guard([&] {
        Require(lppChanges != nullptr, MAPI_E_INVALID_PARAMETER);
        *lppChanges = nullptr;
        std::vector<Change> found;
        book_->EndStampRound();
        Query query(statements_->changes);
        query.Bind(1, llStamp);
        while (query.Step())
            found.push_back({ReadRef(query, 0), ReadNumber(query, 2)});
        const auto count = static_cast<ULONG>(found.size());
        // With nothing found the caller still gets a list to free, with a count of zero.
        OneBlock block(CbQFChangeList(count), found.size() * kEntryIdSize);
        auto *list = block.Fixed<QF_CHANGELIST>();
        list->cChanges = count;
        for (ULONG i = 0; i < count; ++i) {
            list->aChanges[i].EntryID = block.EntryId(book_->Id(), found[i].ref);
            list->aChanges[i].ulObjType = static_cast<ULONG>(found[i].ref.kind);
            list->aChanges[i].llStamp = found[i].stamp;
        }
        *lppChanges = static_cast<LPQFCHANGELIST>(block.Release());
        return S_OK;
    });
}

HRESULT Changes::GetTombstonesSince(LONGLONG llStamp, LPQFTOMBSTONELIST *lppTombstones)
{
    return Guard([&] {
        Require(lppTombstones != nullptr, MAPI_E_INVALID_PARAMETER);
        *lppTombstones = nullptr;
        std::vector<Tombstone> found;
        std::size_t extra = 0;
        book_->EndStampRound();
        Query query(statements_->tombstones);
        query.Bind(1, llStamp);
        while (query.Step()) {
            Tombstone tombstone{ReadRef(query, 0), std::nullopt, ReadNumber(query, 3)};
            // ReadText would reject NULL as damage, while a tombstone may well have no uid.
            if (query.ColumnType(2) != SQLITE_NULL)
                tombstone.uid = ReadText(query, 2);
            // Must match what the loop below appends: an identifier for each tombstone and, where
            // there is a uid, its text and terminator. A uid of 36 characters adds 37 bytes, a
            // missing one adds none.
            extra += kEntryIdSize + (tombstone.uid ? tombstone.uid->size() + 1 : 0);
            found.push_back(std::move(tombstone));
        }
        const auto count = static_cast<ULONG>(found.size());
        OneBlock block(CbQFTombstoneList(count), extra);
        auto *list = block.Fixed<QF_TOMBSTONELIST>();
        list->cTombstones = count;
        for (ULONG i = 0; i < count; ++i) {
            QF_TOMBSTONE &out = list->aTombstones[i];
            out.EntryID = block.EntryId(book_->Id(), found[i].ref);
            out.ulObjType = static_cast<ULONG>(found[i].ref.kind);
            out.lpszUID = found[i].uid ? block.Text(*found[i].uid) : nullptr;
            out.llStamp = found[i].stamp;
        }
        *lppTombstones = static_cast<LPQFTOMBSTONELIST>(block.Release());
        return S_OK;
    });
}

// Removes tombstones up to and including the stamp. Afterwards a query from an older stamp no
// longer reports those deletions, and SetSyncItem no longer accepts their entries, since it looks
// for deleted ones here.
HRESULT Changes::ForgetTombstones(LONGLONG llStamp)
{
    return Guard([&] {
        auto transaction = book_->BeginWrite();
        Query(statements_->forget).Bind(1, llStamp).Run();
        transaction.Commit();
        return S_OK;
    });
}

// No stamp round is ended here: the stamp returned is the one the caller stored with SetSyncItem,
// not one read from the clock.
HRESULT Changes::GetSyncItem(ULONG cbEntryID, const BYTE *lpEntryID, LPQFSYNCITEM *lppItem)
{
    return Guard([&] {
        Require(lppItem != nullptr, MAPI_E_INVALID_PARAMETER);
        *lppItem = nullptr;
        const EntryAddress address = EntryOf(cbEntryID, lpEntryID);
        Query query(statements_->item);
        query.Bind(1, address.key).Bind(2, static_cast<std::int64_t>(address.kind));
        Require(query.Step(), MAPI_E_NOT_FOUND);
        const std::string href = ReadText(query, 0);
        const std::string etag = ReadText(query, 1);
        // The 2 is for both terminators: an href of 5 characters and an etag of 2 need 9 bytes.
        OneBlock block(sizeof(QF_SYNCITEM), href.size() + etag.size() + 2);
        auto *item = block.Fixed<QF_SYNCITEM>();
        item->lpszHref = block.Text(href);
        item->lpszETag = block.Text(etag);
        item->llSyncedStamp = ReadNumber(query, 2);
        *lppItem = static_cast<LPQFSYNCITEM>(block.Release());
        return S_OK;
    });
}

HRESULT Changes::SetSyncItem(ULONG cbEntryID, const BYTE *lpEntryID, const char *lpszHref, const char *lpszETag,
                             LONGLONG llSyncedStamp)
{
    return Guard([&] {
        const EntryAddress address = EntryOf(cbEntryID, lpEntryID);
        const std::string_view href = RequiredText(lpszHref);
        // Unlike the href, the etag may be empty, but not null.
        Require(lpszETag != nullptr, MAPI_E_INVALID_PARAMETER);
        const std::string_view etag = lpszETag;
        const auto kind = static_cast<std::int64_t>(address.kind);
        // Both checks run inside the write transaction, so what they find still holds when the
        // item is written.
        auto transaction = book_->BeginWrite();
        {
            // The entry must be there, or have been deleted: its item may still be
            // needed to delete it on the server.
            Query known(statements_->known);
            known.Bind(1, address.key).Bind(2, kind);
            Require(known.Step(), MAPI_E_NOT_FOUND);
        }
        {
            Query owner(statements_->hrefOwner);
            owner.BindText(1, href);
            // Finding the href on the same entry is fine, as when only the etag changes. On
            // another entry it is a collision, which keeps FindByHref unambiguous.
            if (owner.Step())
                Require(ReadNumber(owner, 0) == address.key, MAPI_E_COLLISION);
        }
        Query(statements_->setItem)
            .Bind(1, address.key)
            .Bind(2, kind)
            .BindText(3, href)
            .BindText(4, etag)
            .Bind(5, llSyncedStamp)
            .Run();
        transaction.Commit();
        return S_OK;
    });
}

HRESULT Changes::DeleteSyncItem(ULONG cbEntryID, const BYTE *lpEntryID)
{
    return Guard([&] {
        const EntryAddress address = EntryOf(cbEntryID, lpEntryID);
        auto transaction = book_->BeginWrite();
        // Matches key and kind without testing first that an item is there.
        Query(statements_->deleteItem).Bind(1, address.key).Bind(2, static_cast<std::int64_t>(address.kind)).Run();
        transaction.Commit();
        return S_OK;
    });
}

HRESULT Changes::FindByHref(const char *lpszHref, ULONG *lpcbEntryID, LPBYTE *lppEntryID, ULONG *lpulObjType)
{
    return Guard([&] {
        Require(lpcbEntryID != nullptr && lppEntryID != nullptr, MAPI_E_INVALID_PARAMETER);
        *lpcbEntryID = 0;
        *lppEntryID = nullptr;
        if (lpulObjType != nullptr)
            *lpulObjType = 0;
        const std::string_view href = RequiredText(lpszHref);
        Query query(statements_->hrefOwner);
        query.BindText(1, href);
        Require(query.Step(), MAPI_E_NOT_FOUND);
        // The item may belong to a deleted entry, since entries is not consulted. The identifier
        // is allocated before its size is set, so a failed allocation leaves both outputs cleared.
        const RecordRef ref = ReadRef(query, 0);
        *lppEntryID = AllocateEntryId(MakeEntryId(book_->Id(), {ref.kind, ref.key}));
        *lpcbEntryID = static_cast<ULONG>(kEntryIdSize);
        if (lpulObjType != nullptr)
            *lpulObjType = static_cast<ULONG>(ref.kind);
        return S_OK;
    });
}

HRESULT Changes::GetSyncSetting(const char *lpszKey, LPSTR *lppszValue)
{
    return Guard([&] {
        Require(lppszValue != nullptr, MAPI_E_INVALID_PARAMETER);
        *lppszValue = nullptr;
        const std::string_view key = RequiredText(lpszKey);
        Query query(statements_->setting);
        query.BindText(1, key);
        Require(query.Step(), MAPI_E_NOT_FOUND);
        const std::string value = ReadText(query, 0);
        // There is no fixed part, so the text starts at the block's first byte and the block
        // itself is the string to return; "abc" takes 4 bytes.
        OneBlock block(0, value.size() + 1);
        block.Text(value);
        *lppszValue = static_cast<LPSTR>(block.Release());
        return S_OK;
    });
}

HRESULT Changes::SetSyncSetting(const char *lpszKey, const char *lpszValue)
{
    return Guard([&] {
        const std::string_view key = RequiredText(lpszKey);
        auto transaction = book_->BeginWrite();
        // Null removes the setting, whereas an empty string is stored as its value.
        if (lpszValue == nullptr)
            Query(statements_->deleteSetting).BindText(1, key).Run();
        else
            Query(statements_->setSetting).BindText(1, key).BindText(2, lpszValue).Run();
        transaction.Commit();
        return S_OK;
    });
}

} // namespace addrbook
