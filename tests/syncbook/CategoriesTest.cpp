// Categories and groups across a server: a card's CATEGORIES set by another client show
// here as groups and stay on the card as they were; a membership set here (on the
// command line, as a user does) reaches the contact's card as one value of its
// CATEGORIES, the rest of the card as it was.
#include "CliSyncFixture.h"

#include "TestServers.h"
#include "VCardNormalForm.h"
#include "VCardReader.h"

namespace quillfen::syncbook::test {

namespace {

// As a phone writes it: the categories among lines Quillfen has no field for.
const QByteArray kAnn = "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//phone//EN\r\nUID:ann\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\n"
                        "item1.EMAIL;TYPE=INTERNET:ann@example.org\r\nitem1.X-ABLabel:School\r\n"
                        "CATEGORIES:Staff,Friends\r\nX-PHONE-ONLY;X-P=1:kept\r\nREV:20200101T000000Z\r\nEND:VCARD\r\n";
// Another client's group card of one of those names, with a member of its own.
const QByteArray kBob = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:bob\r\nFN:Bob Ray\r\nN:Ray;Bob;;;\r\nEND:VCARD\r\n";
const QByteArray kStaffCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:staff-card\r\nFN:Staff\r\nN:Staff;;;;\r\n"
                              "X-ADDRESSBOOKSERVER-KIND:group\r\nX-ADDRESSBOOKSERVER-MEMBER:urn:uuid:bob\r\nEND:VCARD\r\n";

vcard::VCard parsed(const QByteArray &data)
{
    return vcard::parseVCards(data).cards.value(0);
}

QString valueOf(const QByteArray &data, const char *name)
{
    const vcard::VCard card = parsed(data);
    const vcard::VCardProperty *p = card.find(QLatin1String(name));
    return p == nullptr ? QString() : p->value();
}

QStringList propertiesBut(const QByteArray &data, const QStringList &leftOut)
{
    QStringList properties = vcard::normalForm(parsed(data));
    properties.removeIf([&](const QString &p) { return leftOut.contains(p.section(u':', 0, 0).section(u';', 0, 0)); });
    return properties;
}

} // namespace

class CategoriesAndGroups : public CliSync, public ::testing::WithParamInterface<sync::test::ServerKind> {
protected:
    std::unique_ptr<sync::test::DavServer> makeServer() const override { return sync::test::makeServer(GetParam()); }

    void put(const char *name, const QByteArray &data) const
    {
        sync::CardDavClient writer;
        writer.setCredentials(QLatin1String(sync::test::RadicaleServer::userName),
                              QLatin1String(sync::test::RadicaleServer::password));
        const sync::DavResult<sync::PutResult> put = writer.createCard(collection, QLatin1String(name), data);
        ASSERT_TRUE(put.ok()) << put.outcome.message.toStdString();
    }

    // The server's card of that UID; empty when there is none.
    QByteArray serverCard(const char *uid) const
    {
        for (const sync::Card &card : serverCards())
            if (valueOf(card.data, "UID") == QLatin1String(uid))
                return card.data;
        return {};
    }

    void cli(const QStringList &args) const
    {
        const Result result = run(args, {}, "b.wab");
        ASSERT_EQ(result.code, 0) << args.join(u' ').toStdString() << ": " << result.err.toStdString();
    }

    void synced()
    {
        const SyncSummary summary = syncBook("b.wab");
        ASSERT_TRUE(summary.completed) << summary.text().toStdString();
        ASSERT_TRUE(summary.refused.isEmpty()) << summary.text().toStdString();
    }
};

TEST_P(CategoriesAndGroups, EachWayOnlyTheCategoryValueChanges)
{
    put("ann.vcf", kAnn);
    put("bob.vcf", kBob);
    put("staff.vcf", kStaffCard);
    const QByteArray annBefore = serverCard("ann");
    const QByteArray staffBefore = serverCard("staff-card");
    ASSERT_FALSE(annBefore.isEmpty());

    // Received: Ann is in Staff (the group card's group, whose own member stays) and in
    // Friends, a group made here; nothing goes back, no group card is added.
    synced();
    EXPECT_EQ(contentsOf("b.wab"), (QStringList{"Ann Lee", "Bob Ray", "Friends: Ann Lee", "Staff: Ann Lee, Bob Ray"}));
    EXPECT_EQ(serverCards().size(), 3);
    EXPECT_EQ(serverCard("ann"), annBefore);
    EXPECT_EQ(serverCard("staff-card"), staffBefore);
    // A sync after it has nothing to do.
    synced();
    EXPECT_EQ(serverCards().size(), 3);

    // Joined here: the category goes at the end of Ann's, and only it and REV change.
    cli({"group", "new", "Family"});
    cli({"group", "add", "Family", "Ann Lee"});
    synced();
    const QByteArray joined = serverCard("ann");
    EXPECT_EQ(valueOf(joined, "CATEGORIES"), QStringLiteral("Staff,Friends,Family")) << joined.toStdString();
    EXPECT_EQ(propertiesBut(joined, {"CATEGORIES", "REV"}), propertiesBut(annBefore, {"CATEGORIES", "REV"}))
        << joined.toStdString();
    EXPECT_NE(valueOf(joined, "REV"), valueOf(annBefore, "REV"));

    // Left here: the name goes, the others keep their order.
    cli({"group", "remove", "Staff", "Ann Lee"});
    synced();
    const QByteArray left = serverCard("ann");
    EXPECT_EQ(valueOf(left, "CATEGORIES"), QStringLiteral("Friends,Family")) << left.toStdString();
    EXPECT_EQ(propertiesBut(left, {"CATEGORIES", "REV"}), propertiesBut(annBefore, {"CATEGORIES", "REV"}));
    EXPECT_EQ(contentsOf("b.wab"),
              (QStringList{"Ann Lee", "Bob Ray", "Family: Ann Lee", "Friends: Ann Lee", "Staff: Bob Ray"}));

    // Changed on another client, which knows only categories: Ann leaves Friends (a
    // group that only stood for the category) and joins Work.
    QByteArray edited = left;
    edited.replace("CATEGORIES:Friends,Family", "CATEGORIES:Family,Work");
    sync::CardDavClient writer;
    writer.setCredentials(QLatin1String(sync::test::RadicaleServer::userName),
                          QLatin1String(sync::test::RadicaleServer::password));
    QString href;
    QString etag;
    for (const sync::Card &card : serverCards())
        if (card.data == left) {
            href = card.href;
            etag = card.etag;
        }
    ASSERT_FALSE(href.isEmpty());
    ASSERT_TRUE(writer.updateCard(collection, href, edited, etag).ok());
    synced();
    EXPECT_EQ(contentsOf("b.wab"),
              (QStringList{"Ann Lee", "Bob Ray", "Family: Ann Lee", "Friends: ", "Staff: Bob Ray", "Work: Ann Lee"}));
    EXPECT_EQ(valueOf(serverCard("ann"), "CATEGORIES"), QStringLiteral("Family,Work"));
}

// The name of a group renamed or deleted here goes with it from its members' cards.
TEST_P(CategoriesAndGroups, ARenamedOrDeletedGroupChangesItsMembersCategories)
{
    put("ann.vcf", kAnn);
    const QByteArray before = serverCard("ann");
    synced();
    cli({"edit", "Staff", "--set", "name=Team"});
    synced();
    EXPECT_EQ(valueOf(serverCard("ann"), "CATEGORIES"), QStringLiteral("Team,Friends"));
    cli({"delete", "--yes", "Friends"});
    synced();
    const QByteArray after = serverCard("ann");
    EXPECT_EQ(valueOf(after, "CATEGORIES"), QStringLiteral("Team"));
    EXPECT_EQ(propertiesBut(after, {"CATEGORIES", "REV"}), propertiesBut(before, {"CATEGORIES", "REV"}));
    EXPECT_EQ(contentsOf("b.wab"), (QStringList{"Ann Lee", "Team: Ann Lee"}));
    // Neither group ever went up as a card of its own, until one holds what a category
    // cannot say.
    EXPECT_EQ(serverCards().size(), 1);
    cli({"edit", "Team", "--set", "email=team@example.org"});
    synced();
    ASSERT_EQ(serverCards().size(), 2);
    EXPECT_EQ(serverNames(), (QStringList{"Ann Lee", "Team"}));
    EXPECT_EQ(serverCard("ann"), after);
}

// A group card that comes after its category made a group here is that group, not a
// second one of the name; a member its card leaves out stays while her own card names it.
TEST_P(CategoriesAndGroups, AGroupCardComingLaterIsTheCategorysGroup)
{
    put("ann.vcf", kAnn);
    synced();
    put("bob.vcf", kBob);
    put("staff.vcf", kStaffCard);
    const QByteArray staffBefore = serverCard("staff-card");
    synced();
    EXPECT_EQ(contentsOf("b.wab"), (QStringList{"Ann Lee", "Bob Ray", "Friends: Ann Lee", "Staff: Ann Lee, Bob Ray"}));
    EXPECT_EQ(serverCard("staff-card"), staffBefore);
    EXPECT_EQ(serverCards().size(), 3);
}

INSTANTIATE_TEST_SUITE_P(Servers, CategoriesAndGroups,
                         ::testing::Values(sync::test::ServerKind::Radicale, sync::test::ServerKind::Xandikos),
                         [](const ::testing::TestParamInfo<sync::test::ServerKind> &param) {
                             return sync::test::kindName(param.param);
                         });

} // namespace quillfen::syncbook::test
