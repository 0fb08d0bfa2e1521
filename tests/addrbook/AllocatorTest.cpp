// The allocator: chains, refusals, live block counts; the diagnostics entry.

#include <cstdlib>
#include <cstring>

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
