// A sync with a server that means harm: the cards it names outside the account's
// address book are left alone and said in the summary while the rest syncs, an ETag
// with a line break splits no request, and an address book kept on another server is
// refused before anything goes there. Two listeners on another port and another address
// of this machine stand for the other servers; what reached each is read from the raw
// bytes it received.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "AccountSetup.h"
#include "CardDavClient.h"
#include "HostileServer.h"
#include "Registry.h"
#include "SyncBookFixture.h"
#include "SyncEngine.h"
#include "WabChanges.h"
#include "WabObj.h"

namespace quillfen::syncbook::test {
namespace {

using sync::test::answerWith;
using sync::test::HostileAnswer;
using sync::test::HostileRequest;
using sync::test::HostileServer;

QByteArray multistatus(const QByteArray &inside)
{
    return R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav">)" + inside
         + "</d:multistatus>";
}

QByteArray cardResponse(const QByteArray &href, const QByteArray &etag, const QByteArray &name, const QByteArray &uid = {})
{
    const QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:uid-" + (uid.isEmpty() ? name : uid) + "\r\nFN:" + name + "\r\nN:" + name
                          + ";;;;\r\nEND:VCARD\r\n";
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>" + etag
         + "</d:getetag><c:address-data>" + card + "</c:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
         + "</d:propstat></d:response>";
}

// Were it sent back raw, its line break would end the If-Match line and start a DELETE
// of another card on the same connection.
const QByteArray splittingEtag = "\"g1\"&#13;&#10;Content-Length: 0&#13;&#10;&#13;&#10;DELETE /alice/book/other.vcf "
                                 "HTTP/1.1&#13;&#10;Host: 127.0.0.1&#13;&#10;X-Injected: yes";

class HostileSync : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_NO_FATAL_FAILURE(useBuiltLibrary(dir));
        for (HostileServer *server : {&home, &otherPort, &otherHost}) {
            server->setScript([this](const HostileRequest &request) { return answer(request); });
            ASSERT_TRUE(server->isListening());
        }
    }

    void TearDown() override
    {
        wab::FinalizeWabObj();
        platform::RedirectHives({});
    }

    // A small address book as every one of the three servers plays it: the good card
    // in it, and the others the answer names outside it.
    HostileAnswer answer(const HostileRequest &request) const
    {
        if (request.method == "PUT")
            return answerWith(201, {}, {{"ETag", "\"put-1\""}});
        if (request.method != "PROPFIND" && request.method != "REPORT")
            return answerWith(204);
        if (request.body.contains("addressbook-query")) {
            QByteArray cards = cardResponse("/alice/book/good.vcf", splittingEtag, "Good")
                             + cardResponse("/alice/book/kept.vcf", "\"k1\"", "Kept");
            for (int i = 0; i < outside().size(); ++i)
                cards += cardResponse(outside()[i], "\"o1\"", "Outside " + QByteArray::number(i));
            return answerWith(207, multistatus(cards));
        }
        if (request.body.contains("sync-collection"))
            return answerWith(207, multistatus((reported.isEmpty() ? cardResponse(outside().back(), "\"o2\"", "Outside Again")
                                                                   : reported)
                                               + "<d:sync-token>http://x/sync/2</d:sync-token>"));
        return answerWith(207, multistatus(R"(<d:response><d:href>/alice/book/</d:href><d:propstat><d:prop>
            <d:sync-token>http://x/sync/1</d:sync-token><d:supported-report-set><d:supported-report><d:report>
            <d:sync-collection/></d:report></d:supported-report></d:supported-report-set></d:prop>
            <d:status>HTTP/1.1 200 OK</d:status></d:propstat>
            </d:response>)"));
    }

    QList<QByteArray> outside() const
    {
        return {"/alice/book/../bob/a.vcf", "/alice/book/%2e%2e/bob/b.vcf", "/alice/book/..%2Fbob/c.vcf", "/bob/book/d.vcf",
                otherPort.url(QStringLiteral("/alice/book/e.vcf")).toEncoded(),
                otherHost.url(QStringLiteral("/alice/book/f.vcf")).toEncoded()};
    }

    // The user allowed plain HTTP to the account's server.
    SyncAccount account(const QUrl &collection) const
    {
        SyncAccount result;
        result.server = home.url();
        result.collection = collection;
        result.userName = QStringLiteral("alice");
        result.allowInsecureHttp = true;
        return result;
    }

    SyncSummary sync(wab::TWAB &book, const SyncAccount &account)
    {
        sync::CardDavClient client;
        client.setTimeout(std::chrono::seconds(10));
        SyncEngine engine(book, path, client, account, [] { return PasswordAnswer{true, QStringLiteral("pw"), {}}; });
        return engine.run();
    }

    void expectNothingElsewhere() const
    {
        EXPECT_TRUE(otherPort.requests.isEmpty());
        EXPECT_TRUE(otherHost.requests.isEmpty());
    }

    // The change the sync-collection report names; by default a card outside the book.
    QByteArray reported;
    QTemporaryDir dir;
    std::string path = dir.filePath(QStringLiteral("book.wab")).toStdString();
    HostileServer home;
    HostileServer otherPort;
    HostileServer otherHost{{}, QHostAddress(QStringLiteral("127.0.0.2"))};
};

TEST_F(HostileSync, CardsOutsideTheBookAreSaidAndLeftAloneWhileTheRestSyncs)
{
    const auto book = std::make_unique<wab::TWAB>(path);
    const SyncSummary first = sync(*book, account(home.url(QStringLiteral("/alice/book/"))));
    ASSERT_TRUE(first.completed) << first.text().toStdString();
    EXPECT_EQ(SyncBookTest::contents(*book), (QStringList{QStringLiteral("Good"), QStringLiteral("Kept")}));
    ASSERT_EQ(first.problems.size(), outside().size()) << first.text().toStdString();
    for (const QString &problem : first.problems)
        EXPECT_TRUE(problem.contains(QStringLiteral("outside the address book"))) << problem.toStdString();

    // A book synced before hrefs were checked may hold one outside: the card goes up
    // anew in the address book instead.
    const wab::TWABChanges changes(*book);
    const std::optional<wab::TWABHrefOwner> kept = changes.FindByHref("/alice/book/kept.vcf");
    ASSERT_TRUE(kept);
    wab::TEntryId keptId = kept->EntryId;
    const SBinary keptBinary{static_cast<ULONG>(keptId.size()), keptId.data()};
    changes.SetSyncItem(keptBinary, {"/bob/book/kept.vcf", "\"k1\"", changes.SyncItem(keptBinary)->SyncedStamp});

    SyncBookTest::rename(*book, QStringLiteral("Good"), QStringLiteral("Good Again"));
    SyncBookTest::rename(*book, QStringLiteral("Kept"), QStringLiteral("Kept Again"));
    SyncBookTest::addContact(*book, QStringLiteral("New"));
    const SyncSummary second = sync(*book, account(home.url(QStringLiteral("/alice/book/"))));
    ASSERT_TRUE(second.completed) << second.text().toStdString();
    EXPECT_EQ(second.sent, 3);
    EXPECT_TRUE(second.text().contains(QLatin1String(outside().back()))) << second.text().toStdString();
    EXPECT_TRUE(second.text().contains(QStringLiteral("/bob/book/kept.vcf"))) << second.text().toStdString();

    expectNothingElsewhere();
    QList<QByteArray> written;
    for (const HostileRequest &request : home.requests) {
        EXPECT_FALSE(request.hasHeader("X-Injected")) << request.head.toStdString();
        EXPECT_NE(request.method, "DELETE") << request.head.toStdString();
        if (request.method == "PUT")
            written.append(request.target);
    }
    ASSERT_EQ(written.size(), 3);
    EXPECT_TRUE(written.contains("/alice/book/good.vcf"));
    for (const QByteArray &target : written)
        EXPECT_TRUE(target.startsWith("/alice/book/") && !target.contains("..")) << target.toStdString();
}

// Its tag unusable, the card was kept without one: a tag-less listing names no version
// the book holds, so the change comes in.
TEST_F(HostileSync, ACardWithoutAUsableTagIsTakenAgainWhenReported)
{
    const auto book = std::make_unique<wab::TWAB>(path);
    const QUrl collection = home.url(QStringLiteral("/alice/book/"));
    ASSERT_TRUE(sync(*book, account(collection)).completed);
    reported = cardResponse("/alice/book/good.vcf", splittingEtag, "Good Changed There", "Good");
    const SyncSummary second = sync(*book, account(collection));
    ASSERT_TRUE(second.completed) << second.text().toStdString();
    EXPECT_EQ(second.received, 1);
    EXPECT_EQ(SyncBookTest::contents(*book), (QStringList{QStringLiteral("Good Changed There"), QStringLiteral("Kept")}));
}

TEST_F(HostileSync, AnAddressBookOnAnotherServerIsRefusedUnasked)
{
    for (const HostileServer *other : {&otherPort, &otherHost}) {
        const QUrl elsewhere = other->url(QStringLiteral("/alice/book/"));
        const auto book = std::make_unique<wab::TWAB>(path);
        SyncBookTest::addContact(*book, QStringLiteral("Ann"));
        const SyncSummary summary = sync(*book, account(elsewhere));
        EXPECT_FALSE(summary.completed);
        EXPECT_EQ(summary.stoppedBy, sync::DavError::Refused);
        EXPECT_TRUE(summary.text().contains(QStringLiteral("is not on the account's server"))) << summary.text().toStdString();

        // Nor can it be chosen when the account is set up.
        sync::CardDavClient client;
        configureClient(client, account({}));
        const CollectionChoice choice = chooseCollection(client, home.url(), elsewhere);
        EXPECT_EQ(choice.outcome.error, sync::DavError::Refused) << choice.outcome.message.toStdString();
        EXPECT_TRUE(choice.collection.isEmpty());
    }
    expectNothingElsewhere();
}

} // namespace
} // namespace quillfen::syncbook::test
