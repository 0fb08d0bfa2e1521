#include "Allocator.h"

#include "Status.h"

namespace addrbook {

Allocator &Allocator::Instance()
{
    static Allocator allocator;
    return allocator;
}

std::unique_ptr<std::byte[]> Allocator::NewBytes(std::size_t size)
{
    // Never zero bytes: every live block must have an address of its own.
    return std::unique_ptr<std::byte[]>(new std::byte[size == 0 ? 1 : size]);
}

void *Allocator::Allocate(std::size_t size)
{
    auto bytes = NewBytes(size);
    void *address = bytes.get();
    const std::lock_guard lock(mutex_);
    blocks_.emplace(address, Block{std::move(bytes), nullptr, {}});
    return address;
}

void *Allocator::AllocateMore(std::size_t size, const void *parent)
{
    auto bytes = NewBytes(size);
    void *address = bytes.get();
    const std::lock_guard lock(mutex_);
    const auto found = blocks_.find(parent);
    Require(parent != nullptr && found != blocks_.end(), MAPI_E_INVALID_PARAMETER);
    const void *root = found->second.root ? found->second.root : parent;
    auto &chain = blocks_.at(root).chained;
    chain.push_back(address);
    try {
        blocks_.emplace(address, Block{std::move(bytes), root, {}});
    } catch (...) {
        chain.pop_back();
        throw;
    }
    return address;
}

HRESULT Allocator::Free(const void *block) noexcept
{
    if (block == nullptr)
        return S_OK;
    const std::lock_guard lock(mutex_);
    const auto found = blocks_.find(block);
    if (found == blocks_.end() || found->second.root != nullptr)
        return MAPI_E_INVALID_PARAMETER;
    for (const void *child : found->second.chained)
        blocks_.erase(child);
    blocks_.erase(found);
    return S_OK;
}

ULONG Allocator::LiveBlocks() const noexcept
{
    const std::lock_guard lock(mutex_);
    return static_cast<ULONG>(blocks_.size());
}

} // namespace addrbook
