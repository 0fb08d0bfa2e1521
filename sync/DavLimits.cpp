/*
 * Holds a running reply to a size limit and a time budget. ReplyWatch listens to the reply's
 * signals: arriving data goes into its own buffer, and progress moves the deadline. The first
 * limit passed records a failure, empties the buffer and aborts the reply. It must exist before
 * the event loop runs, and takeBody() is called once, after the reply has finished.
 */
#include "DavLimits.h"

#include "DavOrigin.h"

#include <QNetworkReply>

#include <algorithm>
#include <limits>

namespace quillfen::sync {

// A larger unit is used only when it divides evenly, so no size is rounded: 16384 gives "16 KB",
// 1536 stays "1536 bytes".
QString sizeText(qint64 bytes)
{
    constexpr qint64 kb = 1024;
    if (bytes >= kb * kb && bytes % (kb * kb) == 0)
        return QStringLiteral("%1 MB").arg(bytes / (kb * kb));
    if (bytes >= kb && bytes % kb == 0)
        return QStringLiteral("%1 KB").arg(bytes / kb);
    return QStringLiteral("%1 bytes").arg(bytes);
}

ReplyWatch::ReplyWatch(QNetworkReply &reply, const DavLimits &limits, qint64 answerBytes)
    : m_reply(reply), m_limits(limits), m_answerBytes(answerBytes)
{
    m_clock.start();
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &ReplyWatch::tooSlow);
    connect(&reply, &QNetworkReply::metaDataChanged, this, &ReplyWatch::checkDeclaredSize);
    connect(&reply, &QNetworkReply::readyRead, this, &ReplyWatch::read);
    connect(&reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) { moved(sent, m_received); });
    connect(&reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) { moved(m_sent, received); });
    // Starts the deadline even if nothing ever moves; the clock must be running by now, because
    // moved() reads it.
    moved(0, 0);
}

QByteArray ReplyWatch::takeBody()
{
    if (m_failure.ok() && m_reply.isOpen())
        read();
    // A deadline that fired after this would record a failure for a reply that had finished.
    m_deadline.stop();
    return m_failure.ok() ? std::move(m_body) : QByteArray();
}

void ReplyWatch::read()
{
    if (!m_failure.ok())
        return;
    // At most one byte past the limit is taken: enough to know it was passed.
    const qint64 room = m_answerBytes - m_body.size() + 1;
    // With a limit of 100 and 60 bytes held, up to 41 are read: a total of 100 passes, 101 is too
    // large.
    m_body += m_reply.read(room);
    if (m_body.size() > m_answerBytes)
        tooLarge();
}

// A declared length over the limit is refused before its first byte.
void ReplyWatch::checkDeclaredSize()
{
    bool known = false;
    // Without a usable length `known` stays false, and read() alone enforces the limit.
    const qint64 declared = m_reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && declared > m_answerBytes)
        tooLarge();
}

void ReplyWatch::moved(qint64 sent, qint64 received)
{
    m_sent = sent;
    m_received = received;
    if (!m_failure.ok())
        return;
    // With the default limits, 1 MB moved earns 64 seconds on top of 120, so 184000 ms are
    // allowed; if 50 seconds have passed, the timer is set to 134000. bytesPerSecond must not be
    // 0.
    const qint64 allowed = qint64(m_limits.deadline.count()) + (m_sent + m_received) * 1000 / m_limits.bytesPerSecond;
    m_deadline.start(int(std::clamp<qint64>(allowed - m_clock.elapsed(), 0, std::numeric_limits<int>::max())));
}

void ReplyWatch::tooLarge()
{
    m_failure = DavOutcome::failure(DavError::TooLarge,
                                    QStringLiteral("The answer of %1 is larger than %2, the most Quillfen takes in one answer; "
                                                   "it was cut off.")
                                        .arg(DavOrigin(m_reply.url()).text(), sizeText(m_answerBytes)));
    m_body.clear();
    // Comes last because abort() emits signals at once: read() and moved() must already find
    // m_failure set.
    m_reply.abort();
}

void ReplyWatch::tooSlow()
{
    const double seconds = double(m_clock.elapsed()) / 1000.0;
    m_failure = DavOutcome::failure(DavError::Timeout,
                                    QStringLiteral("The server %1 answers too slowly: %2 in %3 seconds, where a request may "
                                                   "take %4 seconds and one more for every %5 it moves; it was cut off.")
                                        .arg(DavOrigin(m_reply.url()).text(), sizeText(m_sent + m_received))
                                        .arg(seconds, 0, 'f', 1)
                                        .arg(double(m_limits.deadline.count()) / 1000.0)
                                        .arg(sizeText(m_limits.bytesPerSecond)));
    m_body.clear();
    m_reply.abort();
}

} // namespace quillfen::sync
