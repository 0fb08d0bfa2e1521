#pragma once
// The Authorization header of each request, as the server asks for it: Basic, or Digest
// (MD5 or SHA-256, with or without "-sess", qop auth or auth-int) once the server has
// challenged with it. A Digest server's nonce is used again for the requests after the
// challenge, each with the next nonce count, so that not every request costs a refusal
// first; a nonce the server calls stale is replaced by the one it sends with that word.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace quillfen::sync {

// One challenge of a WWW-Authenticate header: its scheme (lower case) and parameters
// (names lower case, quoted values unquoted).
struct AuthChallenge {
    QByteArray scheme;
    QHash<QByteArray, QByteArray> params;
};

// Every challenge of the header values, which may each hold several, comma-separated.
QList<AuthChallenge> parseChallenges(const QList<QByteArray> &headerValues);

// What a Digest answer is made of; `response` is what digestResponse() gives for it.
struct DigestInput {
    QByteArray algorithm = "MD5";  // MD5, MD5-sess, SHA-256, SHA-256-sess
    QByteArray userName;
    QByteArray realm;
    QByteArray password;
    QByteArray method;
    QByteArray uri;
    QByteArray nonce;
    QByteArray nonceCount;   // eight hex digits
    QByteArray clientNonce;
    QByteArray qop;          // auth, auth-int, or empty for a server that names none
    QByteArray body;         // for auth-int
};

// The hex digest of the answer; empty for an algorithm this program does not know.
QByteArray digestResponse(const DigestInput &input);

class DavAuth {
public:
    // What a request carried, to tell a refusal of it from a first challenge.
    enum class Sent { Nothing, Basic, Digest };

    DavAuth();

    void setCredentials(const QString &userName, const QString &password);
    bool hasCredentials() const { return !m_userName.isEmpty(); }

    // The header for the request, empty when there are no credentials: the Digest
    // answer where this server challenged with Digest before, Basic otherwise (sent
    // without waiting for a challenge: it saves a round trip per request).
    QByteArray authorization(const QByteArray &method, const QUrl &url, const QByteArray &body, Sent &sent);

    // A 401's challenges. True when answering them is worth a new attempt: the request
    // carried no answer to this scheme yet, or the server calls the nonce stale. False
    // when the answer it carried was refused: the credentials are wrong.
    bool takeChallenge(const QUrl &url, const QList<QByteArray> &headerValues, Sent sent);

    // The client nonces, fixed for tests.
    void setClientNonceSource(std::function<QByteArray()> source) { m_clientNonce = std::move(source); }

private:
    struct Digest {
        QUrl origin;
        QByteArray realm;
        QByteArray nonce;
        QByteArray opaque;
        QByteArray algorithm;
        QByteArray qop;
        bool userHash = false;
        quint32 count = 0;
    };

    QByteArray digestHeader(const QByteArray &method, const QUrl &url, const QByteArray &body);
    QByteArray basicHeader() const;

    QString m_userName;
    QString m_password;
    std::optional<Digest> m_digest;
    std::function<QByteArray()> m_clientNonce;
};

// The origin of a URL: scheme, host and port, nothing else.
QUrl originOf(const QUrl &url);

} // namespace quillfen::sync
