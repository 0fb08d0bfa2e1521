#include "Book.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <new>
#include <system_error>
#include <sqlite3.h>

#include "ChangeSchema.h"
#include "FileCheck.h"
#include "FindSignature.h"
#include "NameOrder.h"
#include "Schema.h"
#include "Status.h"

namespace addrbook {

namespace {

constexpr int kBusyTimeoutMs = 3000;

int OpenFlags(FileShape shape)
{
    // An existing file is never created anew: if it vanished meanwhile, opening fails.
    // One thread at a time uses a connection (see Book.h), so SQLite need not lock it
    // on every call.
    return SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (shape == FileShape::Missing ? SQLITE_OPEN_CREATE : 0);
}

void Configure(const Connection &db)
{
    sqlite3 *handle = db.Handle();
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    // The file is data, not code: no triggers or views from it, nothing that could
    // corrupt it on purpose.
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    db.Execute("PRAGMA journal_mode = DELETE");
    db.Execute("PRAGMA synchronous = FULL");
    // A walk of a large book reads every page once, so a cache as large as the file
    // would only hold a copy of what the operating system caches anyway, in the memory
    // of a program that already keeps every entry. A few megabytes keep the tree's
    // inner pages, which every lookup passes through.
    db.Execute("PRAGMA cache_size = -8192");
}

// Makes an empty file an address book, unless another process did so meanwhile.
void Initialise(const Connection &db)
{
    Require(!db.ReadOnly(), MAPI_E_NO_ACCESS);
    Statement begin(db, "BEGIN IMMEDIATE");
    Statement commit(db, "COMMIT");
    Statement rollback(db, "ROLLBACK");
    WriteTransaction transaction(begin, commit, rollback);
    if (IsBlank(db))
        CreateSchema(db, NewFileId());
    transaction.Commit();
}

bool IsEntryKind(std::int64_t kind) { return kind == MAPI_MAILUSER || kind == MAPI_DISTLIST; }

EntryKind CheckedKind(const Query &query, int column)
{
    Require(query.ColumnType(column) == SQLITE_INTEGER && IsEntryKind(query.Number(column)), MAPI_E_CORRUPT_DATA);
    return static_cast<EntryKind>(query.Number(column));
}

// A property from the columns id, type and value starting at column first, seen where
// SQLite holds it: good until the query steps on.
PropRef ReadStored(const Query &query, int first)
{
    const Query::Column id = query.Read(first);
    const Query::Column type = query.Read(first + 1);
    Require(id.type == SQLITE_INTEGER && type.type == SQLITE_INTEGER, MAPI_E_CORRUPT_DATA);
    Require(id.number > 0 && id.number < 0xFFFF && type.number >= 0 && type.number <= 0xFFFF, MAPI_E_CORRUPT_DATA);
    PropRef prop;
    prop.tag = PROP_TAG(static_cast<ULONG>(type.number), static_cast<ULONG>(id.number));
    const bool scalar = IsScalarType(prop.Type());
    const Query::Column value = query.Read(first + 2);
    Require(value.type == (scalar ? SQLITE_INTEGER : SQLITE_BLOB), MAPI_E_CORRUPT_DATA);
    prop.number = value.number;
    prop.bytes = value.bytes;
    CheckStoredValue(prop);
    return prop;
}

Prop ReadProp(const Query &query, int first = 0)
{
    const PropRef stored = ReadStored(query, first);
    Prop prop;
    prop.tag = stored.tag;
    prop.number = stored.number;
    prop.bytes = stored.bytes;
    return prop;
}

RecordKey CheckedKey(const Query &query, int column)
{
    const Query::Column key = query.Read(column);
    Require(key.type == SQLITE_INTEGER, MAPI_E_CORRUPT_DATA);
    return key.number;
}

// Where the data version lies in the file's header (see EntryCache.h).
constexpr sqlite3_int64 kDataVersionAt = 18;
constexpr std::uint8_t kRollbackJournalFormat = 1;

// A record of an unknown kind is listed as unreadable rather than failing the whole
// table or read: the others can still be read, and the caller learns of the one it
// cannot.
EntryKind ListedKind(const Query &query, int column)
{
    const bool known = query.ColumnType(column) == SQLITE_INTEGER && IsEntryKind(query.Number(column));
    return known ? static_cast<EntryKind>(query.Number(column)) : EntryKind::Unreadable;
}

std::vector<RecordRef> ReadRefs(Query &query)
{
    std::vector<RecordRef> refs;
    while (query.Step()) {
        Require(query.ColumnType(0) == SQLITE_INTEGER, MAPI_E_CORRUPT_DATA);
        refs.push_back({query.Number(0), ListedKind(query, 1)});
    }
    return refs;
}

std::optional<DataVersion> CurrentVersion(sqlite3 *db)
{
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr)
        return std::nullopt;
    // Read without a lock: a commit writes the first page before any other, so a
    // header that still shows the version read ahead means that nothing of the commit
    // has reached the file yet. A torn read can only show a difference.
    DataVersion version{};
    if (file->pMethods->xRead(file, version.data(), static_cast<int>(version.size()), kDataVersionAt) != SQLITE_OK)
        return std::nullopt;
    // With write-ahead logging commits go to another file and leave the header as it was.
    if (version[0] != kRollbackJournalFormat || version[1] != kRollbackJournalFormat)
        return std::nullopt;
    return version;
}

// The read ahead, on its own thread and its own connection: the book's connection
// stays free for its owner meanwhile.
void ReadEntries(const Connection &db, const FileId &file, EntryCache &cache)
{
    Statement begin(db, "BEGIN");
    Statement commit(db, "COMMIT");
    Statement allEntries(db, "SELECT id, kind FROM entries ORDER BY id");
    Statement allProps(db, "SELECT entry, id, type, value FROM props ORDER BY entry, id");
    Statement allMembers(db, "SELECT list, member FROM members ORDER BY id");
    ReadTransaction read(begin, commit);
    Query entries(allEntries);
    Query props(allProps);
    // The first step takes the shared lock: from here on no commit can come between.
    bool entry = entries.Step();
    const auto version = CurrentVersion(db.Handle());
    if (!version)
        return cache.Fail();
    cache.SetVersion(*version);
    EntryCacheBuilder builder(file, cache);
    bool prop = props.Step();
    RecordKey owner = prop ? CheckedKey(props, 0) : 0; // the entry of the current property row
    const auto nextProp = [&] {
        prop = props.Step();
        owner = prop ? CheckedKey(props, 0) : 0;
    };
    for (; entry; entry = entries.Step()) {
        if (cache.StopAsked())
            return cache.Fail();
        const RecordKey key = CheckedKey(entries, 0);
        // Rows of an entry that is not there belong to nobody.
        while (prop && owner < key)
            nextProp();
        // An entry of an unknown kind is never opened: only its place is kept, so that
        // a list's members show it as the table does.
        const EntryKind kind = ListedKind(entries, 1);
        if (kind == EntryKind::Unreadable) {
            cache.Add(key, kind, CachedProps{});
            while (prop && owner == key)
                nextProp();
            continue;
        }
        try {
            builder.BeginEntry(key, kind);
            for (; prop && owner == key; nextProp())
                builder.AddStored(ReadStored(props, 1));
            builder.EndEntry();
        } catch (const StatusError &) {
            // A damaged entry is left to be read when it is opened, which reports it.
            builder.DropEntry();
            while (prop && owner == key)
                nextProp();
        }
    }
    Query members(allMembers);
    while (members.Step())
        builder.AddMembership(CheckedKey(members, 0), CheckedKey(members, 1));
    builder.Finish();
}

void ReadAheadOn(const std::string &path, const FileId &file, EntryCache &cache) noexcept
{
    try {
        const Connection db(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
        sqlite3_busy_timeout(db.Handle(), kBusyTimeoutMs);
        db.Execute("PRAGMA cache_size = -8192");
        ReadEntries(db, file, cache);
    } catch (...) {
        // Reading ahead only saves time: entries are then read one by one.
    }
    // Ends the read when nothing above did.
    cache.Fail();
}

// A small book is read at once, where it is asked for: a thread would not pay, and the
// read is over before the caller goes on (so that a process forked then does not start
// with a read of this one under way in the locks SQLite keeps for the whole process).
constexpr std::int64_t kKeysInBackground = 1000;

// The stored order of the contents table, for the whole of it and for what a look-up
// finds; both are then put in the order of the user's language (see Book::InNameOrder).
constexpr const char *kContentsOrder = " ORDER BY kind, name COLLATE NOCASE, id";

std::string FoundSql()
{
    return std::string("SELECT id, kind, name FROM entries WHERE id IN (") + FindIndex::MatchingSql() + ")" +
           kContentsOrder;
}

} // namespace

struct Book::Statements {
    explicit Statements(const Connection &db)
        : begin(db, "BEGIN IMMEDIATE"), commit(db, "COMMIT"), rollback(db, "ROLLBACK"), beginRead(db, "BEGIN"),
          savepoint(db, "SAVEPOINT batch_write"), release(db, "RELEASE batch_write"),
          rollbackTo(db, "ROLLBACK TO batch_write"),
          kindOf(db, "SELECT kind FROM entries WHERE id = ?1"),
          props(db, "SELECT id, type, value FROM props WHERE entry = ?1 ORDER BY id"),
          entry(db, "SELECT e.kind, p.id, p.type, p.value FROM entries AS e LEFT JOIN props AS p ON p.entry = e.id "
                    "WHERE e.id = ?1 ORDER BY p.id"),
          contents(db, (std::string("SELECT id, kind, name FROM entries") + kContentsOrder).c_str()),
          keyRange(db, "SELECT (SELECT min(id) FROM entries), (SELECT max(id) FROM entries)"),
          members(db, "SELECT m.member, e.kind FROM members AS m JOIN entries AS e ON e.id = m.member "
                      "WHERE m.list = ?1 ORDER BY m.id"),
          insertEntry(db, "INSERT INTO entries(kind, name) VALUES (?1, ?2)"),
          writeProp(db, "INSERT OR REPLACE INTO props(entry, id, type, value) VALUES (?1, ?2, ?3, ?4)"),
          setName(db, "UPDATE entries SET name = ?2 WHERE id = ?1"),
          deleteProps(db, "DELETE FROM props WHERE entry = ?1"),
          deleteMemberships(db, "DELETE FROM members WHERE member = ?1 OR list = ?1"),
          deleteEntry(db, "DELETE FROM entries WHERE id = ?1"),
          insertMember(db, "INSERT OR IGNORE INTO members(list, member) VALUES (?1, ?2)"),
          insertMemberOfKind(db, "INSERT OR IGNORE INTO members(list, member) SELECT ?1, ?2 "
                                 "WHERE (SELECT kind FROM entries WHERE id = ?1) = ?3 "
                                 "AND (SELECT kind FROM entries WHERE id = ?2) = ?4"),
          deleteMember(db, "DELETE FROM members WHERE list = ?1 AND member = ?2")
    {
    }

    Statement begin, commit, rollback, beginRead;
    Statement savepoint, release, rollbackTo;
    Statement kindOf, props, entry, contents, keyRange, members;
    Statement insertEntry, writeProp, setName, deleteProps, deleteMemberships, deleteEntry;
    Statement insertMember, insertMemberOfKind, deleteMember;
};

std::shared_ptr<Book> Book::Open(const std::string &path)
{
    Require(!path.empty(), MAPI_E_INVALID_PARAMETER);
    const FileShape shape = InspectBookFile(path);
    Connection db(path, OpenFlags(shape));
    Configure(db);
    // The first read also rolls back a journal left by a crashed writer; a file that
    // was being created when that happened is blank again afterwards.
    if (shape != FileShape::AddressBook || IsBlank(db))
        Initialise(db);
    CheckSchema(db, path);
    // An older file that cannot be upgraded now still opens as it did before, but only
    // for reading: a change made to it would escape the next sync.
    auto rounds = std::make_unique<StampRounds>();
    if (!PrepareChangeTracking(db, *rounds)) {
        db = Connection(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
        Configure(db);
    }
    const FileId id = ReadFileId(db);
    return std::make_shared<Book>(std::move(db), id, std::move(rounds));
}

Book::Book(Connection db, const FileId &id, std::unique_ptr<StampRounds> rounds)
    : rounds_(std::move(rounds)), db_(std::move(db)), id_(id), readOnly_(db_.ReadOnly()), statements_(std::make_unique<Statements>(db_))
{
    sqlite3_busy_handler(db_.Handle(), &Book::OnBusy, this);
    if (db_.PragmaNumber("PRAGMA user_version") >= kFindIndexVersion) {
        find_ = std::make_unique<FindIndex>(db_);
        found_ = std::make_unique<Statement>(db_, FoundSql().c_str());
    }
}

// The busy timeout, except that the read ahead of this very book is waited for to the
// end before it counts: it holds the file's shared lock while it reads, and a commit
// that came right after the table was read would otherwise fail on a large book read
// on a busy machine.
int Book::OnBusy(void *self, int attempts) noexcept
{
    constexpr int delaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    auto *const book = static_cast<Book *>(self);
    const auto now = std::chrono::steady_clock::now();
    if (attempts == 0)
        book->busySince_ = now;
    try {
        if (book->cache_ != nullptr && book->cache_->WaitWhileItHoldsTheFile()) {
            book->busySince_ = std::chrono::steady_clock::now();
            return 1;
        }
    } catch (...) {
        return 0;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - book->busySince_).count();
    if (waited >= kBusyTimeoutMs)
        return 0;
    const int step = std::min<int>(attempts, static_cast<int>(std::size(delaysMs)) - 1);
    sqlite3_sleep(static_cast<int>(std::min<long long>(delaysMs[step], kBusyTimeoutMs - waited)));
    return 1;
}

Book::~Book() { AbortBatch(); }

std::optional<EntryKind> Book::KindOf(RecordKey key)
{
    Query query(statements_->kindOf);
    query.Bind(1, key);
    if (!query.Step())
        return std::nullopt;
    return CheckedKind(query, 0);
}

PropSet Book::LoadProps(RecordKey key)
{
    Query query(statements_->props);
    query.Bind(1, key);
    PropSet props;
    while (query.Step())
        props.Put(ReadProp(query));
    return props;
}

PropSet Book::LoadProps(RecordKey key, const std::vector<ULONG> &ids)
{
    if (someProps_ == nullptr || ids != someIds_) {
        std::string sql = "SELECT id, type, value FROM props WHERE entry = ?1 AND id IN (";
        for (std::size_t i = 0; i < ids.size(); ++i)
            sql += (i == 0 ? "?" : ", ?") + std::to_string(i + 2);
        someProps_.reset();
        someProps_ = std::make_unique<Statement>(db_, (sql + ") ORDER BY id").c_str());
        someIds_ = ids;
    }
    Query query(*someProps_);
    query.Bind(1, key);
    for (std::size_t i = 0; i < ids.size(); ++i)
        query.Bind(static_cast<int>(i + 2), ids[i]);
    PropSet props;
    while (query.Step())
        props.Put(ReadProp(query));
    return props;
}

std::optional<StoredEntry> Book::LoadEntry(RecordKey key)
{
    Query query(statements_->entry);
    query.Bind(1, key);
    if (!query.Step())
        return std::nullopt;
    StoredEntry entry{CheckedKind(query, 0), {}};
    // An entry without properties comes as one row whose property columns are null.
    if (query.ColumnType(1) == SQLITE_NULL)
        return entry;
    do
        entry.props.Put(ReadProp(query, 1));
    while (query.Step());
    return entry;
}

bool Book::ReadAheadCurrent() const
{
    // The header on disk does not show a batch's writes until its commit, so nothing
    // read ahead can be trusted while one is open.
    if (cache_ == nullptr || batch_)
        return false;
    switch (cache_->CurrentState()) {
    case EntryCache::State::Reading:
        return true; // its read transaction keeps every commit out until it ends
    case EntryCache::State::Failed:
        return false;
    case EntryCache::State::Complete:
        break;
    }
    const auto version = CurrentVersion(db_.Handle());
    return version && version == cache_->Version();
}

void Book::ReadAhead()
{
    readAhead_ = true;
    if (ReadAheadCurrent())
        return;
    cache_.reset();
    const char *path = sqlite3_db_filename(db_.Handle(), "main");
    if (path == nullptr || *path == '\0')
        return;
    try {
        auto cache = std::make_unique<EntryCache>();
        cache->StartReading([path = std::string(path), id = id_](EntryCache &filled) { ReadAheadOn(path, id, filled); },
                            IsLarge());
        cache_ = std::move(cache);
    } catch (const StatusError &) {
        // Reading ahead only saves time: entries are then read one by one.
    } catch (const std::system_error &) {
    } catch (const std::bad_alloc &) {
    }
}

bool Book::IsLarge()
{
    Query query(statements_->keyRange);
    return query.Step() && query.ColumnType(0) == SQLITE_INTEGER && query.ColumnType(1) == SQLITE_INTEGER &&
           query.Number(1) - query.Number(0) >= kKeysInBackground;
}

std::optional<CachedProps> Book::TakeReadAhead(EntryAddress address)
{
    if (!readAhead_)
        ReadAhead();
    if (!ReadAheadCurrent()) {
        cache_.reset();
        return std::nullopt;
    }
    return cache_->Take(address.key, address.kind);
}

std::unique_ptr<ReadTransaction> Book::HoldRead()
{
    if (!sqlite3_get_autocommit(db_.Handle()))
        return nullptr;
    return std::make_unique<ReadTransaction>(statements_->beginRead, statements_->commit);
}

std::vector<RecordRef> Book::Contents()
{
    Query query(statements_->contents);
    return InNameOrder(query);
}

std::vector<RecordRef> Book::InNameOrder(Query &query)
{
    if (collation_ == nullptr)
        collation_ = NameCollation::ForUser();
    // Without a collation the stored order stands, which has the kinds in their order.
    if (collation_ == nullptr)
        return ReadRefs(query);
    NameSort sort(*collation_);
    while (query.Step()) {
        Require(query.ColumnType(0) == SQLITE_INTEGER, MAPI_E_CORRUPT_DATA);
        sort.Add({query.Number(0), ListedKind(query, 1)}, query.Bytes(2));
    }
    return sort.Sorted();
}

std::vector<RecordRef> Book::Find(FindQuery query)
{
    if (found_ == nullptr)
        return {};
    const std::string signature = QuerySignature(query.text, query.digits);
    Query found(*found_);
    found.BindBlob(1, query.text).BindBlob(2, query.digits).BindBlob(3, signature);
    return InNameOrder(found);
}

ListedRows Book::ReadListed() const
{
    return find_ != nullptr ? addrbook::ReadListed(db_) : ListedRows();
}

std::vector<RecordRef> Book::Members(RecordKey list)
{
    if (ReadAheadCurrent())
        return cache_->Members(list);
    Query query(statements_->members);
    query.Bind(1, list);
    return ReadRefs(query);
}

// The walk of every page and index that finds damage runs before the first write of
// each connection rather than when the book is opened: opening stays as quick as
// reading the entries allows (on a book of 100,000 contacts the check takes about 0.6 s,
// three quarters of what reading every entry takes, so both together would pass a
// second), a damaged book can still be opened and its contacts read and saved
// elsewhere, and still no write ever lands in a damaged file. A damaged index is not
// rebuilt: where an index and its table differ, nothing tells which of them the damage
// hit, and rebuilding from the table would make a damaged row the truth. A book found
// sound stays so for this connection, whose own commits are whole; a damaged one is
// walked again at every attempt and refused each time.
void Book::CheckPagesBeforeFirstWrite()
{
    if (pagesChecked_)
        return;
    CheckPages(db_);
    pagesChecked_ = true;
}

WriteTransaction Book::BeginWrite()
{
    Require(!readOnly_, MAPI_E_NO_ACCESS);
    CheckPagesBeforeFirstWrite();
    if (!batch_)
        return WriteTransaction(statements_->begin, statements_->commit, statements_->rollback);
    // After some I/O errors SQLite rolls the whole transaction back by itself; a
    // savepoint now would start a transaction of its own and commit on release, so
    // the rest of the batch would reach the file without its beginning.
    Require(!sqlite3_get_autocommit(db_.Handle()), MAPI_E_CALL_FAILED);
    // A save that failed rolled its stamps back with it: the next write checks again.
    if (saveRolledBack_) {
        stampedKey_ = 0;
        saveRolledBack_ = false;
    }
    // A savepoint copies every page the save touches; where a failure ends the batch
    // anyway, nothing is left that it would keep.
    if (failureEndsBatch_)
        return WriteTransaction::Joining(statements_->rollback, &saveRolledBack_);
    return WriteTransaction(statements_->savepoint, statements_->release, statements_->rollbackTo,
                            &statements_->release, &saveRolledBack_);
}

void Book::BeginOneStatementWrite(std::optional<WriteTransaction> &transaction)
{
    Require(!readOnly_, MAPI_E_NO_ACCESS);
    CheckPagesBeforeFirstWrite();
    if (!batch_)
        transaction.emplace(statements_->begin, statements_->commit, statements_->rollback);
    else // see BeginWrite: after SQLite dropped the batch, a write would commit by itself
        Require(!sqlite3_get_autocommit(db_.Handle()), MAPI_E_CALL_FAILED);
}

void Book::BeginBatch(bool failureEndsBatch)
{
    Require(!readOnly_, MAPI_E_NO_ACCESS);
    Require(!batch_, MAPI_E_CALL_FAILED);
    CheckPagesBeforeFirstWrite();
    // Outside the transaction: a change of the schema inside it would make SQLite
    // prepare every statement anew at the end of each save's savepoint.
    SetRowTriggersAside();
    try {
        Query(statements_->begin).Run();
    } catch (...) {
        RestoreRowTriggersAfterBatch();
        throw;
    }
    batch_ = true;
    failureEndsBatch_ = failureEndsBatch;
    stampedKey_ = 0;
    saveRolledBack_ = false;
}

void Book::CommitBatch()
{
    Require(batch_, MAPI_E_CALL_FAILED);
    if (sqlite3_get_autocommit(db_.Handle())) {
        // SQLite dropped the transaction after an I/O error: nothing of it is left.
        batch_ = false;
        RestoreRowTriggersAfterBatch();
        Fail(MAPI_E_CALL_FAILED);
    }
    try {
        Query(statements_->commit).Run();
    } catch (...) {
        // All or nothing: a commit that cannot happen (a reader holding the file past
        // the wait, a full disk) leaves the file as it was before the batch.
        AbortBatch();
        throw;
    }
    batch_ = false;
    RestoreRowTriggersAfterBatch();
}

void Book::AbortBatch() noexcept
{
    if (!batch_)
        return;
    batch_ = false;
    cache_.reset();
    if (!sqlite3_get_autocommit(db_.Handle())) {
        try {
            Query(statements_->rollback).Run();
        } catch (...) {
            // Closing the connection rolls back what is left.
        }
    }
    RestoreRowTriggersAfterBatch();
}

void Book::SetRowTriggersAside()
{
    // Still aside when bringing them back failed after the last batch.
    if (rowTriggersAside_)
        return;
    if (stamper_ == nullptr) {
        if (!HasRowTriggers(db_))
            return; // no change tracking on this connection
        stamper_ = std::make_unique<RowStamper>(db_);
    }
    // Stamping here while some of the triggers are still there does no harm (each
    // looks whether the round has stamped the entry), so a failure part way through
    // never leaves a write unstamped.
    rowTriggersAside_ = true;
    try {
        SetAsideRowTriggers(db_);
    } catch (...) {
        RestoreRowTriggersAfterBatch();
        throw;
    }
}

void Book::RestoreRowTriggersAfterBatch() noexcept
{
    if (!rowTriggersAside_)
        return;
    try {
        RestoreRowTriggers(db_);
        rowTriggersAside_ = false;
    } catch (...) {
        // Writes go on stamping themselves until a later batch brings them back.
    }
}

RecordKey Book::InsertEntry(EntryKind kind, std::string_view sortName)
{
    Query(statements_->insertEntry).Bind(1, static_cast<std::int64_t>(kind)).BindText(2, sortName).Run();
    const RecordKey key = sqlite3_last_insert_rowid(db_.Handle());
    if (rowTriggersAside_)
        StampOwnWrite(key);
    return key;
}

void Book::WriteProp(RecordKey key, const Prop &prop)
{
    Query query(statements_->writeProp);
    query.Bind(1, key).Bind(2, prop.Id()).Bind(3, prop.Type());
    if (IsScalarType(prop.Type()))
        query.Bind(4, prop.number);
    else
        query.BindBlob(4, prop.bytes);
    query.Run();
    if (!rowTriggersAside_)
        return;
    StampOwnWrite(key, prop.tag == PR_QUILLFEN_UID ? &prop : nullptr);
}

void Book::StampOwnWrite(RecordKey key, const Prop *uid)
{
    try {
        if (key != stampedKey_ || rounds_->Current() != stampedRound_) {
            stamper_->Stamp(key);
            RememberStamped(key);
        }
        if (uid != nullptr)
            stamper_->KeepUid(key, uid->bytes);
    } catch (...) {
        // The row is written and may have no savepoint around it: rather than let it
        // reach the file unstamped, nothing of the transaction does.
        if (!sqlite3_get_autocommit(db_.Handle())) {
            try {
                Query(statements_->rollback).Run();
            } catch (...) {
            }
        }
        throw;
    }
}

void Book::RememberStamped(RecordKey key)
{
    stampedKey_ = key;
    stampedRound_ = rounds_->Current();
}

void Book::SetSortName(RecordKey key, std::string_view name)
{
    Query(statements_->setName).Bind(1, key).BindText(2, name).Run();
}

void Book::IndexEntry(RecordKey key, const PropSet &props)
{
    if (find_ != nullptr)
        find_->Write(key, props);
}

void Book::DeleteEntry(RecordKey key)
{
    if (find_ != nullptr)
        find_->Forget(key);
    Query(statements_->deleteProps).Bind(1, key).Run();
    Query(statements_->deleteMemberships).Bind(1, key).Run();
    Query(statements_->deleteEntry).Bind(1, key).Run();
}

bool Book::InsertMember(RecordKey list, RecordKey member)
{
    Query query(statements_->insertMember);
    query.Bind(1, list).Bind(2, member).Run();
    return MemberInserted(query, list);
}

bool Book::InsertMemberOfKind(RecordKey list, RecordKey member, EntryKind memberKind)
{
    Query query(statements_->insertMemberOfKind);
    query.Bind(1, list).Bind(2, member);
    query.Bind(3, static_cast<std::int64_t>(EntryKind::DistList)).Bind(4, static_cast<std::int64_t>(memberKind)).Run();
    return MemberInserted(query, list);
}

bool Book::MemberInserted(const Query &insert, RecordKey list)
{
    const bool added = insert.Changes() > 0;
    if (added && rowTriggersAside_)
        StampOwnWrite(list);
    return added;
}

bool Book::DeleteMember(RecordKey list, RecordKey member)
{
    Query query(statements_->deleteMember);
    query.Bind(1, list).Bind(2, member).Run();
    return query.Changes() > 0;
}

} // namespace addrbook
