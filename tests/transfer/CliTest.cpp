// quillfen-cli as a user runs it: the real executable on temporary books, the user's
// registry redirected to a temporary folder through XDG_CONFIG_HOME.

#include "CliFixture.h"

#include <QDir>
#include <QProcess>

#include <sys/stat.h>

#include "LanguageOrder.h"
#include "Registry.h"
#include "SqliteFiles.h"

namespace {

using quillfen::test::Cli;
using quillfen::test::Result;

TEST_F(Cli, ExitCodesFollowTheHelp)
{
    const Result help = Run({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains(QLatin1String("4  show, edit, delete, group, merge: no entry matches")));
    EXPECT_TRUE(help.out.contains(QLatin1String("7  sync: done, but the server refused some entries")));
    EXPECT_TRUE(help.out.contains(QLatin1String("8  edit, delete, group, merge: a name matches several entries")));
    EXPECT_TRUE(help.err.isEmpty());

    struct Case {
        QStringList args;
        int code;
        const char *message;
    };
    const QStringList book = Book();
    const Case cases[] = {
        {{}, 1, "no command given"},
        {book + QStringList{"frobnicate"}, 1, "unknown command frobnicate"},
        {book + QStringList{"export", "--version", "2.1"}, 1, "--version takes 3.0 or 4.0"},
        {book + QStringList{"--bogus", "list"}, 1, "unknown option --bogus"},
        {book + QStringList{"show"}, 1, "show needs one name or UID"},
        {{"list"}, 2, "no address book registered"},
        {{"--book", Path("missing/folder/book.wab"), "list"}, 2, "cannot open"},
        {book + QStringList{"import", Path("absent.vcf")}, 3, "Cannot read"},
        {book + QStringList{"show", "Nobody"}, 4, "no entry named Nobody"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Result result = Run(c.args);
        EXPECT_EQ(result.code, c.code);
        EXPECT_TRUE(result.err.contains(QLatin1String(c.message))) << result.err.toStdString();
    }
}

TEST_F(Cli, ImportListSearchShowAndExportOnTheRegisteredBook)
{
    RegisterDefaultBook(bookPath_);
    const Result imported = Run({"import", CardPath("v30-mail-program-cards.vcf"), CardPath("v30-server-group.vcf")});
    ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
    EXPECT_TRUE(imported.err.contains(QLatin1String("v30-mail-program-cards.vcf: Imported 16 contacts and 2 groups.")))
        << imported.err.toStdString();
    EXPECT_TRUE(imported.err.contains(QLatin1String("v30-server-group.vcf: Imported 0 contacts and 1 group.")));
    EXPECT_TRUE(imported.out.isEmpty()) << imported.out.toStdString();

    // The same book through the windows' access layer.
    {
        auto book = Open();
        EXPECT_EQ(book->ContactCount(), 16);
        EXPECT_EQ(book->DistListCount(), 3);
    }
    const Result list = Run({"list"});
    ASSERT_EQ(list.code, 0);
    EXPECT_EQ(list.out.count(QLatin1Char('\n')), 19);
    EXPECT_TRUE(list.out.contains(QString::fromUtf8("Åsa Ärlig Öberg\n")));
    // Its two members' cards are not in the book: counted as the card names them, as show lists them.
    EXPECT_TRUE(list.out.contains(QLatin1String("Choir\t(group, 2 members, 2 not in this book)\n"))) << list.out.toStdString();

    const Result search = Run({"search", "SEPARATORS"});
    EXPECT_EQ(search.code, 0);
    EXPECT_EQ(search.out.count(QLatin1Char('\n')), 1) << search.out.toStdString();

    const Result byUid = Run({"show", "urn:uuid:3c2d7a10-5b4e-4f61-9a8b-0c1d2e3f4a5b"});
    EXPECT_EQ(byUid.code, 0);
    EXPECT_TRUE(byUid.out.contains(QLatin1String("FN:Choir\r\n"))) << byUid.out.toStdString();
    EXPECT_TRUE(byUid.out.contains(QLatin1String("KIND:group\r\n")));
    EXPECT_EQ(byUid.out.count(QLatin1String("\r\nMEMBER:urn:uuid:")), 2) << byUid.out.toStdString();

    const QString exported = Path(QStringLiteral("out.vcf"));
    const Result out = Run({"export", "-o", exported, "--version", "3.0"});
    ASSERT_EQ(out.code, 0) << out.err.toStdString();
    const QByteArray written = ReadFile(exported);
    EXPECT_EQ(written.count("BEGIN:VCARD\r\nVERSION:3.0\r\n"), 19);
    EXPECT_EQ(Run({"export"}).out.toUtf8().count("VERSION:4.0"), 19);

    const Result split = Run({"export", "--split", Path(QStringLiteral("split"))});
    ASSERT_EQ(split.code, 0);
    EXPECT_EQ(QDir(Path(QStringLiteral("split"))).entryList(QDir::Files).size(), 19);
}

TEST_F(Cli, ANonVCardFileIsRefusedAndTheBookStaysAsItWas)
{
    ASSERT_EQ(Run(Book() + QStringList{"import", CardPath("v30-webmail-export.vcf")}).code, 0);
    const QString image = Path(QStringLiteral("photo.vcf"));
    WriteFile(image, QByteArray("\xff\xd8\xff\xe0\0\x10JFIF\0", 11));
    const Result result = Run(Book() + QStringList{"import", image, CardPath("v30-server-group.vcf")});
    EXPECT_EQ(result.code, 3);
    EXPECT_TRUE(result.err.contains(QLatin1String("This is not a vCard file"))) << result.err.toStdString();
    // The next file of the same command still goes in.
    EXPECT_TRUE(result.err.contains(QLatin1String("Imported 0 contacts and 1 group.")));
    auto book = Open();
    EXPECT_EQ(book->ContactCount(), 1);
    EXPECT_EQ(book->DistListCount(), 1);
    book.reset();
    const QByteArray before = ReadFile(QString::fromStdString(bookPath_));
    const Result again = Run(Book() + QStringList{"import", image});
    EXPECT_EQ(again.code, 3);
    EXPECT_TRUE(ReadFile(QString::fromStdString(bookPath_)) == before);
}

// Cards of the tests' own, numbered from `from`, each with a note of `noteBytes`
// letters so that a card can be made larger than what the output takes.
QByteArray NumberedCards(int from, int count, int noteBytes = 0)
{
    QByteArray data;
    for (int i = from; i < from + count; ++i)
        data += "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:card-" + QByteArray::number(i) + "\r\nFN:Person " +
                QByteArray::number(i) + "\r\nEMAIL:p" + QByteArray::number(i) + "@example.org\r\nNOTE:" +
                QByteArray(noteBytes, 'n') + "\r\nEND:VCARD\r\n";
    return data;
}

// quillfen-cli on the test's book under a command that sets up what it writes into (a
// redirection, a file size limit, a file system of its own).
class CliOutput : public Cli {
protected:
    Result RunUnder(const QStringList &command) const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_);
        process.setProcessEnvironment(env);
        process.start(command.first(), command.mid(1));
        EXPECT_TRUE(process.waitForFinished(120000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    }

    // A shell script that execs the program with "$@".
    Result RunScript(const QString &script, const QStringList &args) const
    {
        return RunUnder(QStringList{"/bin/sh", "-c", script, "sh", QUILLFEN_CLI} + Book() + args);
    }

    void ImportCards(const QByteArray &cards)
    {
        const QString file = Path(QStringLiteral("cards.vcf"));
        WriteFile(file, cards);
        const Result imported = Run(Book() + QStringList{"import", file});
        ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
    }

    // The names in a folder, hidden ones (a temporary file left behind) included.
    static QStringList Names(const QString &folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Every file of the folder is a whole card.
    static void ExpectWholeCards(const QString &folder)
    {
        for (const QString &name : Names(folder)) {
            const QByteArray text = ReadFile(QDir(folder).filePath(name));
            EXPECT_TRUE(text.startsWith("BEGIN:VCARD\r\n") && text.endsWith("END:VCARD\r\n")) << name.toStdString();
        }
    }
};

// The program's own file size limit stands for a full disk: a write past it fails
// (EFBIG) as one on a full disk does, the signal it would also send ignored. 8 blocks
// of 512 bytes: below the 16 KB a file's buffer holds, so that a failure of the last,
// buffered write counts too.
const char kSmallFileLimit[] = "trap '' XFSZ; ulimit -f 8 && exec \"$@\"";

TEST_F(CliOutput, AnExportThatCannotBeWrittenFailsAndLeavesNoPartOfAFile)
{
    // Small cards, and in the middle of the book one card larger than the limit.
    ImportCards(NumberedCards(0, 3) + NumberedCards(3, 1, 6000) + NumberedCards(4, 2));

    const Result full = RunScript(QStringLiteral("exec \"$@\" > /dev/full"), {"export"});
    EXPECT_EQ(full.code, 3);
    EXPECT_TRUE(full.err.contains(QLatin1String("cannot write the export to standard output: No space left"))) << full.err.toStdString();
    // Without the large card: all of it waits in the output's buffer until the end.
    const Result small = RunScript(QStringLiteral("exec \"$@\" > /dev/full"), {"export", "--version", "3.0"});
    EXPECT_EQ(small.code, 3);
    const Result listing = RunScript(QStringLiteral("exec \"$@\" > /dev/full"), {"list"});
    EXPECT_EQ(listing.code, 3);
    EXPECT_TRUE(listing.err.contains(QLatin1String("cannot write to standard output"))) << listing.err.toStdString();

    const QString outFolder = Path(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(outFolder));
    const QString file = QDir(outFolder).filePath(QStringLiteral("backup.vcf"));
    WriteFile(file, "the backup made before\r\n");
    const Result tooLarge = RunScript(QLatin1String(kSmallFileLimit), {"export", "-o", file});
    EXPECT_EQ(tooLarge.code, 3);
    EXPECT_TRUE(tooLarge.err.contains(QLatin1String("Cannot write ") + file)) << tooLarge.err.toStdString();
    EXPECT_EQ(ReadFile(file), QByteArray("the backup made before\r\n"));
    EXPECT_EQ(Names(outFolder), QStringList{"backup.vcf"});

    // One file per card: those before the large card are written whole, the large
    // card's file is neither written nor cut short, its old text stays, and the export
    // stops there.
    const QString split = Path(QStringLiteral("split"));
    ASSERT_TRUE(QDir().mkpath(split));
    WriteFile(QDir(split).filePath(QStringLiteral("card-3.vcf")), "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Old\r\nEND:VCARD\r\n");
    const Result splitFull = RunScript(QLatin1String(kSmallFileLimit), {"export", "--split", split});
    EXPECT_EQ(splitFull.code, 3);
    EXPECT_TRUE(splitFull.err.contains(QLatin1String("Cannot write ") + QDir(split).filePath("card-3.vcf")))
        << splitFull.err.toStdString();
    EXPECT_EQ(Names(split), (QStringList{"card-0.vcf", "card-1.vcf", "card-2.vcf", "card-3.vcf"}));
    EXPECT_EQ(ReadFile(QDir(split).filePath(QStringLiteral("card-3.vcf"))),
              QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Old\r\nEND:VCARD\r\n"));
    ExpectWholeCards(split);

    // Unlimited, the same exports go through.
    EXPECT_EQ(Run(Book() + QStringList{"export", "-o", file}).code, 0);
    EXPECT_EQ(ReadFile(file).count("END:VCARD\r\n"), 6);
    EXPECT_EQ(Run(Book() + QStringList{"export", "--split", split}).code, 0);
    EXPECT_EQ(Names(split).size(), 6);
}

// A real full disk: a file system of 256 KB of its own, mounted in a namespace of the
// test's (which needs no privilege where the system lets users make namespaces), takes
// the split export of 200 cards of about 2 KB, each in a page of its own.
TEST_F(CliOutput, ASplitExportOntoAFullDiskStopsWithWholeFilesOnly)
{
    const QString unshare = QStringLiteral("/usr/bin/unshare");
    const Result probe = RunUnder({unshare, "-rm", "/bin/sh", "-c", "mount -t tmpfs -o size=4k none \"$1\"", "sh", dir_.path()});
    if (probe.code != 0)
        GTEST_SKIP() << "FullDiskNeedsAMountNamespace: " << probe.err.toStdString();
    ImportCards(NumberedCards(0, 200, 2000));

    const QString split = Path(QStringLiteral("split"));
    const QString kept = Path(QStringLiteral("kept"));
    ASSERT_TRUE(QDir().mkpath(split));
    ASSERT_TRUE(QDir().mkpath(kept));
    const QString old = Path(QStringLiteral("old.vcf"));
    WriteFile(old, "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Old\r\nEND:VCARD\r\n");
    // The mount goes with the namespace: what it holds is copied out before.
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=256k none \"$1\" || exit 99; cp \"$3\" \"$1\"/card-199.vcf || exit 99; "
        "dir=$1; kept=$2; shift 3; \"$@\"; code=$?; cp -a \"$dir\"/. \"$kept\"/; exit $code");
    const Result full = RunUnder(QStringList{unshare, "-rm", "/bin/sh", "-c", script, "sh", split, kept, old, QUILLFEN_CLI} +
                                 Book() + QStringList{"export", "--split", split});
    EXPECT_EQ(full.code, 3) << full.err.toStdString();
    EXPECT_TRUE(full.err.contains(QLatin1String("No space left on device"))) << full.err.toStdString();
    const QStringList names = Names(kept);
    EXPECT_GT(names.size(), 10);
    EXPECT_LT(names.size(), 200);
    EXPECT_TRUE(names.contains(QLatin1String("card-199.vcf")));
    EXPECT_EQ(ReadFile(QDir(kept).filePath(QStringLiteral("card-199.vcf"))), ReadFile(old));
    ExpectWholeCards(kept);
}

// A named pipe given as the output is written into, as a user giving it expects; it is
// not replaced by a file of that name, which its reader would never see.
TEST_F(CliOutput, AnExportIntoANamedPipeGoesToItsReader)
{
    ImportCards(NumberedCards(0, 3));
    const QString pipe = Path(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QProcess reader;
    reader.start(QStringLiteral("/bin/cat"), {pipe});
    ASSERT_TRUE(reader.waitForStarted());
    const Result result = Run(Book() + QStringList{"export", "-o", pipe});
    EXPECT_EQ(result.code, 0) << result.err.toStdString();
    ASSERT_TRUE(reader.waitForFinished(10000));
    EXPECT_EQ(reader.readAllStandardOutput().count("END:VCARD\r\n"), 3);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(pipe).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// An entry the library cannot read (here of an unknown kind) does not empty the listing
// or the backup: the others are listed and exported, and the exit code and a message
// say that one was left out.
TEST_F(Cli, UnreadableEntryIsReportedAndTheOthersListedAndExported)
{
    const QString cards = Path(QStringLiteral("three.vcf"));
    QByteArray data;
    for (const char *name : {"Ann", "Bob", "Cy"})
        data += QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nUID:") + name + "\r\nFN:" + name + " Smith\r\nEND:VCARD\r\n";
    WriteFile(cards, data);
    ASSERT_EQ(Run(Book() + QStringList{"import", cards}).code, 0);
    abtest::RunSql(bookPath_, "UPDATE entries SET kind = 99 WHERE name = 'Bob Smith'");
    const std::string message = "1 entry of " + bookPath_ + " cannot be read (the file is damaged) and was left out";

    const Result list = Run(Book() + QStringList{"list"});
    EXPECT_EQ(list.code, 6);
    EXPECT_TRUE(list.out.contains(QLatin1String("Ann Smith")) && list.out.contains(QLatin1String("Cy Smith")))
        << list.out.toStdString();
    EXPECT_FALSE(list.out.contains(QLatin1String("Bob")));
    EXPECT_TRUE(list.err.toStdString().find(message) != std::string::npos) << list.err.toStdString();

    const QString backup = Path(QStringLiteral("backup.vcf"));
    const Result exported = Run(Book() + QStringList{"export", "-o", backup});
    EXPECT_EQ(exported.code, 6);
    EXPECT_TRUE(exported.err.toStdString().find(message) != std::string::npos) << exported.err.toStdString();
    const QByteArray written = ReadFile(backup);
    EXPECT_EQ(written.count("BEGIN:VCARD"), 2);
    EXPECT_TRUE(written.contains("FN:Ann Smith") && written.contains("FN:Cy Smith")) << written.toStdString();

    // A failure of the command's own keeps its code.
    EXPECT_EQ(Run(Book() + QStringList{"show", "Nobody"}).code, 4);
}

// `list` gives the book in the order of the user's language, as the windows do.
TEST_F(Cli, ListFollowsTheOrderOfTheUsersLanguage)
{
    const QString cards = Path(QStringLiteral("names.vcf"));
    QByteArray data;
    for (const std::string &name : quillfen::test::kContactsAsCreated)
        data += "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:" + QByteArray::fromStdString(name) + "\r\nEND:VCARD\r\n";
    for (const std::string &name : quillfen::test::kGroupsAsCreated)
        data += "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:" + QByteArray::fromStdString(name) + "\r\nEND:VCARD\r\n";
    WriteFile(cards, data);
    ASSERT_EQ(Run(Book() + QStringList{"import", cards}).code, 0);

    const std::pair<QString, const std::vector<std::string> &> locales[] = {
        {QStringLiteral("LANG=de_DE.UTF-8"), quillfen::test::kGermanOrder},
        {QStringLiteral("LANG=sv_SE.UTF-8"), quillfen::test::kSwedishOrder}};
    for (const auto &[setting, expected] : locales) {
        const Result list = Run(Book() + QStringList{"list"}, {}, {"LC_ALL=", "LC_COLLATE=", setting});
        ASSERT_EQ(list.code, 0) << list.err.toStdString();
        std::vector<std::string> names;
        for (const QString &line : list.out.split(u'\n', Qt::SkipEmptyParts))
            names.push_back(line.section(u'\t', 0, 0).toStdString());
        EXPECT_EQ(names, expected) << setting.toStdString();
    }
}

} // namespace
