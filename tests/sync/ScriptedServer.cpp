#include "ScriptedServer.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace quillfen::sync::test {

ScriptedServer::ScriptedServer()
{
    connect(this, &QTcpServer::newConnection, this, &ScriptedServer::accept);
    listen(QHostAddress::LocalHost, 0);
}

QUrl ScriptedServer::book() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/book/").arg(serverPort())); }

void ScriptedServer::accept()
{
    while (QTcpSocket *socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            m_received.remove(socket);
            socket->deleteLater();
        });
    }
}

void ScriptedServer::read(QTcpSocket *socket)
{
    QByteArray &received = m_received[socket];
    received += socket->readAll();
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    m_head = received.left(headEnd);
    const QByteArray head = m_head.toLower();
    const qsizetype lengthAt = head.indexOf("content-length:");
    const qsizetype length =
        lengthAt < 0 ? 0 : head.mid(lengthAt + 15, head.indexOf("\r\n", lengthAt) - lengthAt - 15).trimmed().toLongLong();
    if (received.size() < headEnd + 4 + length)
        return;
    const QByteArray body = received.mid(headEnd + 4, length);
    received.clear();
    const ScriptedAnswer reply = answer(head, body);
    socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + " Answer\r\nContent-Type: application/xml\r\n"
                  + reply.headers + "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n"
                  + reply.body);
    socket->disconnectFromHost();
}

} // namespace quillfen::sync::test
