#pragma once
// Change tracking in the book file (schema version 2): a counter of changes, the stamp
// of each entry's latest change, tombstones of deleted entries, and the bookkeeping of
// the sync with a server. The stamps and tombstones are kept by triggers of each
// connection's own (TEMP triggers), so that every write of an entry, of a list's
// members or a deletion is counted, whichever code path makes it. The file itself still
// carries no trigger: the connection runs none that a file brings along.

#include <cstdint>
#include <string_view>

#include "Sqlite.h"

struct sqlite3;

namespace addrbook {

// The rounds of stamping on one connection. An entry takes one new stamp in a round,
// however many of its rows the round writes: an import of thousands of property rows
// then moves the clock once per card, not once per row. A round ends with every commit
// and rollback (another connection may read the stamps between two transactions), and
// whenever this connection hands a stamp out, so that a change made after a stamp was
// seen is always stamped later than it.
class StampRounds {
public:
    std::int64_t Current() const noexcept { return round_; }
    void Next() noexcept { ++round_; }

private:
    std::int64_t round_ = 0;
};

constexpr std::int64_t kChangeTrackingVersion = 2;

// Creates the change tables in a new file, inside the transaction that creates it.
void CreateChangeTables(const Connection &db);

// After the file's checks: upgrades a writable older file (see FindIndex.h for version
// 3) and installs the connection's triggers. A read-only file is left as it is (a
// version 1 one then opens without change tracking, an older one without its search
// index). False when an older file could not be upgraded now
// (another process holds it, its folder is read-only, the disk is full): the upgrade
// is then rolled back and the file is exactly as it was. Throws StatusError for a file
// found damaged while upgrading it.
// The rounds must outlive the connection's last commit or rollback.
bool PrepareChangeTracking(const Connection &db, StampRounds &rounds);

// Installs the triggers on a connection, counting its rounds in rounds (which must
// outlive the connection's last commit or rollback); also for measuring their cost.
// Throws StatusError when SQLite refuses them.
void InstallChangeTriggers(sqlite3 *db, StampRounds &rounds);

// A batch writes tens of property rows per entry, and firing triggers for each row
// costs more than the rows themselves. For a batch the book sets the triggers of
// inserted property and member rows aside (outside its transaction: a schema changed
// inside it makes SQLite prepare every statement again at the end of each savepoint),
// stamps its own inserts with a RowStamper meanwhile, and restores them afterwards.
// A connection without them (no change tracking) has nothing to stamp either.
bool HasRowTriggers(const Connection &db);
void SetAsideRowTriggers(const Connection &db);
void RestoreRowTriggers(const Connection &db);

// Does for an entry what the set-aside triggers do for each row inserted: the entry's
// (or for a member, the list's) first write in a round moves the clock on and stamps it;
// a UID written is kept for its tombstone. Needs the connection's change triggers.
class RowStamper {
public:
    explicit RowStamper(const Connection &db);

    // Stamps the entry unless the round has stamped it already.
    void Stamp(std::int64_t entry);
    void KeepUid(std::int64_t entry, std::string_view uid);

private:
    Statement stamped_, tick_, stamp_, mark_, keepUid_;
};

} // namespace addrbook
