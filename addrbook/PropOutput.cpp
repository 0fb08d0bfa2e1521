/*
 * Turns stored properties into the SPropValue arrays that callers receive, each in one block: the
 * values first, then a payload of strings, binaries and item lists. The block may move while it
 * grows, so pointers are noted as offsets and written only once Seal has settled its place. The
 * BuildPropArray functions feed a PropArrayBuilder from a view, a list of pointers sorted by
 * identifier that MergeViews makes. A view owns no properties, so the sets it was merged from must
 * outlive it.
 */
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

// Width does not matter, but form does: PT_STRING8 pairs with PT_UNICODE, while PT_UNICODE and
// PT_MV_STRING8 do not pair, as a list is never turned into a single string.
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
    // The number holds the float's bit pattern in its low half; a numeric cast would convert the
    // pattern as if it were the value.
    case PT_R4: value.flt = std::bit_cast<float>(low); break;
    case PT_DOUBLE: value.dbl = std::bit_cast<double>(number); break;
    case PT_CURRENCY: value.cur = number; break;
    case PT_APPTIME: value.at = std::bit_cast<double>(number); break;
    case PT_ERROR: value.err = static_cast<SCODE>(number); break;
    case PT_BOOLEAN: value.b = static_cast<std::uint16_t>(number); break;
    case PT_I8: value.li = number; break;
    case PT_SYSTIME:
        value.ft.dwLowDateTime = low;
        // A number of 0x0000000500000007 gives a high part of 5 and a low part of 7.
        value.ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(number) >> 32);
        break;
    default: value.x = static_cast<LONG>(number); break; // PT_NULL
    }
}

// The bytes must number at least sixteen.
GUID GuidFromBytes(std::string_view bytes)
{
    GUID guid{};
    guid.Data1 = ReadLe32(bytes, 0);
    // Data2 and Data3 are read as one little-endian word: bytes 34 12 78 56 give 0x56781234, so
    // Data2 is 0x1234 and Data3 is 0x5678.
    const std::uint32_t middle = ReadLe32(bytes, 4);
    guid.Data2 = static_cast<std::uint16_t>(middle & 0xFFFF);
    guid.Data3 = static_cast<std::uint16_t>(middle >> 16);
    std::memcpy(guid.Data4, bytes.data() + 8, sizeof guid.Data4);
    return guid;
}

// The room an array may keep beyond its size.
constexpr std::size_t kKeptSlack = 128;

} // namespace

// The capacity counts values and is only an estimate for the first block, with 256 bytes added for
// payload; an array that outgrows it still works, at the cost of a resize.
PropArrayBuilder::PropArrayBuilder(std::size_t capacity, Allocator::Arena *arena)
    : arena_(arena), nextRoom_(std::max<std::size_t>(capacity, 1)), nextCapacity_(nextRoom_ * sizeof(SPropValue) + 256)
{
}

void PropArrayBuilder::Clear()
{
    // The block and its room are kept, so values added next reuse them.
    count_ = 0;
    payloadSize_ = 0;
    fixups_.clear();
    errors_ = false;
}

// The reference is good only until the next MakeRoom, which may move the block.
SPropValue &PropArrayBuilder::Value(std::size_t index) { return static_cast<SPropValue *>(block_.Data())[index]; }

std::byte *PropArrayBuilder::Payload() { return static_cast<std::byte *>(block_.Data()) + room_ * sizeof(SPropValue); }

void PropArrayBuilder::MakeRoom(std::size_t bytes)
{
    const std::size_t needed = room_ * sizeof(SPropValue) + payloadSize_ + bytes;
    if (block_ && needed <= capacity_)
        return;
    // Growth at least doubles the block, so many small appends cause few moves: at a capacity of
    // 400, a need of 410 gives 800.
    const std::size_t capacity = block_ ? std::max(needed, capacity_ * 2) : std::max(needed, nextCapacity_);
    Allocator::Resize(block_, capacity, arena_);
    capacity_ = capacity;
}

// The payload moves up to make room for more values; the offsets stay good, since they
// count from the payload's start.
void PropArrayBuilder::MakeValueRoom()
{
    if (block_ && count_ < room_)
        return;
    // A full array of 1 value gets room for 8, and one of 8 gets room for 16.
    const std::size_t room = block_ ? std::max<std::size_t>(room_ * 2, 8) : nextRoom_;
    const std::size_t grow = (room - room_) * sizeof(SPropValue);
    // room_ must still be the old count here, as MakeRoom adds the growth to the present layout.
    // The base is fetched afterwards because the block may have moved, and the payload is shifted
    // before room_ changes, since Payload() depends on it.
    MakeRoom(grow);
    auto *base = static_cast<std::byte *>(block_.Data());
    if (payloadSize_ > 0)
        std::memmove(base + room * sizeof(SPropValue), base + room_ * sizeof(SPropValue), payloadSize_);
    room_ = room;
}

void PropArrayBuilder::AddRequested(ULONG tag, const PropRef *prop)
{
    // A property that is absent or of another type still takes a place in the array, as a PT_ERROR
    // value, so the results line up with the tags asked for.
    if (prop == nullptr || !Convertible(prop->Type(), PROP_TYPE(tag))) {
        AddError(tag, MAPI_E_NOT_FOUND);
        return;
    }
    Emit(*prop, PROP_TYPE(tag) == PT_UNSPECIFIED ? prop->Type() : PROP_TYPE(tag));
}

void PropArrayBuilder::AddNarrow(PropRef prop) { Emit(prop, NarrowType(prop.Type())); }

void PropArrayBuilder::AddError(ULONG tag, SCODE error) { NewValue(PROP_TAG(PT_ERROR, PROP_ID(tag))).Value.err = error; }

SPropValue &PropArrayBuilder::NewValue(ULONG tag)
{
    if (!block_)
        Clear(); // the first value after Finish begins the next array
    MakeValueRoom();
    SPropValue &value = Value(count_++);
    value = SPropValue{};
    value.ulPropTag = tag;
    // A stored property that is itself of type PT_ERROR sets this too, not only a failed request.
    errors_ = errors_ || PROP_TYPE(tag) == PT_ERROR;
    return value;
}

// The last value's pointer member at memberOffset of its Value: aimed at the payload.
void PropArrayBuilder::PointValueAt(std::size_t memberOffset, std::size_t target)
{
    // The field counts from the start of the block, where the values lie, while the target counts
    // from the start of the payload. Neither changes when the block is resized.
    const std::size_t field = (count_ - 1) * sizeof(SPropValue) + offsetof(SPropValue, Value) + memberOffset;
    fixups_.push_back({false, field, target});
}

std::size_t PropArrayBuilder::Append(const void *data, std::size_t size, std::size_t align)
{
    // Rounds up to the alignment: with 5 bytes of payload and an alignment of 8 the data goes to
    // offset 8, and the 3 bytes between are zeroed below.
    const std::size_t offset = (payloadSize_ + align - 1) / align * align;
    MakeRoom(offset - payloadSize_ + size);
    std::byte *payload = Payload();
    std::memset(payload + payloadSize_, 0, offset - payloadSize_);
    // An empty view or vector may have a null data pointer, which memcpy must not be given even
    // for no bytes. The offset is returned all the same, so an empty value gets a pointer too.
    if (size > 0)
        std::memcpy(payload + offset, data, size);
    payloadSize_ = offset + size;
    return offset;
}

// Text and its terminating zero.
std::size_t PropArrayBuilder::AppendText(std::string_view text)
{
    // Asks for the terminator's byte as well, since Append makes room only for the text and the
    // zero is written after it without another check.
    MakeRoom(text.size() + 1);
    const std::size_t offset = Append(text.data(), text.size(), 1);
    Payload()[payloadSize_++] = std::byte{0};
    return offset;
}

std::size_t PropArrayBuilder::AppendNarrow(PropRef prop, std::string_view item)
{
    // The stored type decides the conversion, not the wanted one. Clearing MV_FLAG lets an item of
    // a PT_MV_UNICODE list be converted like a single string.
    if ((prop.Type() & ~MV_FLAG) == PT_UNICODE)
        return AppendText(Utf16ToUtf8(StoredBytesToUtf16(item)));
    return AppendText(item);
}

std::size_t PropArrayBuilder::AppendWide(PropRef prop, std::string_view item)
{
    const std::u16string text = (prop.Type() & ~MV_FLAG) == PT_UNICODE ? StoredBytesToUtf16(item)
                                                                        : Utf8ToUtf16(item);
    // The size includes the zero unit that c_str() guarantees after the text.
    return Append(text.c_str(), (text.size() + 1) * sizeof(char16_t), alignof(char16_t));
}

// Each value's fields are written after its payload, which may move the block.
void PropArrayBuilder::Emit(PropRef prop, ULONG type)
{
    NewValue(PROP_TAG(type, prop.Id()));
    // A scalar lies wholly within its value, so it needs no payload and no fixup.
    if (IsScalarType(type))
        return SetScalar(Value(count_ - 1).Value, type, prop.number);
    if (type & MV_FLAG)
        return EmitMv(prop, type);
    switch (type) {
    case PT_STRING8:
        PointValueAt(0, AppendNarrow(prop, prop.bytes));
        break;
    case PT_UNICODE:
        PointValueAt(0, AppendWide(prop, prop.bytes));
        break;
    case PT_BINARY: {
        const std::size_t bytes = Append(prop.bytes.data(), prop.bytes.size(), 1);
        Value(count_ - 1).Value.bin.cb = static_cast<ULONG>(prop.bytes.size());
        PointValueAt(offsetof(SBinary, lpb), bytes);
        break;
    }
    default: { // PT_CLSID
        const GUID guid = GuidFromBytes(prop.bytes);
        PointValueAt(0, Append(&guid, sizeof guid));
    }
    }
}

void PropArrayBuilder::EmitMv(PropRef prop, ULONG type)
{
    // The items are views of the stored bytes, not of the block, so they stay good while the block
    // grows.
    const auto items = MvItems(prop);
    // Every multi-valued member is a count followed by a pointer at the same offsets.
    Value(count_ - 1).Value.MVl.cValues = static_cast<ULONG>(items.size());
    if (type == PT_MV_LONG) {
        std::vector<LONG> numbers;
        for (const auto item : items)
            numbers.push_back(static_cast<LONG>(ReadLe32(item, 0)));
        PointValueAt(offsetof(SLongArray, lpl), Append(numbers.data(), numbers.size() * sizeof(LONG)));
        return;
    }
    const std::size_t slot = type == PT_MV_BINARY ? sizeof(SBinary) : sizeof(void *);
    const std::string zeros(items.size() * slot, '\0');
    // The slots must lie side by side, so all are reserved before the first item is appended. With
    // 8-byte pointers, a list of "a" and "bc" starting at offset 0 has its slots at 0 and 8 and
    // its texts at 16 and 18.
    const std::size_t array = Append(zeros.data(), zeros.size());
    PointValueAt(offsetof(SLongArray, lpl), array);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::size_t at = array + i * slot;
        if (type == PT_MV_BINARY) {
            const auto cb = static_cast<ULONG>(items[i].size());
            std::memcpy(Payload() + at + offsetof(SBinary, cb), &cb, sizeof cb);
            // True marks a field that lies in the payload itself, so its offset counts from there
            // and not from the block's start.
            fixups_.push_back({true, at + offsetof(SBinary, lpb), Append(items[i].data(), items[i].size())});
        } else {
            const bool wide = type == PT_MV_UNICODE;
            fixups_.push_back({true, at, wide ? AppendWide(prop, items[i]) : AppendNarrow(prop, items[i])});
        }
    }
}

// The payload closes up to the last value, the block is cut to its size, and the
// offsets become pointers.
void PropArrayBuilder::Seal()
{
    if (!block_) {
        // An array of no values is still a block of its own.
        Allocator::Resize(block_, 0, arena_);
        capacity_ = 0;
    }
    auto *base = static_cast<std::byte *>(block_.Data());
    const std::size_t head = count_ * sizeof(SPropValue);
    // With room for 8 values and 3 used, the payload moves down over the 5 unused slots. Source
    // and target may overlap, hence memmove.
    if (room_ > count_ && payloadSize_ > 0)
        std::memmove(base + head, base + room_ * sizeof(SPropValue), payloadSize_);
    room_ = count_;
    const std::size_t size = head + payloadSize_;
    // A little room left over is cheaper to keep than to give back: cutting it off
    // makes a fragment of free memory per array.
    if (capacity_ - size > kKeptSlack) {
        // Has to come before the pointers are written, since resizing may move the block and they
        // would still point to the old place.
        Allocator::Resize(block_, size, arena_);
        capacity_ = size;
        base = static_cast<std::byte *>(block_.Data());
    }
    for (const Fixup &fixup : fixups_) {
        // Every target counts from the payload, which now starts right after the last value. After
        // this loop the block holds absolute addresses and must not move again.
        std::byte *target = base + head + fixup.target;
        std::memcpy(base + (fixup.inPayload ? head : 0) + fixup.field, &target, sizeof target);
    }
    nextRoom_ = std::max<std::size_t>(count_, 1);
    // The next array is expected to resemble this one. After one of 200 bytes the next block
    // starts at 264, so an array with as many values and between 136 and 264 bytes is neither
    // grown nor cut.
    nextCapacity_ = std::max(size, nextRoom_ * sizeof(SPropValue)) + kKeptSlack / 2;
}

LPSPropValue PropArrayBuilder::Finish()
{
    Allocator::PendingBlock block = FinishPending();
    return static_cast<LPSPropValue>(Allocator::Instance().Adopt(block));
}

Allocator::PendingBlock PropArrayBuilder::FinishPending()
{
    Seal();
    Allocator::PendingBlock block = std::move(block_);
    // The next block starts from nothing, but the count and the error mark stay until its first
    // value, because callers read Count() and HasErrors() after finishing.
    room_ = 0;
    capacity_ = 0;
    return block;
}

namespace {

const Prop *FindInView(const PropView &view, ULONG id)
{
    // The binary search relies on the view being in identifier order, with one property per
    // identifier.
    const auto at = std::lower_bound(view.begin(), view.end(), id,
                                     [](const Prop *prop, ULONG key) { return prop->Id() < key; });
    return at != view.end() && (*at)->Id() == id ? *at : nullptr;
}

} // namespace

HRESULT BuildPropArray(const PropView &view, std::span<const ULONG> tags, ULONG *count, LPSPropValue *values,
                       Allocator::Arena *arena)
{
    PropArrayBuilder builder(tags.size(), arena);
    for (const ULONG tag : tags) {
        const Prop *found = FindInView(view, PROP_ID(tag));
        // Kept in a local because AddRequested takes a pointer, which must stay good during the
        // call.
        const PropRef prop = found != nullptr ? PropRef(*found) : PropRef();
        builder.AddRequested(tag, found != nullptr ? &prop : nullptr);
    }
    *values = builder.Finish();
    *count = builder.Count();
    // The warning comes with a complete array: the caller finds which tags failed by their
    // PT_ERROR values.
    return builder.HasErrors() ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT BuildPropArray(const PropView &view, const SPropTagArray *tags, ULONG *count, LPSPropValue *values)
{
    // A list of no tags gives an empty array; only a null list asks for everything, in identifier
    // order and with strings as 8-bit text.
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
        // Identifiers 1 and 3 in the view and 3 and 5 in the set give 1, 3 and 5, with 3 from the
        // view: on a tie the set's property is skipped before the view's is taken. This keeps the
        // result sorted and free of duplicates.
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
    // Since the view wins each merge, a set listed earlier overrides those after it.
    for (const PropSet *set : sets)
        view = MergeInto(view, *set);
    return view;
}

LPSPropProblemArray BuildProblemArray(const std::vector<SPropProblem> &problems)
{
    // No problems are reported as a null pointer, not as an array with a count of zero.
    if (problems.empty())
        return nullptr;
    const auto count = static_cast<ULONG>(problems.size());
    auto *array = static_cast<LPSPropProblemArray>(Allocator::Instance().Allocate(CbSPropProblemArray(count)));
    array->cProblem = count;
    std::copy(problems.begin(), problems.end(), array->aProblem);
    return array;
}

} // namespace addrbook
