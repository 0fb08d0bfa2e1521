#pragma once
// A card as the version it is written in allows it. The book keeps every property as it
// came, whatever its version; what one version cannot say goes out in the form the
// other gives it (a 3.0 LABEL as the 4.0 address's LABEL parameter, 4.0 GENDER as 3.0's
// X-GENDER), values in the version's syntax (dates, GEO, URIs without text escapes), so
// that a strict reader of either version takes every value. vcard/README.md has the
// table.

#include "VCard.h"

#include <optional>

namespace quillfen::vcard {

// The card to write in `version`; nothing when the card already is one.
std::optional<VCard> cardForVersion(const VCard &card, VCardVersion version);

}  // namespace quillfen::vcard
