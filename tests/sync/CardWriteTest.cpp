// Writing and deleting single cards, each guarded by what the client last saw: a write
// over someone else's change is a conflict and leaves the server's card as it was.
#include "ScriptedServer.h"
#include "SyncFixture.h"

namespace quillfen::sync::test {
namespace {

enum class Operation { Create, Update, Delete };
// Current is the tag putNew returned, or empty when there is no card; Stale is a well-formed tag
// that belongs to no card here; Unquoted is the current one without its quotes.
enum class Tag { Current, Stale, Unquoted };

struct WriteCase {
    const char *name;
    bool exists;         // a card is on the server before the operation
    Operation operation;
    // Create cases carry Current only to fill the field, since createCard takes no tag.
    Tag tag;
    DavError expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WriteCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const WriteCase &tested, std::ostream *out)
{
    *out << tested.name;
}

const WriteCase writeCases[] = {
    {"create_new", false, Operation::Create, Tag::Current, DavError::None},
    {"create_over_existing_conflicts", true, Operation::Create, Tag::Current, DavError::Conflict},
    {"update_with_current_etag", true, Operation::Update, Tag::Current, DavError::None},
    {"update_with_unquoted_current_etag", true, Operation::Update, Tag::Unquoted, DavError::None},
    {"update_with_stale_etag_conflicts", true, Operation::Update, Tag::Stale, DavError::Conflict},
    {"update_of_deleted_card_conflicts", false, Operation::Update, Tag::Stale, DavError::Conflict},
    {"delete_with_current_etag", true, Operation::Delete, Tag::Current, DavError::None},
    {"delete_with_stale_etag_conflicts", true, Operation::Delete, Tag::Stale, DavError::Conflict},
};

// RadicaleTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CardWrite : public RadicaleTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(CardWrite, GuardedByEtag)
{
    const WriteCase &c = GetParam();
    const QUrl book = makeBook();
    const QString name = QStringLiteral("ann.vcf");
    const QString href = book.path() + name;
    // The same UID in both: the server refuses to change a card's UID in place.
    const QByteArray original = vcard4(QStringLiteral("ann"), QStringLiteral("Ann Original"));
    const QByteArray replacement = vcard4(QStringLiteral("ann"), QStringLiteral("Ann Replaced"));

    // Stays empty when the case starts without a card, which the comparison with newTag below
    // relies on.
    QString current;
    if (c.exists) {
        current = putNew(book, name, original);
        ASSERT_FALSE(current.isEmpty());
    }
    const QString stale = QStringLiteral("\"0123456789abcdef\"");
    QString tag = c.tag == Tag::Stale ? stale : current;
    // Drops the first and last character: a tag of six characters, "ab12" with its quotes, becomes
    // the four characters ab12. The client is expected to accept both forms.
    if (c.tag == Tag::Unquoted)
        tag = current.mid(1, current.size() - 2);

    DavOutcome outcome;
    QString newTag;
    switch (c.operation) {
    case Operation::Create: {
        // The replacement text is sent even for a create, so that after a conflict the server's
        // copy tells whether the original survived.
        const DavResult<PutResult> put = client->createCard(book, name, replacement);
        outcome = put.outcome;
        newTag = put.value.etag;
        // The href is compared only after a success, as a refused create has no new address to
        // report.
        EXPECT_TRUE(!put.ok() || put.value.href == href);
        break;
    }
    case Operation::Update: {
        const DavResult<PutResult> put = client->updateCard(book, href, replacement, tag);
        outcome = put.outcome;
        newTag = put.value.etag;
        break;
    }
    case Operation::Delete:
        // A delete yields no tag, so newTag stays empty; the branch for deletes below does not
        // look at it.
        outcome = client->deleteCard(book, href, tag);
        break;
    }
    EXPECT_EQ(outcome.error, c.expected) << outcome.message.toStdString();

    // What the server holds afterwards, read by an independent client.
    const QByteArray now = serverCopy(book, href);
    if (c.expected == DavError::Conflict) {
        // 412 is Precondition Failed: the server itself turned the request down because of the tag
        // or the existing card.
        EXPECT_EQ(outcome.httpStatus, 412);
        EXPECT_FALSE(outcome.message.isEmpty());
        // Where no card existed the expected copy is empty, so an update of a deleted card must
        // not bring it back.
        EXPECT_EQ(cardLines(now), cardLines(c.exists ? original : QByteArray()));
    } else if (c.operation == Operation::Delete) {
        EXPECT_TRUE(now.isEmpty());
        const DavResult<Card> gone = client->fetchCard(book, href);
        // The client must report a missing card as NotFound, not as a success with an empty card.
        EXPECT_EQ(gone.outcome.error, DavError::NotFound);
    } else {
        EXPECT_EQ(cardLines(now), cardLines(replacement));
        EXPECT_FALSE(newTag.isEmpty());
        // After an update this proves that the tag moved on. After a create current is empty, so
        // it adds nothing to the line above.
        EXPECT_NE(newTag, current);
        // The tag a write hands back is the one the server lists.
        const DavResult<QList<CardRef>> listed = client->listCards(book);
        ASSERT_TRUE(listed.ok());
        EXPECT_EQ(listed.value, (QList<CardRef>{{href, newTag}}));
    }
}

// The case names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(CardWrite, CardWrite, ::testing::ValuesIn(writeCases),
                         [](const auto &tested) { return std::string(tested.param.name); });

TEST_F(RadicaleTest, TwoClientsWritingTheSameCardTheSecondConflicts)
{
    const QUrl book = makeBook();
    const QString tag = putNew(book, QStringLiteral("bob.vcf"), vcard3(QStringLiteral("bob"), QStringLiteral("Bob")));
    const QString href = book.path() + QStringLiteral("bob.vcf");
    // Both clients start from the same tag. The first write makes it outdated, and the second
    // client is not told.
    const auto other = loggedInClient();

    const DavResult<PutResult> first = other->updateCard(book, href, vcard3(QStringLiteral("bob"), QStringLiteral("Bob One")), tag);
    // The retry at the end uses the tag from this write, so there is no point in going on if it
    // failed.
    ASSERT_TRUE(first.ok()) << first.outcome.message.toStdString();
    const DavResult<PutResult> second = client->updateCard(book, href, vcard3(QStringLiteral("bob"), QStringLiteral("Bob Two")), tag);
    EXPECT_EQ(second.outcome.error, DavError::Conflict);
    EXPECT_EQ(cardLines(serverCopy(book, href)), cardLines(vcard3(QStringLiteral("bob"), QStringLiteral("Bob One"))));

    // With the tag read afresh the write goes through.
    const DavResult<PutResult> retried =
        client->updateCard(book, href, vcard3(QStringLiteral("bob"), QStringLiteral("Bob Two")), first.value.etag);
    EXPECT_TRUE(retried.ok()) << retried.outcome.message.toStdString();
    EXPECT_EQ(cardLines(serverCopy(book, href)), cardLines(vcard3(QStringLiteral("bob"), QStringLiteral("Bob Two"))));
}

// Answers every PUT with 201 and the one ETag header it is given.
class TaggingServer : public ScriptedServer {
public:
    QByteArray etagHeader;

private:
    ScriptedAnswer answer(const QByteArray &, const QByteArray &) override { return {201, {}, etagHeader}; }
};

// A weak ETag names the card's meaning, not its bytes: kept as the card's tag, it would
// guard the next write with a tag a server compares strongly and never matches. A write
// answered with one learns the real tag later, as one answered with none does.
TEST(CardWriteTags, AWeakEtagAnsweredToAPutIsNotKept)
{
    TaggingServer server;
    ASSERT_TRUE(server.isListening());
    const auto client = loggedInClient();
    const struct {
        QByteArray header;
        QString kept;
    } cases[] = {
        {"ETag: \"s1\"\r\n", QStringLiteral("\"s1\"")},
        {"ETag: W/\"w1\"\r\n", QString()},
        {{}, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header.toStdString());
        server.etagHeader = c.header;
        const DavResult<PutResult> created = client->createCard(server.book(), QStringLiteral("a.vcf"), vcard4("a", "A"));
        ASSERT_TRUE(created.ok()) << created.outcome.message.toStdString();
        EXPECT_EQ(created.value.etag, c.kept);
        const DavResult<PutResult> updated =
            client->updateCard(server.book(), created.value.href, vcard4("a", "A2"), QStringLiteral("\"s0\""));
        ASSERT_TRUE(updated.ok()) << updated.outcome.message.toStdString();
        EXPECT_EQ(updated.value.etag, c.kept);
    }
}

} // namespace
} // namespace quillfen::sync::test
