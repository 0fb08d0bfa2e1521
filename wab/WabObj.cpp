#include "WabObj.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "Errors.h"
#include "FileTime.h"
#include "StatusMessages.h"
#include "WabBuffer.h"

namespace wab {

IWABObject *WABObject = nullptr;

void FinalizeWabObj()
{
    if (WABObject != nullptr)
        std::exchange(WABObject, nullptr)->Release();
}

namespace {

using platform::CheckStatus;
using platform::EWabError;

// Property value conversions
//
// Loaded as / saved as, by property type:
//   PT_I2       i      integer, sign-extended      to integer, low 16 bits
//   PT_LONG     l      integer                     to integer
//   PT_R4       flt    double                      to real, single precision
//   PT_DOUBLE   dbl    double                      to real
//   PT_CURRENCY cur    currency, exact             to currency
//   PT_APPTIME  at     double (not a date-time)    to real
//   PT_ERROR    err    integer                     to integer
//   PT_BOOLEAN  b      integer, zero-extended      to integer, low 16 bits
//   PT_I8       li     decimal text                text parsed as a 64-bit integer
//   PT_STRING8  lpszA  narrow text                 text (Null: empty), chained block
//   PT_UNICODE  lpszW  wide text                   wide text, chained block
//   PT_SYSTIME  ft     local date-time; Null past  local date-time to UTC file time;
//                      the year 9999               before 1601 raises
//   any other          Null                        tag set to 0, value untouched

ULONG BlockSize(std::size_t bytes)
{
    if (bytes > std::numeric_limits<ULONG>::max())
        throw EWabError(MAPI_E_NOT_ENOUGH_MEMORY);
    return static_cast<ULONG>(bytes);
}

void *CheckedBlock(HRESULT status, void *block)
{
    CheckStatus(status);
    if (block == nullptr)
        throw EWabError(MAPI_E_NOT_ENOUGH_MEMORY);
    return block;
}

void *AllocateBuffer(std::size_t bytes)
{
    void *block = nullptr;
    const HRESULT status = Allocator().AllocateBuffer(BlockSize(bytes), &block);
    return CheckedBlock(status, block);
}

void *AllocateMore(std::size_t bytes, void *parent)
{
    void *block = nullptr;
    const HRESULT status = Allocator().AllocateMore(BlockSize(bytes), parent, &block);
    return CheckedBlock(status, block);
}

template <typename Char>
Char *CopyText(const std::basic_string<Char> &text, void *parent)
{
    const std::size_t bytes = (text.size() + 1) * sizeof(Char);
    void *block = AllocateMore(bytes, parent);
    std::memcpy(block, text.c_str(), bytes);
    return static_cast<Char *>(block);
}

// Digits of one base up to the end of the text, at least one, not above limit.
bool ParseDigits(const std::string &text, std::size_t from, unsigned base, std::uint64_t limit,
                 std::uint64_t &value)
{
    if (from >= text.size())
        return false;
    value = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit = base;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        if (digit >= base || value > (limit - digit) / base)
            return false;
        value = value * base + digit;
    }
    return true;
}

bool HasPrefix(const std::string &text, std::size_t at, const char *prefix)
{
    return text.compare(at, std::strlen(prefix), prefix) == 0;
}

// Leading blanks, an optional sign, then decimal digits, or hexadecimal ones after
// "$", "0x" or "0X". Hexadecimal digits give the 64-bit pattern, so $FFFFFFFFFFFFFFFF
// is -1; decimal text must lie within the signed range.
std::int64_t StrToInt64(const std::string &text)
{
    std::size_t at = text.find_first_not_of(" \t");
    if (at == std::string::npos)
        throw platform::EConvertError(text);
    const bool negative = text[at] == '-';
    if (negative || text[at] == '+')
        ++at;

    constexpr std::uint64_t maxPositive = std::numeric_limits<std::int64_t>::max();
    std::uint64_t magnitude = 0;
    bool parsed = false;
    if (HasPrefix(text, at, "$"))
        parsed = ParseDigits(text, at + 1, 16, std::numeric_limits<std::uint64_t>::max(), magnitude);
    else if (HasPrefix(text, at, "0x") || HasPrefix(text, at, "0X"))
        parsed = ParseDigits(text, at + 2, 16, std::numeric_limits<std::uint64_t>::max(), magnitude);
    else
        parsed = ParseDigits(text, at, 10, negative ? maxPositive + 1 : maxPositive, magnitude);
    if (!parsed)
        throw platform::EConvertError(text);
    return static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
}

// A file time reaches the year 30828 (its largest value often stands for "never") and
// the date-time of a variant only the year 9999: a time beyond, or one that has no
// local time, gives nothing rather than failing the load of its whole entry.
std::optional<double> UtcFileTimeToLocalDateTime(const FILETIME &utc)
{
    FILETIME local{};
    SYSTEMTIME fields{};
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &fields) || fields.wYear > 9999)
        return std::nullopt;
    return platform::SystemTimeToDateTime(fields);
}

// File times begin in 1601: an earlier date (or one whose UTC time would be earlier)
// cannot be stored and is refused rather than moved to the first possible moment.
FILETIME LocalDateTimeToUtcFileTime(double dateTime)
{
    const SYSTEMTIME fields = platform::DateTimeToSystemTime(dateTime);
    FILETIME local{};
    FILETIME utc{};
    if (!SystemTimeToFileTime(&fields, &local) || !LocalFileTimeToFileTime(&local, &utc))
        throw platform::EVariantTypeCastError();
    return utc;
}

// The identifier that GetProps returned for PR_ENTRYID. Anything but a binary value
// would be taken for an identifier of arbitrary bytes, so it is refused, with the
// address book's own status when it sent one.
const SBinary &ReturnedEntryID(ULONG count, const SPropValue *values)
{
    if (count > 0 && values != nullptr) {
        const SPropValue &value = values[0];
        if (PROP_TYPE(value.ulPropTag) == PT_BINARY)
            return value.Value.bin;
        if (PROP_TYPE(value.ulPropTag) == PT_ERROR && FAILED(value.Value.err))
            throw EWabError(value.Value.err);
    }
    throw EWabError(MAPI_E_INVALID_ENTRYID);
}

const SizedSPropTagArray<1> EntryIdTags{1, {PR_ENTRYID}};

std::string TagText(ULONG tag)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(tag));
    return text;
}


} // namespace

namespace {

// The conversion of PropToVariant, made where the result is wanted: a new slot's value
// is built in its place, without a Null stored first and a value moved over it. Narrow
// texts go into the pool given, when there is one.
Variant VariantOfProp(const SPropValue &value, platform::TextPool *texts)
{
    const PV &v = value.Value;
    switch (PROP_TYPE(value.ulPropTag)) {
    case PT_I2:
        return Variant::FromInt(v.i);
    case PT_LONG:
        return Variant::FromInt(v.l);
    case PT_R4:
        return Variant::FromDouble(v.flt);
    case PT_DOUBLE:
        return Variant::FromDouble(v.dbl);
    case PT_CURRENCY:
        return Variant::FromCurrency(platform::Currency{v.cur});
    case PT_APPTIME:
        return Variant::FromDouble(v.at);
    case PT_ERROR:
        return Variant::FromInt(v.err);
    case PT_BOOLEAN:
        return Variant::FromInt(v.b);
    case PT_I8:
        return Variant::FromString(std::to_string(v.li));
    case PT_STRING8: {
        const std::string_view text = v.lpszA != nullptr ? v.lpszA : "";
        return texts != nullptr ? Variant::FromText(texts->Add(text)) : Variant::FromString(text);
    }
    case PT_UNICODE:
        return Variant::FromWString(v.lpszW != nullptr ? v.lpszW : u"");
    case PT_SYSTIME:
        // A time the variant cannot hold stays Null; unchanged, it is never written back,
        // so the file keeps it exactly.
        if (const auto dateTime = UtcFileTimeToLocalDateTime(v.ft))
            return Variant::FromDate(*dateTime);
        return Variant::Null();
    default:
        return Variant::Null();
    }
}

// The bytes of every narrow text among the values: what one entry's texts need.
std::size_t NarrowTextBytes(const SPropValue *values, ULONG count)
{
    std::size_t bytes = 0;
    for (ULONG i = 0; i < count; ++i) {
        if (PROP_TYPE(values[i].ulPropTag) == PT_STRING8 && values[i].Value.lpszA != nullptr)
            bytes += std::strlen(values[i].Value.lpszA);
    }
    return bytes;
}

} // namespace

void PropToVariant(const SPropValue &value, Variant &result)
{
    result = VariantOfProp(value, nullptr);
}

void VariantToProp(const Variant &value, SPropValue &entry, void *parent)
{
    PV &v = entry.Value;
    switch (PROP_TYPE(entry.ulPropTag)) {
    case PT_I2:
        v.i = static_cast<std::int16_t>(value.ToInt());
        break;
    case PT_LONG:
        v.l = value.ToInt();
        break;
    case PT_R4:
        v.flt = static_cast<float>(value.ToDouble());
        break;
    case PT_DOUBLE:
        v.dbl = value.ToDouble();
        break;
    case PT_CURRENCY:
        v.cur = value.ToCurrency().tenThousandths;
        break;
    case PT_APPTIME:
        v.at = value.ToDouble();
        break;
    case PT_ERROR:
        v.err = value.ToInt();
        break;
    case PT_BOOLEAN:
        v.b = static_cast<std::uint16_t>(value.ToInt());
        break;
    case PT_I8:
        v.li = StrToInt64(value.ToText());
        break;
    case PT_STRING8:
        v.lpszA = CopyText(value.ToTextLenient(), parent);
        break;
    case PT_UNICODE:
        v.lpszW = CopyText(VariantToWide(value), parent);
        break;
    case PT_SYSTIME:
        v.ft = LocalDateTimeToUtcFileTime(value.ToDouble());
        break;
    default:
        entry.ulPropTag = 0;
        break;
    }
}

void FreeRows(SRowSet *rows)
{
    if (rows == nullptr)
        return;
    // Every block is released even when one release fails; the first failure is
    // reported afterwards.
    HRESULT firstFailure = S_OK;
    const auto release = [&firstFailure](void *block) {
        const HRESULT status = Allocator().FreeBuffer(block);
        if (FAILED(status) && SUCCEEDED(firstFailure))
            firstFailure = status;
    };
    const SRow *const row = rows->aRow;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        if (row[i].lpProps != nullptr)
            release(row[i].lpProps);
    }
    release(rows);
    CheckStatus(firstFailure);
}

// ---------------------------------------------------------------------------------
// TWABProps
// ---------------------------------------------------------------------------------

// "The address book refused the value of property 0x3A08001E: A property value is not
// valid", with the status of the first refused value.
platform::EWabError TWABProps::RefusedValuesError(const std::vector<Refusal> &refused)
{
    std::string names;
    for (const Refusal &r : refused)
        names += (names.empty() ? "" : ", ") + TagText(r.tag);
    const HRESULT code = refused.front().status;
    const char *const noun = refused.size() == 1 ? "property " : "properties ";
    return platform::EWabError(code, "The address book refused the value of " + std::string(noun) + names + ": " +
                                         platform::StatusMessage(code));
}

TWABProps::~TWABProps()
{
    Slots.Truncate(0);
    if (PropObj != nullptr)
        std::exchange(PropObj, nullptr)->Release();
    FreeEntryIdBytes();
}

void TWABProps::FreeEntryIdBytes()
{
    if (EntryId.lpb != EntryIdRoom)
        delete[] EntryId.lpb;
    EntryId = SBinary{0, nullptr};
}

void TWABProps::Create(IMAPIProp *propObject)
{
    if (propObject != nullptr)
        propObject->AddRef();
    if (PropObj != nullptr)
        PropObj->Release();
    PropObj = propObject;
}

void TWABProps::LoadProps()
{
    LoadProps(nullptr);
}

void TWABProps::LoadProps(platform::TextPool *texts)
{
    ULONG count = 0;
    LPSPropValue values = nullptr;
    const HRESULT status = PropObj->GetProps(nullptr, 0, &count, &values);
    WabBuffer held(values);
    CheckStatus(status);
    if (count > 0 && values == nullptr)
        throw EWabError(MAPI_E_CALL_FAILED);

    // Existing slots keep their flags across a reload; new ones start unflagged. The
    // first load, the usual one, allocates the slots once and exactly, and the entry's
    // texts share one more block, or the blocks of a pool: opening and closing a large
    // book is mostly the allocations of its entries.
    std::optional<platform::TextPool> own;
    if (texts == nullptr)
        texts = &own.emplace(NarrowTextBytes(values, count));
    if (count < Slots.Size())
        Slots.Truncate(count);
    Slots.Reserve(count);
    for (ULONG i = 0; i < count; ++i) {
        if (i < Slots.Size()) {
            Slots.SetTag(i, values[i].ulPropTag);
            Slots.Value(i) = VariantOfProp(values[i], texts);
        } else {
            Slots.Append(values[i].ulPropTag, VariantOfProp(values[i], texts));
        }
    }
    held.Free();
}

// What the address book took is saved even when it refused some values: those stay
// modified, so that the next save offers them again, and the error names them.
void TWABProps::SaveProps()
{
    std::vector<Refusal> refused;
    if (!Slots.Empty())
        refused = WriteModifiedProps();
    CheckStatus(PropObj->SaveChanges(KEEP_OPEN_READWRITE));
    if (EntryId.cb == 0)
        LearnEntryID();
    if (!refused.empty())
        throw RefusedValuesError(refused);
}

// One block with room for every slot; the modified ones are packed from its start and
// their strings chained to it, so that one release frees the whole request.
std::vector<TWABProps::Refusal> TWABProps::WriteModifiedProps()
{
    const std::size_t blockSize = Slots.Size() * sizeof(SPropValue);
    WabBuffer block(AllocateBuffer(blockSize));
    std::memset(block.Get(), 0, blockSize);
    auto *const entries = static_cast<SPropValue *>(block.Get());

    std::vector<std::size_t> slots; // the slot of each filled entry
    for (std::size_t i = 0; i < Slots.Size(); ++i) {
        if (!Slots.Modified(i))
            continue;
        entries[slots.size()].ulPropTag = Slots.Tag(i);
        VariantToProp(Slots.Value(i), entries[slots.size()], block.Get());
        slots.push_back(i);
    }
    std::vector<Refusal> refused;
    if (!slots.empty())
        refused = SendProps(entries, slots);
    block.Free();
    return refused;
}

// The flags go only once the address book has taken the values: after a failed save
// the same changes are sent again by the next one. A value it refused (named in the
// problem array, or sent with tag 0 because it has no conversion) was not taken.
std::vector<TWABProps::Refusal> TWABProps::SendProps(SPropValue *entries, const std::vector<std::size_t> &slots)
{
    const auto count = static_cast<ULONG>(slots.size());
    LPSPropProblemArray problems = nullptr;
    const HRESULT status = PropObj->SetProps(count, entries, &problems);
    WabBuffer problemBlock(problems);
    CheckStatus(status);

    std::vector<HRESULT> refusal(count, S_OK);
    for (ULONG i = 0; i < count; ++i) {
        if (entries[i].ulPropTag == 0)
            refusal[i] = MAPI_E_INVALID_TYPE;
    }
    const SPropProblem *const problem = problems != nullptr ? &problems->aProblem[0] : nullptr;
    for (ULONG p = 0; problem != nullptr && p < problems->cProblem; ++p) {
        const ULONG index = problem[p].ulIndex;
        if (index < count && refusal[index] == S_OK)
            refusal[index] = FAILED(problem[p].scode) ? problem[p].scode : MAPI_E_CALL_FAILED;
    }

    std::vector<Refusal> refused;
    for (ULONG i = 0; i < count; ++i) {
        if (refusal[i] == S_OK)
            Slots.SetModified(slots[i], false);
        else
            refused.push_back({Slots.Tag(slots[i]), refusal[i]});
    }
    problemBlock.Free();
    return refused;
}

void TWABProps::LearnEntryID()
{
    ULONG count = 0;
    LPSPropValue values = nullptr;
    const HRESULT status = PropObj->GetProps(EntryIdTags.get(), 0, &count, &values);
    WabBuffer held(values);
    CheckStatus(status);
    SetEntryID(ReturnedEntryID(count, values));
    held.Free();
}

std::size_t TWABProps::SlotIndex(int index) const
{
    if (index < 0 || index >= PropCount())
        throw platform::EListError(index);
    return static_cast<std::size_t>(index);
}

std::size_t TWABProps::ArrayIndex(int index) const
{
    if (index < 0 || index >= PropCount())
        throw std::out_of_range("property slot " + std::to_string(index));
    return static_cast<std::size_t>(index);
}

Variant TWABProps::GetPropAt(int index) const
{
    return Slots.Value(SlotIndex(index));
}

void TWABProps::SetPropAt(int index, const Variant &value)
{
    const std::size_t slot = SlotIndex(index);
    Variant &stored = Slots.Value(slot);
    if (!stored.IsEmpty() && stored.Equals(value))
        return;
    stored = value;
    Slots.SetModified(slot, true);
}

Variant TWABProps::GetProp(ULONG tag) const
{
    const int index = IndexOfTag(tag);
    return index < 0 ? Variant::Null() : GetPropAt(index);
}

void TWABProps::SetProp(ULONG tag, const Variant &value)
{
    int index = IndexOfTag(tag);
    if (index < 0) {
        index = PropCount();
        Slots.Append(tag, Variant());
    }
    SetPropAt(index, value);
}

int TWABProps::IndexOfTag(ULONG tag) const
{
    return Slots.IndexOf(tag);
}

void TWABProps::SetEntryID(const SBinary &id)
{
    if (id.cb > 0 && id.lpb == nullptr)
        throw EWabError(MAPI_E_INVALID_ENTRYID);
    // Copied before the old bytes go, so that an object's own identifier can be passed.
    const ULONG size = id.cb;
    if (size == 0) {
        FreeEntryIdBytes();
        return;
    }
    if (size <= sizeof EntryIdRoom) {
        std::memmove(EntryIdRoom, id.lpb, size);
        if (EntryId.lpb != EntryIdRoom)
            delete[] EntryId.lpb;
        EntryId = SBinary{size, EntryIdRoom};
        return;
    }
    BYTE *const bytes = new BYTE[size];
    std::memcpy(bytes, id.lpb, size);
    FreeEntryIdBytes();
    EntryId = SBinary{size, bytes};
}

} // namespace wab
