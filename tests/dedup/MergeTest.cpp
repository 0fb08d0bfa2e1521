// Merging contacts of a real book: no value lost, the groups kept, the others deleted as
// the sync sees deletions, all or nothing, and the undo file that puts it back.

#include "BookFixture.h"

#include <QDir>
#include <QSet>

#include <functional>

#include <sqlite3.h>

#include "BookEntries.h"
#include "Export.h"
#include "Import.h"
#include "Merge.h"
#include "FindText.h"
#include "VCardNormalForm.h"
#include "VCardReader.h"
#include "WabChanges.h"
#include "WabObj.h"

namespace {

using quillfen::test::BookFixture;
namespace transfer = quillfen::transfer;
namespace vcard = quillfen::vcard;

// Four people's cards, each holding what the others do not: emails, phones, addresses,
// photos, notes, an item group, and groups by their CATEGORIES.
const char FixtureCards[] =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:aaaa-1\r\nFN:Ann Smith\r\nN:Smith;Ann;;;\r\n"
    "EMAIL;TYPE=work:ann@work.example\r\nEMAIL;TYPE=home:ann@home.example\r\nTEL;TYPE=cell:+44 7700 900123\r\n"
    "ADR;TYPE=home:;;1 High St;Leeds;;LS1 1AA;UK\r\nPHOTO:data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAE=\r\n"
    "NOTE:Met at the fair.\r\nCATEGORIES:Friends,Work\r\nitem1.URL:https://ann.example\r\nitem1.X-ABLabel:blog\r\n"
    "BDAY:19800322\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:bbbb-2\r\nFN:Smith, Ann\r\nN:Smith;Ann;;;\r\nEMAIL:ANN@work.example\r\n"
    "EMAIL;TYPE=INTERNET:a.smith@mail.example\r\nTEL;TYPE=CELL:+44 (7700) 900-123\r\nTEL;TYPE=WORK:0113 496 0000\r\n"
    "ADR;TYPE=WORK:;;2 Mill Lane;York;;YO1 7HH;UK\r\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQ==\r\n"
    "NOTE:Prefers email.\r\nCATEGORIES:Family\r\nitem1.TEL:0113 496 1111\r\nitem1.X-ABLabel:desk\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:cccc-3\r\nFN:Dr. Ann Smith\r\nORG:Leeds Hospital\r\nTITLE:Surgeon\r\n"
    "TEL;TYPE=home:0113 496 2222\r\nURL:https://hospital.example/ann\r\nNOTE:On call Mondays.\r\nCATEGORIES:Work\r\n"
    "item2.URL:https://notes.example/ann\r\nitem2.X-ABLabel:blog\r\n"
    "END:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:dddd-4\r\nFN:Ann Smith (conflict copy)\r\nEMAIL:ann@home.example\r\n"
    "IMPP:xmpp:ann@chat.example\r\nX-CUSTOM;X-P=1:kept as it is\r\nEND:VCARD\r\n";

constexpr int FixtureCount = 4;

class Merge : public BookFixture {
protected:
    void SetUp() override
    {
        BookFixture::SetUp();
        undo_ = Path(QStringLiteral("data/quillfen/merged"));
    }

    void Fill() const
    {
        auto book = Open();
        ASSERT_EQ(transfer::importVCards(*book, FixtureCards).outcome, transfer::ImportOutcome::Done);
    }

    static wab::TWABContact *ByUid(const wab::TWAB &book, const char *uid)
    {
        for (int i = 0; i < book.ContactCount(); ++i)
            if (vcard::uidKey(transfer::uidOf(*book.Contacts(i), false)) == vcard::uidKey(QLatin1String(uid)))
                return book.Contacts(i);
        ADD_FAILURE() << "no contact " << uid;
        return nullptr;
    }

    // Merges two contacts of a book filled with `cards` afresh and checks that the
    // survivor holds every value of both, as an export writes it, and the other is gone.
    void ExpectMergeLosesNothing(const QByteArray &cards, const QString &survivorUid, const QString &otherUid) const;

    QString undo_;
};

const char *const FixtureUids[FixtureCount] = {"aaaa-1", "bbbb-2", "cccc-3", "dddd-4"};

// Every value of a card, one text each, as normalForm gives them without parameters or
// group; each category apart. What identifies the card alone is left out.
QSet<QString> Values(const QByteArray &card)
{
    QSet<QString> values;
    const vcard::VCardParseResult parsed = vcard::parseVCards(card);
    for (const vcard::VCardProperty &p : parsed.cards.value(0).properties) {
        if (p.name == QLatin1String("UID") || p.name == QLatin1String("REV") || p.name == QLatin1String("PRODID"))
            continue;
        // What every contact is: the merged one says so by being a contact.
        if (p.name == QLatin1String("KIND") && p.value().compare(QLatin1String("individual"), Qt::CaseInsensitive) == 0)
            continue;
        if (p.name == QLatin1String("CATEGORIES")) {
            for (const QString &name : p.listValues())
                values.insert(QStringLiteral("CATEGORIES:") + name.toLower());
            continue;
        }
        vcard::VCardProperty bare = p;
        bare.group.clear();
        bare.params = {};
        vcard::VCard one;
        one.version = vcard::VCardVersion::V40;
        one.properties.append(bare);
        // A second N is written X-N: the same value under the name 4.0 allows once.
        QString text = vcard::normalForm(one).join(QString());
        if (text.startsWith(QLatin1String("X-N:")))
            text.remove(0, 2);
        values.insert(text);
    }
    return values;
}

// The same value the way a user reads it: an email whatever its case, a number whatever
// its marks, a note inside the joined notes.
bool Holds(const QSet<QString> &merged, const QString &value)
{
    if (merged.contains(value))
        return true;
    const QString name = value.section(QLatin1Char(':'), 0, 0);
    const QString text = value.section(QLatin1Char(':'), 1);
    std::string digits;
    quillfen::AppendPhoneDigits(digits, text.toStdString());
    for (const QString &m : merged) {
        if (m.section(QLatin1Char(':'), 0, 0) != name)
            continue;
        const QString other = m.section(QLatin1Char(':'), 1);
        std::string otherDigits;
        quillfen::AppendPhoneDigits(otherDigits, other.toStdString());
        if ((name == QLatin1String("EMAIL") && other.compare(text, Qt::CaseInsensitive) == 0) ||
            (name == QLatin1String("TEL") && !digits.empty() && digits == otherDigits) ||
            (name == QLatin1String("NOTE") && other.contains(text)))
            return true;
    }
    return false;
}

void Merge::ExpectMergeLosesNothing(const QByteArray &cards, const QString &survivorUid, const QString &otherUid) const
{
    SCOPED_TRACE((survivorUid + QStringLiteral(" with ") + otherUid).toStdString());
    QFile::remove(QString::fromStdString(bookPath_));
    auto book = Open();
    ASSERT_NE(transfer::importVCards(*book, cards).outcome, transfer::ImportOutcome::Failed);
    const auto byUid = [](const wab::TWAB &in, const QString &uid) -> wab::TWABContact * {
        for (int i = 0; i < in.ContactCount(); ++i)
            if (vcard::uidKey(transfer::uidOf(*in.Contacts(i), false)) == vcard::uidKey(uid))
                return in.Contacts(i);
        return nullptr;
    };
    wab::TWABContact *survivor = byUid(*book, survivorUid);
    wab::TWABContact *other = byUid(*book, otherUid);
    ASSERT_TRUE(survivor != nullptr && other != nullptr);
    const int count = book->ContactCount();
    const QSet<QString> before = Values(transfer::exportEntry(*book, *survivor)) + Values(transfer::exportEntry(*book, *other));
    const quillfen::dedup::MergeResult result = quillfen::dedup::mergeContacts(*book, {survivor, other}, {});
    ASSERT_TRUE(result.done) << result.error.toStdString();

    // What the book holds once opened again, as an export writes it.
    book = Open();
    ASSERT_EQ(book->ContactCount(), count - 1);
    ASSERT_NE(byUid(*book, survivorUid), nullptr);
    const QSet<QString> after = Values(transfer::exportEntry(*book, *byUid(*book, survivorUid)));
    for (const QString &value : before)
        EXPECT_TRUE(Holds(after, value)) << value.toStdString();
    EXPECT_EQ(byUid(*book, otherUid), nullptr);
}

TEST_F(Merge, MergingAnyTwoEntriesLosesNoValueAndKeepsTheirGroups)
{
    for (int s = 0; s < FixtureCount; ++s)
        for (int o = 0; o < FixtureCount; ++o)
            if (s != o)
                ExpectMergeLosesNothing(FixtureCards, QLatin1String(FixtureUids[s]), QLatin1String(FixtureUids[o]));
}

// The real-world samples, where they lie beside the repository: any two contacts of
// each file, merged either way round.
TEST_F(Merge, MergingAnyTwoEntriesOfTheSamplesLosesNoValue)
{
    const QDir samples(QStringLiteral(QUILLFEN_VCARD_SAMPLES));
    if (!samples.exists())
        GTEST_SKIP() << "no sample folder " << samples.path().toStdString();
    for (const QString &name : samples.entryList({QStringLiteral("*.vcf")}, QDir::Files, QDir::Name)) {
        SCOPED_TRACE(name.toStdString());
        QFile file(samples.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray cards = file.readAll();
        QStringList uids;
        {
            QFile::remove(QString::fromStdString(bookPath_));
            auto book = Open();
            transfer::importVCards(*book, cards);
            for (int i = 0; i < book->ContactCount(); ++i)
                uids.append(transfer::uidOf(*book->Contacts(i), false));
        }
        for (const QString &survivor : std::as_const(uids))
            for (const QString &other : std::as_const(uids))
                if (survivor != other)
                    ExpectMergeLosesNothing(cards, survivor, other);
    }
}

TEST_F(Merge, TheSurvivorKeepsItsFieldsAndTheOthersValuesComeOnceEach)
{
    Fill();
    auto book = Open();
    wab::TWABContact *ann = ByUid(*book, "aaaa-1");
    const quillfen::dedup::MergeResult result =
        quillfen::dedup::mergeContacts(*book, {ann, ByUid(*book, "bbbb-2"), ByUid(*book, "cccc-3")}, {});
    ASSERT_TRUE(result.done) << result.error.toStdString();
    book = Open();
    const vcard::VCardEntry merged = transfer::entryOf(*ByUid(*book, "aaaa-1"), false);
    EXPECT_EQ(merged.fields.value(vcard::tags::DisplayName), QStringLiteral("Ann Smith"));
    EXPECT_EQ(merged.fields.value(vcard::tags::Email), QStringLiteral("ann@work.example"));
    EXPECT_EQ(merged.fields.value(vcard::tags::Comment),
              QStringLiteral("Met at the fair.\r\n\r\nPrefers email.\r\n\r\nOn call Mondays."));
    const QByteArray card = transfer::exportEntry(*book, *ByUid(*book, "aaaa-1"));
    // ANN@work.example is ann@work.example, +44 (7700) 900-123 the same mobile number.
    EXPECT_EQ(card.count("EMAIL"), 3) << card.constData();
    EXPECT_EQ(card.count("TEL"), 4) << card.constData();
    EXPECT_EQ(card.count("PHOTO"), 2) << card.constData();
    // Both cards' item1 kept apart: the second became item1-2, with its label.
    EXPECT_TRUE(card.contains("item1-2.TEL:0113 496 1111")) << card.constData();
    EXPECT_TRUE(card.contains("item1-2.X-ABLABEL:desk")) << card.constData();
    EXPECT_TRUE(card.contains("item1.X-ABLABEL:blog")) << card.constData();
    // A label the survivor has too still names the other's own property.
    EXPECT_TRUE(card.contains("item2.URL:https://notes.example/ann\r\nitem2.X-ABLABEL:blog")) << card.constData();
}

TEST_F(Merge, TheSyncSeesTheSurvivorChangedAndTheOthersDeleted)
{
    Fill();
    auto book = Open();
    const std::int64_t stamp = wab::TWABChanges(*book).Stamp();
    wab::TWABContact *survivor = ByUid(*book, "cccc-3");
    const SBinary id = survivor->EntryID();
    const std::vector<BYTE> survivorId(id.lpb, id.lpb + id.cb);
    ASSERT_TRUE(quillfen::dedup::mergeContacts(*book, {survivor, ByUid(*book, "bbbb-2")}, {}).done);
    book = Open();
    const wab::TWABChanges changes(*book);
    std::vector<std::string> deleted;
    for (const wab::TWABTombstone &tombstone : changes.TombstonesSince(stamp))
        deleted.push_back(tombstone.Uid.value_or(""));
    EXPECT_EQ(deleted, std::vector<std::string>{"bbbb-2"});
    bool survivorChanged = false;
    int groupsChanged = 0;
    for (const wab::TWABChange &change : changes.ChangesSince(stamp)) {
        survivorChanged = survivorChanged || change.EntryId == survivorId;
        groupsChanged += change.ObjType == MAPI_DISTLIST;
    }
    EXPECT_TRUE(survivorChanged);
    // Family gained the survivor; Work, which held both, only lost the other.
    EXPECT_GE(groupsChanged, 1);
    int family = -1;
    for (int i = 0; i < book->DistListCount(); ++i)
        if (book->DistLists(i)->GetProp(PR_DISPLAY_NAME).ToTextLenient() == "Family")
            family = i;
    ASSERT_GE(family, 0);
    ASSERT_EQ(book->DistLists(family)->MemberCount(), 1);
    EXPECT_EQ(transfer::uidOf(*book->DistLists(family)->Members(0), false), QStringLiteral("cccc-3"));
}

TEST_F(Merge, AWriteTheBookRefusesLeavesTheBookAsItWas)
{
    Fill();
    auto book = Open();
    const auto deleteElsewhere = [this](const char *uid) {
        auto other = Open();
        other->DeleteContact(other->FindContact(ByUid(*other, uid)->EntryID()));
    };
    struct Refusal {
        const char *what;
        const char *survivor;
        const char *other;
        std::function<void()> before;
        std::function<void()> after;
    };
    sqlite3 *reader = nullptr;
    const Refusal refusals[] = {
        // The survivor saved and its groups joined, the deletion of an entry another
        // program deleted first is refused: the save and the joins must go too.
        {"an entry gone when it is deleted", "bbbb-2", "aaaa-1", [&] { deleteElsewhere("aaaa-1"); }, [] {}},
        // Every write is done by the commit: none of them may stay.
        {"another program reading the book at the commit", "bbbb-2", "cccc-3",
         [&] {
             ASSERT_EQ(sqlite3_open_v2(bookPath_.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
             sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM entries;", nullptr, nullptr, nullptr);
         },
         [&] {
             sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
             sqlite3_close(reader);
         }},
    };
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        book = Open();
        const std::vector<wab::TWABContact *> contacts{ByUid(*book, refusal.survivor), ByUid(*book, refusal.other)};
        refusal.before();
        const QByteArray before = transfer::exportBook(*Open());
        const quillfen::dedup::MergeResult result = quillfen::dedup::mergeContacts(*book, contacts, undo_);
        refusal.after();
        EXPECT_FALSE(result.done);
        EXPECT_TRUE(result.error.startsWith(QLatin1String("The merge failed and nothing was changed")))
            << result.error.toStdString();
        EXPECT_TRUE(QDir(undo_).entryList(QDir::Files).isEmpty());
        EXPECT_EQ(transfer::exportBook(*Open()), before);
    }
}

TEST_F(Merge, ImportingTheUndoFilePutsTheEntriesBack)
{
    Fill();
    auto book = Open();
    const auto entries = [&] {
        QStringList texts;
        for (const char *uid : FixtureUids) {
            const vcard::VCardEntry entry = transfer::entryOf(*ByUid(*book, uid), false);
            QStringList fields;
            for (auto it = entry.fields.begin(); it != entry.fields.end(); ++it)
                fields.append(QString::number(it.key(), 16) + QLatin1Char('=') + it.value());
            // A data: URI read back from a card has its comma escaped, as cards write it.
            texts.append(fields.join(QLatin1Char('|')) + QLatin1Char('|') +
                         vcard::keptToText(entry.kept).replace(QLatin1String("\\,"), QLatin1String(",")));
        }
        return texts;
    };
    const QStringList before = entries();
    const QSet<QString> groupsBefore = Values(transfer::exportEntry(*book, *ByUid(*book, "aaaa-1")));
    const quillfen::dedup::MergeResult result =
        quillfen::dedup::mergeContacts(*book, {ByUid(*book, "dddd-4"), ByUid(*book, "aaaa-1")}, undo_);
    ASSERT_TRUE(result.done) << result.error.toStdString();
    ASSERT_TRUE(result.undoFile.startsWith(undo_ + QLatin1Char('/'))) << result.undoFile.toStdString();
    EXPECT_TRUE(result.undoFile.endsWith(QLatin1String(".vcf")));
    ASSERT_EQ(book->ContactCount(), FixtureCount - 1);

    ASSERT_EQ(transfer::importVCardFile(*book, result.undoFile).outcome, transfer::ImportOutcome::Done);
    book = Open();
    EXPECT_EQ(book->ContactCount(), FixtureCount);
    EXPECT_EQ(entries(), before);
    // The one merged away is back in its groups (an import adds members, never takes
    // any away: the survivor stays in the ones it joined).
    EXPECT_EQ(Values(transfer::exportEntry(*book, *ByUid(*book, "aaaa-1"))), groupsBefore);
}

} // namespace
