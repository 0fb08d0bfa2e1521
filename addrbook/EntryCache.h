#pragma once
// A book read ahead in one pass: every entry's kind and its properties, made ready as
// the value array GetProps hands out for it, so that opening the entries of a large
// book one after another costs no read of the file each. What was read is good only
// while the file is unchanged: the header's data version (which SQLite itself compares
// to know whether its page cache is still current) is kept with it, and every commit,
// ours or another process's, changes it.
//
// The read runs on a thread of its own, with a connection of its own, while the
// entries already read are opened: a caller asking for an entry not read yet waits for
// it. Entries come in key order, so a caller that opens them in that order waits only
// when it has caught up with the read.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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
    enum class State { Reading, Complete, Failed };

    EntryCache() = default;
    // Asks the reader to stop and waits for it.
    ~EntryCache();
    EntryCache(const EntryCache &) = delete;
    EntryCache &operator=(const EntryCache &) = delete;

    // Runs read on a thread of its own, or here and now; read must report through the
    // calls below and end with Complete or Fail, and must not throw. Throws
    // std::system_error when no thread can be had.
    void StartReading(std::function<void(EntryCache &)> read, bool inBackground = true);

    // The reader's side.
    void SetVersion(const DataVersion &version);
    // Entries come in key order.
    void Add(RecordKey key, EntryKind kind, CachedProps props);
    // Memberships come in the order they were added.
    void AddMembership(RecordKey list, RecordKey member);
    void Complete();
    void Fail() noexcept;
    bool StopAsked() const noexcept;

    // The consumer's side: while the read goes on, the file cannot change under it
    // (its read transaction holds the file), so what it reads is current.
    State CurrentState() const;
    // Waits for the read to end if it holds the file's shared lock; false when it
    // does not (it has not taken it yet, or has ended).
    bool WaitWhileItHoldsTheFile() const;
    // Waits for the read to end; the version read ahead, when it completed.
    std::optional<DataVersion> Version() const;
    // An entry's properties, once: nothing for an entry that was not read, was taken
    // before, or is of another kind. Waits until the read has passed the key.
    std::optional<CachedProps> Take(RecordKey key, EntryKind kind);
    // A list's members that are entries of the book, in the order they were added.
    // Waits for the read to end.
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
    void WaitUntilEnded(std::unique_lock<std::mutex> &lock) const;
    void End(State state) noexcept;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool waiting_ = false; // someone sleeps on changed_
    mutable RecordKey wakeAt_ = 0; // until the read adds this key or ends
    State state_ = State::Complete;
    bool locked_ = false; // the read holds the shared lock: it has set the version
    bool stop_ = false;
    DataVersion version_{};
    std::vector<Entry> entries_;
    std::vector<Membership> memberships_;
    std::thread reader_; // last: it starts once everything it uses is there
};

// Makes the value arrays of one entry after another from the rows of one read: the
// stored properties in identifier order, merged with the computed ones as an opened
// entry shows them.
class EntryCacheBuilder {
public:
    EntryCacheBuilder(const FileId &file, EntryCache &cache);

    void BeginEntry(RecordKey key, EntryKind kind);
    void AddStored(PropRef prop);
    void EndEntry();
    // Keeps the entry begun without its properties: they are read when it is opened.
    void DropEntry();
    void AddMembership(RecordKey list, RecordKey member) { cache_.AddMembership(list, member); }
    void Finish() { cache_.Complete(); }

private:
    void EmitComputedBefore(ULONG id);

    FileId file_;
    EntryCache &cache_;
    // The arrays are carved one after another from chunks that go once their last
    // array is freed: opened in the order they are read, a book's arrays give their
    // memory back as they go, for the program to use again.
    Allocator::Arena arena_;
    PropArrayBuilder array_;
    RecordKey key_ = 0;
    EntryKind kind_ = EntryKind::MailUser;
    EntryIdBytes entryId_{};
    int computedDone_ = 0; // how many of the computed properties went out
    bool open_ = false;
};

} // namespace addrbook
