/*
 * Holds what one pass over a book has read, and lets callers take entries out while that pass is
 * still running. The reader sets the version, adds entries in key order and ends with Complete or
 * Fail; consumers sleep on one condition variable until the key they want has been passed or the
 * read has ended. Entries, state and version are guarded by the mutex, while memberships are
 * filled without it and looked at only after the end. The builder turns stored rows into finished
 * arrays and feeds them to the cache.
 */
#include "EntryCache.h"

#include <algorithm>
#include <limits>

namespace addrbook {

EntryCache::~EntryCache()
{
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // Joined with the mutex released: the reader locks it in Add, StopAsked and End, so holding it
    // here would deadlock.
    if (reader_.joinable())
        reader_.join();
}

void EntryCache::StartReading(std::function<void(EntryCache &)> read, bool inBackground)
{
    {
        const std::lock_guard lock(mutex_);
        // Set before the thread exists. A caller arriving at once would otherwise find the initial
        // Complete and take the empty cache for the result.
        state_ = State::Reading;
    }
    if (!inBackground)
        return read(*this);
    try {
        reader_ = std::thread([this, read = std::move(read)] { read(*this); });
    } catch (...) {
        // No reader will report any more, so the state must leave Reading here or a waiter would
        // sleep for good.
        End(State::Failed);
        throw;
    }
}

void EntryCache::SetVersion(const DataVersion &version)
{
    const std::lock_guard lock(mutex_);
    version_ = version;
    locked_ = true;
}

void EntryCache::Add(RecordKey key, EntryKind kind, CachedProps props)
{
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        entries_.push_back({key, kind, std::move(props)});
        // Waking is limited to the key a sleeper asked for, which spares a notification for each
        // entry read.
        wake = waiting_ && key >= wakeAt_;
    }
    if (wake)
        changed_.notify_all();
}

// Read only once the read has ended, which publishes them.
void EntryCache::AddMembership(RecordKey list, RecordKey member) { memberships_.push_back({list, member}); }

void EntryCache::Complete()
{
    // Members searches by binary search and needs the lists in order; the stable sort keeps each
    // list's members as they were added. It must come before End, which lets consumers in.
    std::stable_sort(memberships_.begin(), memberships_.end(),
                     [](const Membership &a, const Membership &b) { return a.list < b.list; });
    End(State::Complete);
}

void EntryCache::Fail() noexcept { End(State::Failed); }

void EntryCache::End(State state) noexcept
{
    {
        const std::lock_guard lock(mutex_);
        // The first end wins: a later Complete or Fail changes nothing and wakes nobody.
        if (state_ != State::Reading)
            return;
        state_ = state;
    }
    changed_.notify_all();
}

bool EntryCache::StopAsked() const noexcept
{
    const std::lock_guard lock(mutex_);
    return stop_;
}

EntryCache::State EntryCache::CurrentState() const
{
    const std::lock_guard lock(mutex_);
    return state_;
}

void EntryCache::WaitUntilEnded(std::unique_lock<std::mutex> &lock) const
{
    // The caller holds the lock. The loop tests the state again after each wake, since a condition
    // variable may wake without cause.
    while (state_ == State::Reading) {
        wakeAt_ = std::numeric_limits<RecordKey>::max(); // at the end
        waiting_ = true;
        changed_.wait(lock);
        waiting_ = false;
    }
}

bool EntryCache::WaitWhileItHoldsTheFile() const
{
    std::unique_lock lock(mutex_);
    if (state_ != State::Reading || !locked_)
        return false;
    WaitUntilEnded(lock);
    return true;
}

std::optional<DataVersion> EntryCache::Version() const
{
    std::unique_lock lock(mutex_);
    WaitUntilEnded(lock);
    if (state_ != State::Complete)
        return std::nullopt;
    return version_;
}

// The caller holds the mutex. With first key 5, key 9 is tried at index 4. If the keys are 5, 6, 8
// and 9, that index is out of range and the binary search finds 9 at index 3. A key below the
// first wraps to a huge unsigned distance and fails the range test too.
EntryCache::Entry *EntryCache::Find(RecordKey key)
{
    if (entries_.empty())
        return nullptr;
    // Keys are handed out one after another and rarely deleted: the entry is usually
    // at its key's distance from the first.
    const std::uint64_t guess = static_cast<std::uint64_t>(key) - static_cast<std::uint64_t>(entries_.front().key);
    if (guess < entries_.size() && entries_[guess].key == key)
        return &entries_[guess];
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                                     [](const Entry &entry, RecordKey wanted) { return entry.key < wanted; });
    return at != entries_.end() && at->key == key ? &*at : nullptr;
}

std::optional<CachedProps> EntryCache::Take(RecordKey key, EntryKind kind)
{
    std::unique_lock lock(mutex_);
    // Keys arrive ascending, so once the last one read is at or past the wanted key, the entry is
    // either there or will not come.
    while (state_ == State::Reading && (entries_.empty() || entries_.back().key < key)) {
        // Woken once the read is some way past the key: a caller that keeps up with
        // the read then opens entries by the batch instead of waking at each one.
        constexpr RecordKey ahead = 256;
        // Waiting for key 10 sets 266: adding 11 to 265 wakes nobody. The test comes before the
        // addition, which would overflow near the largest key.
        wakeAt_ = key < std::numeric_limits<RecordKey>::max() - ahead ? key + ahead
                                                                      : std::numeric_limits<RecordKey>::max();
        waiting_ = true;
        changed_.wait(lock);
        waiting_ = false;
    }
    // After a failed read even entries that did arrive are refused, and the caller has to read the
    // file.
    if (state_ == State::Failed)
        return std::nullopt;
    Entry *at = Find(key);
    // A missing block means the properties were taken before or dropped by the builder.
    if (at == nullptr || at->kind != kind || !at->props.block)
        return std::nullopt;
    return std::move(at->props);
}

std::vector<RecordRef> EntryCache::Members(RecordKey list) const
{
    std::unique_lock lock(mutex_);
    WaitUntilEnded(lock);
    const auto [first, last] = std::equal_range(
        memberships_.begin(), memberships_.end(), Membership{list, 0},
        [](const Membership &a, const Membership &b) { return a.list < b.list; });
    std::vector<RecordRef> members;
    members.reserve(static_cast<std::size_t>(last - first));
    for (auto at = first; at != last; ++at) {
        // A membership of an entry that is not there lists nothing.
        if (const Entry *entry = Find(at->member))
            members.push_back({entry->key, entry->kind});
    }
    return members;
}

EntryCacheBuilder::EntryCacheBuilder(const FileId &file, EntryCache &cache)
    : file_(file), cache_(cache), array_(0, &arena_)
{
}

void EntryCacheBuilder::BeginEntry(RecordKey key, EntryKind kind)
{
    array_.Clear();
    key_ = key;
    kind_ = kind;
    entryId_ = MakeEntryId(file_, {kind, key});
    computedDone_ = 0;
    open_ = true;
}

// The computed properties (object type 0x0FFE, entry id 0x0FFF) take their places in
// identifier order and hide stored ones of the same identifiers, as in an opened entry.
void EntryCacheBuilder::EmitComputedBefore(ULONG id)
{
    // A stored id of 0x3001 sends out both computed properties first; 0x0FFE sends only the object
    // type. The counter makes sure each goes out once per entry.
    if (computedDone_ == 0 && id >= PROP_ID(PR_OBJECT_TYPE)) {
        array_.AddNarrow(PropRef(PR_OBJECT_TYPE, static_cast<LONG>(kind_), {}));
        computedDone_ = 1;
    }
    if (computedDone_ == 1 && id >= PROP_ID(PR_ENTRYID)) {
        const std::string_view bytes(reinterpret_cast<const char *>(entryId_.data()), entryId_.size());
        array_.AddNarrow(PropRef(PR_ENTRYID, 0, bytes));
        computedDone_ = 2;
    }
}

void EntryCacheBuilder::AddStored(PropRef prop)
{
    if (!open_)
        return;
    EmitComputedBefore(prop.Id());
    if (prop.Id() != PROP_ID(PR_OBJECT_TYPE) && prop.Id() != PROP_ID(PR_ENTRYID))
        array_.AddNarrow(prop);
}

void EntryCacheBuilder::EndEntry()
{
    if (!open_)
        return;
    // This id lies above both computed ones, so they are added even when no stored property came
    // after them.
    EmitComputedBefore(0xFFFF);
    CachedProps props;
    props.count = array_.Count();
    props.status = array_.HasErrors() ? MAPI_W_ERRORS_RETURNED : S_OK;
    props.block = array_.FinishPending();
    cache_.Add(key_, kind_, std::move(props));
    open_ = false;
}

void EntryCacheBuilder::DropEntry()
{
    // The entry is still added, without a block, so that Members can find its kind while Take
    // returns nothing for it.
    if (open_)
        cache_.Add(key_, kind_, CachedProps{});
    open_ = false;
}

} // namespace addrbook
