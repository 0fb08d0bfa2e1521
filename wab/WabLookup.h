#pragma once
// Look-ups that read only what they show (the library's IQuillfenLookup): the contents
// table's names and email addresses, and the entries the book's search index finds,
// for a book opened with TWAB::Entries::OnDemand. A book that offers no look-ups (an
// older file opened read-only) answers false: the caller reads the entries instead.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "WabApiDefs.h"

namespace wab {

class TWAB;

// One row of the contents table, its entry id's bytes kept here.
struct TLookupRow {
    std::string id;
    ULONG type = 0; // MAPI_MAILUSER or MAPI_DISTLIST
    std::string name;
    std::string email;
    std::string uid; // PR_QUILLFEN_UID, empty when the entry has none

    SBinary EntryId() const;
};

// Every entry of the book in the contents table's order, one row at a time (a row lives
// for its call). A row the library cannot read is left out and counted among the
// book's unreadable entries.
bool LookupContents(TWAB &book, const std::function<void(const TLookupRow &)> &each);
// The entries that may hold the text, folded as the find box folds it, with its digits
// when it reads as a phone number (see transfer/FindText): every entry that holds it
// is among them, in the contents table's order.
bool LookupFind(TWAB &book, std::string_view text, std::string_view digits, std::vector<TLookupRow> &rows);

} // namespace wab
