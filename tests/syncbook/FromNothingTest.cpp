// A sync from nothing takes the server's cards into the book while it is still reading
// the answer that carries them. An answer that turns out not to stand for the whole
// address book (it breaks off, or is only a part of it) leaves what it brought, and the
// sync-collection report from nothing finishes the job: every card once, the report's
// token kept. Radicale answers whole, so a small responder plays the servers that do not.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>
#include <string>

#include "CardDavClient.h"
#include "Registry.h"
#include "ScriptedServer.h"
#include "SyncBookFixture.h"
#include "SyncEngine.h"
#include "VCardMapping.h"
#include "WabChanges.h"
#include "WabObj.h"

namespace quillfen::syncbook::test {
namespace {

using sync::test::ScriptedAnswer;

QByteArray multistatus(const QByteArray &inside)
{
    return R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav">)" + inside
         + "</d:multistatus>";
}

QByteArray card(const char *name)
{
    return QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:uid-") + name + "\r\nFN:" + name + "\r\nN:" + name
         + ";;;;\r\nEND:VCARD\r\n";
}

// A card's response, with its data or, as some servers answer a query, without it.
QByteArray cardResponse(const char *name, bool withData = true)
{
    return QByteArray("<d:response><d:href>/book/") + name + ".vcf</d:href><d:propstat><d:prop><d:getetag>\"" + name
         + "-1\"</d:getetag>" + (withData ? "<c:address-data>" + card(name) + "</c:address-data>" : QByteArray())
         + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

// The book's token, and sync-collection among its reports.
const ScriptedAnswer tokenGiven{207, multistatus(R"(<d:response><d:href>/book/</d:href><d:propstat><d:prop>
    <d:sync-token>token-before-query</d:sync-token><d:supported-report-set><d:supported-report><d:report>
    <d:sync-collection/></d:report></d:supported-report></d:supported-report-set></d:prop>
    <d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>)")};
const ScriptedAnswer syncFromNothing{207, multistatus(cardResponse("Ann") + cardResponse("Bob") + cardResponse("Cy")
                                                      + "<d:sync-token>token-of-report</d:sync-token>")};
const ScriptedAnswer bobFetched{207, multistatus(cardResponse("Bob"))};

// Answers the sync token, the addressbook-query as told, the multiget with Bob and the
// sync-collection report with every card; notes what it was asked, in order.
class FromNothingServer : public sync::test::ScriptedServer {
public:
    explicit FromNothingServer(ScriptedAnswer query) : m_query(std::move(query)) {}

    QStringList asked;

private:
    ScriptedAnswer answer(const QByteArray &head, const QByteArray &body) override
    {
        const auto note = [this](const char *what, const ScriptedAnswer &answer) {
            asked.append(QLatin1String(what));
            return answer;
        };
        if (head.startsWith("propfind"))
            return note("token", tokenGiven);
        if (body.contains("addressbook-query"))
            return note("query", m_query);
        if (body.contains("addressbook-multiget"))
            return note("multiget", bobFetched);
        if (body.contains("sync-collection"))
            return note("sync-collection", syncFromNothing);
        return note("other", {404, {}});
    }

    ScriptedAnswer m_query;
};

struct FromNothingCase {
    const char *name;
    QByteArray query;         // the addressbook-query's answer
    QStringList asked;
    QStringList contacts;     // in the book afterwards, each once
    const char *syncToken;    // kept in the book
    int received;             // entries written, each card once however it came
};

void PrintTo(const FromNothingCase &tested, std::ostream *out)
{
    *out << tested.name;
}

class FromNothing : public ::testing::TestWithParam<FromNothingCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_NO_FATAL_FAILURE(useBuiltLibrary(dir));
    }

    void TearDown() override
    {
        wab::FinalizeWabObj();
        platform::RedirectHives({});
    }

    QTemporaryDir dir;
};

QStringList names(const wab::TWAB &book)
{
    QStringList result;
    for (int i = 0; i < book.ContactCount(); ++i)
        result.append(QString::fromStdString(book.Contacts(i)->GetProp(vcard::tags::DisplayName).ToTextLenient()));
    result.sort();
    return result;
}

TEST_P(FromNothing, TakesTheCardsInWhileReadingAndFinishesByTheReportWhereTheAnswerFallsShort)
{
    const FromNothingCase &tested = GetParam();
    FromNothingServer server({207, tested.query});
    ASSERT_TRUE(server.isListening());
    const std::string path = dir.filePath(QStringLiteral("book.wab")).toStdString();
    {
        const auto book = std::make_unique<wab::TWAB>(path);
        sync::CardDavClient client;
        client.setTimeout(std::chrono::seconds(10));
        SyncAccount account;
        account.server = server.book().resolved(QUrl(QStringLiteral("/")));
        account.collection = server.book();
        account.userName = QStringLiteral("user");
        SyncEngine engine(*book, path, client, account, [] { return PasswordAnswer{true, QStringLiteral("pw"), {}}; });
        const SyncSummary summary = engine.run();
        ASSERT_TRUE(summary.completed) << summary.text().toStdString();
        EXPECT_EQ(summary.received, tested.received) << summary.text().toStdString();
    }
    EXPECT_EQ(server.asked, tested.asked);
    const auto book = std::make_unique<wab::TWAB>(path);
    EXPECT_EQ(names(*book), tested.contacts);
    EXPECT_EQ(wab::TWABChanges(*book).Setting(keys::SyncToken), std::optional<std::string>(tested.syncToken));
}

const QStringList tokenThenQuery{QStringLiteral("token"), QStringLiteral("query")};
const QStringList thenTheReport{QStringLiteral("token"), QStringLiteral("query"), QStringLiteral("sync-collection")};
const QStringList annAndBob{QStringLiteral("Ann"), QStringLiteral("Bob")};
const QStringList everyone{QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("Cy")};

INSTANTIATE_TEST_SUITE_P(
    Answers, FromNothing,
    ::testing::Values(
        FromNothingCase{"whole", multistatus(cardResponse("Ann") + cardResponse("Bob")), tokenThenQuery, annAndBob,
                        "token-before-query", 2},
        FromNothingCase{"a_card_without_its_data_is_fetched", multistatus(cardResponse("Ann") + cardResponse("Bob", false)),
                        {QStringLiteral("token"), QStringLiteral("query"), QStringLiteral("multiget")}, annAndBob,
                        "token-before-query", 2},
        // The cards before the break are taken in; the report does not bring them twice.
        FromNothingCase{"breaks_off", multistatus(cardResponse("Ann") + cardResponse("Bob")).chopped(30), thenTheReport,
                        everyone, "token-of-report", 3},
        FromNothingCase{"a_part_of_the_book",
                        multistatus(cardResponse("Ann") + "<d:response><d:href>/book/</d:href><d:status>HTTP/1.1 507 "
                                                          "Insufficient Storage</d:status></d:response>"),
                        thenTheReport, everyone, "token-of-report", 3},
        FromNothingCase{"no_card", multistatus({}), thenTheReport, everyone, "token-of-report", 3}),
    [](const auto &tested) { return std::string(tested.param.name); });

} // namespace
} // namespace quillfen::syncbook::test
