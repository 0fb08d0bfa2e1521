/*
 * Answers HTTP requests over plain sockets with whatever a script returns, including bodies that
 * go on and on or trickle. Data arriving on a connection is gathered per socket until a request is
 * complete, recorded in requests, passed to the script and answered; the connection then closes.
 * Everything runs on signals, so the thread that owns the server must keep its event loop turning.
 * bodyBytesSent is one counter for the whole server and restarts with each answer.
 */
#include "HostileServer.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <optional>

namespace quillfen::sync::test {

bool HostileRequest::hasHeader(const QByteArray &name) const
{
    return head.toLower().contains("\r\n" + name.toLower() + ':');
}

HostileAnswer answerWith(int status, QByteArray body, QList<QPair<QByteArray, QByteArray>> headers,
                         HostileAnswer::Flow flow)
{
    HostileAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.headers = std::move(headers);
    answer.flow = flow;
    return answer;
}

HostileServer::HostileServer(Script script, const QHostAddress &address)
    : m_script(std::move(script))
{
    connect(this, &QTcpServer::newConnection, this, &HostileServer::accept);
    listen(address, 0);
}

// A connection still open (a drip under way) must not tell this server of its end while
// the server is going.
HostileServer::~HostileServer()
{
    // Sockets are children of this server and are deleted after m_received is gone, so their
    // disconnected handler would reach into a dead member.
    for (QTcpSocket *socket : findChildren<QTcpSocket *>())
        socket->disconnect();
}

QUrl HostileServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://%1:%2%3").arg(serverAddress().toString()).arg(serverPort()).arg(path));
}

void HostileServer::accept()
{
    while (QTcpSocket *socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            // A later socket may get the same address and must not inherit these bytes.
            m_received.remove(socket);
            socket->deleteLater();
        });
    }
}

// Every whole request in what came is recorded, also one that a header split off
// another; the first is answered, and the connection closed after its answer.
void HostileServer::read(QTcpSocket *socket)
{
    QByteArray &received = m_received[socket];
    received += socket->readAll();
    std::optional<HostileRequest> first;
    for (;;) {
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        if (headEnd < 0)
            break;
        HostileRequest request;
        request.head = received.left(headEnd);
        const QByteArray lower = request.head.toLower();
        const qsizetype lengthAt = lower.indexOf("\r\ncontent-length:");
        // 17 is the length of the text searched for, line break and colon included. If this is the
        // last header, no line break follows and the negative length makes mid() take the rest.
        const qsizetype length =
            lengthAt < 0 ? 0 : lower.mid(lengthAt + 17, lower.indexOf("\r\n", lengthAt + 2) - lengthAt - 17).trimmed().toLongLong();
        if (received.size() < headEnd + 4 + length)
            break;
        const QList<QByteArray> line = request.head.left(request.head.indexOf("\r\n")).split(' ');
        request.method = line.value(0);
        request.target = line.value(1);
        request.body = received.mid(headEnd + 4, length);
        received.remove(0, headEnd + 4 + length);
        requests.append(request);
        if (!first)
            first = request;
    }
    // The reference received must not be used from here on: answering can close the connection,
    // and its disconnected handler removes the buffer.
    if (first)
        answer(socket, m_script ? m_script(*first) : answerWith(404));
}

void HostileServer::answer(QTcpSocket *socket, const HostileAnswer &answer)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Answer\r\nConnection: close\r\n";
    bool declared = false;
    for (const auto &[name, value] : answer.headers) {
        head += name + ": " + value + "\r\n";
        declared = declared || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
    }
    // A Content-Length from the script is kept as it is, even when it does not fit the body.
    // Streamed answers get none added and end with the connection.
    if (answer.flow == HostileAnswer::Flow::Whole && !declared)
        head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    socket->write(head + "\r\n");
    bodyBytesSent = 0;
    if (answer.flow == HostileAnswer::Flow::Whole) {
        socket->write(answer.body);
        bodyBytesSent = answer.body.size();
        socket->disconnectFromHost();
        return;
    }
    stream(socket, answer);
}

// The body goes out as the connection takes it, never more than a little ahead, so that
// what was sent when the client hung up says how much it read.
void HostileServer::stream(QTcpSocket *socket, const HostileAnswer &answer)
{
    if (answer.flow == HostileAnswer::Flow::Endless) {
        const auto more = [this, socket, answer] {
            if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() > 256 * 1024)
                return;
            // Checked before each block, so the total can go over by part of one: blocks of 1000
            // with endlessUpTo 2500 send 3000 bytes.
            if (bodyBytesSent >= answer.endlessUpTo) {
                socket->disconnectFromHost();
                return;
            }
            socket->write(answer.body);
            bodyBytesSent += answer.body.size();
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
        return;
    }
    auto *drip = new QTimer(socket);
    auto at = std::make_shared<qsizetype>(0);
    connect(drip, &QTimer::timeout, socket, [this, socket, drip, at, body = answer.body] {
        // One byte a tick: 3 bytes at 100 ms go out at 100, 200 and 300 ms, and the tick at 400
        // closes. An empty body closes at the first tick.
        if (*at == body.size() || socket->state() != QAbstractSocket::ConnectedState) {
            drip->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(body.mid((*at)++, 1));
        ++bodyBytesSent;
    });
    drip->start(answer.dripMs);
}

} // namespace quillfen::sync::test
