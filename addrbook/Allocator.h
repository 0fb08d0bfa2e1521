#pragma once
// The one allocator for memory exchanged with callers. Every block handed out is known,
// so that freeing a pointer the allocator never gave out is refused with a status
// instead of corrupting the heap, and so that the live blocks can be counted. A block
// carries its chain in a small header in front of it.
//
// Blocks of their own are registered in a flat set of addresses. The rows of a table (a
// hundred thousand at a time for a large book, made together and freed together) are
// carved instead one after another from large chunks of an arena: no allocation and no
// registration each, and the set stays small for the blocks that have one. A carved
// block is known by the chunk it lies in, which the allocator knows, and by a seal in
// its header that only a live block of that address carries; a chunk goes once every
// block carved from it is freed.

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "WabApiDefs.h"

namespace addrbook {

// A set of addresses in one array (open addressing, linear probing): no allocation
// per member, and a lookup touches one or two neighbouring slots.
class AddressSet {
public:
    // False when the address was there already. Throws std::bad_alloc when growing fails.
    bool Insert(const void *address);
    bool Contains(const void *address) const noexcept;
    bool Erase(const void *address) noexcept;
    std::size_t Size() const noexcept { return size_; }

private:
    std::size_t Home(const void *address) const noexcept;
    std::size_t Find(const void *address) const noexcept; // the slot holding it, or the end
    void Grow();

    std::vector<const void *> slots_; // null: free; the size is a power of two
    std::size_t size_ = 0;
};

class Allocator {
public:
    struct Header;
    struct Chunk;

    // Where the pending blocks of one owner are carved, one after another. Blocks outlive
    // the arena: each chunk goes with the last of its blocks.
    class Arena {
    public:
        Arena() noexcept = default;
        Arena(const Arena &) = delete;
        Arena &operator=(const Arena &) = delete;
        ~Arena();

    private:
        friend class Allocator;
        Chunk *chunk_ = nullptr; // the chunk blocks are carved from now
        // A small table takes a small chunk; each further chunk of a large one doubles.
        std::size_t nextChunkBytes_ = 16 * 1024;
    };

    // A block filled before it is handed out, as a value array made while a book is
    // read ahead. It is no live block (not counted, refused by Free) until Adopt
    // registers it; if it never is, it goes with its owner.
    class PendingBlock {
    public:
        PendingBlock() noexcept = default;
        PendingBlock(PendingBlock &&other) noexcept : header_(std::exchange(other.header_, nullptr)) {}
        PendingBlock &operator=(PendingBlock &&other) noexcept
        {
            std::swap(header_, other.header_);
            return *this;
        }
        ~PendingBlock();

        void *Data() const noexcept;
        explicit operator bool() const noexcept { return header_ != nullptr; }

    private:
        friend class Allocator;
        explicit PendingBlock(Header *header) noexcept : header_(header) {}
        Header *header_ = nullptr;
    };

    static Allocator &Instance();

    // A new root block; throws std::bad_alloc.
    void *Allocate(std::size_t size);
    // A block chained to the root of parent's chain, freed with that root. Throws
    // StatusError(MAPI_E_INVALID_PARAMETER) when parent is not a live block.
    void *AllocateMore(std::size_t size, const void *parent);
    // Frees a root block and its chain. Null is fine; anything else that is not a live
    // root block is refused and nothing changes.
    HRESULT Free(const void *block) noexcept;

    // A root block not yet registered, of its own or carved from the arena; throws
    // std::bad_alloc.
    static PendingBlock Reserve(std::size_t size, Arena *arena = nullptr);
    // Gives a block not yet registered a new size, keeping its bytes up to the smaller
    // of both sizes; it may move. A block of an arena must be the last one carved from
    // it, and the arena given (else StatusError(MAPI_E_CALL_FAILED)). Throws
    // std::bad_alloc, and the block stays as it was.
    static void Resize(PendingBlock &block, std::size_t size, Arena *arena = nullptr);
    // Registers the block and hands it out. On failure (std::bad_alloc) the block stays
    // with the caller.
    void *Adopt(PendingBlock &block);

    ULONG LiveBlocks() const noexcept;

private:
    static Header *NewHeader(std::size_t size);
    static Header *Carve(Arena &arena, std::size_t size);
    // Grows or shrinks the arena's last block where it is while its chunk has room,
    // else moves it to a new chunk.
    static void ResizeCarved(PendingBlock &block, std::size_t size, Arena *arena);
    // The live root block carved from a chunk at that address, or null.
    Header *CarvedRoot(const void *block) const noexcept;
    // A carved block given back: its chunk goes with the last of its blocks.
    void ReleaseCarved(Header *header) noexcept;
    void ReleaseCarvedLocked(Header *header) noexcept;
    void CloseChunk(Chunk *chunk) noexcept;
    void AddChunk(Chunk *chunk);
    void DropChunk(Chunk *chunk) noexcept;

    mutable std::mutex mutex_;
    AddressSet live_;
    std::vector<Chunk *> chunks_; // by address
    std::size_t liveCarved_ = 0;  // carved blocks handed out and not yet freed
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
