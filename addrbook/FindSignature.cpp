#include "FindSignature.h"

#include <cstdint>

namespace addrbook {

namespace {

// 512 bits for the pairs of bytes of the texts and the numbers as written, 128 for the
// pairs of digits (100 there are); a look-up's signature has one byte more, telling
// whether it has digits.
constexpr std::size_t kTextBytes = 64, kDigitBytes = 16, kRowBytes = kTextBytes + kDigitBytes;

void SetBit(std::string &signature, std::size_t at, std::size_t bit)
{
    signature[at + bit / 8] = static_cast<char>(static_cast<unsigned char>(signature[at + bit / 8]) | (1u << (bit % 8)));
}

void AddTextPairs(std::string &signature, std::string_view text)
{
    for (std::size_t i = 1; i < text.size(); ++i) {
        const std::uint32_t pair = (std::uint32_t{static_cast<unsigned char>(text[i - 1])} << 8) |
                                   static_cast<unsigned char>(text[i]);
        SetBit(signature, 0, (pair * 2654435761u) >> 23); // the top 9 bits: 0 to 511
    }
}

void AddDigitPairs(std::string &signature, std::string_view digits)
{
    for (std::size_t i = 1; i < digits.size(); ++i)
        if (digits[i - 1] >= '0' && digits[i - 1] <= '9' && digits[i] >= '0' && digits[i] <= '9')
            SetBit(signature, kTextBytes, static_cast<std::size_t>((digits[i - 1] - '0') * 10 + (digits[i] - '0')));
}

// Whether every bit the look-up sets in bytes [from, to) is set in the row too.
bool Covers(std::string_view row, std::string_view query, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i)
        if ((static_cast<unsigned char>(query[i]) & ~static_cast<unsigned char>(row[i])) != 0)
            return false;
    return true;
}

} // namespace

std::string RowSignature(std::string_view text, std::string_view phones, std::string_view digits)
{
    std::string signature(kRowBytes, '\0');
    AddTextPairs(signature, text);
    AddTextPairs(signature, phones);
    AddDigitPairs(signature, digits);
    return signature;
}

std::string UnfoldedRowSignature() { return std::string(kRowBytes, '\xff'); }

std::string QuerySignature(std::string_view text, std::string_view digits)
{
    std::string signature(kRowBytes, '\0');
    AddTextPairs(signature, text);
    AddDigitPairs(signature, digits);
    signature += digits.empty() ? '\0' : '\1';
    return signature;
}

bool MayHold(std::string_view row, std::string_view query)
{
    // Anything else was not written here: taken, so that nothing is ever missed.
    if (row.size() != kRowBytes || query.size() != kRowBytes + 1)
        return true;
    // The text among the texts or the numbers as written, or its digits among theirs.
    return Covers(row, query, 0, kTextBytes) || (query[kRowBytes] != '\0' && Covers(row, query, kTextBytes, kRowBytes));
}

} // namespace addrbook
