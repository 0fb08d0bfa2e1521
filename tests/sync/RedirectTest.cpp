// Redirects carry the request, password included, so they are followed only on the same
// server. A tiny responder that answers every request with a redirect stands in for a
// misbehaving server: no real server redirects on demand.
#include "SyncFixture.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace quillfen::sync::test {
namespace {

class Redirector : public QTcpServer {
public:
    explicit Redirector(QUrl target = {})
        : m_target(std::move(target))
    {
        connect(this, &QTcpServer::newConnection, this, &Redirector::answer);
        listen(QHostAddress::LocalHost, 0);
    }

    void setTarget(const QUrl &target) { m_target = target; }
    QUrl url(const QString &path = QStringLiteral("/")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path));
    }
    int requests = 0;

private:
    void answer()
    {
        while (QTcpSocket *socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                m_received[socket] += socket->readAll();
                if (!m_received[socket].contains("\r\n\r\n"))
                    return;
                ++requests;
                socket->write("HTTP/1.1 301 Moved Permanently\r\nLocation: " + m_target.toEncoded()
                              + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    QUrl m_target;
    QHash<QTcpSocket *, QByteArray> m_received;
};

TEST(Redirects, ToAnotherServerAreNotFollowed)
{
    Redirector elsewhere;
    Redirector first(elsewhere.url(QStringLiteral("/dav/")));
    ASSERT_TRUE(first.isListening() && elsewhere.isListening());
    const auto client = loggedInClient();

    const DavResult<QList<CardRef>> result = client->listCards(first.url(QStringLiteral("/alice/book/")));
    EXPECT_EQ(result.outcome.error, DavError::ProtocolError);
    EXPECT_TRUE(result.outcome.message.contains(QStringLiteral("127.0.0.1:%1").arg(elsewhere.serverPort())))
        << result.outcome.message.toStdString();
    EXPECT_EQ(first.requests, 1);
    EXPECT_EQ(elsewhere.requests, 0);
}

TEST(Redirects, EndlessOnesEnd)
{
    Redirector loop;
    loop.setTarget(loop.url(QStringLiteral("/again/")));
    const auto client = loggedInClient();

    const DavResult<QList<CardRef>> result = client->listCards(loop.url(QStringLiteral("/alice/book/")));
    EXPECT_EQ(result.outcome.error, DavError::ProtocolError);
    EXPECT_TRUE(result.outcome.message.contains(QStringLiteral("redirects too often"))) << result.outcome.message.toStdString();
    EXPECT_EQ(loop.requests, 6);
}

} // namespace
} // namespace quillfen::sync::test
