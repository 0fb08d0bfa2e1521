// A server that means harm cannot reach past the account: it cannot draw the password,
// a write or a delete to another server or outside the address book, split a request
// with what it wrote, or hold the client with an answer that never ends. Two listeners
// on another port and another address of this machine stand for the other servers it
// names; what reached each is read from the raw bytes it received.
#include "DavHttp.h"
#include "DavOrigin.h"
#include "HeaderText.h"
#include "HostileServer.h"
#include "SyncFixture.h"

#include <QHostAddress>

namespace quillfen::sync::test {
namespace {

QByteArray multistatus(const QByteArray &inside)
{
    return R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav">)" + inside
         + "</d:multistatus>";
}

QByteArray propResponse(const QByteArray &href, const QByteArray &props)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props
         + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

QByteArray bookProps()
{
    return "<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>";
}

// The account's server and the two others; all three answer the same way, so that a
// client that went to another would find there what it looked for.
struct ThreeServers {
    HostileServer home;
    HostileServer otherPort;
    HostileServer otherHost{{}, QHostAddress(QStringLiteral("127.0.0.2"))};

    explicit ThreeServers(const HostileServer::Script &script)
    {
        for (HostileServer *server : {&home, &otherPort, &otherHost})
            server->setScript(script);
    }

    bool listening() const { return home.isListening() && otherPort.isListening() && otherHost.isListening(); }
    // The plain-HTTP permission the user gave for the account's server is in force.
    std::unique_ptr<CardDavClient> client() const
    {
        auto result = loggedInClient();
        result->setAllowInsecureHttp(true);
        result->setServer(home.url());
        return result;
    }
    QByteArray elsewhere(const char *which, const QByteArray &path) const
    {
        const HostileServer &server = QByteArray(which) == "port" ? otherPort : otherHost;
        return server.url(QString::fromLatin1(path)).toEncoded();
    }
    int foreignRequests() const { return int(otherPort.requests.size() + otherHost.requests.size()); }
};

struct DiscoveryCase {
    const char *name;
    const char *elsewhere;  // "port" or "host": the other server the answer names
    const char *named;      // which of the principal, the home or the address book
    bool bookAtHomeToo;     // another address book lies on the account's server
};

void PrintTo(const DiscoveryCase &c, std::ostream *out) { *out << c.name; }

class HostileDiscovery : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(HostileDiscovery, FollowsOnlyAddressesOnTheAccountsServer)
{
    const DiscoveryCase &c = GetParam();
    QByteArray principal = "/principals/alice/";
    QByteArray home = "/alice/";
    QByteArray book = "/alice/book/";
    std::unique_ptr<ThreeServers> servers;
    const auto script = [&](const HostileRequest &request) -> HostileAnswer {
        if (request.body.contains("current-user-principal"))
            return answerWith(207, multistatus(propResponse(request.target, "<d:current-user-principal><d:href>" + principal
                                                                      + "</d:href></d:current-user-principal>")));
        if (request.body.contains("addressbook-home-set"))
            return answerWith(207, multistatus(propResponse(request.target, "<c:addressbook-home-set><d:href>" + home
                                                                      + "</d:href></c:addressbook-home-set>")));
        QByteArray books = propResponse(book, bookProps());
        if (c.bookAtHomeToo)
            books += propResponse("/alice/work/", bookProps());
        return answerWith(207, multistatus(propResponse(request.target, "<d:resourcetype><d:collection/></d:resourcetype>") + books));
    };
    servers = std::make_unique<ThreeServers>(script);
    ASSERT_TRUE(servers->listening());
    QByteArray &named = QByteArray(c.named) == "principal" ? principal : QByteArray(c.named) == "home" ? home : book;
    named = servers->elsewhere(c.elsewhere, named);

    const auto client = servers->client();
    const DavResult<DiscoveryInfo> found = client->discover(servers->home.url());
    EXPECT_EQ(servers->foreignRequests(), 0);
    if (c.bookAtHomeToo) {
        ASSERT_TRUE(found.ok()) << found.outcome.message.toStdString();
        ASSERT_EQ(found.value.addressBooks.size(), 1);
        EXPECT_EQ(found.value.addressBooks[0].url, servers->home.url(QStringLiteral("/alice/work/")));
        const QStringList refused = client->takeRefusals();
        ASSERT_EQ(refused.size(), 1);
        EXPECT_TRUE(refused[0].contains(QString::fromLatin1(named))) << refused[0].toStdString();
    } else {
        EXPECT_EQ(found.outcome.error, DavError::Refused) << found.outcome.message.toStdString();
        EXPECT_TRUE(found.outcome.message.contains(QString::fromLatin1(named))) << found.outcome.message.toStdString();
        EXPECT_TRUE(found.outcome.message.contains(QStringLiteral("not on the account's server")));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileDiscovery,
                         ::testing::Values(DiscoveryCase{"PrincipalOnAnotherPort", "port", "principal", false},
                                           DiscoveryCase{"PrincipalOnAnotherHost", "host", "principal", false},
                                           DiscoveryCase{"HomeOnAnotherHost", "host", "home", false},
                                           DiscoveryCase{"OnlyBookOnAnotherPort", "port", "book", false},
                                           DiscoveryCase{"OneBookOfTwoOnAnotherHost", "host", "book", true}),
                         [](const auto &each) { return std::string(each.param.name); });

// Hrefs that lie outside /alice/book/ however a server reads them.
QList<QByteArray> hrefsOutside(const ThreeServers &servers)
{
    return {"/alice/book/../bob/x.vcf",
            "/alice/book/%2e%2e/bob/x.vcf",
            "/alice/book/%2E%2E%2Fbob%2Fx.vcf",
            "/alice/book/..%2fbob/x.vcf",
            "/bob/book/x.vcf",
            "/alice/book2/x.vcf",
            servers.elsewhere("port", "/alice/book/x.vcf"),
            servers.elsewhere("host", "/alice/book/x.vcf"),
            "https:" + servers.home.url(QStringLiteral("/alice/book/x.vcf")).toEncoded().mid(5)};
}

TEST(HostileCards, OutsideTheBookAreLeftOutSaidAndNeverWritten)
{
    std::unique_ptr<ThreeServers> servers;
    QList<QByteArray> outside;
    servers = std::make_unique<ThreeServers>([&](const HostileRequest &request) -> HostileAnswer {
        if (request.method != "PROPFIND")
            return answerWith(204);
        QByteArray listing = propResponse("/alice/book/a.vcf", R"(<d:getetag>"a1"</d:getetag>)");
        for (const QByteArray &href : outside)
            listing += propResponse(href, R"(<d:getetag>"x1"</d:getetag>)");
        return answerWith(207, multistatus(listing));
    });
    ASSERT_TRUE(servers->listening());
    outside = hrefsOutside(*servers);
    const QUrl book = servers->home.url(QStringLiteral("/alice/book/"));
    const auto client = servers->client();

    const DavResult<QList<CardRef>> listed = client->listCards(book);
    ASSERT_TRUE(listed.ok()) << listed.outcome.message.toStdString();
    EXPECT_EQ(listed.value, (QList<CardRef>{{QStringLiteral("/alice/book/a.vcf"), QStringLiteral("\"a1\"")}}));
    const QStringList refused = client->takeRefusals();
    ASSERT_EQ(refused.size(), outside.size()) << refused.join(QLatin1Char('\n')).toStdString();
    for (const QString &sentence : refused)
        EXPECT_TRUE(sentence.contains(QStringLiteral("outside the address book"))) << sentence.toStdString();

    // An href kept from before is not written to either.
    for (const QByteArray &href : outside) {
        const QString where = QString::fromLatin1(href);
        EXPECT_EQ(client->updateCard(book, where, vcard3(QStringLiteral("x"), QStringLiteral("X")), QStringLiteral("\"x1\"")).outcome.error,
                  DavError::Refused)
            << href.toStdString();
        EXPECT_EQ(client->deleteCard(book, where, QStringLiteral("\"x1\"")).error, DavError::Refused) << href.toStdString();
        EXPECT_EQ(client->fetchCard(book, where).outcome.error, DavError::Refused) << href.toStdString();
    }
    EXPECT_EQ(servers->foreignRequests(), 0);
    EXPECT_EQ(servers->home.requests.size(), 1);
    EXPECT_TRUE(client->updateCard(book, QStringLiteral("/alice/book/a.vcf"), vcard3(QStringLiteral("a"), QStringLiteral("A")),
                                   QStringLiteral("\"a1\""))
                    .ok());
}

// An ETag whose line break, were it sent back raw, would end the If-Match line and
// start a DELETE of another card on the same connection.
const QByteArray splittingEtag = "\"a1\"&#13;&#10;Content-Length: 0&#13;&#10;&#13;&#10;DELETE /alice/book/b.vcf HTTP/1.1"
                                 "&#13;&#10;Host: 127.0.0.1&#13;&#10;X-Injected: yes";

TEST(HostileText, AnETagWithALineBreakGoesBackAsNoTagAndSplitsNoRequest)
{
    HostileServer server([](const HostileRequest &request) -> HostileAnswer {
        if (request.method == "PROPFIND")
            return answerWith(207, multistatus(propResponse("/alice/book/a.vcf", "<d:getetag>" + splittingEtag + "</d:getetag>")));
        return answerWith(204);
    });
    const QUrl book = server.url(QStringLiteral("/alice/book/"));
    const auto client = loggedInClient();

    const DavResult<QList<CardRef>> listed = client->listCards(book);
    ASSERT_TRUE(listed.ok()) << listed.outcome.message.toStdString();
    ASSERT_EQ(listed.value.size(), 1);
    EXPECT_EQ(listed.value[0].etag, QString());
    // The tag as read, and as a book may have kept it from before tags were checked.
    QString kept = QString::fromLatin1(splittingEtag);
    kept.replace(QStringLiteral("&#13;"), QStringLiteral("\r")).replace(QStringLiteral("&#10;"), QStringLiteral("\n"));
    for (const QString &etag : {listed.value[0].etag, kept}) {
        server.requests.clear();
        client->updateCard(book, QStringLiteral("/alice/book/a.vcf"), vcard3(QStringLiteral("a"), QStringLiteral("A")), etag);
        client->deleteCard(book, QStringLiteral("/alice/book/a.vcf"), etag);
        ASSERT_EQ(server.requests.size(), 2);
        EXPECT_EQ(server.requests[0].method, "PUT");
        EXPECT_EQ(server.requests[1].method, "DELETE");
        for (const HostileRequest &request : server.requests) {
            EXPECT_EQ(request.target, "/alice/book/a.vcf");
            EXPECT_FALSE(request.hasHeader("X-Injected")) << request.head.toStdString();
            // No tag, so nothing the server could match (a delete without one takes whatever is there).
            if (request.hasHeader("If-Match")) {
                EXPECT_TRUE(request.head.contains("\r\nIf-Match: \"\"\r\n")) << request.head.toStdString();
            }
        }
    }
}

TEST(HostileText, ASyncTokenWithALineBreakIsNotSentBack)
{
    HostileServer server([](const HostileRequest &) -> HostileAnswer {
        return answerWith(207, multistatus(propResponse("/alice/book/a.vcf", R"(<d:getetag>"a1"</d:getetag>)")
                                 + "<d:sync-token>http://x/sync/1&#13;&#10;X-Injected: yes</d:sync-token>"));
    });
    const auto client = loggedInClient();
    const DavResult<SyncDelta> delta = client->syncCollection(server.url(QStringLiteral("/alice/book/")), QStringLiteral("http://x/sync/0"));
    EXPECT_EQ(delta.outcome.error, DavError::ProtocolError);
    EXPECT_TRUE(delta.outcome.message.contains(QStringLiteral("sync token cannot be used"))) << delta.outcome.message.toStdString();
}

TEST(HostileText, NoHeaderWithALineBreakLeaves)
{
    HostileServer server([](const HostileRequest &) -> HostileAnswer { return answerWith(204); });
    DavHttp http;
    DavRequest request{"GET", server.url(QStringLiteral("/alice/book/a.vcf")), {}, {}};
    request.addHeader("If-None-Match", "\"a\"\r\nX-Injected: yes");
    const DavReply reply = http.send(request);
    EXPECT_EQ(reply.outcome.error, DavError::ProtocolError);
    EXPECT_TRUE(reply.outcome.message.contains(QStringLiteral("If-None-Match"))) << reply.outcome.message.toStdString();
    EXPECT_TRUE(server.requests.isEmpty());
}

// Small limits, so that passing them takes little time.
DavLimits smallLimits()
{
    DavLimits limits;
    limits.answerBytes = 1024 * 1024;
    limits.cardBytes = 64 * 1024;
    limits.deadline = std::chrono::milliseconds(500);
    limits.bytesPerSecond = 1024 * 1024;
    return limits;
}

struct FloodCase {
    const char *name;
    HostileAnswer answer;
};

void PrintTo(const FloodCase &c, std::ostream *out) { *out << c.name; }

class HostileFlood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(HostileFlood, IsCutOffAtTheAnswerLimit)
{
    HostileServer server([](const HostileRequest &) { return GetParam().answer; });
    const auto client = loggedInClient();
    client->setLimits(smallLimits());
    const DavResult<QList<CardRef>> listed = client->listCards(server.url(QStringLiteral("/alice/book/")));
    EXPECT_EQ(listed.outcome.error, DavError::TooLarge) << listed.outcome.message.toStdString();
    EXPECT_TRUE(listed.outcome.message.contains(QStringLiteral("larger than 1 MB"))) << listed.outcome.message.toStdString();
    // Read as it came and given up at the limit, not taken whole and then measured.
    EXPECT_LT(server.bodyBytesSent, 16 * 1024 * 1024);
}

const QByteArray endlessChunk = QByteArray("<d:response><d:href>/alice/book/x.vcf</d:href></d:response>").repeated(1000);

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileFlood,
    ::testing::Values(FloodCase{"EndlessBody", answerWith(207, endlessChunk, {}, HostileAnswer::Flow::Endless)},
                      FloodCase{"DeclaredLengthBeyondTheLimit",
                                answerWith(207, endlessChunk, {{"Content-Length", "40000000000"}})}),
    [](const auto &each) { return std::string(each.param.name); });

TEST(HostileAnswers, ADrippingAnswerMeetsTheDeadline)
{
    HostileServer server([](const HostileRequest &) {
        return answerWith(207, multistatus({}).leftJustified(60, ' '), {}, HostileAnswer::Flow::Drip);
    });
    const auto client = loggedInClient();
    client->setLimits(smallLimits());
    const DavResult<QList<CardRef>> listed = client->listCards(server.url(QStringLiteral("/alice/book/")));
    EXPECT_EQ(listed.outcome.error, DavError::Timeout) << listed.outcome.message.toStdString();
    EXPECT_TRUE(listed.outcome.message.contains(QStringLiteral("answers too slowly"))) << listed.outcome.message.toStdString();
}

// A book too large to come whole in one answer is listed and its cards fetched in
// batches; its token, read first, lets the next sync ask only for changes.
TEST(HostileAnswers, ABookTooLargeForOneAnswerIsListedInstead)
{
    HostileServer server([](const HostileRequest &request) -> HostileAnswer {
        if (request.body.contains("addressbook-query") || request.body.contains("sync-collection"))
            return answerWith(207, endlessChunk, {}, HostileAnswer::Flow::Endless);
        if (request.body.contains("sync-token"))
            return answerWith(207, multistatus(propResponse("/alice/book/", "<d:sync-token>http://x/sync/7</d:sync-token>"
                                                                             "<d:supported-report-set><d:supported-report><d:report>"
                                                                             "<d:sync-collection/></d:report></d:supported-report>"
                                                                             "</d:supported-report-set>")));
        return answerWith(207, multistatus(propResponse("/alice/book/a.vcf", R"(<d:getetag>"a1"</d:getetag>)")));
    });
    const auto client = loggedInClient();
    client->setLimits(smallLimits());
    const DavResult<SyncDelta> delta = client->changesSince(server.url(QStringLiteral("/alice/book/")), QString());
    ASSERT_TRUE(delta.ok()) << delta.outcome.message.toStdString();
    EXPECT_TRUE(delta.value.fullResync);
    EXPECT_EQ(delta.value.changed, (QList<CardRef>{{QStringLiteral("/alice/book/a.vcf"), QStringLiteral("\"a1\"")}}));
    EXPECT_EQ(delta.value.syncToken, QStringLiteral("http://x/sync/7"));
}

TEST(HostileAnswers, ACardBeyondTheCardLimitIsLeftOut)
{
    const QByteArray big = vcard3(QStringLiteral("big"), QStringLiteral("Big") + QString(70 * 1024, QLatin1Char('g')));
    HostileServer server([&](const HostileRequest &request) -> HostileAnswer {
        if (request.method == "GET")
            return answerWith(200, big, {{"ETag", "\"b1\""}});
        return answerWith(207, multistatus(propResponse("/alice/book/big.vcf", R"(<d:getetag>"b1"</d:getetag><c:address-data>)" + big
                                                                          + "</c:address-data>")
                                 + propResponse("/alice/book/a.vcf", R"(<d:getetag>"a1"</d:getetag><c:address-data>)"
                                                                        + vcard3(QStringLiteral("a"), QStringLiteral("A"))
                                                                        + "</c:address-data>")));
    });
    const QUrl book = server.url(QStringLiteral("/alice/book/"));
    const auto client = loggedInClient();
    client->setLimits(smallLimits());

    const DavResult<MultigetResult> fetched =
        client->fetchCards(book, {QStringLiteral("/alice/book/big.vcf"), QStringLiteral("/alice/book/a.vcf")});
    ASSERT_TRUE(fetched.ok()) << fetched.outcome.message.toStdString();
    ASSERT_EQ(fetched.value.cards.size(), 1);
    EXPECT_EQ(fetched.value.cards[0].href, QStringLiteral("/alice/book/a.vcf"));
    const QStringList refused = client->takeRefusals();
    ASSERT_EQ(refused.size(), 1);
    EXPECT_TRUE(refused[0].contains(QStringLiteral("big.vcf is larger than 64 KB"))) << refused[0].toStdString();

    const DavResult<Card> alone = client->fetchCard(book, QStringLiteral("/alice/book/big.vcf"));
    EXPECT_EQ(alone.outcome.error, DavError::TooLarge) << alone.outcome.message.toStdString();
    EXPECT_TRUE(alone.outcome.message.contains(QStringLiteral("larger than 64 KB"))) << alone.outcome.message.toStdString();
}

// The same server however its address is written, and the book's own cards however
// their hrefs are: a check stricter than the server would refuse the user's own.
TEST(AccountBounds, SameServerAndInsideTheBookAsAServerReadsThem)
{
    const QUrl book(QStringLiteral("https://dav.example.org/alice/book/"));
    const std::tuple<const char *, bool> cases[] = {
        {"https://dav.example.org:443/alice/book/a.vcf", true},
        {"https://DAV.Example.org/alice/book/a.vcf", true},
        {"/alice/book/sub/../a.vcf", true},
        {"/alice/book/caf%C3%A9.vcf", true},
        {"/alice/book/", false},
        {"/alice/book/./", false},
        {"/alice/book/..", false},
        {"http://dav.example.org:443/alice/book/a.vcf", false},
        {"https://dav.example.org:8443/alice/book/a.vcf", false},
        {"https://dav.example.org.evil.example/alice/book/a.vcf", false},
    };
    for (const auto &[href, inside] : cases)
        EXPECT_EQ(isInside(book, book.resolved(QUrl(QString::fromLatin1(href)))), inside) << href;
}

TEST(AccountBounds, EntityTagsGoBackOnlyInTheirOwnForm)
{
    const std::tuple<QString, QString> cases[] = {
        {QStringLiteral("\"a1\""), QStringLiteral("\"a1\"")},
        {QStringLiteral(" W/\"a1\" "), QStringLiteral("W/\"a1\"")},
        {QStringLiteral("a1"), QStringLiteral("\"a1\"")},            // as some servers write it
        {QStringLiteral("\"caf\u00e9\""), QStringLiteral("\"caf\u00e9\"")},  // obs-text
        {QStringLiteral("\"a\"1\""), QString()},
        {QStringLiteral("\"a 1\""), QString()},
        {QStringLiteral("\"a1\"\r\nX: y"), QString()},
        {QStringLiteral("\"a\u20ac\""), QString()},                  // beyond what a header carries
        {QString(), QString()},
    };
    for (const auto &[given, expected] : cases)
        EXPECT_EQ(entityTag(given), expected) << given.toStdString();
}

} // namespace
} // namespace quillfen::sync::test
