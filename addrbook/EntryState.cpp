/*
 * Keeps one entry's properties in three layers: those computed from its kind and key, changes not
 * yet saved, and what the file holds. Load fills the last layer from a read-ahead block or by
 * reading the file, and GetProps uses that copy up, after which reads go back to the book.
 * SetProps gathers changes in pending_ alone; SaveChanges writes them in one transaction and only
 * then updates the object. A key_ of 0 marks an entry not yet inserted.
 */
#include "EntryState.h"

#include <algorithm>
#include <utility>

#include "Allocator.h"
#include "PropOutput.h"
#include "Status.h"

namespace addrbook {

namespace {

constexpr ULONG kSaveFlags = KEEP_OPEN_READONLY | KEEP_OPEN_READWRITE | FORCE_SAVE;

// The problem with setting one value, or S_OK with its stored form in prop.
SCODE ProblemWith(const SPropValue &value, Prop &prop)
{
    const ULONG id = PROP_ID(value.ulPropTag);
    if (id == 0 || id == 0xFFFF)
        return MAPI_E_INVALID_PARAMETER;
    // Computed supplies these two from the entry's own kind and key, so a caller's value for them
    // is refused rather than stored.
    if (id == PROP_ID(PR_ENTRYID) || id == PROP_ID(PR_OBJECT_TYPE))
        return MAPI_E_NO_ACCESS;
    return EncodeValue(value, prop);
}

} // namespace

bool StaysWritable(ULONG flags)
{
    Require((flags & ~kSaveFlags) == 0, MAPI_E_UNKNOWN_FLAGS);
    // Without the read-write flag the object turns read-only once saved, so later SetProps and
    // SaveChanges calls get MAPI_E_NO_ACCESS.
    return (flags & KEEP_OPEN_READWRITE) != 0;
}

std::vector<EntryAddress> EntryListAddresses(const FileId &file, const ENTRYLIST *entries)
{
    Require(entries != nullptr && (entries->cValues == 0 || entries->lpbin != nullptr), MAPI_E_INVALID_PARAMETER);
    std::vector<EntryAddress> addresses;
    for (ULONG i = 0; i < entries->cValues; ++i) {
        const auto address = ParseEntryId(file, entries->lpbin[i].cb, entries->lpbin[i].lpb);
        Require(address.kind == EntryKind::MailUser || address.kind == EntryKind::DistList, MAPI_E_INVALID_ENTRYID);
        // Duplicates are matched by record key and the first one keeps its place: keys 5, 7, 5
        // come out as 5, 7.
        const bool seen = std::any_of(addresses.begin(), addresses.end(),
                                      [&](const EntryAddress &other) { return other.key == address.key; });
        if (!seen)
            addresses.push_back(address);
    }
    return addresses;
}

EntryState::EntryState(std::shared_ptr<Book> book, EntryKind kind, RecordKey key, bool writable)
    : book_(std::move(book)), kind_(kind), key_(key), writable_(writable)
{
}

EntryState EntryState::Load(std::shared_ptr<Book> book, EntryAddress address, bool writable)
{
    if (auto cached = book->TakeReadAhead(address)) {
        EntryState state(std::move(book), address.kind, address.key, writable);
        state.readAhead_ = std::move(cached);
        return state;
    }
    auto stored = book->LoadEntry(address.key);
    Require(stored && stored->kind == address.kind, MAPI_E_NOT_FOUND);
    EntryState state(std::move(book), address.kind, address.key, writable);
    state.opened_ = std::move(stored->props);
    // A flag of its own, since an entry whose stored properties are empty still counts as read.
    state.holdsOpened_ = true;
    return state;
}

EntryState EntryState::New(std::shared_ptr<Book> book, EntryKind kind)
{
    EntryState state(std::move(book), kind, 0, true);
    state.pending_.Put(BytesProp(PR_DISPLAY_NAME, ""));
    return state;
}

PropSet EntryState::Computed() const
{
    PropSet computed;
    computed.Put(NumberProp(PR_OBJECT_TYPE, static_cast<LONG>(kind_)));
    if (key_ != 0)
        computed.Put(BytesProp(PR_ENTRYID, EntryIdString(book_->Id(), {kind_, key_})));
    return computed;
}

PropSet EntryState::TakeSaved()
{
    readAhead_.reset();
    if (!holdsOpened_)
        return key_ != 0 ? book_->LoadProps(key_) : PropSet();
    holdsOpened_ = false;
    return std::exchange(opened_, PropSet());
}

HRESULT EntryState::GetProps(const SPropTagArray *tags, ULONG flags, ULONG *count, LPSPropValue *values)
{
    Require(count != nullptr && values != nullptr, MAPI_E_INVALID_PARAMETER);
    *count = 0;
    *values = nullptr;
    Require(flags == 0, MAPI_E_UNKNOWN_FLAGS);
    // The block holds none of this object's pending changes, so it serves only while there are
    // none.
    if (readAhead_ && tags == nullptr && pending_.Empty())
        return HandOutReadAhead(count, values);
    const PropSet computed = Computed();
    if (OnlyComputed(tags, computed)) {
        // What the entry computes comes before anything stored, so reading the stored
        // properties would be for nothing: a save learns its new entry's identifier so.
        DropSaved();
        return BuildPropArray(MergeViews({&computed, &pending_}), tags, count, values);
    }
    const PropSet saved = TakeSaved();
    return BuildPropArray(MergeViews({&computed, &pending_, &saved}), tags, count, values);
}

bool EntryState::OnlyComputed(const SPropTagArray *tags, const PropSet &computed)
{
    if (tags == nullptr || tags->cValues == 0)
        return false;
    // Only the id is compared, not the type. An unsaved entry has no computed PR_ENTRYID, so
    // asking for it makes this false.
    for (ULONG i = 0; i < tags->cValues; ++i)
        if (computed.Find(PROP_ID(tags->aulPropTag[i])) == nullptr)
            return false;
    return true;
}

void EntryState::DropSaved()
{
    readAhead_.reset();
    holdsOpened_ = false;
    opened_ = PropSet();
}

void EntryState::SetProps(ULONG count, const SPropValue *values, LPSPropProblemArray *problems)
{
    if (problems != nullptr)
        *problems = nullptr;
    Require(writable_, MAPI_E_NO_ACCESS);
    Require(count == 0 || values != nullptr, MAPI_E_INVALID_PARAMETER);
    PropSet next = pending_; // replaced only once every value has been taken
    std::vector<SPropProblem> found;
    for (ULONG i = 0; i < count; ++i) {
        Prop prop;
        const SCODE problem = ProblemWith(values[i], prop);
        // A refused value does not stop the others: with PR_ENTRYID second of three valid ones,
        // the first and third are taken and the problem carries index 1.
        if (problem != S_OK)
            found.push_back({i, values[i].ulPropTag, problem});
        else
            next.Put(std::move(prop));
    }
    // Built before pending_ changes, so that a throw here leaves the object as it was.
    LPSPropProblemArray array = problems != nullptr ? BuildProblemArray(found) : nullptr;
    pending_ = std::move(next);
    if (problems != nullptr)
        *problems = array;
}

void EntryState::SaveChanges(ULONG flags)
{
    // Checked before the write, so that an unknown flag cannot fail a save that is already
    // committed.
    const bool staysWritable = StaysWritable(flags);
    Require(writable_, MAPI_E_NO_ACCESS);
    const RecordKey key = WritePending();
    // Committed: from here on nothing can fail, and only the file holds it all.
    key_ = key;
    holdsOpened_ = false;
    opened_ = PropSet();
    readAhead_.reset();
    pending_ = PropSet();
    writable_ = staysWritable;
}

HRESULT EntryState::HandOutReadAhead(ULONG *count, LPSPropValue *values)
{
    *values = static_cast<LPSPropValue>(Allocator::Instance().Adopt(readAhead_->block));
    *count = readAhead_->count;
    const HRESULT status = readAhead_->status;
    readAhead_.reset();
    return status;
}

RecordKey EntryState::WritePending()
{
    if (key_ != 0 && pending_.Empty()) {
        // Nothing to write; the entry must still be there for the save to succeed.
        Require(book_->KindOf(key_) == kind_, MAPI_E_NOT_FOUND);
        return key_;
    }
    auto transaction = book_->BeginWrite();
    // Checked after BeginWrite, so that the check and the writes belong to one transaction; a
    // record deleted since opening fails here instead of gaining properties.
    if (key_ != 0)
        Require(book_->KindOf(key_) == kind_, MAPI_E_NOT_FOUND);
    const Prop *name = pending_.Find(kDisplayNameId);
    // A new entry is sorted under its name from the start, rather than moved there.
    const RecordKey key = key_ != 0 ? key_ : book_->InsertEntry(kind_, name != nullptr ? NarrowText(name) : std::string());
    // These writes come before the LoadProps below, so that an existing entry is indexed from its
    // old and new properties together.
    for (const Prop &prop : pending_)
        book_->WriteProp(key, prop);
    if (name != nullptr && key_ != 0)
        book_->SetSortName(key, NarrowText(name));
    // A new entry's pending properties are all it has.
    book_->IndexEntry(key, key_ != 0 ? book_->LoadProps(key) : pending_);
    // Nothing above touched key_ or pending_, so after a failure before this point the same save
    // can be tried again.
    transaction.Commit();
    return key;
}

} // namespace addrbook
