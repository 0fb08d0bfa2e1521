// The book's search index against the find box's own rule: the library folds as the
// find box folds, for every character; a look-up through the index names exactly the
// entries that a walk of every entry with the find box's rule finds, on a varied book,
// after every kind of write, after another program's write, and on an older book
// indexed when it is upgraded.

#include "CliFixture.h"

#include <QFile>
#include <QProcess>

#include "FindFold.h"
#include "FindText.h"
#include "FormerSchemas.h"
#include "SqliteFiles.h"
#include "WabLookup.h"

namespace {

using quillfen::test::Cli;
using quillfen::test::Result;

// Accents and case, a ligature, full-width letters, Greek, Hangul, a letter that does
// not decompose (Ø), phone numbers written every way (one with letters), an email in
// mixed case, and a group with fields of its own.
const QByteArray kCards =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:ann\r\nFN:Ann Möhrke\r\nEMAIL:Mixed.Case@Example.ORG\r\n"
    "TEL;TYPE=cell:+44 (20) 7946-0000\r\nADR;TYPE=home:;;Hauptstraße 5;Zürich;;8001;Schweiz\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:elodie\r\nFN:ÉLODIE DUPRÉ\r\nN:DUPRÉ;ÉLODIE;;;\r\nORG:Ｂｅｒｇ AG\r\n"
    "TEL;TYPE=work:0049 30 123456\r\nNOTE:Met at Øresund\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:fisher\r\nFN:Zoë ﬁsher\r\nEMAIL:zoe@example.org\r\nTEL;TYPE=work:0800 FLOWERS\r\n"
    "END:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:eleni\r\nFN:Ελένη Παπαδοπούλου\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:minjun\r\nFN:김민준\r\nTEL;TYPE=home:02-312-3456\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:team\r\nKIND:group\r\nFN:Équipe Süd\r\nNOTE:Sommerfest\r\n"
    "MEMBER:urn:uuid:ann\r\nEND:VCARD\r\n";

struct Case {
    const char *typed;
    int found; // entries the find box finds
};

const Case kCases[] = {
    {"mohrke", 1},         {"MÖHRKE", 1},       {"élodie dupré", 1}, {"elodie", 1},
    {"fisher", 1},         {"berg ag", 1},      {"ελενη", 1},        {"ΠΑΠΑΔΟΠΟΎΛΟΥ", 1},
    {"김민", 1},           {"zurich", 1},       {"8001", 1},         {"mixed.case@example", 1},
    {"(20) 7946-0000", 1}, {"+44 20 79460000", 1}, {"3123456", 1},   {"02-312", 1},
    {"30 123", 1},         {"øresund", 1},      {"oresund", 0},      {"equipe sud", 1},
    {"sommerfest", 1},     {"e", 4},            {"nobody", 0},       {"(", 1},
    {"flowers", 1},        {"00 fl", 1},
};

// What the find box finds: every entry read whole and the rule applied to each.
QStringList FullScan(const std::string &path, const QString &typed)
{
    wab::TWAB book(path);
    const quillfen::TFindQuery query = quillfen::PrepareFindQuery(typed);
    QStringList names;
    for (int i = 0; i < book.ContactCount(); ++i)
        if (quillfen::FindRowHolds(quillfen::FindRowOfEveryField(*book.Contacts(i)), query))
            names << QString::fromStdString(book.Contacts(i)->GetProp(PR_DISPLAY_NAME).ToTextLenient());
    for (int i = 0; i < book.DistListCount(); ++i)
        if (quillfen::FindRowHolds(quillfen::FindRowOfEveryField(*book.DistLists(i)), query))
            names << QString::fromStdString(book.DistLists(i)->GetProp(PR_DISPLAY_NAME).ToTextLenient());
    return names;
}

// What the index names, with no entry opened.
QStringList Indexed(wab::TWAB &book, const QString &typed)
{
    const quillfen::TFindQuery query = quillfen::PrepareFindQuery(typed);
    std::vector<wab::TLookupRow> rows;
    EXPECT_TRUE(wab::LookupFind(book, query.text, query.digits, rows)) << "the book answers no look-ups";
    QStringList names;
    for (const wab::TLookupRow &row : rows)
        names << QString::fromStdString(row.name);
    return names;
}

QStringList Indexed(const std::string &path, const QString &typed)
{
    wab::TWAB book(path, wab::TWAB::Entries::OnDemand);
    return Indexed(book, typed);
}

class FindIndex : public Cli {
protected:
    void SetUp() override
    {
        Cli::SetUp();
        Import(kCards);
    }

    void Import(const QByteArray &cards)
    {
        const QString file = Path(QStringLiteral("cards.vcf"));
        WriteFile(file, cards);
        const Result imported = Run(Book() + QStringList{"import", file});
        ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
    }

    // Every case of the table finds through the index what the find box finds, and the
    // index has a row for each entry and no other.
    void ExpectIndexAsFullScan() const
    {
        for (const Case &c : kCases) {
            const QString typed = QString::fromUtf8(c.typed);
            EXPECT_EQ(Indexed(bookPath_, typed), FullScan(bookPath_, typed)) << c.typed;
        }
        for (const char *table : {"find_signatures", "find_texts", "find_listed"}) {
            const std::string rows = std::string("SELECT count(*) FROM ") + table;
            EXPECT_EQ(abtest::QueryNumber(bookPath_, rows), abtest::QueryNumber(bookPath_, "SELECT count(*) FROM entries"));
            EXPECT_EQ(abtest::QueryNumber(bookPath_, rows + " WHERE entry NOT IN (SELECT id FROM entries)"), 0);
        }
    }
};

TEST(FindFold, FoldsEveryCharacterAsTheFindBox)
{
    int differ = 0;
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const QString character = QString::fromUcs4(&c, 1);
        const std::string utf8 = character.toStdString();
        std::string folded;
        ASSERT_TRUE(addrbook::AppendFindFolded(folded, utf8));
        if (folded != quillfen::FoldForFind(character).toStdString() && ++differ <= 5)
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
    }
    EXPECT_EQ(differ, 0);
    // Text folds as its characters do; what is not UTF-8 is refused, not guessed.
    for (const char *text : {"Ann Möhrke", "ÉLODIE ﬁsher", "김민준 Ｂｅｒｇ", "Ελένη"}) {
        std::string folded;
        ASSERT_TRUE(addrbook::AppendFindFolded(folded, text));
        EXPECT_EQ(folded, quillfen::FoldForFind(QString::fromUtf8(text)).toStdString()) << text;
    }
    for (const char *bad : {"\xff", "M\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
        std::string folded = "kept";
        EXPECT_FALSE(addrbook::AppendFindFolded(folded, bad));
        EXPECT_EQ(folded, "kept");
    }
}

TEST_F(FindIndex, FindsWhatTheFindBoxFinds)
{
    for (const Case &c : kCases) {
        const QString typed = QString::fromUtf8(c.typed);
        const QStringList full = FullScan(bookPath_, typed);
        EXPECT_EQ(full.size(), c.found) << c.typed << ": " << full.join(u',').toStdString();
        EXPECT_EQ(Indexed(bookPath_, typed), full) << c.typed;
    }
    // The command finds as the windows do.
    const Result search = Run(Book() + QStringList{"search", "MOHRKE"});
    EXPECT_EQ(search.code, 0);
    EXPECT_EQ(search.out, QStringLiteral("Ann Möhrke\t<Mixed.Case@Example.ORG>\n"));
}

// Every command that writes: the index follows, in the same transaction.
TEST_F(FindIndex, StaysInStepWithEveryWrite)
{
    const QString update = Path(QStringLiteral("update.vcf"));
    WriteFile(update, "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:fisher\r\nFN:Zoë Angler\r\nEND:VCARD\r\n");
    const QString added = Path(QStringLiteral("added.vcf"));
    WriteFile(added, "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:xavier\r\nFN:Xavier Ørsted\r\nTEL:555 0199\r\nEND:VCARD\r\n");
    struct Step {
        const char *name;
        QStringList args;
        const char *typed;
        int found;
    };
    const Step steps[] = {
        {"new", {"new", "--name", "Quentin Ærø", "--email", "q@example.org"}, "quentin ærø", 1},
        {"edit", {"edit", "Quentin Ærø", "--set", "name=Quincy Adams"}, "quentin", 0},
        {"edited name", {"edit", "Quincy Adams", "--set", "mobile=+1 555 0100"}, "quincy", 1},
        {"edited phone", {"edit", "Quincy Adams", "--set", "note=Föhn"}, "5550100", 1},
        {"group new", {"group", "new", "Föhn Club"}, "fohn club", 1},
        {"group add", {"group", "add", "Föhn Club", "Quincy Adams"}, "fohn", 2},
        {"group edit", {"edit", "Föhn Club", "--set", "name=Wind Club"}, "fohn club", 0},
        {"delete", {"delete", "--yes", "Quincy Adams"}, "quincy", 0},
        {"delete a group", {"delete", "--yes", "Wind Club"}, "wind club", 0},
        {"import", {"import", added}, "5550199", 1},
        {"import an update", {"import", update}, "fisher", 0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        const Result result = Run(Book() + step.args);
        ASSERT_EQ(result.code, 0) << result.err.toStdString();
        const QString typed = QString::fromUtf8(step.typed);
        const QStringList full = FullScan(bookPath_, typed);
        EXPECT_EQ(full.size(), step.found) << full.join(u',').toStdString();
        EXPECT_EQ(Indexed(bookPath_, typed), full);
        ExpectIndexAsFullScan();
    }
}

// A listing of a large book takes every contact's name and email from the index's
// copies, read in one pass: they are what the entries hold, after edits too.
// More contacts than a listing reads one by one, some without an email.
QByteArray ManyCards()
{
    QByteArray cards;
    for (int i = 0; i < 600; ++i) {
        const QByteArray n = QByteArray::number(i);
        cards += "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:many-" + n + "\r\nFN:Person " + n + (i % 7 == 0 ? " Ünal" : "") +
                 "\r\n" + (i % 3 == 0 ? QByteArray() : "EMAIL:p" + n + "@example.org\r\n") + "END:VCARD\r\n";
    }
    return cards;
}

TEST_F(FindIndex, AListingOfManyEntriesShowsWhatTheEntriesHold)
{
    Import(ManyCards());
    ASSERT_EQ(Run(Book() + QStringList{"edit", "many-14", "--set", "name=Renamed Person", "--set", "email="}).code, 0);
    ASSERT_EQ(Run(Book() + QStringList{"edit", "many-15", "--set", "email=new@example.org"}).code, 0);
    QString expected;
    {
        const auto book = Open();
        ASSERT_GT(book->ContactCount(), 512);
        for (int i = 0; i < book->ContactCount(); ++i) {
            const wab::TWABContact &contact = *book->Contacts(i);
            const QString email = QString::fromStdString(contact.GetProp(PR_EMAIL_ADDRESS).ToTextLenient());
            expected += QString::fromStdString(contact.GetProp(PR_DISPLAY_NAME).ToTextLenient()) +
                        (email.isEmpty() ? QString() : "\t<" + email + ">") + u'\n';
        }
    }
    const Result list = Run(Book() + QStringList{"list"});
    ASSERT_EQ(list.code, 0) << list.err.toStdString();
    const QString contacts = list.out.left(list.out.indexOf(QStringLiteral("Équipe Süd\t")));
    const auto differ = std::mismatch(contacts.begin(), contacts.end(), expected.begin(), expected.end()).first;
    EXPECT_EQ(contacts, expected) << "from " << contacts.mid(differ - contacts.begin() - 20, 120).toStdString();
    EXPECT_TRUE(contacts.contains(QLatin1String("\nRenamed Person\n")));
    EXPECT_TRUE(contacts.contains(QLatin1String("\nPerson 15\t<new@example.org>\n")));
}

// The index's copy of an entry is only a copy: where another program left it out or
// damaged it, the listing reads the entry itself, and the entry is listed as it is.
TEST_F(FindIndex, AListingReadsTheEntryWhoseCopyIsMissingOrDamaged)
{
    Import(ManyCards());
    const Result intact = Run(Book() + QStringList{"list"});
    ASSERT_EQ(intact.code, 0) << intact.err.toStdString();
    const std::string person5 = "(SELECT id FROM entries WHERE name = 'Person 5')";
    const std::string damages[] = {
        "DELETE FROM find_listed WHERE entry = " + person5,
        "UPDATE find_listed SET props = X'0100' WHERE entry = " + person5,
        // A display name's length past the row's end.
        "UPDATE find_listed SET props = X'1f000130' || X'0000000000000000' || X'ffffff7f' || X'41' WHERE entry = " +
            person5,
        "UPDATE find_listed SET props = 42",
    };
    const QString damaged = Path(QStringLiteral("damaged.wab"));
    for (const std::string &damage : damages) {
        SCOPED_TRACE(damage);
        QFile::remove(damaged);
        ASSERT_TRUE(QFile::copy(QString::fromStdString(bookPath_), damaged));
        abtest::RunSql(damaged.toStdString(), damage);
        const Result list = Run({"--book", damaged, "list"});
        EXPECT_EQ(list.code, 0) << list.err.toStdString();
        EXPECT_TRUE(list.out == intact.out) << list.out.toStdString();
    }
}

// The index is in the file and written in the writer's transaction: a book held open
// sees another program's writes at its next look-up.
TEST_F(FindIndex, AnOpenBookSeesAnotherProgramsWrite)
{
    wab::TWAB book(bookPath_, wab::TWAB::Entries::OnDemand);
    EXPECT_TRUE(Indexed(book, QStringLiteral("quentin")).isEmpty());
    ASSERT_EQ(Run(Book() + QStringList{"new", "--name", "Quentin Blake"}).code, 0);
    EXPECT_EQ(Indexed(book, QStringLiteral("quentin")), QStringList{QStringLiteral("Quentin Blake")});
    ASSERT_EQ(Run(Book() + QStringList{"delete", "--yes", "Quentin Blake"}).code, 0);
    EXPECT_TRUE(Indexed(book, QStringLiteral("quentin")).isEmpty());
}

// A book of the version before the index, made as that version made it: Ann with an
// accent, a phone number and an email, Élodie, and a group.
constexpr const char *kVersionTwoData = R"sql(
INSERT INTO book(id, file_id) VALUES (1, X'00112233445566778899AABBCCDDEEFF');
INSERT INTO entries(id, kind, name) VALUES (1, 6, 'Ann Möhrke'), (2, 6, 'Élodie Dupré'), (3, 8, 'Équipe');
INSERT INTO props(entry, id, type, value) VALUES
    (1, 12289, 30, CAST('Ann Möhrke' AS BLOB)), (1, 12291, 30, CAST('ann@example.org' AS BLOB)),
    (1, 14876, 30, CAST('+44 (20) 7946-0000' AS BLOB)), (1, 36609, 30, CAST('uid-ann' AS BLOB)),
    (2, 12289, 30, CAST('Élodie Dupré' AS BLOB)), (2, 12292, 30, CAST('Met at the fair' AS BLOB)),
    (3, 12289, 30, CAST('Équipe' AS BLOB));
INSERT INTO members(list, member) VALUES (3, 1);
INSERT INTO entry_stamps(entry, stamp, uid) VALUES (1, 1, CAST('uid-ann' AS BLOB)), (2, 1, NULL), (3, 1, NULL);
UPDATE change_clock SET stamp = 1;
PRAGMA application_id = 1363561550;
PRAGMA user_version = 2;
)sql";

// Holds the file's write lock, as another writer would, until stopped: the book then
// cannot be upgraded and opens read-only.
class WriteLock {
public:
    explicit WriteLock(const std::string &path)
    {
        holder_.start(QStringLiteral("/usr/bin/python3"),
                      {"-c",
                       "import sqlite3, sys\n"
                       "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                       "db.execute('BEGIN IMMEDIATE')\n"
                       "print('locked', flush=True)\n"
                       "sys.stdin.read()\n",
                       QString::fromStdString(path)});
        EXPECT_TRUE(holder_.waitForReadyRead(30000));
        EXPECT_EQ(holder_.readLine().trimmed(), "locked");
    }
    ~WriteLock()
    {
        holder_.closeWriteChannel();
        holder_.waitForFinished(30000);
    }

private:
    QProcess holder_;
};

TEST_F(FindIndex, AnOlderBookIsIndexedWhenUpgradedAndFindsAsBefore)
{
    bookPath_ = Path(QStringLiteral("old.wab")).toStdString();
    abtest::RunSql(bookPath_, std::string(abtest::kVersionOneTables) + abtest::kVersionTwoChangeTables + kVersionTwoData);
    const QStringList searches{"mohrke", "7946 0000", "DUPRE", "equipe", "ann@", "nobody"};
    std::vector<Result> before;
    {
        // Opened read-only, the book is walked as before: no index, nothing written.
        const WriteLock lock(bookPath_);
        for (const QString &typed : searches.mid(0, 3))
            before.push_back(Run(Book() + QStringList{"search", typed}));
        EXPECT_EQ(abtest::QueryNumber(bookPath_, "PRAGMA user_version"), 2);
    }
    EXPECT_EQ(before[0].out, QStringLiteral("Ann Möhrke\t<ann@example.org>\n"));
    EXPECT_EQ(before[2].out, QStringLiteral("Élodie Dupré\n"));
    for (std::size_t i = 0; i < before.size(); ++i) {
        const Result after = Run(Book() + QStringList{"search", searches[static_cast<qsizetype>(i)]});
        EXPECT_EQ(after.code, before[i].code);
        EXPECT_EQ(after.out, before[i].out) << searches[static_cast<qsizetype>(i)].toStdString();
    }
    EXPECT_EQ(abtest::QueryNumber(bookPath_, "PRAGMA user_version"), 3);
    EXPECT_EQ(abtest::IntegrityCheck(bookPath_), "ok");
    for (const QString &typed : searches) {
        const QStringList full = FullScan(bookPath_, typed);
        EXPECT_EQ(full.isEmpty(), typed == QLatin1String("nobody")) << typed.toStdString();
        EXPECT_EQ(Indexed(bookPath_, typed), full) << typed.toStdString();
    }
    EXPECT_EQ(abtest::QueryNumber(bookPath_, "SELECT count(*) FROM find_texts"), 3);
    EXPECT_EQ(abtest::QueryNumber(bookPath_, "SELECT count(*) FROM find_listed"), 3);
    EXPECT_EQ(abtest::QueryNumber(bookPath_, "SELECT count(*) FROM find_signatures"), 3);
}

} // namespace
