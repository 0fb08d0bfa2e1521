// Listing a book and fetching its cards, in batches, byte for byte as stored.
#include "SyncFixture.h"

#include <QDir>
#include <QFile>
#include <QSet>

namespace quillfen::sync::test {
namespace {

using ListingTest = RadicaleTest;

TEST_F(ListingTest, ListingGivesEveryCardWithItsTagAndNotTheBook)
{
    const QUrl book = makeBook();
    QList<CardRef> put;
    // A space and a percent sign have to be escaped once, not twice: d%e.vcf travels as d%25e.vcf.
    // Names escaped wrongly would come back as other paths.
    const QStringList names{QStringLiteral("a.vcf"), QStringLiteral("b c.vcf"), QStringLiteral("d%e.vcf")};
    for (const QString &name : names) {
        const DavResult<PutResult> result = client->createCard(book, name, vcard3(name, name));
        ASSERT_TRUE(result.ok()) << result.outcome.message.toStdString();
        put.append({result.value.href, result.value.etag});
    }
    // A card in another book is not listed.
    putNew(makeBook(QStringLiteral("other")), QStringLiteral("z.vcf"), vcard3(QStringLiteral("z"), QStringLiteral("Z")));

    const DavResult<QList<CardRef>> listed = client->listCards(book);
    ASSERT_TRUE(listed.ok()) << listed.outcome.message.toStdString();
    // Three, not four or five: neither the card in the other book nor the entry for the collection
    // itself may be counted.
    ASSERT_EQ(listed.value.size(), 3);
    QSet<QString> listedPaths;
    for (const CardRef &card : listed.value) {
        // The same path can be escaped in more than one way, so both sides are compared fully
        // decoded.
        listedPaths.insert(QUrl(card.href).path(QUrl::FullyDecoded));
        const auto same = std::find_if(put.begin(), put.end(), [&](const CardRef &p) {
            return QUrl(p.href).path(QUrl::FullyDecoded) == QUrl(card.href).path(QUrl::FullyDecoded);
        });
        // This has to stop the test, since the next line reads through the iterator.
        ASSERT_NE(same, put.end()) << card.href.toStdString();
        EXPECT_EQ(card.etag, same->etag);
    }
    EXPECT_TRUE(listedPaths.contains(book.path() + QStringLiteral("b c.vcf")));
    EXPECT_TRUE(listedPaths.contains(book.path() + QStringLiteral("d%e.vcf")));
}

TEST_F(ListingTest, EmptyBookListsNothing)
{
    // A new book still exists as a collection, and a client that took the collection's own entry
    // for a card would list one here.
    const DavResult<QList<CardRef>> listed = client->listCards(makeBook());
    ASSERT_TRUE(listed.ok());
    EXPECT_TRUE(listed.value.isEmpty());
}

TEST_F(ListingTest, MultigetOfAThousandCardsInBatches)
{
    constexpr int count = 1000;
    const QUrl book = makeBook(QStringLiteral("many"));
    // Seeded straight into the server's storage folder: a thousand uploads would take
    // the server half a minute, and what is measured here is reading them back.
    const QDir folder(server->folder() + QStringLiteral("/storage/collection-root/alice/many"));
    ASSERT_TRUE(folder.exists()) << "the server keeps its books elsewhere: " << folder.path().toStdString();
    // Each QFile is closed at the end of its round, so the contents are on disk before the listing
    // asks for them.
    for (int i = 0; i < count; ++i) {
        QFile file(folder.filePath(QStringLiteral("card-%1.vcf").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(vcard3(QStringLiteral("card-%1").arg(i), QStringLiteral("Person %1").arg(i)));
    }

    const DavResult<QList<CardRef>> listed = client->listCards(book);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed.value.size(), count);

    QStringList hrefs;
    for (const CardRef &card : listed.value)
        hrefs.append(card.href);
    // One href the server has no card for. It must end up in the missing list without failing the
    // call or its batch.
    hrefs.append(book.path() + QStringLiteral("never-there.vcf"));

    QList<std::pair<int, int>> progress;
    QObject::connect(client.get(), &CardDavClient::cardsFetched, [&](int done, int total) { progress.append({done, total}); });
    client->setMultigetBatchSize(150);
    const DavResult<MultigetResult> fetched = client->fetchCards(book, hrefs);
    ASSERT_TRUE(fetched.ok()) << fetched.outcome.message.toStdString();
    EXPECT_EQ(fetched.value.missing, QStringList{book.path() + QStringLiteral("never-there.vcf")});
    ASSERT_EQ(fetched.value.cards.size(), count);

    QSet<QString> bodies;
    for (const Card &card : fetched.value.cards) {
        // The hrefs are compared as plain strings, so the fetched cards must carry the same
        // spelling as the listing. The tags must agree too, as nothing changed in between.
        const auto ref = std::find_if(listed.value.begin(), listed.value.end(),
                                      [&](const CardRef &r) { return r.href == card.href; });
        ASSERT_NE(ref, listed.value.end());
        EXPECT_EQ(card.etag, ref->etag);
        // Collecting the bodies in a set makes the check independent of the order in which cards
        // come back. There are 1000 cards and 1000 different bodies to find, so a card delivered
        // twice would leave another one out and fail below.
        bodies.insert(cardLines(card.data).join(QLatin1Char('\n')));
    }
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(bodies.contains(cardLines(vcard3(QStringLiteral("card-%1").arg(i), QStringLiteral("Person %1").arg(i)))
                                        .join(QLatin1Char('\n'))))
            << i;

    // 1001 hrefs in batches of 150: seven requests, the last one short.
    ASSERT_EQ(progress.size(), 7);
    EXPECT_EQ(progress.front(), std::make_pair(150, count + 1));
    // The progress counts hrefs asked for, not cards received: it ends at 1001 although only 1000
    // cards exist.
    EXPECT_EQ(progress.back(), std::make_pair(count + 1, count + 1));
}

// What the report carries is the card as the server serves it, line ends included,
// and the same card as was put.
TEST_F(ListingTest, FetchedCardsAreTheCardsThatWerePut)
{
    const QUrl book = makeBook();
    // The CRLF followed by a space is a fold inside NOTE, and unfolding removes all three
    // characters. The ampersand and the angle brackets must survive the XML of the report.
    const QByteArray folded = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:f1\r\nFN:Fold\r\nNOTE:a long note that goes on\r\n "
                              "and on over a folded line & <angle> brackets\r\nEND:VCARD\r\n";
    const QByteArray cards[] = {vcard3(QStringLiteral("v3"), QStringLiteral("Three")),
                                vcard4(QStringLiteral("v4"), QStringLiteral("J\u00fcrgen \u00d8rsted")), folded};
    QStringList hrefs;
    int n = 0;
    for (const QByteArray &data : cards) {
        // The files are named c0.vcf, c1.vcf and c2.vcf in the order of the array, so position i
        // in hrefs belongs to cards[i].
        const DavResult<PutResult> put = client->createCard(book, QStringLiteral("c%1.vcf").arg(n++), data);
        ASSERT_TRUE(put.ok());
        hrefs.append(put.value.href);
    }
    const DavResult<MultigetResult> fetched = client->fetchCards(book, hrefs);
    ASSERT_TRUE(fetched.ok()) << fetched.outcome.message.toStdString();
    ASSERT_EQ(fetched.value.cards.size(), 3);
    for (const Card &card : fetched.value.cards) {
        const qsizetype index = hrefs.indexOf(card.href);
        // indexOf() gives -1 for an unknown href, which must not be used as an index into cards.
        ASSERT_GE(index, 0);
        // Two comparisons of different strictness: the bytes must equal the server's own copy,
        // while the card that was put is compared through cardLines(), as the server may write it
        // out differently.
        EXPECT_EQ(card.data, serverCopy(book, card.href));
        EXPECT_EQ(cardLines(card.data), cardLines(cards[index])) << card.data.toStdString();
    }
}

} // namespace
} // namespace quillfen::sync::test
