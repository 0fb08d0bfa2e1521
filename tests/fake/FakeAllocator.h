#pragma once
// The fake IWABObject: an allocator that knows every live block. AllocateMore chains a
// block to its parent; FreeBuffer of a parent frees its whole chain; a pointer it did
// not hand out as a parent is refused with a failure status instead of being freed.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakeObject.h"

namespace fake {

class FakeAllocator final : public FakeUnknown<IWABObject> {
public:
    explicit FakeAllocator(std::shared_ptr<FakeContext> context);

    // Recorded as "AllocateBuffer(48)" with result "block#3", "AllocateMore(6,block#3)",
    // "FreeBuffer(block#3)" ("null", or "unknown" for a pointer it never handed out).
    HRESULT AllocateBuffer(ULONG cbSize, LPVOID *lppBuffer) override;
    HRESULT AllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID *lppBuffer) override;
    HRESULT FreeBuffer(LPVOID lpBuffer) override;

    // The fakes' own results (property arrays, row sets, ids): counted and numbered
    // like the others, but not recorded, since the code under test did not ask.
    void *Allocate(std::size_t size, void *parent = nullptr);

    // Live blocks, chained ones included.
    int LiveBlocks() const { return static_cast<int>(blocks_.size()); }
    // "block#n" (numbered from 1 in order of allocation), "null" or "unknown".
    std::string BlockName(const void *block) const;
    // Size of a live block, 0 for anything else.
    std::size_t BlockSize(const void *block) const;

    // Blocks are filled with this byte when handed out, so that code relying on
    // zeroed memory shows.
    static constexpr std::byte Fill{0xCD};

private:
    struct Block {
        int number = 0;
        std::size_t size = 0;
        const void *parent = nullptr; // null for a block from AllocateBuffer
        std::unique_ptr<std::byte[]> bytes;
    };

    void *NewBlock(std::size_t size, const void *parent);
    bool IsParent(const void *block) const;

    std::map<const void *, Block> blocks_;
    int blockCount_ = 0;
};

} // namespace fake
