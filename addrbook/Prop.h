#pragma once
// Properties as the library keeps and stores them: the full tag, which carries the
// type, and the value in one of two forms. Scalars are one 64-bit number (floating
// point values by their bit pattern, so that every value, NaN payloads included, comes
// back exactly); strings, binaries, GUIDs and multi-valued properties are bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "WabApiDefs.h"

namespace addrbook {

struct Prop {
    ULONG tag = 0;
    std::int64_t number = 0;
    std::string bytes;

    ULONG Id() const { return PROP_ID(tag); }
    ULONG Type() const { return PROP_TYPE(tag); }
};

// A stored property seen where it lies (in a Prop, or in a row SQLite has just read),
// so that it can be checked and handed out without a copy of its own.
struct PropRef {
    ULONG tag = 0;
    std::int64_t number = 0;
    std::string_view bytes;

    PropRef() = default;
    PropRef(ULONG t, std::int64_t n, std::string_view b) : tag(t), number(n), bytes(b) {}
    PropRef(const Prop &prop) : tag(prop.tag), number(prop.number), bytes(prop.bytes) {} // NOLINT: a view

    ULONG Id() const { return PROP_ID(tag); }
    ULONG Type() const { return PROP_TYPE(tag); }
};

constexpr ULONG kDisplayNameId = PROP_ID(PR_DISPLAY_NAME);

Prop NumberProp(ULONG tag, std::int64_t number);
Prop BytesProp(ULONG tag, std::string bytes);

bool IsStorableType(ULONG type);
bool IsScalarType(ULONG type);

// The stored form of a caller's value; on failure, the problem to report for it.
SCODE EncodeValue(const SPropValue &value, Prop &out);

// The items of a stored multi-valued property (for PT_MV_LONG, four bytes each).
// Throws StatusError(MAPI_E_CORRUPT_DATA) when the bytes are malformed.
std::vector<std::string_view> MvItems(PropRef prop);

// Checks a value read from the file before anything relies on it.
void CheckStoredValue(PropRef prop);

// A property as 8-bit text, for sorting by display name: empty when not a string.
std::string NarrowText(const Prop *prop);

// Little-endian fields of the stored forms.
std::uint32_t ReadLe32(std::string_view bytes, std::size_t at);
void AppendLe32(std::string &bytes, std::uint32_t value);

// Properties keyed by identifier, in identifier order: one value per identifier.
class PropSet {
public:
    const Prop *Find(ULONG id) const;
    void Put(Prop prop);

    std::vector<Prop>::const_iterator begin() const { return props_.begin(); }
    std::vector<Prop>::const_iterator end() const { return props_.end(); }
    std::size_t Size() const { return props_.size(); }
    bool Empty() const { return props_.empty(); }

private:
    std::vector<Prop> props_;
};

} // namespace addrbook
