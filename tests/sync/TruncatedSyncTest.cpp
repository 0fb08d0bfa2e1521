// A server may answer sync-collection in parts, marking each part but the last with a
// 507 on the collection itself. Radicale never does, so a small responder that plays
// such a server stands in for it.
#include "SyncFixture.h"

#include <QTcpServer>
#include <QTcpSocket>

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
class PartialSyncServer : public QTcpServer {
public:
    PartialSyncServer()
    {
        connect(this, &QTcpServer::newConnection, this, &PartialSyncServer::accept);
        listen(QHostAddress::LocalHost, 0);
    }

    QUrl book() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/book/").arg(serverPort())); }
    QList<QByteArray> bodies;

private:
    void accept()
    {
        while (QTcpSocket *socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void read(QTcpSocket *socket)
    {
        QByteArray &received = m_received[socket];
        received += socket->readAll();
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QByteArray head = received.left(headEnd).toLower();
        const qsizetype lengthAt = head.indexOf("content-length:");
        const qsizetype length = lengthAt < 0 ? 0 : head.mid(lengthAt + 15, head.indexOf("\r\n", lengthAt) - lengthAt - 15).trimmed().toLongLong();
        if (received.size() < headEnd + 4 + length)
            return;
        bodies.append(received.mid(headEnd + 4, length));
        const QByteArray answer = bodies.size() == 1 ? firstPart : lastPart;
        socket->write("HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nContent-Length: "
                      + QByteArray::number(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer);
        socket->disconnectFromHost();
    }

    QHash<QTcpSocket *, QByteArray> m_received;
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
