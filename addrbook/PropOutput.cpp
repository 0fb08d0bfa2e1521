#include "PropOutput.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "Allocator.h"
#include "Status.h"
#include "TextCodec.h"

namespace addrbook {

namespace {

bool IsStringPair(ULONG a, ULONG b)
{
    const auto isString = [](ULONG type) { return type == PT_STRING8 || type == PT_UNICODE; };
    const auto isMvString = [](ULONG type) { return type == PT_MV_STRING8 || type == PT_MV_UNICODE; };
    return (isString(a) && isString(b)) || (isMvString(a) && isMvString(b));
}

bool Convertible(ULONG stored, ULONG wanted)
{
    return wanted == stored || wanted == PT_UNSPECIFIED || IsStringPair(stored, wanted);
}

ULONG NarrowType(ULONG type)
{
    return type == PT_UNICODE ? PT_STRING8 : type == PT_MV_UNICODE ? PT_MV_STRING8 : type;
}

void SetScalar(PV &value, ULONG type, std::int64_t number)
{
    const auto low = static_cast<std::uint32_t>(number);
    switch (type) {
    case PT_I2: value.i = static_cast<std::int16_t>(number); break;
    case PT_LONG: value.l = static_cast<LONG>(number); break;
    case PT_R4: value.flt = std::bit_cast<float>(low); break;
    case PT_DOUBLE: value.dbl = std::bit_cast<double>(number); break;
    case PT_CURRENCY: value.cur = number; break;
    case PT_APPTIME: value.at = std::bit_cast<double>(number); break;
    case PT_ERROR: value.err = static_cast<SCODE>(number); break;
    case PT_BOOLEAN: value.b = static_cast<std::uint16_t>(number); break;
    case PT_I8: value.li = number; break;
    case PT_SYSTIME:
        value.ft.dwLowDateTime = low;
        value.ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(number) >> 32);
        break;
    default: value.x = static_cast<LONG>(number); break; // PT_NULL
    }
}

GUID GuidFromBytes(std::string_view bytes)
{
    GUID guid{};
    guid.Data1 = ReadLe32(bytes, 0);
    const std::uint32_t middle = ReadLe32(bytes, 4);
    guid.Data2 = static_cast<std::uint16_t>(middle & 0xFFFF);
    guid.Data3 = static_cast<std::uint16_t>(middle >> 16);
    std::memcpy(guid.Data4, bytes.data() + 8, sizeof guid.Data4);
    return guid;
}

} // namespace

PropArrayBuilder::PropArrayBuilder(std::size_t capacity) { values_.reserve(capacity); }

void PropArrayBuilder::Clear()
{
    values_.clear();
    payload_.clear();
    fixups_.clear();
    errors_ = false;
}

void PropArrayBuilder::AddRequested(ULONG tag, const PropRef *prop)
{
    if (prop == nullptr || !Convertible(prop->Type(), PROP_TYPE(tag))) {
        NewValue(PROP_TAG(PT_ERROR, PROP_ID(tag))).Value.err = MAPI_E_NOT_FOUND;
        return;
    }
    Emit(*prop, PROP_TYPE(tag) == PT_UNSPECIFIED ? prop->Type() : PROP_TYPE(tag));
}

void PropArrayBuilder::AddNarrow(PropRef prop) { Emit(prop, NarrowType(prop.Type())); }

SPropValue &PropArrayBuilder::NewValue(ULONG tag)
{
    SPropValue &value = values_.emplace_back();
    value.ulPropTag = tag;
    errors_ = errors_ || PROP_TYPE(tag) == PT_ERROR;
    return value;
}

std::size_t PropArrayBuilder::ValueField(std::size_t memberOffset) const
{
    return (values_.size() - 1) * sizeof(SPropValue) + offsetof(SPropValue, Value) + memberOffset;
}

std::size_t PropArrayBuilder::Append(const void *data, std::size_t size, std::size_t align)
{
    payload_.resize((payload_.size() + align - 1) / align * align);
    const std::size_t offset = payload_.size();
    if (size > 0)
        payload_.append(static_cast<const char *>(data), size);
    return offset;
}

// Text and its terminating zero.
std::size_t PropArrayBuilder::AppendText(std::string_view text)
{
    const std::size_t offset = Append(text.data(), text.size(), 1);
    payload_.push_back('\0');
    return offset;
}

std::size_t PropArrayBuilder::AppendNarrow(PropRef prop, std::string_view item)
{
    if ((prop.Type() & ~MV_FLAG) == PT_UNICODE)
        return AppendText(Utf16ToUtf8(StoredBytesToUtf16(item)));
    return AppendText(item);
}

std::size_t PropArrayBuilder::AppendWide(PropRef prop, std::string_view item)
{
    const std::u16string text = (prop.Type() & ~MV_FLAG) == PT_UNICODE ? StoredBytesToUtf16(item)
                                                                        : Utf8ToUtf16(item);
    return Append(text.c_str(), (text.size() + 1) * sizeof(char16_t), alignof(char16_t));
}

void PropArrayBuilder::Emit(PropRef prop, ULONG type)
{
    PV &value = NewValue(PROP_TAG(type, prop.Id())).Value;
    if (IsScalarType(type))
        return SetScalar(value, type, prop.number);
    if (type & MV_FLAG)
        return EmitMv(prop, type);
    switch (type) {
    case PT_STRING8:
        fixups_.push_back({false, ValueField(0), AppendNarrow(prop, prop.bytes)});
        break;
    case PT_UNICODE:
        fixups_.push_back({false, ValueField(0), AppendWide(prop, prop.bytes)});
        break;
    case PT_BINARY:
        value.bin.cb = static_cast<ULONG>(prop.bytes.size());
        fixups_.push_back(
            {false, ValueField(offsetof(SBinary, lpb)), Append(prop.bytes.data(), prop.bytes.size(), 1)});
        break;
    default: { // PT_CLSID
        const GUID guid = GuidFromBytes(prop.bytes);
        fixups_.push_back({false, ValueField(0), Append(&guid, sizeof guid)});
    }
    }
}

void PropArrayBuilder::EmitMv(PropRef prop, ULONG type)
{
    const auto items = MvItems(prop);
    // Every multi-valued member is a count followed by a pointer at the same offsets.
    values_.back().Value.MVl.cValues = static_cast<ULONG>(items.size());
    const std::size_t arrayField = ValueField(offsetof(SLongArray, lpl));
    if (type == PT_MV_LONG) {
        std::vector<LONG> numbers;
        for (const auto item : items)
            numbers.push_back(static_cast<LONG>(ReadLe32(item, 0)));
        fixups_.push_back({false, arrayField, Append(numbers.data(), numbers.size() * sizeof(LONG))});
        return;
    }
    const std::size_t slot = type == PT_MV_BINARY ? sizeof(SBinary) : sizeof(void *);
    const std::string zeros(items.size() * slot, '\0');
    const std::size_t array = Append(zeros.data(), zeros.size());
    fixups_.push_back({false, arrayField, array});
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::size_t at = array + i * slot;
        if (type == PT_MV_BINARY) {
            const auto cb = static_cast<ULONG>(items[i].size());
            std::memcpy(payload_.data() + at + offsetof(SBinary, cb), &cb, sizeof cb);
            fixups_.push_back({true, at + offsetof(SBinary, lpb), Append(items[i].data(), items[i].size())});
        } else {
            const bool wide = type == PT_MV_UNICODE;
            fixups_.push_back({true, at, wide ? AppendWide(prop, items[i]) : AppendNarrow(prop, items[i])});
        }
    }
}

std::size_t PropArrayBuilder::BlockSize() const { return values_.size() * sizeof(SPropValue) + payload_.size(); }

LPSPropValue PropArrayBuilder::Finish() const
{
    Allocator::PendingBlock block = FinishPending();
    return static_cast<LPSPropValue>(Allocator::Instance().Adopt(block));
}

Allocator::PendingBlock PropArrayBuilder::FinishPending() const
{
    Allocator::PendingBlock block = Allocator::Reserve(BlockSize());
    WriteInto(block.Data());
    return block;
}

void PropArrayBuilder::WriteInto(void *block) const
{
    const std::size_t head = values_.size() * sizeof(SPropValue);
    auto *base = static_cast<std::byte *>(block);
    if (head > 0)
        std::memcpy(base, values_.data(), head);
    if (!payload_.empty())
        std::memcpy(base + head, payload_.data(), payload_.size());
    for (const Fixup &fixup : fixups_) {
        std::byte *target = base + head + fixup.target;
        std::memcpy(base + (fixup.inPayload ? head : 0) + fixup.field, &target, sizeof target);
    }
}

namespace {

const Prop *FindInView(const PropView &view, ULONG id)
{
    const auto at = std::lower_bound(view.begin(), view.end(), id,
                                     [](const Prop *prop, ULONG key) { return prop->Id() < key; });
    return at != view.end() && (*at)->Id() == id ? *at : nullptr;
}

} // namespace

HRESULT BuildPropArray(const PropView &view, std::span<const ULONG> tags, ULONG *count, LPSPropValue *values)
{
    PropArrayBuilder builder(tags.size());
    for (const ULONG tag : tags) {
        const Prop *found = FindInView(view, PROP_ID(tag));
        const PropRef prop = found != nullptr ? PropRef(*found) : PropRef();
        builder.AddRequested(tag, found != nullptr ? &prop : nullptr);
    }
    *values = builder.Finish();
    *count = builder.Count();
    return builder.HasErrors() ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT BuildPropArray(const PropView &view, const SPropTagArray *tags, ULONG *count, LPSPropValue *values)
{
    if (tags != nullptr)
        return BuildPropArray(view, std::span<const ULONG>(tags->aulPropTag, tags->cValues), count, values);
    PropArrayBuilder builder(view.size());
    for (const Prop *prop : view)
        builder.AddNarrow(*prop);
    *values = builder.Finish();
    *count = builder.Count();
    return builder.HasErrors() ? MAPI_W_ERRORS_RETURNED : S_OK;
}

namespace {

// Merges a sorted set into a sorted view; the view's value wins for an identifier in both.
PropView MergeInto(const PropView &view, const PropSet &set)
{
    PropView merged;
    merged.reserve(view.size() + set.Size());
    auto a = view.begin();
    auto b = set.begin();
    while (a != view.end() || b != set.end()) {
        if (b == set.end() || (a != view.end() && (*a)->Id() <= b->Id())) {
            if (b != set.end() && (*a)->Id() == b->Id())
                ++b;
            merged.push_back(*a++);
        } else {
            merged.push_back(&*b++);
        }
    }
    return merged;
}

} // namespace

PropView MergeViews(std::initializer_list<const PropSet *> sets)
{
    PropView view;
    for (const PropSet *set : sets)
        view = MergeInto(view, *set);
    return view;
}

LPSPropProblemArray BuildProblemArray(const std::vector<SPropProblem> &problems)
{
    if (problems.empty())
        return nullptr;
    const auto count = static_cast<ULONG>(problems.size());
    auto *array = static_cast<LPSPropProblemArray>(Allocator::Instance().Allocate(CbSPropProblemArray(count)));
    array->cProblem = count;
    std::copy(problems.begin(), problems.end(), array->aProblem);
    return array;
}

} // namespace addrbook
