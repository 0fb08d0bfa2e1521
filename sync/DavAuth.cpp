/*
 * Answers HTTP authentication challenges for requests, with Basic or Digest. A request first asks
 * authorization() for its header value, which reports through `sent` what kind it gave; when the
 * server refuses, takeChallenge() gets that `sent` back with the WWW-Authenticate values and says
 * whether another try is worthwhile. In between, the state is m_digest: while it is set, requests
 * to its origin get a Digest answer, and otherwise Basic is used. The parsing and hashing helpers
 * keep no state between calls.
 */
#include "DavAuth.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <cstring>
#include <optional>

namespace quillfen::sync {

namespace {

bool isTokenChar(char c)
{
    // strchr also finds the terminating NUL of its string, so '\0' has to be ruled out first or it
    // would count as a token character.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// Reads a WWW-Authenticate value one piece at a time.
class ChallengeScanner {
public:
    explicit ChallengeScanner(const QByteArray &text) : m_text(text) {}

    void skipSpace()
    {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t'))
            ++m_at;
    }
    bool atEnd() { skipSpace(); return m_at >= m_text.size(); }
    bool take(char c)
    {
        skipSpace();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    // Empty when the next character cannot start a token; only spaces are consumed then, so a
    // caller that loops must move on by itself.
    QByteArray token()
    {
        skipSpace();
        const qsizetype start = m_at;
        while (m_at < m_text.size() && isTokenChar(m_text[m_at]))
            ++m_at;
        return m_text.mid(start, m_at - start);
    }
    // A token or a quoted string.
    QByteArray value()
    {
        skipSpace();
        if (m_at >= m_text.size() || m_text[m_at] != '"')
            return token();
        QByteArray out;
        for (++m_at; m_at < m_text.size() && m_text[m_at] != '"'; ++m_at) {
            // A backslash gives way to the character after it, so "a\"b" reads as a"b and the
            // escaped quote does not end the string.
            if (m_text[m_at] == '\\' && m_at + 1 < m_text.size())
                ++m_at;
            out += m_text[m_at];
        }
        // Steps over the closing quote. Where the text ended without one, m_at lands one past the
        // size, which is why the bounds checks compare with < and >= rather than for equality.
        ++m_at;
        return out;
    }
    // Whether a parameter ("name=") follows rather than the next challenge's scheme.
    bool paramFollows()
    {
        // A comma separates both parameters and challenges, so only looking ahead tells them
        // apart: in `Digest nonce="b", Basic realm="c"`, the token Basic is followed by r, not =,
        // and the position goes back to before Basic.
        const qsizetype saved = m_at;
        const bool param = !token().isEmpty() && take('=');
        m_at = saved;
        return param;
    }
    void skipTo(char c)
    {
        while (m_at < m_text.size() && m_text[m_at] != c)
            ++m_at;
    }

private:
    // A reference, not a copy: the text must outlive the scanner.
    const QByteArray &m_text;
    qsizetype m_at = 0;
};

// A token68 ("Negotiate abc==") reads as a parameter without a value, which is harmless:
// only Basic and Digest are answered.
void parseOne(const QByteArray &text, QList<AuthChallenge> &out)
{
    ChallengeScanner scan(text);
    while (!scan.atEnd()) {
        if (scan.take(','))
            continue;
        AuthChallenge challenge{scan.token().toLower(), {}};
        if (challenge.scheme.isEmpty()) {
            // Nothing readable as a scheme stands here, such as the last = of "abc==". Skipping to
            // the next comma keeps the outer loop from standing still.
            scan.skipTo(',');
            continue;
        }
        while (scan.paramFollows()) {
            const QByteArray name = scan.token().toLower();
            scan.take('=');
            challenge.params.insert(name, scan.value());
            if (!scan.take(','))
                break;
        }
        out.append(std::move(challenge));
    }
}

// No algorithm named means MD5. The -SESS variants use the same hash and differ only in how
// digestResponse() builds its first part.
std::optional<QCryptographicHash::Algorithm> hashOf(const QByteArray &algorithm)
{
    const QByteArray name = algorithm.toUpper();
    if (name.isEmpty() || name == "MD5" || name == "MD5-SESS")
        return QCryptographicHash::Md5;
    if (name == "SHA-256" || name == "SHA-256-SESS")
        return QCryptographicHash::Sha256;
    return std::nullopt;
}

QByteArray hex(QCryptographicHash::Algorithm hash, const QByteArray &data)
{
    return QCryptographicHash::hash(data, hash).toHex();
}

// The stronger hash first: a server may offer both, for clients that know only MD5.
int rank(const AuthChallenge &challenge)
{
    if (challenge.scheme != "digest")
        return challenge.scheme == "basic" ? 1 : 0;
    const std::optional<QCryptographicHash::Algorithm> hash = hashOf(challenge.params.value("algorithm"));
    // An algorithm that cannot be computed ranks 0, so takeChallenge() never picks it, and a Basic
    // challenge beside it wins.
    if (!hash)
        return 0;
    return *hash == QCryptographicHash::Sha256 ? 3 : 2;
}

QByteArray quoted(const QByteArray &text)
{
    QByteArray out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

QByteArray requestTarget(const QUrl &url)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    return target;
}

QByteArray randomNonce()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    // Four 32-bit words are 16 bytes, so 32 hex digits.
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
}

} // namespace

QList<AuthChallenge> parseChallenges(const QList<QByteArray> &headerValues)
{
    QList<AuthChallenge> challenges;
    for (const QByteArray &value : headerValues)
        parseOne(value, challenges);
    return challenges;
}

// The `response` value of a Digest header, in lower-case hex; empty when the algorithm is not
// known.
QByteArray digestResponse(const DigestInput &in)
{
    const std::optional<QCryptographicHash::Algorithm> hash = hashOf(in.algorithm);
    if (!hash)
        return {};
    QByteArray ha1 = hex(*hash, in.userName + ':' + in.realm + ':' + in.password);
    if (in.algorithm.toUpper().endsWith("-SESS"))
        ha1 = hex(*hash, ha1 + ':' + in.nonce + ':' + in.clientNonce);
    QByteArray a2 = in.method + ':' + in.uri;
    if (in.qop == "auth-int")
        a2 += ':' + hex(*hash, in.body);
    const QByteArray ha2 = hex(*hash, a2);
    // Without a qop the older, shorter form applies, which leaves out the nonce count and the
    // client nonce; digestHeader() then does not send those either.
    if (in.qop.isEmpty())
        return hex(*hash, ha1 + ':' + in.nonce + ':' + ha2);
    return hex(*hash, ha1 + ':' + in.nonce + ':' + in.nonceCount + ':' + in.clientNonce + ':' + in.qop + ':' + ha2);
}

QUrl originOf(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

DavAuth::DavAuth() : m_clientNonce(randomNonce) {}

void DavAuth::setCredentials(const QString &userName, const QString &password)
{
    m_userName = userName;
    m_password = password;
    // The next request starts over with Basic until a challenge is taken again.
    m_digest.reset();
}

QByteArray DavAuth::authorization(const QByteArray &method, const QUrl &url, const QByteArray &body, Sent &sent)
{
    sent = Sent::Nothing;
    if (!hasCredentials())
        return {};
    // A Digest server's answer is for it alone; any other gets what it got before.
    if (m_digest && originOf(url) == m_digest->origin) {
        sent = Sent::Digest;
        return digestHeader(method, url, body);
    }
    sent = Sent::Basic;
    return basicHeader();
}

bool DavAuth::takeChallenge(const QUrl &url, const QList<QByteArray> &headerValues, Sent sent)
{
    if (!hasCredentials())
        return false;
    const AuthChallenge *best = nullptr;
    const QList<AuthChallenge> challenges = parseChallenges(headerValues);
    // Only a strictly higher rank replaces the best so far, so of equals the first one offered
    // stays.
    for (const AuthChallenge &challenge : challenges)
        if (rank(challenge) > 0 && (best == nullptr || rank(challenge) > rank(*best)))
            best = &challenge;
    if (best == nullptr)
        return false;
    if (best->scheme == "basic") {
        // Basic went with the request already: it was refused.
        if (sent == Sent::Basic)
            return false;
        m_digest.reset();
        return true;
    }
    // A stale challenge means that the nonce ran out, not that the password was wrong, so a
    // refused Digest is tried again with the new nonce. Without that mark a second refusal is
    // final, which keeps the caller from repeating the same credentials.
    const bool stale = best->params.value("stale").compare("true", Qt::CaseInsensitive) == 0;
    if (sent == Sent::Digest && !stale)
        return false;
    const QList<QByteArray> qops = best->params.value("qop").split(',');
    QByteArray qop;
    for (const QByteArray &offered : qops) {
        const QByteArray name = offered.trimmed().toLower();
        // "auth" wins in whatever order the two are offered; "auth-int", which hashes the body as
        // well, is taken only where "auth" is absent. With no qop parameter this stays empty.
        if (name == "auth" || (name == "auth-int" && qop.isEmpty()))
            qop = name;
    }
    // The count starts at 0 with each new nonce, since it numbers the requests made with that
    // nonce.
    m_digest = Digest{originOf(url), best->params.value("realm"), best->params.value("nonce"),
                      best->params.value("opaque"), best->params.value("algorithm", "MD5"), qop,
                      best->params.value("userhash").compare("true", Qt::CaseInsensitive) == 0, 0};
    return true;
}

QByteArray DavAuth::digestHeader(const QByteArray &method, const QUrl &url, const QByteArray &body)
{
    Digest &digest = *m_digest;
    DigestInput in;
    in.algorithm = digest.algorithm;
    in.userName = m_userName.toUtf8();
    in.realm = digest.realm;
    in.password = m_password.toUtf8();
    in.method = method;
    in.uri = requestTarget(url);
    in.nonce = digest.nonce;
    // Raised before use and written as eight hex digits: the first request sends 00000001, the
    // tenth 0000000a.
    in.nonceCount = QByteArray::number(++digest.count, 16).rightJustified(8, '0');
    in.clientNonce = m_clientNonce();
    in.qop = digest.qop;
    in.body = body;
    QByteArray user = in.userName;
    // With userhash only the name in the header is hashed; in.userName stays plain for the
    // response. hashOf() has a value here, because takeChallenge() keeps only challenges whose
    // algorithm is known.
    if (digest.userHash)
        user = hex(*hashOf(digest.algorithm), in.userName + ':' + in.realm);
    QByteArray header = "Digest username=" + quoted(user) + ", realm=" + quoted(in.realm) + ", uri=" + quoted(in.uri)
                      + ", algorithm=" + in.algorithm + ", nonce=" + quoted(in.nonce);
    if (!in.qop.isEmpty())
        header += ", qop=" + in.qop + ", nc=" + in.nonceCount + ", cnonce=" + quoted(in.clientNonce);
    header += ", response=" + quoted(digestResponse(in));
    if (!digest.opaque.isEmpty())
        header += ", opaque=" + quoted(digest.opaque);
    if (digest.userHash)
        header += ", userhash=true";
    return header;
}

QByteArray DavAuth::basicHeader() const
{
    return "Basic " + (m_userName + QLatin1Char(':') + m_password).toUtf8().toBase64();
}

} // namespace quillfen::sync
