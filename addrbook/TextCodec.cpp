/*
 * Converts between UTF-8 and UTF-16 one code point at a time: a decoder takes a value from the
 * input and moves the position on, and an appender writes it in the other form. Every decoder call
 * advances by at least one unit, so the loops end on malformed input too. The stored form only
 * splits code units into bytes, so even a lone surrogate survives the round trip.
 */
#include "TextCodec.h"

#include <cstdint>

namespace addrbook {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

struct Lead {
    std::size_t length;
    char32_t bits;
    char32_t minimum; // smaller values are overlong encodings
};

// What a sequence's first byte says; length 0 for a byte no sequence starts with.
Lead LeadOf(unsigned char byte)
{
    if ((byte & 0xE0) == 0xC0)
        return {2, byte & 0x1Fu, 0x80};
    if ((byte & 0xF0) == 0xE0)
        return {3, byte & 0x0Fu, 0x800};
    if ((byte & 0xF8) == 0xF0)
        return {4, byte & 0x07u, 0x10000};
    // Continuation bytes (0x80 to 0xBF) and 0xF8 upwards end here.
    return {0, 0, 0};
}

bool IsScalarValue(char32_t value) { return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF); }

// Decodes the code point at text[pos], advancing pos past it; a malformed sequence
// yields U+FFFD and advances by one byte.
char32_t DecodeUtf8(std::string_view text, std::size_t &pos)
{
    const auto first = static_cast<unsigned char>(text[pos]);
    if (first < 0x80) {
        ++pos;
        return first;
    }
    const Lead lead = LeadOf(first);
    char32_t value = lead.bits;
    // Callers keep `pos` below the size, so the subtraction cannot wrap; a sequence cut off by the
    // end of the text is malformed.
    bool valid = lead.length > 0 && text.size() - pos >= lead.length;
    for (std::size_t i = 1; valid && i < lead.length; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        valid = IsContinuation(byte);
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        value = (value << 6) | (byte & 0x3Fu);
    }
    // C0 AF decodes to 0x2F, below the minimum of 0x80, and is refused. Advancing by one byte only
    // keeps what follows: E2 82 41 gives two replacements and then "A".
    if (!valid || value < lead.minimum || !IsScalarValue(value)) {
        ++pos;
        return kReplacement;
    }
    pos += lead.length;
    return value;
}

void AppendUtf16(std::u16string &out, char32_t value)
{
    if (value < 0x10000) {
        out.push_back(static_cast<char16_t>(value));
        return;
    }
    // U+1F600 leaves 0xF600, whose upper ten bits are 0x3D and lower ten 0x200, giving D83D DE00.
    value -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
}

void AppendUtf8(std::string &out, char32_t value)
{
    if (value < 0x80) {
        out.push_back(static_cast<char>(value));
    } else if (value < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (value >> 6)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (value >> 12)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (value >> 18)));
        out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Decodes the code point at text[pos], advancing pos; a lone surrogate yields U+FFFD.
char32_t DecodeUtf16(std::u16string_view text, std::size_t &pos)
{
    const char16_t unit = text[pos++];
    // A high surrogate without its partner is consumed alone; the unit after it is left for the
    // next call.
    if (IsHighSurrogate(unit) && pos < text.size() && IsLowSurrogate(text[pos])) {
        const char16_t low = text[pos++];
        return 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
    }
    return IsHighSurrogate(unit) || IsLowSurrogate(unit) ? kReplacement : unit;
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    // Enough for any input: one to three bytes make one unit, four make two, and a malformed byte
    // makes one.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
        AppendUtf16(out, DecodeUtf8(text, pos));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    // Only a first guess, since one unit can need three bytes.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
        AppendUtf8(out, DecodeUtf16(text, pos));
    return out;
}

std::string Utf16ToStoredBytes(std::u16string_view text)
{
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        // Splitting by value keeps the file the same on any host: 0x20AC is stored as AC 20.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

std::u16string StoredBytesToUtf16(std::string_view bytes)
{
    // An odd last byte is dropped: five bytes give two units.
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Without the unsigned cast a low byte of 0x80 or more could be sign-extended and
        // overwrite the high byte.
        const auto low = static_cast<unsigned char>(bytes[2 * i]);
        const auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
        text[i] = static_cast<char16_t>(low | (high << 8));
    }
    return text;
}

} // namespace addrbook
