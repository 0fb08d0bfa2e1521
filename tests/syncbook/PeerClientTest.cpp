// Another client on the same address book: vdirsyncer keeps a folder of cards in step
// with the server and khard reads that folder, as a user of both does. What that client
// wrote must come back to it after an edit here with the edited value and REV changed,
// and nothing else.
#include "SyncBookFixture.h"

#include "GroupCategories.h"
#include "VCardNormalForm.h"
#include "VCardReader.h"
#include "WabApiDefs.h"
#include "WabObj.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace quillfen::syncbook::test {
namespace {

// Written as khard and phones write them: several emails, an item group with its label,
// categories, a photo, an extension of its own, a group with a member not on the
// server.
const QByteArray kPeerCard =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//peer//EN\r\nUID:peer-card-1\r\nFN:Mr. John Richter James Doe Sr.\r\n"
    "N:Doe;John;Richter,James;Mr.;Sr.\r\nEMAIL;TYPE=work:john@work.example\r\nEMAIL;TYPE=home:john@home.example\r\n"
    "item1.TEL:+1 555 0100\r\nitem1.X-ABLabel:Boat\r\nCATEGORIES:Friends,Sailing\r\n"
    "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgG\r\n"
    "NOTE:Met at the lake\r\nX-CUSTOM;X-P=1:keep me\r\nREV:20200101T000000Z\r\nEND:VCARD\r\n";
const QByteArray kPeerGroup =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:peer-group-1\r\nFN:Crew\r\nN:Crew;;;;\r\nX-ADDRESSBOOKSERVER-KIND:group\r\n"
    "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:peer-card-1\r\nX-ADDRESSBOOKSERVER-MEMBER:urn:uuid:not-here-yet\r\nEND:VCARD\r\n";

class PeerClient : public SyncBookTest {
protected:
    void SetUp() override
    {
        SyncBookTest::SetUp();
        if (!QFile::exists(QStringLiteral("/usr/bin/vdirsyncer")))
            GTEST_SKIP() << "no /usr/bin/vdirsyncer";
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("peer/cards")));
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("peer/status")));
        QFile config(peer(QStringLiteral("config")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("[general]\nstatus_path = \"%1/\"\n\n[pair book]\na = \"cards\"\nb = \"server\"\n"
                                    "collections = null\n\n[storage cards]\ntype = \"filesystem\"\npath = \"%2/\"\n"
                                    "fileext = \".vcf\"\n\n[storage server]\ntype = \"carddav\"\nurl = \"%3\"\n"
                                    "username = \"%4\"\npassword = \"%5\"\n")
                         .arg(peer(QStringLiteral("status")), peer(QStringLiteral("cards")), collection.toString(),
                              QLatin1String(sync::test::DavServer::userName), QLatin1String(sync::test::DavServer::password))
                         .toUtf8());
        config.close();
        vdirsyncer(QStringLiteral("discover"));
    }

    QString peer(const QString &name) const { return dir.filePath(QStringLiteral("peer/") + name); }

    // One vdirsyncer command on the peer's folder; its output when it fails.
    void vdirsyncer(const QString &verb) const
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("/usr/bin/vdirsyncer"), {QStringLiteral("-c"), peer(QStringLiteral("config")), verb});
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(120000));
        ASSERT_EQ(process.exitCode(), 0) << process.readAll().toStdString();
    }

    void peerSync() const { vdirsyncer(QStringLiteral("sync")); }

    QByteArray peerFile(const char *uid) const
    {
        QFile file(peer(QStringLiteral("cards/%1.vcf").arg(QLatin1String(uid))));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // What khard, reading the peer's folder, shows of the card.
    QString khardShow(const char *uid) const
    {
        QFile khardConfig(peer(QStringLiteral("khard.conf")));
        EXPECT_TRUE(khardConfig.open(QIODevice::WriteOnly));
        khardConfig.write(QStringLiteral("[addressbooks]\n[[peer]]\npath = %1/\n[general]\ndefault_action = list\n")
                              .arg(peer(QStringLiteral("cards")))
                              .toUtf8());
        khardConfig.close();
        QProcess khard;
        khard.setProcessChannelMode(QProcess::MergedChannels);
        khard.start(QStringLiteral("/usr/bin/khard"), {QStringLiteral("-c"), khardConfig.fileName(), QStringLiteral("show"),
                                                       QStringLiteral("--format"), QStringLiteral("yaml"),
                                                       QLatin1String(uid)});
        khard.closeWriteChannel();
        EXPECT_TRUE(khard.waitForFinished(60000));
        const QString shown = QString::fromUtf8(khard.readAll());
        EXPECT_EQ(khard.exitCode(), 0) << shown.toStdString();
        return shown;
    }

    void writePeerFile(const char *uid, const QByteArray &card) const
    {
        QFile file(peer(QStringLiteral("cards/%1.vcf").arg(QLatin1String(uid))));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(card);
    }
};

// The properties of a card, each in the form two writings of it share, but for those
// named.
QStringList propertiesBut(const QByteArray &card, const QStringList &leftOut)
{
    const vcard::VCardParseResult parsed = vcard::parseVCards(card);
    EXPECT_EQ(parsed.cards.size(), 1) << card.toStdString();
    QStringList properties = vcard::normalForm(parsed.cards.value(0));
    properties.removeIf([&](const QString &p) {
        const QString name = p.section(QLatin1Char(':'), 0, 0).section(QLatin1Char(';'), 0, 0);
        return leftOut.contains(name);
    });
    return properties;
}

QString revisionOf(const QByteArray &card)
{
    const vcard::VCardParseResult parsed = vcard::parseVCards(card);
    const vcard::VCardProperty *rev = parsed.cards.value(0).find(QStringLiteral("REV"));
    return rev == nullptr ? QString() : rev->value();
}

TEST_F(PeerClient, AnEditHereChangesOnlyThatValueAndRevInThePeersCard)
{
    writePeerFile("peer-card-1", kPeerCard);
    writePeerFile("peer-group-1", kPeerGroup);
    peerSync();
    SyncSummary first = syncBook("a.wab");
    ASSERT_TRUE(first.completed) << first.problems.join(QLatin1String("; ")).toStdString();
    // What the server made of the peer's cards, as the peer holds them once it asked.
    peerSync();
    const QByteArray before = peerFile("peer-card-1");
    const QByteArray groupBefore = peerFile("peer-group-1");
    ASSERT_FALSE(before.isEmpty());

    {
        // The notes edited, as the windows' editor stores them.
        const auto book = open("a.wab");
        ASSERT_EQ(book->ContactCount(), 1);
        wab::TWABContact *john = book->Contacts(0);
        john->SetProp(PR_COMMENT, platform::Variant::FromString("Met at the lake, twice"));
        john->SaveProps();
    }
    SyncSummary second = syncBook("a.wab");
    ASSERT_TRUE(second.completed) << second.problems.join(QLatin1String("; ")).toStdString();
    EXPECT_EQ(second.sent, 1) << second.text().toStdString();
    peerSync();

    const QByteArray after = peerFile("peer-card-1");
    EXPECT_EQ(propertiesBut(after, {"NOTE", "REV"}), propertiesBut(before, {"NOTE", "REV"})) << after.toStdString();
    const vcard::VCard card = vcard::parseVCards(after).cards.value(0);
    EXPECT_EQ(card.version, vcard::VCardVersion::V30);
    ASSERT_NE(card.find(QStringLiteral("NOTE")), nullptr);
    EXPECT_EQ(card.find(QStringLiteral("NOTE"))->value(), QStringLiteral("Met at the lake, twice"));
    EXPECT_GT(revisionOf(after), revisionOf(before)) << after.toStdString();
    // The group, members the book does not know among them, is the peer's as it was.
    EXPECT_EQ(peerFile("peer-group-1"), groupBefore);

    // And khard, reading the peer's folder, shows the edit with everything else.
    const QString shown = khardShow("peer-card-1");
    for (const char *value : {"Met at the lake, twice", "john@work.example", "john@home.example", "Sailing", "+1 555 0100"})
        EXPECT_TRUE(shown.contains(QLatin1String(value))) << value << "\n" << shown.toStdString();
}

// A client that knows only categories (khard has no groups) and Quillfen's groups meet
// in the contact's CATEGORIES, both ways.
TEST_F(PeerClient, GroupsHereAreCategoriesThere)
{
    writePeerFile("peer-card-1", kPeerCard);
    peerSync();
    SyncSummary first = syncBook("a.wab");
    ASSERT_TRUE(first.completed) << first.text().toStdString();
    EXPECT_EQ(contentsOf("a.wab"), (QStringList{"Friends: Mr. John Richter James Doe Sr.", "Mr. John Richter James Doe Sr.",
                                                "Sailing: Mr. John Richter James Doe Sr."}));
    peerSync();
    const QByteArray before = peerFile("peer-card-1");
    // The groups the categories made here stay categories: no card of theirs reaches
    // the peer, which would show it as a contact.
    EXPECT_EQ(QDir(peer(QStringLiteral("cards"))).entryList(QDir::Files), QStringList{"peer-card-1.vcf"});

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
    ASSERT_TRUE(second.completed) << second.text().toStdString();
    peerSync();
    const QByteArray after = peerFile("peer-card-1");
    EXPECT_EQ(propertiesBut(after, {"CATEGORIES", "REV"}), propertiesBut(before, {"CATEGORIES", "REV"}));
    const vcard::VCard card = vcard::parseVCards(after).cards.value(0);
    ASSERT_NE(card.find(QStringLiteral("CATEGORIES")), nullptr) << after.toStdString();
    EXPECT_EQ(card.find(QStringLiteral("CATEGORIES"))->value(), QStringLiteral("Friends,Family"));
    const QString shown = khardShow("peer-card-1");
    EXPECT_TRUE(shown.contains(QLatin1String("Family"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QLatin1String("Sailing"))) << shown.toStdString();

    // The peer files John under Sailing again: here he is back in the group.
    QByteArray edited = after;
    edited.replace("CATEGORIES:Friends,Family", "CATEGORIES:Friends,Family,Sailing");
    writePeerFile("peer-card-1", edited);
    peerSync();
    SyncSummary third = syncBook("a.wab");
    ASSERT_TRUE(third.completed) << third.text().toStdString();
    EXPECT_EQ(contentsOf("a.wab"),
              (QStringList{"Family: Mr. John Richter James Doe Sr.", "Friends: Mr. John Richter James Doe Sr.",
                           "Mr. John Richter James Doe Sr.", "Sailing: Mr. John Richter James Doe Sr."}));
}

}  // namespace
}  // namespace quillfen::syncbook::test
