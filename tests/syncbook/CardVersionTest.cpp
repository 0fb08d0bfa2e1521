/*
 * Checks which vCard version cards are sent in. One table of cases passes a server's XML answer
 * through parseMultistatus and supportedVCardVersions and hands the resulting list to
 * cardVersionFor; another calls cardVersionFor directly with a list and the version the card came
 * in. Two SyncBookTest cases then fill a book, sync it and look at the raw cards on the server:
 * one sets the fixture's cardVersion to 3.0 first, the other leaves it alone.
 */
#include "SyncBookFixture.h"

#include "DavXml.h"
#include "VCardMapping.h"
#include "WabObj.h"

namespace quillfen::syncbook::test {

namespace {

// A collection's PROPFIND answer with the given supported-address-data (nothing: the
// property is not there) and the status of its propstat.
QByteArray answerWith(const char *supported, const char *status = "200 OK")
{
    // The fragment goes in as it stands, so it must be well-formed XML using the card prefix bound
    // on the root element. A null pointer leaves out the whole property, where an empty string
    // would still write an empty one.
    return QByteArray(R"(<?xml version="1.0"?>
<d:multistatus xmlns:d="DAV:" xmlns:card="urn:ietf:params:xml:ns:carddav">
 <d:response><d:href>/dav/ann/contacts/</d:href>
  <d:propstat><d:prop>
   <d:resourcetype><d:collection/><card:addressbook/></d:resourcetype>)") +
           (supported ? QByteArray("<card:supported-address-data>") + supported + "</card:supported-address-data>"
                      : QByteArray()) +
           "</d:prop><d:status>HTTP/1.1 " + status + "</d:status></d:propstat></d:response></d:multistatus>";
}

// A row of the table: the answer to parse, the versions expected from it in the order they stand
// there, and the version to be chosen from that list.
struct VersionCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold nothing
    // GoogleTest refuses in a name, such as a space or a hyphen.
    const char *name;
    QByteArray answer;
    QStringList versions;
    vcard::VCardVersion chosen;
};

// GoogleTest finds this by the namespace of its argument, so it has to stay beside the type.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const VersionCase &c, std::ostream *out)
{
    *out << c.name;
}

class ServerCardVersion : public ::testing::TestWithParam<VersionCase> {};

} // namespace

TEST_P(ServerCardVersion, IsReadFromTheAnswerAndDecidesTheCards)
{
    const VersionCase &c = GetParam();
    const sync::Multistatus answer = sync::parseMultistatus(c.answer);
    // These two checks stop the test rather than let it go on, because front() below must not be
    // called on an empty list.
    ASSERT_TRUE(answer.valid) << answer.error.toStdString();
    ASSERT_EQ(answer.responses.size(), 1);
    const QStringList versions = sync::supportedVCardVersions(answer.responses.front());
    EXPECT_EQ(versions, c.versions);
    // Chosen from the parsed list, not from the expected one, so the whole way from the XML to the
    // version is covered.
    EXPECT_EQ(cardVersionFor(versions), c.chosen);
}

// In JsonBeside30 the 4.0 entry drops out for its media type and TEXT/VCARD still counts despite
// its case, so the list is just 3.0. In NotFound the property names 4.0 but stands under a 404
// propstat: the list is empty, as in NotSaid, and the choice falls to 3.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerCardVersion,
    ::testing::Values(
        VersionCase{"Only30",
                    answerWith(R"(<card:address-data-type content-type="text/vcard" version="3.0"/>)"),
                    {QStringLiteral("3.0")}, vcard::VCardVersion::V30},
        VersionCase{"Both",
                    answerWith(R"(<card:address-data-type content-type="text/vcard" version="3.0"/>)"
                               R"(<card:address-data-type content-type="text/vcard" version="4.0"/>)"),
                    {QStringLiteral("3.0"), QStringLiteral("4.0")}, vcard::VCardVersion::V40},
        VersionCase{"Only40", answerWith(R"(<card:address-data-type content-type="text/vcard" version="4.0"/>)"),
                    {QStringLiteral("4.0")}, vcard::VCardVersion::V40},
        // Without attributes the type is text/vcard 3.0.
        VersionCase{"DefaultsOfTheType", answerWith("<card:address-data-type/>"), {QStringLiteral("3.0")},
                    vcard::VCardVersion::V30},
        // A JSON form of 4.0 is not a card this program can send.
        VersionCase{"JsonBeside30",
                    answerWith(R"(<card:address-data-type content-type="application/vcard+json" version="4.0"/>)"
                               R"(<card:address-data-type content-type="TEXT/VCARD" version="3.0"/>)"),
                    {QStringLiteral("3.0")}, vcard::VCardVersion::V30},
        // The element names Xandikos and DAViCal write.
        VersionCase{"ContentTypeElement",
                    answerWith(R"(<card:content-type content-type="text/vcard" version="3.0" />)"),
                    {QStringLiteral("3.0")}, vcard::VCardVersion::V30},
        VersionCase{"AddressDataElement",
                    answerWith(R"(<card:address-data content-type="text/vcard" version="3.0"/>)"
                               R"(<card:address-data content-type="text/vcard" version="4.0"/>)"),
                    {QStringLiteral("3.0"), QStringLiteral("4.0")}, vcard::VCardVersion::V40},
        // Saying nothing is taking 3.0 only.
        VersionCase{"NotSaid", answerWith(nullptr), {}, vcard::VCardVersion::V30},
        VersionCase{"NotFound",
                    answerWith(R"(<card:address-data-type content-type="text/vcard" version="4.0"/>)", "404 Not Found"),
                    {}, vcard::VCardVersion::V30}),
    [](const ::testing::TestParamInfo<VersionCase> &param) { return std::string(param.param.name); });

TEST_F(SyncBookTest, AGroupGoesUpAsA30GroupCardWhen30IsChosen)
{
    {
        // The block ends this handle on the book before syncBook takes the same file by name.
        const auto book = open("a.wab");
        wab::TWABContact *ann = addContact(*book, QStringLiteral("Ann Lee"), QStringLiteral("ann@example.org"));
        wab::TWABContact *bob = addContact(*book, QStringLiteral("Bob Ray"));
        wab::TWABDistList *team = book->NewDistList();
        team->SetProp(vcard::tags::DisplayName, platform::Variant::FromString("Team"));
        team->SaveList();
        team->AddMember(ann);
        team->AddMember(bob);
    }
    cardVersion = vcard::VCardVersion::V30;
    const SyncSummary sent = syncBook("a.wab");
    ASSERT_TRUE(sent.completed) << sent.text().toStdString();
    // Two contacts and the group, which goes up as a card of its own.
    EXPECT_EQ(sent.sent, 3);

    const QList<sync::Card> cards = serverCards();
    ASSERT_EQ(cards.size(), 3);
    int groups = 0;
    for (const sync::Card &card : cards) {
        EXPECT_TRUE(card.data.contains("VERSION:3.0\r\n")) << card.data.toStdString();
        // The leading line break matters: X-ADDRESSBOOKSERVER-KIND: also contains KIND:, but after
        // a hyphen. So just the 4.0 property at the start of a line is caught here, and MEMBER
        // below works the same way.
        EXPECT_FALSE(card.data.contains("\nKIND:")) << card.data.toStdString();
        EXPECT_FALSE(card.data.contains("\nMEMBER:")) << card.data.toStdString();
        if (card.data.contains("X-ADDRESSBOOKSERVER-KIND:group")) {
            ++groups;
            // One line for each member, Ann and Bob.
            EXPECT_EQ(card.data.count("X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:"), 2) << card.data.toStdString();
        }
    }
    // Without this count the loop would pass even if no card were a group, as the check of the
    // members would then not run.
    EXPECT_EQ(groups, 1);

    // The 3.0 cards are the book's own: a sync finds nothing to move; and another book
    // takes the group with its members.
    const SyncSummary again = syncBook("a.wab");
    ASSERT_TRUE(again.completed) << again.text().toStdString();
    // The counts cannot cancel each other out, so a sum of 0 means that each of them is 0.
    EXPECT_EQ(again.sent + again.received + again.deleted, 0) << again.text().toStdString();
    // Takes back the version set above, so that b.wab reads the 3.0 cards with no version forced
    // on it.
    cardVersion.reset();
    ASSERT_TRUE(syncBook("b.wab").completed);
    const QStringList expected = {QStringLiteral("Ann Lee"), QStringLiteral("Bob Ray"),
                                  QStringLiteral("Team: Ann Lee, Bob Ray")};
    EXPECT_EQ(contentsOf("b.wab"), expected);
}

// A row for the choice by origin. An empty server list stands for a server that names no versions,
// and an empty origin for a card that came from no earlier version.
struct OriginCase {
    const char *name;
    QStringList server;
    std::optional<vcard::VCardVersion> origin;
    vcard::VCardVersion sent;
};

void PrintTo(const OriginCase &c, std::ostream *out)
{
    *out << c.name;
}

// Has no code of its own: GoogleTest ties a table to a fixture class, and this one takes
// OriginCase where ServerCardVersion takes VersionCase.
class CardVersionByOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(CardVersionByOrigin, GoesBackInItsOwnVersionWhereTheServerTakesIt)
{
    EXPECT_EQ(cardVersionFor(GetParam().server, GetParam().origin), GetParam().sent);
}

const QStringList both = {QStringLiteral("3.0"), QStringLiteral("4.0")};
const QStringList only40 = {QStringLiteral("4.0")};
const QStringList only30 = {QStringLiteral("3.0")};

// An origin the server lists is kept, so 3.0 stays 3.0 even where 4.0 is taken too. A new card
// gets 4.0 if that is listed. An origin of 2.1 goes up as 3.0 although 4.0 is on offer. Where the
// origin is not listed the server's list wins: 3.0 becomes 4.0 for only40, and 4.0 becomes 3.0 for
// only30 or an empty list.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardVersionByOrigin,
    ::testing::Values(OriginCase{"ThreeToBoth", both, vcard::VCardVersion::V30, vcard::VCardVersion::V30},
                      OriginCase{"FourToBoth", both, vcard::VCardVersion::V40, vcard::VCardVersion::V40},
                      OriginCase{"NewToBoth", both, std::nullopt, vcard::VCardVersion::V40},
                      OriginCase{"TwoOneToBoth", both, vcard::VCardVersion::V21, vcard::VCardVersion::V30},
                      OriginCase{"ThreeTo40Only", only40, vcard::VCardVersion::V30, vcard::VCardVersion::V40},
                      OriginCase{"FourTo30Only", only30, vcard::VCardVersion::V40, vcard::VCardVersion::V30},
                      OriginCase{"FourToSilent", {}, vcard::VCardVersion::V40, vcard::VCardVersion::V30},
                      OriginCase{"NewToSilent", {}, std::nullopt, vcard::VCardVersion::V30}),
    [](const ::testing::TestParamInfo<OriginCase> &param) { return std::string(param.param.name); });

// Unlike the group test above, this one does not set cardVersion, so the version in the cards is
// the one the sync settles on by itself.
TEST_F(SyncBookTest, AServerThatDoesNotSayGets30Cards)
{
    {
        const auto book = open("a.wab");
        wab::TWABContact *ann = addContact(*book, QStringLiteral("Ann Lee"));
        wab::TWABDistList *team = book->NewDistList();
        team->SetProp(vcard::tags::DisplayName, platform::Variant::FromString("Team"));
        team->SaveList();
        team->AddMember(ann);
    }
    ASSERT_TRUE(syncBook("a.wab").completed);
    const QList<sync::Card> cards = serverCards();
    // Ann and the group.
    ASSERT_EQ(cards.size(), 2);
    for (const sync::Card &card : cards) {
        EXPECT_TRUE(card.data.contains("VERSION:3.0\r\n")) << card.data.toStdString();
        if (card.data.contains("X-ADDRESSBOOKSERVER-KIND:group")) {
            EXPECT_TRUE(card.data.contains("X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:")) << card.data.toStdString();
        }
    }
}

} // namespace quillfen::syncbook::test
