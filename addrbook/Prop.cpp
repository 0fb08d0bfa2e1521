/*
 * Turns a caller's SPropValue into the form kept in a Prop, and checks that form when it comes
 * back from storage. EncodeValue takes one of two routes by type: scalars go into number,
 * everything else is laid out as bytes. MvItems walks the multi-valued layout the encoders write,
 * and CheckStoredValue builds on it, so a change to one needs the others changed too. PropSet
 * keeps its vector sorted by identifier, which its binary searches rely on.
 */
#include "Prop.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Status.h"
#include "TextCodec.h"

namespace addrbook {

namespace {

// Integers keep their value, while floating point goes in by bit pattern: 1.0f passes through
// uint32_t and becomes 0x3F800000, upper half zero. SetScalar in PropOutput.cpp undoes each case,
// so the two switches have to change together.
std::int64_t ScalarOf(ULONG type, const PV &value)
{
    switch (type) {
    case PT_I2: return value.i;
    case PT_LONG: return value.l;
    case PT_R4: return std::bit_cast<std::uint32_t>(value.flt);
    case PT_DOUBLE: return std::bit_cast<std::int64_t>(value.dbl);
    case PT_CURRENCY: return value.cur;
    case PT_APPTIME: return std::bit_cast<std::int64_t>(value.at);
    case PT_ERROR: return value.err;
    case PT_BOOLEAN: return value.b;
    case PT_I8: return value.li;
    case PT_SYSTIME:
        // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and
        // low 2 give 0x100000002.
        return static_cast<std::int64_t>((std::uint64_t{value.ft.dwHighDateTime} << 32) | value.ft.dwLowDateTime);
    default: return value.x; // PT_NULL: no value, kept as it came
    }
}

std::string WideBytes(const char16_t *text)
{
    return Utf16ToStoredBytes(std::u16string_view(text));
}

std::string GuidBytes(const GUID &guid)
{
    std::string bytes;
    AppendLe32(bytes, guid.Data1);
    // Data2 takes the low half so that its bytes come first: 0x1122 and 0x3344 are stored as 22 11
    // 44 33.
    AppendLe32(bytes, guid.Data2 | (std::uint32_t{guid.Data3} << 16));
    bytes.append(reinterpret_cast<const char *>(guid.Data4), sizeof guid.Data4);
    return bytes;
}

// Writes the count, then each item as its length and bytes: "a" and "bc" take 4 + 5 + 6 = 15
// bytes. A bad item leaves out half written, so its content means nothing on failure.
template <class Item, class ToBytes>
SCODE EncodeMv(ULONG count, const Item *items, ToBytes toBytes, std::string &out)
{
    if (count > 0 && items == nullptr)
        return MAPI_E_BAD_VALUE;
    AppendLe32(out, count);
    for (ULONG i = 0; i < count; ++i) {
        std::string item;
        if (!toBytes(items[i], item))
            return MAPI_E_BAD_VALUE;
        AppendLe32(out, static_cast<std::uint32_t>(item.size()));
        out += item;
    }
    return S_OK;
}

// No lengths here, as the items are of one size: three numbers take 16 bytes.
SCODE EncodeMvLong(const SLongArray &array, std::string &out)
{
    if (array.cValues > 0 && array.lpl == nullptr)
        return MAPI_E_BAD_VALUE;
    AppendLe32(out, array.cValues);
    for (ULONG i = 0; i < array.cValues; ++i)
        AppendLe32(out, static_cast<std::uint32_t>(array.lpl[i]));
    return S_OK;
}

SCODE EncodeBytes(ULONG type, const PV &value, std::string &out)
{
    switch (type) {
    case PT_STRING8:
        if (value.lpszA == nullptr)
            return MAPI_E_BAD_VALUE;
        out = value.lpszA;
        return S_OK;
    case PT_UNICODE:
        if (value.lpszW == nullptr)
            return MAPI_E_BAD_VALUE;
        out = WideBytes(value.lpszW);
        return S_OK;
    case PT_BINARY:
        if (value.bin.cb > 0 && value.bin.lpb == nullptr)
            return MAPI_E_BAD_VALUE;
        out.assign(reinterpret_cast<const char *>(value.bin.lpb), value.bin.cb);
        return S_OK;
    case PT_CLSID:
        if (value.lpguid == nullptr)
            return MAPI_E_BAD_VALUE;
        out = GuidBytes(*value.lpguid);
        return S_OK;
    case PT_MV_LONG:
        return EncodeMvLong(value.MVl, out);
    case PT_MV_STRING8:
        return EncodeMv(value.MVszA.cValues, value.MVszA.lppszA, [](const char *text, std::string &item) {
            if (text == nullptr)
                return false;
            item = text;
            return true;
        }, out);
    case PT_MV_UNICODE:
        return EncodeMv(value.MVszW.cValues, value.MVszW.lppszW, [](const char16_t *text, std::string &item) {
            if (text == nullptr)
                return false;
            item = WideBytes(text);
            return true;
        }, out);
    // Any other byte type would land here too, so one added to IsStorableType needs its own case.
    default: // PT_MV_BINARY
        return EncodeMv(value.MVbin.cValues, value.MVbin.lpbin, [](const SBinary &bin, std::string &item) {
            if (bin.cb > 0 && bin.lpb == nullptr)
                return false;
            item.assign(reinterpret_cast<const char *>(bin.lpb), bin.cb);
            return true;
        }, out);
    }
}

} // namespace

bool IsScalarType(ULONG type)
{
    switch (type) {
    case PT_NULL: case PT_I2: case PT_LONG: case PT_R4: case PT_DOUBLE: case PT_CURRENCY:
    case PT_APPTIME: case PT_ERROR: case PT_BOOLEAN: case PT_I8: case PT_SYSTIME:
        return true;
    default:
        return false;
    }
}

bool IsStorableType(ULONG type)
{
    switch (type) {
    case PT_STRING8: case PT_UNICODE: case PT_BINARY: case PT_CLSID:
    case PT_MV_LONG: case PT_MV_STRING8: case PT_MV_UNICODE: case PT_MV_BINARY:
        return true;
    default:
        return IsScalarType(type);
    }
}

SCODE EncodeValue(const SPropValue &value, Prop &out)
{
    const ULONG type = PROP_TYPE(value.ulPropTag);
    if (!IsStorableType(type))
        return MAPI_E_INVALID_TYPE;
    // The multi-valued encoders append to out.bytes, so a reused Prop has to be emptied first.
    out = Prop{};
    out.tag = value.ulPropTag;
    if (IsScalarType(type)) {
        out.number = ScalarOf(type, value.Value);
        return S_OK;
    }
    return EncodeBytes(type, value.Value, out.bytes);
}

// The views point into the bytes behind prop and are good only as long as those are.
std::vector<std::string_view> MvItems(PropRef prop)
{
    const std::string_view bytes = prop.bytes;
    Require(bytes.size() >= 4, MAPI_E_CORRUPT_DATA);
    const std::size_t count = ReadLe32(bytes, 0);
    std::vector<std::string_view> items;
    // A damaged count may be huge. An item takes at least four bytes, as a number or a length, so
    // size / 4 bounds what is reserved.
    items.reserve(std::min<std::size_t>(count, bytes.size() / 4));
    std::size_t at = 4;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t size = 4;
        if (prop.Type() != PT_MV_LONG) {
            // at never passes bytes.size(), so this subtraction cannot wrap.
            Require(bytes.size() - at >= 4, MAPI_E_CORRUPT_DATA);
            size = ReadLe32(bytes, at);
            at += 4;
        }
        Require(bytes.size() - at >= size, MAPI_E_CORRUPT_DATA);
        items.push_back(bytes.substr(at, size));
        at += size;
    }
    Require(at == bytes.size(), MAPI_E_CORRUPT_DATA);
    return items;
}

void CheckStoredValue(PropRef prop)
{
    const ULONG type = prop.Type();
    Require(IsStorableType(type) && prop.Id() != 0, MAPI_E_CORRUPT_DATA);
    if (type == PT_UNICODE)
        Require(prop.bytes.size() % 2 == 0, MAPI_E_CORRUPT_DATA);
    // GuidFromBytes reads 16 bytes without checking, and relies on this.
    if (type == PT_CLSID)
        Require(prop.bytes.size() == 16, MAPI_E_CORRUPT_DATA);
    // MvItems throws on a malformed layout, so the call matters even for types whose items get no
    // further check.
    if (type & MV_FLAG) {
        const auto items = MvItems(prop);
        Require(type != PT_MV_UNICODE ||
                    std::all_of(items.begin(), items.end(), [](auto item) { return item.size() % 2 == 0; }),
                MAPI_E_CORRUPT_DATA);
    }
}

std::string NarrowText(const Prop *prop)
{
    if (prop == nullptr)
        return {};
    if (prop->Type() == PT_STRING8)
        return prop->bytes;
    if (prop->Type() == PT_UNICODE)
        return Utf16ToUtf8(StoredBytesToUtf16(prop->bytes));
    return {};
}

Prop NumberProp(ULONG tag, std::int64_t number)
{
    Prop prop;
    prop.tag = tag;
    prop.number = number;
    return prop;
}

Prop BytesProp(ULONG tag, std::string bytes)
{
    Prop prop;
    prop.tag = tag;
    prop.bytes = std::move(bytes);
    return prop;
}

// The caller makes sure that four bytes follow at. Bytes 01 02 00 00 give 0x201, which is 513.
std::uint32_t ReadLe32(std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return value;
}

void AppendLe32(std::string &bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The type plays no part in the search. The pointer is good until the next Put, which may move the
// vector's elements.
const Prop *PropSet::Find(ULONG id) const
{
    const auto at = std::lower_bound(props_.begin(), props_.end(), id,
                                     [](const Prop &prop, ULONG key) { return prop.Id() < key; });
    return at != props_.end() && at->Id() == id ? &*at : nullptr;
}

// A value with the same identifier is replaced whole, even by one of another type; otherwise the
// new one goes in where the order stays intact.
void PropSet::Put(Prop prop)
{
    const auto at = std::lower_bound(props_.begin(), props_.end(), prop.Id(),
                                     [](const Prop &existing, ULONG key) { return existing.Id() < key; });
    if (at != props_.end() && at->Id() == prop.Id())
        *at = std::move(prop);
    else
        props_.insert(at, std::move(prop));
}

} // namespace addrbook
