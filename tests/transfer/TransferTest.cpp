// vCard files into real books and back: every sample, and every card file of the
// tests' own, arrives as a user expects and leaves with all its properties, an import
// is all or nothing, and what is exported reads in python3-vobject and khard. Where
// the samples are not beside the repository, their checks are skipped.

#include "BookFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <sqlite3.h>

#include "BookEntries.h"
#include "Export.h"
#include "Import.h"
#include "ImportFaults.h"
#include "VCardMapping.h"
#include "VCardNormalForm.h"
#include "VCardReader.h"
#include "VCardWriter.h"

namespace {

using namespace quillfen;
using quillfen::test::BookFixture;
using transfer::ImportOutcome;
using vcard::VCardVersion;
namespace tags = vcard::tags;

// Plain names, looked up through Sample(). SampleInBook::SetUp tells them from the card files
// below by their being relative, and skips them when the sample folder is absent. CardFileName
// turns each into a test name, so two entries must not become equal once their punctuation is
// replaced.
const char *const kSampleFiles[] = {
    "bad-v21-nested-vcards.vcf",      "bad-v30-missing-end.vcf",
    "v21-android-6contacts-qp-photo.vcf", "v21-cyrillic-cp1251-nocharset.vcf",
    "v21-phone-shiftjis-qp.vcf",      "v21-qp-softbreak-after-colon.vcf",
    "v30-evolution-17contacts.vcf",   "v30-gmail-export.vcf",
    "v30-icloud-group.vcf",           "v30-iphone-itemgroups-photo-crcrlf.vcf",
    "v40-cardbook-2contacts.vcf",     "v40-rfc6350-examples-kind-group.vcf",
};

// Joins string literals at compile time, so the array holds ready paths. QUILLFEN_TEST_CARDS has
// to be an absolute folder: with a relative one, SampleInBook::SetUp would take these files for
// samples and skip them where the sample folder is absent.
#define OWN_CARDS(name) QUILLFEN_TEST_CARDS "/" name
const char *const kOwnCardFiles[] = {
    OWN_CARDS("v21-card-inside-card.vcf"),  OWN_CARDS("v30-no-end.vcf"),
    OWN_CARDS("v21-phone-qp-photo.vcf"),    OWN_CARDS("v21-cp1251-no-charset.vcf"),
    OWN_CARDS("v21-shiftjis-qp.vcf"),       OWN_CARDS("v21-qp-break-after-colon.vcf"),
    OWN_CARDS("v30-mail-program-cards.vcf"), OWN_CARDS("v30-webmail-export.vcf"),
    OWN_CARDS("v30-server-group.vcf"),      OWN_CARDS("v30-itemgroups-photo-crcrlf.vcf"),
    OWN_CARDS("v40-addon-export.vcf"),      OWN_CARDS("v40-format-corners.vcf"),
};
#undef OWN_CARDS

bool SamplesAreThere() { return QDir(QStringLiteral(QUILLFEN_VCARD_SAMPLES)).exists(); }

// Gives the property as text for comparing. Contacts and distribution lists both go through here,
// as both are passed as TWABProps.
std::string Text(const wab::TWABProps &entry, quint32 tag) { return entry.GetProp(tag).ToTextLenient(); }

// Each card's normal form, keyed by UID, the cards' own order left out.
QMap<QString, QStringList> NormalForms(const QByteArray &data)
{
    // QMap::insert replaces the value of a key it already has, so of several cards with one UID
    // the last is kept. Cards without a UID all get the key of an empty string and collapse into
    // one entry in the same way.
    QMap<QString, QStringList> forms;
    for (const vcard::VCard &card : vcard::parseVCards(data).cards) {
        const vcard::VCardProperty *uid = card.find(QStringLiteral("UID"));
        // Sorting drops the order of the properties within the card, so two cards holding the same
        // properties in a different order compare equal.
        QStringList form = vcard::normalForm(card);
        form.sort();
        forms.insert(vcard::uidKey(uid ? uid->value() : QString()), form);
    }
    return forms;
}

// Used for the message of a failed comparison. QMap iterates in key order, so the two dumps
// printed there list their cards in the same order and can be read side by side.
std::string Describe(const QMap<QString, QStringList> &forms)
{
    std::string out;
    for (auto it = forms.cbegin(); it != forms.cend(); ++it)
        out += it.key().toStdString() + ":\n  " + it.value().join(QLatin1String("\n  ")).toStdString() + "\n";
    return out;
}

class Transfer : public BookFixture {
protected:
    // Returns void because ASSERT_ macros leave the function they stand in. A failed one ends this
    // helper but not the test that called it, so the callers make it their last statement.
    void ExpectExportsReadByVobjectAndKhard(const std::vector<const char *> &files);
};

// A sample by its name, or a card file of the tests' own by its path.
class SampleInBook : public BookFixture, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        // The base has to be set up before the skip is decided, so the fixture is complete either
        // way. GTEST_SKIP in SetUp keeps the test body from running.
        BookFixture::SetUp();
        if (!QFileInfo(QLatin1String(GetParam())).isAbsolute() && !SamplesAreThere())
            GTEST_SKIP() << "no sample folder " << QUILLFEN_VCARD_SAMPLES;
    }
};

// What the vCard layer maps is what the book holds: every sample, imported into a
// real book and exported from it, gives the cards that the mapping alone gives,
// property for property (which the vCard layer's own tests compare with the file).
TEST_P(SampleInBook, ImportThenExportKeepsEveryProperty)
{
    const QByteArray data = Sample(GetParam());
    // The yardstick: the same bytes parsed and mapped without any book. Whatever differs from it
    // later was lost or changed on the way into the book or out of it.
    const vcard::VCardImport mapped = vcard::importCards(vcard::parseVCards(data));
    auto book = Open();
    const transfer::ImportSummary summary = transfer::importVCards(*book, data);
    ASSERT_EQ(summary.outcome, ImportOutcome::Done) << summary.text().toStdString();
    // Imported and updated are added up because a file may repeat a UID. The sum has to match the
    // mapping however such cards are divided between the two counts.
    EXPECT_EQ(summary.contactsImported + summary.contactsUpdated, mapped.contacts.size());
    EXPECT_EQ(summary.groupsImported + summary.groupsUpdated, mapped.groups.size());
    // The first book is let go before the second is opened. Assigning alone would run Open() while
    // the old one still held the file. Reopening also makes the checks below read what was stored,
    // not what was left in memory.
    book.reset();
    book = Open();
    // A contact name made of blanks fails too, since it is trimmed first; for a distribution list
    // it is enough that the name is not empty.
    for (int i = 0; i < book->ContactCount(); ++i)
        EXPECT_FALSE(QString::fromStdString(Text(*book->Contacts(i), tags::DisplayName)).trimmed().isEmpty());
    for (int i = 0; i < book->DistListCount(); ++i)
        EXPECT_FALSE(Text(*book->DistLists(i), tags::DisplayName).empty());
    for (VCardVersion version : {VCardVersion::V40, VCardVersion::V30}) {
        SCOPED_TRACE(vcard::versionText(version).toStdString());
        // Cards whose UID the file repeats are one entry in the book: the mapping's
        // last one is what the book holds.
        const QMap<QString, QStringList> expected =
            NormalForms(vcard::writeVCards(vcard::exportCards(mapped.contacts, mapped.groups, version), version));
        // Both sides pass through the same writer, parser and normal form, so a difference points
        // at the book. The mapping is exported anew for each version, because what is written
        // depends on it.
        const QMap<QString, QStringList> actual = NormalForms(transfer::exportBook(*book, version));
        EXPECT_EQ(actual, expected) << "book:\n" << Describe(actual) << "mapping:\n" << Describe(expected);
    }
}

// A large file is read in parts; the book it gives, the summary and the lines it names
// are those of one reading of the whole file.
void ExpectSameInParts(BookFixture &fixture, const QByteArray &data, const std::string &bookPath)
{
    // Each round appends one entry, in the order 0, 1, 3, so index 0 is the whole-file reading
    // that the others are held against. A failed ASSERT in the loop returns at once, so the
    // indexes at the end are used only when all three entries exist.
    QStringList texts, exports;
    for (int perChunk : {0, 1, 3}) {
        SCOPED_TRACE(perChunk);
        // Each round gets a book file of its own, named after bookPath with ".0", ".1" or ".3"
        // added. Sharing one would turn the second import into updates and change the counts in
        // the summary.
        const std::string path = bookPath + "." + std::to_string(perChunk);
        auto book = std::make_unique<wab::TWAB>(path);
        transfer::ImportOptions options;
        options.cardsPerChunk = perChunk;
        const transfer::ImportSummary summary = transfer::importVCards(*book, data, options);
        ASSERT_EQ(summary.outcome, ImportOutcome::Done);
        // The warnings are added with their line numbers, so a line counted from the start of a
        // part instead of the start of the file shows up as a difference.
        QString text = summary.text();
        for (const vcard::VCardProblem &warning : summary.warnings)
            text += QStringLiteral("\n%1: %2").arg(warning.line).arg(warning.message);
        texts.append(text);
        QString forms;
        // The export is compared as normal forms in key order, so the order in which the parts put
        // their entries into the book does not matter.
        const auto normal = NormalForms(transfer::exportBook(*book));
        for (auto it = normal.cbegin(); it != normal.cend(); ++it)
            forms += it.key() + QLatin1Char('\n') + it.value().join(QLatin1Char('\n')) + QLatin1Char('\n');
        exports.append(forms);
    }
    (void)fixture;
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_EQ(texts[2], texts[0]);
    EXPECT_EQ(exports[1], exports[0]);
    EXPECT_EQ(exports[2], exports[0]);
}

TEST_P(SampleInBook, ReadInPartsGivesTheSameBook)
{
    ExpectSameInParts(*this, Sample(GetParam()), bookPath_);
}

// Test names must be unique and may not hold dots or dashes, so the folder is dropped and every
// character but letters and digits becomes an underscore: "v30-no-end.vcf" gives "v30_no_end_vcf".
// The cast is needed because isalnum is undefined for negative char values.
std::string CardFileName(const ::testing::TestParamInfo<const char *> &tested)
{
    std::string name = QFileInfo(QLatin1String(tested.param)).fileName().toStdString();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// Both lists run the same tests. The prefixes Samples and OwnCards keep the names of the two sets
// apart.
INSTANTIATE_TEST_SUITE_P(Samples, SampleInBook, ::testing::ValuesIn(kSampleFiles), CardFileName);
INSTANTIATE_TEST_SUITE_P(OwnCards, SampleInBook, ::testing::ValuesIn(kOwnCardFiles), CardFileName);

// Makes count cards numbered from `from` upwards. The number is padded to twelve digits in the UID
// and stands plain in the name, email, phone and X-SHOE-SIZE, so overlapping ranges in two calls
// mean updates of the same cards. A card is 8 lines long without extra. The extra text must be
// whole lines ending in CRLF; it is put in last, so a percent sign in it is not taken for a
// placeholder.
QByteArray Cards(int from, int count, const char *extra = "")
{
    QByteArray data;
    for (int i = from; i < from + count; ++i)
        data += QStringLiteral("BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:00000000-0000-4000-8000-%1\r\n"
                               "FN:Person %2\r\nEMAIL:p%2@example.org\r\nTEL;TYPE=cell:+1 555 %2\r\n"
                               "X-SHOE-SIZE:%2\r\n%3END:VCARD\r\n")
                    .arg(i, 12, 10, QLatin1Char('0'))
                    .arg(i)
                    .arg(QLatin1String(extra))
                    .toUtf8();
    return data;
}

TEST_F(Transfer, ImportingAgainUpdatesByUidAndKeepsWhatNoFieldHolds)
{
    auto book = Open();
    ASSERT_EQ(transfer::importVCards(*book, Cards(0, 3, "CATEGORIES:Friends,Work\r\n")).outcome, ImportOutcome::Done);
    // The same three UIDs, now without CATEGORIES, so the checks below can tell whether an update
    // takes members out of a group.
    QByteArray changed = Cards(0, 3);
    // The line end is part of the pattern, so only the complete name matches and not a longer
    // number beginning with 1.
    changed.replace("FN:Person 1\r\n", "FN:Renamed\r\nNOTE:new\r\n");
    // Without a UID this card cannot match an entry by it and comes in as a new contact. Its
    // category is in small letters and still has to find the group Friends.
    changed += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Fresh\r\nCATEGORIES:friends\r\nEND:VCARD\r\n";
    const transfer::ImportSummary again = transfer::importVCards(*book, changed);
    ASSERT_EQ(again.outcome, ImportOutcome::Done);
    EXPECT_EQ(again.contactsImported, 1);
    // Cards 0 and 2 count as updated although only their categories went away: a UID that is found
    // makes the update, not a difference in the data.
    EXPECT_EQ(again.contactsUpdated, 3);
    // No new group, as "friends" joins Friends. That is the one group updated; Work is named by no
    // card this time and is not counted.
    EXPECT_EQ(again.groupsImported, 0);
    EXPECT_EQ(again.groupsUpdated, 1);
    EXPECT_EQ(again.text().toStdString(), "Imported 1 contact and 0 groups. Updated 3 contacts and 1 group.");

    book.reset();
    book = Open();
    ASSERT_EQ(book->ContactCount(), 4);
    ASSERT_EQ(book->DistListCount(), 2);
    // The pointers belong to the book and are good only while it is open, so the map is filled
    // after the reopening and the book is not reset again.
    std::map<std::string, const wab::TWABContact *> byName;
    for (int i = 0; i < book->ContactCount(); ++i)
        byName[Text(*book->Contacts(i), tags::DisplayName)] = book->Contacts(i);
    ASSERT_TRUE(byName.count("Renamed"));
    EXPECT_EQ(Text(*byName["Renamed"], tags::Comment), "new");
    EXPECT_EQ(Text(*byName["Renamed"], tags::VCardUid), "urn:uuid:00000000-0000-4000-8000-000000000001");
    // No field of the contact holds X-SHOE-SIZE, so it is looked for in the text kept under
    // VCardKept, which has to survive both the update and the reopening.
    EXPECT_NE(Text(*byName["Renamed"], tags::VCardKept).find("X-SHOE-SIZE:1"), std::string::npos);
    // The category of a contact that no longer names it stays: an import adds members.
    for (int i = 0; i < book->DistListCount(); ++i) {
        // Friends gained Fresh and kept its three members; the other list is Work, which kept the
        // same three.
        const wab::TWABDistList &list = *book->DistLists(i);
        std::set<std::string> members;
        for (int m = 0; m < list.MemberCount(); ++m)
            members.insert(Text(*list.Members(m), tags::DisplayName));
        if (Text(list, tags::DisplayName) == "Friends")
            EXPECT_EQ(members, (std::set<std::string>{"Person 0", "Renamed", "Person 2", "Fresh"}));
        else
            EXPECT_EQ(members, (std::set<std::string>{"Person 0", "Renamed", "Person 2"}));
    }
}

// Two cards whose UIDs differ only in case are two contacts, each with its own data;
// a UUID written in capitals is the card of the same UUID in small letters.
TEST_F(Transfer, UidsDifferingInCaseAreTwoContactsButAUuidIsOne)
{
    auto book = Open();
    // The first two UIDs differ only in the capitals of "Contact-Ann". The third is a UUID in its
    // urn:uuid: form.
    const QByteArray cards = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:contact-ann\r\nFN:Ann Lower\r\nEND:VCARD\r\n"
                             "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:Contact-Ann\r\nFN:Ann Upper\r\nEND:VCARD\r\n"
                             "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8\r\n"
                             "FN:Bo Old\r\nEND:VCARD\r\n";
    ASSERT_EQ(transfer::importVCards(*book, cards).outcome, ImportOutcome::Done);
    // The same UUID without the urn:uuid: prefix and in capitals. Both differences have to be
    // evened out for Bo Old to be found and renamed, which the one update below shows.
    const transfer::ImportSummary again = transfer::importVCards(
        *book, "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:6BA7B810-9DAD-11D1-80B4-00C04FD430C8\r\nFN:Bo New\r\nEND:VCARD\r\n");
    ASSERT_EQ(again.outcome, ImportOutcome::Done);
    EXPECT_EQ(again.contactsUpdated, 1);

    book.reset();
    book = Open();
    std::set<std::string> names;
    for (int i = 0; i < book->ContactCount(); ++i)
        names.insert(Text(*book->Contacts(i), tags::DisplayName));
    EXPECT_EQ(names, (std::set<std::string>{"Ann Lower", "Ann Upper", "Bo New"}));
}

// Categories named in several parts make one group, which joins the group card of
// that name at the end; a group card's members come from every part.
TEST_F(Transfer, PartsJoinTheirGroupsAsTheWholeFileWould)
{
    QByteArray data = Cards(0, 4, "CATEGORIES:Club\r\n");
    data += "BEGIN:VCARD\r\nVERSION:4.0\r\nNOTE:no name\r\nEND:VCARD\r\n";
    data += "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=x-unknown:Odd\r\nEND:VCARD\r\n";
    data += Cards(4, 4, "CATEGORIES:club,Other\r\n");
    data += "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:CLUB\r\nUID:club-card\r\n"
            "MEMBER:urn:uuid:00000000-0000-4000-8000-000000000001\r\n"
            "MEMBER:urn:uuid:00000000-0000-4000-8000-000000000007\r\nEND:VCARD\r\n";
    ExpectSameInParts(*this, data, bookPath_);
}

TEST_F(Transfer, SummaryNamesTheSkippedCardsWithTheirLines)
{
    auto book = Open();
    const QByteArray data = Cards(0, 1000) + "BEGIN:VCARD\r\nVERSION:4.0\r\nNOTE:nothing to call it\r\nEND:VCARD\r\n";
    const transfer::ImportSummary summary = transfer::importVCards(*book, data);
    ASSERT_EQ(summary.outcome, ImportOutcome::Done);
    EXPECT_EQ(summary.text().toStdString(),
              "Imported 1,000 contacts and 0 groups. 1 card skipped: line 8001: card without a name, "
              "organisation, email or phone; skipped.");
}

// A progress dialog's bar goes to the end whatever case the file writes BEGIN:VCARD in.
TEST_F(Transfer, ProgressCountsEveryCardWhateverTheCaseOfItsBegin)
{
    // Three blocks of 150 cards with BEGIN in capitals, in small letters and mixed, the last block
    // also with bare line feeds. Missing any one form would make the total 300 instead of 450.
    QByteArray data = Cards(0, 150);
    data += Cards(150, 150).replace("BEGIN:VCARD", "begin:vcard");
    data += Cards(300, 150).replace("BEGIN:VCARD", "Begin:VCard").replace("\r\n", "\n");
    auto book = Open();
    std::vector<std::pair<qint64, qint64>> calls;
    // Returning true lets the import go on; every call is recorded so that the whole course of the
    // bar can be checked afterwards.
    const transfer::ImportSummary summary = transfer::importVCards(*book, data, {}, [&](qint64 done, qint64 total) {
        calls.emplace_back(done, total);
        return true;
    });
    ASSERT_EQ(summary.outcome, ImportOutcome::Done);
    EXPECT_EQ(summary.contactsImported, 450);
    ASSERT_GE(calls.size(), 2U);
    // The total must be right from the first call on. With it constant, the sorted pairs below
    // mean that the done count never goes back.
    for (const auto &[done, total] : calls)
        EXPECT_EQ(total, 450);
    EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
    EXPECT_EQ(calls.front().first, 0);
    EXPECT_EQ(calls.back(), std::make_pair(qint64{450}, qint64{450}));
}

// All or nothing: whatever stops an import halfway, the file is byte for byte what it
// was before.
TEST_F(Transfer, ImportStoppedHalfwayLeavesTheFileAsItWas)
{
    {
        // The inner block closes the book before its file is read, so the bytes taken as the state
        // before are those of a closed book.
        auto book = Open();
        ASSERT_EQ(transfer::importVCards(*book, Cards(0, 50, "CATEGORIES:Old\r\n")).outcome, ImportOutcome::Done);
    }
    const QString path = QString::fromStdString(bookPath_);
    const QByteArray before = ReadFile(path);
    // Half new cards, half updates of the first ones, and a group made from categories.
    const QByteArray data = Cards(25, 400, "CATEGORIES:Old,New\r\n");

    // One way of stopping an import: run starts it on the given book, brings about the trouble and
    // returns the outcome. The lambdas capture locals of this test by reference and so must not
    // outlive it.
    struct Stop {
        const char *what;
        ImportOutcome expected;
        std::function<ImportOutcome(wab::TWAB &, const transfer::ImportOptions &)> run;
    };
    const Stop stops[] = {
        {"cancel from the progress callback", ImportOutcome::Cancelled,
         [&](wab::TWAB &book, const transfer::ImportOptions &options) {
             // Returns false from the halfway point on: with 400 cards, the first call that
             // reports 200 or more ends the import. A refusal counts as Cancelled, unlike the
             // exception in the last case, which counts as Failed.
             return transfer::importVCards(book, data, options, [](qint64 done, qint64 total) { return done < total / 2; })
                 .outcome;
         }},
        {"another program reading the book when the import commits", ImportOutcome::Failed,
         [&](wab::TWAB &book, const transfer::ImportOptions &options) {
             // A second connection holds a read transaction across the import. BEGIN alone takes
             // no lock; the SELECT takes the shared one, and the open transaction keeps it after
             // the query is done, so a commit that needs the file to itself cannot get it.
             sqlite3 *reader = nullptr;
             EXPECT_EQ(sqlite3_open_v2(bookPath_.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
             sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM entries;", nullptr, nullptr, nullptr);
             const ImportOutcome outcome = transfer::importVCards(book, data, options).outcome;
             // The lock is released only after the import has returned; ending the transaction
             // earlier would let the commit through.
             sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
             sqlite3_close(reader);
             return outcome;
         }},
        {"a full disk: the file may not grow", ImportOutcome::Failed, [&](wab::TWAB &book, const transfer::ImportOptions &options) {
             // The process's file size limit stands for the disk: writes past it fail
             // as on a full disk (EFBIG instead of ENOSPC), the signal ignored.
             const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
             // Only the soft limit is lowered, to the present size of the book file. The hard
             // limit stays, so the process may raise the soft one again. It applies to every file
             // the process writes, not just the book, hence the quick restoring.
             rlimit old{};
             getrlimit(RLIMIT_FSIZE, &old);
             rlimit small = old;
             small.rlim_cur = static_cast<rlim_t>(QFileInfo(path).size());
             setrlimit(RLIMIT_FSIZE, &small);
             const ImportOutcome outcome = transfer::importVCards(book, data, options).outcome;
             // The limit goes back before the signal handler: in the other order, a write past the
             // limit in between could end the process, which is the default action of SIGXFSZ.
             setrlimit(RLIMIT_FSIZE, &old);
             std::signal(SIGXFSZ, oldHandler);
             return outcome;
         }},
        {"a failure raised halfway through the writes", ImportOutcome::Failed, [&](wab::TWAB &book, const transfer::ImportOptions &options) {
             // The exception comes out of the caller's own callback. The import has to turn it
             // into a Failed outcome instead of letting it pass through to the test.
             return transfer::importVCards(book, data, options, [](qint64 done, qint64 total) {
                        if (done >= total / 2)
                            throw std::runtime_error("the caller failed");
                        return true;
                    }).outcome;
         }}};
    // The file read whole, and in parts read ahead while earlier parts are stored.
    for (const int perChunk : {0, 7}) {
        transfer::ImportOptions options;
        options.cardsPerChunk = perChunk;
        // Each stop starts from the file the one before left behind. That works only because every
        // round proves the file unchanged, eight rounds in all.
        for (const Stop &stop : stops) {
            SCOPED_TRACE(std::string(stop.what) + ", cards per part " + std::to_string(perChunk));
            auto book = Open();
            const ImportOutcome outcome = stop.run(*book, options);
            EXPECT_EQ(outcome, stop.expected);
            transfer::reopenBook(book, bookPath_);
            // Had the import gone through there would be 425 contacts, as cards 25 to 49 are
            // updates and 50 to 424 are new, and a second group, New.
            EXPECT_EQ(book->ContactCount(), 50);
            EXPECT_EQ(book->DistListCount(), 1);
            // The book is closed before its file is compared. The comparison is wrapped in
            // EXPECT_TRUE so that a failure does not print two whole book files.
            book.reset();
            EXPECT_TRUE(ReadFile(path) == before);
        }
    }
}

TEST_F(Transfer, WhatIsNoVCardChangesNothing)
{
    { Open(); }
    // Opening the book once and closing it has made the file, so this is an empty book and not a
    // missing file.
    const QByteArray before = ReadFile(QString::fromStdString(bookPath_));
    // The length is given because the literal holds zero bytes; without it the array would end at
    // the first of them, after 8 of the 16 bytes.
    QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    // No bytes at all, binary data and plain text must each be told apart from a vCard file that
    // merely has nothing to import: the outcome is NotVCard, not Done with zero counts.
    for (const QByteArray &data : {QByteArray(), png, QByteArray("just some text\nno cards here\n")}) {
        auto book = Open();
        const transfer::ImportSummary summary = transfer::importVCards(*book, data);
        EXPECT_EQ(summary.outcome, ImportOutcome::NotVCard);
        EXPECT_EQ(summary.text().toStdString(), "This is not a vCard file: no card was found in it. Nothing was imported.");
        EXPECT_EQ(book->ContactCount(), 0);
    }
    EXPECT_TRUE(ReadFile(QString::fromStdString(bookPath_)) == before);
}

TEST_F(Transfer, SplitFileNamesComeFromTheUidAndStayInTheFolder)
{
    auto book = Open();
    // Two UIDs with path separators, one that is only dots, and one that differs from
    // "/etc/passwd" just in characters a file name drops. The last two slash and colon forms both
    // come down to "etcpasswd", so one of them has to take a number.
    const QByteArray data = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:../../escape\r\nFN:A\r\nEND:VCARD\r\n"
                            "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:/etc/passwd\r\nFN:B\r\nEND:VCARD\r\n"
                            "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:..\r\nFN:C\r\nEND:VCARD\r\n"
                            "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:etc:passwd\r\nFN:D\r\nEND:VCARD\r\n";
    ASSERT_EQ(transfer::importVCards(*book, data).outcome, ImportOutcome::Done);
    // Two levels deep and not there yet, so the export has to make both. "../../escape" followed
    // from here would land in the fixture's own folder, which is why that folder is listed below
    // too.
    const QString folder = Path(QStringLiteral("split/inner"));
    const transfer::SplitResult result = transfer::exportSplit(*book, folder);
    ASSERT_TRUE(result.error.isEmpty()) << result.error.toStdString();
    // Hidden and system entries are listed as well, so a leftover temporary file or a broken link
    // would be seen. The UID of dots alone leaves nothing to name a file by and gives "entry.vcf".
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    EXPECT_EQ(names, (QStringList{"entry.vcf", "escape.vcf", "etcpasswd-2.vcf", "etcpasswd.vcf"}));
    EXPECT_EQ(QDir(Path(QStringLiteral("split"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"inner"});
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"book.wab", "machine.hive", "split"}));
}

// Runs a small script that prints, for each card in file order, its sorted names, emails and
// phones as JSON. The path is passed as an argument, not pasted into the script, so it needs no
// quoting. Opening with newline='' keeps Python from changing the CRLF line ends before vobject
// sees them.
QJsonArray ReadWithVobject(const QString &path)
{
    QProcess python;
    python.start(QStringLiteral(QUILLFEN_PYTHON),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, json, vobject\n"
                                 "data = open(sys.argv[1], encoding='utf-8', newline='').read()\n"
                                 "out = []\n"
                                 "for card in vobject.readComponents(data):\n"
                                 "    get = lambda n: sorted(str(x.value) for x in card.contents.get(n, []))\n"
                                 "    out.append({'fn': get('fn'), 'email': get('email'), 'tel': get('tel')})\n"
                                 "print(json.dumps(out))\n"),
                  path});
    // A timeout or a failing script is recorded here but does not stop the function; output that
    // is no JSON then gives an empty array, and the caller's comparison fails on top.
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

// Builds from our own parser the same shape the Python script prints: lower-case keys, each list
// sorted, cards in file order. It parses the exported bytes, so the comparison asks whether two
// independent readers find the same values in one file.
QJsonArray Expected(const QByteArray &exported)
{
    QJsonArray out;
    for (const vcard::VCard &card : vcard::parseVCards(exported).cards) {
        QJsonObject object;
        for (const char *name : {"FN", "EMAIL", "TEL"}) {
            QStringList values;
            for (const vcard::VCardProperty *p : card.all(QLatin1String(name)))
                values.append(p->value());
            values.sort();
            object.insert(QString::fromLatin1(name).toLower(), QJsonArray::fromStringList(values));
        }
        out.append(object);
    }
    return out;
}

// The judges: python3-vobject reads every exported file (the files through one book,
// in both versions) and finds the names, emails and phones; khard lists every contact
// of a split folder with its email.
void Transfer::ExpectExportsReadByVobjectAndKhard(const std::vector<const char *> &files)
{
    // All files go into one book, so cards from different sources also have to get along in a
    // single export.
    auto book = Open();
    for (const char *file : files)
        ASSERT_EQ(transfer::importVCards(*book, Sample(file)).outcome, ImportOutcome::Done) << file;
    for (VCardVersion version : {VCardVersion::V40, VCardVersion::V30}) {
        SCOPED_TRACE(vcard::versionText(version).toStdString());
        const QByteArray exported = transfer::exportBook(*book, version);
        const QString path = Path(QStringLiteral("all.vcf"));
        WriteFile(path, exported);
        const QJsonArray read = ReadWithVobject(path);
        // One card for each contact and one for each distribution list; a card that vobject
        // dropped or split would change the count.
        EXPECT_EQ(read.size(), book->ContactCount() + book->DistListCount());
        EXPECT_EQ(read, Expected(exported));
    }

    const QString folder = Path(QStringLiteral("split"));
    ASSERT_TRUE(transfer::exportSplit(*book, folder, VCardVersion::V30).error.isEmpty());
    // XDG_CONFIG_HOME is pointed at this folder below, so khard reads the configuration written
    // here and not that of the user running the tests.
    const QString config = Path(QStringLiteral("config"));
    ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/khard")));
    WriteFile(config + QStringLiteral("/khard/khard.conf"),
              QStringLiteral("[addressbooks]\n[[book]]\npath = %1\n[general]\ndefault_action = list\n").arg(folder).toUtf8());
    QProcess khard;
    // setProcessEnvironment replaces the whole environment, so it starts as a copy of the system's
    // with the one variable changed; khard would otherwise lose PATH and the like.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    khard.setProcessEnvironment(env);
    khard.start(QStringLiteral(QUILLFEN_KHARD), {QStringLiteral("email"), QStringLiteral("--parsable")});
    ASSERT_TRUE(khard.waitForFinished(60000));
    ASSERT_EQ(khard.exitCode(), 0) << khard.readAllStandardError().toStdString();
    const QString listed = QString::fromUtf8(khard.readAllStandardOutput());
    int withEmail = 0;
    for (int i = 0; i < book->ContactCount(); ++i) {
        const QString email = QString::fromStdString(Text(*book->Contacts(i), tags::Email));
        if (email.isEmpty())
            continue;
        ++withEmail;
        EXPECT_TRUE(listed.contains(email + QLatin1Char('\t'))) << email.toStdString();
    }
    EXPECT_GT(withEmail, 10);
}

TEST_F(Transfer, ExportsAreReadByVobjectAndKhard)
{
    if (!SamplesAreThere())
        GTEST_SKIP() << "no sample folder " << QUILLFEN_VCARD_SAMPLES;
    // The braces call the vector's range constructor: the two pointers point at array elements and
    // cannot themselves be taken as file names.
    ExpectExportsReadByVobjectAndKhard({std::begin(kSampleFiles), std::end(kSampleFiles)});
}

TEST_F(Transfer, OwnCardExportsAreReadByVobjectAndKhard)
{
    // Needs no skip, as these files are named by absolute paths and do not depend on the sample
    // folder.
    ExpectExportsReadByVobjectAndKhard({std::begin(kOwnCardFiles), std::end(kOwnCardFiles)});
}

// A split folder holding links named like the cards, one to a file outside it and one
// to a name outside it that does not exist yet: the export replaces the links with
// files of the folder and writes nothing outside. A file of the folder keeps its mode.
TEST_F(Transfer, SplitExportReplacesLinksInsteadOfWritingThroughThem)
{
    auto book = Open();
    ASSERT_EQ(transfer::importVCards(*book, Cards(0, 3)).outcome, ImportOutcome::Done);
    const QString folder = Path(QStringLiteral("split"));
    const QString outside = Path(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(outside));
    const QString victim = QDir(outside).filePath(QStringLiteral("victim.txt"));
    WriteFile(victim, "not a card\n");
    // Works out the file name of card i through safeFileName. The test rests on the export
    // choosing the same names; otherwise the links would be left untouched and the isSymLink check
    // would fail.
    const auto cardPath = [&](int i) {
        return QDir(folder).filePath(transfer::safeFileName(QStringLiteral("urn:uuid:00000000-0000-4000-8000-%1")
                                                                .arg(i, 12, 10, QLatin1Char('0'))));
    };
    ASSERT_TRUE(QFile::link(victim, cardPath(0)));
    // A link whose target does not exist. Opening it for writing would create made.vcf in the
    // other folder, which the listing of that folder would show.
    ASSERT_TRUE(QFile::link(QDir(outside).filePath(QStringLiteral("made.vcf")), cardPath(1)));
    WriteFile(cardPath(2), "old\n");
    ASSERT_TRUE(QFile::setPermissions(cardPath(2), QFile::ReadOwner | QFile::WriteOwner));

    const transfer::SplitResult result = transfer::exportSplit(*book, folder);
    ASSERT_TRUE(result.error.isEmpty()) << result.error.toStdString();
    // The first link's target keeps its content, and the folder outside holds nothing but that
    // file.
    EXPECT_EQ(ReadFile(victim), QByteArray("not a card\n"));
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"victim.txt"});
    for (int i = 0; i < 3; ++i) {
        const QFileInfo file(cardPath(i));
        EXPECT_FALSE(file.isSymLink()) << i;
        EXPECT_TRUE(file.isFile()) << i;
        EXPECT_TRUE(ReadFile(cardPath(i)).contains("FN:Person " + QByteArray::number(i) + "\r\n")) << i;
    }
    // Owner and user flags are both expected because Qt reports the rights of the file's owner
    // and, separately, those of the current user, who is the owner here.
    EXPECT_EQ(QFileInfo(cardPath(2)).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // Exactly the three cards, hidden files included, so no temporary file stays behind in the
    // folder.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3);
}

// The reading thread fails on a later part of the file (as when memory runs out there)
// while the book has stored the parts before: the import fails with that failure and
// the file is as it was, whichever part it was.
TEST_F(Transfer, AFailureOnTheReadingThreadFailsTheWholeImport)
{
    {
        auto book = Open();
        ASSERT_EQ(transfer::importVCards(*book, Cards(0, 5)).outcome, ImportOutcome::Done);
    }
    const QString path = QString::fromStdString(bookPath_);
    const QByteArray before = ReadFile(path);
    transfer::ImportOptions options;
    options.cardsPerChunk = 7; // 40 cards: six parts
    // Static so that the lambda below can use it without a capture, and atomic because the test
    // sets it on its own thread while the hook reads it on the reading thread.
    static std::atomic<int> failingPart;
    for (const int part : {1, 3, 5}) {
        SCOPED_TRACE("failing part " + std::to_string(part));
        failingPart = part;
        // The hook is called with the number of the part and throws for the chosen one; the other
        // parts go ahead as usual.
        transfer::faults::setBeforePart([](int at) {
            if (at == failingPart)
                throw std::bad_alloc();
        });
        auto book = Open();
        const transfer::ImportSummary summary = transfer::importVCards(*book, Cards(3, 40, "CATEGORIES:Late\r\n"), options);
        // Removed straight after the import, before any check, because the hook is set for the
        // whole process and would also strike the unhindered import at the end.
        transfer::faults::setBeforePart(nullptr);
        EXPECT_EQ(summary.outcome, ImportOutcome::Failed);
        // Only the start is compared, since what follows the colon depends on the failure itself.
        EXPECT_TRUE(summary.text().startsWith(QLatin1String("The import failed and nothing was imported: ")))
            << summary.text().toStdString();
        transfer::reopenBook(book, bookPath_);
        // Cards 3 and 4 would have been updates and the rest new, and the category would have made
        // the group Late. Five contacts and no group show that none of the earlier parts was kept.
        EXPECT_EQ(book->ContactCount(), 5);
        EXPECT_EQ(book->DistListCount(), 0);
        book.reset();
        EXPECT_TRUE(ReadFile(path) == before);
    }
    // Unhindered, the same import goes through in the same parts.
    auto book = Open();
    // The 40 cards are numbered 3 to 42. Cards 3 and 4 are already in the book and count as
    // updates, which leaves 38 imported.
    EXPECT_EQ(transfer::importVCards(*book, Cards(3, 40, "CATEGORIES:Late\r\n"), options).contactsImported, 38);
}

} // namespace
