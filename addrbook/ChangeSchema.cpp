#include "ChangeSchema.h"

#include <string>

#include <sqlite3.h>

#include "FindIndex.h"
#include "Status.h"
#include "WabApiDefs.h"

namespace addrbook {

namespace {

// change_clock holds the latest stamp given out. entry_stamps has a row for every entry
// there is, with the UID it has (kept here so that its tombstone can tell it once the
// properties are gone). Entry keys are never used twice, so they key the tombstones and
// the sync items of deleted entries too.
constexpr const char *kTablesSql = R"sql(
CREATE TABLE change_clock(id INTEGER PRIMARY KEY CHECK (id = 1), stamp INTEGER NOT NULL);
INSERT INTO change_clock(id, stamp) VALUES (1, 0);
CREATE TABLE entry_stamps(entry INTEGER PRIMARY KEY, stamp INTEGER NOT NULL, uid BLOB);
CREATE INDEX entry_stamps_by_stamp ON entry_stamps(stamp);
CREATE TABLE tombstones(entry INTEGER PRIMARY KEY, kind INTEGER NOT NULL, uid BLOB, stamp INTEGER NOT NULL);
CREATE INDEX tombstones_by_stamp ON tombstones(stamp);
CREATE TABLE sync_items(entry INTEGER PRIMARY KEY, kind INTEGER NOT NULL, href TEXT NOT NULL, etag TEXT NOT NULL,
                        synced INTEGER NOT NULL);
CREATE UNIQUE INDEX sync_items_by_href ON sync_items(href);
CREATE TABLE sync_settings(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
)sql";

// Every entry of an older file counts as changed, so that the first sync uploads it.
constexpr const char *kStampExistingSql = R"sql(
UPDATE change_clock SET stamp = 1 WHERE id = 1 AND EXISTS (SELECT 1 FROM entries);
INSERT INTO entry_stamps(entry, stamp, uid)
    SELECT e.id, 1, (SELECT p.value FROM props AS p WHERE p.entry = e.id AND p.id = 36609 AND p.type = 30)
    FROM entries AS e;
)sql";

// The entries stamped in a round, with the round: a row of an earlier round is stale.
// The table lives and dies with the connection; rolling a transaction back also takes
// back what it added here. A table with triggers makes SQLite keep a statement journal
// for every row written to it, inside a batch in a temporary file once it outgrew a
// few pages, at two system calls a page: in memory (like the table) it costs a copy.
// The setting drops the connection's temporary tables, so it comes first.
constexpr const char *kRoundTableSql =
    "PRAGMA temp_store = MEMORY;"
    "CREATE TEMP TABLE IF NOT EXISTS stamped_entries(entry INTEGER PRIMARY KEY, round INTEGER NOT NULL);";

// An entry's first changed row in a round moves the clock on and gives the entry its
// value; its other rows of the round leave both alone. 36609 and 30 are the UID's
// property id and type (PR_QUILLFEN_UID): the UID is kept on every write of it, stamped
// or not, so that a tombstone can tell it. The display name's copy in entries.name is
// only a sort key: the property it is copied from is stamped.
#define QF_ROUND "quillfen_stamp_round()"
#define QF_UNSTAMPED(entry) \
    "NOT EXISTS (SELECT 1 FROM temp.stamped_entries WHERE entry = " entry " AND round = " QF_ROUND ")"
#define QF_STAMP(entry, uid)                                                                                          \
    "UPDATE change_clock SET stamp = stamp + 1 WHERE id = 1;"                                                        \
    "INSERT INTO entry_stamps(entry, stamp, uid) VALUES (" entry ", (SELECT stamp FROM change_clock WHERE id = 1), " \
    uid ") ON CONFLICT(entry) DO UPDATE SET stamp = excluded.stamp, uid = coalesce(excluded.uid, uid);"           \
    "INSERT INTO stamped_entries(entry, round) VALUES (" entry ", " QF_ROUND ") "                                    \
    "ON CONFLICT(entry) DO UPDATE SET round = excluded.round;"
#define QF_IS_UID(row) row ".id = 36609 AND " row ".type = 30"
#define QF_UID_OF(row) "CASE WHEN " QF_IS_UID(row) " THEN " row ".value END"
#define QF_STAMP_TRIGGER(name, event, entry, uid)                                                                     \
    "CREATE TEMP TRIGGER IF NOT EXISTS " name " AFTER " event " WHEN " QF_UNSTAMPED(entry) " BEGIN "                \
    QF_STAMP(entry, uid) " END;"

// The triggers that every entry, property row and member row a batch inserts fires. In a
// batch the book stamps its own inserts instead, once per entry (see RowStamper), and
// these are set aside: a trigger makes SQLite keep a statement journal for its
// statement, a copy of every page the statement changes.
constexpr const char *kRowTriggersSql =
    QF_STAMP_TRIGGER("stamp_entry_insert", "INSERT ON main.entries", "NEW.id", "NULL")
    QF_STAMP_TRIGGER("stamp_prop_insert", "INSERT ON main.props", "NEW.entry", QF_UID_OF("NEW"))
    "CREATE TEMP TRIGGER IF NOT EXISTS keep_uid_insert AFTER INSERT ON main.props WHEN " QF_IS_UID("NEW") " BEGIN "
    "UPDATE entry_stamps SET uid = NEW.value WHERE entry = NEW.entry; END;"
    QF_STAMP_TRIGGER("stamp_member_insert", "INSERT ON main.members", "NEW.list", "NULL");
constexpr const char *kDropRowTriggersSql =
    "DROP TRIGGER IF EXISTS temp.stamp_entry_insert; DROP TRIGGER IF EXISTS temp.stamp_prop_insert;"
    "DROP TRIGGER IF EXISTS temp.keep_uid_insert;"
    "DROP TRIGGER IF EXISTS temp.stamp_member_insert;";
constexpr int kRowTriggers = 4;
constexpr const char *kHasRowTriggersSql =
    "SELECT count(*) FROM temp.sqlite_schema WHERE type = 'trigger' "
    "AND name IN ('stamp_entry_insert', 'stamp_prop_insert', 'keep_uid_insert', 'stamp_member_insert')";

// What those triggers do for a row, as separate statements: the same stamp, the
// same round and the same UID kept.
constexpr const char *kStampedSql = "SELECT 1 FROM temp.stamped_entries WHERE entry = ?1 AND round = " QF_ROUND;
constexpr const char *kTickSql = "UPDATE change_clock SET stamp = stamp + 1 WHERE id = 1";
constexpr const char *kStampSql =
    "INSERT INTO entry_stamps(entry, stamp, uid) VALUES (?1, (SELECT stamp FROM change_clock WHERE id = 1), NULL) "
    "ON CONFLICT(entry) DO UPDATE SET stamp = excluded.stamp, uid = coalesce(excluded.uid, uid)";
constexpr const char *kMarkSql = "INSERT INTO stamped_entries(entry, round) VALUES (?1, " QF_ROUND ") "
                                 "ON CONFLICT(entry) DO UPDATE SET round = excluded.round";
constexpr const char *kKeepUidSql = "UPDATE entry_stamps SET uid = ?2 WHERE entry = ?1";

constexpr const char *kTriggersSql =
    QF_STAMP_TRIGGER("stamp_prop_update", "UPDATE ON main.props", "NEW.entry", QF_UID_OF("NEW"))
    "CREATE TEMP TRIGGER IF NOT EXISTS stamp_prop_move AFTER UPDATE OF entry ON main.props "
    "WHEN OLD.entry <> NEW.entry AND " QF_UNSTAMPED("OLD.entry") " BEGIN " QF_STAMP("OLD.entry", "NULL") " END;"
    QF_STAMP_TRIGGER("stamp_prop_delete", "DELETE ON main.props", "OLD.entry", "NULL")
    QF_STAMP_TRIGGER("stamp_member_update", "UPDATE ON main.members", "NEW.list", "NULL")
    "CREATE TEMP TRIGGER IF NOT EXISTS stamp_member_move AFTER UPDATE OF list ON main.members "
    "WHEN OLD.list <> NEW.list AND " QF_UNSTAMPED("OLD.list") " BEGIN " QF_STAMP("OLD.list", "NULL") " END;"
    QF_STAMP_TRIGGER("stamp_member_delete", "DELETE ON main.members", "OLD.list", "NULL")
    "CREATE TEMP TRIGGER IF NOT EXISTS keep_uid_update AFTER UPDATE ON main.props WHEN " QF_IS_UID("NEW") " BEGIN "
    "UPDATE entry_stamps SET uid = NEW.value WHERE entry = NEW.entry; END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS tombstone_entry AFTER DELETE ON main.entries BEGIN "
    "UPDATE change_clock SET stamp = stamp + 1 WHERE id = 1;"
    "INSERT OR REPLACE INTO tombstones(entry, kind, uid, stamp) VALUES (OLD.id, OLD.kind, "
    "(SELECT uid FROM entry_stamps WHERE entry = OLD.id), (SELECT stamp FROM change_clock WHERE id = 1));"
    "DELETE FROM entry_stamps WHERE entry = OLD.id; END;";

#undef QF_STAMP_TRIGGER
#undef QF_STAMP
#undef QF_UNSTAMPED
#undef QF_ROUND
#undef QF_UID_OF
#undef QF_IS_UID

void CurrentRound(sqlite3_context *context, int, sqlite3_value **)
{
    sqlite3_result_int64(context, static_cast<const StampRounds *>(sqlite3_user_data(context))->Current());
}

int EndRoundOnCommit(void *rounds)
{
    static_cast<StampRounds *>(rounds)->Next();
    return 0; // the commit goes ahead
}

void EndRoundOnRollback(void *rounds) { static_cast<StampRounds *>(rounds)->Next(); }

void CheckResult(sqlite3 *db, int result)
{
    if (result != SQLITE_OK)
        Fail(StatusOfSqlite(sqlite3_extended_errcode(db)));
}

// An older file is brought to the current version in one transaction, whatever version
// it was: the change tables (from version 1), then the search index of every entry
// (from version 2).
void Upgrade(const Connection &db)
{
    Statement begin(db, "BEGIN IMMEDIATE");
    Statement commit(db, "COMMIT");
    Statement rollback(db, "ROLLBACK");
    WriteTransaction transaction(begin, commit, rollback);
    // Another process may have upgraded the file while this one waited for the lock.
    const std::int64_t version = db.PragmaNumber("PRAGMA user_version");
    if (version < kChangeTrackingVersion) {
        db.Execute(kTablesSql);
        db.Execute(kStampExistingSql);
    }
    if (version < kFindIndexVersion) {
        CreateFindTable(db);
        FillFindTable(db);
        db.Execute(("PRAGMA user_version = " + std::to_string(kFindIndexVersion)).c_str());
    }
    transaction.Commit();
}

} // namespace

void CreateChangeTables(const Connection &db) { db.Execute(kTablesSql); }

bool PrepareChangeTracking(const Connection &db, StampRounds &rounds)
{
    // Nothing can be written through a read-only connection, so there is nothing to
    // count; an older file stays as it is and opens as before, without tracking.
    if (db.ReadOnly())
        return true;
    if (db.PragmaNumber("PRAGMA user_version") < kFindIndexVersion) {
        try {
            Upgrade(db);
        } catch (const StatusError &error) {
            // Damage is refused as on any opening; whatever else kept the upgrade from
            // being written (a lock, permissions, a full disk) keeps it for later.
            if (error.Code() == MAPI_E_CORRUPT_DATA || error.Code() == MAPI_E_NOT_ENOUGH_MEMORY)
                throw;
            return false;
        }
    }
    InstallChangeTriggers(db.Handle(), rounds);
    return true;
}

void InstallChangeTriggers(sqlite3 *db, StampRounds &rounds)
{
    // Not deterministic: SQLite must ask again on every use, never fold it.
    CheckResult(db, sqlite3_create_function_v2(db, "quillfen_stamp_round", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, &rounds,
                                         CurrentRound, nullptr, nullptr, nullptr));
    sqlite3_commit_hook(db, EndRoundOnCommit, &rounds);
    sqlite3_rollback_hook(db, EndRoundOnRollback, &rounds);
    CheckResult(db, sqlite3_exec(db, kRoundTableSql, nullptr, nullptr, nullptr));
    CheckResult(db, sqlite3_exec(db, kTriggersSql, nullptr, nullptr, nullptr));
    CheckResult(db, sqlite3_exec(db, kRowTriggersSql, nullptr, nullptr, nullptr));
}

bool HasRowTriggers(const Connection &db) { return db.PragmaNumber(kHasRowTriggersSql) == kRowTriggers; }

void SetAsideRowTriggers(const Connection &db) { db.Execute(kDropRowTriggersSql); }

void RestoreRowTriggers(const Connection &db) { db.Execute(kRowTriggersSql); }

RowStamper::RowStamper(const Connection &db)
    : stamped_(db, kStampedSql), tick_(db, kTickSql), stamp_(db, kStampSql), mark_(db, kMarkSql),
      keepUid_(db, kKeepUidSql)
{
}

void RowStamper::Stamp(std::int64_t entry)
{
    {
        Query stamped(stamped_);
        if (stamped.Bind(1, entry).Step())
            return;
    }
    Query(tick_).Run();
    Query(stamp_).Bind(1, entry).Run();
    Query(mark_).Bind(1, entry).Run();
}

void RowStamper::KeepUid(std::int64_t entry, std::string_view uid)
{
    Query(keepUid_).Bind(1, entry).BindBlob(2, uid).Run();
}

} // namespace addrbook
