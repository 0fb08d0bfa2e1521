/*
 * Runs the command line program through CliSync::run, each command in a process of its own, and
 * checks its exit code, its output and what reaches the server. What one command leaves for the
 * next is in the book and the settings folder, so the order of the runs matters: account set has
 * to succeed before sync can use the account, and after a refused account set a run of account
 * show proves that none was stored. The tests tell failures apart by code: 1 for an unusable or
 * ambiguous argument, 3 when there is no account or the connection is not allowed, 4 when there is
 * no account to show, 5 for a refused login and 7 for refused entries.
 */
#include "CliSyncFixture.h"

#include <QProcess>

#include "WabObj.h"

namespace quillfen::syncbook::test {

TEST_F(CliSync, AccountSetShowSyncForgetWithAPasswordCommand)
{
    const QString secret = QLatin1String(sync::test::RadicaleServer::password);
    {
        // This is the book run() uses when no other is named, so the commands below work on this
        // contact.
        const auto book = open("cli.wab");
        addContact(*book, QStringLiteral("Ann Lee"), QStringLiteral("ann@example.org"));
    }
    // Gets the server's base address, not the address book's. The program has to find the
    // collection itself, and the output must name the one the fixture knows.
    const Result set = run({QStringLiteral("account"), QStringLiteral("set"), server->baseUrl().toString(),
                            QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--password-command"),
                            passwordCommand()},
                           secret);
    ASSERT_EQ(set.code, 0) << set.err.toStdString();
    EXPECT_TRUE(set.out.contains(QStringLiteral("Collection: ") + collection.toString())) << set.out.toStdString();

    const Result show = run({QStringLiteral("account"), QStringLiteral("show")}, secret);
    EXPECT_EQ(show.code, 0) << show.err.toStdString();
    EXPECT_TRUE(show.out.contains(QLatin1String("User: alice"))) << show.out.toStdString();
    // The stored command may be shown, and the variable's name is part of it; the value it prints
    // may not.
    EXPECT_TRUE(show.out.contains(QLatin1String("QUILLFEN_TEST_SECRET"))) << show.out.toStdString();
    EXPECT_FALSE(show.out.contains(secret));

    // Nothing about the account is given here, so server, user and password command come from what
    // account set stored.
    const Result synced = run({QStringLiteral("sync")}, secret);
    ASSERT_EQ(synced.code, 0) << synced.err.toStdString();
    EXPECT_TRUE(synced.out.startsWith(QLatin1String("Sent 1, received 0, deleted 0."))) << synced.out.toStdString();
    EXPECT_EQ(serverNames(), QStringList{QStringLiteral("Ann Lee")});

    // The stored command is the same, but printenv now prints another value. The refusal shows
    // that the command is run again at each sync and that the password which worked before was not
    // kept.
    const Result refused = run({QStringLiteral("sync")}, QStringLiteral("not it"));
    EXPECT_EQ(refused.code, 5);
    EXPECT_TRUE(refused.err.contains(QLatin1String("refused the user name or password"))) << refused.err.toStdString();
    // The wrong password must not be quoted in the message either; the loop below looks for the
    // right one.
    EXPECT_FALSE(refused.err.contains(QLatin1String("not it")));

    for (const Result &r : {set, show, synced, refused})
        EXPECT_FALSE(r.out.contains(secret) || r.err.contains(secret));
    // Searched after the syncs have written their files and before forget, which could otherwise
    // remove a trace.
    EXPECT_EQ(filesHolding(secret), QStringList{});

    const Result forget = run({QStringLiteral("account"), QStringLiteral("forget")}, secret);
    EXPECT_EQ(forget.code, 0) << forget.err.toStdString();
    const Result gone = run({QStringLiteral("account"), QStringLiteral("show")}, secret);
    EXPECT_EQ(gone.code, 4);
    const Result noAccount = run({QStringLiteral("sync")}, secret);
    // With no account, show answers 4 but sync answers 3, so a script can tell these two apart
    // from a refused login, which is 5.
    EXPECT_EQ(noAccount.code, 3);
    EXPECT_TRUE(noAccount.err.contains(QLatin1String("no sync account"))) << noAccount.err.toStdString();
}

TEST_F(CliSync, AccountSetAsksWhichOfSeveralAddressBooks)
{
    // A client of the test's own adds a second address book beside the fixture's, so that looking
    // from the base address finds more than one.
    sync::CardDavClient maker;
    maker.setCredentials(QLatin1String(sync::test::RadicaleServer::userName),
                         QLatin1String(sync::test::RadicaleServer::password));
    const sync::DavResult<sync::AddressBookInfo> work =
        maker.createAddressBook(server->homeUrl(), QStringLiteral("Work"), QStringLiteral("work"));
    ASSERT_TRUE(work.ok());
    const QString secret = QLatin1String(sync::test::RadicaleServer::password);
    const QStringList base = {QStringLiteral("account"), QStringLiteral("set"), server->baseUrl().toString(),
                              QStringLiteral("--user"), QStringLiteral("alice"),
                              QStringLiteral("--password-command"), passwordCommand()};
    // Without a choice the command fails, and its message lists the address that can be given to
    // --collection. The account show after it makes sure that no half-made account was stored.
    const Result ambiguous = run(base, secret);
    EXPECT_EQ(ambiguous.code, 1);
    EXPECT_TRUE(ambiguous.err.contains(work.value.url.toString())) << ambiguous.err.toStdString();
    EXPECT_EQ(run({QStringLiteral("account"), QStringLiteral("show")}, secret).code, 4);

    const Result chosen = run(base + QStringList{QStringLiteral("--collection"), work.value.url.toString()}, secret);
    EXPECT_EQ(chosen.code, 0) << chosen.err.toStdString();
    EXPECT_TRUE(chosen.out.contains(QStringLiteral("Collection: ") + work.value.url.toString())) << chosen.out.toStdString();
    // The address book chosen by its address is named as the server names it.
    EXPECT_TRUE(chosen.out.contains(QLatin1String("\nAddress book: Work\n"))) << chosen.out.toStdString();
    // A new process, so the name was stored with the account and not just printed when it was
    // chosen. The line breaks around the text make it match a whole line.
    const Result show = run({QStringLiteral("account"), QStringLiteral("show")}, secret);
    EXPECT_TRUE(show.out.contains(QLatin1String("\nAddress book: Work\n"))) << show.out.toStdString();
}

// A certificate nothing vouches for is trusted only by the fingerprint the user typed,
// with or without colons and in either case, and only when it is that certificate's.
TEST_F(CliSync, AccountSetTrustsAnUnknownCertificateOnlyByItsFingerprint)
{
    // A second server beside the fixture's own, with TLS switched on and its own certificate. Its
    // start() returns the text of a problem, empty when it runs.
    sync::test::RadicaleServer https({true, QStringLiteral("127.0.0.1")});
    const QString problem = https.start();
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    const QString fingerprint = https.certificateFingerprint();
    // SHA-256 gives 32 bytes: two digits for each and a colon between them is 64 + 31 = 95
    // characters.
    ASSERT_EQ(fingerprint.size(), 32 * 3 - 1);
    const QString secret = QLatin1String(sync::test::RadicaleServer::password);
    const QStringList base = {QStringLiteral("account"), QStringLiteral("set"), https.baseUrl().toString(),
                              QStringLiteral("--user"), QStringLiteral("alice"),
                              QStringLiteral("--password-command"), passwordCommand()};
    const auto accepting = [&](const QString &typed) {
        return base + QStringList{QStringLiteral("--accept-certificate"), typed};
    };

    // The refusal must hand the user both things needed to go on: the fingerprint to compare and
    // the option to give it with.
    const Result refused = run(base, secret);
    EXPECT_EQ(refused.code, 3) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(fingerprint)) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QLatin1String("--accept-certificate"))) << refused.err.toStdString();

    QString other = fingerprint;
    // Changes just the first digit, to another valid one: 0 becomes 1 and anything else becomes 0,
    // so A3:... turns into 03:... The text stays a well-formed fingerprint of the right length and
    // gets as far as the comparison with the certificate.
    other[0] = other[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    // The first two are 2 and 33 bytes long, so they fail as arguments with code 1. The third has
    // the right form but belongs to another certificate, so it is the connection that fails, with
    // code 3.
    const struct {
        QString typed;
        int code;
        const char *says;
    } cases[] = {
        {QStringLiteral("12:34"), 1, "not a SHA-256 fingerprint"},
        {fingerprint + QStringLiteral(":00"), 1, "not a SHA-256 fingerprint"},
        {other, 3, "not trusted"},
    };
    for (const auto &c : cases) {
        const Result r = run(accepting(c.typed), secret);
        EXPECT_EQ(r.code, c.code) << c.typed.toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << c.typed.toStdString() << ": " << r.err.toStdString();
    }
    // None of the four failed attempts above may have stored an account.
    EXPECT_EQ(run({QStringLiteral("account"), QStringLiteral("show")}, secret).code, 4);

    // Works on a copy, since remove() changes the string in place and the form with colons is
    // needed below. The 95 characters become 64 in lower case.
    const QString typed = QString(fingerprint).remove(QLatin1Char(':')).toLower();
    const Result accepted = run(accepting(typed), secret);
    ASSERT_EQ(accepted.code, 0) << accepted.err.toStdString();
    // The certificate is reported in the form with colons, however it was typed.
    EXPECT_TRUE(accepted.out.contains(QStringLiteral("Accepted certificate: ") + fingerprint)) << accepted.out.toStdString();
    {
        const auto book = open("cli.wab");
        addContact(*book, QStringLiteral("Ann Lee"), QStringLiteral("ann@example.org"));
    }
    // The option is not repeated, so this passes only if the accepted certificate was stored with
    // the account.
    const Result synced = run({QStringLiteral("sync")}, secret);
    EXPECT_EQ(synced.code, 0) << synced.err.toStdString();
    EXPECT_TRUE(synced.out.startsWith(QLatin1String("Sent 1,"))) << synced.out.toStdString();
}

// 127.0.0.2 is this machine too, but not by a name the client takes for it: plain HTTP
// there stands for a server elsewhere, allowed only on the user's word.
TEST_F(CliSync, AccountSetAllowsPlainHttpToAnotherMachineOnlyWhenTold)
{
    sync::test::RadicaleServer elsewhere({false, QStringLiteral("127.0.0.2")});
    const QString problem = elsewhere.start();
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    const QString secret = QLatin1String(sync::test::RadicaleServer::password);
    const QStringList base = {QStringLiteral("account"), QStringLiteral("set"), elsewhere.baseUrl().toString(),
                              QStringLiteral("--user"), QStringLiteral("alice"),
                              QStringLiteral("--password-command"), passwordCommand()};

    // No request for an exception yet, so the command must stop, name the option that allows it
    // and store nothing.
    const Result refused = run(base, secret);
    EXPECT_EQ(refused.code, 3) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QLatin1String("--allow-http"))) << refused.err.toStdString();
    EXPECT_EQ(run({QStringLiteral("account"), QStringLiteral("show")}, secret).code, 4);

    const Result allowed = run(base + QStringList{QStringLiteral("--allow-http")}, secret);
    ASSERT_EQ(allowed.code, 0) << allowed.err.toStdString();
    EXPECT_TRUE(allowed.out.contains(QLatin1String("Plain HTTP: allowed"))) << allowed.out.toStdString();
    // Run without --allow-http: the permission has to come from the stored account.
    const Result synced = run({QStringLiteral("sync")}, secret);
    EXPECT_EQ(synced.code, 0) << synced.err.toStdString();
}

// A card the server refuses (Radicale takes no request over 8000 bytes): the sync goes
// through with the rest, names the entry and says so in its exit code, at this sync
// and the next while the entry is unchanged.
class CliSyncSmallCardsOnly : public CliSync {
protected:
    // The fixture gets its server from here, so the limit holds for the whole test; the other
    // options keep their defaults.
    std::unique_ptr<sync::test::DavServer> makeServer() const override
    {
        return std::make_unique<sync::test::RadicaleServer>(sync::test::RadicaleOptions{.maxRequestBytes = 8000});
    }
};

TEST_F(CliSyncSmallCardsOnly, ARefusedCardIsNamedAndExitsSeven)
{
    const QString secret = QLatin1String(sync::test::RadicaleServer::password);
    const QString cards = dir.filePath(QStringLiteral("cards.vcf"));
    {
        // The block closes the file, which writes out what is still buffered, before the import
        // reads it in another process.
        QFile file(cards);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Rex's note alone has 12000 bytes, over the limit of 8000, while Ann's card is far below
        // it. Rex comes first, so the sync must also carry on after a refusal.
        file.write("BEGIN:VCARD\r\nVERSION:4.0\r\nUID:rex\r\nFN:Rex Long\r\nNOTE:" + QByteArray(12000, 'n')
                   + "\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:4.0\r\nUID:ann\r\nFN:Ann Lee\r\nEND:VCARD\r\n");
    }
    ASSERT_EQ(run({QStringLiteral("import"), cards}, secret).code, 0);
    ASSERT_EQ(run({QStringLiteral("account"), QStringLiteral("set"), server->baseUrl().toString(), QStringLiteral("--user"),
                   QStringLiteral("alice"), QStringLiteral("--password-command"), passwordCommand()},
                  secret)
                  .code,
              0);
    // The first sync sends Ann and is refused Rex. The second has nothing new to send, hence Sent
    // 0, yet it must still name Rex and exit with 7.
    for (const char *sent : {"Sent 1,", "Sent 0,"}) {
        const Result synced = run({QStringLiteral("sync")}, secret);
        EXPECT_EQ(synced.code, 7) << synced.err.toStdString();
        EXPECT_TRUE(synced.out.startsWith(QLatin1String(sent))) << synced.out.toStdString();
        // HTTP status 413 means that the request was too large. The text is matched up to the
        // number, leaving the rest of the server's answer open.
        EXPECT_TRUE(synced.out.contains(QLatin1String("The server refused 1 entry, sent again once changed: Rex Long "
                                                      "(The server answered 413")))
            << synced.out.toStdString();
    }
    // After both syncs Ann is there once and Rex not at all.
    EXPECT_EQ(serverNames(), QStringList{QStringLiteral("Ann Lee")});
}

} // namespace quillfen::syncbook::test
