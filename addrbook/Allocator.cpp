#include "Allocator.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "Status.h"

namespace addrbook {

// In front of every block. Blocks are aligned as malloc aligns, so the header keeps
// that alignment for what follows it.
struct alignas(alignof(std::max_align_t)) Allocator::Header {
    Header *root = nullptr; // null for a root block
    Header *next = nullptr; // a root's first chained block; a chained block's next one
};

namespace {

using Header = Allocator::Header;

void *DataOf(Header *header) noexcept { return header + 1; }

Header *HeaderOf(const void *data) noexcept
{
    return const_cast<Header *>(static_cast<const Header *>(data) - 1);
}

void FreeChain(Header *root) noexcept
{
    for (Header *block = root; block != nullptr;) {
        Header *next = block->next;
        std::free(block);
        block = next;
    }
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

Allocator::PendingBlock::~PendingBlock() { FreeChain(header_); }

void *Allocator::PendingBlock::Data() const noexcept { return header_ != nullptr ? DataOf(header_) : nullptr; }

Allocator::PendingBlock Allocator::Reserve(std::size_t size) { return PendingBlock(NewHeader(size)); }

void Allocator::Resize(PendingBlock &block, std::size_t size)
{
    if (block.header_ == nullptr) {
        block = Reserve(size);
        return;
    }
    // A pending block has no chain yet, so nothing points at its header.
    if (size > SIZE_MAX - sizeof(Header))
        throw std::bad_alloc();
    void *memory = std::realloc(block.header_, sizeof(Header) + size);
    if (memory == nullptr)
        throw std::bad_alloc();
    block.header_ = static_cast<Header *>(memory);
}

void *Allocator::Adopt(PendingBlock &block)
{
    void *data = block.Data();
    {
        const std::lock_guard lock(mutex_);
        live_.Insert(data);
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
    Require(live_.Contains(parent), MAPI_E_INVALID_PARAMETER);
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
    Header *root = nullptr;
    {
        const std::lock_guard lock(mutex_);
        // Only a registered address is ever looked behind: anything else may not even
        // have readable memory in front of it.
        if (!live_.Contains(block) || HeaderOf(block)->root != nullptr)
            return MAPI_E_INVALID_PARAMETER;
        root = HeaderOf(block);
        for (Header *chained = root->next; chained != nullptr; chained = chained->next)
            live_.Erase(DataOf(chained));
        live_.Erase(block);
    }
    FreeChain(root);
    return S_OK;
}

ULONG Allocator::LiveBlocks() const noexcept
{
    const std::lock_guard lock(mutex_);
    return static_cast<ULONG>(live_.Size());
}

} // namespace addrbook
