#pragma once
// Narrow strings are UTF-8 and wide strings UTF-16. Conversions never fail: a byte
// sequence or a surrogate that cannot be decoded becomes U+FFFD.

#include <string>
#include <string_view>

namespace addrbook {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Wide text as the file stores it: UTF-16 code units, least significant byte first.
std::string Utf16ToStoredBytes(std::u16string_view text);
std::u16string StoredBytesToUtf16(std::string_view bytes);

} // namespace addrbook
