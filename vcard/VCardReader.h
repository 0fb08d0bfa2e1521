#pragma once

#include "VCard.h"

#include <QByteArray>

namespace quillfen::vcard {

// Reads every card of a file: vCard 2.1, 3.0 and 4.0, mixed in one file. Malformed
// input never stops the reader: it keeps every card it can and lists the rest, each
// with the line it concerns, in `problems`. Charset of text values, first that holds:
//   1. the property's CHARSET parameter, when iconv knows it (invalid bytes read as
//      U+FFFD and are reported);
//   2. UTF-8, when the bytes are valid UTF-8;
//   3. the first other CHARSET that the same card declares (legacy phones name it on
//      one property and write the others in it as well);
//   4. Windows-1252, when every byte is defined in it;
//   5. ISO-8859-1, which reads any byte.
// Steps 3 to 5 are reported, so a user can tell that a guess was made.
VCardParseResult parseVCards(const QByteArray &data);

}  // namespace quillfen::vcard
