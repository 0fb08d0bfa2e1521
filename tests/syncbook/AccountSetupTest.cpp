// What the command line and the windows share to set an account up: the account's
// trust kept in the user's settings, the address book chosen on a real server, and
// forgetting.
#include "SyncBookFixture.h"

#include <QFile>

#include "AccountSetup.h"
#include "WabChanges.h"
#include "WabObj.h"

namespace quillfen::syncbook::test {

namespace {

// 32 pairs of hex digits joined by colons, 95 characters, the usual way to write a SHA-256
// fingerprint.
const QString someFingerprint = QStringLiteral("AB:").repeated(31) + QStringLiteral("AB");

}  // namespace

TEST_F(SyncBookTest, AcceptedCertificatesAndPlainHttpStayWithTheAccountUntilItIsForgotten)
{
    SyncAccount saved = account();
    saved.acceptedCertificates = {someFingerprint};
    saved.allowInsecureHttp = true;
    {
        // The book is closed at the end of this block, so the load below reads what was stored and
        // not what an open book still remembers.
        const std::unique_ptr<wab::TWAB> book = open("trust.wab");
        saveAccount(*book, bookFile("trust.wab"), saved);
    }
    const std::unique_ptr<wab::TWAB> book = open("trust.wab");
    // Compares the whole account, so a field that saveAccount or loadAccount dropped would fail
    // here as well as the two trust settings.
    EXPECT_EQ(loadAccount(*book, bookFile("trust.wab")), saved);
    // Kept in the user's settings, not in the book.
    for (const char *key : {keys::PasswordCommand, keys::AcceptedCertificates, keys::AllowInsecureHttp})
        EXPECT_EQ(wab::TWABChanges(*book).Setting(key), std::nullopt) << key;
    EXPECT_TRUE(QFile::exists(sync::userAccountsFile()));
    EXPECT_TRUE(forgetAccountAndPassword(*book, bookFile("trust.wab")));
    EXPECT_EQ(loadAccount(*book, bookFile("trust.wab")), std::nullopt);
    // The first call returned true because there was an account to forget; with none left the
    // answer is false.
    EXPECT_FALSE(forgetAccountAndPassword(*book, bookFile("trust.wab")));
    // A new account starts without the trust of the one forgotten.
    saveAccount(*book, bookFile("trust.wab"), account());
    // Same book and same path as the forgotten account, so any trust left behind under them would
    // surface in the new one.
    EXPECT_EQ(loadAccount(*book, bookFile("trust.wab"))->acceptedCertificates, QStringList());
    EXPECT_FALSE(loadAccount(*book, bookFile("trust.wab"))->allowInsecureHttp);
}

// One pair of servers, and whether a certificate accepted for the first may carry over to the
// second.
struct TrustCase {
    const char *name;
    const char *before;  // the server of the account set up before; empty: none
    const char *now;
    bool kept;
};

class KeptCertificates : public ::testing::TestWithParam<TrustCase> {};

TEST_P(KeptCertificates, OnlyForTheSameServer)
{
    const TrustCase &c = GetParam();
    std::optional<SyncAccount> before;
    // An empty address leaves `before` without a value, which tests having no account at all
    // rather than an account with an empty server.
    if (*c.before != '\0') {
        before = SyncAccount{};
        before->server = QUrl(QLatin1String(c.before));
        before->acceptedCertificates = {someFingerprint};
    }
    SyncAccount now;
    now.server = QUrl(QLatin1String(c.now));
    // `now` starts without certificates, so whatever it holds afterwards came from `before`.
    keepAcceptedCertificates(now, before);
    EXPECT_EQ(now.acceptedCertificates, c.kept ? QStringList{someFingerprint} : QStringList());
}

// Scheme, host and port decide; the path and the user name in the address do not. The last
// argument names the tests after the cases, so the names must be unique and made of characters
// GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeptCertificates,
    ::testing::Values(TrustCase{"SameServerOtherPath", "https://dav.example.org/a/", "https://dav.example.org/b/", true},
                      TrustCase{"SameServerOtherUserInAddress", "https://ann@dav.example.org/", "https://dav.example.org/", true},
                      TrustCase{"OtherHost", "https://dav.example.org/", "https://dav.example.net/", false},
                      TrustCase{"OtherPort", "https://dav.example.org/", "https://dav.example.org:8443/", false},
                      TrustCase{"PlainHttpToTheSameHost", "https://dav.example.org/", "http://dav.example.org/", false},
                      TrustCase{"NoAccountBefore", "", "https://dav.example.org/", false}),
    [](const ::testing::TestParamInfo<TrustCase> &param) { return std::string(param.param.name); });

// The steps build on each other: the server starts with the fixture's one book, and the choice
// becomes ambiguous once Work is added.
TEST_F(SyncBookTest, TheOnlyAddressBookIsTakenSeveralAreOfferedAndTheWantedOneIsTaken)
{
    sync::CardDavClient davClient;
    davClient.setCredentials(QLatin1String(sync::test::RadicaleServer::userName),
                             QLatin1String(sync::test::RadicaleServer::password));
    const CollectionChoice only = chooseCollection(davClient, server->baseUrl());
    ASSERT_TRUE(only.outcome.ok()) << only.outcome.message.toStdString();
    EXPECT_EQ(only.collection, collection);

    const sync::DavResult<sync::AddressBookInfo> work =
        davClient.createAddressBook(server->homeUrl(), QStringLiteral("Work"), QStringLiteral("work"));
    ASSERT_TRUE(work.ok());
    const CollectionChoice several = chooseCollection(davClient, server->baseUrl());
    ASSERT_TRUE(several.outcome.ok());
    // Several books are not an error: the outcome is fine, the collection stays empty and the
    // choices are left for the caller to offer.
    EXPECT_TRUE(several.collection.isEmpty());
    QStringList offered;
    for (const sync::AddressBookInfo &info : several.choices)
        offered << info.url.toString();
    // Sorted so that the order in which the server lists its books does not matter; the expected
    // list relies on the fixture's address sorting before that of Work.
    offered.sort();
    EXPECT_EQ(offered, (QStringList{collection.toString(), work.value.url.toString()}));

    // The wanted book is given as a bare path, without scheme or host, and must still come back as
    // the full address.
    const CollectionChoice wanted = chooseCollection(davClient, server->baseUrl(), QUrl(work.value.url.path()));
    ASSERT_TRUE(wanted.outcome.ok());
    EXPECT_EQ(wanted.collection, work.value.url);

    // The same client has just been let in with the right password, so this also checks that new
    // credentials replace the old ones for the next request.
    davClient.setCredentials(QLatin1String(sync::test::RadicaleServer::userName), QStringLiteral("wrong"));
    const CollectionChoice refused = chooseCollection(davClient, server->baseUrl());
    EXPECT_EQ(refused.outcome.error, sync::DavError::Unauthorized);
    EXPECT_TRUE(refused.collection.isEmpty());
}

}  // namespace quillfen::syncbook::test
