// When the server goes away, hangs, or the user gives up: the client says what happened
// and the same call succeeds once the server is back.
#include "SyncFixture.h"

#include <QElapsedTimer>
#include <QTimer>

namespace quillfen::sync::test {
namespace {

using FailureTest = RadicaleTest;

// A card of several megabytes, so that its upload takes many writes.
QByteArray bigCard()
{
    // 6 MiB is 6291456 bytes, a multiple of three, so the base64 text is exactly 8388608
    // characters with no padding.
    QByteArray photo(6 * 1024 * 1024, '\0');
    // The bytes follow from the index alone, so each run uploads the same card: 0, 138, 25 and so
    // on, all below 251.
    for (qsizetype i = 0; i < photo.size(); ++i)
        photo[i] = char((i * 7919) % 251);
    const QByteArray base64 = photo.toBase64();
    QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:big\r\nFN:Big Picture\r\nN:Picture;Big;;;\r\nPHOTO;ENCODING=b;TYPE=JPEG:";
    // Each continuation line is a space and up to 74 characters, 75 in all, the folding width of
    // vCard. The first piece follows the PHOTO header directly, and the last one holds the
    // remaining 42 characters.
    for (qsizetype i = 0; i < base64.size(); i += 74)
        card += (i == 0 ? QByteArray() : QByteArray("\r\n ")) + base64.mid(i, 74);
    card += "\r\nEND:VCARD\r\n";
    return card;
}

TEST_F(FailureTest, ServerKilledMidUploadThenRestartedTheRetryCompletes)
{
    const QUrl book = makeBook();
    const QByteArray card = bigCard();
    bool killedMidway = false;
    const QMetaObject::Connection killer =
        QObject::connect(client.get(), &CardDavClient::uploadProgress, [&](qint64 sent, qint64 total) {
            // The signal arrives while createCard() is still waiting, so the kill lands inside the
            // upload. Both bounds are needed: something must have been sent and something must be
            // left. The flag keeps later signals from killing again.
            if (!killedMidway && sent > 0 && sent < total) {
                killedMidway = true;
                server->kill();
            }
        });

    const DavResult<PutResult> interrupted = client->createCard(book, QStringLiteral("big.vcf"), card);
    QObject::disconnect(killer);
    // Without a report from the middle of the upload the server was never killed, and the checks
    // below would prove nothing.
    ASSERT_TRUE(killedMidway);
    EXPECT_EQ(interrupted.outcome.error, DavError::NetworkError) << interrupted.outcome.message.toStdString();
    EXPECT_TRUE(interrupted.outcome.message.contains(QStringLiteral("Could not talk to the server")))
        << interrupted.outcome.message.toStdString();
    EXPECT_FALSE(server->running());

    // A restart keeps the port and the storage folder, so the book URL from before the kill still
    // holds.
    const QString problem = server->start();
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();

    // Nothing half-written was left behind, so the retry as new goes through.
    const DavResult<QList<CardRef>> before = client->listCards(book);
    ASSERT_TRUE(before.ok()) << before.outcome.message.toStdString();
    EXPECT_TRUE(before.value.isEmpty());

    const DavResult<PutResult> retried = client->createCard(book, QStringLiteral("big.vcf"), card);
    ASSERT_TRUE(retried.ok()) << retried.outcome.message.toStdString();
    const DavResult<QList<CardRef>> after = client->listCards(book);
    ASSERT_TRUE(after.ok());
    // Exactly one card, with the href and tag the retry returned: the interrupted attempt added no
    // second one.
    EXPECT_EQ(after.value, (QList<CardRef>{{retried.value.href, retried.value.etag}}));
    const DavResult<MultigetResult> fetched = client->fetchCards(book, {retried.value.href});
    ASSERT_TRUE(fetched.ok());
    ASSERT_EQ(fetched.value.cards.size(), 1);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two cards of more than 8 MB each.
    EXPECT_TRUE(cardLines(fetched.value.cards[0].data) == cardLines(card));
}

TEST_F(FailureTest, ServerThatAnswersNothingTimesOut)
{
    const QUrl book = makeBook();
    // Set only after makeBook(), so that the short limit applies to the frozen request and not to
    // the preparation.
    client->setTimeout(std::chrono::milliseconds(700));
    // A stopped process keeps its listening socket, so the system can still accept the connection.
    // The client then waits for an answer that does not come, which is a timeout and not a refused
    // connection.
    server->freeze();
    const DavResult<QList<CardRef>> frozen = client->listCards(book);
    server->thaw();
    EXPECT_EQ(frozen.outcome.error, DavError::Timeout);
    EXPECT_TRUE(frozen.outcome.message.contains(QStringLiteral("did not answer within 0.7 seconds")))
        << frozen.outcome.message.toStdString();

    // A generous limit again, as the server has just been resumed and may be slow to answer.
    client->setTimeout(std::chrono::seconds(30));
    const DavResult<QList<CardRef>> thawed = client->listCards(book);
    EXPECT_TRUE(thawed.ok()) << thawed.outcome.message.toStdString();
}

TEST_F(FailureTest, CancelStopsTheWaitingRequestAndLaterOnesUntilReset)
{
    const QUrl book = makeBook();
    server->freeze();
    // The timer fires from the event loop that runs while listCards() waits, about 300 ms into the
    // call.
    QTimer::singleShot(300, client.get(), [&] { client->cancel(); });
    QElapsedTimer clock;
    clock.start();
    const DavResult<QList<CardRef>> cancelled = client->listCards(book);
    EXPECT_EQ(cancelled.outcome.error, DavError::Cancelled);
    // A wide margin over the 300 ms, so that a slow machine does not fail the test.
    EXPECT_LT(clock.elapsed(), 10000);
    server->thaw();

    // The server answers again by now, so this Cancelled comes from the state the client keeps,
    // not from the network.
    const DavResult<PutResult> later = client->createCard(book, QStringLiteral("a.vcf"), vcard3(QStringLiteral("a"), QStringLiteral("A")));
    EXPECT_EQ(later.outcome.error, DavError::Cancelled);
    // The cancelled call must not have stored the card either, which also leaves the name free for
    // the creation below.
    EXPECT_TRUE(serverCopy(book, book.path() + QStringLiteral("a.vcf")).isEmpty());

    client->resetCancellation();
    EXPECT_TRUE(client->createCard(book, QStringLiteral("a.vcf"), vcard3(QStringLiteral("a"), QStringLiteral("A"))).ok());
}

TEST_F(FailureTest, ServerDownIsANetworkFailureAndUpAgainWorks)
{
    const QUrl book = makeBook();
    server->stop();
    const DavResult<DiscoveryInfo> down = client->discover(server->baseUrl());
    EXPECT_EQ(down.outcome.error, DavError::NetworkError);
    EXPECT_TRUE(down.outcome.message.contains(server->baseUrl().host())) << down.outcome.message.toStdString();

    // start() returns an empty string on success and a description of the problem otherwise.
    ASSERT_TRUE(server->start().isEmpty());
    const DavResult<DiscoveryInfo> up = client->discover(server->baseUrl());
    ASSERT_TRUE(up.ok()) << up.outcome.message.toStdString();
    ASSERT_EQ(up.value.addressBooks.size(), 1);
    // The URL compares equal only because the restarted server listens on its former port.
    EXPECT_EQ(up.value.addressBooks[0].url, book);
}

} // namespace
} // namespace quillfen::sync::test
