/*
 * Stores MAPI property values together with the bytes their pointers need, and renders values as
 * text for comparison. The factories put strings and binaries into a byte vector and leave the
 * pointer member unset; Value fills it in on request, so copying a FakeProp cannot leave it
 * pointing into another object. Of takes a caller's value in, CopyTo writes one out into allocator
 * memory, and the property type in the tag decides how the bytes are read.
 */
#include "FakeProp.h"

#include <cstdio>
#include <cstring>

#include "CallLog.h"
#include "FakeAllocator.h"

namespace fake {

namespace {

// Lists the types whose content is in bytes_. A type added here also needs its case in Of, Value
// and CopyTo.
bool HoldsBytes(ULONG tag)
{
    const ULONG type = PROP_TYPE(tag);
    return type == PT_STRING8 || type == PT_UNICODE || type == PT_BINARY;
}

// At most 17 significant digits plus sign, point and exponent fit well within the 40 characters.
std::string Format(const char *format, double value)
{
    char text[40];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string WideText(const char16_t *text)
{
    std::string out;
    for (; *text != 0; ++text) {
        if (*text >= 0x20 && *text < 0x7F) {
            out += static_cast<char>(*text);
        } else {
            // Backslash, u, four hex digits and the terminator take 7 characters.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(*text));
            out += escape;
        }
    }
    return out;
}

} // namespace

FakeProp FakeProp::Long(ULONG tag, LONG value)
{
    FakeProp prop;
    prop.value_.ulPropTag = tag;
    prop.value_.Value.l = value;
    return prop;
}

FakeProp FakeProp::String8(ULONG tag, const std::string &text)
{
    FakeProp prop;
    prop.value_.ulPropTag = tag;
    prop.bytes_.assign(text.begin(), text.end());
    // The terminator is part of the stored bytes: "Ann" takes 4, and an empty string still has 1,
    // so its pointer is not null.
    prop.bytes_.push_back(0);
    return prop;
}

FakeProp FakeProp::Unicode(ULONG tag, const std::u16string &text)
{
    FakeProp prop;
    prop.value_.ulPropTag = tag;
    // One extra unit makes room for the terminator, which the copy below takes from c_str(): "Ann"
    // occupies 8 bytes.
    prop.bytes_.resize((text.size() + 1) * sizeof(char16_t));
    std::memcpy(prop.bytes_.data(), text.c_str(), prop.bytes_.size());
    return prop;
}

FakeProp FakeProp::Binary(ULONG tag, const std::vector<BYTE> &bytes)
{
    FakeProp prop;
    prop.value_.ulPropTag = tag;
    prop.bytes_ = bytes;
    return prop;
}

// The identifier stays and the type is replaced: 3001001E becomes 3001000A.
FakeProp FakeProp::Error(ULONG tag, SCODE code)
{
    FakeProp prop;
    prop.value_.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
    prop.value_.Value.err = code;
    return prop;
}

FakeProp FakeProp::Of(const SPropValue &value)
{
    const PV &v = value.Value;
    switch (PROP_TYPE(value.ulPropTag)) {
    case PT_STRING8:
        // A null string is stored as an empty one, so the two cannot be told apart afterwards.
        return String8(value.ulPropTag, v.lpszA != nullptr ? v.lpszA : "");
    case PT_UNICODE:
        return Unicode(value.ulPropTag, v.lpszW != nullptr ? v.lpszW : u"");
    case PT_BINARY:
        return Binary(value.ulPropTag, v.bin.lpb != nullptr ? std::vector<BYTE>(v.bin.lpb, v.bin.lpb + v.bin.cb)
                                                           : std::vector<BYTE>{});
    default:
        break;
    }
    FakeProp prop;
    prop.value_ = value;
    // These values hold pointers into the sender's memory, which may be gone later; the tag is
    // kept and the value zeroed.
    if (PROP_TYPE(value.ulPropTag) == PT_CLSID || PROP_TYPE(value.ulPropTag) >= MV_FLAG)
        prop.value_.Value = PV{};
    return prop;
}

// The pointers borrow this object's bytes, so the result is usable only while the FakeProp lives
// unchanged. The const_cast is needed because SPropValue has no const pointers; the bytes must not
// be written through it.
SPropValue FakeProp::Value() const
{
    SPropValue value = value_;
    auto *const bytes = const_cast<BYTE *>(bytes_.data());
    switch (PROP_TYPE(value.ulPropTag)) {
    case PT_STRING8:
        value.Value.lpszA = reinterpret_cast<char *>(bytes);
        break;
    case PT_UNICODE:
        value.Value.lpszW = reinterpret_cast<char16_t *>(bytes);
        break;
    case PT_BINARY:
        // An empty binary is given as length 0 with a null pointer.
        value.Value.bin = SBinary{static_cast<ULONG>(bytes_.size()), bytes_.empty() ? nullptr : bytes};
        break;
    default:
        break;
    }
    return value;
}

std::string FakeProp::Text8() const
{
    // Reading stops at the first zero byte, so text after an embedded zero is not returned.
    return PROP_TYPE(Tag()) == PT_STRING8 ? std::string(reinterpret_cast<const char *>(bytes_.data())) : std::string();
}

std::u16string FakeProp::TextW() const
{
    if (PROP_TYPE(Tag()) != PT_UNICODE)
        return {};
    // The bytes are copied into a real char16_t string, terminator included, and then cut at the
    // first zero unit.
    std::u16string text(bytes_.size() / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), bytes_.data(), text.size() * sizeof(char16_t));
    return text.substr(0, text.find(u'\0'));
}

void FakeProp::CopyTo(SPropValue &dest, FakeAllocator &allocator, void *parent) const
{
    dest = Value();
    // Numbers, errors and empty binaries are complete after the assignment above and need no
    // block.
    if (!HoldsBytes(Tag()) || bytes_.empty())
        return;
    // From here the pointer is redirected to the new block; otherwise dest would still refer to
    // this object's own bytes. For binaries the length from Value stays valid.
    void *const block = allocator.Allocate(bytes_.size(), parent);
    std::memcpy(block, bytes_.data(), bytes_.size());
    switch (PROP_TYPE(Tag())) {
    case PT_STRING8:
        dest.Value.lpszA = static_cast<char *>(block);
        break;
    case PT_UNICODE:
        dest.Value.lpszW = static_cast<char16_t *>(block);
        break;
    default:
        dest.Value.bin.lpb = static_cast<BYTE *>(block);
        break;
    }
}

// Most types other than PT_LONG carry a marker before the number, and null strings print as null
// without quotes, which keeps them distinct from empty ones.
std::string Describe(const SPropValue &value)
{
    const PV &v = value.Value;
    const std::string tag = TagText(value.ulPropTag) + "=";
    switch (PROP_TYPE(value.ulPropTag)) {
    case PT_I2:
        return tag + std::to_string(v.i);
    case PT_LONG:
        return tag + std::to_string(v.l);
    case PT_R4:
        return tag + Format("%.9g", static_cast<double>(v.flt));
    case PT_DOUBLE:
        return tag + Format("%.17g", v.dbl);
    case PT_CURRENCY:
        return tag + "cur:" + std::to_string(v.cur);
    case PT_APPTIME:
        return tag + "at:" + Format("%.17g", v.at);
    case PT_ERROR:
        return tag + "err:" + Hex(static_cast<ULONG>(v.err));
    case PT_BOOLEAN:
        return tag + "b:" + std::to_string(v.b);
    case PT_I8:
        return tag + "li:" + std::to_string(v.li);
    case PT_STRING8:
        return v.lpszA == nullptr ? tag + "null" : tag + "\"" + v.lpszA + "\"";
    case PT_UNICODE:
        return v.lpszW == nullptr ? tag + "null" : tag + "u\"" + WideText(v.lpszW) + "\"";
    case PT_SYSTIME:
        // The high half is widened before the shift so that its bits survive: high 1 and low 5
        // give ft:4294967301.
        return tag + "ft:" +
               std::to_string((static_cast<std::uint64_t>(v.ft.dwHighDateTime) << 32) | v.ft.dwLowDateTime);
    case PT_BINARY:
        return tag + "bin:" + BytesText(v.bin.cb, v.bin.lpb);
    default:
        // Types without a case, multi-valued ones among them, show only their tag, so two
        // different values under the same tag read alike.
        return tag + "?";
    }
}

} // namespace fake
