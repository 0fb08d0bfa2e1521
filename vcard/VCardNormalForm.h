#pragma once

#include "VCard.h"

#include <QStringList>

namespace quillfen::vcard {

// A card's properties in a form that two writings of the same content share, sorted,
// one text per property; used to tell whether an import followed by an export kept
// everything. Per property:
//   - the group in lower case; X-ADDRESSBOOKSERVER-KIND and -MEMBER read as KIND and
//     MEMBER; VERSION is left out;
//   - parameters sorted by name, without ENCODING, CHARSET and X-QUILLFEN-FIELD;
//     TYPE values in lower case, sorted, without duplicates; TYPE=pref and PREF=1 both
//     read as PREF=1, other PREF values are left out (3.0 cannot say them);
//   - inline data as a data: URI, its format TYPE (jpeg, png ...) and VALUE moved into
//     the URI's media type;
//   - the value unescaped part by part (';' and ',' kept as separators), trailing
//     empty parts dropped, a "tel:" prefix dropped from telephone numbers;
//   - all CATEGORIES of the card as one property, names sorted without duplicates.
QStringList normalForm(const VCard &card);

}  // namespace quillfen::vcard
