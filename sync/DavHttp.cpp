/*
 * Runs one WebDAV request to its end while the caller simply waits. send() loops over redirects,
 * sendOnce() over 401 answers that a new Authorization header may satisfy, and attempt() makes a
 * single network round: it checks URL and headers, starts the request, blocks in waitFor() on a
 * nested event loop and fills a DavReply. An Exchange handed down by reference records why a reply
 * was cut short, and outcomeOf() ranks those causes. Credentials, accepted fingerprints, limits
 * and the origin persist between calls and apply to the requests that follow.
 */
#include "DavHttp.h"

#include "HeaderText.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace quillfen::sync {

namespace {

// Counts the redirects followed, not the requests: sendOnce() may run six times, and a redirect in
// answer to the sixth ends in "redirects too often".
constexpr int maxRedirects = 5;
// A request goes out again after the first challenge, and once more for a stale nonce.
constexpr int maxAuthAttempts = 2;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameServer(const QUrl &a, const QUrl &b)
{
    return a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80) == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

QString serverName(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// Redirects never get here, since outcomeOf() returns before. Any 2xx is a success, a WebDAV 207
// included; the results inside its body are not looked at.
DavOutcome outcomeForStatus(int status, const QUrl &url, const QByteArray &reason)
{
    const QString where = url.toDisplayString(QUrl::RemoveUserInfo);
    if (status >= 200 && status < 300)
        return {};
    switch (status) {
    case 401:
        return DavOutcome::failure(DavError::Unauthorized,
                                   QStringLiteral("The server %1 refused the user name or password.").arg(serverName(url)),
                                   status);
    case 403:
        return DavOutcome::failure(DavError::Forbidden, QStringLiteral("The server refused access to %1.").arg(where), status);
    case 404:
    case 410:
        return DavOutcome::failure(DavError::NotFound, QStringLiteral("%1 does not exist on the server.").arg(where), status);
    case 412:
        return DavOutcome::failure(DavError::Conflict,
                                   QStringLiteral("%1 was changed on the server by someone else.").arg(where), status);
    default:
        // The reason is the server's own text, so it goes in with the address in one arg() call:
        // with chained calls a "%1" inside it would be taken for a place marker and receive the
        // address.
        return DavOutcome::failure(DavError::ServerError,
                                   QStringLiteral("The server answered %1 %2 for %3.")
                                       .arg(status)
                                       .arg(QString::fromUtf8(reason), where),
                                   status);
    }
}

} // namespace

// What one call of send() learns along the way, across redirects.
struct DavHttp::Exchange {
    bool timedOut = false;
    bool certificateRefused = false;
    QString certificateProblem;
    DavOutcome limit;  // a limit of DavLimits the answer passed
};

DavHttp::DavHttp(QObject *parent)
    : QObject(parent)
{
    // Challenges are answered by m_auth, not by the manager: left unanswered there, a
    // 401 ends its reply and comes back to sendOnce with its challenges.
}

DavHttp::~DavHttp()
{
    if (m_current)
        m_current->abort();
}

void DavHttp::setCredentials(const QString &userName, const QString &password)
{
    m_auth.setCredentials(userName, password);
    m_manager.clearAccessCache();
}

void DavHttp::setAcceptedFingerprints(const QSet<QString> &sha256Fingerprints)
{
    // The new set replaces the old one. Entries are normalized because onSslErrors() looks up the
    // exact string that fingerprint() builds.
    m_accepted.clear();
    for (const QString &fingerprint : sha256Fingerprints)
        m_accepted.insert(normalizedFingerprint(fingerprint));
    // A connection kept open under an earlier acceptance must not outlive it.
    m_manager.clearAccessCache();
}

void DavHttp::setAllowInsecureHttp(bool allow)
{
    m_allowInsecure = allow;
}

void DavHttp::setTimeout(std::chrono::milliseconds timeout)
{
    m_timeout = timeout;
}

void DavHttp::setOrigin(const QUrl &server)
{
    m_origin = DavOrigin(server);
}

void DavHttp::cancel()
{
    // The flag goes first, so that a retry or redirect about to start stops in attempt(). The
    // abort is queued because a QNetworkReply may be touched only in its own thread; m_current is
    // tested when the call is delivered, as the request may have ended by then.
    m_cancelled.store(true);
    QMetaObject::invokeMethod(this, [this] {
        if (m_current)
            m_current->abort();
    }, Qt::QueuedConnection);
}

void DavHttp::resetCancellation()
{
    m_cancelled.store(false);
}

bool DavHttp::isCancelled() const
{
    return m_cancelled.load();
}

QSslCertificate DavHttp::refusedCertificate() const
{
    return m_refused;
}

QString DavHttp::fingerprint(const QSslCertificate &certificate)
{
    return normalizedFingerprint(QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex()));
}

// Drops colons and white space, raises the case and regroups in pairs: "ab:cd 12" becomes
// "ABCD12", then "AB:CD:12". The digits are not checked; text that is no fingerprint just matches
// no certificate.
QString DavHttp::normalizedFingerprint(const QString &fingerprint)
{
    QString hex;
    for (const QChar c : fingerprint) {
        if (c != QLatin1Char(':') && !c.isSpace())
            hex += c.toUpper();
    }
    QStringList pairs;
    for (qsizetype i = 0; i < hex.size(); i += 2)
        pairs.append(hex.mid(i, 2));
    return pairs.join(QLatin1Char(':'));
}

bool DavHttp::plainHttpAllowed(const QUrl &url, bool allowInsecure)
{
    if (allowInsecure)
        return true;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return address == QHostAddress(QHostAddress::LocalHost) || address == QHostAddress(QHostAddress::LocalHostIPv6);
}

DavOutcome DavHttp::checkUrl(const QUrl &url) const
{
    if (!url.isValid() || url.host().isEmpty())
        return DavOutcome::failure(DavError::ProtocolError, QStringLiteral("\"%1\" is not a server address.").arg(url.toDisplayString(QUrl::RemoveUserInfo)));
    // Whatever authenticates a request goes with it: only the origin may receive one.
    if (!m_origin.admits(url))
        return DavOutcome::failure(DavError::Refused, offTheServerText(url, m_origin));
    if (url.scheme() == QLatin1String("https"))
        return {};
    if (url.scheme() == QLatin1String("http")) {
        if (plainHttpAllowed(url, m_allowInsecure))
            return {};
        return DavOutcome::failure(DavError::InsecureRefused,
                                   QStringLiteral("%1 is a plain HTTP address: the password would travel unencrypted. "
                                                  "Use https:// instead.").arg(serverName(url)));
    }
    // Reached only when the origin itself has such a scheme; a URL that merely differs from the
    // origin was refused above.
    return DavOutcome::failure(DavError::ProtocolError,
                               QStringLiteral("\"%1\" is neither an http:// nor an https:// address.").arg(url.toDisplayString(QUrl::RemoveUserInfo)));
}

DavReply DavHttp::send(const DavRequest &request)
{
    Exchange exchange;
    // Fixes the server for later calls too, until setOrigin() replaces it.
    if (m_origin.isNull())
        m_origin = DavOrigin(request.url);
    DavRequest current = request;
    for (int hop = 0;; ++hop) {
        DavReply reply = sendOnce(current, exchange);
        // A reply cancelled after its headers came keeps its redirect status, so cancellation
        // needs its own test or the redirect would be followed.
        if (!isRedirect(reply.status) || reply.outcome.error == DavError::Cancelled)
            return reply;
        if (reply.location.isEmpty() || hop == maxRedirects) {
            reply.outcome = DavOutcome::failure(DavError::ProtocolError,
                                                reply.location.isEmpty()
                                                    ? QStringLiteral("The server at %1 redirects to nowhere.").arg(serverName(request.url))
                                                    : QStringLiteral("The server at %1 redirects too often.").arg(serverName(request.url)),
                                                reply.status);
            return reply;
        }
        const QUrl target = reply.url.resolved(reply.location);
        // Credentials go with the request, so a redirect may not carry them elsewhere.
        if (!sameServer(target, request.url)) {
            reply.outcome = DavOutcome::failure(DavError::ProtocolError,
                                                QStringLiteral("The server sends us on to %1; use that address instead.")
                                                    .arg(serverName(target)),
                                                reply.status);
            return reply;
        }
        current.url = target;
    }
}

// Sends at most three times: a 401 on attempt 0 or 1 may lead to another, attempt 2 returns
// whatever it gets. The header is built anew each turn because takeChallenge() may have changed
// what m_auth answers with; `sent` lets it tell a refused answer from a first challenge.
DavReply DavHttp::sendOnce(const DavRequest &request, Exchange &exchange)
{
    for (int attempts = 0;; ++attempts) {
        DavAuth::Sent sent = DavAuth::Sent::Nothing;
        const QByteArray authorization = m_auth.authorization(request.method, request.url, request.body, sent);
        DavReply reply = attempt(request, exchange, authorization);
        if (reply.status != 401 || attempts == maxAuthAttempts || !m_auth.takeChallenge(request.url, reply.challenges, sent))
            return reply;
    }
}

// A request refused before it reaches the network keeps status 0, so sendOnce() and send() return
// it at once, without a retry.
DavReply DavHttp::attempt(const DavRequest &request, Exchange &exchange, const QByteArray &authorization)
{
    DavReply result;
    result.url = request.url;
    if (isCancelled()) {
        result.outcome = DavOutcome::failure(DavError::Cancelled, QStringLiteral("The operation was cancelled."));
        return result;
    }
    result.outcome = checkUrl(request.url);
    if (result.outcome.ok())
        result.outcome = checkHeaders(request);
    if (!result.outcome.ok())
        return result;

    QNetworkReply *reply = m_manager.sendCustomRequest(networkRequest(request, authorization), request.method, request.body);
    ReplyWatch watch(*reply, m_limits, request.answerLimit > 0 ? request.answerLimit : m_limits.answerBytes);
    waitFor(reply, exchange);

    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // takeBody() must come before failure(): it reads what is still buffered, and that last read
    // can itself pass the limit.
    result.body = watch.takeBody();
    exchange.limit = watch.failure();
    result.etag = entityTag(QString::fromLatin1(reply->rawHeader("ETag")));
    if (isRedirect(result.status))
        result.location = QUrl(QString::fromUtf8(reply->rawHeader("Location")));
    if (result.status == 401)
        result.challenges = {reply->rawHeader("WWW-Authenticate")};
    result.outcome = outcomeOf(*reply, result.status, exchange);
    // Deletion waits for the event loop, so `watch`, which holds a reference to the reply, is gone
    // first.
    reply->deleteLater();
    return result;
}

// Every header of a request passes here, the caller's and those with what a server
// wrote (an ETag, say): none may end its line early and start another.
DavOutcome DavHttp::checkHeaders(const DavRequest &request) const
{
    for (const auto &[name, value] : request.headers) {
        if (!isHeaderSafe(name, value))
            return DavOutcome::failure(DavError::ProtocolError,
                                       QStringLiteral("The request for %1 would carry a line break or a NUL in its %2 "
                                                      "header; it was not sent.")
                                           .arg(addressText(request.url), QString::fromLatin1(name.toPercentEncoding())));
    }
    return {};
}

QNetworkRequest DavHttp::networkRequest(const DavRequest &request, const QByteArray &authorization) const
{
    QNetworkRequest networkRequest(request.url);
    // Redirects must come back as ordinary replies, or Qt could follow them past the server check
    // and the hop count in send().
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Quillfen"));
    // checkUrl() has made sure the connection is encrypted or local.
    if (!authorization.isEmpty())
        networkRequest.setRawHeader("Authorization", authorization);
    // Set last, so a caller's header replaces one of the same name from above, and of two equal
    // names in the list the later wins.
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    return networkRequest;
}

// The idle timer starts again at each progress signal, so m_timeout limits silence, not the whole
// duration, which ReplyWatch limits. At the default 30 seconds, a transfer that reports progress
// every 20 is not cut off here.
void DavHttp::waitFor(QNetworkReply *reply, Exchange &exchange)
{
    // cancel() finds the reply through this one pointer, so a slot that runs during the wait must
    // not call send() again.
    m_current = reply;
    QEventLoop loop;
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(m_timeout);
    connect(&idle, &QTimer::timeout, reply, [&] {
        exchange.timedOut = true;
        reply->abort();
    });
    connect(reply, &QNetworkReply::uploadProgress, this, [&](qint64 sent, qint64 total) {
        idle.start();
        emit uploadProgress(sent, total);
    });
    connect(reply, &QNetworkReply::downloadProgress, &idle, [&] { idle.start(); });
    connect(reply, &QNetworkReply::sslErrors, this, [&](const QList<QSslError> &errors) {
        onSslErrors(reply, errors, exchange);
    });
    // The abort() below can finish the reply before the loop runs, and a quit() sent then does not
    // affect a later exec(). Hence the isFinished() test, without which the wait might never end.
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    idle.start();
    // A cancel that came in before the reply existed would otherwise be missed.
    if (isCancelled())
        reply->abort();
    // The user's input goes on being handled, so that a Cancel pressed in a window
    // reaches cancel() while the request waits; the windows keep a sync modal, so
    // nothing else can be pressed meanwhile.
    if (!reply->isFinished())
        loop.exec();
    m_current = nullptr;
}

// The order decides what the user is told. A cancel, a passed limit and the idle timer all abort
// the reply, which may already have a status of 200; tested after the status, a cut-off body would
// pass for a success.
DavOutcome DavHttp::outcomeOf(const QNetworkReply &reply, int status, const Exchange &exchange) const
{
    const QUrl &url = reply.request().url();
    if (isCancelled())
        return DavOutcome::failure(DavError::Cancelled, QStringLiteral("The operation was cancelled."));
    if (!exchange.limit.ok())
        return exchange.limit;
    if (exchange.timedOut)
        return DavOutcome::failure(DavError::Timeout, QStringLiteral("The server %1 did not answer within %2 seconds.")
                                                          .arg(serverName(url))
                                                          .arg(double(m_timeout.count()) / 1000.0));
    if (exchange.certificateRefused)
        return DavOutcome::failure(DavError::CertificateRefused, exchange.certificateProblem);
    if (status == 0)
        return DavOutcome::failure(DavError::NetworkError, QStringLiteral("Could not talk to the server %1: %2")
                                                               .arg(serverName(url), reply.errorString()));
    // Not a verdict yet: send() follows the redirect or puts a failure in place of this.
    if (isRedirect(status))
        return {};
    return outcomeForStatus(status, url, reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
}

// Runs only when Qt's own checks found errors, so a certificate the system trusts needs no
// acceptance. Returning without ignoreSslErrors() lets the handshake fail; the reply then ends
// without a status, and outcomeOf() reports the text stored here instead of a general network
// error.
void DavHttp::onSslErrors(QNetworkReply *reply, const QList<QSslError> &errors, Exchange &exchange)
{
    const QSslCertificate peer = reply->sslConfiguration().peerCertificate();
    const QString peerFingerprint = fingerprint(peer);
    // The user accepted this very certificate; whatever else is wrong with it was known.
    if (!peer.isNull() && m_accepted.contains(peerFingerprint)) {
        reply->ignoreSslErrors(errors);
        return;
    }
    QStringList problems;
    for (const QSslError &error : errors)
        problems.append(error.errorString());
    m_refused = peer;
    exchange.certificateRefused = true;
    exchange.certificateProblem =
        QStringLiteral("The certificate of %1 is not trusted (%2). Its SHA-256 fingerprint is %3. "
                       "Accept it only if you know this is your server's own certificate.")
            .arg(serverName(reply->url()), problems.join(QStringLiteral("; ")), peerFingerprint);
}

} // namespace quillfen::sync
