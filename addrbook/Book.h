#pragma once
// One open address book file: its connection, its statements (prepared once, every
// value bound) and the record operations the objects are built from. Writes run
// inside a WriteTransaction taken from BeginWrite. The objects of one WABOpen share
// one Book and, like the program that uses them, call it from one thread at a time;
// separate WABOpen calls have separate connections.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ChangeSchema.h"
#include "EntryCache.h"
#include "EntryId.h"
#include "FindIndex.h"
#include "Prop.h"
#include "Sqlite.h"

namespace addrbook {

class NameCollation;

struct StoredEntry {
    EntryKind kind;
    PropSet props;
};

class Book {
public:
    // Opens the address book at path, creating it when nothing is there and
    // initialising a zero-byte file. Throws StatusError for a refused file.
    static std::shared_ptr<Book> Open(const std::string &path);

    // rounds counts the stamping rounds of db's change triggers, if it has them.
    Book(Connection db, const FileId &id, std::unique_ptr<StampRounds> rounds);
    Book(const Book &) = delete;
    Book &operator=(const Book &) = delete;
    ~Book();

    const FileId &Id() const { return id_; }
    // For the extension interfaces, which prepare statements of their own.
    const Connection &Db() const { return db_; }
    bool ReadOnly() const { return readOnly_; }
    // Before a stamp leaves the library: whatever changes after it takes a new one.
    void EndStampRound() noexcept { rounds_->Next(); }

    std::optional<EntryKind> KindOf(RecordKey key);
    PropSet LoadProps(RecordKey key);
    // Only the properties of those identifiers: a table's columns.
    PropSet LoadProps(RecordKey key, const std::vector<ULONG> &ids);
    // Kind and properties in one read (each read of the file costs a lock and checks).
    std::optional<StoredEntry> LoadEntry(RecordKey key);
    // Reads every entry with its properties in one pass and one read transaction,
    // unless what was read ahead before is still current. The read goes on in the
    // background, on a connection of its own; opening an entry it has not reached yet
    // waits for it. Never fails: entries are then read one by one.
    void ReadAhead();
    // The properties of an entry as read ahead, once, while the file is unchanged since.
    // The first call of an open reads ahead.
    std::optional<CachedProps> TakeReadAhead(EntryAddress address);
    // For a caller that opens a few entries: they are read one by one, unless a
    // contents table asks for the read ahead later.
    void ReadEntriesOneByOne() { readAhead_ = true; }
    // One read of the file across many statements, which otherwise take the file's
    // lock and check it each; null inside a transaction, whose reads need none.
    std::unique_ptr<ReadTransaction> HoldRead();
    // Mail users, then lists, each by display name in the order of the user's language
    // (see NameOrder.h), then by creation; a record of an unknown kind as
    // EntryKind::Unreadable, where its kind sorts.
    std::vector<RecordRef> Contents();
    // The entries the search index finds for the query, in the order of Contents; every
    // entry whose texts hold it is among them. Empty without an index (an older file
    // opened read-only): see HasFindIndex.
    std::vector<RecordRef> Find(FindQuery query);
    bool HasFindIndex() const { return find_ != nullptr; }
    // The search index's copies of the listed properties (see FindIndex.h) of every
    // entry; empty without an index.
    ListedRows ReadListed() const;
    // A list's members in the order they were added (of an unknown kind as Contents
    // gives them).
    std::vector<RecordRef> Members(RecordKey list);

    // Throws StatusError(MAPI_E_NO_ACCESS) for a read-only file, MAPI_E_BUSY when
    // another writer holds the file past the busy timeout, MAPI_E_CORRUPT_DATA (the
    // file left as it is) when the first write of this connection finds a page damaged.
    // Inside a batch the write is a savepoint of the batch's transaction, so a failed
    // save undoes only itself; in a batch that a failure ends whole, it takes none and
    // a failed save rolls the batch back.
    WriteTransaction BeginWrite();
    // For a write of one statement: as BeginWrite, except that inside a batch it takes
    // no savepoint (transaction stays empty). A statement that fails undoes itself, or
    // SQLite rolls the whole batch back; a savepoint around it would only cost a copy
    // of every page it touches.
    void BeginOneStatementWrite(std::optional<WriteTransaction> &transaction);

    // One transaction for many writes (see IQuillfenBatch in WabApiDefs.h). With
    // `failureEndsBatch` a failed write drops the whole batch instead of only itself.
    void BeginBatch(bool failureEndsBatch = false);
    void CommitBatch();
    // Rolls back an open batch; nothing to do without one. Never throws.
    void AbortBatch() noexcept;
    bool InBatch() const { return batch_; }
    // A new entry sorted under the name given.
    RecordKey InsertEntry(EntryKind kind, std::string_view sortName = {});
    void WriteProp(RecordKey key, const Prop &prop);
    void SetSortName(RecordKey key, std::string_view name);
    // Brings the entry's row of the search index in step with its properties, all of
    // them as stored now; inside the transaction of the save.
    void IndexEntry(RecordKey key, const PropSet &props);
    // The entry, its properties and every membership it has, as member or as list.
    void DeleteEntry(RecordKey key);
    // False when the member was there already.
    bool InsertMember(RecordKey list, RecordKey member);
    // The same, only while the list is a list and the member of its kind: false when
    // it was there already or either is not what it was.
    bool InsertMemberOfKind(RecordKey list, RecordKey member, EntryKind memberKind);
    // False when it was not a member.
    bool DeleteMember(RecordKey list, RecordKey member);

private:
    struct Statements;

    static int OnBusy(void *self, int attempts) noexcept;

    bool ReadAheadCurrent() const;
    // The rows of a query of id, kind and name in Contents' order.
    std::vector<RecordRef> InNameOrder(Query &query);
    bool MemberInserted(const Query &insert, RecordKey list);
    // Whether the book spans enough keys that reading it ahead in the background pays.
    bool IsLarge();
    void CheckPagesBeforeFirstWrite();
    // A batch sets the triggers of property rows aside and stamps its writes itself
    // (see SetAsideRowTriggers).
    void SetRowTriggersAside();
    void RestoreRowTriggersAfterBatch() noexcept;
    // Stamps the entry unless the round has, and keeps the UID written, if any.
    void StampOwnWrite(RecordKey key, const Prop *uid = nullptr);
    void RememberStamped(RecordKey key);

    // Before the connection: its hooks count in it until it closes.
    std::unique_ptr<StampRounds> rounds_;
    Connection db_;
    FileId id_;
    bool readOnly_;
    std::unique_ptr<Statements> statements_;
    std::unique_ptr<FindIndex> find_; // null for a file without the index
    std::unique_ptr<Statement> found_;
    std::unique_ptr<Statement> someProps_; // for the identifiers in someIds_
    std::vector<ULONG> someIds_;
    std::unique_ptr<EntryCache> cache_;
    std::unique_ptr<NameCollation> collation_; // made at the first table
    bool readAhead_ = false;
    bool pagesChecked_ = false;
    bool batch_ = false;
    std::chrono::steady_clock::time_point busySince_;
    bool failureEndsBatch_ = false;
    // While the triggers of inserted rows are set aside, every insert is stamped here.
    // The entry last stamped in the round needs no check, until a save of the batch is
    // rolled back (and its stamps with it).
    bool rowTriggersAside_ = false;
    std::unique_ptr<RowStamper> stamper_;
    RecordKey stampedKey_ = 0;
    std::int64_t stampedRound_ = 0;
    bool saveRolledBack_ = false;
};

} // namespace addrbook
