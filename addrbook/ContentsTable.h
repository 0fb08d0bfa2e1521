#pragma once
// A table of entries (a container's contents or a list's members), as a snapshot of
// the rows taken when the table was made; the columns are read when rows are queried.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Book.h"
#include "PropOutput.h"
#include "RefCounted.h"

namespace addrbook {

class ContentsTable final : public RefCounted<IMAPITable> {
public:
    ContentsTable(std::shared_ptr<Book> book, std::vector<RecordRef> rows);

    HRESULT SetColumns(const SPropTagArray *tags, ULONG flags) override;
    HRESULT GetRowCount(ULONG flags, ULONG *count) override;
    HRESULT QueryRows(LONG rowCount, ULONG flags, LPSRowSet *rows) override;

private:
    bool NeedsStoredProps() const;
    void SetStoredIds();
    // Whether the rows come from the search index's listed copies (see listed_).
    bool ReadsListed();
    LPSPropValue BuildListedRow(const RecordRef &ref, ULONG &count);
    LPSPropValue BuildRow(const RecordRef &ref, ULONG &count);
    LPSPropValue BuildComputedRow(const RecordRef &ref, ULONG &count) const;
    LPSPropValue BuildUnreadableRow(ULONG &count) const;

    std::shared_ptr<Book> book_;
    std::vector<RecordRef> rows_;
    std::vector<ULONG> columns_;
    std::vector<ULONG> storedIds_; // the identifiers of the columns read from the file
    // Where a large table's columns are all listed by the search index: its rows, read
    // once, in place of a read of each entry's properties.
    std::optional<ListedRows> listed_;
    bool listedChecked_ = false;
    std::vector<PropRef> listedProps_; // one row's, kept for the room it has grown
    std::size_t position_ = 0;
    // Rows are carved one after another: a table's rows are read together and freed
    // together, so they need neither an allocation nor a registration each.
    mutable Allocator::Arena arena_;
    mutable PropArrayBuilder row_{0, &arena_}; // kept from row to row for the room it has grown
};

} // namespace addrbook
