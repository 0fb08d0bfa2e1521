// The sync cases against each real server: Radicale, Xandikos, and SabreDAV once with
// Basic and once with Digest login. None of them names 4.0 among the versions it takes,
// so every card goes up as 3.0, and a photo must come back byte for byte.
#include "SyncBookFixture.h"

#include "BaseCards.h"
#include "BookEntries.h"
#include "CardCompare.h"
#include "CardOrigin.h"
#include "Export.h"
#include "GroupCategories.h"
#include "TestServers.h"
#include "VCardMapping.h"
#include "VCardNormalForm.h"
#include "VCardReader.h"
#include "WabChanges.h"
#include "WabObj.h"

#include <functional>
#include <tuple>

namespace quillfen::syncbook::test {
namespace {

using sync::test::ServerKind;
namespace tags = vcard::tags;

QStringList list(std::initializer_list<const char *> names)
{
    QStringList result;
    for (const char *name : names)
        result.append(QLatin1String(name));
    result.sort();
    return result;
}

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

wab::TWABContact *contactNamed(const wab::TWAB &book, const QString &name)
{
    for (int i = 0; i < book.ContactCount(); ++i)
        if (QString::fromStdString(book.Contacts(i)->GetProp(tags::DisplayName).ToTextLenient()) == name)
            return book.Contacts(i);
    return nullptr;
}

void setField(wab::TWAB &book, const QString &name, quint32 tag, const char *value)
{
    wab::TWABContact *contact = contactNamed(book, name);
    ASSERT_NE(contact, nullptr) << name.toStdString();
    contact->SetProp(tag, platform::Variant::FromString(value));
    contact->SaveProps();
}

void addGroup(wab::TWAB &book, const char *name, std::initializer_list<const char *> members)
{
    wab::TWABDistList *group = book.NewDistList();
    group->SetProp(tags::DisplayName, platform::Variant::FromString(name));
    group->SaveList();
    for (const char *member : members) {
        wab::TWABContact *contact = contactNamed(book, QLatin1String(member));
        ASSERT_NE(contact, nullptr) << member;
        group->AddMember(contact);
    }
}

// Every entry of the book by UID, as the properties of the card it is written as
// (its groups as CATEGORIES, a group's members by UID), in normal form.
QMap<QString, QStringList> entriesOf(const wab::TWAB &book)
{
    QMap<QString, QStringList> entries;
    const auto add = [&](const wab::TWABProps &entry, bool isGroup) {
        const QByteArray card = transfer::exportEntry(book, entry);
        const vcard::VCardParseResult parsed = vcard::parseVCards(card);
        entries.insert(vcard::uidKey(transfer::uidOf(entry, isGroup)),
                       parsed.cards.size() == 1 ? vcard::normalForm(parsed.cards.front())
                                                : QStringList{QString::fromUtf8(card)});
    };
    for (int i = 0; i < book.ContactCount(); ++i)
        add(*book.Contacts(i), false);
    for (int i = 0; i < book.DistListCount(); ++i)
        add(*book.DistLists(i), true);
    return entries;
}

// How two books' entries differ, property by property; empty when they are the same.
QStringList differences(const QMap<QString, QStringList> &a, const QMap<QString, QStringList> &b)
{
    QStringList found;
    QStringList uids = a.keys() + b.keys();
    uids.removeDuplicates();
    for (const QString &uid : uids) {
        if (!a.contains(uid) || !b.contains(uid)) {
            found.append(uid + (a.contains(uid) ? QStringLiteral(" only in A: ") : QStringLiteral(" only in B: ")) +
                         a.value(uid, b.value(uid)).join(QLatin1String(" | ")));
            continue;
        }
        for (const QString &line : a.value(uid))
            if (!b.value(uid).contains(line))
                found.append(uid + QStringLiteral(" only in A has ") + line);
        for (const QString &line : b.value(uid))
            if (!a.value(uid).contains(line))
                found.append(uid + QStringLiteral(" only in B has ") + line);
    }
    return found;
}

bool nothingMoved(const SyncSummary &summary)
{
    return summary.completed && summary.sent == 0 && summary.received == 0 && summary.deleted == 0 &&
           summary.conflicts.isEmpty() && summary.refused.isEmpty();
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

class EveryServer : public SyncBookTest, public ::testing::WithParamInterface<ServerKind> {
protected:
    std::unique_ptr<sync::test::DavServer> makeServer() const override { return sync::test::makeServer(GetParam()); }

    // Every card on the server is 3.0 and carries no note of ours.
    void expectOnly30Cards()
    {
        for (const sync::Card &card : serverCards()) {
            EXPECT_TRUE(card.data.contains("VERSION:3.0")) << card.data.toStdString();
            EXPECT_FALSE(card.data.contains("data:")) << card.data.toStdString();
            EXPECT_FALSE(card.data.contains("X-QUILLFEN")) << card.data.toStdString();
        }
    }

    void syncOk(const char *book)
    {
        const SyncSummary summary = syncBook(book);
        ASSERT_TRUE(summary.completed) << server->name().toStdString() << ": " << summary.text().toStdString();
    }
};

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

// Two books share the address book and each changes its own part of it: an edit, an
// entry added, one deleted, a group made with members of both sides' making; and both
// rename one contact, the conflict that keeps a copy. Syncing in turn until nothing
// moves, they end with the same entries, every property of each alike, and a further
// sync on each moves nothing.
TEST_P(EveryServer, TwoBooksConvergeEntryByEntryPropertyByProperty)
{
    {
        const auto book = open("a.wab");
        for (const QString name : {"Ann Lee", "Bob Ray", "Cy Young", "Dee Fox", "Gus Hall", "Hal Ode"})
            addContact(*book, name, name.section(QLatin1Char(' '), 0, 0).toLower() + QStringLiteral("@example.org"));
        setField(*book, QStringLiteral("Ann Lee"), tags::Comment, "Neighbour\r\nKeys: blue door");
        addGroup(*book, "Team", {"Ann Lee", "Bob Ray"});
    }
    ASSERT_NO_FATAL_FAILURE(syncOk("a.wab"));
    ASSERT_NO_FATAL_FAILURE(syncOk("b.wab"));
    ASSERT_NO_FATAL_FAILURE(syncOk("a.wab"));
    ASSERT_EQ(differences(entriesOf(*open("a.wab")), entriesOf(*open("b.wab"))), QStringList());

    {
        const auto book = open("a.wab");
        setField(*book, QStringLiteral("Ann Lee"), tags::Email, "ann.lee@example.net");
        addContact(*book, QStringLiteral("Eve Park"), QStringLiteral("eve@example.org"));
        remove(*book, QStringLiteral("Cy Young"));
        addGroup(*book, "Sailors", {"Dee Fox", "Eve Park"});
        setField(*book, QStringLiteral("Hal Ode"), tags::DisplayName, "Hal Ode (A)");
    }
    {
        const auto book = open("b.wab");
        setField(*book, QStringLiteral("Bob Ray"), tags::Comment, "Plays bass");
        addContact(*book, QStringLiteral("Fay Moss"), QStringLiteral("fay@example.org"));
        setField(*book, QStringLiteral("Fay Moss"), tags::Company, "Moss & Sons, Ltd.");
        remove(*book, QStringLiteral("Gus Hall"));
        addGroup(*book, "Band", {"Bob Ray", "Fay Moss", "Ann Lee"});
        setField(*book, QStringLiteral("Hal Ode"), tags::DisplayName, "Hal Ode (B)");
    }
    // In turn until a sync of each moved nothing: a change needs at most a sync to go
    // up and one to come down, a conflict copy one more.
    int quiet = 0;
    for (int turn = 0; turn < 8 && quiet < 2; ++turn) {
        const char *name = turn % 2 == 0 ? "b.wab" : "a.wab";
        const SyncSummary summary = syncBook(name);
        ASSERT_TRUE(summary.completed) << server->name().toStdString() << ", " << name << ": "
                                       << summary.text().toStdString();
        quiet = nothingMoved(summary) ? quiet + 1 : 0;
    }
    ASSERT_EQ(quiet, 2) << "the books still move after 8 syncs";

    const QMap<QString, QStringList> a = entriesOf(*open("a.wab"));
    EXPECT_EQ(differences(a, entriesOf(*open("b.wab"))), QStringList());
    // B's renaming went up first; A's is kept as a copy.
    QStringList expected = list({"Ann Lee", "Bob Ray", "Dee Fox", "Eve Park", "Fay Moss", "Hal Ode (B)",
                                 "Band: Ann Lee, Bob Ray, Fay Moss", "Sailors: Dee Fox, Eve Park",
                                 "Team: Ann Lee, Bob Ray"});
    expected.append(QStringLiteral("Hal Ode (A)") + QLatin1String(ConflictSuffix));
    expected.sort();
    EXPECT_EQ(contentsOf("a.wab"), expected);
    EXPECT_EQ(serverUids().size(), a.size());
    for (const char *name : {"a.wab", "b.wab"}) {
        const SyncSummary again = syncBook(name);
        EXPECT_TRUE(nothingMoved(again)) << name << ": " << again.text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, EveryServer,
                         ::testing::Values(ServerKind::Radicale, ServerKind::Xandikos, ServerKind::SabreBasic,
                                           ServerKind::SabreDigest, ServerKind::Davical),
                         [](const ::testing::TestParamInfo<ServerKind> &param) { return sync::test::kindName(param.param); });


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
        if (name != QLatin1String("Yuri Dahl") || std::get<1>(GetParam()) == TheirMember::FromBookB)
            EXPECT_TRUE(QByteArray(card.data).contains("\r\nCATEGORIES:Staff\r\n")) << card.data.toStdString();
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
