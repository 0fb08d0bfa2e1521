#pragma once
// The address book of one open file: opens its container and entries by identifier.

#include <memory>

#include "Book.h"
#include "RefCounted.h"

namespace addrbook {

class AddrBook final : public RefCounted<IAddrBook> {
public:
    explicit AddrBook(std::shared_ptr<Book> book) : book_(std::move(book)) {}

    // Also answers IID_IQuillfenBatch, with an object of its own on the same file.
    HRESULT QueryInterface(const IID &riid, void **ppvObject) override;

    // Flags: MAPI_BEST_ACCESS gives a writable object unless the file is read-only,
    // MAPI_MODIFY a writable one or MAPI_E_NO_ACCESS, none a read-only one.
    HRESULT OpenEntry(ULONG cbEntryID, const BYTE *lpEntryID, const IID *lpInterface, ULONG ulFlags,
                      ULONG *lpulObjType, IUnknown **lppUnk) override;
    HRESULT GetPAB(ULONG *lpcbEntryID, LPBYTE *lppEntryID) override;

private:
    bool Writable(ULONG flags) const;
    IUnknown *Open(EntryAddress address, bool writable) const;

    std::shared_ptr<Book> book_;
};

// The batch interface of one address book. The batch it began and left open is rolled
// back when it goes.
class BookBatch final : public RefCounted<IQuillfenBatch> {
public:
    explicit BookBatch(std::shared_ptr<Book> book) : book_(std::move(book)) {}
    ~BookBatch() override;

    HRESULT BeginBatch(ULONG ulFlags) override;
    HRESULT CommitBatch(ULONG ulFlags) override;
    HRESULT AbortBatch(ULONG ulFlags) override;

private:
    std::shared_ptr<Book> book_;
    bool began_ = false;
};

} // namespace addrbook
