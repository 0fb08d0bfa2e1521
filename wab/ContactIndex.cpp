/*
 * A hash table with open addressing and linear probing, held in one flat vector. Add and Find both
 * hash the identifier and let SlotOf walk from its home slot to a match or to the first free slot.
 * That walk ends because Add keeps at least half the slots free. Slots are freed only all
 * together, by Clear, so no chain of probes is ever broken in the middle.
 */
#include "ContactIndex.h"

#include <algorithm>
#include <cstring>

namespace wab {

namespace {

std::uint64_t Load64(const char *bytes) noexcept
{
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

std::uint64_t Mix(std::uint64_t value) noexcept
{
    value ^= value >> 32;
    value *= 0xD6E8FEB86659FD93ull;
    value ^= value >> 32;
    return value;
}

} // namespace

// Eight bytes at a time: identifiers are short, and those of one file share most of
// their bytes, so every byte takes part.
std::uint64_t ContactIndex::Hash(std::string_view id) noexcept
{
    // The length goes into the seed because the zero-padded tail alone cannot tell "a" from "a"
    // followed by a zero byte.
    std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ id.size();
    std::size_t at = 0;
    for (; at + 8 <= id.size(); at += 8)
        hash = Mix(hash ^ Load64(id.data() + at)) + at;
    std::uint64_t tail = 0;
    std::memcpy(&tail, id.data() + at, id.size() - at);
    return Mix(hash ^ tail);
}

void ContactIndex::Clear() noexcept
{
    std::fill(slots_.begin(), slots_.end(), Slot{});
    used_ = 0;
}

void ContactIndex::Reserve(std::size_t count)
{
    // A count of 20 goes 16, 32, 64: the first power of two that is at least 40.
    std::size_t slots = 16;
    while (slots < count * 2)
        slots *= 2;
    if (slots > slots_.size())
        Grow(slots);
}

std::size_t ContactIndex::SlotOf(std::string_view id, std::uint64_t hash) const noexcept
{
    // The table must not be empty here, or the mask would wrap; Find returns early and Add grows
    // first.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const Slot &at = slots_[slot];
        if (at.position < 0 || (at.hash == hash && std::string_view(at.bytes, at.size) == id))
            return slot;
    }
}

void ContactIndex::Grow(std::size_t slots)
{
    std::vector<Slot> old(slots);
    old.swap(slots_);
    for (const Slot &slot : old) {
        if (slot.position >= 0)
            slots_[SlotOf(std::string_view(slot.bytes, slot.size), slot.hash)] = slot;
    }
}

void ContactIndex::Add(std::string_view id, int position)
{
    // With 16 slots the ninth new identifier doubles the table, since 9 * 2 exceeds 16. Growing
    // comes before SlotOf because it replaces the array that the reference points into.
    if ((used_ + 1) * 2 > slots_.size())
        Grow(std::max<std::size_t>(16, slots_.size() * 2));
    const std::uint64_t hash = Hash(id);
    Slot &slot = slots_[SlotOf(id, hash)];
    if (slot.position < 0) {
        slot = Slot{hash, id.data(), static_cast<std::uint32_t>(id.size()), position};
        ++used_;
    } else {
        slot.position = std::max(slot.position, position);
    }
}

int ContactIndex::Find(std::string_view id) const noexcept
{
    if (slots_.empty())
        return -1;
    return slots_[SlotOf(id, Hash(id))].position;
}

} // namespace wab
