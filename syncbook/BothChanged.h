#pragma once
// An entry both sides changed since it was last synced: merged where the two changed
// different properties (CardMerge), else the server's version with the book's kept
// beside it as a conflict copy.

#include "VCardMapping.h"
#include "WabObj.h"

namespace quillfen::syncbook {

class BookSide;

// Stores in `item` what the entry becomes, the book's version being `mine` and the
// server's `theirs`. The merge needs the card as last synced (BookSide::baseOf) and is
// tried only where `mayMerge`; true when the entry stored is the merge, which the
// server does not hold yet.
bool settleBothChanged(BookSide &book, wab::TWABProps &item, const vcard::VCardEntry &mine,
                       const vcard::VCardEntry &theirs, bool mayMerge = true);

}  // namespace quillfen::syncbook
