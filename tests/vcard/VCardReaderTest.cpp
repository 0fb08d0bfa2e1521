/*
 * Feeds small vCard files, written as byte literals, to parseVCards and compares the cards,
 * properties and problems that come back with literal expectations. Where many inputs share one
 * check, a table of named cases drives a parameterised suite, whose body either passes the case's
 * whole file or wraps its line in a card first. Helpers flatten a card or the problem list into
 * strings, so that one comparison covers all of it. The number of cards is asserted before a card
 * is indexed, because QList does not allow an index past its end. A few tests go on to change the
 * parsed parameters or to write a card out again.
 */
#include "VCardReader.h"
#include "VCardWriter.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace quillfen::vcard;

namespace {

// The length comes from the terminating zero, so this suits text only; data with zero bytes inside
// needs the constructor that takes a length, as the base64 and PNG tests use.
QByteArray bytes(const char *text)
{
    return QByteArray(text);
}

// "NAME=text" for each property of a card, the group and parameters left out.
QStringList values(const VCard &card)
{
    QStringList out;
    // Binary properties show as a fixed word: their content is not text, and tests that care about
    // it compare `binary` directly.
    for (const VCardProperty &p : card.properties)
        out.append(p.name + QLatin1Char('=') + (p.isBinary ? QStringLiteral("<binary>") : p.value()));
    return out;
}

// Names each case of a table after its `name`.
struct NameOf {
    // The call operator is the template, not the struct, so one NameOf() serves every table whose
    // case type has a `name`. GoogleTest accepts only letters, digits and underscores in these
    // names and wants them unique within one table.
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &tested) const
    {
        return tested.param.name;
    }
};

// The line numbers become text in the order of the problem list, so a comparison checks their
// number and order too, and a table row can hold them as a plain string list.
QStringList problemLines(const VCardParseResult &result)
{
    QStringList out;
    for (const VCardProblem &p : result.problems)
        out.append(QString::number(p.line));
    return out;
}

struct LineEndCase {
    const char *name;
    QByteArray data;
};

// Carries no state of its own; it only ties the table of line ends to the test body.
class LineEnds : public ::testing::TestWithParam<LineEndCase> {};

// The same two cards with every kind of line end, and folds with space and tab.
TEST_P(LineEnds, GiveTheSameCardsAndLineNumbers)
{
    const VCardParseResult result = parseVCards(GetParam().data);
    // Stops the test here when the count is wrong, since the checks below index both cards.
    ASSERT_EQ(result.cards.size(), 2);
    EXPECT_TRUE(result.problems.isEmpty());
    // Unfolding drops exactly one blank from each continuation line and keeps the rest. "folded
    // with" + "  a space and" + tab + " a tab" loses one space and the tab, and the second blank
    // of each line remains as the space between the words.
    EXPECT_EQ(values(result.cards[0]), (QStringList{"FN=Ann Lee", "NOTE=folded with a space and a tab"}));
    EXPECT_EQ(values(result.cards[1]), (QStringList{"FN=Bo"}));
    EXPECT_EQ(result.cards[0].properties[1].line, 4);
    EXPECT_EQ(result.cards[1].line, 8);
    EXPECT_EQ(result.cards[1].properties[0].line, 10);
}

// Puts the given line end after each of the eleven lines, the last one included. The fold lines
// start with two blanks, of which the reader must remove just the first.
QByteArray withEnds(const char *crlf)
{
    const char *lines[] = {"BEGIN:VCARD", "VERSION:3.0", "FN:Ann Lee", "NOTE:folded with", "  a space and", "\t a tab",
                           "END:VCARD", "BEGIN:VCARD", "VERSION:4.0", "FN:Bo", "END:VCARD"};
    QByteArray out;
    for (const char *line : lines)
        out.append(line).append(crlf);
    return out;
}

// The line numbers are the same for all cases, so CR CR LF has to count as one line end and not as
// two or three. "mixed" switches between the kinds inside one file, even within a fold, and leaves
// the last line without any end. In "utf8bom" the mark must be gone before the first line is
// compared with BEGIN:VCARD.
INSTANTIATE_TEST_SUITE_P(
    Reader, LineEnds,
    ::testing::Values(LineEndCase{"lf", withEnds("\n")}, LineEndCase{"crlf", withEnds("\r\n")},
                      LineEndCase{"cr", withEnds("\r")}, LineEndCase{"crcrlf", withEnds("\r\r\n")},
                      LineEndCase{"mixed",
                                  bytes("BEGIN:VCARD\r\nVERSION:3.0\nFN:Ann Lee\r\r\nNOTE:folded with\r  a space "
                                        "and\n\t a tab\r\nEND:VCARD\nBEGIN:VCARD\rVERSION:4.0\r\nFN:Bo\nEND:VCARD")},
                      LineEndCase{"utf8bom", "\xEF\xBB\xBF" + withEnds("\r\n")}),
    NameOf());

// Writes the byte order mark and then two bytes for each UTF-16 unit. QString already holds
// characters beyond U+FFFF as two units, so they need no special case.
QByteArray utf16(const QByteArray &utf8, bool littleEndian)
{
    const QString text = QString::fromUtf8(utf8);
    QByteArray out = littleEndian ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2);
    for (QChar c : text) {
        // For Ω, U+03A9, the high byte is 03 and the low byte A9: little endian writes A9 03, big
        // endian 03 A9. ASCII letters give a zero byte, which QByteArray stores like any other.
        const char hi = static_cast<char>(c.unicode() >> 8);
        const char lo = static_cast<char>(c.unicode() & 0xFF);
        out.append(littleEndian ? lo : hi).append(littleEndian ? hi : lo);
    }
    return out;
}

TEST(Reader, ReadsUtf16WithEitherByteOrderMark)
{
    const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Zoë Ωmega\r\nEND:VCARD\r\n";
    // The text is the same both times, so a difference can only come from how the byte order mark
    // is read.
    for (bool little : {true, false}) {
        const VCardParseResult result = parseVCards(utf16(card, little));
        ASSERT_EQ(result.cards.size(), 1) << little;
        EXPECT_EQ(result.cards[0].properties[0].value(), QStringLiteral("Zoë Ωmega"));
        EXPECT_TRUE(result.problems.isEmpty());
    }
}

TEST(Reader, KeepsVersionsOfMixedCards)
{
    // The versions come in the order 2.1, 4.0, 3.0, so a version carried over from the card
    // before, or one taken for the whole file, gives a wrong answer for at least one card.
    const VCardParseResult result = parseVCards(
        "BEGIN:VCARD\nVERSION:2.1\nFN:a\nEND:VCARD\nBEGIN:VCARD\nVERSION:4.0\nFN:b\nEND:VCARD\n"
        "BEGIN:VCARD\nVERSION:3.0\nFN:c\nEND:VCARD\n");
    ASSERT_EQ(result.cards.size(), 3);
    EXPECT_EQ(result.cards[0].version, VCardVersion::V21);
    EXPECT_EQ(result.cards[1].version, VCardVersion::V40);
    EXPECT_EQ(result.cards[2].version, VCardVersion::V30);
}

TEST(Reader, DecodesQuotedPrintableWithSoftBreaks)
{
    // The N value is empty up to its first soft break, so the reader must go on although nothing
    // follows the colon but '='. The NOTE ends in a soft break followed by an empty line: that
    // empty line is taken as the value's last piece, and TITLE is again a property of its own.
    const VCardParseResult result = parseVCards(
        "BEGIN:VCARD\r\nVERSION:2.1\r\n"
        "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=\r\nBr=C3=BCning;=\r\nMichael\r\n"
        "NOTE;QUOTED-PRINTABLE:line one=0D=0Aline =\r\ntwo=\r\n\r\n"
        "TITLE:ends in =\r\n"
        "ORG:not QP =41\r\n"
        "END:VCARD\r\n");
    ASSERT_EQ(result.cards.size(), 1);
    const VCard &card = result.cards[0];
    ASSERT_EQ(card.properties.size(), 4);
    // Decoding and joining give "Brüning;Michael", which is then split at the semicolon. The bytes
    // C3 BC are one letter in UTF-8, so the charset applies after the =XX pairs have become bytes.
    EXPECT_EQ(card.properties[0].components(), (QStringList{"Brüning", "Michael"}));
    // The encoded CR LF pair becomes a single newline, while the soft break between "line " and
    // "two" leaves nothing behind.
    EXPECT_EQ(card.properties[1].value(), QStringLiteral("line one\nline two"));
    // Without QUOTED-PRINTABLE a final '=' is text, and the next line a property.
    EXPECT_EQ(card.properties[2].value(), QStringLiteral("ends in ="));
    EXPECT_EQ(card.properties[3].value(), QStringLiteral("not QP =41"));
    // Lines used up by soft breaks are counted: N takes 3 to 5, NOTE takes 6 to 8 with the empty
    // line, TITLE is 9 and ORG 10.
    EXPECT_EQ(card.properties[3].line, 10);
}

TEST(Reader, DecodesBase64InBothSpellings)
{
    // The length is given because the data starts with a zero byte, where a plain literal would
    // end. Seven bytes make twelve base64 characters, the last two of them padding, so the padding
    // is tested too.
    const QByteArray data = QByteArray("\x00\x01\xFFpng\x89", 7);
    const QByteArray b64 = data.toBase64();
    // The first card uses the 2.1 spelling, splits the data with a fold after four characters and
    // ends it with an empty line. The second uses the short "b" and keeps the data on one line.
    // Both must give the same bytes.
    const VCardParseResult result = parseVCards(
        "BEGIN:VCARD\nVERSION:2.1\nPHOTO;ENCODING=BASE64;JPEG:" + b64.left(4) + "\n " + b64.mid(4) +
        "\n\nEND:VCARD\nBEGIN:VCARD\nVERSION:3.0\nLOGO;ENCODING=b;TYPE=PNG:" + b64 + "\nEND:VCARD\n");
    ASSERT_EQ(result.cards.size(), 2);
    for (const VCard &card : result.cards) {
        ASSERT_EQ(card.properties.size(), 1);
        EXPECT_TRUE(card.properties[0].isBinary);
        EXPECT_EQ(card.properties[0].binary, data);
    }
    // JPEG stands in the parameters without a name and is still found as a type, whatever its
    // case.
    EXPECT_TRUE(result.cards[0].properties[0].params.hasType(QStringLiteral("jpeg")));
    EXPECT_TRUE(result.problems.isEmpty());
}

TEST(Reader, ReportsDamagedBase64AndKeepsTheProperty)
{
    const VCardParseResult result = parseVCards("BEGIN:VCARD\nVERSION:3.0\nFN:x\nPHOTO;ENCODING=b:QUJD*\nEND:VCARD\n");
    ASSERT_EQ(result.cards.size(), 1);
    ASSERT_EQ(result.cards[0].properties.size(), 2);
    EXPECT_TRUE(result.cards[0].properties[1].isBinary);
    EXPECT_EQ(problemLines(result), QStringList{"4"});
}

struct CharsetCase {
    const char *name;
    QByteArray line;  // one property line, in the charset's bytes
    QString expected;
    bool reported;    // a guess or an invalid byte is reported
};

class Charsets : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(Charsets, DecodeAsDocumented)
{
    // The card is 2.1, the version in which a declared CHARSET is followed even when the bytes
    // would also pass as UTF-8. The charset's raw bytes go in between ASCII lines, so the file as
    // a whole need not be valid in any one encoding.
    const VCardParseResult result = parseVCards("BEGIN:VCARD\r\nVERSION:2.1\r\n" + GetParam().line + "\r\nEND:VCARD\r\n");
    ASSERT_EQ(result.cards.size(), 1);
    // Looked up by name, because one case adds a NOTE after the FN.
    const VCardProperty *fn = result.cards[0].find(QStringLiteral("FN"));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn->value(), GetParam().expected);
    // Checks only whether something was reported, not how many problems there are or on which
    // line.
    EXPECT_EQ(!result.problems.isEmpty(), GetParam().reported);
}

// Without a CHARSET, valid UTF-8 is taken silently, and every other choice is a guess and
// reported. The bytes CA E8 BF E2 are not valid UTF-8, so FN takes the Windows-1251 that NOTE
// declares one line later, which means the whole card has to be seen first. With no such hint E9
// and 80 are read as Windows-1252. The byte 81 has no character there, so Latin-1 comes last and
// gives U+0081. An invalid byte under a declared charset becomes U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Reader, Charsets,
    ::testing::Values(
        CharsetCase{"ShiftJis", "FN;CHARSET=SHIFT_JIS:\x88\xc0\x93\xa1", QStringLiteral("安藤"), false},
        CharsetCase{"Windows1251", "FN;CHARSET=Windows-1251:\xca\xe8\xbf\xe2", QStringLiteral("Київ"), false},
        CharsetCase{"Windows1252", "FN;CHARSET=windows-1252:Andr\xe9 \x80", QStringLiteral("André €"), false},
        CharsetCase{"QuotedCharset", "FN;CHARSET=\"UTF-8\":Jos\xc3\xa9", QStringLiteral("José"), false},
        CharsetCase{"QuotedPrintableLatin1", "FN;CHARSET=ISO-8859-1;QUOTED-PRINTABLE:J=F6rg", QStringLiteral("Jörg"), false},
        CharsetCase{"UndeclaredUtf8", "FN:Jos\xc3\xa9", QStringLiteral("José"), false},
        CharsetCase{"UndeclaredTakesTheCardsCharset", "FN:\xca\xe8\xbf\xe2\r\nNOTE;CHARSET=Windows-1251:x",
                    QStringLiteral("Київ"), true},
        CharsetCase{"UndeclaredWindows1252", "FN:Andr\xe9 \x80", QStringLiteral("André €"), true},
        CharsetCase{"UndeclaredLatin1Last", "FN:a\x81z", QStringLiteral("a\u0081z"), true},
        CharsetCase{"DeclaredButInvalid", "FN;CHARSET=UTF-8:ok\x80", QStringLiteral("ok\uFFFD"), true},
        CharsetCase{"UnknownCharsetFallsBack", "FN;CHARSET=X-NOPE:Jos\xc3\xa9", QStringLiteral("José"), true}),
    NameOf());

TEST(Reader, AStaleCharsetYieldsToUtf8FromVersion30On)
{
    // "Київ" in UTF-8 is also a valid run of Windows-1251 bytes; only 2.1 cards mean what
    // their CHARSET says, and nothing of it goes out again.
    const QByteArray label = "LABEL;CHARSET=windows-1251:\xd0\x9a\xd0\xb8\xd1\x97\xd0\xb2";
    // The word is four letters in eight bytes. Read as Windows-1251 each byte is a letter or sign
    // of its own, so the first pair, D0 9A, gives U+0420 and U+0459; read as UTF-8 it gives the
    // one letter К. The 2.1 card expects the first reading, 3.0 and 4.0 the second.
    for (const auto &[version, expected] : {std::pair{"2.1", QStringLiteral("\u0420\u0459\u0420\u0451\u0421\u2014\u0420\u0406")},
                                            std::pair{"3.0", QStringLiteral("Київ")},
                                            std::pair{"4.0", QStringLiteral("Київ")}}) {
        SCOPED_TRACE(version);
        const VCardParseResult result =
            parseVCards("BEGIN:VCARD\r\nVERSION:" + QByteArray(version) + "\r\nFN:x\r\n" + label + "\r\nEND:VCARD\r\n");
        ASSERT_EQ(result.cards.size(), 1);
        const VCardProperty *read = result.cards[0].find(QStringLiteral("LABEL"));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->value(), expected);
        // Both output versions are tried for each input version, so the parameter must be dropped
        // even when the card is written in the version it was read from.
        for (const VCardVersion out : {VCardVersion::V30, VCardVersion::V40})
            EXPECT_FALSE(writeVCard(result.cards[0], out).contains("CHARSET")) << writeVCard(result.cards[0], out).toStdString();
    }
}

TEST(Reader, JoinsAFoldThatSplitsAMultiByteCharacter)
{
    // "é" is C3 A9; the fold falls between the two bytes.
    const VCardParseResult result = parseVCards("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Jos\xc3\r\n \xa9 Ortiz\r\nEND:VCARD\r\n");
    ASSERT_EQ(result.cards.size(), 1);
    // The lines must be joined as bytes before they are decoded. Decoded one by one, C3 at the end
    // of one line and A9 at the start of the next would both be invalid, and the problem list
    // would not be empty.
    EXPECT_EQ(result.cards[0].properties[0].value(), QStringLiteral("José Ortiz"));
    EXPECT_TRUE(result.problems.isEmpty());
}

struct EscapeCase {
    const char *name;
    // The VERSION line and one property line, with CR LF between them, since the meaning of a
    // backslash depends on the version.
    QByteArray line;
    QStringList components;  // value() split at unescaped ';'
};

class Escapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escapes, ResolveAsTheVersionDefines)
{
    const VCardParseResult result = parseVCards("BEGIN:VCARD\r\n" + GetParam().line + "\r\nEND:VCARD\r\n");
    ASSERT_EQ(result.cards.size(), 1);
    ASSERT_EQ(result.cards[0].properties.size(), 1);
    EXPECT_EQ(result.cards[0].properties[0].components(), GetParam().components);
}

// In 3.0 and 4.0 a backslash before a comma, semicolon, colon or quote goes away, and \n and \N
// both become a newline. In 2.1 a backslash is text unless it guards a separator, so "C:\dir"
// stays whole. A bare semicolon splits N there but not NOTE. Empty components at the end are kept,
// which is why the first N has five.
INSTANTIATE_TEST_SUITE_P(
    Reader, Escapes,
    ::testing::Values(
        EscapeCase{"Structured30", "VERSION:3.0\r\nN:Doe\\;Smith;John\\, Jr.;a\\\\b;;", {"Doe;Smith", "John, Jr.", "a\\b", "", ""}},
        EscapeCase{"NewlineBothCases", "VERSION:4.0\r\nNOTE:one\\ntwo\\Nthree", {"one\ntwo\nthree"}},
        EscapeCase{"EscapedColon30", "VERSION:3.0\r\nURL:http\\://example.org", {"http://example.org"}},
        EscapeCase{"NeedlessEscape30", "VERSION:3.0\r\nNOTE:say \\\"hi\\\"", {"say \"hi\""}},
        EscapeCase{"BackslashIsText21", "VERSION:2.1\r\nNOTE:C:\\dir", {"C:\\dir"}},
        EscapeCase{"SemicolonIsText21", "VERSION:2.1\r\nNOTE:a;b", {"a;b"}},
        EscapeCase{"Structured21", "VERSION:2.1\r\nN:Doe\\;Smith;John", {"Doe;Smith", "John"}}),
    NameOf());

struct CanonicalTextCase {
    const char *name;
    QByteArray line;
    QString text;  // the property's text: its escapes in the 4.0 form
};

class CanonicalText : public ::testing::TestWithParam<CanonicalTextCase> {};

// The text itself, not only what it unescapes to: a value already in the 4.0 form stays
// as it is, and every other one is rewritten into it.
TEST_P(CanonicalText, HoldsEscapesInThe40Form)
{
    const VCardParseResult result = parseVCards("BEGIN:VCARD\r\n" + GetParam().line + "\r\nEND:VCARD\r\n");
    ASSERT_EQ(result.cards.size(), 1);
    ASSERT_EQ(result.cards[0].properties.size(), 1);
    // Compares the stored form with its backslashes; value() would hide the difference between an
    // escaped separator and a bare one.
    EXPECT_EQ(result.cards[0].properties[0].text, GetParam().text);
}

// The 4.0 form keeps a backslash before a comma, a semicolon, another backslash or a lower-case n,
// and no others. In 2.1, "C:\dir\, x" becomes "C:\\dir\, x": the first backslash is text and is
// doubled, the second already guards the comma. Bare separators in a 2.1 NOTE are text and gain a
// backslash, but in N and CATEGORIES they still separate and stay bare. CR LF and a lone LF from
// quoted-printable both end as \n.
INSTANTIATE_TEST_SUITE_P(
    Reader, CanonicalText,
    ::testing::Values(
        CanonicalTextCase{"AlreadyCanonical30", "VERSION:3.0\r\nNOTE:a\\,b\\;c\\\\d\\ne", "a\\,b\\;c\\\\d\\ne"},
        CanonicalTextCase{"BareSeparators40", "VERSION:4.0\r\nADR:;;Main St;Town", ";;Main St;Town"},
        CanonicalTextCase{"UpperCaseNewline40", "VERSION:4.0\r\nNOTE:one\\ntwo\\Nthree", "one\\ntwo\\nthree"},
        CanonicalTextCase{"EscapedColon30", "VERSION:3.0\r\nURL:http\\://example.org", "http://example.org"},
        CanonicalTextCase{"NeedlessEscape40", "VERSION:4.0\r\nNOTE:say \\\"hi\\\"\\, ok", "say \"hi\"\\, ok"},
        CanonicalTextCase{"TrailingBackslash40", "VERSION:4.0\r\nNOTE:end\\", "end\\\\"},
        CanonicalTextCase{"BackslashIsText21", "VERSION:2.1\r\nNOTE:C:\\dir\\, x", "C:\\\\dir\\, x"},
        CanonicalTextCase{"SeparatorsAreText21", "VERSION:2.1\r\nNOTE:a;b,c", "a\\;b\\,c"},
        CanonicalTextCase{"Structured21", "VERSION:2.1\r\nN:Doe\\;Smith;John", "Doe\\;Smith;John"},
        CanonicalTextCase{"List21", "VERSION:2.1\r\nCATEGORIES:a,b\\,c", "a,b\\,c"},
        CanonicalTextCase{"LineBreaksFromQuotedPrintable21", "VERSION:2.1\r\nNOTE;QUOTED-PRINTABLE:one=0D=0Atwo=0Athree",
                          "one\\ntwo\\nthree"}),
    NameOf());

TEST(Reader, NormalisesParameters)
{
    const VCardParseResult result = parseVCards(
        "BEGIN:VCARD\r\nVERSION:2.1\r\nTEL;CELL;PREF:1\r\nTEL;type=WORK;type=Voice:2\r\n"
        "TEL;TYPE=\"voice,home\";VALUE=URI:tel:3\r\nitem1.EMAIL;x-custom=\"a;b:c\":a@b.c\r\n"
        "item1.X-ABLabel:_$!<Other>!$_\r\nNOTE;QUOTED-PRINTABLE;CHARSET=UTF-8:x\r\nEND:VCARD\r\n");
    ASSERT_EQ(result.cards.size(), 1);
    const QList<VCardProperty> &p = result.cards[0].properties;
    ASSERT_EQ(p.size(), 6);
    // Types come out in lower case, whether written bare, with TYPE= several times, or as one
    // quoted list.
    EXPECT_EQ(p[0].params.values("TYPE"), (QStringList{"cell", "pref"}));
    // A PREF type counts as preference 1; with no preference stated the answer is 100, the weakest
    // value.
    EXPECT_EQ(p[0].preference(), 1);
    EXPECT_EQ(p[1].params.values("TYPE"), (QStringList{"work", "voice"}));
    EXPECT_EQ(p[1].preference(), 100);
    EXPECT_EQ(p[2].params.values("TYPE"), (QStringList{"voice", "home"}));
    EXPECT_EQ(p[2].params.first("VALUE"), QStringLiteral("uri"));
    EXPECT_EQ(p[3].group, QStringLiteral("item1"));
    EXPECT_EQ(p[3].name, QStringLiteral("EMAIL"));
    // Inside quotes neither the semicolon nor the colon ends anything; without that rule the value
    // would start at "b:c".
    EXPECT_EQ(p[3].params.first("X-CUSTOM"), QStringLiteral("a;b:c"));
    EXPECT_EQ(p[3].value(), QStringLiteral("a@b.c"));
    EXPECT_EQ(p[4].group, QStringLiteral("item1"));
    EXPECT_EQ(p[4].name, QStringLiteral("X-ABLABEL"));
    EXPECT_EQ(p[5].params.first("ENCODING"), QStringLiteral("QUOTED-PRINTABLE"));
    // A bare word is normally a type, but QUOTED-PRINTABLE is recognised as an encoding and must
    // not show up as a type as well.
    EXPECT_FALSE(p[5].params.has("TYPE"));
}

TEST(Reader, KeepsRawBytesAndSourceLines)
{
    const VCardParseResult result = parseVCards("BEGIN:VCARD\nVERSION:2.1\nNOTE;QUOTED-PRINTABLE:a=3Db\nEND:VCARD\n");
    ASSERT_EQ(result.cards.size(), 1);
    EXPECT_EQ(result.cards[0].properties[0].raw, QByteArray("a=3Db"));
    EXPECT_EQ(result.cards[0].properties[0].value(), QStringLiteral("a=b"));
    EXPECT_EQ(result.cards[0].properties[0].line, 3);
}

// Only a transfer-encoded value keeps its bytes as the file had them (unfolded, joined
// across soft breaks); a plain value's bytes are its text.
TEST(Reader, KeepsRawBytesOfTransferEncodedValuesOnly)
{
    const VCardParseResult result = parseVCards(
        "BEGIN:VCARD\nVERSION:2.1\n"
        "NOTE;ENCODING=QUOTED-PRINTABLE:one=\n=3D two\n"
        "PHOTO;ENCODING=BASE64:QU\n JD\n"
        "TITLE;CHARSET=UTF-8:Ch=C3=A9f\n"
        "FN:Ann\n"
        "END:VCARD\n");
    ASSERT_EQ(result.cards.size(), 1);
    const QList<VCardProperty> &p = result.cards[0].properties;
    ASSERT_EQ(p.size(), 4);
    // The '=' at the end of the first line is the soft break and is gone; the one kept belongs to
    // "=3D", which opens the next line. Decoding that gives "one= two".
    EXPECT_EQ(p[0].raw, QByteArray("one=3D two"));
    EXPECT_EQ(p[0].value(), QStringLiteral("one= two"));
    EXPECT_EQ(p[1].raw, QByteArray("QUJD"));
    EXPECT_EQ(p[1].binary, QByteArray("ABC"));
    // A CHARSET alone does not make a value quoted-printable, so "=C3=A9" stays as typed and there
    // are no separate raw bytes to keep.
    EXPECT_TRUE(p[2].raw.isEmpty());
    EXPECT_EQ(p[2].value(), QStringLiteral("Ch=C3=A9f"));
    EXPECT_TRUE(p[3].raw.isEmpty());
    EXPECT_EQ(p[3].value(), QStringLiteral("Ann"));
}

struct MalformedCase {
    const char *name;
    QByteArray data;
    QStringList cards;         // FN of each card kept, in file order
    QStringList problemLines;  // lines reported
};

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, KeepsWhatItCanAndReportsTheRest)
{
    const VCardParseResult result = parseVCards(GetParam().data);
    QStringList names;
    // A card without FN would show as "-", so a kept but damaged card still counts in the
    // comparison.
    for (const VCard &card : result.cards)
        names.append(card.find(QStringLiteral("FN")) ? card.find(QStringLiteral("FN"))->value() : QStringLiteral("-"));
    EXPECT_EQ(names, GetParam().cards);
    EXPECT_EQ(problemLines(result), GetParam().problemLines);
    EXPECT_FALSE(result.notVCard);
}

// Cards stand in the order of their BEGIN lines and problems in the order of their lines. A card
// without END is reported at its BEGIN, so "MissingEndBeforeNext" gives 1 for the open card and 3
// for the BEGIN found inside it. Neighbouring lines of text outside cards make one report, at the
// first of them. A soft break does not swallow END:VCARD, and END with a parameter is not a
// boundary. An unknown version is reported while its card is kept.
INSTANTIATE_TEST_SUITE_P(
    Reader, Malformed,
    ::testing::Values(
        MalformedCase{"MissingEndAtEof", "BEGIN:VCARD\nVERSION:3.0\nFN:a\n", {"a"}, {"1"}},
        MalformedCase{"MissingEndBeforeNext", "BEGIN:VCARD\nFN:a\nBEGIN:VCARD\nFN:b\nEND:VCARD\n", {"a", "b"}, {"1", "3"}},
        MalformedCase{"MissingBegin", "VERSION:3.0\nFN:a\nEND:VCARD\nBEGIN:VCARD\nFN:b\nEND:VCARD\n", {"a", "b"}, {"1"}},
        MalformedCase{"Nested", "BEGIN:VCARD\nFN:outer\nBEGIN:VCARD\nFN:inner\nEND:VCARD\nTEL:1\nEND:VCARD\n",
                      {"outer", "inner"}, {"3"}},
        MalformedCase{"StrayEnd", "END:VCARD\nBEGIN:VCARD\nFN:a\nEND:VCARD\n", {"a"}, {"1"}},
        MalformedCase{"CommentsAndBlankLines", "# exported\nBEGIN:VCARD\n\nFN:a\n# note\n\nEND:VCARD\n\n", {"a"}, {}},
        MalformedCase{"TextOutsideCards", "BEGIN:VCARD\nFN:a\nEND:VCARD\ngarbage\nmore\nBEGIN:VCARD\nFN:b\nEND:VCARD\n",
                      {"a", "b"}, {"4"}},
        MalformedCase{"LineWithoutColon", "BEGIN:VCARD\nFN:a\nthis is not a property\n;odd:x\nEND:VCARD\n", {"a"}, {"3", "4"}},
        MalformedCase{"QuotedPrintableRunningIntoEnd",
                      "BEGIN:VCARD\nVERSION:2.1\nFN:a\nNOTE;QUOTED-PRINTABLE:x=\nEND:VCARD\n", {"a"}, {}},
        MalformedCase{"PropertyNamedEnd", "BEGIN:VCARD\nFN:a\nEND;X=1:VCARD\nEND:VCARD\n", {"a"}, {"3"}},
        MalformedCase{"UnknownVersion", "BEGIN:VCARD\nVERSION:5.0\nFN:a\nEND:VCARD\n", {"a"}, {"2"}}),
    NameOf());

TEST(Reader, NestedCardKeepsTheOuterCardsLaterProperties)
{
    const VCardParseResult result =
        parseVCards("BEGIN:VCARD\nFN:outer\nBEGIN:VCARD\nFN:inner\nEND:VCARD\nTEL:1\nEND:VCARD\n");
    ASSERT_EQ(result.cards.size(), 2);
    // After the inner END the outer card is open again and takes the TEL. It also comes first in
    // the result, although it is finished last.
    EXPECT_EQ(values(result.cards[0]), (QStringList{"FN=outer", "TEL=1"}));
    EXPECT_EQ(values(result.cards[1]), (QStringList{"FN=inner"}));
}

TEST(Reader, ReadsAVeryLongLine)
{
    // One line of 1,048,576 characters without a fold. They are ASCII, so the number of characters
    // read must equal the number of bytes.
    const QByteArray note(1 << 20, 'x');
    const VCardParseResult result = parseVCards("BEGIN:VCARD\nFN:a\nNOTE:" + note + "\nEND:VCARD\n");
    ASSERT_EQ(result.cards.size(), 1);
    EXPECT_EQ(result.cards[0].properties[1].value().size(), note.size());
}

// Properties written with the same head share what was read from it; changing one of
// them must leave the others as the file gave them.
TEST(Reader, PropertiesWithTheSameHeadStayIndependent)
{
    // Not const, because the first card's property is changed in place below, while the second
    // card still lies in the same result.
    VCardParseResult result = parseVCards("BEGIN:VCARD\nVERSION:4.0\nitem1.EMAIL;TYPE=work:a@x\nEND:VCARD\n"
                                          "BEGIN:VCARD\nVERSION:4.0\nitem1.EMAIL;TYPE=work:b@x\nEND:VCARD\n");
    ASSERT_EQ(result.cards.size(), 2);
    VCardProperty &first = result.cards[0].properties[0];
    first.params.add(QStringLiteral("TYPE"), QStringLiteral("home"));
    first.params.add(QStringLiteral("PREF"), QStringLiteral("1"));
    first.group = QStringLiteral("item2");
    const VCardProperty &second = result.cards[1].properties[0];
    EXPECT_EQ(second.group, QStringLiteral("item1"));
    EXPECT_EQ(second.name, QStringLiteral("EMAIL"));
    // One parameter means that the PREF added to the first property did not appear here; the check
    // of its values does the same for "home".
    ASSERT_EQ(second.params.list().size(), 1);
    EXPECT_EQ(second.params.values(QStringLiteral("TYPE")), QStringList{QStringLiteral("work")});
    // A second TYPE joins the parameter that is already there, after the words it has.
    EXPECT_EQ(first.params.values(QStringLiteral("TYPE")), (QStringList{"work", "home"}));
}

// More parameters than a property usually has, past the point where they are looked up
// by name: the order, the merged TYPE words and the repeated names stay as with a few,
// and so do the look-ups after one is taken away.
TEST(Reader, ManyParametersOfOnePropertyKeepOrderAndMerging)
{
    QByteArray line = "X-WIDE;TYPE=work";
    for (int i = 0; i < 40; ++i)
        line += ";X-P" + QByteArray::number(i) + "=v" + QByteArray::number(i);
    // Repeated names must add their values to the first parameter of that name, so the head ends
    // with TYPE and X-P0 to X-P39, 41 in all. For X-P3 the repeated "v3" is kept, giving three
    // values, and the quoted "a,b" of X-P39 stays one value.
    line += ";TYPE=Home,pref;X-P3=again;X-P3=v3;X-P39=\"a,b\":value";
    const VCardParseResult result = parseVCards("BEGIN:VCARD\nVERSION:4.0\n" + line + "\nEND:VCARD\n");
    ASSERT_EQ(result.cards.size(), 1);
    VCardParams params = result.cards[0].properties[0].params;
    ASSERT_EQ(params.list().size(), 41);
    EXPECT_EQ(params.list()[0].name, QStringLiteral("TYPE"));
    EXPECT_EQ(params.list()[40].name, QStringLiteral("X-P39"));
    EXPECT_EQ(params.values("TYPE"), (QStringList{"work", "home", "pref"}));
    EXPECT_TRUE(params.hasType(QStringLiteral("PREF")));
    EXPECT_EQ(params.values("X-P3"), (QStringList{"v3", "again", "v3"}));
    EXPECT_EQ(params.values("X-P39"), (QStringList{"v39", "a,b"}));

    // Taking one out moves the later parameters up by one place. A look-up that still used the old
    // places would answer for X-P6 with its neighbour's value.
    params.remove(QStringLiteral("X-P5"));
    EXPECT_FALSE(params.has(QStringLiteral("X-P5")));
    EXPECT_EQ(params.first(QStringLiteral("X-P6")), QStringLiteral("v6"));
    EXPECT_EQ(params.first(QStringLiteral("X-P39")), QStringLiteral("v39"));
    // A name that was removed counts as new and goes to the end, whereas X-P6 is still present and
    // only gains a value.
    params.add(QStringLiteral("X-P5"), QStringLiteral("back"));
    params.add(QStringLiteral("X-P6"), QStringLiteral("more"));
    EXPECT_EQ(params.list().last().name, QStringLiteral("X-P5"));
    EXPECT_EQ(params.values("X-P5"), QStringList{QStringLiteral("back")});
    EXPECT_EQ(params.values("X-P6"), (QStringList{"v6", "more"}));
    // Down to a few again, and up past the point once more.
    for (int i = 0; i < 40; ++i)
        if (i != 7)
            params.remove(QStringLiteral("X-P") + QString::number(i));
    // TYPE and X-P7 are left. Removing X-P5 works here too, since it was added again above.
    EXPECT_EQ(params.list().size(), 2);
    EXPECT_EQ(params.first(QStringLiteral("X-P7")), QStringLiteral("v7"));
    for (int i = 0; i < 20; ++i)
        params.add(QStringLiteral("X-Q") + QString::number(i), QStringLiteral("q"));
    params.add(QStringLiteral("X-P7"), QStringLiteral("w"));
    // Two remaining and twenty new ones; the extra value for X-P7 joins its parameter and does not
    // raise the count.
    EXPECT_EQ(params.list().size(), 22);
    EXPECT_EQ(params.values("X-P7"), (QStringList{"v7", "w"}));
    EXPECT_TRUE(params.has(QStringLiteral("X-Q19")));
}

// Far more distinct heads than a file usually repeats: each is still read as written.
TEST(Reader, ReadsManyDistinctHeads)
{
    QByteArray card = "BEGIN:VCARD\nVERSION:4.0\n";
    const int count = 5000;
    // Group, name, type and the quoted value differ from line to line. The quoted value runs from
    // 0 to 299 characters and then starts over, so the heads differ in length as well and the
    // empty quoted value is covered.
    for (int i = 0; i < count; ++i)
        card += "g" + QByteArray::number(i) + ".X-F" + QByteArray::number(i) + ";TYPE=T" + QByteArray::number(i)
            + ";X-P=\"" + QByteArray(i % 300, 'q') + "\":v" + QByteArray::number(i) + "\n";
    const VCardParseResult result = parseVCards(card + "END:VCARD\n");
    ASSERT_EQ(result.cards.size(), 1);
    const QList<VCardProperty> &p = result.cards[0].properties;
    ASSERT_EQ(p.size(), count);
    // ASSERT instead of EXPECT, so that one mistake ends the loop and does not print thousands of
    // failures.
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        ASSERT_EQ(p[i].group, "g" + n);
        ASSERT_EQ(p[i].name, "X-F" + n);
        ASSERT_EQ(p[i].params.values(QStringLiteral("TYPE")), QStringList{"t" + n});
        ASSERT_EQ(p[i].params.first(QStringLiteral("X-P")), QString(i % 300, QLatin1Char('q')));
        ASSERT_EQ(p[i].value(), "v" + n);
    }
    EXPECT_TRUE(result.problems.isEmpty());
}

TEST(Reader, TellsDataThatIsNoVCardFile)
{
    // An array, not a pointer, so that sizeof sees past the zero bytes inside; the terminator that
    // the compiler adds is taken off again below.
    const char header[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10";
    const QByteArray png(header, sizeof header - 1);
    // The last input has well-formed property lines but no BEGIN or END. That alone is not enough,
    // unlike a file that merely lacks its first BEGIN and still has an END.
    for (const QByteArray &data : {QByteArray(), QByteArray("\n\n"), png, QByteArray("FN:almost\nTEL:1\n")}) {
        const VCardParseResult result = parseVCards(data);
        EXPECT_TRUE(result.notVCard) << data.toHex().toStdString();
        EXPECT_TRUE(result.cards.isEmpty());
        ASSERT_EQ(result.problems.size(), 1);
        EXPECT_TRUE(result.problems[0].message.startsWith(QLatin1String("not a vCard file")));
    }
    // The counterpart: a single empty card already makes it a vCard file.
    EXPECT_FALSE(parseVCards("BEGIN:VCARD\nEND:VCARD\n").notVCard);
}

TEST(Reader, BoundaryLinesAreCaseAndSpaceTolerant)
{
    // Both boundary lines have a blank after the word and mixed case; if END were missed, the text
    // would become a property or the card would swallow it.
    const VCardParseResult result = parseVCards("begin:vCard \nVERSION:3.0\nFN:a\nend:VCARD \n");
    ASSERT_EQ(result.cards.size(), 1);
    EXPECT_EQ(values(result.cards[0]), (QStringList{"FN=a"}));
}

}  // namespace
