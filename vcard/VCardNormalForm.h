#pragma once

#include "VCard.h"

#include <QStringList>

namespace quillfen::vcard {

// A card's properties in a form that two writings of the same content share, sorted,
// one text per property; used to tell whether an import followed by an export kept
// everything. The card is first read as it is written in 4.0 (cardForVersion), so that
// 3.0's LABEL and 4.0's ADR;LABEL=, GEO's two forms, dates in either format and the like
// compare equal. Per property:
//   - the group in lower case; X-ADDRESSBOOKSERVER-KIND and -MEMBER read as KIND and
//     MEMBER, and the X- names one version gives the other's properties and parameters
//     (X-GENDER, X-ALTID) as those; VERSION is left out;
//   - parameters sorted by name, without ENCODING, CHARSET, X-QUILLFEN-FIELD and
//     VALUE=uri;
//     TYPE values in lower case, sorted, without duplicates; TYPE=pref and PREF=1 both
//     read as PREF=1, other PREF values are left out (3.0 cannot say them);
//   - inline data as a data: URI, its format TYPE (jpeg, png ...) and VALUE moved into
//     the URI's media type;
//   - the value unescaped part by part (';' and ',' kept as separators), trailing
//     empty parts dropped, a "tel:" prefix dropped from telephone numbers;
//   - all CATEGORIES of the card as one property, names sorted without duplicates.
QStringList normalForm(const VCard &card);

}  // namespace quillfen::vcard
