#pragma once
// The slots of one property bag: the tag, the value and the modified flag of each
// property. The tags lie packed in an array of their own, apart from the values, so
// that looking a tag up (every line of the main window's list asks for a display name)
// reads a hundred bytes instead of walking past every value. Tags, flags and values
// still share one allocation: a large book has a hundred thousand bags, all made when
// it opens and all freed when it closes.

#include <cstddef>

#include "Variant.h"
#include "WabApiDefs.h"

namespace wab {

class PropSlots {
public:
    PropSlots() noexcept = default;
    ~PropSlots();
    PropSlots(const PropSlots &) = delete;
    PropSlots &operator=(const PropSlots &) = delete;

    std::size_t Size() const noexcept { return size_; }
    bool Empty() const noexcept { return size_ == 0; }

    ULONG Tag(std::size_t index) const noexcept { return tags_[index]; }
    void SetTag(std::size_t index, ULONG tag) noexcept { tags_[index] = tag; }
    const platform::Variant &Value(std::size_t index) const noexcept { return values_[index]; }
    platform::Variant &Value(std::size_t index) noexcept { return values_[index]; }
    bool Modified(std::size_t index) const noexcept { return modified_[index] != 0; }
    void SetModified(std::size_t index, bool modified) noexcept { modified_[index] = modified ? 1 : 0; }

    // The slot holding the tag, compared as a whole 32-bit value (one identifier under
    // two types is two properties); of several equal tags the last one; -1 when absent.
    int IndexOf(ULONG tag) const noexcept;

    // Room for that many slots, made at once. Throws std::bad_alloc; nothing changes then.
    void Reserve(std::size_t capacity);
    // A new unflagged slot at the end. Throws std::bad_alloc; nothing changes then.
    void Append(ULONG tag, platform::Variant value);
    // Drops the slots from size on.
    void Truncate(std::size_t size) noexcept;

private:
    // The size of a block with room for capacity slots: the values first, for their
    // alignment, then the tags, then the flags.
    static std::size_t BlockBytes(std::size_t capacity);
    void MoveInto(std::byte *block, std::size_t capacity) noexcept;
    void FreeBlock() noexcept;

    std::byte *block_ = nullptr;
    platform::Variant *values_ = nullptr;
    ULONG *tags_ = nullptr;
    BYTE *modified_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace wab
