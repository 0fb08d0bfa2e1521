/*
 * Keeps the references that one address book's fakes share: the allocator and a directory of
 * objects by entry id. Register and SetAllocator take a reference each, and Unregister,
 * replacement or Clear gives it back.
 */
#include "FakeObject.h"

#include "FakeAllocator.h"

namespace fake {

void FakeContext::SetAllocator(FakeAllocator *allocator)
{
    // The new reference is taken before the old one is released, so setting the same allocator
    // again cannot destroy it.
    if (allocator != nullptr)
        allocator->AddRef();
    if (FakeAllocator *old = std::exchange(allocator_, allocator))
        old->Release();
}

void FakeContext::Register(const std::vector<BYTE> &id, ULONG type, IUnknown *object)
{
    // Added before Unregister, which may drop the last other reference to this very object.
    object->AddRef();
    Unregister(id);
    directory_[id] = DirectoryEntry{type, object};
}

const DirectoryEntry *FakeContext::Find(const std::vector<BYTE> &id) const
{
    const auto found = directory_.find(id);
    return found == directory_.end() ? nullptr : &found->second;
}

void FakeContext::Unregister(const std::vector<BYTE> &id)
{
    const auto found = directory_.find(id);
    if (found == directory_.end())
        return;
    IUnknown *const object = found->second.object;
    directory_.erase(found);
    object->Release();
}

std::vector<BYTE> FakeContext::NewEntryId()
{
    const std::string text = "entry-" + std::to_string(++entryCount_);
    return std::vector<BYTE>(text.begin(), text.end());
}

void FakeContext::Clear()
{
    // Releasing may destroy objects that hold this context; take the lot out first.
    auto directory = std::move(directory_);
    directory_.clear();
    for (auto &entry : directory)
        entry.second.object->Release();
    SetAllocator(nullptr);
}

} // namespace fake
