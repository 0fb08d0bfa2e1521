// A server may answer sync-collection in parts, marking each part but the last with a
// 507 on the collection itself. Radicale never does, so a small responder that plays
// such a server stands in for it.
#include "ScriptedServer.h"
#include "SyncFixture.h"

namespace quillfen::sync::test {
namespace {

const QByteArray firstPart = R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">
  <d:response><d:href>/book/a.vcf</d:href><d:propstat><d:prop><d:getetag>"a1"</d:getetag></d:prop>
    <d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
  <d:response><d:href>/book/b.vcf</d:href><d:propstat><d:prop><d:getetag>"b1"</d:getetag></d:prop>
    <d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
  <d:response><d:href>/book/</d:href><d:status>HTTP/1.1 507 Insufficient Storage</d:status></d:response>
  <d:sync-token>part-1</d:sync-token></d:multistatus>)";

const QByteArray lastPart = R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">
  <d:response><d:href>/book/a.vcf</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>
  <d:response><d:href>/book/b.vcf</d:href><d:propstat><d:prop><d:getetag>"b2"</d:getetag></d:prop>
    <d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
  <d:response><d:href>/book/c.vcf</d:href><d:propstat><d:prop><d:getetag>"c1"</d:getetag></d:prop>
    <d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>
  <d:sync-token>part-2</d:sync-token></d:multistatus>)";

// Answers the first report with the first part and every later one with the last,
// keeping the bodies it was sent.
class PartialSyncServer : public ScriptedServer {
public:
    QList<QByteArray> bodies;

private:
    ScriptedAnswer answer(const QByteArray &, const QByteArray &body) override
    {
        bodies.append(body);
        return {207, bodies.size() == 1 ? firstPart : lastPart};
    }
};

TEST(TruncatedSync, PartsAreFetchedUntilTheLastAndMergedByCard)
{
    PartialSyncServer server;
    ASSERT_TRUE(server.isListening());
    const auto client = loggedInClient();

    const DavResult<SyncDelta> delta = client->syncCollection(server.book(), QString());
    ASSERT_TRUE(delta.ok()) << delta.outcome.message.toStdString();
    ASSERT_EQ(server.bodies.size(), 2);
    // The second request goes on from where the first part ended.
    EXPECT_TRUE(server.bodies[1].contains("part-1")) << server.bodies[1].toStdString();
    EXPECT_EQ(delta.value.syncToken, QStringLiteral("part-2"));
    EXPECT_TRUE(delta.value.fullResync);
    // A card deleted between the parts of a full resync is simply not there; a card
    // changed between them is there once, as it is now.
    EXPECT_TRUE(delta.value.removed.isEmpty());
    EXPECT_EQ(delta.value.changed, (QList<CardRef>{{QStringLiteral("/book/b.vcf"), QStringLiteral("\"b2\"")},
                                                    {QStringLiteral("/book/c.vcf"), QStringLiteral("\"c1\"")}}));
}

TEST(TruncatedSync, AnIncrementalSyncReportsDeletionsAcrossParts)
{
    PartialSyncServer server;
    const auto client = loggedInClient();

    const DavResult<SyncDelta> delta = client->syncCollection(server.book(), QStringLiteral("part-0"));
    ASSERT_TRUE(delta.ok()) << delta.outcome.message.toStdString();
    EXPECT_FALSE(delta.value.fullResync);
    EXPECT_EQ(delta.value.removed, QStringList{QStringLiteral("/book/a.vcf")});
    EXPECT_EQ(delta.value.changed.size(), 2);
}

} // namespace
} // namespace quillfen::sync::test
