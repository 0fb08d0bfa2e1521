#pragma once
// The tables of an address book file, made once when a file is created and checked
// every time one is opened.

#include <string>

#include "EntryId.h"
#include "Sqlite.h"

namespace addrbook {

FileId NewFileId();

// A database with nothing in it yet (not even a stamp): SQLite gives an empty file a
// first page as soon as a write transaction begins, so page counts cannot tell.
bool IsBlank(const Connection &db);

// Creates the tables and stamps the file as an address book; inside a write transaction.
void CreateSchema(const Connection &db, const FileId &file);

// Refuses a file that SQLite opened but that is not a sound address book: another
// program's database, a newer format, pages cut off its end, any table, index, trigger
// or view missing, added or made by other SQL than the library's.
// Damage inside a page is not looked for here (see CheckPages).
void CheckSchema(const Connection &db, const std::string &path);

// Refuses a file with damage inside a page (a flipped byte in a tree's page) or an index
// that differs from its table, which leave the header and the schema sound: only a walk
// of every page and of every index finds them. Throws StatusError(MAPI_E_CORRUPT_DATA).
void CheckPages(const Connection &db);

FileId ReadFileId(const Connection &db);

} // namespace addrbook
