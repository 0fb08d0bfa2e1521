#pragma once
// FindContact's index: the entry identifier bytes of each saved contact to the highest
// position in ContactList that holds them. One flat array of slots, each with the
// identifier's 64-bit hash, so that a lookup compares eight bytes per slot it passes
// and reads the identifier itself only for the slot that matches.

#include <cstdint>
#include <string_view>
#include <vector>

namespace wab {

class ContactIndex {
public:
    void Clear() noexcept;
    void Reserve(std::size_t count);
    // The bytes are viewed, not copied: they must stay as they are while indexed.
    void Add(std::string_view id, int position);
    // The highest position added for these bytes, or -1.
    int Find(std::string_view id) const noexcept;

private:
    struct Slot {
        std::uint64_t hash = 0;
        const char *bytes = nullptr;
        std::uint32_t size = 0;
        int position = -1; // -1: free
    };

    static std::uint64_t Hash(std::string_view id) noexcept;
    std::size_t SlotOf(std::string_view id, std::uint64_t hash) const noexcept;
    void Grow(std::size_t slots);

    std::vector<Slot> slots_; // a power of two, at most half used
    std::size_t used_ = 0;
};

} // namespace wab
