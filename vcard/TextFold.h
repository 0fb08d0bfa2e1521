#pragma once
// How a user's text is compared when looking for a person: without accents and case,
// and a phone number by its digits however it was written. The find box and the
// duplicate finder share it, so that what one finds alike the other does too.

#include <QString>

#include <string>
#include <string_view>

namespace quillfen {

// The text without accents and without case: decomposed, combining marks dropped,
// case-folded. "Élodie" and "ELODIE" fold alike.
QString FoldForFind(const QString &text);
// The folded UTF-8 text appended; plain ASCII, which nearly every name is, is only
// lowered, without a trip through UTF-16.
void AppendFolded(std::string &out, std::string_view utf8);

// Reads as a phone number: digits and the marks people write between them.
bool LooksLikePhoneNumber(const QString &text);
// The digits of the text appended, everything else left out.
void AppendPhoneDigits(std::string &out, std::string_view text);

} // namespace quillfen
