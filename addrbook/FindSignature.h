#pragma once
// A look-up's first and cheap test of each entry: which pairs of adjacent bytes its
// folded texts hold, and which pairs of adjacent digits its phone numbers, as bits of a
// small signature kept beside its texts. A text can be among an entry's texts only
// where every pair of the text is among the entry's, so an entry whose signature lacks
// one of the text's bits is passed over without its texts being read.

#include <string>
#include <string_view>

namespace addrbook {

// A row's signature from its folded texts; a row that could not be folded gets one
// that every look-up takes.
std::string RowSignature(std::string_view text, std::string_view phones, std::string_view digits);
std::string UnfoldedRowSignature();

// A look-up's, from the folded text and the digits of a text that reads as a phone
// number (else empty).
std::string QuerySignature(std::string_view text, std::string_view digits);

// False only where the row cannot hold the look-up's text (see FindIndex's rule).
bool MayHold(std::string_view row, std::string_view query);

} // namespace addrbook
