#include "Allocator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "Status.h"

namespace addrbook {

// In front of every block. Blocks are aligned as malloc aligns, so the header keeps
// that alignment for what follows it.
struct alignas(alignof(std::max_align_t)) Allocator::Header {
    Header *root = nullptr;  // null for a root block
    Header *next = nullptr;  // a root's first chained block; a chained block's next one
    Chunk *chunk = nullptr;  // the chunk a carved block lies in; null for a block of its own
    std::uintptr_t seal = 0; // a carved root block's seal while it is live
};

// In front of the blocks carved from it.
struct alignas(alignof(std::max_align_t)) Allocator::Chunk {
    std::size_t capacity = 0; // bytes for blocks
    std::atomic<std::size_t> used{0};   // written by the arena's owner, read by any Free
    std::atomic<std::size_t> blocks{0}; // carved and not yet freed
    bool open = true;                   // its arena may still carve from it
    Header *last = nullptr;             // the block carved last

    std::byte *Data() noexcept { return reinterpret_cast<std::byte *>(this + 1); }
};

namespace {

using Header = Allocator::Header;
using Chunk = Allocator::Chunk;

// The largest chunk an arena grows to; a larger block gets a chunk its size.
constexpr std::size_t kLargestChunkBytes = 1024 * 1024;

void *DataOf(Header *header) noexcept { return header + 1; }

Header *HeaderOf(const void *data) noexcept
{
    return const_cast<Header *>(static_cast<const Header *>(data) - 1);
}

// Blocks of their own: the root too. A carved root stays, since it is the chunk's.
void FreeChain(Header *first) noexcept
{
    for (Header *block = first; block != nullptr;) {
        Header *next = block->next;
        std::free(block);
        block = next;
    }
}

// The bytes a carved block takes, header included; throws std::bad_alloc when too many.
std::size_t CarvedBytes(std::size_t size)
{
    constexpr std::size_t align = alignof(Header);
    if (size > SIZE_MAX - sizeof(Header) - align)
        throw std::bad_alloc();
    return sizeof(Header) + (size + align - 1) / align * align;
}

// What only a live carved block at that address carries: a pointer into the middle of a
// block, or to one freed, does not find it in front of itself.
std::uintptr_t SealOf(const void *block) noexcept
{
    static const std::uintptr_t secret =
        (reinterpret_cast<std::uintptr_t>(&secret) * 0x9E3779B97F4A7C15ull) ^
        static_cast<std::uintptr_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return reinterpret_cast<std::uintptr_t>(block) ^ secret;
}

} // namespace

// ----- AddressSet -----

std::size_t AddressSet::Home(const void *address) const noexcept
{
    // Blocks are at least 16 bytes apart: the low bits carry nothing. A multiplicative
    // hash spreads the rest over the table.
    const auto bits = reinterpret_cast<std::uintptr_t>(address) >> 4;
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 17) & (slots_.size() - 1);
}

std::size_t AddressSet::Find(const void *address) const noexcept
{
    if (slots_.empty() || address == nullptr)
        return slots_.size();
    for (std::size_t slot = Home(address);; slot = (slot + 1) & (slots_.size() - 1)) {
        if (slots_[slot] == address)
            return slot;
        if (slots_[slot] == nullptr)
            return slots_.size();
    }
}

bool AddressSet::Contains(const void *address) const noexcept { return Find(address) != slots_.size(); }

void AddressSet::Grow()
{
    std::vector<const void *> old(slots_.empty() ? 64 : slots_.size() * 2, nullptr);
    old.swap(slots_);
    size_ = 0;
    for (const void *address : old) {
        if (address != nullptr)
            Insert(address);
    }
}

bool AddressSet::Insert(const void *address)
{
    // At most half full, so that probes stay short.
    if ((size_ + 1) * 2 > slots_.size())
        Grow();
    std::size_t slot = Home(address);
    for (; slots_[slot] != nullptr; slot = (slot + 1) & (slots_.size() - 1)) {
        if (slots_[slot] == address)
            return false;
    }
    slots_[slot] = address;
    ++size_;
    return true;
}

bool AddressSet::Erase(const void *address) noexcept
{
    std::size_t hole = Find(address);
    if (hole == slots_.size())
        return false;
    const std::size_t mask = slots_.size() - 1;
    // Moves later members of the same run back into the hole, so that no lookup ever
    // stops short of its member at a freed slot.
    for (std::size_t slot = (hole + 1) & mask; slots_[slot] != nullptr; slot = (slot + 1) & mask) {
        const std::size_t home = Home(slots_[slot]);
        const bool stays = hole <= slot ? (hole < home && home <= slot) : (hole < home || home <= slot);
        if (!stays) {
            slots_[hole] = slots_[slot];
            hole = slot;
        }
    }
    slots_[hole] = nullptr;
    --size_;
    return true;
}

// ----- Allocator -----

Allocator &Allocator::Instance()
{
    static Allocator allocator;
    return allocator;
}

Allocator::Header *Allocator::NewHeader(std::size_t size)
{
    // Never zero bytes: the header alone gives every block an address of its own.
    if (size > SIZE_MAX - sizeof(Header))
        throw std::bad_alloc();
    void *memory = std::malloc(sizeof(Header) + size);
    if (memory == nullptr)
        throw std::bad_alloc();
    return new (memory) Header;
}

Allocator::PendingBlock::~PendingBlock()
{
    if (header_ != nullptr && header_->chunk != nullptr)
        Instance().ReleaseCarved(header_);
    else
        FreeChain(header_);
}

void *Allocator::PendingBlock::Data() const noexcept { return header_ != nullptr ? DataOf(header_) : nullptr; }

Allocator::Arena::~Arena()
{
    if (chunk_ != nullptr)
        Instance().CloseChunk(chunk_);
}

Allocator::PendingBlock Allocator::Reserve(std::size_t size, Arena *arena)
{
    return PendingBlock(arena != nullptr ? Carve(*arena, size) : NewHeader(size));
}

// The next block of the arena's chunk, or the first of a new one when it is full.
Allocator::Header *Allocator::Carve(Arena &arena, std::size_t size)
{
    const std::size_t bytes = CarvedBytes(size);
    Chunk *chunk = arena.chunk_;
    if (chunk == nullptr || chunk->capacity - chunk->used < bytes) {
        const std::size_t capacity = std::max(arena.nextChunkBytes_, bytes);
        void *memory = std::malloc(sizeof(Chunk) + capacity);
        if (memory == nullptr)
            throw std::bad_alloc();
        Chunk *fresh = new (memory) Chunk;
        fresh->capacity = capacity;
        try {
            Instance().AddChunk(fresh);
        } catch (...) {
            std::free(memory);
            throw;
        }
        if (chunk != nullptr)
            Instance().CloseChunk(chunk);
        arena.chunk_ = chunk = fresh;
        arena.nextChunkBytes_ = std::min(arena.nextChunkBytes_ * 2, kLargestChunkBytes);
    }
    auto *header = new (chunk->Data() + chunk->used) Header;
    header->chunk = chunk;
    chunk->used += bytes;
    chunk->last = header;
    chunk->blocks.fetch_add(1, std::memory_order_relaxed);
    return header;
}

void Allocator::Resize(PendingBlock &block, std::size_t size, Arena *arena)
{
    if (block.header_ == nullptr) {
        block = Reserve(size, arena);
        return;
    }
    if (block.header_->chunk != nullptr)
        return ResizeCarved(block, size, arena);
    // A pending block has no chain yet, so nothing points at its header.
    if (size > SIZE_MAX - sizeof(Header))
        throw std::bad_alloc();
    void *memory = std::realloc(block.header_, sizeof(Header) + size);
    if (memory == nullptr)
        throw std::bad_alloc();
    block.header_ = static_cast<Header *>(memory);
}

// The last block of the arena's chunk grows or shrinks where it is while the chunk has
// room; any other moves to a new place.
void Allocator::ResizeCarved(PendingBlock &block, std::size_t size, Arena *arena)
{
    Header *header = block.header_;
    Chunk *chunk = header->chunk;
    const std::size_t start = static_cast<std::size_t>(reinterpret_cast<std::byte *>(header) - chunk->Data());
    const std::size_t bytes = CarvedBytes(size);
    // Only the last block's end is known.
    Require(arena != nullptr && arena->chunk_ == chunk && chunk->last == header, MAPI_E_CALL_FAILED);
    if (chunk->capacity - start >= bytes) {
        chunk->used = start + bytes;
        return;
    }
    const std::size_t kept = std::min(chunk->used - start - sizeof(Header), size);
    PendingBlock moved = Reserve(size, arena);
    std::memcpy(moved.Data(), DataOf(header), kept);
    std::swap(block.header_, moved.header_);
}

Allocator::Header *Allocator::CarvedRoot(const void *block) const noexcept
{
    const auto after = std::upper_bound(chunks_.begin(), chunks_.end(), block, [](const void *address, Chunk *chunk) {
        return std::less<const void *>()(address, chunk);
    });
    if (after == chunks_.begin())
        return nullptr;
    Chunk *chunk = *(after - 1);
    const auto *bytes = static_cast<const std::byte *>(block);
    const std::byte *data = chunk->Data();
    const auto at = reinterpret_cast<std::uintptr_t>(bytes) - reinterpret_cast<std::uintptr_t>(data);
    if (std::less<const void *>()(bytes, data) || at < sizeof(Header) || at >= chunk->used || at % alignof(Header) != 0)
        return nullptr;
    // Inside a chunk every address has readable bytes in front of it.
    Header *header = HeaderOf(block);
    const bool live = header->chunk == chunk && header->seal == SealOf(block) && header->root == nullptr;
    return live ? header : nullptr;
}

void *Allocator::Adopt(PendingBlock &block)
{
    void *data = block.Data();
    Header *header = block.header_;
    {
        const std::lock_guard lock(mutex_);
        if (header->chunk != nullptr) {
            header->seal = SealOf(data);
            ++liveCarved_;
        } else {
            live_.Insert(data);
        }
    }
    block.header_ = nullptr;
    return data;
}

void *Allocator::Allocate(std::size_t size)
{
    PendingBlock block = Reserve(size);
    return Adopt(block);
}

void *Allocator::AllocateMore(std::size_t size, const void *parent)
{
    PendingBlock block = Reserve(size);
    Header *header = block.header_;
    void *data = DataOf(header);
    const std::lock_guard lock(mutex_);
    Require(parent != nullptr && (live_.Contains(parent) || CarvedRoot(parent) != nullptr), MAPI_E_INVALID_PARAMETER);
    Header *owner = HeaderOf(parent);
    Header *root = owner->root != nullptr ? owner->root : owner;
    live_.Insert(data);
    header->root = root;
    header->next = root->next;
    root->next = header;
    block.header_ = nullptr;
    return data;
}

HRESULT Allocator::Free(const void *block) noexcept
{
    if (block == nullptr)
        return S_OK;
    Header *chain = nullptr;
    Header *ownRoot = nullptr; // a root of its own, freed with its chain
    {
        const std::lock_guard lock(mutex_);
        // Only a known address is ever looked behind: anything else may not even have
        // readable memory in front of it.
        Header *carved = CarvedRoot(block);
        if (carved == nullptr && (!live_.Contains(block) || HeaderOf(block)->root != nullptr))
            return MAPI_E_INVALID_PARAMETER;
        Header *root = carved != nullptr ? carved : HeaderOf(block);
        chain = std::exchange(root->next, nullptr);
        for (Header *chained = chain; chained != nullptr; chained = chained->next)
            live_.Erase(DataOf(chained));
        if (carved != nullptr) {
            --liveCarved_;
            ReleaseCarvedLocked(carved);
        } else {
            live_.Erase(block);
            ownRoot = root;
        }
    }
    FreeChain(chain);
    std::free(ownRoot);
    return S_OK;
}

// ----- chunks -----

void Allocator::AddChunk(Chunk *chunk)
{
    const std::lock_guard lock(mutex_);
    chunks_.insert(std::upper_bound(chunks_.begin(), chunks_.end(), chunk, std::less<Chunk *>()), chunk);
}

void Allocator::DropChunk(Chunk *chunk) noexcept
{
    const auto at = std::lower_bound(chunks_.begin(), chunks_.end(), chunk, std::less<Chunk *>());
    if (at != chunks_.end() && *at == chunk)
        chunks_.erase(at);
    chunk->~Chunk();
    std::free(chunk);
}

void Allocator::ReleaseCarvedLocked(Header *header) noexcept
{
    header->seal = 0;
    Chunk *chunk = header->chunk;
    if (chunk->blocks.fetch_sub(1, std::memory_order_relaxed) == 1 && !chunk->open)
        DropChunk(chunk);
}

void Allocator::ReleaseCarved(Header *header) noexcept
{
    Header *chain = nullptr;
    {
        const std::lock_guard lock(mutex_);
        chain = std::exchange(header->next, nullptr);
        ReleaseCarvedLocked(header);
    }
    FreeChain(chain);
}

void Allocator::CloseChunk(Chunk *chunk) noexcept
{
    const std::lock_guard lock(mutex_);
    chunk->open = false;
    if (chunk->blocks.load(std::memory_order_relaxed) == 0)
        DropChunk(chunk);
}

ULONG Allocator::LiveBlocks() const noexcept
{
    const std::lock_guard lock(mutex_);
    return static_cast<ULONG>(live_.Size() + liveCarved_);
}

} // namespace addrbook
