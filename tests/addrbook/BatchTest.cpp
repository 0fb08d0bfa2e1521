// The batch of writes: reached through QueryInterface on the address book, every save,
// deletion and member change between BeginBatch and CommitBatch reaches the file in one
// transaction, and an abort, a release or a lost batch leaves the file byte for byte.

#include "Harness.h"

namespace abtest {
namespace {

Ref<IQuillfenBatch> BatchOf(const Session &session)
{
    Ref<IQuillfenBatch> batch;
    EXPECT_EQ(session.book->QueryInterface(IID_IQuillfenBatch, reinterpret_cast<void **>(batch.Out())), S_OK);
    return batch;
}

// A book with two contacts in one list, the starting point of each case.
struct Start {
    Id ann, bob, list;
};

Start Populate(const Session &session)
{
    Start start{session.NewContact("Ann"), session.NewContact("Bob"), session.NewList("Team")};
    EXPECT_EQ(session.AddMember(start.list, start.ann), S_OK);
    return start;
}

// A book written and closed, so that its bytes can be compared with what follows.
Start PopulateFile(const std::filesystem::path &file)
{
    const Session session(file);
    return Populate(session);
}

// Every kind of write: new entries, a new member, a member taken out by deleting it.
void WriteEverything(const Session &session, const Start &start)
{
    const Id carl = session.NewContact("Carl");
    session.NewList("Friends");
    EXPECT_EQ(session.AddMember(start.list, carl), S_OK);
    EXPECT_EQ(session.AddMember(start.list, start.bob), S_OK);
    EXPECT_EQ(session.Delete({start.ann}), S_OK);
}

TEST_F(BookTest, TheBatchIsAnExtensionOfTheAddressBookOnly)
{
    Session session(Path("book.wab"));
    ASSERT_EQ(session.status, S_OK);
    Ref<IQuillfenBatch> batch = BatchOf(session);
    ASSERT_TRUE(batch);
    // The batch object is an object of the library like any other.
    Ref<IUnknown> unknown;
    EXPECT_EQ(batch->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(unknown.Out())), S_OK);
    EXPECT_TRUE(unknown);
    // The container and the allocator know nothing of it.
    void *none = reinterpret_cast<void *>(1);
    EXPECT_EQ(session.Container()->QueryInterface(IID_IQuillfenBatch, &none), MAPI_E_INTERFACE_NOT_SUPPORTED);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(session.wab->QueryInterface(IID_IQuillfenBatch, &none), MAPI_E_INTERFACE_NOT_SUPPORTED);
    EXPECT_EQ(session.book->QueryInterface(IID_IQuillfenBatch, nullptr), MAPI_E_INVALID_PARAMETER);

    EXPECT_EQ(batch->CommitBatch(0), MAPI_E_CALL_FAILED);
    EXPECT_EQ(batch->AbortBatch(0), S_OK);
    EXPECT_EQ(batch->BeginBatch(1), MAPI_E_UNKNOWN_FLAGS);
    EXPECT_EQ(batch->BeginBatch(1 | QUILLFEN_BATCH_FAILURE_ENDS_BATCH), MAPI_E_UNKNOWN_FLAGS);
    EXPECT_EQ(batch->BeginBatch(0), S_OK);
    EXPECT_EQ(batch->BeginBatch(0), MAPI_E_CALL_FAILED);
    EXPECT_EQ(BatchOf(session)->BeginBatch(0), MAPI_E_CALL_FAILED);
    EXPECT_EQ(batch->CommitBatch(0), S_OK);
}

TEST_F(BookTest, CommittedBatchReachesTheFileWhole)
{
    Session session(Path("book.wab"));
    const Start start = Populate(session);
    Ref<IQuillfenBatch> batch = BatchOf(session);
    ASSERT_EQ(batch->BeginBatch(0), S_OK);
    WriteEverything(session, start);
    // Inside the batch, the book's own objects see its writes.
    EXPECT_EQ(Names(ContainerRows(session)), (std::vector<std::string>{"Bob", "Carl", "Friends", "Team"}));
    EXPECT_EQ(Names(MemberRows(session, start.list)), (std::vector<std::string>{"Carl", "Bob"}));
    ASSERT_EQ(batch->CommitBatch(0), S_OK);

    Session other(Path("book.wab"));
    ASSERT_EQ(other.status, S_OK);
    EXPECT_EQ(Names(ContainerRows(other)), (std::vector<std::string>{"Bob", "Carl", "Friends", "Team"}));
    EXPECT_EQ(Names(MemberRows(other, start.list)), (std::vector<std::string>{"Carl", "Bob"}));
}

// Each way a batch can end without its commit leaves the file as it was.
TEST_F(BookTest, BatchThatIsNotCommittedLeavesTheFileAsItWas)
{
    struct Case {
        const char *how;
        void (*end)(Session &session, Ref<IQuillfenBatch> &batch);
    };
    const Case cases[] = {
        {"aborted", [](Session &, Ref<IQuillfenBatch> &batch) { EXPECT_EQ(batch->AbortBatch(0), S_OK); }},
        {"interface released", [](Session &, Ref<IQuillfenBatch> &batch) { batch.Reset(); }},
        {"book released first",
         [](Session &session, Ref<IQuillfenBatch> &batch) {
             session.book.Reset();
             session.wab.Reset();
             batch.Reset();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        const auto file = Path(std::string("book-") + c.how + ".wab");
        const Start start = PopulateFile(file);
        const std::vector<char> before = ReadFileBytes(file);
        {
            Session session(file);
            Ref<IQuillfenBatch> batch = BatchOf(session);
            ASSERT_EQ(batch->BeginBatch(0), S_OK);
            WriteEverything(session, start);
            c.end(session, batch);
        }
        EXPECT_EQ(ReadFileBytes(file), before);
        Session after(file);
        EXPECT_EQ(Names(ContainerRows(after)), (std::vector<std::string>{"Ann", "Bob", "Team"}));
        EXPECT_EQ(Names(MemberRows(after, start.list)), (std::vector<std::string>{"Ann"}));
        // The book takes plain saves again afterwards.
        after.NewContact("Dora");
        EXPECT_EQ(Names(ContainerRows(Session(file))), (std::vector<std::string>{"Ann", "Bob", "Dora", "Team"}));
    }
}

// Taking members out of a list, all of them or none: one that is not a member fails the
// call after the others were taken out.
HRESULT RemoveMembers(const Session &session, const Id &list, const std::vector<Id> &members)
{
    std::vector<SBinary> bins;
    for (const Id &member : members)
        bins.push_back({static_cast<ULONG>(member.size()), const_cast<LPBYTE>(member.data())});
    const ENTRYLIST entries{static_cast<ULONG>(bins.size()), bins.data()};
    return session.OpenList(list)->DeleteEntries(&entries, 0);
}

// A call that fails halfway inside a batch undoes only its own writes, unless the batch
// was begun for a caller that drops everything at a failure: then it drops the batch.
TEST_F(BookTest, FailedCallInsideABatchUndoesItselfOrTheWholeBatch)
{
    struct Case {
        const char *how;
        ULONG flags;
        HRESULT commit;
        std::vector<std::string> entries, members;
    };
    const Case cases[] = {
        {"only the call", 0, S_OK, {"Ann", "Bob", "Carl", "Team"}, {"Ann", "Bob"}},
        {"the whole batch", QUILLFEN_BATCH_FAILURE_ENDS_BATCH, MAPI_E_CALL_FAILED, {"Ann", "Bob", "Team"}, {"Ann"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        const auto file = Path(std::string("book-") + c.how + ".wab");
        const Start start = PopulateFile(file);
        const std::vector<char> before = ReadFileBytes(file);
        {
            Session session(file);
            Ref<IQuillfenBatch> batch = BatchOf(session);
            ASSERT_EQ(batch->BeginBatch(c.flags), S_OK);
            session.NewContact("Carl");
            ASSERT_EQ(session.AddMember(start.list, start.bob), S_OK);
            EXPECT_EQ(RemoveMembers(session, start.list, {start.bob, start.list}), MAPI_E_NOT_FOUND);
            EXPECT_EQ(batch->CommitBatch(0), c.commit);
            EXPECT_EQ(batch->AbortBatch(0), S_OK);
        }
        if (c.commit != S_OK) {
            EXPECT_EQ(ReadFileBytes(file), before);
        }
        Session after(file);
        EXPECT_EQ(Names(ContainerRows(after)), c.entries);
        EXPECT_EQ(Names(MemberRows(after, start.list)), c.members);
        // The book takes batches again afterwards.
        Ref<IQuillfenBatch> batch = BatchOf(after);
        ASSERT_EQ(batch->BeginBatch(c.flags), S_OK);
        after.NewContact("Dora");
        ASSERT_EQ(batch->CommitBatch(0), S_OK);
        EXPECT_EQ(Names(ContainerRows(Session(file))).size(), c.entries.size() + 1);
    }
}

} // namespace
} // namespace abtest
