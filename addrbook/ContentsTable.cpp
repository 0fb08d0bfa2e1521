#include "ContentsTable.h"

#include <algorithm>

#include "Allocator.h"
#include "PropOutput.h"
#include "Status.h"

namespace addrbook {

namespace {

// Frees the rows built so far and the set itself, unless the set is handed out.
class RowSetHolder {
public:
    explicit RowSetHolder(std::size_t rows)
        : set_(static_cast<LPSRowSet>(Allocator::Instance().Allocate(CbSRowSet(static_cast<ULONG>(rows)))))
    {
        // Counts only the rows added so far, so the destructor never touches the unfilled rest of
        // the set.
        set_->cRows = 0;
    }
    RowSetHolder(const RowSetHolder &) = delete;
    RowSetHolder &operator=(const RowSetHolder &) = delete;
    ~RowSetHolder()
    {
        if (set_ == nullptr)
            return;
        // Each row's values are freed on their own before the set that points to them.
        for (ULONG i = 0; i < set_->cRows; ++i)
            Allocator::Instance().Free(set_->aRow[i].lpProps);
        Allocator::Instance().Free(set_);
    }

    // Takes over the values. No more rows may be added than the constructor made room for.
    void Add(LPSPropValue values, ULONG count) { set_->aRow[set_->cRows++] = SRow{0, count, values}; }
    LPSRowSet Release() { return std::exchange(set_, nullptr); }

private:
    LPSRowSet set_;
};

// Compares property ids without their types, so a column requested with an unexpected type still
// counts as computed.
bool IsComputed(ULONG tag)
{
    return PROP_ID(tag) == PROP_ID(PR_ENTRYID) || PROP_ID(tag) == PROP_ID(PR_OBJECT_TYPE);
}

} // namespace

ContentsTable::ContentsTable(std::shared_ptr<Book> book, std::vector<RecordRef> rows)
    : book_(std::move(book)), rows_(std::move(rows)), columns_{PR_ENTRYID, PR_OBJECT_TYPE, PR_DISPLAY_NAME}
{
    SetStoredIds();
}

HRESULT ContentsTable::SetColumns(const SPropTagArray *tags, ULONG flags)
{
    return Guard([&] {
        Require(tags != nullptr, MAPI_E_INVALID_PARAMETER);
        Require(flags == 0, MAPI_E_UNKNOWN_FLAGS);
        columns_.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
        SetStoredIds();
        listed_.reset();
        listedChecked_ = false;
        return S_OK;
    });
}

HRESULT ContentsTable::GetRowCount(ULONG flags, ULONG *count)
{
    return Guard([&] {
        Require(count != nullptr, MAPI_E_INVALID_PARAMETER);
        *count = 0;
        Require(flags == 0, MAPI_E_UNKNOWN_FLAGS);
        *count = static_cast<ULONG>(rows_.size());
        return S_OK;
    });
}

HRESULT ContentsTable::QueryRows(LONG rowCount, ULONG flags, LPSRowSet *rows)
{
    return Guard([&] {
        Require(rows != nullptr, MAPI_E_INVALID_PARAMETER);
        *rows = nullptr;
        Require(flags == 0, MAPI_E_UNKNOWN_FLAGS);
        Require(rowCount >= 0, MAPI_E_INVALID_PARAMETER);
        const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(rowCount), rows_.size() - position_);
        const auto read = NeedsStoredProps() ? book_->HoldRead() : nullptr;
        RowSetHolder set(count);
        for (std::size_t i = 0; i < count; ++i) {
            ULONG values = 0;
            LPSPropValue row = BuildRow(rows_[position_ + i], values);
            set.Add(row, values);
        }
        position_ += count;
        *rows = set.Release();
        return S_OK;
    });
}

bool ContentsTable::NeedsStoredProps() const { return !storedIds_.empty(); }

bool ContentsTable::ReadsListed()
{
    if (listedChecked_)
        return listed_.has_value();
    listedChecked_ = true;
    const auto &listed = ListedIds();
    const bool allListed = std::all_of(storedIds_.begin(), storedIds_.end(), [&](ULONG id) {
        return std::find(listed.begin(), listed.end(), id) != listed.end();
    });
    // A few rows are read sooner one by one.
    constexpr std::size_t kRowsForTheWholeIndex = 512;
    if (!allListed || rows_.size() < kRowsForTheWholeIndex || !book_->HasFindIndex())
        return false;
    try {
        listed_ = book_->ReadListed();
    } catch (const StatusError &) {
        // The rows are then read one by one, each entry's damage its own.
    }
    return listed_.has_value();
}

// Rows of listed columns are made straight into their block, from the index's bytes.
// Null where the index has no row for the entry or a damaged one (another program
// wrote the file): the index holds only a copy, and the entry itself is read instead.
LPSPropValue ContentsTable::BuildListedRow(const RecordRef &ref, ULONG &count)
{
    const std::optional<std::string_view> listed = listed_->Find(ref.key);
    if (!listed)
        return nullptr;
    listedProps_.clear();
    try {
        ReadListedProps(*listed, listedProps_);
    } catch (const StatusError &error) {
        if (error.Code() != MAPI_E_CORRUPT_DATA)
            throw;
        return nullptr;
    }
    const EntryIdBytes id = MakeEntryId(book_->Id(), {ref.kind, ref.key});
    const PropRef entryId(PR_ENTRYID, 0, std::string_view(reinterpret_cast<const char *>(id.data()), id.size()));
    const PropRef objectType(PR_OBJECT_TYPE, static_cast<LONG>(ref.kind), {});
    row_.Clear();
    for (const ULONG tag : columns_) {
        const PropRef *prop = PROP_ID(tag) == PROP_ID(PR_ENTRYID)       ? &entryId
                              : PROP_ID(tag) == PROP_ID(PR_OBJECT_TYPE) ? &objectType
                                                                        : nullptr;
        for (const PropRef &stored : listedProps_)
            if (prop == nullptr && stored.Id() == PROP_ID(tag))
                prop = &stored;
        row_.AddRequested(tag, prop);
    }
    count = row_.Count();
    return row_.Finish();
}

void ContentsTable::SetStoredIds()
{
    storedIds_.clear();
    for (const ULONG tag : columns_)
        if (!IsComputed(tag) && std::find(storedIds_.begin(), storedIds_.end(), PROP_ID(tag)) == storedIds_.end())
            storedIds_.push_back(PROP_ID(tag));
}

// Rows of computed columns only (what a walk of a book asks for) are made straight
// into their block: one per row, and nothing in between.
LPSPropValue ContentsTable::BuildComputedRow(const RecordRef &ref, ULONG &count) const
{
    const EntryIdBytes id = MakeEntryId(book_->Id(), {ref.kind, ref.key});
    // Refers to the bytes in id, which stays in scope until the row is finished.
    const PropRef entryId(PR_ENTRYID, 0, std::string_view(reinterpret_cast<const char *>(id.data()), id.size()));
    const PropRef objectType(PR_OBJECT_TYPE, static_cast<LONG>(ref.kind), {});
    row_.Clear();
    // Anything but the identifier is taken for the object type. This holds only because BuildRow
    // comes here after NeedsStoredProps has ruled out other columns.
    for (const ULONG tag : columns_)
        row_.AddRequested(tag, PROP_ID(tag) == PROP_ID(PR_ENTRYID) ? &entryId : &objectType);
    count = row_.Count();
    return row_.Finish();
}

// A record of an unknown kind has no identifier, type or properties to show: every
// column says it is damaged, and whoever walks the table can tell the row from the
// others' and go on with them.
LPSPropValue ContentsTable::BuildUnreadableRow(ULONG &count) const
{
    row_.Clear();
    for (const ULONG tag : columns_)
        row_.AddError(tag, MAPI_E_CORRUPT_DATA);
    count = row_.Count();
    return row_.Finish();
}

LPSPropValue ContentsTable::BuildRow(const RecordRef &ref, ULONG &count)
{
    if (ref.kind == EntryKind::Unreadable)
        return BuildUnreadableRow(count);
    if (!NeedsStoredProps())
        return BuildComputedRow(ref, count);
    // An entry deleted since the snapshot has no stored properties: its columns are
    // error values. One whose properties cannot be read is shown as a damaged record
    // is, so that the rows after it can still be read.
    PropSet stored;
    try {
        if (ReadsListed())
            if (const LPSPropValue listed = BuildListedRow(ref, count))
                return listed;
        stored = book_->LoadProps(ref.key, storedIds_);
    } catch (const StatusError &error) {
        if (error.Code() != MAPI_E_CORRUPT_DATA)
            throw;
        return BuildUnreadableRow(count);
    }
    PropSet computed;
    computed.Put(BytesProp(PR_ENTRYID, EntryIdString(book_->Id(), {ref.kind, ref.key})));
    computed.Put(NumberProp(PR_OBJECT_TYPE, static_cast<LONG>(ref.kind)));
    LPSPropValue values = nullptr;
    BuildPropArray(MergeViews({&computed, &stored}), columns_, &count, &values, &arena_);
    return values;
}

} // namespace addrbook
