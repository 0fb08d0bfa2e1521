#pragma once
// How much a server may send and how long it may take. A reply is read as it comes and
// given up at the first limit it passes, so that an endless or a dripping answer costs
// no more than the limit.

#include "DavTypes.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

class QNetworkReply;

namespace quillfen::sync {

struct DavLimits {
    // One answer. A whole address book comes in one answer: 10,000 cards with a small
    // photo each (20 KB) fit. A book that does not is listed and fetched in batches.
    qint64 answerBytes = qint64(256) * 1024 * 1024;
    // One card: a photo straight from a phone's camera (a few MB, a third more as
    // base64) fits.
    qint64 cardBytes = qint64(16) * 1024 * 1024;
    // A request may take this long, and a second more for every `bytesPerSecond` it
    // moves either way: a slow mobile link still brings a large book, while a server
    // that drips its answer cannot hold a sync for ever. (That nothing moves for a
    // while is the client's timeout, apart from this.)
    std::chrono::milliseconds deadline{std::chrono::minutes(2)};
    qint64 bytesPerSecond = 16 * 1024;
};

// "16 MB", "64 KB", "100 bytes".
QString sizeText(qint64 bytes);

// Keeps one reply within the limits: reads its body as it arrives and aborts the reply
// at the first limit passed, saying which in failure().
class ReplyWatch : public QObject {
public:
    // `answerBytes` is this request's own limit on the size of its answer.
    ReplyWatch(QNetworkReply &reply, const DavLimits &limits, qint64 answerBytes);

    // What came, once the reply has finished.
    QByteArray takeBody();
    // TooLarge or Timeout when a limit cut the reply off; ok otherwise.
    DavOutcome failure() const { return m_failure; }

private:
    void read();
    void checkDeclaredSize();
    void moved(qint64 sent, qint64 received);
    void tooLarge();
    void tooSlow();

    QNetworkReply &m_reply;
    DavLimits m_limits;
    qint64 m_answerBytes;
    QByteArray m_body;
    qint64 m_sent = 0;
    qint64 m_received = 0;
    QElapsedTimer m_clock;
    QTimer m_deadline;
    DavOutcome m_failure;
};

} // namespace quillfen::sync
