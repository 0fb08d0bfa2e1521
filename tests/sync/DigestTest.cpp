// Digest login as servers ask for it: every request answered, the nonce used again with
// a growing count, a stale nonce replaced, the stronger hash taken, a wrong password
// refused without end. The server here judges each answer with its own arithmetic; the
// answers themselves are checked against the examples of RFC 7616.
#include "SyncFixture.h"

#include "DavAuth.h"
#include "ScriptedServer.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace quillfen::sync::test {
namespace {

const QByteArray rfcNonce = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
const QByteArray rfcOpaque = "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS";
// The response hash covers the client's nonce, so the expected responses can be reproduced only
// with this fixed value.
const QByteArray rfcClientNonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";

// Names are lowercased, values keep their case, and a repeated name keeps its last value. The
// scheme word needs no cutting off, since no equals sign follows it.
QHash<QByteArray, QByteArray> paramsOf(const QByteArray &header)
{
    QHash<QByteArray, QByteArray> params;
    // The quoted form is tried first, so a comma inside quotes belongs to the value: uri="/a,b",
    // nc=00000001 gives /a,b and 00000001.
    static const QRegularExpression pair(QStringLiteral(R"re((\w+)=(?:"((?:[^"\\]|\\.)*)"|([^,\s]*)))re"));
    auto matches = pair.globalMatch(QString::fromLatin1(header));
    while (matches.hasNext()) {
        const QRegularExpressionMatch m = matches.next();
        params.insert(m.captured(1).toLatin1().toLower(),
                      (m.capturedLength(2) > 0 ? m.captured(2) : m.captured(3)).toLatin1());
    }
    return params;
}

TEST(DigestAnswer, GivesTheExamplesOfTheRfc)
{
    for (const auto &[algorithm, expected] :
         {std::pair<QByteArray, QByteArray>{"MD5", "8ca523f5e9506fed4657c9700eebdbec"},
          {"SHA-256", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"}}) {
        DavAuth auth;
        auth.setCredentials(QStringLiteral("Mufasa"), QStringLiteral("Circle of Life"));
        auth.setClientNonceSource([] { return rfcClientNonce; });
        const QByteArray challenge = "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm="
                                   + algorithm + ", nonce=\"" + rfcNonce + "\", opaque=\"" + rfcOpaque + "\"";
        const QUrl url(QStringLiteral("https://www.example.org/dir/index.html"));
        // Sent::Nothing says that the refused request carried no login, so this challenge is a
        // reason to answer and not a verdict on the password.
        ASSERT_TRUE(auth.takeChallenge(url, {challenge}, DavAuth::Sent::Nothing));

        DavAuth::Sent sent = DavAuth::Sent::Nothing;
        const QHash<QByteArray, QByteArray> first = paramsOf(auth.authorization("GET", url, {}, sent));
        EXPECT_EQ(sent, DavAuth::Sent::Digest);
        EXPECT_EQ(first.value("response"), expected) << algorithm.constData();
        EXPECT_EQ(first.value("nc"), "00000001");
        EXPECT_EQ(first.value("qop"), "auth");
        EXPECT_EQ(first.value("uri"), "/dir/index.html");
        EXPECT_EQ(first.value("opaque"), rfcOpaque);
        EXPECT_EQ(first.value("username"), "Mufasa");

        // The same nonce again, counted on; another server gets none of it.
        const QHash<QByteArray, QByteArray> second = paramsOf(auth.authorization("GET", url, {}, sent));
        EXPECT_EQ(second.value("nonce"), rfcNonce);
        EXPECT_EQ(second.value("nc"), "00000002");
        EXPECT_NE(second.value("response"), expected);
        EXPECT_FALSE(auth.authorization("GET", QUrl(QStringLiteral("https://elsewhere.example.org/dir/")), {}, sent)
                         .startsWith("Digest"));
        // Refused without the word stale: the password is wrong, no new attempt.
        EXPECT_FALSE(auth.takeChallenge(url, {challenge}, DavAuth::Sent::Digest));
        EXPECT_TRUE(auth.takeChallenge(url, {challenge + ", stale=true"}, DavAuth::Sent::Digest));
    }
}

TEST(AuthChallenges, AreReadWhereOneHeaderHoldsSeveral)
{
    // A comma separates parameters as well as challenges and can also stand inside quotes. A word
    // followed by a space and not by an equals sign is what opens a new challenge here.
    const QList<AuthChallenge> challenges = parseChallenges(
        {"Basic realm=\"a, b\", Digest realm=\"x\", nonce=\"n,1\", qop=\"auth,auth-int\", algorithm=MD5",
         "Negotiate abc==, Digest realm=\"x\",nonce=n2,algorithm=SHA-256,stale=TRUE"});
    ASSERT_EQ(challenges.size(), 4);
    EXPECT_EQ(challenges[0].scheme, "basic");
    EXPECT_EQ(challenges[0].params.value("realm"), "a, b");
    EXPECT_EQ(challenges[1].scheme, "digest");
    EXPECT_EQ(challenges[1].params.value("nonce"), "n,1");
    EXPECT_EQ(challenges[1].params.value("qop"), "auth,auth-int");
    EXPECT_EQ(challenges[1].params.value("algorithm"), "MD5");
    // The text after Negotiate is a bare token, whose equals signs must not be taken for a
    // parameter or hide the Digest challenge behind it.
    EXPECT_EQ(challenges[2].scheme, "negotiate");
    EXPECT_EQ(challenges[3].params.value("nonce"), "n2");
    EXPECT_EQ(challenges[3].params.value("stale"), "TRUE");
}

// A server that wants Digest with the given algorithms and replaces its nonce, calling
// the old one stale, after `staleAfter` uses of it.
class DigestServer : public ScriptedServer {
public:
    // The algorithms are offered in the order given. With staleAfter at 0 the nonce is kept for
    // good.
    DigestServer(QList<QByteArray> algorithms, int staleAfter)
        : m_algorithms(std::move(algorithms)), m_staleAfter(staleAfter)
    {
    }

    // Counts each 401, those for a missing login and a stale nonce included, whereas accepted and
    // the lists below grow only with a 207.
    int refusals = 0;
    int accepted = 0;
    QByteArrayList algorithmsUsed;
    QByteArrayList counts;
    QByteArrayList nonces;

protected:
    ScriptedAnswer answer(const QByteArray &, const QByteArray &) override
    {
        const QByteArrayList line = receivedHead().left(receivedHead().indexOf("\r\n")).split(' ');
        const QByteArray method = line.value(0);
        const QByteArray target = line.value(1);
        const QByteArray authorization = header("authorization");
        if (!authorization.startsWith("Digest "))
            return challenge(false);
        const QHash<QByteArray, QByteArray> p = paramsOf(authorization.mid(7));
        const QByteArray algorithm = p.value("algorithm", "MD5");
        const auto hash = algorithm == "SHA-256" ? QCryptographicHash::Sha256 : QCryptographicHash::Md5;
        const auto h = [hash](const QByteArray &data) { return QCryptographicHash::hash(data, hash).toHex(); };
        // Built from the server's own user, realm, password and nonce; from the login header come
        // just the count and the client's nonce. A client that hashed another target or nonce
        // therefore cannot match.
        const QByteArray expected =
            h(h("alice:test realm:" + QByteArray(RadicaleServer::password)) + ':' + m_nonce + ':' + p.value("nc") + ':'
              + p.value("cnonce") + ":auth:" + h(method + ':' + target));
        bool newCount = false;
        // The count is hexadecimal, so 0000000a is 10. It has to be above the last one taken: a
        // repeat is refused, a gap is let through.
        const quint32 count = p.value("nc").toUInt(&newCount, 16);
        newCount = newCount && count > m_lastCount;
        if (p.value("nonce") != m_nonce || p.value("uri") != target || p.value("response") != expected
            || p.value("username") != "alice" || !m_algorithms.contains(algorithm) || !newCount)
            return challenge(false);
        m_lastCount = count;
        // The nonce is replaced by a right answer that comes once too often. With staleAfter 2,
        // uses 1 and 2 are accepted; use 3 is refused with stale=true and nonce-1, and the repeat
        // under that nonce is use 1 again.
        if (++m_uses > m_staleAfter && m_staleAfter > 0) {
            m_nonce = "nonce-" + QByteArray::number(++m_nonces);
            m_uses = 0;
            // A count belongs to its nonce; without this reset, 00000001 under the new nonce would
            // be refused as a repeat.
            m_lastCount = 0;
            return challenge(true);
        }
        ++accepted;
        algorithmsUsed.append(algorithm);
        counts.append(p.value("nc"));
        nonces.append(p.value("nonce"));
        return {207, R"(<d:multistatus xmlns:d="DAV:"><d:response><d:href>/book/a.vcf</d:href><d:propstat><d:prop>)"
                     R"(<d:getetag>"1"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>)"
                     R"(</d:response></d:multistatus>)"};
    }

private:
    QByteArray header(const QByteArray &name) const
    {
        // The line is lowercased just for the comparison, so name must be given in lower case
        // while the value keeps its own. trimmed() also takes off the carriage return left by the
        // split.
        for (const QByteArray &line : receivedHead().split('\n'))
            if (line.toLower().startsWith(name + ':'))
                return line.mid(name.size() + 1).trimmed();
        return {};
    }

    ScriptedAnswer challenge(bool stale)
    {
        ++refusals;
        QByteArray headers;
        // One header for each algorithm, all with the same nonce. The case StrongerOfTwo lists MD5
        // first, so a client that took the first offer would fail it.
        for (const QByteArray &algorithm : m_algorithms)
            headers += "WWW-Authenticate: Digest realm=\"test realm\", qop=\"auth\", algorithm=" + algorithm
                     + ", nonce=\"" + m_nonce + "\", opaque=\"o\"" + (stale ? ", stale=true" : "") + "\r\n";
        return {401, {}, headers};
    }

    QList<QByteArray> m_algorithms;
    int m_staleAfter;
    QByteArray m_nonce = "nonce-0";
    int m_nonces = 0;
    int m_uses = 0;
    quint32 m_lastCount = 0;
};

struct DigestCase {
    const char *name;
    QList<QByteArray> offered;
    int staleAfter;
    QByteArray used;
    int refusals;  // what four requests cost beyond themselves
    QByteArrayList counts;
};

void PrintTo(const DigestCase &c, std::ostream *out)
{
    *out << c.name;
}

class DigestLogin : public ::testing::TestWithParam<DigestCase> {};

TEST_P(DigestLogin, AnswersEveryRequest)
{
    const DigestCase &c = GetParam();
    DigestServer server(c.offered, c.staleAfter);
    const auto client = loggedInClient();
    // One client makes all four requests, so the nonce and its count carry over from one to the
    // next.
    for (int i = 0; i < 4; ++i) {
        const DavResult<QList<CardRef>> listed = client->listCards(server.book());
        ASSERT_TRUE(listed.ok()) << "request " << i << ": " << listed.outcome.message.toStdString();
        EXPECT_EQ(listed.value.size(), 1);
    }
    EXPECT_EQ(server.accepted, 4);
    EXPECT_EQ(server.refusals, c.refusals);
    EXPECT_EQ(server.algorithmsUsed, QByteArrayList(4, c.used));
    EXPECT_EQ(server.counts, c.counts);
}

// Each case pays one refusal for the first request, sent without a login. StaleNonce pays a
// second: requests 1 and 2 use counts 1 and 2, request 3 is refused with count 3 and repeated with
// count 1 on the new nonce, request 4 uses count 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, DigestLogin,
    ::testing::Values(
        DigestCase{"Md5", {"MD5"}, 0, "MD5", 1, {"00000001", "00000002", "00000003", "00000004"}},
        DigestCase{"Sha256", {"SHA-256"}, 0, "SHA-256", 1, {"00000001", "00000002", "00000003", "00000004"}},
        DigestCase{"StrongerOfTwo", {"MD5", "SHA-256"}, 0, "SHA-256", 1, {"00000001", "00000002", "00000003", "00000004"}},
        DigestCase{"StaleNonce", {"MD5"}, 2, "MD5", 2, {"00000001", "00000002", "00000001", "00000002"}}),
    [](const ::testing::TestParamInfo<DigestCase> &param) { return std::string(param.param.name); });

TEST(DigestLoginRefused, SaysThePasswordIsWrongAfterOneAnswer)
{
    DigestServer server({"MD5"}, 0);
    const auto client = loggedInClient(QStringLiteral("wrong password"));
    const DavResult<QList<CardRef>> listed = client->listCards(server.book());
    EXPECT_EQ(listed.outcome.error, DavError::Unauthorized) << listed.outcome.message.toStdString();
    // One refusal for the request without a login and one for the wrong answer; a client that kept
    // trying would push this higher.
    EXPECT_EQ(server.refusals, 2);
    EXPECT_EQ(server.accepted, 0);
}

} // namespace
} // namespace quillfen::sync::test
