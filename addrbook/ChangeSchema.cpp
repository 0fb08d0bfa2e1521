#include "ChangeSchema.h"

#include <string>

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
PRAGMA user_version = 2;
)sql";

// One stamp per changed row: the clock moves on, the entry takes its value. 36609 and
// 30 are the UID's property id and type (PR_QUILLFEN_UID). The display name's copy in
// entries.name is only a sort key: the property it is copied from is stamped.
#define QF_STAMP(entry, uid)                                                                                          \
    "UPDATE change_clock SET stamp = stamp + 1 WHERE id = 1;"                                                        \
    "INSERT INTO entry_stamps(entry, stamp, uid) VALUES (" entry ", (SELECT stamp FROM change_clock WHERE id = 1), " \
    uid ") ON CONFLICT(entry) DO UPDATE SET stamp = excluded.stamp, uid = coalesce(excluded.uid, uid);"
#define QF_UID_OF(row) "CASE WHEN " row ".id = 36609 AND " row ".type = 30 THEN " row ".value END"

constexpr const char *kTriggersSql =
    "CREATE TEMP TRIGGER IF NOT EXISTS stamp_entry_insert AFTER INSERT ON main.entries BEGIN "
    QF_STAMP("NEW.id", "NULL") " END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS stamp_prop_insert AFTER INSERT ON main.props BEGIN "
    QF_STAMP("NEW.entry", QF_UID_OF("NEW")) " END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS stamp_prop_update AFTER UPDATE ON main.props BEGIN "
    QF_STAMP("NEW.entry", QF_UID_OF("NEW")) " END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS stamp_prop_move AFTER UPDATE OF entry ON main.props "
    "WHEN OLD.entry <> NEW.entry BEGIN " QF_STAMP("OLD.entry", "NULL") " END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS stamp_prop_delete AFTER DELETE ON main.props BEGIN "
    QF_STAMP("OLD.entry", "NULL") " END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS stamp_member_insert AFTER INSERT ON main.members BEGIN "
    QF_STAMP("NEW.list", "NULL") " END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS stamp_member_update AFTER UPDATE ON main.members BEGIN "
    QF_STAMP("NEW.list", "NULL") " END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS stamp_member_move AFTER UPDATE OF list ON main.members "
    "WHEN OLD.list <> NEW.list BEGIN " QF_STAMP("OLD.list", "NULL") " END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS stamp_member_delete AFTER DELETE ON main.members BEGIN "
    QF_STAMP("OLD.list", "NULL") " END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS tombstone_entry AFTER DELETE ON main.entries BEGIN "
    "UPDATE change_clock SET stamp = stamp + 1 WHERE id = 1;"
    "INSERT OR REPLACE INTO tombstones(entry, kind, uid, stamp) VALUES (OLD.id, OLD.kind, "
    "(SELECT uid FROM entry_stamps WHERE entry = OLD.id), (SELECT stamp FROM change_clock WHERE id = 1));"
    "DELETE FROM entry_stamps WHERE entry = OLD.id; END;";

#undef QF_STAMP
#undef QF_UID_OF

void MigrateToVersion2(const Connection &db)
{
    Statement begin(db, "BEGIN IMMEDIATE");
    Statement commit(db, "COMMIT");
    Statement rollback(db, "ROLLBACK");
    WriteTransaction transaction(begin, commit, rollback);
    // Another process may have upgraded the file while this one waited for the lock.
    if (db.PragmaNumber("PRAGMA user_version") < kChangeTrackingVersion) {
        db.Execute(kTablesSql);
        db.Execute(kStampExistingSql);
    }
    transaction.Commit();
}

} // namespace

const std::vector<std::pair<std::string_view, std::string_view>> &ChangeObjects()
{
    static const std::vector<std::pair<std::string_view, std::string_view>> objects{
        {"table", "change_clock"}, {"table", "entry_stamps"}, {"index", "entry_stamps_by_stamp"},
        {"table", "sync_items"},   {"index", "sync_items_by_href"}, {"table", "sync_settings"},
        {"table", "tombstones"},   {"index", "tombstones_by_stamp"},
    };
    return objects;
}

void CreateChangeTables(const Connection &db) { db.Execute(kTablesSql); }

bool PrepareChangeTracking(const Connection &db)
{
    // Nothing can be written through a read-only connection, so there is nothing to
    // count; an older file stays as it is and opens as before, without tracking.
    if (db.ReadOnly())
        return true;
    if (db.PragmaNumber("PRAGMA user_version") < kChangeTrackingVersion) {
        try {
            MigrateToVersion2(db);
        } catch (const StatusError &error) {
            // Damage is refused as on any opening; whatever else kept the upgrade from
            // being written (a lock, permissions, a full disk) keeps it for later.
            if (error.Code() == MAPI_E_CORRUPT_DATA || error.Code() == MAPI_E_NOT_ENOUGH_MEMORY)
                throw;
            return false;
        }
    }
    db.Execute(kTriggersSql);
    return true;
}

const char *ChangeTriggerSql() { return kTriggersSql; }

} // namespace addrbook
