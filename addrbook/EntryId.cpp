/*
 * Converts between a record's address (its kind and key) and the fixed-size byte identifier that
 * names it outside the book. MakeEntryId writes the layout without checking the address;
 * ParseEntryId checks every field before it returns one. Both are given the file's identifier, so
 * bytes made for a file with another identifier are refused.
 */
#include "EntryId.h"

#include <algorithm>
#include <cstring>

#include "Allocator.h"
#include "Status.h"

namespace addrbook {

namespace {

// Layout: magic (4), kind (1), zero (3), file identifier (16), record key (8, little-endian).
constexpr std::array<BYTE, 4> kMagic{'Q', 'F', 'E', 1};
constexpr std::size_t kKindAt = 4;
constexpr std::size_t kFileAt = 8;
constexpr std::size_t kKeyAt = 24;

bool IsKnownKind(BYTE kind)
{
    switch (static_cast<EntryKind>(kind)) {
    case EntryKind::Container: case EntryKind::MailUserTemplate: case EntryKind::DistListTemplate:
    case EntryKind::MailUser: case EntryKind::DistList:
        return true;
    case EntryKind::Unreadable: // a row's own kind, never one an identifier names
        return false;
    }
    // A byte that matches no enumerator ends up here.
    return false;
}

bool HasRecord(EntryKind kind) { return kind == EntryKind::MailUser || kind == EntryKind::DistList; }

RecordKey ReadKey(const BYTE *bytes)
{
    // Built by shifts, so the result does not depend on the machine's byte order: bytes 02 01
    // followed by six zeros give 258.
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i)
        key |= std::uint64_t{bytes[kKeyAt + i]} << (8 * i);
    return static_cast<RecordKey>(key);
}

} // namespace

EntryIdBytes MakeEntryId(const FileId &file, EntryAddress address)
{
    // The zero fill matters: bytes 5 to 7 are not written below, and ParseEntryId refuses an
    // identifier where they are not zero.
    EntryIdBytes id{};
    std::copy(kMagic.begin(), kMagic.end(), id.begin());
    id[kKindAt] = static_cast<BYTE>(address.kind);
    std::copy(file.begin(), file.end(), id.begin() + kFileAt);
    const auto key = static_cast<std::uint64_t>(address.key);
    for (std::size_t i = 0; i < 8; ++i)
        id[kKeyAt + i] = static_cast<BYTE>(key >> (8 * i));
    return id;
}

std::string EntryIdString(const FileId &file, EntryAddress address)
{
    const auto id = MakeEntryId(file, address);
    return std::string(reinterpret_cast<const char *>(id.data()), id.size());
}

EntryAddress ParseEntryId(const FileId &file, ULONG size, const BYTE *bytes)
{
    // Must come first, as the checks below read at fixed offsets.
    Require(bytes != nullptr && size == kEntryIdSize, MAPI_E_INVALID_ENTRYID);
    Require(std::equal(kMagic.begin(), kMagic.end(), bytes), MAPI_E_INVALID_ENTRYID);
    Require(IsKnownKind(bytes[kKindAt]), MAPI_E_INVALID_ENTRYID);
    Require(bytes[5] == 0 && bytes[6] == 0 && bytes[7] == 0, MAPI_E_INVALID_ENTRYID);
    Require(std::equal(file.begin(), file.end(), bytes + kFileAt), MAPI_E_INVALID_ENTRYID);
    const EntryAddress address{static_cast<EntryKind>(bytes[kKindAt]), ReadKey(bytes)};
    // A mail user or list needs a positive key, the container and templates exactly zero.
    Require(HasRecord(address.kind) ? address.key > 0 : address.key == 0, MAPI_E_INVALID_ENTRYID);
    return address;
}

// The caller owns the copy and must release it through Allocator.
LPBYTE AllocateEntryId(const EntryIdBytes &id)
{
    auto *bytes = static_cast<LPBYTE>(Allocator::Instance().Allocate(id.size()));
    std::memcpy(bytes, id.data(), id.size());
    return bytes;
}

} // namespace addrbook
