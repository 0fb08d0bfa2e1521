#pragma once
// An entry both sides changed: the book's version kept beside the server's.

#include "VCardMapping.h"

namespace quillfen::syncbook {

class BookSide;

// Keeps the book's version as a new entry with a new UID and its display name suffixed
// ConflictSuffix, which the same sync uploads as a new card.
void keepConflictCopy(BookSide &book, vcard::VCardEntry mine);

}  // namespace quillfen::syncbook
