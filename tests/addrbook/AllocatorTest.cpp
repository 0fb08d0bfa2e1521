// The allocator: chains, refusals, live block counts; the diagnostics entry.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Harness.h"

namespace abtest {
namespace {

class AllocatorTest : public BookTest {
protected:
    void SetUp() override
    {
        BookTest::SetUp();
        session_ = std::make_unique<Session>(Path("alloc.wab"));
        ASSERT_EQ(session_->status, S_OK);
        wab_ = session_->wab.get();
        baseline_ = LiveBlocks();
    }
    void TearDown() override
    {
        session_.reset();
        BookTest::TearDown();
    }

    void *Allocate(ULONG size)
    {
        void *block = nullptr;
        EXPECT_EQ(wab_->AllocateBuffer(size, &block), S_OK);
        EXPECT_NE(block, nullptr);
        std::memset(block, 0xA5, size); // the whole block is ours to write
        return block;
    }

    void *AllocateMore(ULONG size, void *parent)
    {
        void *block = nullptr;
        EXPECT_EQ(wab_->AllocateMore(size, parent, &block), S_OK);
        EXPECT_NE(block, nullptr);
        std::memset(block, 0x5A, size);
        return block;
    }

    std::unique_ptr<Session> session_;
    IWABObject *wab_ = nullptr;
    ULONG baseline_ = 0;
};

TEST_F(AllocatorTest, FreeBufferFreesABlockWithEverythingChainedToIt)
{
    void *root = Allocate(64);
    void *child = AllocateMore(32, root);
    AllocateMore(16, root);
    AllocateMore(8, child); // chained through a child: still freed with the root
    void *other = Allocate(10);
    EXPECT_EQ(LiveBlocks(), baseline_ + 5);
    EXPECT_EQ(wab_->FreeBuffer(root), S_OK);
    EXPECT_EQ(LiveBlocks(), baseline_ + 1);
    EXPECT_EQ(wab_->FreeBuffer(other), S_OK);
    EXPECT_EQ(LiveBlocks(), baseline_);
    EXPECT_EQ(wab_->FreeBuffer(nullptr), S_OK);
}

TEST_F(AllocatorTest, FreeBufferRefusesWhatIsNotALiveRootBlock)
{
    void *root = Allocate(64);
    void *child = AllocateMore(16, root);
    void *freed = Allocate(8);
    ASSERT_EQ(wab_->FreeBuffer(freed), S_OK);
    int onStack = 0;
    void *fromMalloc = std::malloc(16);
    void *const refused[] = {&onStack, fromMalloc, static_cast<char *>(root) + 1, child, freed};
    for (void *pointer : refused) {
        EXPECT_TRUE(FAILED(wab_->FreeBuffer(pointer)));
        EXPECT_EQ(LiveBlocks(), baseline_ + 2) << "a refused pointer frees nothing";
    }
    std::free(fromMalloc);
    std::memset(root, 0, 64); // still intact and usable
    std::memset(child, 0, 16);
    EXPECT_EQ(wab_->FreeBuffer(root), S_OK);
    EXPECT_EQ(LiveBlocks(), baseline_);
}

TEST_F(AllocatorTest, AllocateMoreNeedsALiveParent)
{
    void *freed = Allocate(8);
    ASSERT_EQ(wab_->FreeBuffer(freed), S_OK);
    int onStack = 0;
    for (void *parent : {static_cast<void *>(nullptr), static_cast<void *>(&onStack), freed}) {
        void *block = &onStack;
        EXPECT_TRUE(FAILED(wab_->AllocateMore(8, parent, &block)));
        EXPECT_EQ(block, nullptr);
    }
    EXPECT_EQ(LiveBlocks(), baseline_);
    EXPECT_EQ(wab_->AllocateBuffer(8, nullptr), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(wab_->AllocateMore(8, nullptr, nullptr), MAPI_E_INVALID_PARAMETER);
}

TEST_F(AllocatorTest, EmptyBlocksAreDistinctLiveBlocks)
{
    void *first = Allocate(0);
    void *second = Allocate(0);
    void *chained = AllocateMore(0, first);
    EXPECT_NE(first, second);
    EXPECT_NE(first, chained);
    EXPECT_EQ(LiveBlocks(), baseline_ + 3);
    EXPECT_EQ(wab_->FreeBuffer(first), S_OK);
    EXPECT_EQ(wab_->FreeBuffer(second), S_OK);
    EXPECT_EQ(LiveBlocks(), baseline_);
}

TEST_F(AllocatorTest, EverythingTheLibraryHandsOutIsALiveBlockUntilFreed)
{
    const Id ann = session_->NewContact("Ann");
    ASSERT_EQ(LiveBlocks(), baseline_);
    ULONG size = 0;
    LPBYTE pab = nullptr;
    ASSERT_EQ(session_->book->GetPAB(&size, &pab), S_OK);
    auto contact = session_->OpenContact(ann);
    ULONG count = 0;
    LPSPropValue values = nullptr;
    ASSERT_EQ(contact->GetProps(nullptr, 0, &count, &values), S_OK);
    EXPECT_EQ(LiveBlocks(), baseline_ + 2) << "one block per result, strings included";
    EXPECT_EQ(wab_->FreeBuffer(pab), S_OK);
    EXPECT_EQ(wab_->FreeBuffer(values), S_OK);
    EXPECT_EQ(LiveBlocks(), baseline_);
}

// The registry of live blocks grows, shrinks and moves its members around as blocks
// come and go in any order: every live one stays known, every freed one is refused.
TEST_F(AllocatorTest, ManyBlocksFreedInAnyOrderAreCountedAndThenRefused)
{
    std::vector<void *> blocks;
    for (ULONG i = 0; i < 5000; ++i)
        blocks.push_back(Allocate(1 + i % 40));
    for (std::size_t i = 0; i < blocks.size(); i += 3)
        AllocateMore(8, blocks[i]);
    const ULONG chained = (5000 + 2) / 3;
    EXPECT_EQ(LiveBlocks(), baseline_ + 5000 + chained);
    std::mt19937 random(7);
    std::shuffle(blocks.begin(), blocks.end(), random);
    const std::size_t half = blocks.size() / 2;
    for (std::size_t i = 0; i < half; ++i)
        ASSERT_EQ(wab_->FreeBuffer(blocks[i]), S_OK);
    for (std::size_t i = 0; i < half; ++i)
        EXPECT_TRUE(FAILED(wab_->FreeBuffer(blocks[i]))) << "freed twice";
    for (std::size_t i = half; i < blocks.size(); ++i) {
        std::memset(blocks[i], 0, 1); // still ours
        void *chainedToIt = nullptr;
        ASSERT_EQ(wab_->AllocateMore(4, blocks[i], &chainedToIt), S_OK);
        ASSERT_EQ(wab_->FreeBuffer(blocks[i]), S_OK);
        EXPECT_TRUE(FAILED(wab_->FreeBuffer(chainedToIt)));
    }
    EXPECT_EQ(LiveBlocks(), baseline_);
}

// A book read ahead keeps each entry's values ready in a block of its own; such a block
// becomes live only when GetProps hands it out, and those never handed out go with
// the book.
TEST_F(AllocatorTest, BlocksReadAheadAreLiveOnlyOnceHandedOut)
{
    const std::filesystem::path file = Path("ahead.wab");
    std::vector<Id> ids;
    {
        Session writer(file);
        for (const char *name : {"Ann", "Bob", "Cy"})
            ids.push_back(writer.NewContact(name));
    }
    Session session(file);
    ASSERT_EQ(ContainerRows(session).size(), 3u);
    EXPECT_EQ(LiveBlocks(), baseline_) << "nothing read ahead is live yet";
    auto contact = session.OpenContact(ids[1]);
    ULONG count = 0;
    LPSPropValue values = nullptr;
    ASSERT_EQ(contact->GetProps(nullptr, 0, &count, &values), S_OK);
    EXPECT_EQ(LiveBlocks(), baseline_ + 1);
    void *chained = nullptr;
    ASSERT_EQ(wab_->AllocateMore(16, values, &chained), S_OK) << "a root block like any other";
    EXPECT_EQ(LiveBlocks(), baseline_ + 2);
    EXPECT_EQ(wab_->FreeBuffer(values), S_OK);
    EXPECT_EQ(LiveBlocks(), baseline_);
    // The other two entries' blocks are dropped with the session (the leak checker of
    // the sanitizer build watches that).
}

// The rows of a table are carved one after another from chunks the allocator keeps:
// each is a live block like any other until it is freed, in any order; a pointer into
// one, or to one freed, is refused; a row larger than a chunk gets one of its own;
// every chunk goes with the last of its rows (the leak checker of the sanitizer build
// watches that).
TEST_F(AllocatorTest, TableRowsAreLiveBlocksUntilFreedInAnyOrder)
{
    const std::filesystem::path file = Path("chunks.wab");
    {
        Session writer(file);
        // About a megabyte of names, so that the rows fill several chunks; one row
        // larger than any chunk.
        for (int i = 0; i < 60; ++i) {
            const std::size_t size = i == 31 ? 1500000 : 15000 + static_cast<std::size_t>(i) * 100;
            writer.NewContact(std::string(1, static_cast<char>('A' + i / 26)) + static_cast<char>('A' + i % 26) +
                              std::string(size, 'x'));
        }
    }
    Session session(file);
    Ref<IMAPITable> table;
    ASSERT_EQ(session.Container()->GetContentsTable(0, table.Out()), S_OK);
    const SizedSPropTagArray<3> columns{3, {PR_ENTRYID, PR_OBJECT_TYPE, PR_DISPLAY_NAME}};
    ASSERT_EQ(table->SetColumns(columns.get(), 0), S_OK);
    SRowSet *set = nullptr;
    ASSERT_EQ(table->QueryRows(100, 0, &set), S_OK);
    ASSERT_EQ(set->cRows, 60u);
    EXPECT_EQ(LiveBlocks(), baseline_ + 61) << "the set and each row";
    std::vector<LPSPropValue> rows;
    for (ULONG i = 0; i < set->cRows; ++i) {
        const LPSPropValue row = (&set->aRow[0] + i)->lpProps;
        ASSERT_EQ(row[2].ulPropTag, PR_DISPLAY_NAME);
        EXPECT_EQ(std::strlen(row[2].Value.lpszA), i == 31 ? 1500002u : 15002 + i * 100);
        EXPECT_EQ(row[2].Value.lpszA[1], static_cast<char>('A' + i % 26));
        rows.push_back(row);
    }
    ASSERT_EQ(wab_->FreeBuffer(set), S_OK);

    void *chained = AllocateMore(32, rows[5]);
    const void *refused[] = {reinterpret_cast<char *>(rows[3]) + 16, rows[3] + 1, rows[7][2].Value.lpszA, chained};
    for (const void *pointer : refused)
        EXPECT_TRUE(FAILED(wab_->FreeBuffer(const_cast<void *>(pointer))));
    EXPECT_EQ(LiveBlocks(), baseline_ + 61) << "a refused pointer frees nothing";

    std::mt19937 random(11);
    std::shuffle(rows.begin(), rows.end(), random);
    for (LPSPropValue row : rows) {
        ASSERT_EQ(wab_->FreeBuffer(row), S_OK);
        EXPECT_TRUE(FAILED(wab_->FreeBuffer(row))) << "freed twice";
    }
    EXPECT_EQ(LiveBlocks(), baseline_);
    EXPECT_TRUE(FAILED(wab_->FreeBuffer(chained))) << "gone with its row";
}

TEST_F(AllocatorTest, BlocksOfOneAllocatorObjectAreFreedByAnother)
{
    Session second(Path("second.wab"));
    void *block = Allocate(16);
    EXPECT_EQ(second.wab->FreeBuffer(block), S_OK);
    EXPECT_EQ(LiveBlocks(), baseline_);
}

TEST_F(AllocatorTest, DiagnosticsCheckTheirStructure)
{
    EXPECT_EQ(Lib().diagnostics(nullptr), MAPI_E_INVALID_PARAMETER);
    WAB_DIAGNOSTICS small{sizeof(WAB_DIAGNOSTICS) - 1, 0, 0};
    EXPECT_EQ(Lib().diagnostics(&small), MAPI_E_INVALID_PARAMETER);
}

} // namespace
} // namespace abtest
