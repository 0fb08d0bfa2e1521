/*
 * Keeps three parallel arrays (values, tags, flags) in one raw block and manages the lifetime of
 * the values by hand. Only the first size_ slots hold constructed variants, so growing moves just
 * those and Truncate destroys them from the end. Append grows through Reserve, which allocates
 * before MoveInto touches the old block; a failed allocation therefore leaves the bag as it was.
 */
#include "PropSlots.h"

#include <new>
#include <type_traits>
#include <utility>

namespace wab {

using platform::Variant;

static_assert(std::is_nothrow_move_constructible_v<Variant>, "growing moves the values and cannot fail halfway");
static_assert(alignof(Variant) >= alignof(ULONG), "the tags follow the values in one block");
static_assert(alignof(Variant) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "a block from operator new holds values");

PropSlots::~PropSlots()
{
    Truncate(0);
    FreeBlock();
}

int PropSlots::IndexOf(ULONG tag) const noexcept
{
    for (std::size_t i = size_; i > 0; --i) {
        if (tags_[i - 1] == tag)
            return static_cast<int>(i - 1);
    }
    return -1;
}

std::size_t PropSlots::BlockBytes(std::size_t capacity)
{
    constexpr std::size_t perSlot = sizeof(Variant) + sizeof(ULONG) + sizeof(BYTE);
    // Dividing the limit avoids the multiplication that could wrap round and yield a block too
    // small.
    if (capacity > static_cast<std::size_t>(-1) / perSlot)
        throw std::bad_alloc();
    return capacity * perSlot;
}

void PropSlots::Reserve(std::size_t capacity)
{
    if (capacity <= capacity_)
        return;
    auto *block = static_cast<std::byte *>(::operator new(BlockBytes(capacity)));
    MoveInto(block, capacity);
}

// Moving a variant cannot fail, so once the new block is there nothing can.
void PropSlots::MoveInto(std::byte *block, std::size_t capacity) noexcept
{
    auto *values = reinterpret_cast<Variant *>(block);
    // For 8 slots the tags start after 8 variants and the flags after 8 further ULONGs.
    auto *tags = reinterpret_cast<ULONG *>(block + capacity * sizeof(Variant));
    auto *modified = reinterpret_cast<BYTE *>(tags + capacity);
    for (std::size_t i = 0; i < size_; ++i) {
        new (values + i) Variant(std::move(values_[i]));
        values_[i].~Variant();
        tags[i] = tags_[i];
        modified[i] = modified_[i];
    }
    FreeBlock();
    block_ = block;
    values_ = values;
    tags_ = tags;
    modified_ = modified;
    capacity_ = capacity;
}

void PropSlots::Append(ULONG tag, Variant value)
{
    // Capacity runs 0, 8, 16, 32; one of 1 to 3 set by Reserve also goes to 8. The value arrives
    // as a parameter of its own, so moving the slots does not disturb it.
    if (size_ == capacity_)
        Reserve(capacity_ < 4 ? 8 : capacity_ * 2);
    new (values_ + size_) Variant(std::move(value));
    tags_[size_] = tag;
    modified_[size_] = 0;
    ++size_;
}

void PropSlots::Truncate(std::size_t size) noexcept
{
    for (; size_ > size; --size_)
        values_[size_ - 1].~Variant();
}

void PropSlots::FreeBlock() noexcept
{
    ::operator delete(block_);
    block_ = nullptr;
}

} // namespace wab
