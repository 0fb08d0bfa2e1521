// quillfen-cli as a user runs it: the real executable on temporary books, the user's
// registry redirected to a temporary folder through XDG_CONFIG_HOME.

#include "BookFixture.h"

#include <QDir>
#include <QProcess>

#include "Registry.h"

namespace {

using quillfen::test::BookFixture;

struct Result {
    int code = -1;
    QString out;
    QString err;
};

class Cli : public BookFixture {
protected:
    void SetUp() override
    {
        BookFixture::SetUp();
        // The program reads the user hive from $XDG_CONFIG_HOME/quillfen/user.hive and
        // the machine hive beside its bin/ folder, where the build registered the library.
        config_ = Path(QStringLiteral("config"));
        ASSERT_TRUE(QDir().mkpath(config_ + QStringLiteral("/quillfen")));
    }

    void RegisterDefaultBook(const std::string &path)
    {
        platform::RedirectHives(config_.toStdString() + "/quillfen");
        ASSERT_TRUE(platform::WriteRegistryValue(platform::Hive::User, "Software\\Microsoft\\Wab\\WAB4\\Wab File Name",
                                                 "", platform::RegValue::String(path)));
        platform::RedirectHives(dir_.path().toStdString());
    }

    Result Run(const QStringList &args) const
    {
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config_);
        cli.setProcessEnvironment(env);
        cli.start(QStringLiteral(QUILLFEN_CLI), args);
        EXPECT_TRUE(cli.waitForFinished(120000));
        return {cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1,
                QString::fromUtf8(cli.readAllStandardOutput()), QString::fromUtf8(cli.readAllStandardError())};
    }

    QStringList Book() const { return {QStringLiteral("--book"), QString::fromStdString(bookPath_)}; }
    static QString SamplePath(const char *name)
    {
        return QDir(QStringLiteral(QUILLFEN_VCARD_SAMPLES)).filePath(QLatin1String(name));
    }

    QString config_;
};

TEST_F(Cli, ExitCodesFollowTheHelp)
{
    const Result help = Run({QStringLiteral("--help")});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.contains(QLatin1String("4  show: no entry matches")));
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
    const Result imported = Run({"import", SamplePath("v30-evolution-17contacts.vcf"), SamplePath("v30-icloud-group.vcf")});
    ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
    EXPECT_TRUE(imported.out.contains(QLatin1String("v30-evolution-17contacts.vcf: Imported 17 contacts and 2 groups.")))
        << imported.out.toStdString();
    EXPECT_TRUE(imported.out.contains(QLatin1String("v30-icloud-group.vcf: Imported 0 contacts and 1 group.")));

    // The same book through the windows' access layer.
    {
        auto book = Open();
        EXPECT_EQ(book->ContactCount(), 17);
        EXPECT_EQ(book->DistListCount(), 3);
    }
    const Result list = Run({"list"});
    ASSERT_EQ(list.code, 0);
    EXPECT_EQ(list.out.count(QLatin1Char('\n')), 20);
    EXPECT_TRUE(list.out.contains(QString::fromUtf8("Umlaut Ä Ö Ü ß\n")));
    // Its two members' cards are not in the book: counted as the card names them, as show lists them.
    EXPECT_TRUE(list.out.contains(QLatin1String("Staff\t(group, 2 members, 2 not in this book)\n"))) << list.out.toStdString();

    const Result search = Run({"search", "UMLAUT"});
    EXPECT_EQ(search.code, 0);
    EXPECT_EQ(search.out.count(QLatin1Char('\n')), 1) << search.out.toStdString();

    const Result byUid = Run({"show", "urn:uuid:60ea9405-3e1f-4da5-9140-be46278aaccd"});
    EXPECT_EQ(byUid.code, 0);
    EXPECT_TRUE(byUid.out.contains(QLatin1String("FN:Staff\r\n"))) << byUid.out.toStdString();
    EXPECT_TRUE(byUid.out.contains(QLatin1String("KIND:group\r\n")));
    EXPECT_EQ(byUid.out.count(QLatin1String("\r\nMEMBER:urn:uuid:")), 2) << byUid.out.toStdString();

    const QString exported = Path(QStringLiteral("out.vcf"));
    const Result out = Run({"export", "-o", exported, "--version", "3.0"});
    ASSERT_EQ(out.code, 0) << out.err.toStdString();
    const QByteArray written = ReadFile(exported);
    EXPECT_EQ(written.count("BEGIN:VCARD\r\nVERSION:3.0\r\n"), 20);
    EXPECT_EQ(Run({"export"}).out.toUtf8().count("VERSION:4.0"), 20);

    const Result split = Run({"export", "--split", Path(QStringLiteral("split"))});
    ASSERT_EQ(split.code, 0);
    EXPECT_EQ(QDir(Path(QStringLiteral("split"))).entryList(QDir::Files).size(), 20);
}

TEST_F(Cli, ANonVCardFileIsRefusedAndTheBookStaysAsItWas)
{
    ASSERT_EQ(Run(Book() + QStringList{"import", SamplePath("v30-gmail-export.vcf")}).code, 0);
    const QString image = Path(QStringLiteral("photo.vcf"));
    WriteFile(image, QByteArray("\xff\xd8\xff\xe0\0\x10JFIF\0", 11));
    const Result result = Run(Book() + QStringList{"import", image, SamplePath("v30-icloud-group.vcf")});
    EXPECT_EQ(result.code, 3);
    EXPECT_TRUE(result.err.contains(QLatin1String("This is not a vCard file"))) << result.err.toStdString();
    // The next file of the same command still goes in.
    EXPECT_TRUE(result.out.contains(QLatin1String("Imported 0 contacts and 1 group.")));
    auto book = Open();
    EXPECT_EQ(book->ContactCount(), 1);
    EXPECT_EQ(book->DistListCount(), 1);
    book.reset();
    const QByteArray before = ReadFile(QString::fromStdString(bookPath_));
    const Result again = Run(Book() + QStringList{"import", image});
    EXPECT_EQ(again.code, 3);
    EXPECT_TRUE(ReadFile(QString::fromStdString(bookPath_)) == before);
}

} // namespace
