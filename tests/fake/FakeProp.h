#pragma once
// A property value held by a fake: an SPropValue that owns the bytes its pointer
// members refer to (8-bit and wide strings, binaries).

#include <string>
#include <vector>

#include "WabApiDefs.h"

namespace fake {

class FakeAllocator;

class FakeProp {
public:
    static FakeProp Long(ULONG tag, LONG value);
    static FakeProp String8(ULONG tag, const std::string &text);
    static FakeProp Unicode(ULONG tag, const std::u16string &text);
    static FakeProp Binary(ULONG tag, const std::vector<BYTE> &bytes);
    // An error value for the property of tag: PROP_TAG(PT_ERROR, PROP_ID(tag)).
    static FakeProp Error(ULONG tag, SCODE code);
    // A copy of any value: strings and binaries are copied; the members of other
    // pointer types (multi-valued, CLSID, object) are not followed and come out null.
    static FakeProp Of(const SPropValue &value);

    ULONG Tag() const { return value_.ulPropTag; }
    // The value, its pointers referring to this object's bytes.
    SPropValue Value() const;
    std::string Text8() const;
    std::u16string TextW() const;
    std::vector<BYTE> Bytes() const { return bytes_; }

    // Writes the value into dest with its bytes in a block chained to parent.
    void CopyTo(SPropValue &dest, FakeAllocator &allocator, void *parent) const;

private:
    SPropValue value_{};     // pointer members kept null
    std::vector<BYTE> bytes_; // strings with their terminating zero
};

// "3001001E=\"Ann\"", "00030003=-5", "0FFF0102=bin:entry-1", ...: one text per value,
// for comparisons and readable test failures.
std::string Describe(const SPropValue &value);

} // namespace fake
