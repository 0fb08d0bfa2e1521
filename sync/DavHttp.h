#pragma once
// One HTTP exchange with a WebDAV server at a time, run to its end inside a local event
// loop so that the layers above read like a sequence of calls. It owns the rules every
// request obeys: credentials are sent only over HTTPS or to this machine, an untrusted
// certificate is accepted only when its exact SHA-256 fingerprint was accepted, redirects
// stay on the same server, and a request without progress for the timeout is given up.
// Every request goes to one server, the origin, and no header carries a line break.

#include "DavLimits.h"
#include "DavOrigin.h"
#include "DavAuth.h"
#include "DavTypes.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QSslError>

#include <atomic>
#include <chrono>

class QNetworkReply;
class QNetworkRequest;

namespace quillfen::sync {

struct DavRequest {
    QByteArray method;
    QUrl url;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    qint64 answerLimit = 0;  // the most this answer may hold; 0: DavLimits::answerBytes

    void addHeader(const QByteArray &name, const QByteArray &value) { headers.append(qMakePair(name, value)); }
};

struct DavReply {
    DavOutcome outcome;   // transport failures and unsuccessful statuses
    int status = 0;       // the final HTTP status, 0 when none arrived
    QByteArray body;
    QString etag;         // the ETag header, if any
    QUrl url;             // the URL that answered, after redirects
    QUrl location;        // where a redirect pointed
    QList<QByteArray> challenges;  // the WWW-Authenticate values of a 401
};

class DavHttp : public QObject {
    Q_OBJECT

public:
    explicit DavHttp(QObject *parent = nullptr);
    ~DavHttp() override;

    void setCredentials(const QString &userName, const QString &password);
    // Fingerprints as "AB:CD:..." (colons and case do not matter).
    void setAcceptedFingerprints(const QSet<QString> &sha256Fingerprints);
    void setAllowInsecureHttp(bool allow);
    void setTimeout(std::chrono::milliseconds timeout);
    // The server every request goes to (its scheme, host and port); a request for any
    // other is refused unsent. Until it is set, the first request's server is taken.
    void setOrigin(const QUrl &server);
    DavOrigin origin() const { return m_origin; }
    void setLimits(const DavLimits &limits) { m_limits = limits; }

    DavReply send(const DavRequest &request);

    // Stops the running request and every later one until resetCancellation(). Safe to
    // call from any thread and from a slot run while a request waits.
    void cancel();
    void resetCancellation();
    bool isCancelled() const;

    // The certificate behind the last CertificateRefused outcome, to show to the user.
    QSslCertificate refusedCertificate() const;

    static QString fingerprint(const QSslCertificate &certificate);
    static QString normalizedFingerprint(const QString &fingerprint);
    static bool plainHttpAllowed(const QUrl &url, bool allowInsecure);

signals:
    void uploadProgress(qint64 bytesSent, qint64 bytesTotal);

private:
    struct Exchange;

    DavReply sendOnce(const DavRequest &request, Exchange &exchange);
    DavReply attempt(const DavRequest &request, Exchange &exchange, const QByteArray &authorization);
    QNetworkRequest networkRequest(const DavRequest &request, const QByteArray &authorization) const;
    void waitFor(QNetworkReply *reply, Exchange &exchange);
    DavOutcome outcomeOf(const QNetworkReply &reply, int status, const Exchange &exchange) const;
    DavOutcome checkUrl(const QUrl &url) const;
    DavOutcome checkHeaders(const DavRequest &request) const;
    void onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors, Exchange &exchange);

    QNetworkAccessManager m_manager;
    DavAuth m_auth;
    QSet<QString> m_accepted;
    bool m_allowInsecure = false;
    DavOrigin m_origin;
    DavLimits m_limits;
    std::chrono::milliseconds m_timeout{30000};
    std::atomic<bool> m_cancelled{false};
    QPointer<QNetworkReply> m_current;
    QSslCertificate m_refused;
};

} // namespace quillfen::sync
