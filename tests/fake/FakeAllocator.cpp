/*
 * Hands out heap blocks and keeps each live one in blocks_, keyed by its address. The interface
 * methods log through Enter first and stop on an armed failure, while Allocate goes straight to
 * NewBlock. Chains are one level deep: IsParent accepts only live blocks without a parent, both
 * for chaining and for freeing.
 */
#include "FakeAllocator.h"

#include <algorithm>
#include <cstring>

namespace fake {

FakeAllocator::FakeAllocator(std::shared_ptr<FakeContext> context) : FakeUnknown(std::move(context), "FakeAllocator")
{
}

HRESULT FakeAllocator::AllocateBuffer(ULONG cbSize, LPVOID *lppBuffer)
{
    const HRESULT status = Enter("AllocateBuffer", std::to_string(cbSize));
    *lppBuffer = nullptr;
    if (FAILED(status))
        return status;
    *lppBuffer = NewBlock(cbSize, nullptr);
    Log().SetResult(BlockName(*lppBuffer));
    return status;
}

HRESULT FakeAllocator::AllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID *lppBuffer)
{
    const HRESULT status = Enter("AllocateMore", std::to_string(cbSize) + "," + BlockName(lpObject));
    *lppBuffer = nullptr;
    if (FAILED(status))
        return status;
    if (!IsParent(lpObject))
        return MAPI_E_INVALID_PARAMETER;
    *lppBuffer = NewBlock(cbSize, lpObject);
    Log().SetResult(BlockName(*lppBuffer));
    return status;
}

HRESULT FakeAllocator::FreeBuffer(LPVOID lpBuffer)
{
    // The name is looked up before the block is erased; afterwards it would read unknown.
    const HRESULT status = Enter("FreeBuffer", BlockName(lpBuffer));
    if (FAILED(status) || lpBuffer == nullptr)
        return status;
    if (!IsParent(lpBuffer))
        return MAPI_E_INVALID_PARAMETER;
    // One pass is enough, because a chained block can never be a parent itself.
    std::erase_if(blocks_, [lpBuffer](const auto &entry) { return entry.second.parent == lpBuffer; });
    blocks_.erase(lpBuffer);
    return status;
}

void *FakeAllocator::Allocate(std::size_t size, void *parent)
{
    // An unknown or chained parent gives a stand-alone block here, where AllocateMore would refuse
    // it.
    return NewBlock(size, parent != nullptr && IsParent(parent) ? parent : nullptr);
}

std::string FakeAllocator::BlockName(const void *block) const
{
    if (block == nullptr)
        return "null";
    const auto found = blocks_.find(block);
    return found == blocks_.end() ? "unknown" : "block#" + std::to_string(found->second.number);
}

std::size_t FakeAllocator::BlockSize(const void *block) const
{
    const auto found = blocks_.find(block);
    return found == blocks_.end() ? 0 : found->second.size;
}

void *FakeAllocator::NewBlock(std::size_t size, const void *parent)
{
    Block block;
    block.number = ++blockCount_;
    block.size = size;
    block.parent = parent;
    // Never zero bytes, so that every block has an address of its own.
    block.bytes = std::make_unique<std::byte[]>(std::max<std::size_t>(size, 1));
    std::fill_n(block.bytes.get(), std::max<std::size_t>(size, 1), Fill);
    // Taken before the move empties block; moving the unique_ptr leaves the bytes where they are,
    // so the key stays right.
    void *const address = block.bytes.get();
    blocks_.emplace(address, std::move(block));
    return address;
}

bool FakeAllocator::IsParent(const void *block) const
{
    const auto found = blocks_.find(block);
    return found != blocks_.end() && found->second.parent == nullptr;
}

} // namespace fake
