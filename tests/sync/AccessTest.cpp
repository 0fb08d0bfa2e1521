// Who may talk to the server and how: a wrong password is refused with a clear message
// and changes nothing; an unknown certificate is refused until the user accepts that
// very certificate; plain HTTP only to this machine unless asked for.
#include "SyncFixture.h"

#include "DavHttp.h"

#include <QProcess>
#include <QSslCertificate>

namespace quillfen::sync::test {
namespace {

using WrongPasswordTest = RadicaleTest;

TEST_F(WrongPasswordTest, IsRefusedClearlyAndChangesNothing)
{
    const QUrl book = makeBook();
    // The tag is kept for two uses: the intruder's update and delete present it, so that only the
    // password can be what gets them refused, and the listing at the end must still show it.
    const QString tag = putNew(book, QStringLiteral("ann.vcf"), vcard3(QStringLiteral("ann"), QStringLiteral("Ann")));
    const QString href = book.path() + QStringLiteral("ann.vcf");
    const auto intruder = loggedInClient(QStringLiteral("wrong password"));

    // The braces run the six requests from top to bottom, and all of them are over before the loop
    // looks at the first outcome. deleteCard() returns its outcome directly, where the others wrap
    // it in a result.
    const std::vector<std::pair<const char *, DavOutcome>> attempts = {
        {"discover", intruder->discover(server->baseUrl()).outcome},
        {"list", intruder->listCards(book).outcome},
        {"create", intruder->createCard(book, QStringLiteral("new.vcf"), vcard3(QStringLiteral("new"), QStringLiteral("New"))).outcome},
        {"update", intruder->updateCard(book, href, vcard3(QStringLiteral("ann"), QStringLiteral("Changed")), tag).outcome},
        {"delete", intruder->deleteCard(book, href, tag)},
        {"make book", intruder->createAddressBook(server->homeUrl(), QStringLiteral("X"), QStringLiteral("x")).outcome},
    };
    for (const auto &[what, outcome] : attempts) {
        EXPECT_EQ(outcome.error, DavError::Unauthorized) << what << ": " << outcome.message.toStdString();
        EXPECT_EQ(outcome.httpStatus, 401) << what;
        EXPECT_TRUE(outcome.message.contains(QStringLiteral("refused the user name or password"))) << what;
        // The intruder's password is literally "wrong password", so this checks that the message
        // does not repeat the password that was typed.
        EXPECT_FALSE(outcome.message.contains(QStringLiteral("wrong password"))) << what;
    }

    // Asked with the fixture's own client, which has the right password. One reference with the
    // old tag rules out the created new.vcf, the update and the delete at once.
    const DavResult<QList<CardRef>> after = client->listCards(book);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after.value, (QList<CardRef>{{href, tag}}));
    EXPECT_EQ(cardLines(serverCopy(book, href)), cardLines(vcard3(QStringLiteral("ann"), QStringLiteral("Ann"))));
    const DavResult<QList<AddressBookInfo>> books = client->listAddressBooks(server->homeUrl());
    ASSERT_TRUE(books.ok());
    // The one from makeBook(); a book "X" let through would make it two.
    EXPECT_EQ(books.value.size(), 1);
}

class HttpsTest : public RadicaleTest {
protected:
    RadicaleOptions serverOptions() const override { return {true, QStringLiteral("127.0.0.1")}; }

    // The fingerprint as openssl itself reports it, a judge independent of Qt.
    QString opensslFingerprint() const { return server->certificateFingerprint(); }
};

TEST_F(HttpsTest, UnknownCertificateIsRefusedUntilThatCertificateIsAccepted)
{
    const QString fingerprint = opensslFingerprint();
    // 32 bytes as two hex digits each, with a colon between: 64 + 31 = 95 characters. The test
    // stops here if that fails, because contains() is true for an empty string and the message
    // check below would then prove nothing.
    ASSERT_EQ(fingerprint.size(), 32 * 3 - 1) << fingerprint.toStdString();

    const DavResult<DiscoveryInfo> refused = client->discover(server->baseUrl());
    EXPECT_EQ(refused.outcome.error, DavError::CertificateRefused);
    EXPECT_TRUE(refused.outcome.message.contains(QStringLiteral("not trusted"))) << refused.outcome.message.toStdString();
    EXPECT_TRUE(refused.outcome.message.contains(fingerprint)) << refused.outcome.message.toStdString();
    // The client keeps the certificate it refused, and its own way of computing the fingerprint
    // must agree with openssl's.
    EXPECT_EQ(CardDavClient::fingerprint(client->refusedCertificate()), fingerprint);
    // Worked out by hand, since the refused creation hands back no address. The last segment has
    // to match the "tls" given to createAddressBook() here and below.
    const QUrl book = server->homeUrl().resolved(QUrl(QStringLiteral("tls/")));
    EXPECT_EQ(client->createAddressBook(server->homeUrl(), QStringLiteral("TLS"), QStringLiteral("tls")).outcome.error,
              DavError::CertificateRefused);

    // Accepting some other certificate does not let this one in.
    client->setAcceptedCertificates({QStringLiteral("AB:").repeated(31) + QStringLiteral("AB")});
    // The made-up fingerprint has the usual form, 31 times "AB:" and a last "AB", so it is turned
    // down for not matching and not for being malformed.
    EXPECT_EQ(client->discover(server->baseUrl()).outcome.error, DavError::CertificateRefused);

    // The user accepts what was shown, in whatever spelling.
    client->setAcceptedCertificates({fingerprint.toLower().remove(QLatin1Char(':'))});
    // Accepted as 64 lower-case digits without colons, though it was shown with them. The same
    // client is used throughout, so its earlier refusals must not stick.
    const DavResult<DiscoveryInfo> accepted = client->discover(server->baseUrl());
    ASSERT_TRUE(accepted.ok()) << accepted.outcome.message.toStdString();
    // Also shows that the creation refused above left no book behind.
    EXPECT_TRUE(accepted.value.addressBooks.isEmpty());
    ASSERT_TRUE(client->createAddressBook(server->homeUrl(), QStringLiteral("TLS"), QStringLiteral("tls")).ok());
    EXPECT_FALSE(putNew(book, QStringLiteral("t.vcf"), vcard4(QStringLiteral("t"), QStringLiteral("Tee"))).isEmpty());
    const DavResult<QList<CardRef>> cards = client->listCards(book);
    ASSERT_TRUE(cards.ok());
    EXPECT_EQ(cards.value.size(), 1);

    // Taking the acceptance back closes the door again, kept connections included.
    client->setAcceptedCertificates({});
    EXPECT_EQ(client->listCards(book).outcome.error, DavError::CertificateRefused);
}

TEST_F(HttpsTest, PlainHttpToAnHttpsServerIsANetworkFailure)
{
    QUrl plain = server->baseUrl();
    plain.setScheme(QStringLiteral("http"));
    const DavResult<DiscoveryInfo> result = client->discover(plain);
    EXPECT_EQ(result.outcome.error, DavError::NetworkError) << result.outcome.message.toStdString();
}

// A loopback address that is not one of the three this machine is known by.
class OtherLoopbackTest : public RadicaleTest {
protected:
    RadicaleOptions serverOptions() const override { return {false, QStringLiteral("127.0.0.2")}; }
};

TEST_F(OtherLoopbackTest, PlainHttpOnlyWhenTheCallerSaysSo)
{
    const QUrl book = server->homeUrl().resolved(QUrl(QStringLiteral("plain/")));
    // Nothing has been allowed yet, and being a loopback address does not exempt 127.0.0.2.
    const DavResult<AddressBookInfo> refused = client->createAddressBook(server->homeUrl(), QStringLiteral("Plain"), QStringLiteral("plain"));
    EXPECT_EQ(refused.outcome.error, DavError::InsecureRefused);
    EXPECT_TRUE(refused.outcome.message.contains(QStringLiteral("https://"))) << refused.outcome.message.toStdString();
    EXPECT_EQ(client->discover(server->baseUrl()).outcome.error, DavError::InsecureRefused);

    // Set once on the client, it holds for each of the requests that follow.
    client->setAllowInsecureHttp(true);
    const DavResult<DiscoveryInfo> found = client->discover(server->baseUrl());
    ASSERT_TRUE(found.ok()) << found.outcome.message.toStdString();
    // Nothing was made by the refused request.
    EXPECT_TRUE(found.value.addressBooks.isEmpty());
    EXPECT_TRUE(client->createAddressBook(server->homeUrl(), QStringLiteral("Plain"), QStringLiteral("plain")).ok());
    // Listing at the address worked out above succeeds only if the book was really made there.
    EXPECT_EQ(client->listCards(book).outcome.error, DavError::None);
}

} // namespace
} // namespace quillfen::sync::test
