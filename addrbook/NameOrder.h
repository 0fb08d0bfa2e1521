#pragma once
// Display names in the order of the user's language. The order is taken when a table
// is read, never stored: an index whose order followed the reader's locale would
// differ between the users of one book and look damaged to the integrity check of
// any other, so the file keeps its own locale-free index and each user sees the
// book in the order of their own language.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "EntryId.h"

struct UCollator;

namespace addrbook {

// The collation of the locale the user collates text in: LC_ALL, else LC_COLLATE,
// else LANG, as the C library reads them. Where they name no language (unset, C,
// POSIX) it is the root collation, Unicode's order for every language alike. Case
// is ignored, as it always was in this order; accents are not.
class NameCollation {
public:
    // Null where ICU cannot give a collator (no memory, no data for it).
    static std::unique_ptr<NameCollation> ForUser();
    ~NameCollation();
    NameCollation(const NameCollation &) = delete;
    NameCollation &operator=(const NameCollation &) = delete;

    // Appends the sort key of the text to keys, with the zero byte that ends it and
    // that no key holds before its end: two keys compare byte by byte (strcmp) as
    // their texts collate. A byte that is not UTF-8 counts as U+FFFD.
    void AppendKey(std::string_view utf8, std::string &keys);

private:
    explicit NameCollation(UCollator *collator);

    UCollator *collator_;
    std::u16string text_; // kept from name to name for the room it has grown
};

// Rows given run by run of their kinds (as the stored index lists them), put in name
// order within each run, equal names by their keys, that is by creation.
class NameSort {
public:
    explicit NameSort(NameCollation &collation) : collation_(collation) {}

    void Add(RecordRef ref, std::string_view name);
    std::vector<RecordRef> Sorted();

private:
    // Small, as a large book has a row for each of its entries while it is sorted.
    struct Row {
        RecordKey key;
        std::size_t keyAt; // where its sort key starts in keys_, ended by a zero byte
        EntryKind kind;
    };

    NameCollation &collation_;
    std::vector<Row> rows_;
    std::vector<std::size_t> runStarts_;
    std::string keys_;
};

} // namespace addrbook
