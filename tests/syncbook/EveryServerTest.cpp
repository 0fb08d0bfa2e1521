// The sync cases against each real server: Radicale, Xandikos, and SabreDAV once with
// Basic and once with Digest login. None of them names 4.0 among the versions it takes,
// so every card goes up as 3.0, and a photo must come back byte for byte.
#include "EveryServerFixture.h"

#include "BookEntries.h"
#include "CardOrigin.h"
#include "VCardMapping.h"
#include "VCardReader.h"
#include "WabObj.h"

namespace quillfen::syncbook::test {
namespace {

using sync::test::ServerKind;
namespace tags = vcard::tags;

// JPEG's frame around bytes of every value: base64 of them holds '+' and '/'.
QByteArray photoBytes()
{
    QByteArray bytes = QByteArray::fromHex("FFD8FFE000104A464946");
    for (int i = 0; i < 3000; ++i)
        bytes.append(char((i * 37 + i / 7) & 0xFF));
    return bytes + QByteArray::fromHex("FFD9");
}

// A card as another client wrote it: 3.0, its photo in base64, a property of its own.
QByteArray peerCard()
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:peer-1\r\nFN:Pia Peer\r\nN:Peer;Pia;;;\r\n"
           "EMAIL;TYPE=INTERNET:pia@example.org\r\nX-PEER-COLOUR:teal\r\n"
           "PHOTO;ENCODING=b;TYPE=JPEG:" + photoBytes().toBase64() + "\r\nEND:VCARD\r\n";
}

// The book keeps inline data as a data: URI, a card read from a 3.0 file as bytes.
QByteArray photoOf(const vcard::VCardEntry &entry)
{
    for (const vcard::VCardProperty &property : entry.kept) {
        if (property.name != QLatin1String("PHOTO"))
            continue;
        if (property.isBinary)
            return property.binary;
        const QString uri = property.value();
        if (!uri.startsWith(QLatin1String("data:image/jpeg;base64,")))
            return "not a JPEG data URI: " + uri.left(40).toUtf8();
        return QByteArray::fromBase64(uri.section(QLatin1Char(','), 1).toLatin1());
    }
    return {};
}

TEST_P(EveryServer, FirstSyncBothWaysThenEditsAndDeletionsOnEachSide)
{
    {
        const auto book = open("a.wab");
        addContact(*book, QStringLiteral("Ann Lee"), QStringLiteral("ann@example.org"));
        addContact(*book, QStringLiteral("Bob Ray"));
        addContact(*book, QStringLiteral("Cy Young"));
    }
    ASSERT_NO_FATAL_FAILURE(syncOk("a.wab"));
    ASSERT_NO_FATAL_FAILURE(syncOk("b.wab"));
    EXPECT_EQ(contentsOf("b.wab"), list({"Ann Lee", "Bob Ray", "Cy Young"}));
    // The token A keeps from its first sync is older than the cards it sent then, and
    // Xandikos does not report a card made and deleted since a token: A's next sync
    // takes a token that knows them.
    ASSERT_NO_FATAL_FAILURE(syncOk("a.wab"));

    rename(*open("b.wab"), QStringLiteral("Ann Lee"), QStringLiteral("Ann Lee-Ray"));
    remove(*open("b.wab"), QStringLiteral("Cy Young"));
    rename(*open("a.wab"), QStringLiteral("Bob Ray"), QStringLiteral("Robert Ray"));
    addContact(*open("a.wab"), QStringLiteral("Dee Fox"));
    ASSERT_NO_FATAL_FAILURE(syncOk("b.wab"));
    ASSERT_NO_FATAL_FAILURE(syncOk("a.wab"));
    ASSERT_NO_FATAL_FAILURE(syncOk("b.wab"));

    const QStringList expected = list({"Ann Lee-Ray", "Robert Ray", "Dee Fox"});
    EXPECT_EQ(contentsOf("a.wab"), expected);
    EXPECT_EQ(contentsOf("b.wab"), expected);
    EXPECT_EQ(serverNames(), expected);
    expectOnly30Cards();
}

TEST_P(EveryServer, APhotoComesBackIntact)
{
    {
        const auto book = open("a.wab");
        const vcard::VCardParseResult parsed = vcard::parseVCards(peerCard());
        ASSERT_EQ(parsed.cards.size(), 1);
        vcard::VCardEntry entry = vcard::entryFromCard(parsed.cards.front());
        entry.uid = QStringLiteral("photo-1");
        wab::TWABContact *contact = book->NewContact();
        transfer::storeEntry(*contact, entry);
        contact->SaveProps();
    }
    ASSERT_NO_FATAL_FAILURE(syncOk("a.wab"));
    expectOnly30Cards();
    ASSERT_NO_FATAL_FAILURE(syncOk("b.wab"));
    const auto book = open("b.wab");
    const wab::TWABContact *pia = contactNamed(*book, QStringLiteral("Pia Peer"));
    ASSERT_NE(pia, nullptr);
    EXPECT_EQ(photoOf(transfer::entryOf(*pia, false)), photoBytes());
}

TEST_P(EveryServer, ACardOfAnotherClientGoesBackInItsOwnVersionWithItsPhoto)
{
    {
        sync::CardDavClient peer;
        peer.setCredentials(QLatin1String(sync::test::DavServer::userName), QLatin1String(sync::test::DavServer::password));
        const sync::DavResult<sync::PutResult> put = peer.createCard(collection, QStringLiteral("peer-1.vcf"), peerCard());
        ASSERT_TRUE(put.ok()) << put.outcome.message.toStdString();
    }
    ASSERT_NO_FATAL_FAILURE(syncOk("b.wab"));
    {
        const auto book = open("b.wab");
        const wab::TWABContact *pia = contactNamed(*book, QStringLiteral("Pia Peer"));
        ASSERT_NE(pia, nullptr);
        EXPECT_EQ(originVersion(transfer::entryOf(*pia, false)), vcard::VCardVersion::V30);
    }
    rename(*open("b.wab"), QStringLiteral("Pia Peer"), QStringLiteral("Pia Peer-Lee"));
    const SyncSummary sent = syncBook("b.wab");
    ASSERT_TRUE(sent.completed) << sent.text().toStdString();
    EXPECT_EQ(sent.sent, 1);

    const QList<sync::Card> cards = serverCards();
    ASSERT_EQ(cards.size(), 1);
    expectOnly30Cards();
    EXPECT_TRUE(cards.front().data.contains("X-PEER-COLOUR:teal")) << cards.front().data.toStdString();
    const vcard::VCardParseResult parsed = vcard::parseVCards(cards.front().data);
    ASSERT_EQ(parsed.cards.size(), 1);
    const vcard::VCardEntry onServer = vcard::entryFromCard(parsed.cards.front());
    EXPECT_EQ(onServer.fields.value(tags::DisplayName), QStringLiteral("Pia Peer-Lee"));
    EXPECT_EQ(photoOf(onServer), photoBytes());
}

TEST_P(EveryServer, AWrongPasswordIsRefusedAndTheRightOneTaken)
{
    if (GetParam() == ServerKind::Xandikos)
        GTEST_SKIP() << "Xandikos checks no password";
    addContact(*open("a.wab"), QStringLiteral("Ann Lee"));
    const SyncSummary refused = syncBook("a.wab", {}, QStringLiteral("wrong password"));
    EXPECT_FALSE(refused.completed);
    EXPECT_EQ(refused.stoppedBy, sync::DavError::Unauthorized) << refused.text().toStdString();
    EXPECT_TRUE(serverNames().isEmpty());
    ASSERT_NO_FATAL_FAILURE(syncOk("a.wab"));
    EXPECT_EQ(serverNames(), list({"Ann Lee"}));
}

INSTANTIATE_TEST_SUITE_P(Servers, EveryServer,
                         ::testing::Values(ServerKind::Radicale, ServerKind::Xandikos, ServerKind::SabreBasic,
                                           ServerKind::SabreDigest, ServerKind::Davical),
                         [](const ::testing::TestParamInfo<ServerKind> &param) { return sync::test::kindName(param.param); });

} // namespace
} // namespace quillfen::syncbook::test
