#include "Schema.h"

#include <random>
#include <sqlite3.h>
#include <string_view>
#include <utility>
#include <vector>

#include "FileCheck.h"
#include "Status.h"

namespace addrbook {

namespace {

// Entries keep their keys for ever (AUTOINCREMENT), so the identifier of a deleted
// entry never comes to name a newer one. `name` is the display name as 8-bit text,
// kept for the contents table's order; `kind` is the object type, so that ordering by
// it puts mail users before lists.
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

const std::vector<std::pair<std::string_view, std::string_view>> kObjects{
    {"table", "book"},           {"table", "entries"},          {"index", "entries_by_name"},
    {"table", "members"},        {"index", "members_by_list"},  {"index", "members_by_member"},
    {"table", "props"},
};

std::vector<std::pair<std::string, std::string>> SchemaObjects(const Connection &db)
{
    Statement statement(db, "SELECT type, name FROM sqlite_schema WHERE name NOT LIKE 'sqlite!_%' ESCAPE '!' "
                            "ORDER BY name");
    Query query(statement);
    std::vector<std::pair<std::string, std::string>> objects;
    while (query.Step())
        objects.emplace_back(query.Bytes(0), query.Bytes(1));
    return objects;
}

bool SameObjects(const std::vector<std::pair<std::string, std::string>> &found)
{
    if (found.size() != kObjects.size())
        return false;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (found[i].first != kObjects[i].first || found[i].second != kObjects[i].second)
            return false;
    }
    return true;
}

void CheckStamp(const Connection &db)
{
    Require(static_cast<std::uint32_t>(db.PragmaNumber("PRAGMA application_id")) == kApplicationId,
            WAB_E_NOT_ADDRESS_BOOK);
    const std::int64_t version = db.PragmaNumber("PRAGMA user_version");
    Require(version <= kSchemaVersion, WAB_E_NEWER_FORMAT);
    Require(version >= 1, MAPI_E_CORRUPT_DATA);
}

void CheckLength(const Connection &db, const std::string &path)
{
    const std::int64_t needed = db.PragmaNumber("PRAGMA page_count") * db.PragmaNumber("PRAGMA page_size");
    Require(FileSize(path) >= needed, MAPI_E_CORRUPT_DATA);
}

// Damage inside a page (a flipped byte in a tree's page) leaves the header and schema
// sound; only a walk of every page finds it. Without it a damaged book opens, and a
// save writes into the damage. It reads each page once: a fraction of what opening a
// book costs the program, which reads every entry anyway.
void CheckPages(const Connection &db)
{
    Statement statement(db, "PRAGMA quick_check(1)");
    Query query(statement);
    Require(query.Step() && query.Bytes(0) == "ok", MAPI_E_CORRUPT_DATA);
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
    Statement insert(db, "INSERT INTO book(id, file_id) VALUES (1, ?1)");
    Query(insert).BindBlob(1, std::string_view(reinterpret_cast<const char *>(file.data()), file.size())).Run();
    db.Execute(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
    db.Execute(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
}

void CheckSchema(const Connection &db, const std::string &path)
{
    CheckStamp(db);
    Require(SameObjects(SchemaObjects(db)), MAPI_E_CORRUPT_DATA);
    CheckLength(db, path);
    CheckPages(db);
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
