/*
 * Checks the vCard writer from three sides: single lines from propertyLine compared byte for byte,
 * whole cards from writeVCard and writeVCards, and round trips in which the reader takes back what
 * was written. Cards are either built by hand from VCardProperty or read from source text through
 * parseOne, so a fault in the reader can also fail a test here. Where 3.0 and 4.0 spell a property
 * differently, the same card is written in both and each result has its own expectation.
 */
#include "VCardCharset.h"
#include "VCardNormalForm.h"
#include "VCardReader.h"
#include "VCardWriter.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillfen::vcard;

namespace {

// The checks are EXPECT because ASSERT cannot be used in a function that returns a value. The
// function therefore runs on after a failure, and value(0) then gives a default card where
// indexing an empty list would be out of range.
VCard parseOne(const QByteArray &data)
{
    const VCardParseResult result = parseVCards(data);
    EXPECT_EQ(result.cards.size(), 1);
    EXPECT_TRUE(result.problems.isEmpty()) << result.problems.value(0).message.toStdString();
    return result.cards.value(0);
}

// Splits at LF and then demands a CR before it, so a bare LF shows as a line without CR and a
// stray CR as one left after the chop. "A\r\nB\r\n" splits into "A\r", "B\r" and an empty piece,
// which removeLast drops. The lines come back still folded.
QList<QByteArray> physicalLines(const QByteArray &written)
{
    EXPECT_TRUE(written.endsWith("\r\n"));
    QList<QByteArray> lines = written.split('\n');
    lines.removeLast();
    for (QByteArray &line : lines) {
        EXPECT_TRUE(line.endsWith('\r')) << line.toStdString();
        line.chop(1);
        EXPECT_FALSE(line.contains('\r'));
    }
    return lines;
}

// The reader's strict check: a line that ends inside a character, or a continuation
// line that starts inside one, is not UTF-8.
bool isValidUtf8(const QByteArray &bytes)
{
    QString text;
    return decodeUtf8(bytes, text);
}

TEST(Writer, TheUtf8CheckRefusesACharacterCutInTwo)
{
    const QByteArray euro("\xe2\x82\xac");
    EXPECT_TRUE(isValidUtf8("a" + euro + "\xf0\x9f\x98\x80"));
    EXPECT_FALSE(isValidUtf8("a" + euro.left(2)));
    // The space stands where a folded continuation line has its own, so this is a line that starts
    // inside the euro sign.
    EXPECT_FALSE(isValidUtf8(" " + euro.mid(1)));
    EXPECT_FALSE(isValidUtf8("\xc3"));
}

TEST(Writer, FoldsAt75OctetsWithoutSplittingACharacter)
{
    // Two- three- and four-byte characters at every offset against the fold.
    const QString pieces[] = {QStringLiteral("a"), QStringLiteral("é"), QStringLiteral("€"), QStringLiteral("😀")};
    QString note;
    for (int i = 0; i < 90; ++i)
        note += pieces[(i * i + i / 3) % 4];
    VCard card;
    VCardProperty p;
    p.name = QStringLiteral("NOTE");
    p.setValue(note);
    card.properties.append(p);
    for (VCardVersion version : {VCardVersion::V30, VCardVersion::V40}) {
        const QByteArray written = writeVCard(card, version);
        const QList<QByteArray> lines = physicalLines(written);
        // BEGIN, VERSION, an unfolded NOTE and END make four lines, so a fifth shows that folding
        // took place.
        ASSERT_GT(lines.size(), 4);
        for (const QByteArray &line : lines) {
            // physicalLines has taken off the CRLF, so the limit covers the line's content and the
            // space that opens a continuation.
            EXPECT_LE(line.size(), 75);
            EXPECT_TRUE(isValidUtf8(line)) << line.toHex().toStdString();
        }
        EXPECT_EQ(parseOne(written).find(QStringLiteral("NOTE"))->value(), note);
    }
}

struct EscapeCase {
    // Used as the suffix of the test's name, so it must be unique in the suite and free of spaces
    // and punctuation.
    const char *name;
    const char *property;
    QString plain;
    QByteArray line;  // written the same in 3.0 and 4.0
};

class WriterEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(WriterEscapes, EscapeTextAsTheVersionsRequire)
{
    VCardProperty p;
    p.name = QLatin1String(GetParam().property);
    p.setValue(GetParam().plain);
    for (VCardVersion version : {VCardVersion::V30, VCardVersion::V40})
        EXPECT_EQ(propertyLine(p, version), GetParam().line);
}

// A CRLF and a lone LF both come out as a single \n escape, so the kind of line break is not kept.
INSTANTIATE_TEST_SUITE_P(
    Writer, WriterEscapes,
    ::testing::Values(EscapeCase{"Separators", "NOTE", QStringLiteral("a,b;c\\d"), "NOTE:a\\,b\\;c\\\\d"},
                      EscapeCase{"LineBreaks", "NOTE", QStringLiteral("one\r\ntwo\nthree"), "NOTE:one\\ntwo\\nthree"},
                      EscapeCase{"ColonStaysPlain", "FN", QStringLiteral("a: b"), "FN:a: b"}),
    [](const ::testing::TestParamInfo<EscapeCase> &tested) { return std::string(tested.param.name); });

TEST(Writer, KeepsSeparatorsOfStructuredValues)
{
    // The escaped semicolon is part of the family name, while the bare semicolons and the comma
    // are structure. If the writer escaped the value as plain text, the five components would
    // collapse into one.
    const VCard card = parseOne("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe\\;Smith;John,Paul;;;\r\nEND:VCARD\r\n");
    EXPECT_EQ(propertyLine(card.properties[0], VCardVersion::V40), QByteArray("N:Doe\\;Smith;John,Paul;;;"));
}

struct ParamCase {
    const char *name;
    QByteArray input;  // a 2.1, 3.0 or 4.0 property line
    QByteArray v30;
    QByteArray v40;
};

class WriterParams : public ::testing::TestWithParam<ParamCase> {};

TEST_P(WriterParams, SpellParametersForTheVersion)
{
    // The input brings its own VERSION line, so one wrapper serves all three versions. VERSION is
    // not counted among the properties, hence exactly one is expected, and ASSERT stops the test
    // before properties[0] could be read from an empty list.
    const VCard card = parseOne("BEGIN:VCARD\r\n" + GetParam().input + "\r\nEND:VCARD\r\n");
    ASSERT_EQ(card.properties.size(), 1);
    EXPECT_EQ(propertyLine(card.properties[0], VCardVersion::V30), GetParam().v30);
    EXPECT_EQ(propertyLine(card.properties[0], VCardVersion::V40), GetParam().v40);
}

// Preference moves between two places: 3.0 has it as pref inside TYPE, 4.0 as PREF=1, and the
// first two cases cross over in opposite directions. Transfer parameters go because the value is
// already decoded, so a=3Db is written as a=b.
INSTANTIATE_TEST_SUITE_P(
    Writer, WriterParams,
    ::testing::Values(
        ParamCase{"BarePref21", "VERSION:2.1\r\nTEL;CELL;PREF:1", "TEL;TYPE=cell,pref:1", "TEL;TYPE=cell;PREF=1:1"},
        ParamCase{"Pref40", "VERSION:4.0\r\nEMAIL;PREF=1;TYPE=home:a@b.c", "EMAIL;TYPE=home,pref:a@b.c",
                  "EMAIL;PREF=1;TYPE=home:a@b.c"},
        ParamCase{"TransferParamsDropped", "VERSION:2.1\r\nNOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:a=3Db",
                  "NOTE:a=b", "NOTE:a=b"},
        ParamCase{"QuotedWhenNeeded", "VERSION:4.0\r\nN;SORT-AS=\"Harten,Rene\":van der Harten;Rene",
                  "N;SORT-AS=\"Harten,Rene\":van der Harten;Rene", "N;SORT-AS=\"Harten,Rene\":van der Harten;Rene"},
        ParamCase{"GroupKept", "VERSION:3.0\r\nitem1.URL;type=pref:http\\://x.org", "item1.URL;TYPE=pref:http://x.org",
                  "item1.URL;PREF=1:http://x.org"},
        ParamCase{"BinaryAsDataUri", "VERSION:3.0\r\nPHOTO;ENCODING=b;TYPE=JPEG:AAEC",
                  "PHOTO;ENCODING=b;TYPE=JPEG:AAEC", "PHOTO:data:image/jpeg;base64\\,AAEC"},
        ParamCase{"DataUriAsBinary", "VERSION:4.0\r\nPHOTO:data:image/png;base64,AAEC",
                  "PHOTO;ENCODING=b;TYPE=PNG:AAEC", "PHOTO:data:image/png;base64,AAEC"},
        // Base64 that would not encode back to the same text stays a URI in 3.0.
        ParamCase{"LooseDataUriStaysUri", "VERSION:4.0\r\nPHOTO:data:image/png;base64,AAE",
                  "PHOTO:data:image/png;base64,AAE", "PHOTO:data:image/png;base64,AAE"}),
    [](const ::testing::TestParamInfo<ParamCase> &tested) { return std::string(tested.param.name); });

TEST(Writer, ParameterValuesNeverBreakTheLine)
{
    // 4.0 has RFC 6868's carets for what a parameter value cannot hold, and reads them
    // back; 3.0 has nothing, so the value is made to fit.
    VCardProperty p;
    p.name = QStringLiteral("X-PLACE");
    p.params.add(QStringLiteral("X-NOTE"), QStringLiteral("say \"hi\"\r\nto ^_^"));
    p.setValue(QStringLiteral("Main St"));
    EXPECT_EQ(propertyLine(p, VCardVersion::V40), QByteArray("X-PLACE;X-NOTE=\"say ^'hi^'^nto ^^_^^\":Main St"));
    // Double quotes turn into single ones and the CRLF into one space, while the carets stay as
    // they are, since they mean nothing special in 3.0.
    EXPECT_EQ(propertyLine(p, VCardVersion::V30), QByteArray("X-PLACE;X-NOTE=\"say 'hi' to ^_^\":Main St"));
    const VCard card{VCardVersion::V40, {p}};
    const VCardParseResult again = parseVCards(writeVCard(card, VCardVersion::V40));
    ASSERT_EQ(again.cards.size(), 1);
    // The CRLF comes back as a bare LF, because ^n stands for a line break of either kind.
    EXPECT_EQ(again.cards[0].properties[0].params.first(QStringLiteral("X-NOTE")), QStringLiteral("say \"hi\"\nto ^_^"));
}

TEST(Writer, WhatItWritesReadsBackTheSame)
{
    const QByteArray source =
        "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Br=C3=BCning;Michael\r\n"
        "FN:Michael Br\xc3\xbcning\r\nTEL;CELL;PREF:+49 1\r\nitem1.EMAIL;INTERNET:m@x.de\r\n"
        "item1.X-ABLabel:_$!<Other>!$_\r\nNOTE;QUOTED-PRINTABLE:a,b;c=0D=0Anext \\ line\r\n"
        "PHOTO;ENCODING=BASE64;GIF:R0lGODlhAQABAAAAACw=\r\n\r\nEND:VCARD\r\n";
    const VCard card = parseOne(source);
    for (VCardVersion version : {VCardVersion::V30, VCardVersion::V40}) {
        const VCard again = parseOne(writeVCard(card, version));
        EXPECT_EQ(again.version, version);
        // Compared in normal form, since the two cards differ in version and in how their
        // parameters are spelled even when they say the same.
        EXPECT_EQ(normalForm(again), normalForm(card));
    }
    // Pins the first reading to a known text. The loop alone would also pass if both readings were
    // wrong in the same way.
    EXPECT_EQ(card.find(QStringLiteral("NOTE"))->value(), QStringLiteral("a,b;c\nnext \\ line"));
}

TEST(Writer, WritesEveryCardBetweenBeginAndEnd)
{
    VCard a;
    VCardProperty fn;
    fn.name = QStringLiteral("FN");
    fn.setValue(QStringLiteral("A"));
    a.properties.append(fn);
    const QByteArray written = writeVCards({a, a}, VCardVersion::V40);
    EXPECT_EQ(written, QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:A\r\nEND:VCARD\r\n"
                                  "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:A\r\nEND:VCARD\r\n"));
    // No cards give no bytes at all, not an empty BEGIN and END pair.
    EXPECT_TRUE(writeVCards({}, VCardVersion::V30).isEmpty());
}

}  // namespace
