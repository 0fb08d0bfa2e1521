/*
 * Folds UTF-8 text for searching and appends the result to the caller's string. ASCII is lowered
 * on the spot; any other character is decoded and checked, then split by arithmetic if it is a
 * Hangul syllable, or else looked up in the fold table and copied unchanged when no row covers it.
 * Text that fails to decode undoes whatever the call had appended.
 */
#include "FindFold.h"

#include <algorithm>
#include <iterator>

namespace addrbook {

namespace {

struct FoldRow {
    char32_t first, last;
    char32_t base;    // a run folds to the run of characters from base; 0: to nothing
    const char *text; // what a single character folds to, when more than one character
};

constexpr FoldRow kFoldRows[] = {
#include "FindFoldTable.inc"
};

void AppendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A Hangul syllable decomposes into its leading consonant, vowel and trailing
// consonant by arithmetic (Unicode's chapter 3.12), which the table leaves out.
bool AppendHangul(std::string &out, char32_t c)
{
    constexpr char32_t first = 0xAC00, count = 11172, vowels = 21, trailing = 28;
    if (c < first || c >= first + count)
        return false;
    // For 0xD55C the index is 10588, which splits into 18, 0 and 4, so 0x1112, 0x1161 and 0x11AB
    // are written. A trailing part of 0 means there is none.
    const char32_t index = c - first;
    AppendUtf8(out, 0x1100 + index / (vowels * trailing));
    AppendUtf8(out, 0x1161 + (index % (vowels * trailing)) / trailing);
    if (index % trailing != 0)
        AppendUtf8(out, 0x11A7 + index % trailing);
    return true;
}

void AppendFoldedCharacter(std::string &out, char32_t c)
{
    if (AppendHangul(out, c))
        return;
    // Rows must be sorted by first and must not overlap: the search finds the first row starting
    // after c, so only the row before it can cover c.
    const auto row = std::upper_bound(std::begin(kFoldRows), std::end(kFoldRows), c,
                                      [](char32_t value, const FoldRow &r) { return value < r.first; });
    if (row == std::begin(kFoldRows) || c > std::prev(row)->last)
        return AppendUtf8(out, c);
    const FoldRow &found = *std::prev(row);
    // A text wins over base, and a row with neither drops the character. With first 0x410 and base
    // 0x430, 0x416 would become 0x436.
    if (*found.text != '\0')
        out += found.text;
    else if (found.base != 0)
        AppendUtf8(out, found.base + (c - found.first));
}

// The next character of well-formed UTF-8 (no surrogates, no overlong forms), or
// false.
bool NextCharacter(std::string_view text, std::size_t &at, char32_t &c)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // Continuation bytes and the leads 0xC0 and 0xC1, which could only begin overlong forms, get
    // length 0.
    const int length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return false;
    c = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return false;
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // Catches what the lead byte lets through: E0 80 80 decodes to 0, below the 0x800 that three
    // bytes must reach.
    if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return false;
    at += length;
    return true;
}

} // namespace

bool AppendFindFolded(std::string &out, std::string_view utf8)
{
    const std::size_t before = out.size();
    for (std::size_t at = 0; at < utf8.size();) {
        const char ascii = utf8[at];
        if (static_cast<unsigned char>(ascii) < 0x80) {
            out += (ascii >= 'A' && ascii <= 'Z') ? static_cast<char>(ascii - 'A' + 'a') : ascii;
            ++at;
            continue;
        }
        char32_t c = 0;
        if (!NextCharacter(utf8, at, c)) {
            // Cuts back only to where this call began, so text the caller gathered earlier stays.
            out.resize(before);
            return false;
        }
        AppendFoldedCharacter(out, c);
    }
    return true;
}

} // namespace addrbook
