// Group members whose cards the book does not hold, as other clients write them: kept
// with the group, written again with it, made members once their cards come; and an
// address book set again after "Forget Account" is recognised entry by entry without
// losing what only the book holds.
#include "SyncBookFixture.h"

#include "BookEntries.h"
#include "SyncAccount.h"
#include "TestServers.h"
#include "VCardMapping.h"
#include "VCardReader.h"
#include "VCardWriter.h"
#include "WabObj.h"

namespace quillfen::syncbook::test {

namespace {

QByteArray card(const char *uid, const char *name, const QByteArray &more = {})
{
    return QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:") + uid + "\r\nFN:" + name + "\r\nN:" + name + ";;;;\r\n" + more
         + "END:VCARD\r\n";
}

const QByteArray staff = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:staff\r\nFN:Staff\r\nN:Staff;;;;\r\n"
                         "X-ADDRESSBOOKSERVER-KIND:group\r\nX-ADDRESSBOOKSERVER-MEMBER:urn:uuid:ann\r\n"
                         "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:bob\r\nEND:VCARD\r\n";

} // namespace

class OtherClientsGroups : public SyncBookTest, public ::testing::WithParamInterface<sync::test::ServerKind> {
protected:
    std::unique_ptr<sync::test::DavServer> makeServer() const override { return sync::test::makeServer(GetParam()); }

    // Writes a card as another client would.
    void put(const char *name, const QByteArray &data)
    {
        sync::CardDavClient writer;
        writer.setCredentials(QLatin1String(sync::test::RadicaleServer::userName),
                              QLatin1String(sync::test::RadicaleServer::password));
        const sync::DavResult<sync::PutResult> put = writer.createCard(collection, QLatin1String(name), data);
        ASSERT_TRUE(put.ok()) << put.outcome.message.toStdString();
    }

    // The member UIDs of the server's group card, sorted.
    QStringList serverMembers() const
    {
        for (const sync::Card &card : serverCards()) {
            const vcard::VCardEntry entry = vcard::entryFromCard(vcard::parseVCards(card.data).cards.value(0));
            if (entry.isGroup) {
                QStringList uids = entry.memberUids;
                uids.sort();
                return uids;
            }
        }
        return {QStringLiteral("no group on the server")};
    }
};

TEST_P(OtherClientsGroups, AMemberNotInTheBookIsKeptSentAgainAndResolvedWhenItsCardComes)
{
    put("ann.vcf", card("ann", "Ann Lee"));
    put("staff.vcf", staff);
    const SyncSummary first = syncBook("b.wab");
    ASSERT_TRUE(first.completed) << first.text().toStdString();
    EXPECT_EQ(contentsOf("b.wab"), QStringList({QStringLiteral("Ann Lee"), QStringLiteral("Staff: Ann Lee")}));
    {
        const auto book = open("b.wab");
        ASSERT_EQ(book->DistListCount(), 1);
        EXPECT_EQ(transfer::membersNotInBook(*book->DistLists(0)), QStringList{QStringLiteral("bob")});
        // Renamed here: the group card goes up again, with both members.
        book->DistLists(0)->SetProp(vcard::tags::DisplayName, platform::Variant::FromString("Staff Room"));
        book->DistLists(0)->SaveList();
    }
    const SyncSummary renamed = syncBook("b.wab");
    ASSERT_TRUE(renamed.completed) << renamed.text().toStdString();
    EXPECT_EQ(renamed.sent, 1);
    EXPECT_EQ(serverMembers(), QStringList({QStringLiteral("ann"), QStringLiteral("bob")}));

    // Bob's card comes in a later sync: he becomes a member, and nothing goes up again.
    put("bob.vcf", card("bob", "Bob Ray"));
    const SyncSummary arrived = syncBook("b.wab");
    ASSERT_TRUE(arrived.completed) << arrived.text().toStdString();
    EXPECT_EQ(arrived.received, 1);
    EXPECT_EQ(arrived.sent, 0) << arrived.text().toStdString();
    EXPECT_EQ(contentsOf("b.wab"),
              QStringList({QStringLiteral("Ann Lee"), QStringLiteral("Bob Ray"), QStringLiteral("Staff Room: Ann Lee, Bob Ray")}));
    {
        const auto book = open("b.wab");
        EXPECT_TRUE(transfer::membersNotInBook(*book->DistLists(0)).isEmpty());
    }
    EXPECT_EQ(serverMembers(), QStringList({QStringLiteral("ann"), QStringLiteral("bob")}));
    const SyncSummary quiet = syncBook("b.wab");
    EXPECT_EQ(quiet.sent + quiet.received + quiet.deleted, 0) << quiet.text().toStdString();
}

// After "Forget Account" and the same account set again, every entry of the book is
// unsent, and the first sync finds the server's cards by UID. An entry that is the
// same card is taken as it is, a group with members not in the book included; one
// whose card differs (here the server holds a damaged photo) keeps the book's version
// as a conflict copy, so nothing is lost.
TEST_P(OtherClientsGroups, TheSameAccountSetAgainRecognisesItsEntriesAndLosesNoPhoto)
{
    const QByteArray photo = "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQEASABIAAD/2wBD\r\n";
    put("ann.vcf", card("ann", "Ann Lee", photo));
    put("cy.vcf", card("cy", "Cy Young"));
    put("staff.vcf", staff);
    ASSERT_TRUE(syncBook("b.wab").completed);
    const QStringList before = contentsOf("b.wab");
    ASSERT_EQ(before, QStringList({QStringLiteral("Ann Lee"), QStringLiteral("Cy Young"), QStringLiteral("Staff: Ann Lee")}));

    // The server's copy of Ann loses its photo's data; then the account is set again.
    sync::CardDavClient writer;
    writer.setCredentials(QLatin1String(sync::test::RadicaleServer::userName),
                          QLatin1String(sync::test::RadicaleServer::password));
    const QString annHref = collection.resolved(QUrl(QStringLiteral("ann.vcf"))).path();
    const sync::DavResult<sync::Card> ann = writer.fetchCard(collection, annHref);
    ASSERT_TRUE(ann.ok());
    ASSERT_TRUE(writer.updateCard(collection, annHref, card("ann", "Ann Lee", "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQ\r\n"), ann.value.etag)
                    .ok());
    {
        const auto book = open("b.wab");
        forgetAccount(*book, bookFile("b.wab"));
        saveAccount(*book, bookFile("b.wab"), account());
    }
    const SyncSummary again = syncBook("b.wab");
    ASSERT_TRUE(again.completed) << again.text().toStdString();
    EXPECT_EQ(again.conflicts, QStringList{QStringLiteral("Ann Lee (conflict copy)")}) << again.text().toStdString();
    EXPECT_EQ(contentsOf("b.wab"), QStringList({QStringLiteral("Ann Lee"), QStringLiteral("Ann Lee (conflict copy)"),
                                                QStringLiteral("Cy Young"), QStringLiteral("Staff: Ann Lee")}));
    {
        // The copy holds the photo the book had.
        const auto book = open("b.wab");
        bool found = false;
        for (int i = 0; i < book->ContactCount(); ++i)
            if (book->Contacts(i)->GetProp(vcard::tags::DisplayName).ToTextLenient() == "Ann Lee (conflict copy)") {
                found = true;
                const QByteArray written = vcard::writeVCard(
                    vcard::cardFromEntry(transfer::entryOf(*book->Contacts(i), false), vcard::VCardVersion::V40),
                    vcard::VCardVersion::V40);
                EXPECT_TRUE(written.contains("/9j/4AAQSkZJRgABAQEASABIAAD")) << written.toStdString();
            }
        EXPECT_TRUE(found);
    }
    const SyncSummary quiet = syncBook("b.wab");
    ASSERT_TRUE(quiet.completed) << quiet.text().toStdString();
    EXPECT_EQ(quiet.sent + quiet.received + quiet.deleted, 0) << quiet.text().toStdString();
    EXPECT_TRUE(quiet.conflicts.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Servers, OtherClientsGroups,
                         ::testing::Values(sync::test::ServerKind::Radicale, sync::test::ServerKind::Xandikos,
                                           sync::test::ServerKind::SabreBasic, sync::test::ServerKind::Davical),
                         [](const ::testing::TestParamInfo<sync::test::ServerKind> &param) {
                             return sync::test::kindName(param.param);
                         });

} // namespace quillfen::syncbook::test
