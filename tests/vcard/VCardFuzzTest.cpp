// Damaged input, seeded and bounded so that any failure repeats: the tests' own cards
// and the samples (where they are) mutated byte by byte, and soup made of vCard fragments. The reader must never crash or read
// out of bounds (the suite also runs under AddressSanitizer and UBSan), every line it
// reports must exist, and whatever it keeps must write out and read back unchanged.
#include "VCardMapping.h"
#include "VCardNormalForm.h"
#include "VCardReader.h"
#include "VCardWriter.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <random>

using namespace quillfen::vcard;

namespace {

// A fixed seed, so the test run is the same every time; QUILLFEN_FUZZ_SEED explores
// others by hand.
unsigned seed()
{
    // toUInt clears ok when the variable is unset, is no decimal number or overflows; then the
    // fixed seed is used.
    bool ok = false;
    const unsigned chosen = qEnvironmentVariable("QUILLFEN_FUZZ_SEED").toUInt(&ok);
    return ok ? chosen : 20261216u;
}

// Sorted by name, so that the same seed meets the same files in the same order. Files that cannot
// be opened are left out, and a missing folder gives an empty list, which exerciseMutated refuses.
QList<QByteArray> cardFiles(const char *folder)
{
    QList<QByteArray> all;
    const QDir dir(QString::fromLatin1(folder));
    for (const QString &name : dir.entryList({"*.vcf"}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            all.append(f.readAll());
    }
    return all;
}

// An upper bound: each CR and each LF counts, so "a\r\nb" gives 3 for two lines. The checks on
// line numbers thus hold however the reader treats a lone CR.
int physicalLineCount(const QByteArray &data)
{
    int lines = 1;
    for (qsizetype i = 0; i < data.size(); ++i)
        if (data[i] == '\n' || data[i] == '\r')
            ++lines;
    return lines;
}

// Valid pieces stand beside broken ones, such as the first two bytes of a three-byte UTF-8
// character. The NUL is built with a length because a string literal would end at it.
const QByteArray kFragments[] = {
    "BEGIN:VCARD", "END:VCARD", "VERSION:2.1", "VERSION:3.0", "VERSION:4.0", "\r\n", "\n", "\r", "\r\r\n", " ",
    "\t", "=", "=\r\n", ";", ":", ",", "\"", "\\", "\\n", "\\;", "item1.", "FN", "N", "TEL", "EMAIL", "ADR",
    "PHOTO", "NOTE", "CATEGORIES", "KIND:group", "MEMBER:urn:uuid:", "UID:", "X-ADDRESSBOOKSERVER-KIND:group",
    ";ENCODING=QUOTED-PRINTABLE", ";QUOTED-PRINTABLE", ";ENCODING=b", ";ENCODING=BASE64", ";CHARSET=SHIFT_JIS",
    ";CHARSET=Windows-1251", ";CHARSET=UTF-16", ";CHARSET=nonsense", ";TYPE=", ";CELL", ";PREF", ";PREF=1",
    ";TYPE=\"work,home\"", ";VALUE=uri", "data:image/png;base64,", "=C3", "=A9", "=0D=0A", "\xC3", "\xA9",
    "\xE2\x82", "\xF0\x9F", "\x80", "\xFF", "\xFE", QByteArray(1, '\0'), "AAEC", "////", "#", "tel:+1",
};

// Zero fragments is a possible outcome, so empty input can occur. The generator is taken by
// reference: a copy would give the same soup each round.
QByteArray soup(std::mt19937 &random)
{
    std::uniform_int_distribution<int> count(0, 200);
    std::uniform_int_distribution<size_t> pick(0, std::size(kFragments) - 1);
    QByteArray out;
    for (int i = count(random); i > 0; --i)
        out.append(kFragments[pick(random)]);
    return out;
}

QByteArray mutate(QByteArray data, std::mt19937 &random)
{
    std::uniform_int_distribution<int> kind(0, 5);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int step = std::uniform_int_distribution<int>(1, 8)(random); step > 0; --step) {
        const qsizetype size = data.size();
        // A distribution from 0 to -1 is undefined, so empty data, which an earlier step can
        // leave, gets position 0. The span below stays within the bytes from at to the end: with
        // 10 bytes and at = 7 it is 0 to 3.
        const qsizetype at = size == 0 ? 0 : std::uniform_int_distribution<qsizetype>(0, size - 1)(random);
        const qsizetype span = std::uniform_int_distribution<qsizetype>(0, std::min<qsizetype>(64, size - at))(random);
        switch (kind(random)) {
        case 0:
            if (size > 0)
                data[at] = static_cast<char>(byte(random));
            break;
        case 1:
            data.insert(at, kFragments[std::uniform_int_distribution<size_t>(0, std::size(kFragments) - 1)(random)]);
            break;
        case 2:
            data.remove(at, span);
            break;
        case 3:
            data.insert(at, data.mid(at, span));
            break;
        case 4:
            data.truncate(at);
            break;
        default:
            data.insert(at, static_cast<char>(byte(random)));
            break;
        }
    }
    return data;
}

// Everything the layer does with one buffer, and what must hold afterwards.
void checkAll(const QByteArray &data)
{
    const VCardParseResult parsed = parseVCards(data);
    const int lines = physicalLineCount(data);
    for (const VCardProblem &p : parsed.problems) {
        ASSERT_GE(p.line, 1);
        ASSERT_LE(p.line, lines);
        ASSERT_FALSE(p.message.isEmpty());
    }
    for (const VCard &card : parsed.cards) {
        ASSERT_GE(card.line, 1);
        for (const VCardProperty &p : card.properties) {
            ASSERT_GE(p.line, card.line);
            ASSERT_LE(p.line, lines);
            ASSERT_FALSE(p.name.isEmpty());
        }
    }
    const VCardImport imported = importCards(parsed);
    for (VCardVersion version : {VCardVersion::V40, VCardVersion::V30}) {
        const QList<VCard> cards = exportCards(imported.contacts, imported.groups, version);
        const QByteArray written = writeVCards(cards, version);
        for (const QByteArray &line : written.split('\n'))
            ASSERT_LE(line.size(), 76);  // 75 octets and the CR
        if (cards.isEmpty())
            continue;
        const VCardParseResult again = parseVCards(written);
        ASSERT_TRUE(again.problems.isEmpty()) << again.problems.first().message.toStdString() << "\n"
                                              << written.toStdString();
        ASSERT_EQ(again.cards.size(), cards.size());
        // A 3.0 file can gain an N that its card did not have, so equal normal forms are asked of
        // 4.0 alone.
        if (version == VCardVersion::V40) {
            for (qsizetype i = 0; i < cards.size(); ++i)
                ASSERT_EQ(normalForm(again.cards[i]), normalForm(cards[i])) << written.toStdString();
        }
        // Each entry has to survive conversion to properties and back: the fields must be equal,
        // and so must the normal forms of the cards made from both.
        for (const VCardEntry &entry : imported.contacts + imported.groups) {
            ASSERT_FALSE(entry.fields.value(tags::DisplayName).trimmed().isEmpty());
            ASSERT_FALSE(entry.uid.isEmpty());
            // Memberships live in the address book itself, not in the entry's properties.
            VCardEntry stored = entryFromProperties(entryProperties(entry), entry.isGroup);
            stored.memberUids = entry.memberUids;
            ASSERT_EQ(stored.fields, entry.fields);
            ASSERT_EQ(normalForm(cardFromEntry(stored, version)), normalForm(cardFromEntry(entry, version)));
        }
    }
}

// Shows the input of a failure, percent-encoded, so that it can be replayed.
void exercise(const QByteArray &data)
{
    checkAll(data);
    // A failed ASSERT in checkAll just returns from it, so the failure is asked for here.
    // HasFatalFailure covers the whole running test, so the callers have to stop at the first
    // failure: later inputs would be blamed too.
    if (::testing::Test::HasFatalFailure())
        FAIL() << "input: " << data.toPercentEncoding().toStdString();
}

void exerciseMutated(const QList<QByteArray> &files)
{
    ASSERT_FALSE(files.isEmpty());
    std::mt19937 random(seed());
    // Each mutation starts from the untouched file, so damage does not pile up over the rounds.
    // One generator runs through them all, so an input depends on the draws before it, and a
    // change in the files shifts the later ones.
    for (int round = 0; round < 150; ++round) {
        for (qsizetype f = 0; f < files.size(); ++f) {
            const QByteArray data = mutate(files[f], random);
            SCOPED_TRACE(testing::Message() << "round " << round << " file " << f);
            ASSERT_NO_FATAL_FAILURE(exercise(data));
        }
    }
}

TEST(Fuzz, MutatedSamples)
{
    if (!QDir(QStringLiteral(QUILLFEN_VCARD_SAMPLES)).exists())
        GTEST_SKIP() << "no sample folder " << QUILLFEN_VCARD_SAMPLES;
    exerciseMutated(cardFiles(QUILLFEN_VCARD_SAMPLES));
}

TEST(Fuzz, MutatedOwnCards)
{
    exerciseMutated(cardFiles(QUILLFEN_TEST_CARDS));
}

TEST(Fuzz, FragmentSoup)
{
    // An offset of its own keeps this generator from repeating the sequence of the mutation tests.
    std::mt19937 random(seed() + 1);
    for (int round = 0; round < 20000; ++round) {
        const QByteArray data = soup(random);
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_NO_FATAL_FAILURE(exercise(data));
    }
}

TEST(Fuzz, RandomBytes)
{
    std::mt19937 random(seed() + 2);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 2000; ++round) {
        QByteArray data(std::uniform_int_distribution<int>(0, 2000)(random), '\0');
        for (char &c : data)
            c = static_cast<char>(byte(random));
        // Of every four rounds, the first gets a UTF-16 little-endian byte order mark, the third a
        // BEGIN:VCARD line, and the second and fourth stay bare. Random bytes alone would hardly
        // ever open a card.
        if (round % 2 == 0)
            data.prepend(round % 4 == 0 ? "\xFF\xFE" : "BEGIN:VCARD\r\n");
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_NO_FATAL_FAILURE(exercise(data));
    }
}

}  // namespace
