#pragma once
// Change tracking in the book file (schema version 2): a counter of changes, the stamp
// of each entry's latest change, tombstones of deleted entries, and the bookkeeping of
// the sync with a server. The stamps and tombstones are kept by triggers of each
// connection's own (TEMP triggers), so that every write of an entry, of a list's
// members or a deletion is counted, whichever code path makes it. The file itself still
// carries no trigger: the connection runs none that a file brings along.

#include <string_view>
#include <utility>
#include <vector>

#include "Sqlite.h"

namespace addrbook {

constexpr std::int64_t kChangeTrackingVersion = 2;

// The tables and indexes change tracking adds to a file, as (type, name).
const std::vector<std::pair<std::string_view, std::string_view>> &ChangeObjects();

// Creates the change tables in a new file, inside the transaction that creates it.
void CreateChangeTables(const Connection &db);

// After the file's checks: upgrades a writable version 1 file and installs the
// connection's triggers. A read-only file is left as it is (a version 1 one then opens
// without change tracking). False when an older file could not be upgraded now
// (another process holds it, its folder is read-only, the disk is full): the upgrade
// is then rolled back and the file is exactly as it was. Throws StatusError for a file
// found damaged while upgrading it.
bool PrepareChangeTracking(const Connection &db);

// The SQL that installs the triggers on a connection, for measuring what they cost.
const char *ChangeTriggerSql();

} // namespace addrbook
