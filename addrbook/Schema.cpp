#include "Schema.h"

#include <algorithm>
#include <optional>
#include <random>
#include <sqlite3.h>
#include <string_view>
#include <utility>
#include <vector>

#include "ChangeSchema.h"
#include "FileCheck.h"
#include "FindIndex.h"
#include "Status.h"

namespace addrbook {

namespace {

// Entries keep their keys for ever (AUTOINCREMENT), so the identifier of a deleted
// entry never comes to name a newer one. `name` is the display name as 8-bit text,
// kept for the contents table, which sorts it in the reader's language when it is read
// (NameOrder.h): the index's own order depends on no locale, so that the file is the
// same for every user. `kind` is the object type, so that ordering by it puts mail
// users before lists.
constexpr const char *kCreateSql = R"sql(
CREATE TABLE book(id INTEGER PRIMARY KEY CHECK (id = 1), file_id BLOB NOT NULL);
CREATE TABLE entries(id INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER NOT NULL, name TEXT NOT NULL);
CREATE INDEX entries_by_name ON entries(kind, name COLLATE NOCASE, id);
CREATE TABLE props(entry INTEGER NOT NULL, id INTEGER NOT NULL, type INTEGER NOT NULL, value BLOB,
                   PRIMARY KEY (entry, id)) WITHOUT ROWID;
CREATE TABLE members(id INTEGER PRIMARY KEY, list INTEGER NOT NULL, member INTEGER NOT NULL,
                     UNIQUE (list, member));
CREATE INDEX members_by_list ON members(list, id);
CREATE INDEX members_by_member ON members(member);
)sql";

// One row of sqlite_schema without its page number: what the object is and the SQL
// that made it (none for the indexes SQLite makes for a table's constraints).
struct SchemaRow {
    std::string type, name, table;
    std::optional<std::string> sql;
    bool operator==(const SchemaRow &) const = default;
};

std::vector<SchemaRow> SchemaRows(const Connection &db)
{
    Statement statement(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name");
    Query query(statement);
    std::vector<SchemaRow> rows;
    while (query.Step()) {
        SchemaRow row{std::string(query.Bytes(0)), std::string(query.Bytes(1)), std::string(query.Bytes(2)), {}};
        if (query.ColumnType(3) != SQLITE_NULL)
            row.sql = std::string(query.Bytes(3));
        rows.push_back(std::move(row));
    }
    return rows;
}

// What the library makes for a version, made in memory once: a new book of the version,
// or an older one upgraded (the upgrade runs the very statements a new book does).
// Every table, index, trigger and view of a book must be one of these, made by the same
// SQL text: a table rebuilt with a default or a check of its own, or a trigger, would
// run its SQL on the book's writes.
std::vector<SchemaRow> MadeSchema(std::int64_t version)
{
    const Connection db(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    db.Execute(kCreateSql);
    if (version >= kChangeTrackingVersion)
        CreateChangeTables(db);
    if (version >= kFindIndexVersion)
        CreateFindTable(db);
    return SchemaRows(db);
}

bool IsMadeSchema(const std::vector<SchemaRow> &found, std::int64_t version)
{
    static const std::vector<SchemaRow> made[] = {MadeSchema(1), MadeSchema(kChangeTrackingVersion),
                                                  MadeSchema(kFindIndexVersion)};
    static_assert(kSchemaVersion == kFindIndexVersion, "a new version makes its schema here too");
    return found == made[version - 1];
}

std::int64_t CheckStamp(const Connection &db)
{
    Require(static_cast<std::uint32_t>(db.PragmaNumber("PRAGMA application_id")) == kApplicationId,
            WAB_E_NOT_ADDRESS_BOOK);
    const std::int64_t version = db.PragmaNumber("PRAGMA user_version");
    Require(version <= kSchemaVersion, WAB_E_NEWER_FORMAT);
    Require(version >= 1, MAPI_E_CORRUPT_DATA);
    return version;
}

void CheckLength(const Connection &db, const std::string &path)
{
    const std::int64_t needed = db.PragmaNumber("PRAGMA page_count") * db.PragmaNumber("PRAGMA page_size");
    Require(FileSize(path) >= needed, MAPI_E_CORRUPT_DATA);
}

} // namespace

FileId NewFileId()
{
    std::random_device device;
    FileId id{};
    for (auto &byte : id)
        byte = static_cast<std::uint8_t>(device());
    return id;
}

bool IsBlank(const Connection &db)
{
    return db.PragmaNumber("PRAGMA application_id") == 0 && db.PragmaNumber("PRAGMA user_version") == 0 &&
           db.PragmaNumber("SELECT count(*) FROM sqlite_schema") == 0;
}

void CreateSchema(const Connection &db, const FileId &file)
{
    db.Execute(kCreateSql);
    CreateChangeTables(db);
    CreateFindTable(db);
    Statement insert(db, "INSERT INTO book(id, file_id) VALUES (1, ?1)");
    Query(insert).BindBlob(1, std::string_view(reinterpret_cast<const char *>(file.data()), file.size())).Run();
    db.Execute(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
    db.Execute(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
}

void CheckSchema(const Connection &db, const std::string &path)
{
    const std::int64_t version = CheckStamp(db);
    Require(IsMadeSchema(SchemaRows(db), version), MAPI_E_CORRUPT_DATA);
    CheckLength(db, path);
}

void CheckPages(const Connection &db)
{
    // The full check, not quick_check: that walks every page but does not compare the
    // indexes with their tables, so a key changed in place inside an index went unseen
    // and writes went on through it.
    Statement statement(db, "PRAGMA integrity_check(1)");
    Query query(statement);
    Require(query.Step() && query.Bytes(0) == "ok", MAPI_E_CORRUPT_DATA);
}

FileId ReadFileId(const Connection &db)
{
    Statement statement(db, "SELECT file_id FROM book WHERE id = 1");
    Query query(statement);
    Require(query.Step() && query.ColumnType(0) == SQLITE_BLOB, MAPI_E_CORRUPT_DATA);
    const std::string_view bytes = query.Bytes(0);
    Require(bytes.size() == FileId{}.size(), MAPI_E_CORRUPT_DATA);
    FileId id{};
    std::copy(bytes.begin(), bytes.end(), id.begin());
    return id;
}

} // namespace addrbook
