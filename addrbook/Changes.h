#pragma once
// IQuillfenChanges: the change stamps, tombstones and sync bookkeeping of one open
// book, an object of its own that the address book object hands out through
// QueryInterface. It holds the address book object, whose identity it answers for
// IID_IUnknown.

#include <memory>

#include "Book.h"
#include "RefCounted.h"

namespace addrbook {

// Hands out a new IQuillfenChanges for the book in *object, or
// MAPI_E_INTERFACE_NOT_SUPPORTED when the file has no change tracking.
HRESULT OpenChanges(IUnknown *owner, const std::shared_ptr<Book> &book, void **object) noexcept;

class Changes final : public RefCounted<IQuillfenChanges> {
public:
    Changes(IUnknown *owner, std::shared_ptr<Book> book);
    ~Changes() override;

    HRESULT QueryInterface(const IID &riid, void **ppvObject) override;

    HRESULT GetStamp(LONGLONG *lpllStamp) override;
    HRESULT GetEntryStamp(ULONG cbEntryID, const BYTE *lpEntryID, LONGLONG *lpllStamp) override;
    HRESULT GetChangesSince(LONGLONG llStamp, LPQFCHANGELIST *lppChanges) override;
    HRESULT GetTombstonesSince(LONGLONG llStamp, LPQFTOMBSTONELIST *lppTombstones) override;
    HRESULT ForgetTombstones(LONGLONG llStamp) override;

    HRESULT GetSyncItem(ULONG cbEntryID, const BYTE *lpEntryID, LPQFSYNCITEM *lppItem) override;
    HRESULT SetSyncItem(ULONG cbEntryID, const BYTE *lpEntryID, const char *lpszHref, const char *lpszETag,
                        LONGLONG llSyncedStamp) override;
    HRESULT DeleteSyncItem(ULONG cbEntryID, const BYTE *lpEntryID) override;
    HRESULT FindByHref(const char *lpszHref, ULONG *lpcbEntryID, LPBYTE *lppEntryID, ULONG *lpulObjType) override;

    HRESULT GetSyncSetting(const char *lpszKey, LPSTR *lppszValue) override;
    HRESULT SetSyncSetting(const char *lpszKey, const char *lpszValue) override;

private:
    struct Statements;

    EntryAddress EntryOf(ULONG size, const BYTE *bytes) const;

    IUnknown *owner_;
    std::shared_ptr<Book> book_;
    std::unique_ptr<Statements> statements_;
};

} // namespace addrbook
