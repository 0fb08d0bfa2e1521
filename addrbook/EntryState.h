#pragma once
// What a mail user or list object knows of its entry: the properties as last read or
// saved, the pending changes made by SetProps, and how to commit them. Methods throw
// StatusError; the objects turn that into statuses.

#include <memory>
#include <vector>

#include "Book.h"
#include "EntryId.h"
#include "Prop.h"
#include "WabApiDefs.h"

namespace addrbook {

class EntryState {
public:
    // An entry of the file; throws StatusError(MAPI_E_NOT_FOUND) when it is not there.
    static EntryState Load(std::shared_ptr<Book> book, EntryAddress address, bool writable);
    // A new entry, not in the file until it is saved, with an empty display name.
    static EntryState New(std::shared_ptr<Book> book, EntryKind kind);

    HRESULT GetProps(const SPropTagArray *tags, ULONG flags, ULONG *count, LPSPropValue *values) const;
    void SetProps(ULONG count, const SPropValue *values, LPSPropProblemArray *problems);
    // Commits the pending changes in one transaction; on failure they stay pending.
    void SaveChanges(ULONG flags);

    Book &GetBook() const { return *book_; }
    const std::shared_ptr<Book> &SharedBook() const { return book_; }
    RecordKey Key() const { return key_; }
    EntryKind Kind() const { return kind_; }
    bool Writable() const { return writable_; }

private:
    EntryState(std::shared_ptr<Book> book, EntryKind kind, RecordKey key, PropSet saved, bool writable);

    // PR_OBJECT_TYPE, and PR_ENTRYID once saved.
    PropSet Computed() const;
    RecordKey WritePending();
    PropSet SavedAfterCommit() const;

    std::shared_ptr<Book> book_;
    EntryKind kind_;
    RecordKey key_; // 0 until the first save
    bool writable_;
    PropSet saved_;
    PropSet pending_;
};

// SaveChanges flags: throws for unknown ones; tells whether the object stays writable.
bool StaysWritable(ULONG flags);

// The record keys named by an entry list, each once; throws StatusError for a list or
// an identifier that is not a mail user or list of this file.
std::vector<EntryAddress> EntryListAddresses(const FileId &file, const ENTRYLIST *entries);

} // namespace addrbook
