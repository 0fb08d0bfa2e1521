#pragma once
// A small HTTP responder on 127.0.0.1 that plays a server Radicale cannot: one that
// answers in parts, or refuses what Radicale accepts. Each request is answered once it
// has arrived whole, then the connection is closed.

#include <QByteArray>
#include <QHash>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

namespace quillfen::sync::test {

struct ScriptedAnswer {
    int status = 207;
    QByteArray body;
    QByteArray headers = {}; // more header lines, each ending in CR LF
};

class ScriptedServer : public QTcpServer {
public:
    ScriptedServer();

    // The address book's collection on this server.
    QUrl book() const;

protected:
    // The answer to a request; `head` is the request line and headers in lower case.
    virtual ScriptedAnswer answer(const QByteArray &head, const QByteArray &body) = 0;
    // The head of the request being answered as it came, case and all.
    const QByteArray &receivedHead() const { return m_head; }

private:
    void accept();
    void read(QTcpSocket *socket);

    QHash<QTcpSocket *, QByteArray> m_received;
    QByteArray m_head;
};

} // namespace quillfen::sync::test
