// The three-way merge on each real server: both sides change a card or a group, and the
// server's card changes during the upload.
#include "EveryServerFixture.h"

#include "BaseCards.h"
#include "BookEntries.h"
#include "CardCompare.h"
#include "CardOrigin.h"
#include "GroupCategories.h"
#include "VCardMapping.h"
#include "VCardReader.h"
#include "WabChanges.h"
#include "WabObj.h"

#include <functional>
#include <tuple>

namespace quillfen::syncbook::test {
namespace {

using sync::test::ServerKind;
namespace tags = vcard::tags;

// Both sides change one card another client wrote: book A, and book B through the
// server. Where they changed different properties, A's sync merges the two, sends the
// merge, and B takes it: one entry, alike on both books and the server, no copy. Where
// they changed the same property, A keeps a conflict copy as before.
const char *const sharedCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:shared-1\r\nFN:Ann Lee\r\nN:Lee;Ann;;;\r\n"
                               "EMAIL;TYPE=INTERNET:ann@example.org\r\nTEL;TYPE=HOME:111\r\nNOTE:first note\r\n"
                               "X-PEER-COLOUR:teal\r\nEND:VCARD\r\n";

using EntryEdit = std::function<void(vcard::VCardEntry &)>;

EntryEdit setField(quint32 tag, const char *value)
{
    return [tag, value](vcard::VCardEntry &entry) {
        if (*value == '\0')
            entry.fields.remove(tag);
        else
            entry.fields[tag] = QString::fromUtf8(value);
    };
}

EntryEdit addEmail(const char *address)
{
    return [address](vcard::VCardEntry &entry) {
        vcard::VCardProperty email;
        email.name = QStringLiteral("EMAIL");
        email.setValue(QString::fromUtf8(address));
        entry.kept.append(email);
    };
}

struct BothSidesCase {
    const char *name;
    EntryEdit inA;
    EntryEdit inB;
    bool conflict;
    int sentByTheMerge;  // 0 where the merge is the server's card already
    QList<QByteArray> linesAfter;  // on the server's card (and so on both books) after; none for a conflict
};

// The shared card on the server, and a book's one contact.
class SharedCardTest : public SyncBookTest {
protected:
    virtual ServerKind kind() const = 0;
    std::unique_ptr<sync::test::DavServer> makeServer() const override { return sync::test::makeServer(kind()); }

    void putSharedCard(sync::CardDavClient &peer) const
    {
        peer.setCredentials(QLatin1String(sync::test::DavServer::userName), QLatin1String(sync::test::DavServer::password));
        ASSERT_TRUE(peer.createCard(collection, QStringLiteral("shared-1.vcf"), sharedCard).ok());
    }

    static void edit(wab::TWAB &book, const EntryEdit &change)
    {
        wab::TWABContact *contact = const_cast<wab::TWABContact *>(contactNamed(book, QStringLiteral("Ann Lee")));
        ASSERT_NE(contact, nullptr);
        vcard::VCardEntry entry = transfer::entryOf(*contact, false);
        change(entry);
        transfer::storeEntry(*contact, entry);
        contact->SaveProps();
    }

    SyncSummary syncOk(const char *book)
    {
        const SyncSummary summary = syncBook(book);
        EXPECT_TRUE(summary.completed) << server->name().toStdString() << ": " << summary.text().toStdString();
        return summary;
    }

    static vcard::VCardEntry only(const wab::TWAB &book)
    {
        EXPECT_EQ(book.ContactCount(), 1);
        return book.ContactCount() > 0 ? transfer::entryOf(*book.Contacts(0), false) : vcard::VCardEntry{};
    }
};

void PrintTo(const BothSidesCase &c, std::ostream *out)
{
    *out << c.name;
}

class BothSidesChange : public SharedCardTest,
                        public ::testing::WithParamInterface<std::tuple<ServerKind, BothSidesCase>> {
protected:
    ServerKind kind() const override { return std::get<0>(GetParam()); }
};

TEST_P(BothSidesChange, MergeWhereTheyDifferAndCopyWhereTheyClash)
{
    const BothSidesCase &c = std::get<1>(GetParam());
    {
        sync::CardDavClient peer;
        ASSERT_NO_FATAL_FAILURE(putSharedCard(peer));
    }
    syncOk("a.wab");
    syncOk("b.wab");
    edit(*open("b.wab"), c.inB);
    syncOk("b.wab");
    edit(*open("a.wab"), c.inA);
    const SyncSummary merged = syncOk("a.wab");
    syncOk("b.wab");

    if (c.conflict) {
        EXPECT_EQ(merged.conflicts, QStringList{QStringLiteral("Ann Lee (conflict copy)")}) << merged.text().toStdString();
        EXPECT_EQ(contentsOf("a.wab"), contentsOf("b.wab"));
        EXPECT_EQ(serverNames(), list({"Ann Lee", "Ann Lee (conflict copy)"}));
        return;
    }
    EXPECT_TRUE(merged.conflicts.isEmpty()) << merged.text().toStdString();
    EXPECT_EQ(merged.sent, c.sentByTheMerge) << merged.text().toStdString();
    const QList<sync::Card> cards = serverCards();
    ASSERT_EQ(cards.size(), 1);
    const vcard::VCardParseResult parsed = vcard::parseVCards(cards.front().data);
    ASSERT_EQ(parsed.cards.size(), 1);
    const vcard::VCardEntry onServer = entryOfServerCard(parsed.cards.front());
    const vcard::VCardEntry inA = only(*open("a.wab"));
    const vcard::VCardEntry inB = only(*open("b.wab"));
    EXPECT_TRUE(sameCard(inA, onServer));
    EXPECT_TRUE(sameCard(inB, onServer));
    const QByteArray unfolded = QByteArray(cards.front().data).replace("\r\n ", "");
    for (const QByteArray &line : c.linesAfter)
        EXPECT_TRUE(unfolded.contains("\r\n" + line + "\r\n")) << line.toStdString() << " not in\n" << unfolded.toStdString();
    EXPECT_TRUE(unfolded.contains("X-PEER-COLOUR:teal")) << unfolded.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, BothSidesChange,
    ::testing::Combine(
        ::testing::Values(ServerKind::Radicale, ServerKind::Xandikos, ServerKind::SabreBasic, ServerKind::SabreDigest),
        ::testing::Values(
            BothSidesCase{"DifferentProperties", setField(tags::HomePhone, "222"), setField(tags::Comment, "their note"),
                          false, 1, {"TEL;TYPE=home:222", "NOTE:their note", "EMAIL;TYPE=internet:ann@example.org"}},
            BothSidesCase{"SameProperty", setField(tags::Comment, "note of A"), setField(tags::Comment, "note of B"), true,
                          0, {}},
            // The merge is B's card: nothing goes up.
            BothSidesCase{"DeletedHereChangedThere", setField(tags::Comment, ""), setField(tags::Comment, "their note"),
                          false, 0, {"NOTE:their note", "TEL;TYPE=home:111"}},
            BothSidesCase{"AnEmailAddedOnEachSide", addEmail("ann@a.example"), addEmail("ann@b.example"), false, 1,
                          {"EMAIL:ann@a.example", "EMAIL:ann@b.example", "EMAIL;TYPE=internet:ann@example.org"}})),
    [](const ::testing::TestParamInfo<std::tuple<ServerKind, BothSidesCase>> &param) {
        return sync::test::kindName(std::get<0>(param.param)) + "_" + std::get<1>(param.param).name;
    });


// A group both sides gave a member: A adds Xena here, and the server's side adds Yuri,
// as Quillfen does (book B: the group's card and Yuri's CATEGORIES) or as a client that
// knows only the group's card does (one more X-ADDRESSBOOKSERVER-MEMBER line). The
// members are a set: all three stay, no copy is made, and the books and the server end
// alike, the members' categories saying the group.
enum class TheirMember { FromBookB, InTheGroupCardOnly };

class BothSidesChangeAGroup : public SharedCardTest,
                              public ::testing::WithParamInterface<std::tuple<ServerKind, TheirMember>> {
protected:
    ServerKind kind() const override { return std::get<0>(GetParam()); }

    static wab::TWABDistList &staff(wab::TWAB &book)
    {
        for (int i = 0; i < book.DistListCount(); ++i)
            if (transfer::groupName(*book.DistLists(i)) == QLatin1String("Staff"))
                return *book.DistLists(i);
        ADD_FAILURE() << "no Staff";
        return *book.NewDistList();
    }

    // Another client's edit of the group's card: the member's line added, nothing else.
    void addMemberThere(const QString &memberName) const
    {
        sync::CardDavClient peer;
        peer.setCredentials(QLatin1String(sync::test::DavServer::userName), QLatin1String(sync::test::DavServer::password));
        QString memberUid;
        QString groupHref;
        for (const sync::Card &card : serverCards()) {
            const vcard::VCardEntry entry = entryOfServerCard(vcard::parseVCards(card.data).cards.value(0));
            if (entry.fields.value(tags::DisplayName) == memberName)
                memberUid = vcard::uidKey(entry.uid);
            if (entry.isGroup)
                groupHref = card.href;
        }
        ASSERT_FALSE(memberUid.isEmpty());
        ASSERT_FALSE(groupHref.isEmpty());
        const sync::DavResult<sync::Card> group = peer.fetchCard(collection, groupHref);
        ASSERT_TRUE(group.ok());
        const QByteArray changed = QByteArray(group.value.data)
                                       .replace("END:VCARD", "X-ADDRESSBOOKSERVER-MEMBER:urn:uuid:" + memberUid.toUtf8() +
                                                                 "\r\nEND:VCARD");
        ASSERT_TRUE(peer.updateCard(collection, groupHref, changed, group.value.etag).ok());
    }
};

TEST_P(BothSidesChangeAGroup, EachSidesNewMemberIsKept)
{
    {
        const auto book = open("a.wab");
        for (const char *name : {"Xena Cole", "Yuri Dahl", "Zoe Holt"})
            addContact(*book, QLatin1String(name));
        wab::TWABDistList *group = book->NewDistList();
        group->SetProp(tags::DisplayName, platform::Variant::FromString("Staff"));
        group->SaveList();
        transfer::joinGroup(*group, *contactNamed(*book, QStringLiteral("Zoe Holt")));
    }
    syncOk("a.wab");
    syncOk("b.wab");
    if (std::get<1>(GetParam()) == TheirMember::FromBookB) {
        const auto book = open("b.wab");
        transfer::joinGroup(staff(*book), *contactNamed(*book, QStringLiteral("Yuri Dahl")));
    } else {
        ASSERT_NO_FATAL_FAILURE(addMemberThere(QStringLiteral("Yuri Dahl")));
    }
    syncOk("b.wab");
    {
        const auto book = open("a.wab");
        transfer::joinGroup(staff(*book), *contactNamed(*book, QStringLiteral("Xena Cole")));
    }
    const SyncSummary merged = syncOk("a.wab");
    const SyncSummary after = syncOk("b.wab");

    EXPECT_TRUE(merged.conflicts.isEmpty()) << merged.text().toStdString();
    // Xena's card and the merged group's go up; B has nothing to send.
    EXPECT_EQ(merged.sent, 2) << merged.text().toStdString();
    EXPECT_EQ(after.sent, 0) << after.text().toStdString();
    EXPECT_TRUE(after.conflicts.isEmpty()) << after.text().toStdString();
    const QStringList contents{QStringLiteral("Staff: Xena Cole, Yuri Dahl, Zoe Holt"), QStringLiteral("Xena Cole"),
                               QStringLiteral("Yuri Dahl"), QStringLiteral("Zoe Holt")};
    EXPECT_EQ(contentsOf("a.wab"), contents);
    EXPECT_EQ(contentsOf("b.wab"), contents);
    EXPECT_EQ(serverNames(), list({"Staff", "Xena Cole", "Yuri Dahl", "Zoe Holt"}));
    const auto bookA = open("a.wab");
    const auto bookB = open("b.wab");
    for (const sync::Card &card : serverCards()) {
        const vcard::VCardEntry onServer = entryOfServerCard(vcard::parseVCards(card.data).cards.value(0));
        const QString name = onServer.fields.value(tags::DisplayName);
        SCOPED_TRACE(name.toStdString());
        if (onServer.isGroup) {
            EXPECT_EQ(onServer.memberUids.size(), 3) << card.data.toStdString();
            EXPECT_TRUE(sameCard(transfer::groupEntryOf(staff(*bookA)), onServer));
            EXPECT_TRUE(sameCard(transfer::groupEntryOf(staff(*bookB)), onServer));
            continue;
        }
        // Yuri's card says the group only where book B joined him to it.
        if (name != QLatin1String("Yuri Dahl") || std::get<1>(GetParam()) == TheirMember::FromBookB) {
            EXPECT_TRUE(QByteArray(card.data).contains("\r\nCATEGORIES:Staff\r\n")) << card.data.toStdString();
        }
        EXPECT_TRUE(sameCard(transfer::entryOf(*contactNamed(*bookA, name), false), onServer));
        EXPECT_TRUE(sameCard(transfer::entryOf(*contactNamed(*bookB, name), false), onServer));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, BothSidesChangeAGroup,
    ::testing::Combine(::testing::Values(ServerKind::Radicale, ServerKind::Xandikos, ServerKind::SabreBasic,
                                         ServerKind::SabreDigest, ServerKind::Davical),
                       ::testing::Values(TheirMember::FromBookB, TheirMember::InTheGroupCardOnly)),
    [](const ::testing::TestParamInfo<std::tuple<ServerKind, TheirMember>> &param) {
        return sync::test::kindName(std::get<0>(param.param)) +
               (std::get<1>(param.param) == TheirMember::FromBookB ? "_FromBookB" : "_InTheGroupCardOnly");
    });

// A book synced before the book kept the cards as synced has no base to merge from:
// both sides' changes give a conflict copy, as they did.
class OlderBook : public SharedCardTest {
protected:
    ServerKind kind() const override { return ServerKind::Radicale; }
};

TEST_F(OlderBook, WithoutTheCardAsSyncedBothChangesGiveAConflictCopy)
{
    {
        sync::CardDavClient peer;
        ASSERT_NO_FATAL_FAILURE(putSharedCard(peer));
    }
    syncOk("a.wab");
    syncOk("b.wab");
    {
        const auto book = open("a.wab");
        const wab::TWABChanges changes(*book);
        ASSERT_TRUE(baseCard(changes, book->Contacts(0)->EntryID()).has_value());
        forgetBaseCard(changes, book->Contacts(0)->EntryID());
    }
    edit(*open("b.wab"), setField(tags::Comment, "their note"));
    syncOk("b.wab");
    edit(*open("a.wab"), setField(tags::HomePhone, "222"));
    const SyncSummary summary = syncOk("a.wab");
    EXPECT_EQ(summary.conflicts, QStringList{QStringLiteral("Ann Lee (conflict copy)")}) << summary.text().toStdString();
    EXPECT_EQ(serverNames(), list({"Ann Lee", "Ann Lee (conflict copy)"}));
}

// The server's card changes between A's receive and its upload: the PUT is refused as
// out of date, and A merges the card it then fetches with its own change and sends it.
class UploadRace : public SharedCardTest, public ::testing::WithParamInterface<ServerKind> {
protected:
    ServerKind kind() const override { return GetParam(); }
};

TEST_P(UploadRace, AChangeThereDuringTheUploadIsMergedAsWell)
{
    sync::CardDavClient peer;
    ASSERT_NO_FATAL_FAILURE(putSharedCard(peer));
    syncOk("a.wab");
    edit(*open("a.wab"), setField(tags::HomePhone, "222"));
    bool changedThere = false;
    const SyncSummary summary = syncBook("a.wab", [&](const QString &step, int, int) {
        if (step == QLatin1String("Sending cards") && !changedThere) {
            changedThere = true;
            const QString href = serverCards().front().href;
            const sync::DavResult<sync::Card> card = peer.fetchCard(collection, href);
            const QByteArray changed = QByteArray(card.value.data).replace("X-PEER-COLOUR:teal", "X-PEER-COLOUR:blue");
            EXPECT_TRUE(peer.updateCard(collection, href, changed, card.value.etag).ok());
        }
        return true;
    });
    ASSERT_TRUE(summary.completed) << summary.text().toStdString();
    EXPECT_TRUE(changedThere);
    EXPECT_TRUE(summary.conflicts.isEmpty()) << summary.text().toStdString();
    syncOk("b.wab");
    const QList<sync::Card> cards = serverCards();
    ASSERT_EQ(cards.size(), 1);
    const QByteArray unfolded = QByteArray(cards.front().data).replace("\r\n ", "");
    EXPECT_TRUE(unfolded.contains("X-PEER-COLOUR:blue")) << unfolded.toStdString();
    EXPECT_TRUE(unfolded.contains("TEL;TYPE=home:222")) << unfolded.toStdString();
    const vcard::VCardParseResult parsed = vcard::parseVCards(cards.front().data);
    ASSERT_EQ(parsed.cards.size(), 1);
    EXPECT_TRUE(sameCard(only(*open("a.wab")), entryOfServerCard(parsed.cards.front())));
    EXPECT_TRUE(sameCard(only(*open("b.wab")), entryOfServerCard(parsed.cards.front())));
}

INSTANTIATE_TEST_SUITE_P(Servers, UploadRace,
                         ::testing::Values(ServerKind::Radicale, ServerKind::Xandikos, ServerKind::SabreBasic,
                                           ServerKind::SabreDigest),
                         [](const ::testing::TestParamInfo<ServerKind> &param) { return sync::test::kindName(param.param); });

} // namespace
} // namespace quillfen::syncbook::test
