#pragma once
// Whether two entries write the same card: how the sync tells a card it already holds
// from a change.

#include "VCardMapping.h"

namespace quillfen::syncbook {

// Every property, not only the fields: a photo cut by a server, or an unknown property
// dropped, makes another card. An entry recognised by its content (no copy is made, and
// the server's version is taken) must lose nothing.
// REV says when, not what, and is left out: the card of an upload cut off holds the REV
// of that attempt, and is not a conflict with the same entry sent again.
bool sameCard(const vcard::VCardEntry &a, const vcard::VCardEntry &b);

// The same with its REV: a server that stamps its own revision has stored another card,
// which every device is to hold.
bool sameCardAndRevision(const vcard::VCardEntry &a, const vcard::VCardEntry &b);

}  // namespace quillfen::syncbook
