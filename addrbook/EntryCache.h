#pragma once
// A book read ahead in one pass: every entry's kind and its properties, made ready as
// the value array GetProps hands out for it, so that opening the entries of a large
// book one after another costs no read of the file each. What was read is good only
// while the file is unchanged: the header's data version (which SQLite itself compares
// to know whether its page cache is still current) is kept with it, and every commit,
// ours or another process's, changes it.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Allocator.h"
#include "EntryId.h"
#include "Prop.h"
#include "PropOutput.h"
#include "WabApiDefs.h"

namespace addrbook {

// Bytes 18 to 39 of the file's header: the file format (a rollback journal or write-ahead
// logging), the change counter, the size and the free list.
using DataVersion = std::array<std::uint8_t, 22>;

// What GetProps with no tags hands out for one entry, ready before it is asked for.
struct CachedProps {
    ULONG count = 0;
    HRESULT status = S_OK;
    Allocator::PendingBlock block;
};

class EntryCache {
public:
    explicit EntryCache(const DataVersion &version) : version_(version) {}

    const DataVersion &Version() const { return version_; }
    // Entries come in key order.
    void Add(RecordKey key, EntryKind kind, CachedProps props);
    // An entry's properties, once: nothing for an entry that was not read, was taken
    // before, or is of another kind.
    std::optional<CachedProps> Take(RecordKey key, EntryKind kind);

    // Memberships come in the order they were added; Finish sorts them by list.
    void AddMembership(RecordKey list, RecordKey member);
    void SortMemberships();
    // A list's members that are entries of the book, in the order they were added.
    std::vector<RecordRef> Members(RecordKey list) const;

private:
    struct Entry {
        RecordKey key;
        EntryKind kind;
        CachedProps props;
    };

    struct Membership {
        RecordKey list;
        RecordKey member;
    };

    Entry *Find(RecordKey key);
    const Entry *Find(RecordKey key) const { return const_cast<EntryCache *>(this)->Find(key); }

    DataVersion version_;
    std::vector<Entry> entries_;
    std::vector<Membership> memberships_;
};

// Makes the value arrays of one entry after another from the rows of one read: the
// stored properties in identifier order, merged with the computed ones as an opened
// entry shows them.
class EntryCacheBuilder {
public:
    EntryCacheBuilder(const FileId &file, const DataVersion &version);

    void BeginEntry(RecordKey key, EntryKind kind);
    void AddStored(PropRef prop);
    void EndEntry();
    // Keeps the entry begun without its properties: they are read when it is opened.
    void DropEntry();
    void AddMembership(RecordKey list, RecordKey member) { cache_->AddMembership(list, member); }
    std::unique_ptr<EntryCache> Finish();

private:
    void EmitComputedBefore(ULONG id);

    FileId file_;
    std::unique_ptr<EntryCache> cache_;
    PropArrayBuilder array_;
    RecordKey key_ = 0;
    EntryKind kind_ = EntryKind::MailUser;
    EntryIdBytes entryId_{};
    int computedDone_ = 0; // how many of the computed properties went out
    bool open_ = false;
};

} // namespace addrbook
