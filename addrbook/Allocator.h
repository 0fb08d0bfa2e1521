#pragma once
// The one allocator for memory exchanged with callers. Every block is registered, so
// that freeing a pointer the allocator never gave out is refused with a status instead
// of corrupting the heap, and so that the live blocks can be counted.

#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "WabApiDefs.h"

namespace addrbook {

class Allocator {
public:
    static Allocator &Instance();

    // A new root block; throws std::bad_alloc.
    void *Allocate(std::size_t size);
    // A block chained to the root of parent's chain, freed with that root. Throws
    // StatusError(MAPI_E_INVALID_PARAMETER) when parent is not a live block.
    void *AllocateMore(std::size_t size, const void *parent);
    // Frees a root block and its chain. Null is fine; anything else that is not a live
    // root block is refused and nothing changes.
    HRESULT Free(const void *block) noexcept;

    ULONG LiveBlocks() const noexcept;

private:
    struct Block {
        std::unique_ptr<std::byte[]> bytes;
        const void *root = nullptr; // null for a root block
        std::vector<const void *> chained;
    };

    static std::unique_ptr<std::byte[]> NewBytes(std::size_t size);

    mutable std::mutex mutex_;
    std::unordered_map<const void *, Block> blocks_;
};

// Holds a root block until it is handed to the caller; frees it on every other path.
class BlockHolder {
public:
    explicit BlockHolder(void *block = nullptr) noexcept : block_(block) {}
    BlockHolder(BlockHolder &&other) noexcept : block_(other.Release()) {}
    BlockHolder &operator=(BlockHolder &&) = delete;
    ~BlockHolder() { Allocator::Instance().Free(block_); }

    void *Get() const noexcept { return block_; }
    void *Release() noexcept
    {
        void *block = block_;
        block_ = nullptr;
        return block;
    }

private:
    void *block_;
};

} // namespace addrbook
