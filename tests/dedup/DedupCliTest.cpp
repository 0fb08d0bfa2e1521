// quillfen-cli's duplicates and merge as a user runs them: the real executable on a
// temporary book, its data folder (where undo files go) a temporary one.

#include "BookFixture.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include "Import.h"
#include "WabObj.h"

namespace {

using quillfen::test::BookFixture;

struct Result {
    // Stays -1 until a run fills it in. Run also gives -1 for a process that crashed, so no exit
    // code expected below can be mistaken for one.
    int code = -1;
    QString out;
    QString err;
};

// Two pairs and a loner. The Anns share an email but for its case, and a name once "Smith, Ann" is
// put in order; the Bobs share a name and the digits 02079460999. Cy matches nobody. Only u-ann2
// has a phone and the Work category, so finding either on u-ann shows that a merge moved it.
const char Cards[] =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:u-ann\r\nFN:Ann Smith\r\nEMAIL:ann@example.org\r\nCATEGORIES:Club\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:u-ann2\r\nFN:Smith, Ann\r\nEMAIL:ANN@example.org\r\nTEL:0113 496 0000\r\n"
    "CATEGORIES:Work\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:u-bob1\r\nFN:Bob\r\nTEL:020 7946 0999\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:u-bob2\r\nFN:Bob\r\nTEL:(020) 7946-0999\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:u-cy\r\nFN:Cy\r\nEND:VCARD\r\n";

class MergeCli : public BookFixture {
protected:
    void SetUp() override
    {
        BookFixture::SetUp();
        // The book is opened only within SetUp, so the handle is gone before a test starts the
        // executable on the same file.
        auto book = Open();
        ASSERT_EQ(quillfen::transfer::importVCards(*book, Cards).outcome, quillfen::transfer::ImportOutcome::Done);
    }

    // Each call is a new process: what one command leaves for the next passes only through the
    // book file and the data folder.
    Result Run(const QStringList &args) const
    {
        QProcess cli;
        // Starts from the caller's environment so that the executable still finds what it needs to
        // run; only the two folders are replaced.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), Path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), Path(QStringLiteral("data")));
        cli.setProcessEnvironment(env);
        cli.start(QStringLiteral(QUILLFEN_CLI), QStringList{"--book", QString::fromStdString(bookPath_)} + args);
        // EXPECT rather than ASSERT, as a fatal assertion can't be used in a function that returns
        // a value. The wait is limited to two minutes, so a hung process fails the test instead of
        // blocking it.
        EXPECT_TRUE(cli.waitForFinished(120000));
        return {cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1,
                QString::fromUtf8(cli.readAllStandardOutput()), QString::fromUtf8(cli.readAllStandardError())};
    }

    QByteArray BookBytes() const { return ReadFile(QString::fromStdString(bookPath_)); }
    // Gives bare file names, so a caller has to put the folder in front. A folder not yet created
    // gives an empty list, the same as no undo files.
    QStringList UndoFiles() const
    {
        return QDir(Path(QStringLiteral("data/quillfen/merged"))).entryList(QDir::Files);
    }
};

TEST_F(MergeCli, DuplicatesListsEachGroupWithItsReason)
{
    const Result result = Run({"duplicates"});
    EXPECT_EQ(result.code, 0) << result.err.toStdString();
    // The whole output is compared, so order, tabs and the blank line between groups count. The
    // heading shows the folded email and the entries show it as written; Cy, who is in no group,
    // must not appear.
    EXPECT_EQ(result.out.toStdString(), QStringLiteral("same email ann@example.org; same name ann smith:\n"
                                         "  Ann Smith <ann@example.org>\tu-ann\n"
                                         "  Smith, Ann <ANN@example.org>\tu-ann2\n"
                                         "\n"
                                         "same phone 02079460999; same name bob:\n"
                                         "  Bob\tu-bob1\n"
                                         "  Bob\tu-bob2\n").toStdString());
}

TEST_F(MergeCli, WrongNamesAndAmbiguityChangeNothing)
{
    // Read once for all cases: a write by one case would also fail the ones after it.
    const QByteArray before = BookBytes();
    struct Case {
        QStringList args;
        int code;
        const char *message;
    };
    // Exit code 1 stands for wrong arguments, 4 for a name not found, 8 for a name that fits
    // several contacts. In the second case "Ann Smith" already resolves to u-ann, so the UID names
    // the same entry again and two arguments are still one contact.
    const Case cases[] = {
        {{"merge", "Ann Smith"}, 1, "merge needs two names or UIDs or more"},
        {{"merge", "Ann Smith", "u-ann"}, 1, "u-ann names an entry named before"},
        {{"duplicates", "extra"}, 1, "duplicates takes no arguments"},
        {{"merge", "Ann Smith", "Nobody"}, 4, "no contact named Nobody"},
        {{"merge", "Bob", "Cy"}, 8, "2 contacts are named Bob; name one by its UID:\n  Bob\tu-bob1\n  Bob\tu-bob2\n"},
        {{"merge", "--dry-run", "u-bob1", "u-bob2"}, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Result result = Run(c.args);
        EXPECT_EQ(result.code, c.code);
        EXPECT_TRUE(result.err.contains(QLatin1String(c.message))) << result.err.toStdString();
        EXPECT_EQ(BookBytes(), before);
    }
    // Neither a refused merge nor the dry run may leave an undo file behind.
    EXPECT_TRUE(UndoFiles().isEmpty());
}

TEST_F(MergeCli, DryRunShowsTheMergedCardAndMergeThenImportUndoes)
{
    // The entry named first survives. One is given by name and the other by UID, so both ways of
    // naming are used in one command.
    const Result dry = Run({"merge", "--dry-run", "Ann Smith", "u-ann2"});
    ASSERT_EQ(dry.code, 0) << dry.err.toStdString();
    EXPECT_TRUE(dry.out.startsWith(QLatin1String("BEGIN:VCARD\r\nVERSION:4.0\r\n"))) << dry.out.toStdString();
    for (const char *line : {"UID:u-ann\r\n", "FN:Ann Smith\r\n", "FN:Smith\\, Ann\r\n", "TEL:0113 496 0000\r\n",
                             "CATEGORIES:Club,Work\r\n"})
        EXPECT_TRUE(dry.out.contains(QLatin1String(line))) << line << "\n" << dry.out.toStdString();
    EXPECT_FALSE(dry.out.contains(QLatin1String("u-ann2")));
    EXPECT_EQ(dry.out.count(QLatin1String("EMAIL")), 1);

    const Result merged = Run({"merge", "Ann Smith", "u-ann2"});
    ASSERT_EQ(merged.code, 0) << merged.err.toStdString();
    // Has to stop the test when it fails, since first() below needs a list that isn't empty.
    ASSERT_EQ(UndoFiles().size(), 1);
    const QString undo = Path(QStringLiteral("data/quillfen/merged/")) + UndoFiles().first();
    EXPECT_EQ(merged.out, QStringLiteral("Merged 2 entries into Ann Smith. To undo: quillfen-cli import %1\n").arg(undo));
    // What the dry run showed is what the book now holds.
    EXPECT_EQ(Run({"show", "u-ann"}).out.remove(QRegularExpression(QStringLiteral("REV:[^\r]*\r\n"))),
              QString(dry.out).remove(QRegularExpression(QStringLiteral("REV:[^\r]*\r\n"))));
    EXPECT_EQ(Run({"show", "u-ann2"}).code, 4);

    const Result undone = Run({"import", undo});
    EXPECT_EQ(undone.code, 0) << undone.err.toStdString();
    // Undoing has two halves: u-ann2 is back in its group, and u-ann has lost the phone it took
    // over. The second half shows that the import replaces the survivor's values instead of adding
    // to them.
    EXPECT_TRUE(Run({"show", "u-ann2"}).out.contains(QLatin1String("CATEGORIES:Work")));
    EXPECT_FALSE(Run({"show", "u-ann"}).out.contains(QLatin1String("0113")));
}

} // namespace
