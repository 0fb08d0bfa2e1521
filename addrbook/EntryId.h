#pragma once
// Entry identifiers: opaque bytes that name one file (by a random identifier stored in
// it) and one record of it, so that an identifier from another file, a damaged one or
// one of a deleted entry is recognised and refused.

#include <array>
#include <cstdint>
#include <string>

#include "WabApiDefs.h"

namespace addrbook {

using FileId = std::array<std::uint8_t, 16>;
using RecordKey = std::int64_t;

// What an identifier names. Mail users and lists carry their object type, so that the
// kind can be compared with the record's without a second table.
enum class EntryKind : std::uint8_t {
    // A record whose kind in the file is none of the others: tables list it, saying so
    // in its row, and it is never given an identifier.
    Unreadable = 0,
    Container = 1,
    MailUserTemplate = 2,
    DistListTemplate = 3,
    MailUser = MAPI_MAILUSER,
    DistList = MAPI_DISTLIST,
};

struct EntryAddress {
    EntryKind kind;
    RecordKey key; // 0 for the container and the templates
};

// A record of the file and its kind, as tables list them.
struct RecordRef {
    RecordKey key;
    EntryKind kind;
};

constexpr std::size_t kEntryIdSize = 32;
using EntryIdBytes = std::array<BYTE, kEntryIdSize>;

EntryIdBytes MakeEntryId(const FileId &file, EntryAddress address);
// The same as a byte string, the form a PT_BINARY property is kept in.
std::string EntryIdString(const FileId &file, EntryAddress address);

// Throws StatusError(MAPI_E_INVALID_ENTRYID) for anything that is not an identifier
// made by this file.
EntryAddress ParseEntryId(const FileId &file, ULONG size, const BYTE *bytes);

// The identifier in a new allocator block, as GetPAB hands it out.
LPBYTE AllocateEntryId(const EntryIdBytes &id);

} // namespace addrbook
