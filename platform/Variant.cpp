// The variant's conversions.
//
// Numbers are read and written without regard to the user's locale, with "." as the
// decimal point: these texts travel to the address book and back, and a number must read
// the same whatever the locale of the session that wrote it.
// - Reading accepts blanks around the number, an optional sign, digits with an optional
//   decimal point and fraction (at least one digit in all) and an optional exponent
//   ("e" or "E", optional sign, digits). Anything else (an empty text, "inf", "nan",
//   hexadecimal, thousands separators) raises "Invalid variant type conversion".
// - Integers and currencies are taken from the decimal text exactly and rounded half to
//   even once, so "2.5" is 2 and "0.00005" is no ten-thousandth; a result outside the
//   kind's range raises "Invalid variant type conversion" rather than wrapping.
// - A double is written in the shortest of 15, 16 or 17 significant digits that reads
//   back as the same double ("0.1", "1e+20", "0.30000000000000004"); NaN and the
//   infinities as "NaN", "INF" and "-INF", which do not read back as numbers.
// - A currency is written with up to four decimals and no trailing zeros ("1.5", "-0.0005").
// - A date-time is written "yyyy-mm-dd hh:nn:ss", the time left out when its hours,
//   minutes and seconds are all zero. Only years 1 to 9999 have a text; a date-time
//   outside them raises "Invalid variant type conversion".

#include "Variant.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <cstdio>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "Errors.h"
#include "FileTime.h"

namespace platform {

namespace {

[[noreturn]] void CastError()
{
    throw EVariantTypeCastError();
}

// An exact decimal number: (-1)^negative × digits × 10^exponent.
struct Decimal {
    bool negative = false;
    std::string digits; // no leading or trailing zeros; empty for zero
    long exponent = 0;
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Exponents beyond this are out of every range anyway; capping keeps the sums small.
constexpr long kExponentCap = 1'000'000;

std::optional<Decimal> ParseDecimal(std::string_view text)
{
    text = TrimBlanks(text);
    std::size_t i = 0;
    Decimal number;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        number.negative = text[i++] == '-';

    std::string digits;
    long fractionDigits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i)
        digits += text[i];
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && IsDigit(text[i]); ++i, ++fractionDigits)
            digits += text[i];
    }
    if (digits.empty())
        return std::nullopt;

    long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            negativeExponent = text[i++] == '-';
        if (i == text.size() || !IsDigit(text[i]))
            return std::nullopt;
        for (; i < text.size() && IsDigit(text[i]); ++i)
            exponent = std::min(exponent * 10 + (text[i] - '0'), kExponentCap);
        if (negativeExponent)
            exponent = -exponent;
    }
    if (i != text.size())
        return std::nullopt;

    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return number; // zero, whatever its sign
    const std::size_t last = digits.find_last_not_of('0');
    number.digits = digits.substr(first, last - first + 1);
    number.exponent = exponent - fractionDigits + static_cast<long>(digits.size() - 1 - last);
    return number;
}

std::optional<std::int64_t> ApplySign(bool negative, std::uint64_t magnitude)
{
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (magnitude > kMax + (negative ? 1 : 0))
        return std::nullopt;
    if (!negative)
        return static_cast<std::int64_t>(magnitude);
    return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
}

// number × 10^scale as a 64-bit integer: rounded half to even, or, when exact is asked
// for, nothing if a fraction remains. Nothing on overflow.
std::optional<std::int64_t> ScaleDecimal(const Decimal &number, int scale, bool exact)
{
    if (number.digits.empty())
        return 0;
    const auto length = static_cast<long>(number.digits.size());
    const long wholeDigits = length + number.exponent + scale; // digits before the point
    if (wholeDigits > 19)
        return std::nullopt;

    std::uint64_t magnitude = 0;
    for (long k = 0; k < wholeDigits; ++k)
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(k < length ? number.digits[k] - '0' : 0);
    if (wholeDigits < length) {
        // The digits are trimmed, so a fraction is left and it is not zero.
        if (exact)
            return std::nullopt;
        const char firstFractionDigit = wholeDigits < 0 ? '0' : number.digits[static_cast<std::size_t>(wholeDigits)];
        const bool moreAfterIt = wholeDigits < 0 || wholeDigits + 1 < length;
        if (firstFractionDigit > '5' || (firstFractionDigit == '5' && (moreAfterIt || magnitude % 2 == 1)))
            ++magnitude;
    }
    return ApplySign(number.negative, magnitude);
}

Decimal ParseDecimalOrRaise(std::string_view text)
{
    auto number = ParseDecimal(text);
    if (!number)
        CastError();
    return *number;
}

double DecimalToDouble(const Decimal &number)
{
    if (number.digits.empty())
        return 0.0;
    const std::string text = number.digits + "e" + std::to_string(number.exponent);
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        if (static_cast<long>(number.digits.size()) + number.exponent > 0)
            CastError(); // too large for a double
        value = 0.0;     // too small: it is zero as a double
    } else if (error != std::errc() || end != text.data() + text.size()) {
        CastError();
    }
    return number.negative ? -value : value;
}

double RoundHalfEven(double value)
{
    const double rounded = std::round(value); // halves away from zero
    if (std::fabs(value - rounded) == 0.5 && std::fmod(rounded, 2.0) != 0.0)
        return rounded - std::copysign(1.0, value);
    return rounded;
}

std::int32_t DoubleToInt(double value)
{
    const double rounded = RoundHalfEven(value);
    if (!(rounded >= std::numeric_limits<std::int32_t>::min() && rounded <= std::numeric_limits<std::int32_t>::max()))
        CastError(); // NaN too
    return static_cast<std::int32_t>(rounded);
}

std::int32_t Int64ToInt(std::int64_t value)
{
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        CastError();
    return static_cast<std::int32_t>(value);
}

constexpr std::int64_t kCurrencyScale = 10'000;
constexpr double kInt64Limit = 9223372036854775808.0; // 2^63, the first double beyond int64

std::int32_t CurrencyToInt(Currency value)
{
    std::int64_t whole = value.tenThousandths / kCurrencyScale;
    const std::int64_t rest = value.tenThousandths % kCurrencyScale; // same sign as the value
    const std::int64_t twiceRest = 2 * (rest < 0 ? -rest : rest);
    if (twiceRest > kCurrencyScale || (twiceRest == kCurrencyScale && whole % 2 != 0))
        whole += value.tenThousandths < 0 ? -1 : 1;
    return Int64ToInt(whole);
}

Currency DoubleToCurrency(double value)
{
    const double scaled = RoundHalfEven(value * static_cast<double>(kCurrencyScale));
    if (!(scaled >= -kInt64Limit && scaled < kInt64Limit))
        CastError();
    return Currency{static_cast<std::int64_t>(scaled)};
}

// Whether a double, scaled to ten-thousandths, is exactly the count: the product is
// taken in floating point (so 0.1 is 1,000 ten-thousandths) but not rounded to a whole
// count (so 1.00005 is no currency's value).
bool DoubleIsTenThousandths(double value, std::int64_t tenThousandths)
{
    const double scaled = value * static_cast<double>(kCurrencyScale);
    if (!(scaled >= -kInt64Limit && scaled < kInt64Limit) || scaled != std::trunc(scaled))
        return false;
    return static_cast<std::int64_t>(scaled) == tenThousandths;
}

std::string FormatDouble(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    if (value == 0.0)
        return "0"; // negative zero too
    char text[64];
    for (const int precision : {15, 16, 17}) {
        const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::general, precision);
        double back = 0.0;
        std::from_chars(text, written.ptr, back);
        if (back == value || precision == 17)
            return std::string(text, written.ptr);
    }
    return {}; // not reached
}

std::string FormatCurrency(Currency value)
{
    const bool negative = value.tenThousandths < 0;
    const auto magnitude = negative ? 0 - static_cast<std::uint64_t>(value.tenThousandths)
                                    : static_cast<std::uint64_t>(value.tenThousandths);
    std::string text = (negative ? "-" : "") + std::to_string(magnitude / kCurrencyScale);
    auto fraction = static_cast<unsigned>(magnitude % kCurrencyScale);
    if (fraction != 0) {
        int decimals = 4;
        for (; fraction % 10 == 0; fraction /= 10)
            --decimals;
        char digits[8];
        std::snprintf(digits, sizeof digits, ".%0*u", decimals, fraction);
        text += digits;
    }
    return text;
}

std::string FormatDateTime(double dateTime)
{
    const SYSTEMTIME st = DateTimeToSystemTime(dateTime);
    char text[48];
    if (st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0)
        std::snprintf(text, sizeof text, "%04u-%02u-%02u", st.wYear, st.wMonth, st.wDay);
    else
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                      st.wMinute, st.wSecond);
    return text;
}

bool IsText(VarKind kind)
{
    return kind == VarKind::String || kind == VarKind::WString;
}

void AppendUtf16(std::u16string &out, char32_t codePoint)
{
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
        return;
    }
    codePoint -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
}

void AppendUtf8(std::string &out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

} // namespace

// Each builds its value in place: moving a freshly made std::variant into the member
// trips a false "may be used uninitialized" warning of GCC 12 under the sanitizers.
SharedText::Block *SharedText::NewBlock(std::size_t capacity, std::size_t references)
{
    void *memory = ::operator new(sizeof(Block) + capacity);
    return new (memory) Block{references};
}

void SharedText::Release(Block *block, std::size_t references) noexcept
{
    if (block != nullptr && block->references.fetch_sub(references, std::memory_order_acq_rel) == references) {
        block->~Block();
        ::operator delete(block);
    }
}

SharedText::SharedText(std::string_view text)
{
    if (text.empty())
        return;
    block_ = NewBlock(text.size(), 1);
    char *const chars = reinterpret_cast<char *>(block_ + 1);
    std::memcpy(chars, text.data(), text.size());
    data_ = chars;
    size_ = text.size();
}

SharedText::SharedText(Block *block, const char *data, std::size_t size) noexcept
    : block_(block), data_(data), size_(size)
{
}

SharedText::SharedText(const SharedText &other) noexcept
    : block_(other.block_), data_(other.data_), size_(other.size_)
{
    if (block_ != nullptr)
        block_->references.fetch_add(1, std::memory_order_relaxed);
}

SharedText::SharedText(SharedText &&other) noexcept
    : block_(std::exchange(other.block_, nullptr)), data_(std::exchange(other.data_, "")),
      size_(std::exchange(other.size_, 0))
{
}

SharedText &SharedText::operator=(const SharedText &other) noexcept
{
    SharedText copy(other);
    Swap(copy);
    return *this;
}

SharedText &SharedText::operator=(SharedText &&other) noexcept
{
    SharedText moved(std::move(other));
    Swap(moved);
    return *this;
}

SharedText::~SharedText()
{
    Release(block_);
}

void SharedText::Swap(SharedText &other) noexcept
{
    std::swap(block_, other.block_);
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
}

// The block counts the builder as every text it could hand out (one per byte, and
// itself), so that handing one out touches no shared count; whatever was not handed out
// goes at once when the builder ends. A text freed meanwhile only lowers that count.
TextBlock::TextBlock(std::size_t capacity)
{
    if (capacity == 0)
        return;
    unclaimed_ = capacity + 1;
    block_ = SharedText::NewBlock(capacity, unclaimed_);
    next_ = reinterpret_cast<char *>(block_ + 1);
    left_ = capacity;
}

TextBlock::~TextBlock()
{
    SharedText::Release(block_, unclaimed_);
}

SharedText TextBlock::Add(std::string_view text)
{
    if (text.empty())
        return SharedText();
    if (text.size() > left_)
        return SharedText(text);
    std::memcpy(next_, text.data(), text.size());
    SharedText added(block_, next_, text.size());
    next_ += text.size();
    left_ -= text.size();
    --unclaimed_;
    return added;
}

SharedText TextPool::Add(std::string_view text)
{
    if (!block_ || block_->Left() < text.size()) {
        if (text.size() > blockSize_ / 4)
            return SharedText(text);
        block_.emplace(blockSize_);
    }
    return block_->Add(text);
}

Variant Variant::Null()
{
    Variant v;
    v.value_.emplace<NullTag>();
    return v;
}

Variant Variant::FromInt(std::int32_t value)
{
    Variant v;
    v.value_.emplace<std::int32_t>(value);
    return v;
}

Variant Variant::FromDouble(double value)
{
    Variant v;
    v.value_.emplace<double>(value);
    return v;
}

Variant Variant::FromCurrency(Currency value)
{
    Variant v;
    v.value_.emplace<Currency>(value);
    return v;
}

Variant Variant::FromDate(double daysSince18991230)
{
    Variant v;
    v.value_.emplace<DateTag>(DateTag{daysSince18991230});
    return v;
}

Variant Variant::FromString(std::string_view utf8)
{
    Variant v;
    v.value_.emplace<SharedText>(utf8);
    return v;
}

Variant Variant::FromText(SharedText utf8)
{
    Variant v;
    v.value_.emplace<SharedText>(std::move(utf8));
    return v;
}

Variant Variant::FromWString(std::u16string utf16)
{
    Variant v;
    v.value_.emplace<std::u16string>(std::move(utf16));
    return v;
}

VarKind Variant::Kind() const
{
    // The alternatives of Storage are declared in the order of VarKind.
    return static_cast<VarKind>(value_.index());
}

std::int32_t Variant::ToInt() const
{
    switch (Kind()) {
    case VarKind::Empty:
        return 0;
    case VarKind::Null:
        CastError();
    case VarKind::Integer:
        return std::get<std::int32_t>(value_);
    case VarKind::Double:
        return DoubleToInt(std::get<double>(value_));
    case VarKind::Date:
        return DoubleToInt(std::get<DateTag>(value_).value);
    case VarKind::Currency:
        return CurrencyToInt(std::get<Currency>(value_));
    case VarKind::String:
    case VarKind::WString: {
        const auto whole = ScaleDecimal(ParseDecimalOrRaise(ToText()), 0, false);
        if (!whole)
            CastError();
        return Int64ToInt(*whole);
    }
    }
    CastError();
}

double Variant::ToDouble() const
{
    switch (Kind()) {
    case VarKind::Empty:
        return 0.0;
    case VarKind::Null:
        CastError();
    case VarKind::Integer:
        return std::get<std::int32_t>(value_);
    case VarKind::Double:
        return std::get<double>(value_);
    case VarKind::Date:
        return std::get<DateTag>(value_).value;
    case VarKind::Currency:
        return static_cast<double>(std::get<Currency>(value_).tenThousandths) / static_cast<double>(kCurrencyScale);
    case VarKind::String:
    case VarKind::WString:
        return DecimalToDouble(ParseDecimalOrRaise(ToText()));
    }
    CastError();
}

Currency Variant::ToCurrency() const
{
    switch (Kind()) {
    case VarKind::Empty:
        return Currency{};
    case VarKind::Null:
        CastError();
    case VarKind::Integer:
        return Currency{std::get<std::int32_t>(value_) * kCurrencyScale};
    case VarKind::Double:
        return DoubleToCurrency(std::get<double>(value_));
    case VarKind::Date:
        return DoubleToCurrency(std::get<DateTag>(value_).value);
    case VarKind::Currency:
        return std::get<Currency>(value_);
    case VarKind::String:
    case VarKind::WString: {
        const auto scaled = ScaleDecimal(ParseDecimalOrRaise(ToText()), 4, false);
        if (!scaled)
            CastError();
        return Currency{*scaled};
    }
    }
    CastError();
}

std::string Variant::ToText() const
{
    switch (Kind()) {
    case VarKind::Empty:
        return {};
    case VarKind::Null:
        CastError();
    case VarKind::Integer:
        return std::to_string(std::get<std::int32_t>(value_));
    case VarKind::Double:
        return FormatDouble(std::get<double>(value_));
    case VarKind::Date:
        return FormatDateTime(std::get<DateTag>(value_).value);
    case VarKind::Currency:
        return FormatCurrency(std::get<Currency>(value_));
    case VarKind::String:
        return std::string(std::get<SharedText>(value_).View());
    case VarKind::WString:
        return Utf16ToUtf8(std::get<std::u16string>(value_));
    }
    CastError();
}

std::u16string Variant::ToWText() const
{
    if (Kind() == VarKind::WString)
        return std::get<std::u16string>(value_);
    return Utf8ToUtf16(ToText());
}

std::string Variant::ToTextLenient() const
{
    return IsNull() ? std::string() : ToText();
}

namespace {

// A currency against an integer, a double, a text or another currency, in exact
// ten-thousandths: a value with a finer fraction equals no currency.
bool CurrencyEquals(Currency currency, const Variant &other)
{
    switch (other.Kind()) {
    case VarKind::Currency:
        return other.ToCurrency() == currency;
    case VarKind::Integer:
        return std::int64_t{other.ToInt()} * kCurrencyScale == currency.tenThousandths;
    case VarKind::Double:
        return DoubleIsTenThousandths(other.ToDouble(), currency.tenThousandths);
    default: {
        const auto scaled = ScaleDecimal(ParseDecimalOrRaise(other.ToText()), 4, true);
        return scaled == currency.tenThousandths;
    }
    }
}

} // namespace

bool Variant::Equals(const Variant &other) const
{
    const VarKind mine = Kind();
    const VarKind theirs = other.Kind();
    if (mine == VarKind::Empty || theirs == VarKind::Empty)
        throw EVariantInvalidOpError();
    if (mine == VarKind::Null || theirs == VarKind::Null)
        return mine == theirs;
    if (mine == VarKind::Date || theirs == VarKind::Date)
        return ToDouble() == other.ToDouble();
    if (mine == VarKind::Currency)
        return CurrencyEquals(ToCurrency(), other);
    if (theirs == VarKind::Currency)
        return CurrencyEquals(other.ToCurrency(), *this);
    if (mine == VarKind::WString && theirs == VarKind::WString)
        return std::get<std::u16string>(value_) == std::get<std::u16string>(other.value_);
    if (mine == VarKind::String && theirs == VarKind::String)
        return std::get<SharedText>(value_).View() == std::get<SharedText>(other.value_).View();
    if (IsText(mine) && IsText(theirs))
        return ToText() == other.ToText();
    if (mine == VarKind::Integer && theirs == VarKind::Integer)
        return std::get<std::int32_t>(value_) == std::get<std::int32_t>(other.value_);
    return ToDouble() == other.ToDouble();
}

std::u16string VariantToWide(const Variant &v)
{
    return v.IsNull() ? std::u16string() : v.ToWText();
}

// Invalid input gives one U+FFFD per maximal ill-formed subsequence: a lead byte and the
// continuation bytes that fit it, or one stray byte. Overlong forms, surrogates and code
// points beyond U+10FFFF are ill-formed.
std::u16string Utf8ToUtf16(const std::string &utf8)
{
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        int length = 0;
        char32_t codePoint = 0;
        unsigned char low = 0x80; // range of the byte after the lead
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0Fu;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07u;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        std::size_t next = i + 1;
        bool complete = true;
        for (int k = 1; k < length; ++k, ++next) {
            const auto byte = next < utf8.size() ? static_cast<unsigned char>(utf8[next]) : 0;
            if (next >= utf8.size() || byte < low || byte > high) {
                complete = false;
                break;
            }
            codePoint = (codePoint << 6) | (byte & 0x3Fu);
            low = 0x80;
            high = 0xBF;
        }
        i = next; // the byte that broke the sequence starts the next one
        AppendUtf16(out, complete ? codePoint : kReplacement);
    }
    return out;
}

// An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string &utf16)
{
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        const char16_t unit = utf16[i];
        char32_t codePoint = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            codePoint = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{utf16[i + 1]} - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            codePoint = kReplacement;
        }
        AppendUtf8(out, codePoint);
    }
    return out;
}

} // namespace platform
