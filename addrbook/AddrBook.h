#pragma once
// The address book of one open file: opens its container and entries by identifier.

#include <memory>

#include "Book.h"
#include "RefCounted.h"

namespace addrbook {

class AddrBook final : public RefCounted<IAddrBook> {
public:
    explicit AddrBook(std::shared_ptr<Book> book) : book_(std::move(book)) {}

    // Also answers for the change tracking extension (see Changes.h).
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

} // namespace addrbook
