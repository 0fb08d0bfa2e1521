// Another client on the same address book: vdirsyncer keeps a folder of cards in step
// with the server and khard reads that folder, as a user of both does. What that client
// wrote must come back to it after an edit here with the edited value and REV changed,
// and nothing else, on every server. The edit is made here through the access layer, as
// the windows' editor stores it; the windows' and the command line's own edits are in
// the window tests (PeerEditTests).
#include "SyncBookFixture.h"

#include "GroupCategories.h"
#include "TestServers.h"
#include "VCardReader.h"
#include "VdirPeer.h"
#include "WabApiDefs.h"
#include "WabObj.h"

namespace quillfen::syncbook::test {
namespace {

using sync::test::kPeerCardUid;
using sync::test::kPeerGroupUid;

class PeerClient : public SyncBookTest, public ::testing::WithParamInterface<sync::test::ServerKind> {
protected:
    std::unique_ptr<sync::test::DavServer> makeServer() const override { return sync::test::makeServer(GetParam()); }

    void SetUp() override
    {
        SyncBookTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (const QString missing = sync::test::VdirPeer::missing(); !missing.isEmpty())
            GTEST_SKIP() << "no " << missing.toStdString();
        peer = std::make_unique<sync::test::VdirPeer>(dir.filePath(QStringLiteral("peer")), collection);
        ASSERT_EQ(peer->setUp(), QString());
    }

    std::unique_ptr<sync::test::VdirPeer> peer;
};

TEST_P(PeerClient, AnEditHereChangesOnlyThatValueAndRevInThePeersCard)
{
    ASSERT_EQ(peer->write(kPeerCardUid, sync::test::kPeerCard), QString());
    ASSERT_EQ(peer->write(kPeerGroupUid, sync::test::kPeerGroup), QString());
    ASSERT_EQ(peer->sync(), QString());
    SyncSummary first = syncBook("a.wab");
    ASSERT_TRUE(first.completed) << server->name().toStdString() << ": " << first.text().toStdString();
    // What the server made of the peer's cards, as the peer holds them once it asked.
    ASSERT_EQ(peer->sync(), QString());
    const QByteArray before = peer->file(kPeerCardUid);
    const QByteArray groupBefore = peer->file(kPeerGroupUid);
    ASSERT_FALSE(before.isEmpty());

    {
        const auto book = open("a.wab");
        ASSERT_EQ(book->ContactCount(), 1);
        wab::TWABContact *john = book->Contacts(0);
        john->SetProp(PR_COMMENT, platform::Variant::FromString("Met at the lake, twice"));
        john->SaveProps();
    }
    SyncSummary second = syncBook("a.wab");
    ASSERT_TRUE(second.completed) << server->name().toStdString() << ": " << second.text().toStdString();
    EXPECT_EQ(second.sent, 1) << second.text().toStdString();
    ASSERT_EQ(peer->sync(), QString());

    EXPECT_EQ(sync::test::changesBeyond(before, peer->file(kPeerCardUid), QStringLiteral("NOTE"),
                                        QStringLiteral("Met at the lake, twice")),
              QStringList());
    // The group, members the book does not know among them, is the peer's as it was.
    EXPECT_EQ(peer->file(kPeerGroupUid), groupBefore);
    // And khard, reading the peer's folder, shows the edit with everything else.
    EXPECT_EQ(peer->notShownByKhard(kPeerCardUid, {"Met at the lake, twice", "john@work.example", "john@home.example",
                                                   "Sailing", "+1 555 0100"}),
              QStringList());
}

// A client that knows only categories (khard has no groups) and Quillfen's groups meet
// in the contact's CATEGORIES, both ways.
TEST_P(PeerClient, GroupsHereAreCategoriesThere)
{
    ASSERT_EQ(peer->write(kPeerCardUid, sync::test::kPeerCard), QString());
    ASSERT_EQ(peer->sync(), QString());
    SyncSummary first = syncBook("a.wab");
    ASSERT_TRUE(first.completed) << server->name().toStdString() << ": " << first.text().toStdString();
    EXPECT_EQ(contentsOf("a.wab"), (QStringList{"Friends: Mr. John Richter James Doe Sr.", "Mr. John Richter James Doe Sr.",
                                                "Sailing: Mr. John Richter James Doe Sr."}));
    ASSERT_EQ(peer->sync(), QString());
    const QByteArray before = peer->file(kPeerCardUid);
    // The groups the categories made here stay categories: no card of theirs reaches
    // the peer, which would show it as a contact.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("peer/cards"))).entryList(QDir::Files),
              QStringList{QStringLiteral("%1.vcf").arg(QLatin1String(kPeerCardUid))});

    {
        // A group made and joined as the group editor does it, one left.
        const auto book = open("a.wab");
        wab::TWABDistList *family = book->NewDistList();
        family->SetProp(PR_DISPLAY_NAME, platform::Variant::FromString("Family"));
        family->SaveList();
        transfer::joinGroup(*family, *book->Contacts(0));
        for (int i = 0; i < book->DistListCount(); ++i)
            if (transfer::groupName(*book->DistLists(i)) == QLatin1String("Sailing"))
                transfer::leaveGroup(*book->DistLists(i), 0);
    }
    SyncSummary second = syncBook("a.wab");
    ASSERT_TRUE(second.completed) << server->name().toStdString() << ": " << second.text().toStdString();
    ASSERT_EQ(peer->sync(), QString());
    const QByteArray after = peer->file(kPeerCardUid);
    EXPECT_EQ(sync::test::changesBeyond(before, after, QStringLiteral("CATEGORIES"), QStringLiteral("Friends,Family")),
              QStringList());
    EXPECT_EQ(peer->notShownByKhard(kPeerCardUid, {"Family"}), QStringList());
    EXPECT_EQ(peer->notShownByKhard(kPeerCardUid, {"Sailing"}).value(0), QStringLiteral("Sailing"));

    // The peer files John under Sailing again: here he is back in the group.
    QByteArray edited = after;
    edited.replace("CATEGORIES:Friends,Family", "CATEGORIES:Friends,Family,Sailing");
    ASSERT_EQ(peer->write(kPeerCardUid, edited), QString());
    ASSERT_EQ(peer->sync(), QString());
    SyncSummary third = syncBook("a.wab");
    ASSERT_TRUE(third.completed) << server->name().toStdString() << ": " << third.text().toStdString();
    EXPECT_EQ(contentsOf("a.wab"),
              (QStringList{"Family: Mr. John Richter James Doe Sr.", "Friends: Mr. John Richter James Doe Sr.",
                           "Mr. John Richter James Doe Sr.", "Sailing: Mr. John Richter James Doe Sr."}));
}

// vdirsyncer 0.19 gives its HTTP library (aiohttp) a Digest handler made for another
// one (requests) and so has no Digest: SabreDAV runs here with Basic only.
INSTANTIATE_TEST_SUITE_P(Servers, PeerClient,
                         ::testing::Values(sync::test::ServerKind::Radicale, sync::test::ServerKind::Xandikos,
                                           sync::test::ServerKind::SabreBasic, sync::test::ServerKind::Davical),
                         [](const ::testing::TestParamInfo<sync::test::ServerKind> &param) {
                             return sync::test::kindName(param.param);
                         });

}  // namespace
}  // namespace quillfen::syncbook::test
