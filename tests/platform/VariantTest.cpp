/*
 * Pins down how a variant converts between number, currency, date and text, when two variants are
 * equal, how UTF-8 and UTF-16 turn into each other, and how texts share memory. Conversions and
 * comparisons are driven by tables whose rows name the expected result or the expected error, and
 * small helpers turn a row into checks. The Utf tests cover valid text in both directions and
 * broken input in each. The SharedText tests build texts through a block or a pool, drop the
 * builder and some of the texts, and check that the others keep their bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Errors.h"
#include "Variant.h"

using platform::Currency;
using platform::EVariantInvalidOpError;
using platform::EVariantTypeCastError;
using platform::Variant;

namespace {

// Each expectation is the converted value, or nothing when the conversion must raise
// "Invalid variant type conversion".
struct ConversionCase {
    // Shown in the failure trace, so a failing row can be found without counting.
    const char *what;
    Variant value;
    std::optional<std::int32_t> toInt;
    std::optional<double> toDouble;
    // Counted in ten-thousandths: 2.5 is expected as 25000.
    std::optional<std::int64_t> toCurrency;
    std::optional<std::string> toText;
};

Variant Str(const char *text)
{
    return Variant::FromString(text);
}

// Takes the raw count, not the amount: Cur(15000) is 1.5.
Variant Cur(std::int64_t tenThousandths)
{
    return Variant::FromCurrency(Currency{tenThousandths});
}

// One name for "must raise" that fits each of the optional columns, whatever its value type.
constexpr std::nullopt_t kRaises = std::nullopt;
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

std::vector<ConversionCase> ConversionCases()
{
    // Text becomes currency from its decimal digits. "0.00025" is 2.5 ten-thousandths, a tie that
    // gives 2, while "0.000250001" lies just above and gives 3. For "123456789012.34565" doubles
    // are about 0.000015 apart, too coarse to hold the tie that must round to the even ...3456. In
    // dates the fraction counts forward from midnight even before the epoch: -1.25 is day -1,
    // 1899-12-29, at 06:00. Midnight prints without a time, and a year past 9999 has no text.
    return {
        {"empty", Variant(), 0, 0.0, 0, ""},
        {"null", Variant::Null(), kRaises, kRaises, kRaises, kRaises},
        {"integer", Variant::FromInt(42), 42, 42.0, 420000, "42"},
        {"negative integer", Variant::FromInt(-7), -7, -7.0, -70000, "-7"},
        {"largest integer", Variant::FromInt(2147483647), 2147483647, 2147483647.0, 21474836470000, "2147483647"},
        {"double tie down to even", Variant::FromDouble(2.5), 2, 2.5, 25000, "2.5"},
        {"double tie up to even", Variant::FromDouble(3.5), 4, 3.5, 35000, "3.5"},
        {"negative double tie", Variant::FromDouble(-2.5), -2, -2.5, -25000, "-2.5"},
        {"negative double tie up", Variant::FromDouble(-3.5), -4, -3.5, -35000, "-3.5"},
        {"double just above a tie", Variant::FromDouble(2.5000000000000004), 3, 2.5000000000000004, 25000,
         "2.5000000000000004"},
        {"double shortest text", Variant::FromDouble(0.1 + 0.2), 0, 0.1 + 0.2, 3000, "0.30000000000000004"},
        {"double whole", Variant::FromDouble(100000.0), 100000, 100000.0, 1000000000, "100000"},
        {"double beyond integer and currency", Variant::FromDouble(1e20), kRaises, 1e20, kRaises, "1e+20"},
        {"double rounds beyond integer", Variant::FromDouble(2147483647.5), kRaises, 2147483647.5, 21474836475000,
         "2147483647.5"},
        {"double rounds to lowest integer", Variant::FromDouble(-2147483648.5), -2147483647 - 1, -2147483648.5,
         -21474836485000, "-2147483648.5"},
        {"currency", Cur(12345), 1, 1.2345, 12345, "1.2345"},
        {"currency tie up to even", Cur(15000), 2, 1.5, 15000, "1.5"},
        {"currency tie down to even", Cur(25000), 2, 2.5, 25000, "2.5"},
        {"negative currency tie", Cur(-35000), -4, -3.5, -35000, "-3.5"},
        {"currency above a tie", Cur(25001), 3, 2.5001, 25001, "2.5001"},
        {"tiny negative currency", Cur(-5), 0, -0.0005, -5, "-0.0005"},
        {"lowest currency", Cur(kInt64Min), kRaises, -922337203685477.5808, kInt64Min, "-922337203685477.5808"},
        {"date before the epoch", Variant::FromDate(-1.25), -1, -1.25, -12500, "1899-12-29 06:00:00"},
        {"date at the epoch", Variant::FromDate(0.0), 0, 0.0, 0, "1899-12-30"},
        {"date with noon tie", Variant::FromDate(45000.5), 45000, 45000.5, 450005000, "2023-03-15 12:00:00"},
        {"date beyond year 9999", Variant::FromDate(3e6), 3000000, 3e6, 30000000000, kRaises},
        {"text with blanks", Str(" 2.5 "), 2, 2.5, 25000, " 2.5 "},
        {"text tie up to even", Str("3.5"), 4, 3.5, 35000, "3.5"},
        {"text with sign and exponent", Str("-1.5e1"), -15, -15.0, -150000, "-1.5e1"},
        {"text currency tie down", Str("0.00025"), 0, 0.00025, 2, "0.00025"},
        {"text currency tie up", Str("-0.00015"), 0, -0.00015, -2, "-0.00015"},
        {"text currency above a tie", Str("0.000250001"), 0, 0.000250001, 3, "0.000250001"},
        {"text currency beyond a double's digits", Str("123456789012.34565"), kRaises, 123456789012.34565,
         1234567890123456, "123456789012.34565"},
        {"text rounds beyond integer", Str("2147483647.5"), kRaises, 2147483647.5, 21474836475000, "2147483647.5"},
        {"text rounds to lowest integer", Str("-2147483648.5"), -2147483647 - 1, -2147483648.5, -21474836485000,
         "-2147483648.5"},
        {"text leading point", Str(".5"), 0, 0.5, 5000, ".5"},
        {"text trailing point", Str("+5."), 5, 5.0, 50000, "+5."},
        {"text below a double", Str("1e-400"), 0, 0.0, 0, "1e-400"},
        {"text beyond a double", Str("1e400"), kRaises, kRaises, kRaises, "1e400"},
        {"wide text", Variant::FromWString(u"2.5"), 2, 2.5, 25000, "2.5"},
        {"wide non-ASCII text", Variant::FromWString(u"Gr\u00fc\u00dfe"), kRaises, kRaises, kRaises,
         "Gr\xc3\xbc\xc3\x9f" "e"},
    };
}

// The conversion comes as a callable so that it runs inside the macro, where a raised error can be
// caught. Values are compared exactly, doubles included, without a tolerance.
template <typename T, typename Convert>
void ExpectConversion(const char *what, const char *to, const std::optional<T> &expected, Convert convert)
{
    SCOPED_TRACE(std::string(what) + " to " + to);
    if (expected)
        EXPECT_EQ(convert(), *expected);
    else
        EXPECT_THROW(convert(), EVariantTypeCastError);
}

TEST(VariantConversion, EveryKindToEveryTarget)
{
    // The table is a temporary, but the range-based loop keeps it alive until its end, so the
    // reference is valid throughout.
    for (const ConversionCase &c : ConversionCases()) {
        ExpectConversion(c.what, "integer", c.toInt, [&] { return c.value.ToInt(); });
        ExpectConversion(c.what, "double", c.toDouble, [&] { return c.value.ToDouble(); });
        // Unwrapped to the raw count, so that currency is compared as an integer.
        ExpectConversion(c.what, "currency", c.toCurrency, [&] { return c.value.ToCurrency().tenThousandths; });
        ExpectConversion(c.what, "text", c.toText, [&] { return c.value.ToText(); });
    }
}

TEST(VariantConversion, TextThatIsNoNumberRaises)
{
    // Blanks around a number are accepted elsewhere, but not inside it or alone. A comma is no
    // decimal point, an exponent needs digits on both sides, and hex, currency signs, inf and nan
    // are refused. The last text is a full-width digit one, which does not count as a digit.
    for (const char *text : {"", "   ", "abc", "1,5", "1.5.2", "0x10", "$10", "inf", "nan", "1e", "e5", ".", "-",
                             "- 1", "1 2", "12abc", "\xef\xbc\x91"}) {
        SCOPED_TRACE(std::string("text \"") + text + "\"");
        const Variant value = Str(text);
        EXPECT_THROW(value.ToInt(), EVariantTypeCastError);
        EXPECT_THROW(value.ToDouble(), EVariantTypeCastError);
        EXPECT_THROW(value.ToCurrency(), EVariantTypeCastError);
        // The failed conversions leave the text readable as it is; even the empty text is still
        // text, unlike an empty variant, which converts to 0.
        EXPECT_EQ(value.ToText(), text);
    }
}

TEST(VariantConversion, DoubleTextReadsBackAsTheSameDouble)
{
    // Covers the extremes of the type, 5e-324 and 1.7976931348623157e308, and values around the
    // switch to exponent notation. 9007199254740993 is 2^53 + 1, which no double can hold, so the
    // literal itself already stands for 9007199254740992.
    for (const double value : {0.1, 1.0 / 3.0, 2.0 / 3.0, 123456.789, 1e-300, 5e-324, 1.7976931348623157e308, -0.1,
                               9007199254740993.0, 1e15, 1e16, 1e17}) {
        SCOPED_TRACE(value);
        const std::string text = Variant::FromDouble(value).ToText();
        EXPECT_EQ(Str(text.c_str()).ToDouble(), value) << text;
    }
    // The sign of a negative zero is dropped, so the text does not bring back the same bits,
    // although the two zeros compare equal.
    EXPECT_EQ(Variant::FromDouble(-0.0).ToText(), "0");
    // Kept out of the loop above because NaN never equals itself, so reading it back could not be
    // checked by comparison.
    const Variant notANumber = Variant::FromDouble(std::nan(""));
    EXPECT_EQ(notANumber.ToText(), "NaN");
    EXPECT_THROW(notANumber.ToInt(), EVariantTypeCastError);
    EXPECT_THROW(notANumber.ToCurrency(), EVariantTypeCastError);
    EXPECT_EQ(Variant::FromDouble(-std::numeric_limits<double>::infinity()).ToText(), "-INF");
}

TEST(VariantConversion, CurrencyTextReadsBackExactly)
{
    // The lowest count is the hard one: its magnitude is one more than the largest positive count,
    // so parsing the digits as a positive number and negating them afterwards would overflow.
    for (const std::int64_t count :
         {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}, std::int64_t{10}, std::int64_t{99990000},
          std::int64_t{1234567890123456789}, std::numeric_limits<std::int64_t>::max(), kInt64Min}) {
        const std::string text = Cur(count).ToText();
        EXPECT_EQ(Str(text.c_str()).ToCurrency().tenThousandths, count) << text;
    }
}

TEST(VariantConversion, CurrencyBeyondRangeRaises)
{
    // The largest amount ends in .5807, so .5808 is one ten-thousandth too much as a positive
    // amount, yet it is exactly the lowest negative one.
    EXPECT_THROW(Str("922337203685477.5808").ToCurrency(), EVariantTypeCastError);
    EXPECT_EQ(Str("-922337203685477.5808").ToCurrency().tenThousandths, kInt64Min);
    // 1e15 times 10000 is 1e19, past the 64-bit limit of about 9.22e18; -1e14 gives -1e18 and
    // fits.
    EXPECT_THROW(Variant::FromDouble(1e15).ToCurrency(), EVariantTypeCastError);
    EXPECT_EQ(Variant::FromDouble(-1e14).ToCurrency().tenThousandths, -1'000'000'000'000'000'000);
}

TEST(VariantText, StrictAndLenientAndWide)
{
    EXPECT_THROW(Variant::Null().ToText(), EVariantTypeCastError);
    EXPECT_THROW(Variant::Null().ToWText(), EVariantTypeCastError);
    // The lenient and the wide function turn null into empty text where the strict ones raise, so
    // through them a caller cannot tell null from an empty text.
    EXPECT_EQ(Variant::Null().ToTextLenient(), "");
    EXPECT_EQ(platform::VariantToWide(Variant::Null()), u"");

    EXPECT_EQ(Variant().ToTextLenient(), "");
    EXPECT_EQ(platform::VariantToWide(Variant()), u"");
    EXPECT_EQ(Cur(15000).ToTextLenient(), "1.5");
    EXPECT_EQ(platform::VariantToWide(Variant::FromInt(-42)), u"-42");
    // The wide side stores the emoji as a surrogate pair, so four bytes of UTF-8 become two UTF-16
    // units.
    EXPECT_EQ(platform::VariantToWide(Str("Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80")), u"Gr\u00fc\u00dfe \U0001F600");
    EXPECT_EQ(platform::VariantToWide(Variant::FromWString(u"\U0001F600")), u"\U0001F600");
}

// The comparison of two variants, row by row of the rules: each case is checked both
// ways round.
enum class Outcome { Equal, Unequal, InvalidOp, CastError };

// One pair with its expected outcome; the pair may be equal, unequal or raise one of two different
// errors.
struct EqualityCase {
    const char *what;
    Variant left;
    Variant right;
    Outcome outcome;
};

// Which rule applies depends on both kinds. An empty variant on either side is an invalid
// operation, even against another empty one. Null equals only null and never raises against other
// values, not even text that is no number. Two texts compare character by character, so "1.0" and
// "1" differ, but a text against a number or date is read as a number and raises when it is none.
// That is why a date does not equal its own printed form.
std::vector<EqualityCase> EqualityCases()
{
    const Variant empty;
    const Variant null = Variant::Null();
    // Currency is not compared by rounding the other side to four places: 1.0000 against the
    // double 1.00005 or the text "1.00004" is unequal. Still, 0.1 as currency equals the double
    // 0.1, although that double is not exactly a tenth.
    return {
        {"empty and empty", empty, empty, Outcome::InvalidOp},
        {"empty and null", empty, null, Outcome::InvalidOp},
        {"empty and zero", empty, Variant::FromInt(0), Outcome::InvalidOp},
        {"empty and empty text", empty, Str(""), Outcome::InvalidOp},
        {"null and null", null, null, Outcome::Equal},
        {"null and zero", null, Variant::FromInt(0), Outcome::Unequal},
        {"null and empty text", null, Str(""), Outcome::Unequal},
        {"null and text that is no number", null, Str("abc"), Outcome::Unequal},
        {"null and date", null, Variant::FromDate(0.0), Outcome::Unequal},
        {"date and equal double", Variant::FromDate(1.5), Variant::FromDouble(1.5), Outcome::Equal},
        {"date and other double", Variant::FromDate(1.0), Variant::FromDouble(1.0000001), Outcome::Unequal},
        {"date and integer", Variant::FromDate(2.0), Variant::FromInt(2), Outcome::Equal},
        {"date and currency", Variant::FromDate(1.5), Cur(15000), Outcome::Equal},
        {"date and number text", Variant::FromDate(1.5), Str("1.5"), Outcome::Equal},
        {"date and its own text", Variant::FromDate(0.0), Str("1899-12-30"), Outcome::CastError},
        {"date and date", Variant::FromDate(3.25), Variant::FromDate(3.25), Outcome::Equal},
        {"currency and integer", Cur(10000), Variant::FromInt(1), Outcome::Equal},
        {"currency and other integer", Cur(15000), Variant::FromInt(1), Outcome::Unequal},
        {"currency and double", Cur(15000), Variant::FromDouble(1.5), Outcome::Equal},
        {"currency and decimal double", Cur(1000), Variant::FromDouble(0.1), Outcome::Equal},
        {"currency and finer double, unrounded", Cur(10000), Variant::FromDouble(1.00005), Outcome::Unequal},
        {"currency and text", Cur(15000), Str("1.5000"), Outcome::Equal},
        {"currency and finer text, unrounded", Cur(10000), Str("1.00004"), Outcome::Unequal},
        {"currency and wide text", Cur(-25), Variant::FromWString(u"-0.0025"), Outcome::Equal},
        {"currency and text that is no number", Cur(0), Str("abc"), Outcome::CastError},
        {"currency and currency", Cur(7), Cur(7), Outcome::Equal},
        {"currency and other currency", Cur(7), Cur(8), Outcome::Unequal},
        {"same texts", Str("abc"), Str("abc"), Outcome::Equal},
        {"texts differing in case", Str("abc"), Str("ABC"), Outcome::Unequal},
        {"texts differing in length", Str("abc"), Str("abc "), Outcome::Unequal},
        {"number texts compared as texts", Str("1.0"), Str("1"), Outcome::Unequal},
        {"texts with a zero byte", Str("a"), Variant::FromString(std::string("a\0b", 3)), Outcome::Unequal},
        {"narrow and wide text", Str("Gr\xc3\xbc\xc3\x9f" "e"), Variant::FromWString(u"Gr\u00fc\u00dfe"),
         Outcome::Equal},
        {"narrow and wide text differing in case", Str("abc"), Variant::FromWString(u"abC"), Outcome::Unequal},
        {"wide and wide text", Variant::FromWString(u"x"), Variant::FromWString(u"x"), Outcome::Equal},
        {"two integers", Variant::FromInt(3), Variant::FromInt(3), Outcome::Equal},
        {"two other integers", Variant::FromInt(3), Variant::FromInt(4), Outcome::Unequal},
        {"double and integer", Variant::FromDouble(1.0), Variant::FromInt(1), Outcome::Equal},
        {"double and fractional integer", Variant::FromDouble(2.5), Variant::FromInt(2), Outcome::Unequal},
        {"double and double", Variant::FromDouble(0.1), Variant::FromDouble(0.1), Outcome::Equal},
        {"double and number text", Variant::FromDouble(0.1), Str("0.1"), Outcome::Equal},
        {"double and wide number text", Variant::FromDouble(2.5), Variant::FromWString(u"2.5"), Outcome::Equal},
        {"double and text that is no number", Variant::FromDouble(0.0), Str(""), Outcome::CastError},
        {"integer and number text", Variant::FromInt(1), Str(" 1.0 "), Outcome::Equal},
        {"integer and other number text", Variant::FromInt(1), Str("1.5"), Outcome::Unequal},
        {"integer and text that is no number", Variant::FromInt(1), Str("x"), Outcome::CastError},
    };
}

// Separates "unequal" from "cannot be compared": a raised error counts only if it is of the
// expected type, and one raised where a result was expected fails the test.
void ExpectOutcome(const Variant &left, const Variant &right, Outcome outcome)
{
    switch (outcome) {
    case Outcome::Equal:
        EXPECT_TRUE(left.Equals(right));
        break;
    case Outcome::Unequal:
        EXPECT_FALSE(left.Equals(right));
        break;
    case Outcome::InvalidOp:
        EXPECT_THROW(left.Equals(right), EVariantInvalidOpError);
        break;
    case Outcome::CastError:
        EXPECT_THROW(left.Equals(right), EVariantTypeCastError);
        break;
    }
}

TEST(VariantEquality, EveryRowOfTheRulesBothWaysRound)
{
    for (const EqualityCase &c : EqualityCases()) {
        SCOPED_TRACE(c.what);
        // The second call swaps the sides, so the result, including the type of error, must not
        // depend on which variant is asked.
        ExpectOutcome(c.left, c.right, c.outcome);
        ExpectOutcome(c.right, c.left, c.outcome);
    }
}

TEST(VariantErrors, Messages)
{
    // The texts are fixed word for word, so changing a message breaks this test on purpose.
    EXPECT_STREQ(EVariantTypeCastError().what(), "Invalid variant type conversion");
    EXPECT_STREQ(EVariantInvalidOpError().what(), "Invalid variant operation");
}

// A text in both encodings; how the pair is used, in one direction or both, is up to the test.
struct UtfCase {
    std::string utf8;
    std::u16string utf16;
};

TEST(Utf, ValidTextRoundTrips)
{
    // The rows sit at the borders of the encodings: U+FFFF is the last character that fits one
    // UTF-16 unit, U+1F600 needs two, and U+10FFFF is the last code point there is. The explicit
    // length of 9 keeps the embedded zero, where a plain literal would end at "zero".
    const std::vector<UtfCase> cases = {
        {"", u""},
        {"plain ASCII", u"plain ASCII"},
        {std::string("zero\0byte", 9), std::u16string(u"zero\0byte", 9)},
        {"\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9"},
        {"\xe6\x97\xa5\xe6\x9c\xac", u"\u65e5\u672c"},
        {"\xef\xbf\xbf", u"\uffff"},
        {"\xf0\x9f\x98\x80!", u"\U0001F600!"},
        {"\xf4\x8f\xbf\xbf", u"\U0010FFFF"},
    };
    for (const UtfCase &c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(platform::Utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(platform::Utf16ToUtf8(c.utf16), c.utf8);
    }
}

TEST(Utf, InvalidUtf8BecomesReplacementCharacters)
{
    // A sequence that starts well and then breaks off gives one replacement for its whole
    // beginning: E2 82 before x is one. Where the second byte is already impossible, the first is
    // replaced alone and the rest are judged afresh: A0 cannot follow ED, so ED A0 80 gives three.
    // These rows test one direction only, since a replacement character cannot lead back to the
    // bad bytes.
    const std::vector<UtfCase> cases = {
        {"\x80", u"\ufffd"},                                // stray continuation byte
        {"a\xc3", u"a\ufffd"},                              // cut off at the end
        {"\xe2\x82x", u"\ufffdx"},                          // cut off, one replacement for the part
        {"\xf0\x9f\x98", u"\ufffd"},                        // four-byte form cut off
        {"\xc0\xaf", u"\ufffd\ufffd"},                      // overlong
        {"\xe0\x80\xaf", u"\ufffd\ufffd\ufffd"},            // overlong three-byte form
        {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},            // encoded surrogate
        {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},  // beyond U+10FFFF
        {"\xff\xfe", u"\ufffd\ufffd"},                      // bytes that never occur
        {"\xc3(\xc3\xa9", u"\ufffd(\u00e9"},                // the breaking byte starts anew
    };
    for (const UtfCase &c : cases) {
        // Printed with escapes, because these bytes are not valid text for a log.
        SCOPED_TRACE(testing::PrintToString(c.utf8));
        EXPECT_EQ(platform::Utf8ToUtf16(c.utf8), c.utf16);
    }
}

TEST(Utf, UnpairedSurrogatesBecomeReplacementCharacters)
{
    // U+FFFD as UTF-8.
    const std::string replacement = "\xef\xbf\xbd";
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(1, char16_t{0xD800})), replacement);
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string{char16_t{0xDC00}, u'a'}), replacement + "a");
    // The first D83D is followed by another high surrogate and so stands alone; the second pairs
    // with DE00 to U+1F600. A converter that consumed two units after the first would lose the
    // emoji.
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string{char16_t{0xD83D}, char16_t{0xD83D}, char16_t{0xDE00}}),
              replacement + "\xf0\x9f\x98\x80");
}

} // namespace

// Texts made in one block: each reads back whole and alone (no neighbour's bytes, an
// embedded zero kept), stays good after the block's builder and the other texts are
// gone, compares equal to the same text made alone, and a text beyond the block's size
// still gets its own room.
TEST(SharedText, TextsOfOneBlockOutliveTheBlockAndEachOther)
{
    const std::string withZero("a\0b", 3);
    std::vector<Variant> kept;
    // Declared outside the inner scope, like the vector, so that both outlive the block's builder.
    Variant beyond;
    {
        // Room for exactly 7 + 3 + 3 = 13 bytes. The empty text adds nothing, so the block is full
        // when the fifth text comes and that one has to find room elsewhere.
        platform::TextBlock block(std::string("Ann Lee").size() + withZero.size() + std::string("Bea").size());
        Variant first = Variant::FromText(block.Add("Ann Lee"));
        kept.push_back(Variant::FromText(block.Add(withZero)));
        kept.push_back(Variant::FromText(block.Add("")));
        kept.push_back(Variant::FromText(block.Add("Bea")));
        beyond = Variant::FromText(block.Add("no room left for this one"));
        const Variant copy = first; // shares the bytes
        // Gives the variable a new text; the copy must still see the old bytes, so assigning may
        // not write into shared memory.
        first = Variant::FromString("changed");
        EXPECT_EQ(copy.ToText(), "Ann Lee");
        EXPECT_EQ(first.ToText(), "changed");
    }
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].ToText(), withZero);
    // An empty text stays a string and does not turn into an empty variant, which would raise when
    // compared.
    EXPECT_EQ(kept[1].Kind(), platform::VarKind::String);
    EXPECT_EQ(kept[1].ToText(), "");
    EXPECT_EQ(kept[2].ToText(), "Bea");
    EXPECT_EQ(beyond.ToText(), "no room left for this one");
    EXPECT_TRUE(kept[2].Equals(Variant::FromString(std::string("Bea"))));
    EXPECT_FALSE(kept[2].Equals(Variant::FromString("bea")));
    EXPECT_TRUE(kept[2].Equals(Variant::FromWString(u"Bea")));
    kept.erase(kept.begin()); // the others keep the block alive
    EXPECT_EQ(kept[1].ToText(), "Bea");
    // After the erase index 0 is the empty text and index 1 is "Bea", so this drops the last
    // variant holding "Bea" while another text of the block remains.
    kept[1] = kept[0];
    EXPECT_EQ(kept[1].ToText(), "");
}

// A pool puts texts one after another into blocks of its size: those that fit share the
// block (their bytes follow each other), the next that does not starts a new block, a
// large one that does not fit takes a block of its own without ending the shared one;
// every text reads back whole after the pool and the other texts are gone.
TEST(SharedText, PoolsShareBlocksAmongManyTexts)
{
    std::vector<Variant> kept;
    {
        // Sixteen bytes per block: the first four texts fill one exactly, 4 + 4 + 0 + 8. The next
        // starts with "q", and "a large text" (12) and "rs" still fit behind it, 15 in all. The
        // last text needs 14 and finds one byte left.
        platform::TextPool pool(16);
        for (const char *text : {"abcd", "efgh", "", "ijklmnop", "q", "a large text", "rs", "tuvwxyz0123456"})
            kept.push_back(Variant::FromText(pool.Add(text)));
    }
    const auto at = [&](std::size_t i) { return kept[i].ToText(); };
    EXPECT_EQ(at(0), "abcd");
    EXPECT_EQ(at(1), "efgh");
    EXPECT_EQ(at(2), "");
    EXPECT_EQ(at(3), "ijklmnop");
    EXPECT_EQ(at(4), "q");
    EXPECT_EQ(at(5), "a large text");
    EXPECT_EQ(at(6), "rs");
    EXPECT_EQ(at(7), "tuvwxyz0123456");
    // Removes the texts of the first block; what was at index 4 is now at 0, which the checks
    // below count on.
    kept.erase(kept.begin(), kept.begin() + 4); // the rest keep their blocks alive
    EXPECT_EQ(kept[0].ToText(), "q");
    EXPECT_EQ(kept[2].ToText(), "rs");
    EXPECT_EQ(kept[3].ToText(), "tuvwxyz0123456");
}

// The same, seen by where the bytes lie: which texts share a block.
TEST(SharedText, PoolBlocksFillInTurn)
{
    platform::TextPool pool(16);
    const platform::SharedText a = pool.Add("abcd");
    const platform::SharedText b = pool.Add("efgh");
    const platform::SharedText c = pool.Add("ijklmnop"); // fills the block exactly
    const platform::SharedText d = pool.Add("qrs");      // a new block
    const platform::SharedText large = pool.Add("a large text beyond"); // alone: larger than the block
    const platform::SharedText e = pool.Add("tu");       // on in the block of d
    // Adjacent addresses prove that the texts share a block and that nothing, not even a
    // terminating zero, lies between them.
    EXPECT_EQ(b.View().data(), a.View().data() + 4);
    EXPECT_EQ(c.View().data(), b.View().data() + 4);
    EXPECT_NE(d.View().data(), c.View().data() + 8);
    // The large text came in between, yet this one follows directly on the 3 bytes of "qrs", so
    // the shared block stayed open.
    EXPECT_EQ(e.View().data(), d.View().data() + 3);
    EXPECT_EQ(large.View(), "a large text beyond");
    EXPECT_EQ(std::string(a.View()) + std::string(b.View()) + std::string(c.View()), "abcdefghijklmnop");

    // 5 + 2 = 7: the last byte of a block must be usable, or the second text would land in a new
    // one.
    platform::TextPool exact(7);
    const platform::SharedText whole = exact.Add("whole");
    const platform::SharedText two = exact.Add("to");
    EXPECT_EQ(two.View().data(), whole.View().data() + 5) << "a pool of its texts' exact size is one block";
}

// A variant's text is its own: moving, copying and assigning over copies never lets one
// see a change to another.
TEST(SharedText, CopiesAreValues)
{
    Variant a = Variant::FromString("first");
    Variant b = a;
    Variant c = std::move(a);
    // After the move the variant is not read until it has a new value, so the test assumes nothing
    // about its moved-from content.
    a = Variant::FromString("second");
    b = b; // NOLINT(clang-diagnostic-self-assign-overloaded): assigning to itself keeps it
    EXPECT_EQ(a.ToText(), "second");
    EXPECT_EQ(b.ToText(), "first");
    EXPECT_EQ(c.ToText(), "first");
    // Changing one holder even to another kind must leave the text it shared with the other
    // untouched.
    c = Variant::FromInt(7);
    EXPECT_EQ(b.ToText(), "first");
    EXPECT_EQ(c.ToText(), "7");
}
