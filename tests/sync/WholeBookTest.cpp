// A sync from nothing reads the book's sync token and then every card by one
// addressbook-query; where a server does not play along, the sync-collection report from
// nothing does the job. Radicale plays along, so a small responder plays the servers
// that do not.
#include "ScriptedServer.h"
#include "SyncFixture.h"

namespace quillfen::sync::test {
namespace {

using Answer = ScriptedAnswer;

const QByteArray cardA = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:a\r\nFN:A\r\nN:A;;;;\r\nEND:VCARD\r\n";

QByteArray multistatus(const QByteArray &inside)
{
    return R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav">)" + inside
         + "</d:multistatus>";
}

QByteArray cardResponse(const char *name, const char *etag)
{
    return QByteArray("<d:response><d:href>/book/") + name + ".vcf</d:href><d:propstat><d:prop><d:getetag>\"" + etag
         + "\"</d:getetag><c:address-data>" + cardA + "</c:address-data></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
           "</d:propstat></d:response>";
}

const QByteArray reportsWithSync = R"(<d:supported-report-set><d:supported-report><d:report><d:sync-collection/>
    </d:report></d:supported-report></d:supported-report-set>)";
const Answer tokenGiven{207, multistatus(R"(<d:response><d:href>/book/</d:href><d:propstat><d:prop>
    <d:sync-token>token-before-query</d:sync-token>)" + reportsWithSync + R"(</d:prop><d:status>HTTP/1.1 200 OK</d:status>
    </d:propstat></d:response>)")};
const Answer tokenUnknown{207, multistatus(R"(<d:response><d:href>/book/</d:href><d:propstat><d:prop>
    <d:sync-token/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat><d:propstat><d:prop>)"
    + reportsWithSync + R"(</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>)")};
// A book whose reports do not include sync-collection.
const Answer tokenWithoutReport{207, multistatus(R"(<d:response><d:href>/book/</d:href><d:propstat><d:prop>
    <d:sync-token>token-before-query</d:sync-token><d:supported-report-set><d:supported-report><d:report>
    <c:addressbook-query/></d:report></d:supported-report></d:supported-report-set></d:prop>
    <d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>)")};
const Answer listing{207, multistatus(R"(<d:response><d:href>/book/a.vcf</d:href><d:propstat><d:prop>
    <d:getetag>"a1"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>)")};
const Answer refused{401, {}};

const Answer queryWhole{207, multistatus(cardResponse("a", "a1"))};
const Answer queryEmpty{207, multistatus({})};
const Answer queryPart{207, multistatus(cardResponse("a", "a1")
                                        + "<d:response><d:href>/book/</d:href><d:status>HTTP/1.1 507 Insufficient Storage"
                                          "</d:status></d:response>")};
const Answer queryRefused{400, {}};

const Answer syncFromNothing{207, multistatus(cardResponse("a", "a1") + cardResponse("b", "b1")
                                              + "<d:sync-token>token-of-report</d:sync-token>")};

// Answers PROPFIND, addressbook-query and sync-collection as told, and notes which of
// them it was asked, in order.
class FromNothingServer : public ScriptedServer {
public:
    FromNothingServer(Answer token, Answer query) : m_token(std::move(token)), m_query(std::move(query)) {}

    QStringList asked;

private:
    Answer answer(const QByteArray &head, const QByteArray &body) override
    {
        if (head.startsWith("propfind") && head.contains("\r\ndepth: 1")) {
            asked.append(QStringLiteral("listing"));
            return listing;
        }
        if (head.startsWith("propfind")) {
            asked.append(QStringLiteral("token"));
            return m_token;
        }
        if (body.contains("addressbook-query")) {
            asked.append(QStringLiteral("query"));
            return m_query;
        }
        if (body.contains("sync-collection")) {
            asked.append(QStringLiteral("sync-collection"));
            return syncFromNothing;
        }
        return {404, {}};
    }

    Answer m_token;
    Answer m_query;
};

struct FromNothingCase {
    const char *name;
    Answer token;
    Answer query;
    QStringList asked;        // what the client asks, in order
    DavError error;
    const char *syncToken;    // the token it comes back with
    QStringList hrefs;        // the cards it comes back with
    bool listed = false;      // the cards come from a listing, without their data
};

void PrintTo(const FromNothingCase &tested, std::ostream *out)
{
    *out << tested.name;
}

class FromNothing : public ::testing::TestWithParam<FromNothingCase> {};

TEST_P(FromNothing, TakesTheQueryOnlyWhenItIsWholeAndFallsBackOtherwise)
{
    const FromNothingCase &tested = GetParam();
    FromNothingServer server(tested.token, tested.query);
    ASSERT_TRUE(server.isListening());
    const auto client = loggedInClient();

    const DavResult<SyncDelta> delta = client->changesSince(server.book(), QString());
    EXPECT_EQ(server.asked, tested.asked);
    ASSERT_EQ(delta.outcome.error, tested.error) << delta.outcome.message.toStdString();
    if (!delta.ok())
        return;
    EXPECT_TRUE(delta.value.fullResync);
    EXPECT_EQ(delta.value.syncToken, QLatin1String(tested.syncToken));
    QStringList hrefs;
    for (const CardRef &card : delta.value.changed) {
        hrefs.append(card.href);
        EXPECT_EQ(card.data, tested.listed ? QByteArray() : cardA) << card.href.toStdString();
    }
    EXPECT_EQ(hrefs, tested.hrefs);
}

const QStringList onlyA{QStringLiteral("/book/a.vcf")};
const QStringList aAndB{QStringLiteral("/book/a.vcf"), QStringLiteral("/book/b.vcf")};
const QStringList tokenThenQuery{QStringLiteral("token"), QStringLiteral("query")};
const QStringList allThree{QStringLiteral("token"), QStringLiteral("query"), QStringLiteral("sync-collection")};

INSTANTIATE_TEST_SUITE_P(
    WholeBook, FromNothing,
    ::testing::Values(
        FromNothingCase{"token_then_every_card", tokenGiven, queryWhole, tokenThenQuery, DavError::None,
                        "token-before-query", onlyA},
        FromNothingCase{"no_token_on_the_book", tokenUnknown, queryWhole,
                        {QStringLiteral("token"), QStringLiteral("sync-collection")}, DavError::None, "token-of-report", aAndB},
        FromNothingCase{"query_refused", tokenGiven, queryRefused, allThree, DavError::None, "token-of-report", aAndB},
        // A server that reads a query without a filter as asking for nothing.
        FromNothingCase{"query_answers_nothing", tokenGiven, queryEmpty, allThree, DavError::None, "token-of-report", aAndB},
        FromNothingCase{"query_answers_a_part", tokenGiven, queryPart, allThree, DavError::None, "token-of-report", aAndB},
        // The report goes only to a book that lists it: the others are listed.
        FromNothingCase{"report_not_offered", tokenWithoutReport, queryRefused,
                        {QStringLiteral("token"), QStringLiteral("query"), QStringLiteral("listing")}, DavError::None,
                        "", onlyA, true},
        // Asking again in another way cannot help with a refused password.
        FromNothingCase{"password_refused", refused, queryWhole, {QStringLiteral("token")}, DavError::Unauthorized, "", {}}),
    [](const auto &tested) { return std::string(tested.param.name); });

} // namespace
} // namespace quillfen::sync::test
