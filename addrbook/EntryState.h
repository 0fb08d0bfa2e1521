#pragma once
// What a mail user or list object knows of its entry: where it is stored, the pending
// changes made by SetProps, and how to commit them. The saved properties live in the
// file. Opening takes them from what the book read ahead, ready as the array GetProps
// hands out, or else reads them with the entry's kind (one read of the file, not two);
// the object keeps them only until a GetProps hands them out; later calls read the
// file again. A program that keeps every entry of a large book open would otherwise
// hold a second copy of the whole book. Methods throw StatusError; the objects turn
// that into statuses.

#include <memory>
#include <optional>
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

    HRESULT GetProps(const SPropTagArray *tags, ULONG flags, ULONG *count, LPSPropValue *values);
    void SetProps(ULONG count, const SPropValue *values, LPSPropProblemArray *problems);
    // Commits the pending changes in one transaction; on failure they stay pending.
    void SaveChanges(ULONG flags);

    Book &GetBook() const { return *book_; }
    const std::shared_ptr<Book> &SharedBook() const { return book_; }
    RecordKey Key() const { return key_; }
    EntryKind Kind() const { return kind_; }
    bool Writable() const { return writable_; }

private:
    EntryState(std::shared_ptr<Book> book, EntryKind kind, RecordKey key, bool writable);

    // PR_OBJECT_TYPE, and PR_ENTRYID once saved.
    PropSet Computed() const;
    // The saved properties: those read at opening the first time, then what the file
    // holds now (nothing before the first save or once the entry has been deleted, so
    // that the pending changes still read back).
    PropSet TakeSaved();
    // True when every tag asked for is one the entry computes.
    static bool OnlyComputed(const SPropTagArray *tags, const PropSet &computed);
    // What TakeSaved lets go of, without reading the file.
    void DropSaved();
    RecordKey WritePending();
    HRESULT HandOutReadAhead(ULONG *count, LPSPropValue *values);

    std::shared_ptr<Book> book_;
    EntryKind kind_;
    RecordKey key_; // 0 until the first save
    bool writable_;
    bool holdsOpened_ = false;
    PropSet opened_; // read with the entry, until it is handed out
    // Read ahead with the book: handed out as it is by the first GetProps of every
    // property, or dropped for any other call, which then reads the file.
    std::optional<CachedProps> readAhead_;
    PropSet pending_;
};

// SaveChanges flags: throws for unknown ones; tells whether the object stays writable.
bool StaysWritable(ULONG flags);

// The record keys named by an entry list, each once; throws StatusError for a list or
// an identifier that is not a mail user or list of this file.
std::vector<EntryAddress> EntryListAddresses(const FileId &file, const ENTRYLIST *entries);

} // namespace addrbook
