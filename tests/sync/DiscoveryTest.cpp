// Finding the user's address books from nothing but the server's address, and making
// one where there is none.
#include "SyncFixture.h"

#include "CollectionName.h"

namespace quillfen::sync::test {
namespace {

using DiscoveryTest = RadicaleTest;

TEST_F(DiscoveryTest, FromThePlainServerAddress)
{
    // A user with no books is a success with an empty list, not an error. On Radicale the user's
    // own address is both principal and home.
    const DavResult<DiscoveryInfo> empty = client->discover(server->baseUrl());
    ASSERT_TRUE(empty.ok()) << empty.outcome.message.toStdString();
    EXPECT_EQ(empty.value.principalUrl, server->homeUrl());
    EXPECT_EQ(empty.value.homeUrl, server->homeUrl());
    EXPECT_TRUE(empty.value.addressBooks.isEmpty());

    // The ampersand and angle brackets need escaping in XML and the accents need the right
    // encoding; the comparison at the end shows that the name came back unchanged.
    const QString family = QStringLiteral("Family & <Friends> \u00e9t\u00e9");
    ASSERT_TRUE(client->createAddressBook(server->homeUrl(), family, QStringLiteral("family")).ok());
    ASSERT_TRUE(client->createAddressBook(server->homeUrl(), QStringLiteral("Work")).ok());

    const DavResult<DiscoveryInfo> found = client->discover(server->baseUrl());
    ASSERT_TRUE(found.ok()) << found.outcome.message.toStdString();
    ASSERT_EQ(found.value.addressBooks.size(), 2);
    QStringList names;
    for (const AddressBookInfo &book : found.value.addressBooks) {
        names.append(book.displayName);
        EXPECT_TRUE(book.supportsSyncCollection) << book.url.toString().toStdString();
        EXPECT_FALSE(book.syncToken.isEmpty());
        EXPECT_TRUE(book.url.toString().startsWith(server->homeUrl().toString())) << book.url.toString().toStdString();
        // Without the closing slash, a card's name resolved against this address would replace the
        // book's own segment: /alice/family with x.vcf gives /alice/x.vcf.
        EXPECT_TRUE(book.url.path().endsWith(QLatin1Char('/')));
    }
    // No order of the books is asked for, so the names are sorted before they are compared.
    names.sort();
    EXPECT_EQ(names, (QStringList{family, QStringLiteral("Work")}));
}

// What a server names its address book is shown as one short line of plain text,
// whatever it holds; here Radicale keeps the name a MKCOL gave it.
TEST_F(DiscoveryTest, AHostileNameComesAsOneShortLine)
{
    const QString hostile = QStringLiteral("  <b>Team</b>\t\r\nlist\u0085\u202eevil\u2069 ") + QString(120, QChar(0xe9));
    // Runs of blanks, line breaks and direction marks shrink to one space, and the tags stay as
    // plain text. The text before the accents is 22 characters long, so 22 + (CollectionNameLength
    // - 23) + 1 for the ellipsis fills the limit exactly. This needs a limit below 142, since the
    // cleaned name has 22 + 120 characters to cut from.
    const QString shown = QStringLiteral("<b>Team</b> list evil ") + QString(CollectionNameLength - 23, QChar(0xe9)) +
                          QChar(0x2026);
    const DavResult<AddressBookInfo> made = client->createAddressBook(server->homeUrl(), hostile, QStringLiteral("team"));
    ASSERT_TRUE(made.ok()) << made.outcome.message.toStdString();
    EXPECT_EQ(made.value.displayName, shown);

    const DavResult<DiscoveryInfo> found = client->discover(server->baseUrl());
    ASSERT_TRUE(found.ok()) << found.outcome.message.toStdString();
    ASSERT_EQ(found.value.addressBooks.size(), 1);
    EXPECT_EQ(found.value.addressBooks[0].displayName, shown);
}

TEST_F(DiscoveryTest, FromTheUsersOwnAddress)
{
    makeBook(QStringLiteral("only"));
    const DavResult<DiscoveryInfo> found = client->discover(server->homeUrl());
    ASSERT_TRUE(found.ok()) << found.outcome.message.toStdString();
    ASSERT_EQ(found.value.addressBooks.size(), 1);
    EXPECT_EQ(found.value.addressBooks[0].url, server->homeUrl().resolved(QUrl(QStringLiteral("only/"))));
}

TEST_F(DiscoveryTest, CreatedBookIsAnAddressBookThatCanBeWrittenTo)
{
    const DavResult<AddressBookInfo> made =
        client->createAddressBook(server->homeUrl(), QStringLiteral("Cards"), QStringLiteral("with space & more"));
    ASSERT_TRUE(made.ok()) << made.outcome.message.toStdString();
    EXPECT_EQ(made.value.displayName, QStringLiteral("Cards"));
    EXPECT_TRUE(made.value.supportsSyncCollection);
    // The wished name becomes a single path segment. FullyEncoded is needed to see it, as path()
    // would otherwise decode the %20 and %26.
    EXPECT_EQ(made.value.url.path(QUrl::FullyEncoded), QStringLiteral("/alice/with%20space%20%26%20more/"));
    EXPECT_TRUE(putNew(made.value.url, QStringLiteral("x.vcf"), vcard3(QStringLiteral("x"), QStringLiteral("X"))).size() > 2);

    const DavResult<QList<AddressBookInfo>> books = client->listAddressBooks(server->homeUrl());
    ASSERT_TRUE(books.ok());
    ASSERT_EQ(books.value.size(), 1);
    EXPECT_EQ(books.value[0].url, made.value.url);
}

TEST_F(DiscoveryTest, CreatingWhereABookExistsIsAConflictAndKeepsIt)
{
    const QUrl book = makeBook(QStringLiteral("taken"));
    // This card is the witness: a second creation that replaced or emptied the book would change
    // the count at the end.
    putNew(book, QStringLiteral("keep.vcf"), vcard3(QStringLiteral("keep"), QStringLiteral("Keep")));

    const DavResult<AddressBookInfo> again =
        client->createAddressBook(server->homeUrl(), QStringLiteral("Other"), QStringLiteral("taken"));
    // The address is what collides, not the display name, which differs here.
    EXPECT_EQ(again.outcome.error, DavError::Conflict) << again.outcome.message.toStdString();

    const DavResult<QList<CardRef>> cards = client->listCards(book);
    ASSERT_TRUE(cards.ok());
    EXPECT_EQ(cards.value.size(), 1);
}

} // namespace
} // namespace quillfen::sync::test
