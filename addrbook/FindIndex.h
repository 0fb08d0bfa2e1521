#pragma once
// The book's search index (schema version 3): for every entry, the texts the find box
// looks in, folded as it folds them (see FindFold.h), and a copy of the properties a
// listing shows (display name, email address, UID), in a row of find_texts and one of
// find_listed. A
// look-up or a listing reads these rows instead of every property of every entry: the
// rows lie together, in a few pages, where the properties of 100,000 entries fill every
// page of the file. The row is written by the same transaction as the entry's
// properties and goes with the entry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Prop.h"
#include "Sqlite.h"

namespace addrbook {

constexpr std::int64_t kFindIndexVersion = 3;

// Creates the tables, empty; FillFindTable then indexes every entry of an older file.
void CreateFindTable(const Connection &db);
void FillFindTable(const Connection &db);

// The identifiers of the properties a row keeps for a listing.
const std::vector<ULONG> &ListedIds();
// Every row's copy of them, in one block, by entry (each as ListedProps reads it).
class ListedRows {
public:
    // In the order of the entries.
    void Add(std::int64_t entry, std::string_view props);
    // Nothing when the entry has no row.
    std::optional<std::string_view> Find(std::int64_t entry) const;

private:
    struct Row {
        std::int64_t entry;
        std::size_t at, size; // in bytes_
    };
    std::vector<Row> rows_;
    std::string bytes_;
};
ListedRows ReadListed(const Connection &db);
// One row's properties, seen in its bytes. Throws StatusError(MAPI_E_CORRUPT_DATA) for
// bytes the index did not write.
void ReadListedProps(std::string_view listed, std::vector<PropRef> &props);

// What a look-up matches: the text folded, and its digits when it reads as a phone
// number (otherwise empty), as the find box prepares them.
struct FindQuery {
    std::string_view text;
    std::string_view digits;
};

// The rows of one connection: written, dropped, and matched in SQL by
// quillfen_find(text, phones, digits, query, query digits), which the connection
// learns when this is made.
class FindIndex {
public:
    explicit FindIndex(const Connection &db);

    // The entry's row from its properties (all of them, as stored after the save).
    void Write(std::int64_t entry, const PropSet &props);
    void Forget(std::int64_t entry);

    // The entries whose row matches, for a select of its own: "SELECT entry FROM ...",
    // ?1 and ?2 the query's text and digits, ?3 QuerySignature of them.
    static const char *MatchingSql();

private:
    // Before the statements, which call it.
    static bool Register(const Connection &db);

    bool registered_;
    Statement write_, writeListed_, writeSignature_, forget_, forgetListed_, forgetSignature_;
};

} // namespace addrbook
