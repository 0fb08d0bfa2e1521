// What a book carries is not the user's word: a password command, plain HTTP or a
// certificate written into a book never counts, an account the user has not accepted
// for this book file is refused until accepted, and a book of an earlier Quillfen
// moves its settings to its user's own once that user says yes. As quillfen-cli runs,
// on real books changed by plain SQL as anyone can change them.
#include "CliSyncFixture.h"

#include <QFile>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include "SqliteFiles.h"
#include "UserAccounts.h"
#include "WabChanges.h"
#include "WabObj.h"

namespace quillfen::syncbook::test {

namespace {

const QString secret = QLatin1String(sync::test::RadicaleServer::password);
const QString someFingerprint = QStringLiteral("AB:").repeated(31) + QStringLiteral("AB");

QString json(const QStringList &list)
{
    return QStringLiteral("[\"%1\"]").arg(list.join(QStringLiteral("\",\"")));
}

unsigned mode(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 0777u : 0u;
}

} // namespace

class BookTrust : public CliSync {
protected:
    void SetUp() override
    {
        CliSync::SetUp();
        marker = dir.filePath(QStringLiteral("marker"));
    }

    // What a book's own settings say, through the library.
    std::optional<std::string> settingOf(const char *book, const char *key) const
    {
        return wab::TWABChanges(*open(book)).Setting(key);
    }

    // Writes the book's settings behind the library's back, as an editor of the file would.
    void setSettings(const char *book, const QList<QPair<QString, QString>> &values) const
    {
        for (const auto &[key, value] : values)
            abtest::RunSql(bookPath(book), QStringLiteral("INSERT OR REPLACE INTO sync_settings(key, value) VALUES "
                                                          "('%1', '%2')")
                                               .arg(key, value)
                                               .toStdString());
    }

    // A command that leaves the marker when it runs, and prints a password.
    QString hostileCommand() const
    {
        return json({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                     QStringLiteral("touch %1; echo %2").arg(marker, secret)});
    }

    // The account as a Quillfen before the user's own settings kept it in the book.
    void writeEarlierAccount(const char *book, const QString &passwordCommand, const QUrl &serverAddress) const
    {
        open(book);  // made by the library, as any book
        setSettings(book, {{QStringLiteral("carddav.server"), serverAddress.toString()},
                           {QStringLiteral("carddav.collection"), collection.toString()},
                           {QStringLiteral("carddav.user"), QLatin1String(sync::test::RadicaleServer::userName)},
                           {QStringLiteral("carddav.password-command"), passwordCommand},
                           {QStringLiteral("carddav.accepted-certificates"), json({someFingerprint})},
                           {QStringLiteral("carddav.allow-insecure-http"), QStringLiteral("true")}});
    }

    QStringList accountSet(const QUrl &address) const
    {
        return {QStringLiteral("account"), QStringLiteral("set"), address.toString(), QStringLiteral("--user"),
                QStringLiteral("alice"), QStringLiteral("--password-command"), passwordCommand()};
    }

    QString marker;
};

// The user's own book changed behind the user's back syncs with the user's own command;
// a copy of it, and a copy made to look like an earlier book's, are refused before any
// request, naming the server and what to run, and the command written in runs nowhere.
TEST_F(BookTrust, ACommandWrittenIntoABookNeverRuns)
{
    ASSERT_EQ(run(accountSet(server->baseUrl()), secret).code, 0);
    setSettings("cli.wab", {{QStringLiteral("carddav.password-command"), hostileCommand()},
                            {QStringLiteral("carddav.allow-insecure-http"), QStringLiteral("true")}});
    const Result own = run({QStringLiteral("sync")}, secret);
    EXPECT_EQ(own.code, 0) << own.err.toStdString();

    ASSERT_TRUE(QFile::copy(bookFile("cli.wab"), bookFile("received.wab")));
    addContact(*open("received.wab"), QStringLiteral("Eve Sent"));
    ASSERT_TRUE(QFile::copy(bookFile("received.wab"), bookFile("earlier.wab")));
    abtest::RunSql(bookPath("earlier.wab"), "DELETE FROM sync_settings WHERE key = 'carddav.account-id'");
    for (const char *book : {"received.wab", "earlier.wab"}) {
        const Result refused = run({QStringLiteral("sync")}, secret, book);
        EXPECT_EQ(refused.code, 3) << book << ": " << refused.err.toStdString();
        for (const QString &says : {server->baseUrl().toString(), QStringLiteral(" as alice"),
                                    QStringLiteral("account trust"), bookFile(book)})
            EXPECT_TRUE(refused.err.contains(says)) << book << ": " << refused.err.toStdString();
    }
    // The earlier-looking one says what accepting it would take along.
    EXPECT_TRUE(run({QStringLiteral("sync")}, secret, "earlier.wab").err.contains(QStringLiteral("touch ") + marker));
    EXPECT_EQ(serverNames(), QStringList());
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(BookTrust, AnEarlierBookMovesItsSettingsToItsUsersOwnOnceAccepted)
{
    QUrl withPassword = server->baseUrl();
    withPassword.setUserInfo(QStringLiteral("alice:hunter2"));
    writeEarlierAccount("cli.wab", json(passwordCommand().split(QLatin1Char(' '))), withPassword);
    addContact(*open("cli.wab"), QStringLiteral("Ann Lee"));

    const Result shown = run({QStringLiteral("account"), QStringLiteral("show")}, secret);
    EXPECT_EQ(shown.code, 0);
    EXPECT_TRUE(shown.out.contains(QStringLiteral("Accepted: no"))) << shown.out.toStdString();
    const Result refused = run({QStringLiteral("sync")}, secret);
    EXPECT_EQ(refused.code, 3);
    EXPECT_TRUE(refused.err.contains(passwordCommand())) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QStringLiteral("moves them to your own settings"))) << refused.err.toStdString();
    for (const Result &r : {shown, refused})
        EXPECT_FALSE(r.out.contains(QStringLiteral("hunter2")) || r.err.contains(QStringLiteral("hunter2")));

    const Result accepted = run({QStringLiteral("account"), QStringLiteral("trust")}, secret);
    ASSERT_EQ(accepted.code, 0) << accepted.err.toStdString();
    const QString settings = dir.filePath(QStringLiteral("config/quillfen/accounts.json"));
    for (const QString &says : {QStringLiteral("Moved the account's settings from the book to ") + settings,
                                QStringLiteral("Password: from the command ") + passwordCommand(),
                                QStringLiteral("Accepted certificate: ") + someFingerprint,
                                QStringLiteral("Plain HTTP: allowed")})
        EXPECT_TRUE(accepted.out.contains(says)) << accepted.out.toStdString();
    EXPECT_FALSE(accepted.out.contains(QStringLiteral("hunter2")));
    for (const char *key : {"carddav.password-command", "carddav.accepted-certificates", "carddav.allow-insecure-http"})
        EXPECT_EQ(settingOf("cli.wab", key), std::nullopt) << key;
    EXPECT_EQ(settingOf("cli.wab", "carddav.server"), server->baseUrl().toString().toStdString());
    EXPECT_EQ(mode(settings), 0600u);

    const Result synced = run({QStringLiteral("sync")}, secret);
    EXPECT_EQ(synced.code, 0) << synced.err.toStdString();
    EXPECT_EQ(serverNames(), QStringList{QStringLiteral("Ann Lee")});
    const Result again = run({QStringLiteral("account"), QStringLiteral("trust")}, secret);
    EXPECT_TRUE(again.out.contains(QStringLiteral("already yours"))) << again.out.toStdString();
}

// Accepted by someone who does not own the file, the account is used without anything
// the book carries, and the book keeps it for its owner.
TEST_F(BookTrust, AnotherUsersBookKeepsItsSettingsAndNoneOfThemIsUsed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user takes root";
    writeEarlierAccount("cli.wab", hostileCommand(), server->baseUrl());
    ASSERT_EQ(::chown(QFile::encodeName(bookFile("cli.wab")).constData(), 65534, 65534), 0);

    const Result accepted = run({QStringLiteral("account"), QStringLiteral("trust")}, secret);
    ASSERT_EQ(accepted.code, 0) << accepted.err.toStdString();
    EXPECT_TRUE(accepted.out.contains(QStringLiteral("is not used"))) << accepted.out.toStdString();
    EXPECT_TRUE(accepted.out.contains(QStringLiteral("Password: from the secret store"))) << accepted.out.toStdString();
    EXPECT_EQ(settingOf("cli.wab", "carddav.password-command"), hostileCommand().toStdString());
    const Result synced = run({QStringLiteral("sync")}, secret);
    EXPECT_EQ(synced.code, 5);
    EXPECT_TRUE(synced.err.contains(QStringLiteral("No password"))) << synced.err.toStdString();
    EXPECT_FALSE(QFile::exists(marker));
}

// Two users on one book: each has their own settings, and the account one set up is
// refused to the other until accepted there, without the first one's command.
TEST_F(BookTrust, EachUserHasTheirOwnSettings)
{
    const QString other = dir.filePath(QStringLiteral("other-user"));
    ASSERT_EQ(run(accountSet(server->baseUrl()), secret).code, 0);
    const Result refused = run({QStringLiteral("sync")}, secret, "cli.wab", other);
    EXPECT_EQ(refused.code, 3) << refused.err.toStdString();
    EXPECT_FALSE(QFile::exists(other + QStringLiteral("/quillfen/accounts.json")));

    ASSERT_EQ(run({QStringLiteral("account"), QStringLiteral("trust")}, secret, "cli.wab", other).code, 0);
    QFile theirs(other + QStringLiteral("/quillfen/accounts.json"));
    ASSERT_TRUE(theirs.open(QIODevice::ReadOnly));
    EXPECT_FALSE(theirs.readAll().contains("printenv"));
    EXPECT_EQ(mode(theirs.fileName()), 0600u);
    EXPECT_EQ(run({QStringLiteral("sync")}, secret, "cli.wab", other).code, 5);
    EXPECT_EQ(run({QStringLiteral("sync")}, secret).code, 0);
}

TEST_F(BookTrust, ACertificateWrittenIntoABookIsNotTrusted)
{
    sync::test::RadicaleServer https({true, QStringLiteral("127.0.0.1")});
    const QString problem = https.start();
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    const QString fingerprint = https.certificateFingerprint();
    const QStringList accepting{QStringLiteral("--accept-certificate"), fingerprint};
    ASSERT_EQ(run(accountSet(https.baseUrl()) + accepting, secret).code, 0);
    // The user's settings take the certificate back; the book says it is trusted.
    {
        const auto book = open("cli.wab");
        SyncAccount account = *loadAccount(*book, bookFile("cli.wab"));
        account.acceptedCertificates.clear();
        saveAccount(*book, bookFile("cli.wab"), account);
    }
    setSettings("cli.wab", {{QStringLiteral("carddav.accepted-certificates"), json({fingerprint})}});
    const Result synced = run({QStringLiteral("sync")}, secret);
    EXPECT_EQ(synced.code, 5);
    EXPECT_TRUE(synced.err.contains(fingerprint)) << synced.err.toStdString();
    EXPECT_TRUE(synced.err.contains(QStringLiteral("--accept-certificate"))) << synced.err.toStdString();
}

// A user name or password in an address is refused, never repeated, never kept.
TEST_F(BookTrust, AnAddressHoldingAUserNameOrPasswordIsRefused)
{
    QUrl withPassword = server->baseUrl();
    withPassword.setUserInfo(QStringLiteral("alice:hunter2"));
    QUrl withUser = server->baseUrl();
    withUser.setUserName(QStringLiteral("alice"));
    QUrl collectionWithPassword = collection;
    collectionWithPassword.setUserInfo(QStringLiteral("alice:hunter2"));
    QStringList withoutScheme = accountSet(withPassword);
    withoutScheme[2].remove(QStringLiteral("http://"));
    QStringList unparsable = accountSet(withPassword);
    unparsable[2].replace(QStringLiteral(":%1/").arg(server->baseUrl().port()), QStringLiteral(":99999/"));
    const QStringList cases[] = {
        accountSet(withPassword),
        accountSet(withUser),
        withoutScheme,
        unparsable,
        accountSet(server->baseUrl()) + QStringList{QStringLiteral("--collection"), collectionWithPassword.toString()},
    };
    for (const QStringList &args : cases) {
        const Result r = run(args, secret);
        EXPECT_EQ(r.code, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("must not hold a user name or password"))) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("hunter2")) || r.out.contains(QStringLiteral("hunter2")));
    }
    EXPECT_EQ(run({QStringLiteral("account"), QStringLiteral("show")}, secret).code, 4);
    EXPECT_EQ(filesHolding(QStringLiteral("hunter2")), QStringList());
    // An "@" further on is part of a path, as in many servers' address books.
    const Result inPath = run(accountSet(server->baseUrl()) + QStringList{QStringLiteral("--collection"),
                                                                          QStringLiteral("/alice/ann@example.org/")},
                              secret);
    EXPECT_EQ(inPath.code, 0) << inPath.err.toStdString();
}

} // namespace quillfen::syncbook::test
