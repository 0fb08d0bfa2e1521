// One stamp per entry and transaction: however many rows of an entry a transaction
// writes, the clock moves once for it; the next transaction, one after a rollback, or a
// write after a stamp was handed out stamps the entry again; and the UID written late in
// a transaction still reaches the entry's tombstone.

#include <functional>

#include "ChangeReader.h"
#include "Harness.h"

namespace abtest {
namespace {

Ref<IQuillfenBatch> BatchOf(const Session &session)
{
    Ref<IQuillfenBatch> batch;
    EXPECT_EQ(session.book->QueryInterface(IID_IQuillfenBatch, reinterpret_cast<void **>(batch.Out())), S_OK);
    return batch;
}

// Several properties of one contact in one save: several rows of one entry.
HRESULT EditMany(const Session &session, const Id &id, const std::string &text)
{
    auto contact = session.OpenContact(id);
    for (const ULONG tag : {PR_COMMENT, PR_COMPANY_NAME, PR_SURNAME, PR_LOCALITY, PR_GIVEN_NAME})
        if (const HRESULT set = SetString(contact.get(), tag, text); FAILED(set))
            return set;
    return contact->SaveChanges(KEEP_OPEN_READWRITE);
}

LONGLONG EntryStampOf(IQuillfenChanges *changes, const Id &id)
{
    LONGLONG stamp = -1;
    EXPECT_EQ(changes->GetEntryStamp(static_cast<ULONG>(id.size()), id.data(), &stamp), S_OK);
    return stamp;
}

class StampRoundTest : public BookTest {
protected:
    void SetUp() override
    {
        BookTest::SetUp();
        session_ = std::make_unique<Session>(Path("book.wab"));
        ASSERT_EQ(session_->status, S_OK);
        ann_ = session_->NewContact("Ann");
        bob_ = session_->NewContact("Bob");
        changes_ = ChangesOf(*session_);
        ASSERT_TRUE(changes_);
        batch_ = BatchOf(*session_);
        ASSERT_TRUE(batch_);
        before_ = StampOf(changes_.get());
    }

    void TearDown() override
    {
        batch_.Reset();
        changes_.Reset();
        session_.reset();
        BookTest::TearDown();
    }

    std::unique_ptr<Session> session_;
    Id ann_, bob_;
    Ref<IQuillfenChanges> changes_;
    Ref<IQuillfenBatch> batch_;
    LONGLONG before_ = 0;
};

TEST_F(StampRoundTest, ManyRowsOfOneEntryInOneTransactionMoveTheClockOnce)
{
    ASSERT_EQ(EditMany(*session_, ann_, "one save"), S_OK);
    const LONGLONG afterSave = StampOf(changes_.get());
    EXPECT_EQ(afterSave, before_ + 1);
    EXPECT_EQ(EntryStampOf(changes_.get(), ann_), afterSave);

    // A batch: each save is a savepoint of one transaction, still one stamp per entry.
    ASSERT_EQ(batch_->BeginBatch(0), S_OK);
    ASSERT_EQ(EditMany(*session_, ann_, "first in the batch"), S_OK);
    ASSERT_EQ(EditMany(*session_, bob_, "in the batch"), S_OK);
    ASSERT_EQ(EditMany(*session_, ann_, "again in the batch"), S_OK);
    ASSERT_EQ(batch_->CommitBatch(0), S_OK);
    EXPECT_EQ(StampOf(changes_.get()), afterSave + 2);
    const auto rows = ChangesSince(*session_, changes_.get(), afterSave);
    ASSERT_EQ(IdsOf(rows), (std::vector<Id>{ann_, bob_}));
    EXPECT_EQ(rows[0].stamp, afterSave + 1);
    EXPECT_EQ(rows[1].stamp, afterSave + 2);
}

// Entries made in a batch are stamped by the book rather than by a trigger: each once,
// in the order they were made, with nothing left of them after a rollback.
TEST_F(StampRoundTest, EntriesMadeInABatchAreStampedOnceEachInTheirOrder)
{
    ASSERT_EQ(batch_->BeginBatch(0), S_OK);
    session_->NewContact("Dropped");
    ASSERT_EQ(batch_->AbortBatch(0), S_OK);
    EXPECT_EQ(StampOf(changes_.get()), before_);

    ASSERT_EQ(batch_->BeginBatch(0), S_OK);
    const Id cy = session_->NewContact("Cy");
    ASSERT_EQ(EditMany(*session_, ann_, "between the two"), S_OK);
    const Id dee = session_->NewContact("Dee");
    ASSERT_EQ(EditMany(*session_, cy, "after it was made"), S_OK);
    ASSERT_EQ(batch_->CommitBatch(0), S_OK);

    EXPECT_EQ(StampOf(changes_.get()), before_ + 3);
    const auto rows = ChangesSince(*session_, changes_.get(), before_);
    ASSERT_EQ(IdsOf(rows), (std::vector<Id>{cy, ann_, dee}));
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].stamp, before_ + 1 + static_cast<LONGLONG>(i)) << i;
}

// Members added in a batch stamp their list once, however many there are and whatever
// else the batch writes between them; after the batch each addition is stamped again.
TEST_F(StampRoundTest, MembersAddedInABatchStampTheirListOnce)
{
    const Id team = session_->NewList("Team");
    const LONGLONG afterList = StampOf(changes_.get());
    ASSERT_EQ(batch_->BeginBatch(0), S_OK);
    ASSERT_EQ(session_->AddMember(team, ann_), S_OK);
    ASSERT_EQ(EditMany(*session_, bob_, "between two members"), S_OK);
    ASSERT_EQ(session_->AddMember(team, bob_), S_OK);
    ASSERT_EQ(session_->AddMember(team, ann_), S_OK); // already a member
    const Id cy = session_->NewContact("Cy");
    ASSERT_EQ(session_->AddMember(team, cy), S_OK);
    ASSERT_EQ(batch_->CommitBatch(0), S_OK);
    const auto rows = ChangesSince(*session_, changes_.get(), afterList);
    ASSERT_EQ(IdsOf(rows), (std::vector<Id>{team, bob_, cy}));
    EXPECT_EQ(rows[0].stamp, afterList + 1);
    EXPECT_EQ(rows[1].stamp, afterList + 2);
    EXPECT_EQ(rows[2].stamp, afterList + 3);
    EXPECT_EQ(StampOf(changes_.get()), afterList + 3);

    const Id dee = session_->NewContact("Dee");
    const LONGLONG afterBatch = StampOf(changes_.get());
    ASSERT_EQ(session_->AddMember(team, dee), S_OK);
    EXPECT_EQ(IdsOf(ChangesSince(*session_, changes_.get(), afterBatch)), std::vector<Id>{team});
}

// A member whose contact went before its save is refused inside a batch as outside one,
// and the batch goes on with the members added around it.
TEST_F(StampRoundTest, MemberRefusedInABatchLeavesTheOthersToItsCommit)
{
    const Id team = session_->NewList("Team");
    const Id cy = session_->NewContact("Cy");
    ASSERT_EQ(batch_->BeginBatch(0), S_OK);
    ASSERT_EQ(session_->AddMember(team, ann_), S_OK);
    Ref<IMAPIProp> gone;
    ASSERT_EQ(session_->OpenList(team)->CreateEntry(static_cast<ULONG>(bob_.size()), bob_.data(), 0, gone.Out()), S_OK);
    ASSERT_EQ(session_->Delete({bob_}), S_OK);
    EXPECT_EQ(gone->SaveChanges(KEEP_OPEN_READWRITE), MAPI_E_NOT_FOUND);
    ASSERT_EQ(session_->AddMember(team, cy), S_OK);
    ASSERT_EQ(batch_->CommitBatch(0), S_OK);
    EXPECT_EQ(Names(MemberRows(*session_, team)), (std::vector<std::string>{"Ann", "Cy"}));
}

// Another connection may read the stamps between two transactions of this one, so each
// transaction stamps anew, with nothing read here in between.
TEST_F(StampRoundTest, EachTransactionGivesTheEntryANewStamp)
{
    ASSERT_EQ(EditMany(*session_, ann_, "first"), S_OK);
    ASSERT_EQ(EditMany(*session_, ann_, "second"), S_OK);
    ASSERT_EQ(batch_->BeginBatch(0), S_OK);
    ASSERT_EQ(EditMany(*session_, ann_, "third"), S_OK);
    ASSERT_EQ(batch_->CommitBatch(0), S_OK);
    ASSERT_EQ(EditMany(*session_, ann_, "fourth"), S_OK);

    const LONGLONG after = StampOf(changes_.get());
    EXPECT_EQ(after, before_ + 4);
    EXPECT_EQ(EntryStampOf(changes_.get(), ann_), after);
}

// What a rolled-back transaction did leaves no trace, not even in what this connection
// remembers of it: the next write of the same entry is stamped.
TEST_F(StampRoundTest, RolledBackTransactionLeavesNoTraceAndTheNextWriteIsStamped)
{
    ASSERT_EQ(EditMany(*session_, ann_, "kept"), S_OK);
    const LONGLONG kept = StampOf(changes_.get());
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(batch_->BeginBatch(0), S_OK);
        ASSERT_EQ(EditMany(*session_, ann_, "dropped"), S_OK);
        ASSERT_EQ(EditMany(*session_, bob_, "dropped"), S_OK);
        ASSERT_EQ(batch_->AbortBatch(0), S_OK);
    }
    EXPECT_EQ(StampOf(changes_.get()), kept);
    EXPECT_TRUE(ChangesSince(*session_, changes_.get(), kept).empty());
    EXPECT_EQ(EntryStampOf(changes_.get(), ann_), kept);

    // Straight after the rollback, with no stamp read in between.
    ASSERT_EQ(batch_->BeginBatch(0), S_OK);
    ASSERT_EQ(EditMany(*session_, ann_, "dropped"), S_OK);
    ASSERT_EQ(batch_->AbortBatch(0), S_OK);
    ASSERT_EQ(EditMany(*session_, ann_, "after the rollback"), S_OK);
    ASSERT_EQ(EditMany(*session_, bob_, "after the rollback"), S_OK);
    const auto rows = ChangesSince(*session_, changes_.get(), kept);
    ASSERT_EQ(IdsOf(rows), (std::vector<Id>{ann_, bob_}));
    EXPECT_EQ(rows[0].stamp, kept + 1);
    EXPECT_EQ(rows[1].stamp, kept + 2);
}

// A stamp handed out inside a transaction (a sync records it as what it has sent) is a
// line: a write after it in the same transaction, of an entry stamped before it, is
// stamped after it.
struct Observer {
    const char *name;
    // The stamp the caller learns.
    std::function<LONGLONG(const Session &, IQuillfenChanges *, const Id &ann, LONGLONG before)> read;
};

const Observer kObservers[] = {
    {"Stamp", [](const Session &, IQuillfenChanges *changes, const Id &, LONGLONG) { return StampOf(changes); }},
    {"EntryStamp",
     [](const Session &, IQuillfenChanges *changes, const Id &ann, LONGLONG) { return EntryStampOf(changes, ann); }},
    {"ChangesSince",
     [](const Session &session, IQuillfenChanges *changes, const Id &, LONGLONG before) {
         const auto rows = ChangesSince(session, changes, before);
         return rows.empty() ? LONGLONG{-1} : rows.back().stamp;
     }},
    {"TombstonesSince",
     [](const Session &session, IQuillfenChanges *changes, const Id &, LONGLONG before) {
         const auto rows = TombstonesSince(session, changes, before);
         return rows.empty() ? LONGLONG{-1} : rows.back().stamp;
     }},
};

void PrintTo(const Observer &observer, std::ostream *out) { *out << observer.name; }

class StampHandedOutTest : public StampRoundTest, public ::testing::WithParamInterface<Observer> {};

TEST_P(StampHandedOutTest, WriteAfterItInTheSameTransactionIsStampedAfterIt)
{
    ASSERT_EQ(batch_->BeginBatch(0), S_OK);
    ASSERT_EQ(EditMany(*session_, ann_, "before the stamp"), S_OK);
    ASSERT_EQ(session_->Delete({bob_}), S_OK);
    const LONGLONG seen = GetParam().read(*session_, changes_.get(), ann_, before_);
    ASSERT_GT(seen, before_);
    ASSERT_EQ(EditMany(*session_, ann_, "after the stamp"), S_OK);
    ASSERT_EQ(batch_->CommitBatch(0), S_OK);

    EXPECT_EQ(IdsOf(ChangesSince(*session_, changes_.get(), seen)), std::vector<Id>{ann_});
    EXPECT_GT(EntryStampOf(changes_.get(), ann_), seen);
}

INSTANTIATE_TEST_SUITE_P(Observers, StampHandedOutTest, ::testing::ValuesIn(kObservers),
                         [](const auto &row) { return std::string(row.param.name); });

// The UID is kept on every write of it, also when the entry was stamped earlier in the
// same transaction: the tombstone tells the last one the entry had.
TEST_F(StampRoundTest, UidWrittenLateInATransactionReachesTheTombstone)
{
    ASSERT_EQ(batch_->BeginBatch(0), S_OK);
    const Id cy = session_->NewContact("Cy");
    {
        auto contact = session_->OpenContact(cy);
        ASSERT_EQ(SetString(contact.get(), PR_COMMENT, "stamped first"), S_OK);
        ASSERT_EQ(SetString(contact.get(), PR_QUILLFEN_UID, "uid-cy-old"), S_OK);
        ASSERT_EQ(contact->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
        ASSERT_EQ(SetString(contact.get(), PR_QUILLFEN_UID, "uid-cy"), S_OK);
        ASSERT_EQ(contact->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    }
    {
        auto contact = session_->OpenContact(ann_);
        ASSERT_EQ(SetString(contact.get(), PR_COMMENT, "stamped first"), S_OK);
        ASSERT_EQ(contact->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
        ASSERT_EQ(SetString(contact.get(), PR_QUILLFEN_UID, "uid-ann"), S_OK);
        ASSERT_EQ(contact->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    }
    ASSERT_EQ(batch_->CommitBatch(0), S_OK);
    EXPECT_EQ(StampOf(changes_.get()), before_ + 2);

    ASSERT_EQ(session_->Delete({cy, ann_}), S_OK);
    const auto gone = TombstonesSince(*session_, changes_.get(), before_);
    ASSERT_EQ(gone.size(), 2u);
    for (const TombstoneRow &row : gone)
        EXPECT_EQ(row.uid, row.id == cy ? "uid-cy" : "uid-ann");
}

} // namespace
} // namespace abtest
