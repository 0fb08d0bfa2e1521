#pragma once
// The tables of the book's earlier format versions, exactly as those versions made them.
// Frozen here, apart from the library's schema: a book an older version wrote does not
// change when today's schema does, and an upgrade test must start from what it held.

namespace abtest {

inline constexpr const char *kVersionOneTables = R"sql(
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

// What version 2 added to version 1's tables: the change tracking and sync state.
inline constexpr const char *kVersionTwoChangeTables = R"sql(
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

} // namespace abtest
