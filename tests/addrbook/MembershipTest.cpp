// List membership: order, duplicates, unknown entries, deletion cascades.

#include "Harness.h"
#include "SqliteFiles.h"

namespace abtest {
namespace {

// Keeps one session open on a file with three contacts and two lists, none of them a member of
// anything yet. The session sits behind a pointer so that it can be closed at a chosen moment.
class MembershipTest : public BookTest {
protected:
    void SetUp() override
    {
        BookTest::SetUp();
        session_ = std::make_unique<Session>(Path("members.wab"));
        ASSERT_EQ(session_->status, S_OK);
        // Names sort the other way round from the order members are added in.
        dora_ = session_->NewContact("Dora");
        cleo_ = session_->NewContact("Cleo");
        bert_ = session_->NewContact("Bert");
        team_ = session_->NewList("Team");
        club_ = session_->NewList("Club");
    }
    void TearDown() override
    {
        // Must come before the base TearDown, which counts live objects and would otherwise find
        // this session's.
        session_.reset();
        BookTest::TearDown();
    }

    // Keeps the table's order, so comparing the result checks the order of the members as well as
    // who they are.
    std::vector<Id> MemberIds(const Id &list) const
    {
        std::vector<Id> ids;
        for (const Row &row : MemberRows(*session_, list))
            ids.push_back(row.id);
        return ids;
    }

    // Goes through the list's own DeleteEntries, which ends memberships. Session::Delete calls the
    // container's and deletes the entries themselves. The status is returned unchecked because
    // several tests expect a refusal.
    HRESULT RemoveMembers(const Id &list, const std::vector<Id> &members) const
    {
        std::vector<SBinary> bins;
        for (const Id &id : members)
            bins.push_back({ULONG(id.size()), const_cast<BYTE *>(id.data())});
        const ENTRYLIST entries{ULONG(bins.size()), bins.data()};
        return session_->OpenList(list)->DeleteEntries(&entries, 0);
    }

    std::unique_ptr<Session> session_;
    Id dora_, cleo_, bert_, team_, club_;
};

TEST_F(MembershipTest, MembersAreListedInTheOrderTheyWereAdded)
{
    // Cleo, Dora, Club, Bert is neither the order of creation nor that of names, and it puts a
    // list between contacts, so no other sorting gives the expected rows by chance.
    for (const Id *member : {&cleo_, &dora_, &club_, &bert_})
        ASSERT_EQ(session_->AddMember(team_, *member), S_OK);
    const std::vector<Row> expected{{MAPI_MAILUSER, cleo_, "Cleo"},
                                    {MAPI_MAILUSER, dora_, "Dora"},
                                    {MAPI_DISTLIST, club_, "Club"},
                                    {MAPI_MAILUSER, bert_, "Bert"}};
    EXPECT_EQ(MemberRows(*session_, team_), expected);
    // A second session shows that the order is stored in the file and not just remembered by the
    // first.
    Session again(Path("members.wab"));
    EXPECT_EQ(MemberRows(again, team_), expected);
    // Membership runs one way: Club is in Team, which puts nobody into Club.
    EXPECT_TRUE(MemberRows(again, club_).empty());
}

TEST_F(MembershipTest, AddingAMemberAgainKeepsOneMembership)
{
    ASSERT_EQ(session_->AddMember(team_, cleo_), S_OK);
    ASSERT_EQ(session_->AddMember(team_, dora_), S_OK);
    // Adding Cleo again succeeds but must not move her behind Dora.
    EXPECT_EQ(session_->AddMember(team_, cleo_), S_OK);
    Ref<IMAPIProp> entry;
    ASSERT_EQ(session_->OpenList(team_)->CreateEntry(ULONG(dora_.size()), dora_.data(), 0, entry.Out()), S_OK);
    EXPECT_EQ(entry->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    // Saving the same member entry twice is allowed and still leaves one membership.
    EXPECT_EQ(entry->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    EXPECT_EQ(MemberIds(team_), (std::vector<Id>{cleo_, dora_}));
    EXPECT_EQ(EntryIdOf(entry.get(), session_->wab.get()), dora_);
}

TEST_F(MembershipTest, OnlyExistingEntriesOfThisFileCanBecomeMembers)
{
    Session other(Path("other.wab"));
    const Id stranger = other.NewContact("Stranger");
    const Id gone = session_->NewContact("Gone");
    ASSERT_EQ(session_->Delete({gone}), S_OK);
    Id damaged = cleo_;
    damaged.pop_back();
    struct Case {
        const char *what;
        Id id;
        HRESULT expected;
    };
    // The status tells the cases apart: a well-formed identifier of this file whose entry is gone
    // is not found, one that cannot name a contact or list here is invalid, and a list put into
    // itself is a bad parameter.
    const Case cases[] = {
        {"deleted contact", gone, MAPI_E_NOT_FOUND},
        {"contact of another file", stranger, MAPI_E_INVALID_ENTRYID},
        {"truncated identifier", damaged, MAPI_E_INVALID_ENTRYID},
        {"empty identifier", Id(), MAPI_E_INVALID_ENTRYID},
        {"the container", session_->PabId(), MAPI_E_INVALID_ENTRYID},
        {"a creation template", session_->Template(PR_DEF_CREATE_MAILUSER), MAPI_E_INVALID_ENTRYID},
        {"the list itself", team_, MAPI_E_INVALID_PARAMETER},
    };
    auto list = session_->OpenList(team_);
    for (const Case &c : cases) {
        Ref<IMAPIProp> entry;
        EXPECT_EQ(list->CreateEntry(ULONG(c.id.size()), c.id.data(), 0, entry.Out()), c.expected) << c.what;
        EXPECT_FALSE(entry) << c.what;
    }
    // The refusal comes from CreateEntry already, so no entry exists that could be saved later.
    EXPECT_TRUE(MemberIds(team_).empty());
}

// CreateEntry accepts the member while it exists, so SaveChanges has to look again, both for the
// member and for the list.
TEST_F(MembershipTest, MemberDeletedBeforeTheSaveIsNotAdded)
{
    Ref<IMAPIProp> entry;
    ASSERT_EQ(session_->OpenList(team_)->CreateEntry(ULONG(cleo_.size()), cleo_.data(), 0, entry.Out()), S_OK);
    ASSERT_EQ(session_->Delete({cleo_}), S_OK);
    EXPECT_EQ(entry->SaveChanges(KEEP_OPEN_READWRITE), MAPI_E_NOT_FOUND);
    EXPECT_TRUE(MemberIds(team_).empty());

    // Out releases the first member entry before the second is stored in the same reference.
    ASSERT_EQ(session_->OpenList(club_)->CreateEntry(ULONG(dora_.size()), dora_.data(), 0, entry.Out()), S_OK);
    ASSERT_EQ(session_->Delete({club_}), S_OK);
    EXPECT_EQ(entry->SaveChanges(KEEP_OPEN_READWRITE), MAPI_E_NOT_FOUND) << "the list itself went away";
}

// Starts from five memberships: Cleo and Dora in Team, and Cleo, Dora and Team in Club. Deleting
// Cleo leaves three of them, and deleting Team leaves only Dora in Club.
TEST_F(MembershipTest, DeletingAnEntryTakesItOutOfEveryList)
{
    for (const Id *list : {&team_, &club_}) {
        ASSERT_EQ(session_->AddMember(*list, cleo_), S_OK);
        ASSERT_EQ(session_->AddMember(*list, dora_), S_OK);
    }
    ASSERT_EQ(session_->AddMember(club_, team_), S_OK);
    ASSERT_EQ(session_->Delete({cleo_}), S_OK);
    EXPECT_EQ(MemberIds(team_), std::vector<Id>{dora_});
    EXPECT_EQ(MemberIds(club_), (std::vector<Id>{dora_, team_}));

    // A deleted list leaves the lists it was in, and its members stay in the book.
    ASSERT_EQ(session_->Delete({team_}), S_OK);
    EXPECT_EQ(MemberIds(club_), std::vector<Id>{dora_});
    // The container lists contacts before lists and sorts each group by name; by name alone, Club
    // would stand before Dora.
    EXPECT_EQ(Names(ContainerRows(*session_)), (std::vector<std::string>{"Bert", "Dora", "Club"}));
    ULONG type = 0;
    Ref<IUnknown> object;
    EXPECT_EQ(session_->Open(cleo_, MAPI_BEST_ACCESS, type, object), MAPI_E_NOT_FOUND);
    EXPECT_EQ(session_->Open(team_, MAPI_BEST_ACCESS, type, object), MAPI_E_NOT_FOUND);

    // The tables only show memberships whose entries exist, so a membership left
    // behind would hide there; the file itself must hold only Club's one of Dora.
    EXPECT_EQ(QueryNumber(Path("members.wab"), "SELECT count(*) FROM members"), 1);
    // Looks at both ends of a membership, as either the member or the list may be the entry that
    // was deleted.
    EXPECT_EQ(QueryNumber(Path("members.wab"), "SELECT count(*) FROM members WHERE member NOT IN (SELECT id FROM entries) "
                                               "OR list NOT IN (SELECT id FROM entries)"),
              0);
}

TEST_F(MembershipTest, ListDeleteEntriesRemovesMembershipsOnlyAndAllOrNothing)
{
    for (const Id *member : {&bert_, &cleo_, &dora_})
        ASSERT_EQ(session_->AddMember(team_, *member), S_OK);
    EXPECT_EQ(RemoveMembers(team_, {cleo_}), S_OK);
    EXPECT_EQ(MemberIds(team_), (std::vector<Id>{bert_, dora_}));
    EXPECT_EQ(NameOf(*session_, cleo_), "Cleo") << "the entry itself stays";

    // Bert is valid and comes first, so a call that removed members one by one before noticing
    // Cleo would already have lost him.
    EXPECT_EQ(RemoveMembers(team_, {bert_, cleo_}), MAPI_E_NOT_FOUND) << "Cleo is no member any more";
    Id damaged = dora_;
    // XOR with 0xFF changes every bit of the byte, so the result differs whatever the byte was.
    damaged[3] ^= 0xFF;
    EXPECT_EQ(RemoveMembers(team_, {bert_, damaged}), MAPI_E_INVALID_ENTRYID);
    EXPECT_EQ(MemberIds(team_), (std::vector<Id>{bert_, dora_})) << "a failed call removes nobody";
    // An empty list of entries is a valid request that does nothing, while a null pointer is
    // refused.
    EXPECT_EQ(RemoveMembers(team_, {}), S_OK);
    EXPECT_EQ(session_->OpenList(team_)->DeleteEntries(nullptr, 0), MAPI_E_INVALID_PARAMETER);
}

TEST_F(MembershipTest, ContainerDeleteEntriesIsAllOrNothing)
{
    const Id gone = session_->NewContact("Gone");
    ASSERT_EQ(session_->Delete({gone}), S_OK);
    // Bert stands first in both failing calls, so the name check below shows that nothing was
    // deleted before the bad identifier was reached.
    EXPECT_EQ(session_->Delete({bert_, gone}), MAPI_E_NOT_FOUND);
    EXPECT_EQ(session_->Delete({bert_, session_->PabId()}), MAPI_E_INVALID_ENTRYID);
    EXPECT_EQ(NameOf(*session_, bert_), "Bert");
    EXPECT_EQ(session_->Delete({bert_, bert_, cleo_}), S_OK) << "an entry named twice is deleted once";
    EXPECT_EQ(Names(ContainerRows(*session_)), (std::vector<std::string>{"Dora", "Club", "Team"}));
}

// Follows one list object across its first save: before it, the list takes no members but its
// table can be read and is empty; after it, the same object accepts them without being reopened.
TEST_F(MembershipTest, UnsavedListHasNoMembersYet)
{
    const Id dl = session_->Template(PR_DEF_CREATE_DL);
    Ref<IMAPIProp> entry;
    ASSERT_EQ(session_->Container()->CreateEntry(ULONG(dl.size()), dl.data(), 0, entry.Out()), S_OK);
    // Borrowed from entry, which keeps the reference; it must not be released separately.
    auto *list = static_cast<IDistList *>(entry.get());
    Ref<IMAPIProp> member;
    EXPECT_EQ(list->CreateEntry(ULONG(cleo_.size()), cleo_.data(), 0, member.Out()), MAPI_E_INVALID_OBJECT);
    EXPECT_FALSE(member);
    EXPECT_TRUE(ReadTable(list, session_->wab.get()).empty());
    ASSERT_EQ(list->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    ASSERT_EQ(list->CreateEntry(ULONG(cleo_.size()), cleo_.data(), 0, member.Out()), S_OK);
    ASSERT_EQ(member->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    // The list's identifier is read after the save and used to open the list afresh, so the member
    // is found through the file's own entry.
    EXPECT_EQ(MemberIds(EntryIdOf(list, session_->wab.get())), std::vector<Id>{cleo_});
}

// The member entry is never saved here: it already reports the type and identifier of Club, the
// member, and not those of Team.
TEST_F(MembershipTest, MemberEntryShowsTheMemberAndTakesNoProperties)
{
    Ref<IMAPIProp> entry;
    ASSERT_EQ(session_->OpenList(team_)->CreateEntry(ULONG(club_.size()), club_.data(), 0, entry.Out()), S_OK);
    SizedSPropTagArray<2> tags{2, {PR_OBJECT_TYPE, PR_ENTRYID}};
    ULONG count = 0;
    Block<SPropValue> values(session_->wab.get());
    ASSERT_EQ(entry->GetProps(tags.get(), 0, &count, values.Out()), S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(values.get()[0].Value.l, LONG(MAPI_DISTLIST));
    EXPECT_EQ(EntryIdOf(entry.get(), session_->wab.get()), club_);
    // The whole call is refused, not just the one property, so SetString sees a failing status and
    // no problem array.
    EXPECT_EQ(SetString(entry.get(), PR_DISPLAY_NAME, "x"), MAPI_E_NO_ACCESS);
}

} // namespace
} // namespace abtest
