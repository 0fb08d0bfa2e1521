#pragma once
// A server that means harm, on a loopback address of this machine: it answers as its
// script says, with bodies that never end or come a byte at a time, and records the raw
// bytes of every request it received, so that a test can tell what reached it. Two of
// them on other ports or addresses stand for other servers an answer may name.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

#include <functional>

class QTcpSocket;

namespace quillfen::sync::test {

struct HostileRequest {
    QByteArray method;
    QByteArray target;
    QByteArray head;  // the request line and headers, byte for byte
    QByteArray body;

    bool hasHeader(const QByteArray &name) const;
};

struct HostileAnswer {
    enum class Flow { Whole, Endless, Drip };

    int status = 207;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    Flow flow = Flow::Whole;
    // Endless: the body repeated until the client hangs up or this much has gone out,
    // so that a client without a limit still sees an end. Drip: one byte of the body
    // every `dripMs`.
    qint64 endlessUpTo = qint64(64) * 1024 * 1024;
    int dripMs = 50;
};

HostileAnswer answerWith(int status, QByteArray body = {}, QList<QPair<QByteArray, QByteArray>> headers = {},
                         HostileAnswer::Flow flow = HostileAnswer::Flow::Whole);

class HostileServer : public QTcpServer {
public:
    using Script = std::function<HostileAnswer(const HostileRequest &)>;

    explicit HostileServer(Script script = {}, const QHostAddress &address = QHostAddress::LocalHost);
    ~HostileServer() override;

    void setScript(Script script) { m_script = std::move(script); }
    QUrl url(const QString &path = QStringLiteral("/")) const;

    QList<HostileRequest> requests;
    // The bytes of the last answer's body handed to the connection before it closed.
    qint64 bodyBytesSent = 0;

private:
    void accept();
    void read(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const HostileAnswer &answer);
    void stream(QTcpSocket *socket, const HostileAnswer &answer);

    Script m_script;
    QHash<QTcpSocket *, QByteArray> m_received;
};

} // namespace quillfen::sync::test
