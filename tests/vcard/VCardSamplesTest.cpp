// Every real-world sample imports as a user expects, survives import and export with
// all its properties, and what is exported reads in another program. The cards of the
// tests' own (tests/cards) go through the same checks; the samples lie beside the
// repository, and where they are not the checks of them are skipped.
#include "VCardMapping.h"
#include "VCardNormalForm.h"
#include "VCardReader.h"
#include "VCardWriter.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

using namespace quillfen::vcard;

namespace {

// One expected field of an imported entry. `group` chooses the list, `index` the place in it, and
// `tag` the field whose text must equal `value`.
struct FieldCheck {
    bool group;
    // Contacts and groups are counted separately, each from 0, so C 0 and G 0 are different
    // entries.
    int index;
    quint32 tag;
    QString value;
};

// One file and what its import must give. The rows are filled by position, so a new member belongs
// at the end or every row has to change.
struct SampleCase {
    const char *file;
    int contacts;
    int groups;
    // The complete list in order: a problem that is not named here fails the test as well.
    QList<int> problemLines;
    // A selection, not the whole entry; fields that are not listed are not compared here. The
    // export test further down covers the rest.
    QList<FieldCheck> fields;
    QMap<QString, int> members;  // group name -> number of members
    // Rows that say nothing read from the sample folder, and the tests' own cards name their
    // folder as the last value.
    const char *folder = QUILLFEN_VCARD_SAMPLES;
};

// EXPECT, because ASSERT only works in functions that return nothing. If the file does not open,
// the result is empty data, and the caller's own checks fail after this message.
QByteArray readSample(const SampleCase &sample)
{
    QFile f(QDir(QLatin1String(sample.folder)).filePath(QLatin1String(sample.file)));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << sample.file;
    return f.readAll();
}

// GoogleTest finds this through the namespace of SampleCase. Without it a failed case would be
// printed as the raw bytes of the struct.
void PrintTo(const SampleCase &c, std::ostream *os)
{
    *os << c.file;
}

// Makes a test name from a file name: "v30-no-end.vcf" loses its four-character ending and becomes
// "v30_no_end". Two files in one table that differ only in punctuation would get the same name,
// which GoogleTest refuses.
std::string caseName(const ::testing::TestParamInfo<SampleCase> &tested)
{
    std::string name = tested.param.file;
    name = name.substr(0, name.size() - 4);
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// These two fill the first column of a field check, so that a row reads as contact or group and
// not as false or true.
constexpr bool C = false;  // a contact
constexpr bool G = true;   // a group

// Each row gives file, contacts, groups, problem lines, fields and group sizes. Several lines of
// one address are joined with CR LF in the imported field. Members are counted by UID whether or
// not their cards are in the file: "Staff" has two members although that file gives no contact.
// Groups can also come from the categories of contacts, and a group may have no members at all.
// The indexes follow the order of the import, so a row has to be updated when a card is added to
// its file.
const SampleCase kSamples[] = {
    {"bad-v21-nested-vcards.vcf", 3, 0, {4, 8},
     {{C, 0, tags::DisplayName, "parent"}, {C, 0, tags::HomePhone, "1"}, {C, 1, tags::DisplayName, "nest1"},
      {C, 2, tags::DisplayName, "nest2"}}, {}},
    {"bad-v30-missing-end.vcf", 1, 0, {1},
     {{C, 0, tags::DisplayName, "Frank Dawson"}, {C, 0, tags::Email, "Frank_Dawson@Lotus.com"},
      {C, 0, tags::BusinessPhone, "+1-919-676-9515"}, {C, 0, tags::BusinessFax, "+1-919-676-9564"},
      {C, 0, tags::Company, "Lotus Development Corporation"}, {C, 0, tags::BusinessStreet, "6544 Battleford Drive"},
      {C, 0, tags::BusinessCity, "Raleigh"}, {C, 0, tags::BusinessCountry, "U.S.A."},
      {C, 0, tags::PersonalHomePage, "http://home.earthlink.net/~fdawson"}}, {}},
    {"v21-android-6contacts-qp-photo.vcf", 6, 1, {52, 82},
     {{C, 0, tags::DisplayName, "john.doe@company.com"}, {C, 0, tags::Email, "john.doe@company.com"},
      {C, 2, tags::DisplayName, "Ñ Ñ Ñ Ñ Ñ "}, {C, 2, tags::Mobile, "123456789"},
      {C, 3, tags::Mobile, "123456"}, {C, 3, tags::HomePhone, "234567"},
      {C, 4, tags::GivenName, "Ñ Ñ Ñ "}, {C, 4, tags::Email, "bob@company.com"}, {C, 4, tags::BusinessFax, "123456"},
      {C, 4, tags::Company, "ÑÑÑÑÑÑÑÑÑÑÑÑ"}, {C, 4, tags::PersonalHomePage, "www.company.com"},
      {C, 5, tags::Email, "henry@company.com"}, {G, 0, tags::DisplayName, "My Contacts"}},
     {{"My Contacts", 5}}},
    {"v21-cyrillic-cp1251-nocharset.vcf", 1, 0, {3, 4, 5},
     {{C, 0, tags::DisplayName, "Віталій Володимирович Кличко"}, {C, 0, tags::GivenName, "Віталій"},
      {C, 0, tags::Surname, "Кличко"}, {C, 0, tags::HomeCity, "Київ"}}, {}},
    {"v21-phone-shiftjis-qp.vcf", 1, 0, {},
     {{C, 0, tags::DisplayName, "安藤 ロイド 1"}, {C, 0, tags::Surname, "安藤"}, {C, 0, tags::GivenName, "ロイド1"},
      {C, 0, tags::HomeStreet, "東京都渋谷区桜丘町26-1セルリアンタワー6階"}, {C, 0, tags::HomePostalCode, "150-8512"},
      {C, 0, tags::Comment, "メモ"}}, {}},
    {"v21-qp-softbreak-after-colon.vcf", 1, 0, {},
     {{C, 0, tags::DisplayName, "Michael Brüning"}, {C, 0, tags::Surname, "Brüning"},
      {C, 0, tags::Mobile, "+491622433834"}, {C, 0, tags::BusinessPhone, "+4973117546691"},
      {C, 0, tags::Email, "ext-Michael.Bruning@nokia.com"}, {C, 0, tags::HomeStreet, "Münsterplatz 21"},
      {C, 0, tags::HomeCity, "Ulm"}, {C, 0, tags::HomeState, "Baden-Württemberg"},
      {C, 0, tags::HomePostalCode, "89073"}}, {}},
    {"v30-evolution-17contacts.vcf", 17, 2, {},
     {{C, 0, tags::DisplayName, "parserbug="},
      {C, 0, tags::Comment, "triggers parser bug in Funambol 3.0: trailing = is mistaken for soft line break="},
      {C, 3, tags::Comment, "ampersand entity &amp; less-than entity &lt;"},
      {C, 8, tags::DisplayName, "Umlaut Ä Ö Ü ß"}, {C, 8, tags::HomeStreet, "test 5\r\nLine 2\r\nUmlaut Ä in Line 1"},
      {C, 9, tags::Comment, "Here are some special characters: comma , colon : semicolon ;"},
      {C, 11, tags::DisplayName, "John Doe"}, {C, 11, tags::Profession, "Senior Tester"},
      {C, 11, tags::BusinessStreet, "Test Box #2\r\nTest Drive 2"},
      {C, 14, tags::GivenName, "First ; special ;"}},
     {{"Business", 1}, {"TEST", 1}}},
    {"v30-gmail-export.vcf", 1, 0, {},
     {{C, 0, tags::DisplayName, "Mr. John Richter, James Doe Sr."}, {C, 0, tags::Email, "john.doe@ibm.com"},
      {C, 0, tags::Mobile, "905-555-1234"}, {C, 0, tags::HomePhone, "905-666-1234"}, {C, 0, tags::Company, "IBM"},
      {C, 0, tags::Profession, "Money Counter"}, {C, 0, tags::BusinessHomePage, "http://www.ibm.com"},
      {C, 0, tags::HomeStreet,
       "Crescent moon drive\r\n555-asd\r\nNice Area, Albaney, New York 12345\r\nUnited States of America"}},
     {}},
    {"v30-icloud-group.vcf", 0, 1, {}, {{G, 0, tags::DisplayName, "Staff"}}, {{"Staff", 2}}},
    {"v30-iphone-itemgroups-photo-crcrlf.vcf", 1, 0, {},
     {{C, 0, tags::DisplayName, "Mr. John Richter James Doe Sr."}, {C, 0, tags::Email, "john.doe@ibm.com"},
      {C, 0, tags::Mobile, "905-555-1234"}, {C, 0, tags::HomePhone, "905-666-1234"},
      {C, 0, tags::BusinessPhone, "905-777-1234"}, {C, 0, tags::BusinessFax, "905-999-1234"},
      {C, 0, tags::HomeStreet, "Silicon Alley 5,"}, {C, 0, tags::BusinessStreet, "Street4\r\nBuilding 6\r\nFloor 8"},
      {C, 0, tags::PersonalHomePage, "http://www.ibm.com"}, {C, 0, tags::Company, "IBM"}}, {}},
    {"v40-cardbook-2contacts.vcf", 2, 0, {},
     {{C, 0, tags::DisplayName, "Möhrke Gerda"}, {C, 0, tags::Company, "KiTa Öhrdingen"},
      {C, 0, tags::BusinessHomePage, "www.kinderland-ufftata.de"},
      {C, 1, tags::Email, "privat@freenet.de"}, {C, 1, tags::Mobile, "Mobil"}, {C, 1, tags::HomePhone, "Privattelefon"},
      {C, 1, tags::BusinessPhone, "Diensttelefon"}, {C, 1, tags::BusinessFax, "Fax geschäftlich"},
      {C, 1, tags::Profession, "Gröfaz"}, {C, 1, tags::Comment, "Kommentar"},
      {C, 1, tags::BusinessStreet, "Geschäftsadresse 32"}, {C, 1, tags::HomeStreet, "Alte Str. 32"}}, {}},
    {"v40-rfc6350-examples-kind-group.vcf", 7, 7, {},
     {{C, 0, tags::DisplayName, "Taro Yamada"}, {C, 0, tags::HomePhone, "+1-555-555-5555;ext=5555"},
      {C, 0, tags::Company, "ABC, Inc."}, {C, 1, tags::DisplayName, "jdoe@example.com"},
      {C, 3, tags::DisplayName, "J. Doe"}, {C, 5, tags::DisplayName, "John Doe"}, {C, 6, tags::BusinessStreet, "Suite D2-630\r\n2875 Laurier"},
      {C, 6, tags::Mobile, "+1-418-262-6501"}, {G, 0, tags::DisplayName, "The Doe family"}},
     {{"The Doe family", 2}, {"Funky distribution list", 0}, {"TRAVEL AGENT", 1}, {"IETF", 1}}},
};

// The folder of the tests' own cards. The fixture would skip them if it were absent, but the check
// that every file is listed does not skip and then fails.
constexpr const char *kOwn = QUILLFEN_TEST_CARDS;

// The same kinds of file, written for these tests: what each sample shows, in cards of
// our own.
const SampleCase kOwnCards[] = {
    {"v21-card-inside-card.vcf", 3, 0, {4, 8},
     {{C, 0, tags::DisplayName, "Outer"}, {C, 0, tags::HomePhone, "42"}, {C, 1, tags::DisplayName, "Inner One"},
      {C, 2, tags::DisplayName, "Inner Two"}}, {}, kOwn},
    {"v30-no-end.vcf", 1, 0, {1},
     {{C, 0, tags::DisplayName, "Rosa Quint"}, {C, 0, tags::Email, "rosa@quint.example"},
      {C, 0, tags::BusinessPhone, "+44 113 496 0123"}, {C, 0, tags::BusinessFax, "+44 113 496 0199"},
      {C, 0, tags::Company, "Quint Ironworks Ltd"}, {C, 0, tags::BusinessStreet, "12 Foundry Lane"},
      {C, 0, tags::BusinessCity, "Leeds"}, {C, 0, tags::BusinessCountry, "United Kingdom"},
      {C, 0, tags::PersonalHomePage, "http://quint.example/~rosa"}}, {}, kOwn},
    {"v21-phone-qp-photo.vcf", 6, 1, {55, 76},
     {{C, 0, tags::DisplayName, "ida.north@shop.example"}, {C, 0, tags::Email, "ida.north@shop.example"},
      {C, 2, tags::DisplayName, "Łucja Żak "}, {C, 2, tags::Mobile, "600100200"},
      {C, 3, tags::DisplayName, "Bartłomiej Wiśniewski-Kołodziej Świętochowski"},
      {C, 3, tags::Mobile, "600100300"}, {C, 3, tags::HomePhone, "221100"},
      {C, 3, tags::Comment, "Zażółć gęślą jaźń: notatka dłuższa niż jedna linia, żeby się łamała."},
      {C, 4, tags::GivenName, "Ślęzak"}, {C, 4, tags::Email, "ola@shop.example"}, {C, 4, tags::BusinessFax, "221201"},
      {C, 4, tags::BusinessPhone, "221200"}, {C, 4, tags::Company, "Sklep Ślęzak"},
      {C, 4, tags::PersonalHomePage, "www.shop.example"}, {C, 5, tags::Email, "cwik@shop.example"},
      {C, 5, tags::Company, "Spółdzielnia Mleczarska Łąckie Źródła i Wspólnicy Oddział Północ"},
      {G, 0, tags::DisplayName, "Phone Book"}},
     {{"Phone Book", 5}}, kOwn},
    {"v21-cp1251-no-charset.vcf", 1, 0, {3, 4, 5},
     {{C, 0, tags::DisplayName, "Олена Петрівна Коваль"}, {C, 0, tags::GivenName, "Олена"},
      {C, 0, tags::Surname, "Коваль"}, {C, 0, tags::HomeCity, "Львів"}}, {}, kOwn},
    {"v21-shiftjis-qp.vcf", 1, 0, {},
     {{C, 0, tags::DisplayName, "山田 花子 2"}, {C, 0, tags::Surname, "山田"}, {C, 0, tags::GivenName, "花子2"},
      {C, 0, tags::HomeStreet, "大阪府大阪市北区梅田1-2-3梅田ビル9階"}, {C, 0, tags::HomePostalCode, "530-0001"},
      {C, 0, tags::Comment, "連絡"}}, {}, kOwn},
    {"v21-qp-break-after-colon.vcf", 1, 0, {},
     {{C, 0, tags::DisplayName, "Jörg Schäfer"}, {C, 0, tags::Surname, "Schäfer"},
      {C, 0, tags::Mobile, "+491701234567"}, {C, 0, tags::BusinessPhone, "+492211234567"},
      {C, 0, tags::Email, "joerg.schaefer@work.example"}, {C, 0, tags::HomeStreet, "Königstraße 5"},
      {C, 0, tags::HomeCity, "Köln"}, {C, 0, tags::HomeState, "Nordrhein-Westfalen"},
      {C, 0, tags::HomePostalCode, "50667"}}, {}, kOwn},
    {"v30-mail-program-cards.vcf", 16, 2, {},
     {{C, 0, tags::DisplayName, "equals="}, {C, 0, tags::Comment, "ends in an equals sign that is only text="},
      {C, 3, tags::Comment, "entities stay text &amp; and &gt; too"},
      {C, 7, tags::DisplayName, "Åsa Ärlig Öberg"}, {C, 7, tags::HomeStreet, "Box 9\r\nGård 2\r\nÄngsvägen 1"},
      {C, 8, tags::Comment, "separators: comma , colon : semicolon ;"},
      {C, 10, tags::DisplayName, "Tom Tester"}, {C, 10, tags::Profession, "Lead Tester"},
      {C, 10, tags::BusinessStreet, "PO Box 4\r\n1 Bench Street"},
      {C, 13, tags::GivenName, "Anna ; Maria ;"}},
     {{"Neighbours", 1}, {"QA", 1}}, kOwn},
    {"v30-webmail-export.vcf", 1, 0, {},
     {{C, 0, tags::DisplayName, "Ms. Ewa Maria, Anna Nowak Jr."}, {C, 0, tags::Email, "ewa.nowak@post.example"},
      {C, 0, tags::Mobile, "48-600-700-800"}, {C, 0, tags::HomePhone, "48-12-345-678"},
      {C, 0, tags::Company, "Vistula Rowing"}, {C, 0, tags::Profession, "Club Secretary"},
      {C, 0, tags::BusinessHomePage, "http://rowing.example"},
      {C, 0, tags::HomeStreet, "Floriańska 12\r\nmieszkanie 4\r\nStare Miasto, Kraków, Małopolska 31-019\r\nPolska"}},
     {}, kOwn},
    {"v30-server-group.vcf", 0, 1, {}, {{G, 0, tags::DisplayName, "Choir"}}, {{"Choir", 2}}, kOwn},
    {"v30-itemgroups-photo-crcrlf.vcf", 1, 0, {},
     {{C, 0, tags::DisplayName, "Dr. Emil Ottó Benedek Varga PhD"}, {C, 0, tags::Email, "emil.varga@freight.example"},
      {C, 0, tags::Mobile, "+36 30 111 2222"}, {C, 0, tags::HomePhone, "+36 1 333 4444"},
      {C, 0, tags::BusinessPhone, "+36 1 555 6666"}, {C, 0, tags::BusinessFax, "+36 1 999 0000"},
      {C, 0, tags::HomeStreet, "Rózsa utca 7,"}, {C, 0, tags::BusinessStreet, "Kikötő 1\r\nCsarnok B\r\nEmelet 2"},
      {C, 0, tags::PersonalHomePage, "http://www.freight.example"}, {C, 0, tags::Company, "Danube Freight"}}, {}, kOwn},
    {"v40-addon-export.vcf", 2, 0, {},
     {{C, 0, tags::DisplayName, "Jäger Björn"}, {C, 0, tags::Company, "Bäckerei Jäger"},
      {C, 0, tags::BusinessHomePage, "www.baeckerei-jaeger.example"},
      {C, 1, tags::Email, "klara@privat.example"}, {C, 1, tags::Mobile, "Handy"},
      {C, 1, tags::HomePhone, "Festnetz zuhause"}, {C, 1, tags::BusinessPhone, "Büro"},
      {C, 1, tags::BusinessFax, "Fax Büro"}, {C, 1, tags::Profession, "Lehrstuhlinhaberin"},
      {C, 1, tags::Comment, "Notiz"}, {C, 1, tags::BusinessStreet, "Hörsaalgebäude 1"},
      {C, 1, tags::HomeStreet, "Lindenallee 3"}}, {}, kOwn},
    {"v40-format-corners.vcf", 6, 6, {},
     {{C, 0, tags::DisplayName, "Chidi Okafor"}, {C, 0, tags::HomePhone, "+49-40-555-0101;ext=101"},
      {C, 0, tags::Company, "Portside, Ltd."}, {C, 1, tags::DisplayName, "c.okafor@portside.example"},
      {C, 2, tags::DisplayName, "M. Lund"}, {C, 4, tags::DisplayName, "Mia Lund"},
      {C, 5, tags::BusinessStreet, "Building 7\r\n12 Slipway"}, {C, 5, tags::Mobile, "+49-170-555-0401"},
      {G, 0, tags::DisplayName, "The Lund household"}},
     {{"The Lund household", 2}, {"Harbour announcements", 0}, {"HARBOUR PILOT", 1}, {"SEA", 1}}, kOwn},
};

// Both tables run through this one fixture, so each test body below is applied to the samples and
// to the tests' own cards alike.
class Samples : public ::testing::TestWithParam<SampleCase> {
protected:
    // Skipping in SetUp keeps the test body from running, so the bodies can take it that the
    // folder exists. A single file missing from an existing folder is still a failure.
    void SetUp() override
    {
        if (!QDir(QLatin1String(GetParam().folder)).exists())
            GTEST_SKIP() << "no sample folder " << GetParam().folder;
    }
};

// The prefixes VCard and OwnCards keep the two tables apart in test names and filters, so one of
// them can be run alone.
INSTANTIATE_TEST_SUITE_P(VCard, Samples, ::testing::ValuesIn(kSamples), caseName);
INSTANTIATE_TEST_SUITE_P(OwnCards, Samples, ::testing::ValuesIn(kOwnCards), caseName);

// Taking the array by reference lets the compiler deduce its length N, so the range loop sees all
// rows and the caller need not pass a count.
template <std::size_t N>
void expectEveryFileListed(const SampleCase (&table)[N], const char *folder)
{
    QStringList listed;
    for (const SampleCase &c : table)
        listed.append(QLatin1String(c.file));
    // Both lists are sorted, so the rows can stand in any order in the table. The comparison works
    // in both directions: a file without a row fails, and so does a row without a file or a row
    // given twice.
    listed.sort();
    EXPECT_EQ(listed, QDir(QLatin1String(folder)).entryList({"*.vcf"}, QDir::Files, QDir::Name));
}

TEST(SampleFiles, EveryFileIsInTheTable)
{
    // Needed here again because this is a plain test without the Samples fixture.
    if (!QDir(QStringLiteral(QUILLFEN_VCARD_SAMPLES)).exists())
        GTEST_SKIP() << "no sample folder " << QUILLFEN_VCARD_SAMPLES;
    expectEveryFileListed(kSamples, QUILLFEN_VCARD_SAMPLES);
}

TEST(OwnCardFiles, EveryFileIsInTheTable)
{
    // No skip for this folder, so that a wrong path shows up as a failure here.
    expectEveryFileListed(kOwnCards, kOwn);
}

TEST_P(Samples, ImportAsAUserExpects)
{
    const SampleCase &sample = GetParam();
    // The whole way in: bytes from the file, cards from the reader, then contacts and groups from
    // the mapping.
    const VCardImport imported = importCards(parseVCards(readSample(sample)));
    EXPECT_FALSE(imported.notVCard);
    // No card may be left out, even in the files with nested cards or a missing END.
    EXPECT_EQ(imported.skippedCards, 0);
    QList<int> lines;
    for (const VCardProblem &p : imported.problems)
        lines.append(p.line);
    EXPECT_EQ(lines, sample.problemLines);
    // The counts are asserted because the field checks below index these lists with numbers from
    // the table.
    ASSERT_EQ(imported.contacts.size(), sample.contacts);
    ASSERT_EQ(imported.groups.size(), sample.groups);
    for (const FieldCheck &check : sample.fields) {
        const VCardEntry &entry = check.group ? imported.groups[check.index] : imported.contacts[check.index];
        // std::hex comes after the index, so the index prints in decimal and only the tag in
        // hexadecimal.
        EXPECT_EQ(entry.fields.value(check.tag), check.value) << check.index << " " << std::hex << check.tag;
    }
    // Holds for every entry, not only those the table names: there is always a name that is not
    // blank and a UID, also when the card gave none and for groups made from categories.
    for (const VCardEntry &entry : imported.contacts + imported.groups) {
        EXPECT_FALSE(entry.fields.value(tags::DisplayName).trimmed().isEmpty()) << entry.line;
        EXPECT_FALSE(entry.uid.isEmpty()) << entry.line;
    }
    for (auto it = sample.members.cbegin(); it != sample.members.cend(); ++it) {
        // Groups are found by name, so their order in the import does not matter for the member
        // counts.
        auto group = std::find_if(imported.groups.begin(), imported.groups.end(),
                                  [&](const VCardEntry &g) { return g.fields.value(tags::DisplayName) == it.key(); });
        // Has to stop the test, because the iterator is dereferenced in the next line.
        ASSERT_NE(group, imported.groups.end()) << it.key().toStdString();
        EXPECT_EQ(group->memberUids.size(), it.value()) << it.key().toStdString();
    }
}

// The card's normal form as an export writes it: CATEGORIES also name the groups that
// the card is a member of.
QStringList withGroupCategories(QStringList normal, const QStringList &groupNames)
{
    // Holds the card's own categories first; the names of its groups are added below.
    QStringList names;
    // "CATEGORIES:" is eleven characters long, and what follows it is the comma-separated list.
    for (const QString &p : normal)
        if (p.startsWith(QLatin1String("CATEGORIES:")))
            names = p.sliced(11).split(QLatin1Char(','));
    // The old line goes before the new one is built; otherwise the list would hold both.
    normal.removeIf([](const QString &p) { return p.startsWith(QLatin1String("CATEGORIES:")); });
    // Compared without case, so a card with the category "Friends" in a group "friends" gets no
    // second entry. The same test drops a group name that the caller collected twice.
    for (const QString &name : groupNames)
        if (!names.contains(name, Qt::CaseInsensitive))
            names.append(name);
    // The order of the names carries no meaning here, so they are sorted: own category "b" and
    // group "A" give "CATEGORIES:A,b". With no names at all no line is added.
    names.sort();
    if (!names.isEmpty())
        normal.append(QStringLiteral("CATEGORIES:") + names.join(QLatin1Char(',')));
    normal.sort();
    return normal;
}

// What an export adds that the card did not have: a UID and an FN for cards without
// them, and the empty N that 3.0 requires.
QStringList withoutAddedProperties(QStringList exported, const QStringList &original)
{
    // Tells whether the original has a property by its prefix. The colon belongs to the prefix, so
    // "N:" does not match a NOTE.
    auto had = [&](const char *prefix) {
        return std::any_of(original.begin(), original.end(),
                           [&](const QString &p) { return p.startsWith(QLatin1String(prefix)); });
    };
    // Taken out only if the original had none. If it had a UID and the export wrote another, both
    // stay and the comparison reports one as lost and one as added.
    if (!had("UID:"))
        exported.removeIf([](const QString &p) { return p.startsWith(QLatin1String("UID:")); });
    // An empty FN counts as no FN, because the export fills it in. The empty line of the original
    // still stays on the other side of the comparison.
    if (!had("FN:") || original.contains(QStringLiteral("FN:")))
        exported.removeIf([](const QString &p) { return p.startsWith(QLatin1String("FN:")); });
    if (!had("N:")) {
        // 3.0's required N: empty, or a group's name.
        exported.removeIf([](const QString &p) { return p.startsWith(QLatin1String("N:")); });
    }
    return exported;
}

// Reads, imports, exports and reads again, then compares normal forms, so that differences of
// spelling between versions do not count but a lost or invented property does.
TEST_P(Samples, ImportThenExportKeepsEveryProperty)
{
    const VCardParseResult parsed = parseVCards(readSample(GetParam()));
    const VCardImport imported = importCards(parsed);
    // Contacts first, then groups, the order in which the exported cards are expected, since entry
    // i is compared with card i below.
    const QList<VCardEntry> entries = imported.contacts + imported.groups;
    // Both versions are written from the same import, so the first export must not change the
    // entries for the second.
    for (VCardVersion version : {VCardVersion::V40, VCardVersion::V30}) {
        SCOPED_TRACE(versionText(version).toStdString());
        const QByteArray written = writeVCards(exportCards(imported.contacts, imported.groups, version), version);
        const VCardParseResult again = parseVCards(written);
        // What the writer produces must be read back without a single complaint, also when the
        // source file was damaged.
        EXPECT_TRUE(again.problems.isEmpty()) << again.problems.value(0).message.toStdString();
        // Asserted because the loop indexes again.cards with the positions of the entries.
        ASSERT_EQ(again.cards.size(), entries.size());
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const VCard &exported = again.cards[i];
            EXPECT_EQ(exported.version, version);
            if (entries[i].line == 0) {
                // A group made from CATEGORIES: its name, and nothing else of its own.
                EXPECT_TRUE(normalForm(exported).contains(QStringLiteral("FN:") + entries[i].fields.value(tags::DisplayName)));
                continue;
            }
            // Matched by line and not by position: the import splits contacts from groups, so an
            // entry's place no longer tells its place in the file.
            auto original = std::find_if(parsed.cards.begin(), parsed.cards.end(),
                                         [&](const VCard &c) { return c.line == entries[i].line; });
            ASSERT_NE(original, parsed.cards.end());
            // Collects the names of all groups that list this entry. Both UIDs go through uidKey,
            // so that two spellings of one UID are compared in the same form.
            QStringList groupNames;
            for (const VCardEntry &group : imported.groups)
                for (const QString &member : group.memberUids)
                    if (uidKey(member) == uidKey(entries[i].uid))
                        groupNames.append(group.fields.value(tags::DisplayName));
            // The expected side gets the group names first, because the export writes them into
            // CATEGORIES; the exported side is then trimmed by what this list lacks.
            const QStringList before = withGroupCategories(normalForm(*original), groupNames);
            const QStringList after = withoutAddedProperties(normalForm(exported), before);
            // The two differences respect repeats, as removeOne takes out one occurrence at a
            // time. Before {a, a, b} and after {a, b, c} give lost {a} and added {c}; a plain set
            // comparison would miss the second a.
            QStringList lost = before, added = after;
            for (const QString &p : after)
                lost.removeOne(p);
            for (const QString &p : before)
                added.removeOne(p);
            // Either list alone is a failure, and both are printed, since a changed property
            // appears once in each.
            EXPECT_TRUE(lost.isEmpty() && added.isEmpty())
                << "card at line " << original->line << "\nlost: " << lost.join(QLatin1String("\n  ")).toStdString()
                << "\nadded: " << added.join(QLatin1String("\n  ")).toStdString();
        }
    }
}

// Another program as the judge: python3-vobject reads every exported file and finds the
// names, emails and phones that were written.
TEST_P(Samples, ExportIsReadByVobject)
{
    const VCardImport imported = importCards(parseVCards(readSample(GetParam())));
    // Removed with its content when the test ends, also when an ASSERT leaves early.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (VCardVersion version : {VCardVersion::V40, VCardVersion::V30}) {
        SCOPED_TRACE(versionText(version).toStdString());
        // Kept in a variable, because the same cards are first written to the file and later
        // compared with what Python found.
        const QList<VCard> cards = exportCards(imported.contacts, imported.groups, version);
        const QString path = dir.filePath(QStringLiteral("export.vcf"));
        QFile out(path);
        // Both versions use the same path, so the file is emptied first; otherwise the end of a
        // longer first export could remain.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(writeVCards(cards, version));
        // Closing flushes the buffered bytes, which must be on disk before the other process opens
        // the file.
        out.close();

        QProcess python;
        // With -c the path is sys.argv[1]. newline='' stops Python from translating the line ends,
        // so vobject sees them as they were written. json.dumps writes everything beyond ASCII as
        // escapes, so the output does not depend on the locale of the process.
        python.start(QStringLiteral(QUILLFEN_PYTHON),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sys, json, vobject\n"
                                     "data = open(sys.argv[1], encoding='utf-8', newline='').read()\n"
                                     "out = []\n"
                                     "for card in vobject.readComponents(data):\n"
                                     "    get = lambda n: [str(x.value) for x in card.contents.get(n, [])]\n"
                                     "    out.append({'fn': get('fn'), 'email': get('email'), 'tel': get('tel')})\n"
                                     "print(json.dumps(out))\n"),
                      path});
        // Also false when the interpreter cannot be started, not only after the limit of 60
        // seconds.
        ASSERT_TRUE(python.waitForFinished(60000));
        // The script has no error handling, so an exception from vobject ends it with a non-zero
        // code, and its traceback becomes the failure message.
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        // Output that is not valid JSON gives an empty array here, which then fails the size check
        // when there are cards.
        const QJsonArray read = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
        ASSERT_EQ(read.size(), cards.size());
        // Cards are compared by position, so vobject must return them in the order of the file.
        for (qsizetype i = 0; i < cards.size(); ++i) {
            const QJsonObject card = read[i].toObject();
            for (const char *name : {"FN", "EMAIL", "TEL"}) {
                // The expected texts are unescaped values, since vobject hands out values with
                // their escapes already resolved.
                QStringList expected;
                for (const VCardProperty *p : cards[i].all(QLatin1String(name)))
                    expected.append(p->value());
                // vobject keeps its contents under lower-case names, and the script uses the same
                // for its JSON keys, so "EMAIL" is looked up as "email".
                QStringList actual;
                for (const QJsonValue &v : card.value(QLatin1String(name).toString().toLower()).toArray())
                    actual.append(v.toString());
                // Order and repeats count. A property the card does not have gives an empty list
                // on both sides, so one that vobject finds without its having been written fails
                // as well.
                EXPECT_EQ(actual, expected) << name << " of card " << i;
            }
        }
    }
}

}  // namespace
