// What is written in one version of what a card said in another: valid for the version
// written (by a checker of the rules of its own), and every value still there when the
// card is read back.
#include "VCardConversion.h"
#include "VCardMapping.h"
#include "VCardNormalForm.h"
#include "VCardReader.h"
#include "VCardWriter.h"
#include "VersionRules.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace quillfen::vcard;
using quillfen::testing::versionBreaches;

namespace {

// Wraps the given lines in a frame with FN:Ann Lee and parses the result. The lines come without a
// closing CRLF, since one is added before END:VCARD. The checks are EXPECTs because GoogleTest's
// ASSERT macros cannot be used in a function that returns a value.
VCard readOne(const QByteArray &version, const QByteArray &lines)
{
    const VCardParseResult parsed = parseVCards("BEGIN:VCARD\r\nVERSION:" + version + "\r\nFN:Ann Lee\r\n" + lines
                                                + "\r\nEND:VCARD\r\n");
    EXPECT_EQ(parsed.cards.size(), 1);
    EXPECT_TRUE(parsed.problems.isEmpty()) << parsed.problems.value(0).message.toStdString();
    return parsed.cards.value(0);
}

// The unfolded content lines of a written card, without its frame and FN.
QStringList bodyLines(const QByteArray &written)
{
    // Unfolding is done on the bytes, before decoding, so a fold between the bytes of one UTF-8
    // character would do no harm. A tab after CRLF is not undone.
    QByteArray unfolded = written;
    unfolded.replace("\r\n ", "");
    QStringList lines = QString::fromUtf8(unfolded).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // N is not among the lines dropped, so a 3.0 expectation has to list it even where the card
    // read had none: that is the leading N:;;;; in several cases.
    lines.removeIf([](const QString &l) {
        return l == QLatin1String("BEGIN:VCARD") || l == QLatin1String("END:VCARD") || l.startsWith(QLatin1String("VERSION:"))
            || l == QLatin1String("FN:Ann Lee");
    });
    return lines;
}

// One row of the table below: the lines read as version from and written as version to must give
// exactly the expected ones, in that order. They are joined by CRLF with none at the end, as
// readOne adds it.
struct ConversionCase {
    const char *name;
    QByteArray from;     // the version read
    QByteArray lines;    // the card's lines besides FN
    VCardVersion to;     // the version written
    QStringList expected;  // what is written of them
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ConversionCase. Without it, a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const ConversionCase &c, std::ostream *os)
{
    *os << c.name;
}

class Conversions : public ::testing::TestWithParam<ConversionCase> {};

// Takes a case straight from reader to writer, with no import into contacts in between. The result
// is held to three separate tests: the literal lines expected, the rules of the target version,
// and equality with the first card after a second reading.
TEST_P(Conversions, WriteWhatTheVersionAllowsAndReadBackTheSame)
{
    const ConversionCase &c = GetParam();
    const VCard card = readOne(c.from, c.lines);
    const QByteArray written = writeVCard(card, c.to);
    EXPECT_EQ(bodyLines(written), c.expected) << written.toStdString();
    EXPECT_EQ(versionBreaches(written), QStringList()) << written.toStdString();
    const VCardParseResult again = parseVCards(written);
    ASSERT_EQ(again.cards.size(), 1);
    EXPECT_TRUE(again.problems.isEmpty()) << again.problems.value(0).message.toStdString();
    // normalForm has to give the same list for the same values whichever version carried them: a
    // GEO of 37.386013;-122.082932 read from 3.0 and the geo: URI read back from 4.0 must come out
    // equal.
    QStringList after = normalForm(again.cards[0]);
    // The allowance holds for a target of 3.0 and a card that came without N, such as the GEO case
    // from 4.0 that gains N:;;;;. A card that had an N keeps it in the comparison, so losing or
    // changing it still fails.
    if (c.to == VCardVersion::V30 && card.find(QStringLiteral("N")) == nullptr)
        after.removeIf([](const QString &p) { return p.startsWith(QLatin1String("N:")); });  // 3.0 requires one
    EXPECT_EQ(after, normalForm(card)) << written.toStdString();
}

// A JPEG's first bytes, as base64.
#define JPEG "/9j/4AAQSkZJRgABAQ=="

// Backslashes are doubled for C++: \\n here is \n in the card. In the first case that escaped line
// break of a 3.0 LABEL becomes ^n inside the quoted LABEL parameter of 4.0, and the third case
// goes the other way. The lambda makes each case's name part of its test's name, so names must be
// unique and keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Writer, Conversions,
    ::testing::Values(
        ConversionCase{"LabelJoinsItsAddress", "3.0", "ADR;TYPE=home:;;1 Main St;Ulm;;;\r\nLABEL;TYPE=home:1 Main St\\nUlm",
                       VCardVersion::V40, {"ADR;TYPE=home;LABEL=\"1 Main St^nUlm\":;;1 Main St;Ulm;;;"}},
        ConversionCase{"LabelWithoutItsAddressStaysAProperty", "3.0", "LABEL;TYPE=work:PO Box 1",
                       VCardVersion::V40, {"X-LABEL;TYPE=work:PO Box 1"}},
        ConversionCase{"AddressLabelStandsBesideIt", "4.0", "ADR;TYPE=home;LABEL=\"1 Main St^nUlm\":;;1 Main St;Ulm;;;",
                       VCardVersion::V30, {"N:;;;;", "ADR;TYPE=home:;;1 Main St;Ulm;;;", "LABEL;TYPE=home:1 Main St\\nUlm"}},
        ConversionCase{"WhatOnly40Has", "4.0",
                       "N:Lee;Ann;;;\r\nKIND:individual\r\nGENDER:F\r\nANNIVERSARY:20090808\r\nLANG;PREF=1:en\r\n"
                       "RELATED;TYPE=friend:urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6\r\nXML:<a/>",
                       VCardVersion::V30,
                       {"N:Lee;Ann;;;", "X-ADDRESSBOOKSERVER-KIND:individual", "X-GENDER:F", "X-ANNIVERSARY:20090808",
                        "X-LANG;TYPE=pref:en", "X-RELATED;TYPE=friend:urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6",
                        "X-XML:<a/>"}},
        ConversionCase{"WhatOnly30Has", "3.0",
                       "NAME:Directory\r\nPROFILE:VCARD\r\nCLASS:PUBLIC\r\nMAILER:PigeonMail\r\nAGENT:Bob Smith\r\n"
                       "AGENT;VALUE=uri:mailto:bob@example.org",
                       VCardVersion::V40,
                       {"X-NAME:Directory", "X-PROFILE:VCARD", "X-CLASS:PUBLIC", "X-MAILER:PigeonMail",
                        "RELATED;TYPE=agent;VALUE=text:Bob Smith", "RELATED;TYPE=agent:mailto:bob@example.org"}},
        ConversionCase{"SortStringIsTheNamesSortAs", "3.0", "N:van der Harten;Rene;;;\r\nSORT-STRING:Harten",
                       VCardVersion::V40, {"N;SORT-AS=Harten:van der Harten;Rene;;;"}},
        ConversionCase{"SortAsIsTheSortString", "4.0", "N;SORT-AS=\"Harten,Rene\":van der Harten;Rene;;;", VCardVersion::V30,
                       {"N:van der Harten;Rene;;;", "SORT-STRING:Harten\\,Rene"}},
        ConversionCase{"OneOfEachSingle", "4.0",
                       "N:Lee;Ann;;;\r\nN:Li;An;;;\r\nBDAY:19800322\r\nBDAY:19800323\r\nGENDER:F\r\nGENDER:M",
                       VCardVersion::V40,
                       {"N:Lee;Ann;;;", "X-N:Li;An;;;", "BDAY:19800322", "X-BDAY:19800323", "GENDER:F", "X-GENDER:M"}},
        ConversionCase{"OneNamePerLanguageOfOneAltId", "4.0",
                       "N;ALTID=1;LANGUAGE=en:Yamada;Taro;;;\r\nN;ALTID=1;LANGUAGE=ja:山田;太郎;;;", VCardVersion::V40,
                       {"N;ALTID=1;LANGUAGE=en:Yamada;Taro;;;", "N;ALTID=1;LANGUAGE=ja:山田;太郎;;;"}},
        ConversionCase{"DatesInTheBasicFormat", "3.0",
                       "BDAY:1980-03-22\r\nREV:2008-04-24T19:52:43Z\r\nX-ABDATE:2001-01-01", VCardVersion::V40,
                       {"BDAY:19800322", "REV:20080424T195243Z", "X-ABDATE:2001-01-01"}},
        ConversionCase{"DateTimesAndMonthDays", "3.0", "BDAY:1953-10-15T23:10:00+01:00", VCardVersion::V40,
                       {"BDAY:19531015T231000+0100"}},
        ConversionCase{"GeoAsAUri", "3.0", "GEO:37.386013;-122.082932", VCardVersion::V40,
                       {"GEO:geo:37.386013\\,-122.082932"}},
        ConversionCase{"GeoAsTwoNumbers", "4.0", "GEO:geo:37.386013\\,-122.082932", VCardVersion::V30,
                       {"N:;;;;", "GEO:37.386013;-122.082932"}},
        ConversionCase{"UrisWithoutTextEscapes", "4.0",
                       "URL:http://example.org/a,b\\;c\r\nPHOTO:data:image/jpeg\\;base64," JPEG, VCardVersion::V40,
                       {"URL:http://example.org/a\\,b;c", "PHOTO:data:image/jpeg;base64\\," JPEG}},
        ConversionCase{"A30UriSaysSo", "4.0",
                       "PHOTO:http://example.org/ann.jpg\r\nTEL:tel:+1-555-0100\r\nURL:http://example.org/", VCardVersion::V30,
                       {"N:;;;;", "PHOTO;VALUE=uri:http://example.org/ann.jpg", "TEL;VALUE=uri:tel:+1-555-0100",
                        "URL:http://example.org/"}},
        ConversionCase{"APictureNamesItsType", "3.0", "PHOTO;ENCODING=b:" JPEG, VCardVersion::V40,
                       {"PHOTO:data:image/jpeg;base64\\," JPEG}},
        ConversionCase{"AnOctetStreamPictureToo", "4.0", "PHOTO:data:application/octet-stream;base64," JPEG,
                       VCardVersion::V30, {"N:;;;;", "PHOTO;ENCODING=b;TYPE=JPEG:" JPEG}},
        ConversionCase{"ParametersOnly40Has", "4.0", "EMAIL;PID=1.1;ALTID=1:a@example.org\r\nNOTE;MEDIATYPE=text/plain:hi",
                       VCardVersion::V30,
                       {"N:;;;;", "EMAIL;X-PID=1.1;X-ALTID=1:a@example.org", "NOTE;X-MEDIATYPE=text/plain:hi"}},
        ConversionCase{"OffsetsAsEachVersionWritesThem", "3.0", "TZ:-05:00", VCardVersion::V40, {"TZ;VALUE=utc-offset:-0500"}},
        ConversionCase{"OffsetsBack", "4.0", "TZ;VALUE=utc-offset:-0500\r\nTZ:Europe/Berlin", VCardVersion::V30,
                       {"N:;;;;", "TZ:-05:00", "TZ;VALUE=text:Europe/Berlin"}},
        ConversionCase{"AGroupsNameIsItsN", "4.0", "KIND:group\r\nMEMBER:urn:uuid:03a0e51f-d1aa-4385-8a53-e29025acd8af",
                       VCardVersion::V30,
                       {"N:Ann Lee;;;;", "X-ADDRESSBOOKSERVER-KIND:group",
                        "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:03a0e51f-d1aa-4385-8a53-e29025acd8af"}},
        ConversionCase{"ExtensionsStay", "3.0", "item1.X-ABLabel:_$!<Other>!$_\r\nX-CUSTOM;X-P=1:a\\,b", VCardVersion::V40,
                       {"item1.X-ABLABEL:_$!<Other>!$_", "X-CUSTOM;X-P=1:a\\,b"}}),
    [](const ::testing::TestParamInfo<ConversionCase> &tested) { return std::string(tested.param.name); });

#undef JPEG

// Each version's checker catches what the writer used to send, so that a clean report
// above means something.
TEST(VersionRules, CatchWhatStrictReadersRefuse)
{
    struct Breach {
        const char *lines;
        const char *expected;
    };
    // The rows give FN, and the 3.0 rows an empty N, so that a missing required line is not what
    // gets reported; the row about a 3.0 card without N leaves it out to get that very message.
    const Breach breaches[] = {
        {"VERSION:4.0\r\nFN:a\r\nLABEL:x", "LABEL is no 4.0 property"},
        {"VERSION:4.0\r\nFN:a\r\nN:a;;;;\r\nN:b;;;;", "a second N"},
        {"VERSION:4.0\r\nFN:a\r\nBDAY:1980-03-22", "no 4.0 date-and-or-time"},
        {"VERSION:4.0\r\nFN:a\r\nREV:2008-04-24T19:52:43Z", "no 4.0 timestamp"},
        {"VERSION:4.0\r\nFN:a\r\nGEO:geo:1,2", "a bare comma"},
        {"VERSION:4.0\r\nFN:a\r\nURL:http://x/a\\;b", "a text escape"},
        {"VERSION:4.0\r\nFN:a\r\nPHOTO:data:application/octet-stream;base64,/9j/4AAQ", "application/octet-stream"},
        {"VERSION:3.0\r\nFN:a\r\nN:;;;;\r\nGENDER:F", "GENDER is no 3.0 property"},
        {"VERSION:3.0\r\nFN:a\r\nN:;;;;\r\nMEMBER:urn:uuid:1", "MEMBER is no 3.0 property"},
        {"VERSION:3.0\r\nFN:a\r\nN:;;;;\r\nPHOTO:http://x/y.jpg", "neither ENCODING=b nor VALUE=uri"},
        {"VERSION:3.0\r\nFN:a\r\nN:;;;;\r\nEMAIL;PID=1:a@b", "PID is no 3.0 parameter"},
        {"VERSION:3.0\r\nFN:a\r\nN:;;;;\r\nGEO:geo:1,2", "no 3.0 latitude;longitude"},
        {"VERSION:3.0\r\nFN:a\r\nX-ADDRESSBOOKSERVER-KIND:group", "3.0 card without N"},
        {"VERSION:3.0\r\nFN:a\r\nN:;;;;\r\nTEL:tel:+1", "without VALUE=uri"},
    };
    for (const Breach &b : breaches) {
        const QStringList found = versionBreaches(QByteArray("BEGIN:VCARD\r\n") + b.lines + "\r\nEND:VCARD\r\n");
        EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const QString &f) { return f.contains(QLatin1String(b.expected)); }))
            << b.lines << " -> " << found.join(" | ").toStdString();
    }
    // The counterpart to the rows above: a checker that also complained about valid cards would
    // pass all of them, but not this line, which demands an empty list. The comma is escaped here
    // and bare in the matching row.
    EXPECT_EQ(versionBreaches("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:a\r\nGEO:geo:1\\,2\r\nEND:VCARD\r\n"), QStringList());
}

// A card of our own with what phones and servers write that a version cannot say.
const QByteArray kMixedCard =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\nBDAY:1980-03-22\r\nREV:2008-04-24T19:52:43Z\r\n"
    "GEO:48.40;9.99\r\nADR;TYPE=home:;;Münsterplatz 21;Ulm;;89073;\r\nLABEL;TYPE=home:Münsterplatz 21\\n89073 Ulm\r\n"
    "EMAIL;TYPE=work:ann@example.org\r\nEMAIL;TYPE=home:ann@example.net\r\nTEL;TYPE=cell:+49 170 1\r\n"
    "PHOTO;ENCODING=b:/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8Q\r\n"
    "URL:http://example.org/ann,lee\r\nSORT-STRING:Lee\r\nCLASS:PRIVATE\r\nCATEGORIES:Friends,Ulm\r\n"
    "item1.X-ABRELATEDNAMES:Bob\r\nitem1.X-ABLabel:_$!<Friend>!$_\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Bo Ray\r\nN:Ray;Bo;;;\r\nN:Ray;Robert;;;\r\nGENDER:M\r\nKIND:individual\r\n"
    "ANNIVERSARY:20090808\r\nBDAY:--0415\r\nGEO:geo:37.38\\,-122.08\r\nTEL;VALUE=uri;TYPE=home:tel:+1-555-0100\r\n"
    "ADR;TYPE=work;LABEL=\"1 Main St^nSpringfield\":;;1 Main St;Springfield;;;\r\nLANG;PREF=1:en\r\n"
    "EMAIL;PID=1.1:bo@example.org\r\nCLIENTPIDMAP:1;urn:uuid:53e374d9-337e-4727-8803-a1e9c14e0556\r\n"
    "PHOTO:data:application/octet-stream;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgG\r\n"
    "END:VCARD\r\n";

// Goes from file to file: parse, import into contacts and groups, turn these back into cards,
// write. The version passed to exportCards and to writeVCards must be the same. Problems the
// parser reports are not looked at, so callers judge the output alone.
QByteArray exportInVersion(const QByteArray &file, VCardVersion version)
{
    const VCardImport imported = importCards(parseVCards(file));
    return writeVCards(exportCards(imported.contacts, imported.groups, version), version);
}

TEST(Export, MixedCardsAreValidForEitherVersion)
{
    for (VCardVersion version : {VCardVersion::V40, VCardVersion::V30}) {
        SCOPED_TRACE(versionText(version).toStdString());
        const QByteArray written = exportInVersion(kMixedCard, version);
        EXPECT_EQ(versionBreaches(written), QStringList()) << written.toStdString();
    }
}

// python3-vobject as the judge of the values: the photo's bytes, the label's lines, the
// dates and places, read from each version's export.
TEST(Export, VobjectReadsEveryValueOfEitherVersion)
{
    // Writes the export to a file, has vobject print it as JSON and compares picked values. Both
    // passes use the same path: Truncate empties the file of the first pass, and the directory is
    // deleted when dir goes out of scope.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (VCardVersion version : {VCardVersion::V30, VCardVersion::V40}) {
        SCOPED_TRACE(versionText(version).toStdString());
        const QString path = dir.filePath(QStringLiteral("export.vcf"));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(exportInVersion(kMixedCard, version));
        // Closing flushes what QFile has buffered; Python opens the file by name and might
        // otherwise read it short.
        out.close();
        QProcess python;
        // The script prints a list with one object per card, mapping each property name to the
        // list of its values as strings. JSON has no byte strings, so decoded binary is sent as
        // "bytes:" plus its base64. newline='' stops Python from translating the CRLFs.
        python.start(QStringLiteral(QUILLFEN_PYTHON),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sys, json, base64, vobject\n"
                                     "data = open(sys.argv[1], encoding='utf-8', newline='').read()\n"
                                     "out = []\n"
                                     "for card in vobject.readComponents(data):\n"
                                     "    d = {}\n"
                                     "    for line in card.lines():\n"
                                     "        v = line.value\n"
                                     "        if isinstance(v, bytes): v = 'bytes:' + base64.b64encode(v).decode()\n"
                                     "        d.setdefault(line.name, []).append(str(v))\n"
                                     "    out.append(d)\n"
                                     "print(json.dumps(out))\n"),
                      path});
        // False when the interpreter could not be started as well as when it ran longer than 60
        // seconds.
        ASSERT_TRUE(python.waitForFinished(60000));
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        // A property the card lacks gives an undefined JSON value, whose array is empty, so a
        // missing name yields an empty list. The LABEL and X-LABEL checks below count on this.
        auto values = [](const QJsonObject &card, const char *name) {
            QStringList found;
            for (const QJsonValue &v : card.value(QLatin1String(name)).toArray())
                found.append(v.toString());
            return found;
        };
        // Two contacts, and the groups their categories made.
        QJsonObject ann, bo;
        // Cards are found by FN, not by position, since the groups are exported as cards too and
        // match neither name.
        for (const QJsonValue &card : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
            const QStringList fn = values(card.toObject(), "FN");
            if (fn == QStringList{"Ann Lee"})
                ann = card.toObject();
            else if (fn == QStringList{"Bo Ray"})
                bo = card.toObject();
        }
        ASSERT_FALSE(ann.isEmpty() || bo.isEmpty());
        const bool v4 = version == VCardVersion::V40;
        // The base64 of Bo's photo. His card calls it application/octet-stream, yet in 4.0 the
        // export has to say image/jpeg, and in 3.0 the same bytes have to come out of the inline
        // data.
        const QString jpeg = QStringLiteral("/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgG");
        // vobject decodes 3.0's inline data and leaves 4.0's data: URI as text.
        const QString annPhoto = values(ann, "PHOTO").value(0);
        EXPECT_TRUE(v4 ? annPhoto.startsWith(QLatin1String("data:image/jpeg;base64,/9j/")) : annPhoto.startsWith(QLatin1String("bytes:/9j/")))
            << annPhoto.toStdString();
        const QString boPhoto = values(bo, "PHOTO").value(0);
        EXPECT_EQ(boPhoto, v4 ? QStringLiteral("data:image/jpeg;base64,") + jpeg : QStringLiteral("bytes:") + jpeg);
        EXPECT_EQ(values(ann, "EMAIL"), (QStringList{"ann@example.org", "ann@example.net"}));
        EXPECT_EQ(values(ann, "URL"), QStringList{"http://example.org/ann,lee"});
        EXPECT_EQ(values(ann, "BDAY"), QStringList{v4 ? "19800322" : "1980-03-22"});
        // Bo's GEO is written with an escaped comma in 4.0 and vobject hands it back unescaped,
        // hence the bare comma here. In 3.0 the URI scheme is gone and a semicolon parts the two
        // numbers.
        EXPECT_EQ(values(bo, "GEO"), QStringList{v4 ? "geo:37.38,-122.08" : "37.38;-122.08"});
        // Each pass looks at the card that had to be converted. In 4.0 Ann's LABEL moves into a
        // parameter of her ADR, so no such property may be left; in 3.0 the LABEL parameter of
        // Bo's ADR becomes one property. An X-LABEL would mean that the label had not been matched
        // with its address.
        EXPECT_EQ(values(v4 ? ann : bo, "LABEL").size(), v4 ? 0 : 1);
        EXPECT_EQ(values(v4 ? ann : bo, "X-LABEL").size(), 0);
        EXPECT_EQ(values(bo, v4 ? "GENDER" : "X-GENDER"), QStringList{"M"});
        // Bo comes with two N lines; the second is expected as X-N in both versions.
        EXPECT_EQ(values(bo, v4 ? "X-N" : "X-N").size(), 1);
    }
}

// The values of a property, unescaped, each part and item on its own.
QStringList splitValues(const VCardProperty &p)
{
    if (p.isBinary)
        return {QString::fromLatin1(p.binary.toBase64())};
    QStringList values;
    // Unescaping comes last. For a\,b;c the split at ';' gives a\,b and c, the escaped comma is no
    // separator, and the result is "a,b" and "c"; unescaped first, the text would fall into three
    // values.
    for (const QString &part : splitEscaped(p.text, QLatin1Char(';')))
        for (const QString &item : splitEscaped(part, QLatin1Char(',')))
            values.append(unescapeText(item));
    return values;
}

// GNOME's vCard reader (evolution-data-server's, through its introspection data) as a
// second judge: each property of a file written in `version` reads with all its values
// and parameters.
void expectGnomeReadsEveryValue(const QByteArray &written, VCardVersion version)
{
    // The ASSERTs in this function end it but not the test, so a caller's loop goes on to the next
    // version or file.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        const QString path = dir.filePath(QStringLiteral("export.vcf"));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(written);
        out.close();
        QProcess python;
        // Each chunk up to an END:VCARD is parsed on its own, with that line put back; [:-1] drops
        // the rest after the last one. An attribute becomes an array of group, name, values and
        // parameters, read below as a[0] to a[3]. VERSION is left out, as the comparison by count
        // expects no such property on our side.
        python.start(QStringLiteral(QUILLFEN_PYTHON),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sys, json, gi\n"
                                     "gi.require_version('EBookContacts', '1.2')\n"
                                     "from gi.repository import EBookContacts\n"
                                     "data = open(sys.argv[1], encoding='utf-8', newline='').read()\n"
                                     "cards = []\n"
                                     "for chunk in data.split('END:VCARD\\r\\n')[:-1]:\n"
                                     "    card = EBookContacts.VCard.new_from_string(chunk.lstrip() + 'END:VCARD\\r\\n')\n"
                                     "    cards.append([[a.get_group() or '', a.get_name().upper(), list(a.get_values()),\n"
                                     "                   sorted([p.get_name().upper()] + list(p.get_values()) for p in a.get_params())]\n"
                                     "                  for a in card.get_attributes() if a.get_name().upper() != 'VERSION'])\n"
                                     "print(json.dumps(cards))\n"),
                      path});
        ASSERT_TRUE(python.waitForFinished(60000));
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        const QJsonArray read = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
        const VCardParseResult ours = parseVCards(written);
        // Cards and then properties are compared by index, so both readers must see the same
        // number in the same order. The size checks are fatal because the loops below would
        // otherwise read past an end.
        ASSERT_EQ(read.size(), ours.cards.size());
        for (qsizetype c = 0; c < ours.cards.size(); ++c) {
            const QJsonArray attributes = read[c].toArray();
            ASSERT_EQ(attributes.size(), ours.cards[c].properties.size()) << written.toStdString();
            for (qsizetype i = 0; i < attributes.size(); ++i) {
                const VCardProperty &p = ours.cards[c].properties[i];
                const QJsonArray a = attributes[i].toArray();
                EXPECT_EQ(a[0].toString().toUpper(), p.group.toUpper());
                EXPECT_EQ(a[1].toString(), p.name);
                QStringList values;
                for (const QJsonValue &v : a[2].toArray())
                    values.append(v.toString());
                // A URI is one value: a data: URI split at its comma is a photo lost.
                static const QStringList uris{"PHOTO", "LOGO", "SOUND", "URL", "GEO", "MEMBER", "IMPP", "SOURCE", "RELATED"};
                // GEO counts as a URI in 4.0 alone: in 3.0 it is two numbers parted by a
                // semicolon. A property outside the list can qualify through VALUE=uri, as a 3.0
                // TEL with a tel: URI does.
                const bool uri = (uris.contains(p.name) && (p.name != QLatin1String("GEO") || version == VCardVersion::V40))
                    || p.params.first(QStringLiteral("VALUE")) == QLatin1String("uri");
                // (It splits a tel: URI at the ';' of its parameters, which the URI keeps.)
                if (uri && !p.isBinary) {
                    // Joining with ';' restores a URI split at a semicolon but exposes a split at
                    // a comma: data:image/jpeg;base64,/9j/ cut there would come back as
                    // data:image/jpeg;base64;/9j/ and differ.
                    EXPECT_EQ(values.join(QLatin1Char(';')), unescapeText(p.text))
                        << p.name.toStdString() << ": " << values.join(QLatin1String(" | ")).toStdString();
                }
                // Where else it splits a value (at ';' in some properties, not in others) is
                // its own affair: nothing may be missing, cut or left escaped.
                static const QRegularExpression separators(QStringLiteral("[;,]"));
                // Both sides are joined and stripped of ';' and ',', so the values "Friends" and
                // "Ulm" equal a single "Friends,Ulm": both give FriendsUlm. A lost letter or a
                // leftover backslash still makes a difference.
                EXPECT_EQ(values.join(QString()).remove(separators), splitValues(p).join(QString()).remove(separators))
                    << p.name.toStdString();
                // The first word is the parameter's name and the rest its values, so TYPE with
                // home becomes type=home.
                QStringList params;
                for (const QJsonValue &param : a[3].toArray()) {
                    QStringList words;
                    for (const QJsonValue &w : param.toArray())
                        words.append(w.toString());
                    // This reader keeps RFC 6868's ^n as it stands.
                    params.append(words.join(QLatin1Char('=')).replace(QLatin1String("^n"), QLatin1String("\n")).toLower());
                }
                QStringList expected;
                for (const VCardParam &param : p.params.list())
                    if (param.name != QLatin1String("ENCODING"))
                        expected.append((param.name + QLatin1Char('=') + param.values.join(QLatin1Char('='))).toLower());
                // Our side leaves ENCODING out for every property, the other side for binary ones
                // alone. An encoding reported for a property that we read as text therefore shows
                // up as a difference.
                if (p.isBinary)
                    params.removeIf([](const QString &w) { return w.startsWith(QLatin1String("encoding=")); });
                // The order of parameters does not matter, so both lists are sorted, after the
                // lowercasing. The order of the values within a parameter is still compared.
                params.sort();
                expected.sort();
                EXPECT_EQ(params, expected) << p.name.toStdString();
            }
        }
    }
}

TEST(Export, GnomesReaderReadsEveryValueOfEitherVersion)
{
    for (VCardVersion version : {VCardVersion::V30, VCardVersion::V40}) {
        SCOPED_TRACE(versionText(version).toStdString());
        expectGnomeReadsEveryValue(exportInVersion(kMixedCard, version), version);
    }
}

// Each file's export is valid for either version, and GNOME's reader takes every
// value of it.
void expectExportsValidForEitherVersion(const QDir &samples)
{
    const QStringList files = samples.entryList({QStringLiteral("*.vcf")}, QDir::Files, QDir::Name);
    // Without this, a folder with no matching file would run the loop zero times and the test
    // would pass without having checked anything.
    ASSERT_FALSE(files.isEmpty());
    for (const QString &file : files) {
        QFile f(samples.filePath(file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray data = f.readAll();
        for (VCardVersion version : {VCardVersion::V40, VCardVersion::V30}) {
            const QByteArray written = exportInVersion(data, version);
            SCOPED_TRACE(file.toStdString() + " " + versionText(version).toStdString());
            EXPECT_EQ(versionBreaches(written), QStringList());
            expectGnomeReadsEveryValue(written, version);
        }
    }
}

// The real-world samples, where they lie beside the repository.
TEST(Export, SamplesAreValidForEitherVersion)
{
    const QDir samples(QStringLiteral(QUILLFEN_VCARD_SAMPLES));
    if (!samples.exists())
        GTEST_SKIP() << "no sample folder " << samples.path().toStdString();
    expectExportsValidForEitherVersion(samples);
}

// The same kinds of file, of the tests' own.
TEST(Export, OwnCardsAreValidForEitherVersion)
{
    // No skip here: if the folder is absent, the list of files is empty and the test fails.
    expectExportsValidForEitherVersion(QDir(QStringLiteral(QUILLFEN_TEST_CARDS)));
}

}  // namespace
