// Following another client's changes with sync-collection: the first report lists all,
// the next ones only what was added, changed and deleted since, and a token the server
// has forgotten falls back to a full resync.
#include "SyncFixture.h"

#include <QSet>

namespace quillfen::sync::test {
namespace {

class SyncCollectionTest : public RadicaleTest {
protected:
    void SetUp() override
    {
        RadicaleTest::SetUp();
        if (HasFatalFailure())
            return;
        book = makeBook();
        other = loggedInClient();
        for (const char *name : {"keep", "change", "remove"})
            tags[QLatin1String(name)] = putNew(book, QLatin1String(name) + QStringLiteral(".vcf"),
                                               vcard3(QLatin1String(name), QLatin1String(name)));
    }

    QString href(const char *name) const { return book.path() + QLatin1String(name) + QStringLiteral(".vcf"); }

    // Another client adds one card, changes one and deletes one.
    void changeOnTheServer()
    {
        ASSERT_TRUE(other->createCard(book, QStringLiteral("added.vcf"), vcard4(QStringLiteral("added"), QStringLiteral("Added"))).ok());
        const DavResult<PutResult> changed =
            other->updateCard(book, href("change"), vcard3(QStringLiteral("change"), QStringLiteral("Changed")), tags["change"]);
        ASSERT_TRUE(changed.ok());
        tags["change"] = changed.value.etag;
        ASSERT_TRUE(other->deleteCard(book, href("remove"), tags["remove"]).ok());
    }

    static QSet<QString> hrefsOf(const QList<CardRef> &cards)
    {
        QSet<QString> hrefs;
        for (const CardRef &card : cards)
            hrefs.insert(card.href);
        return hrefs;
    }

    QUrl book;
    std::unique_ptr<CardDavClient> other;
    QHash<QString, QString> tags;
};

TEST_F(SyncCollectionTest, InitialThenIncremental)
{
    const DavResult<SyncDelta> initial = client->syncCollection(book, QString());
    ASSERT_TRUE(initial.ok()) << initial.outcome.message.toStdString();
    EXPECT_TRUE(initial.value.fullResync);
    EXPECT_FALSE(initial.value.syncToken.isEmpty());
    EXPECT_TRUE(initial.value.removed.isEmpty());
    EXPECT_EQ(hrefsOf(initial.value.changed), (QSet<QString>{href("keep"), href("change"), href("remove")}));
    // The report from nothing carries the cards themselves, so nothing is fetched after it.
    for (const CardRef &card : initial.value.changed) {
        const QString name = QUrl(card.href).fileName().chopped(4);
        EXPECT_EQ(card.etag, tags[name]);
        EXPECT_EQ(cardLines(card.data), cardLines(vcard3(name, name))) << name.toStdString();
    }

    ASSERT_NO_FATAL_FAILURE(changeOnTheServer());

    const DavResult<SyncDelta> next = client->syncCollection(book, initial.value.syncToken);
    ASSERT_TRUE(next.ok()) << next.outcome.message.toStdString();
    EXPECT_FALSE(next.value.fullResync);
    EXPECT_NE(next.value.syncToken, initial.value.syncToken);
    EXPECT_EQ(next.value.removed, QStringList{href("remove")});
    ASSERT_EQ(hrefsOf(next.value.changed), (QSet<QString>{href("added"), href("change")}));
    // Later reports name the changes only: most of them are the book's own uploads.
    for (const CardRef &card : next.value.changed) {
        EXPECT_TRUE(card.data.isEmpty()) << card.href.toStdString();
        if (card.href == href("change")) {
            EXPECT_EQ(card.etag, tags["change"]);
        }
    }

    // The changed cards' new contents, fetched by what the report named.
    const DavResult<MultigetResult> fetched = client->fetchCards(book, {href("added"), href("change")});
    ASSERT_TRUE(fetched.ok());
    ASSERT_EQ(fetched.value.cards.size(), 2);
    for (const Card &card : fetched.value.cards) {
        EXPECT_EQ(cardLines(card.data), cardLines(card.href == href("added")
                                                      ? vcard4(QStringLiteral("added"), QStringLiteral("Added"))
                                                      : vcard3(QStringLiteral("change"), QStringLiteral("Changed"))));
    }

    // Nothing happened since: nothing to report, and the token moves on or stays.
    const DavResult<SyncDelta> quiet = client->syncCollection(book, next.value.syncToken);
    ASSERT_TRUE(quiet.ok());
    EXPECT_TRUE(quiet.value.changed.isEmpty());
    EXPECT_TRUE(quiet.value.removed.isEmpty());
    EXPECT_FALSE(quiet.value.fullResync);
}

TEST_F(SyncCollectionTest, TheWholeBookAndItsTokenFromNothing)
{
    for (const DavResult<SyncDelta> &initial : {client->wholeBook(book), client->changesSince(book, QString())}) {
        ASSERT_TRUE(initial.ok()) << initial.outcome.message.toStdString();
        EXPECT_TRUE(initial.value.fullResync);
        EXPECT_FALSE(initial.value.syncToken.isEmpty());
        EXPECT_TRUE(initial.value.removed.isEmpty());
        ASSERT_EQ(hrefsOf(initial.value.changed), (QSet<QString>{href("keep"), href("change"), href("remove")}));
        for (const CardRef &card : initial.value.changed) {
            const QString name = QUrl(card.href).fileName().chopped(4);
            EXPECT_EQ(card.etag, tags[name]);
            EXPECT_EQ(cardLines(card.data), cardLines(vcard3(name, name))) << name.toStdString();
        }
    }

    // The token read before the cards follows the book from there like any other.
    const DavResult<SyncDelta> initial = client->changesSince(book, QString());
    ASSERT_NO_FATAL_FAILURE(changeOnTheServer());
    const DavResult<SyncDelta> next = client->changesSince(book, initial.value.syncToken);
    ASSERT_TRUE(next.ok()) << next.outcome.message.toStdString();
    EXPECT_FALSE(next.value.fullResync);
    EXPECT_EQ(next.value.removed, QStringList{href("remove")});
    EXPECT_EQ(hrefsOf(next.value.changed), (QSet<QString>{href("added"), href("change")}));
}

TEST_F(SyncCollectionTest, AnEmptyBookFromNothing)
{
    const QUrl empty = makeBook(QStringLiteral("empty"));
    const DavResult<SyncDelta> initial = client->changesSince(empty, QString());
    ASSERT_TRUE(initial.ok()) << initial.outcome.message.toStdString();
    EXPECT_TRUE(initial.value.fullResync);
    EXPECT_TRUE(initial.value.changed.isEmpty());
    ASSERT_FALSE(initial.value.syncToken.isEmpty());

    ASSERT_TRUE(client->createCard(empty, QStringLiteral("first.vcf"), vcard4(QStringLiteral("first"), QStringLiteral("First"))).ok());
    const DavResult<SyncDelta> next = client->changesSince(empty, initial.value.syncToken);
    ASSERT_TRUE(next.ok()) << next.outcome.message.toStdString();
    EXPECT_EQ(hrefsOf(next.value.changed), QSet<QString>{empty.path() + QStringLiteral("first.vcf")});
}

TEST_F(SyncCollectionTest, OwnWritesShowUpToo)
{
    const DavResult<SyncDelta> initial = client->syncCollection(book, QString());
    ASSERT_TRUE(initial.ok());
    ASSERT_TRUE(client->deleteCard(book, href("keep"), tags["keep"]).ok());
    const DavResult<SyncDelta> next = client->changesSince(book, initial.value.syncToken);
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next.value.removed, QStringList{href("keep")});
    EXPECT_TRUE(next.value.changed.isEmpty());
}

struct TokenCase {
    const char *name;
    const char *token;
};

void PrintTo(const TokenCase &tested, std::ostream *out)
{
    *out << tested.name;
}

class ForgottenToken : public SyncCollectionTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(ForgottenToken, IsReportedAndFallsBackToAFullResync)
{
    ASSERT_NO_FATAL_FAILURE(changeOnTheServer());
    const QString token = QString::fromLatin1(GetParam().token);

    const DavResult<SyncDelta> raw = client->syncCollection(book, token);
    EXPECT_EQ(raw.outcome.error, DavError::InvalidSyncToken) << raw.outcome.message.toStdString();

    const DavResult<SyncDelta> fallback = client->changesSince(book, token);
    ASSERT_TRUE(fallback.ok()) << fallback.outcome.message.toStdString();
    EXPECT_TRUE(fallback.value.fullResync);
    EXPECT_TRUE(fallback.value.removed.isEmpty());
    EXPECT_FALSE(fallback.value.syncToken.isEmpty());
    EXPECT_EQ(hrefsOf(fallback.value.changed), (QSet<QString>{href("keep"), href("change"), href("added")}));

    // The fresh token works as any other.
    const DavResult<SyncDelta> after = client->changesSince(book, fallback.value.syncToken);
    ASSERT_TRUE(after.ok());
    EXPECT_FALSE(after.value.fullResync);
    EXPECT_TRUE(after.value.changed.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(SyncCollection, ForgottenToken,
                         ::testing::Values(TokenCase{"unknown_server_token",
                                                     "http://radicale.org/ns/sync/"
                                                     "0000000000000000000000000000000000000000000000000000000000000000"},
                                           TokenCase{"foreign_token", "urn:other-server:token:17"},
                                           TokenCase{"markup_in_token", "<x>&amp;</x>"}),
                         [](const auto &tested) { return std::string(tested.param.name); });

} // namespace
} // namespace quillfen::sync::test
