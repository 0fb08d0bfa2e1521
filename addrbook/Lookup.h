#pragma once
// IQuillfenLookup: the contents table without the read ahead, and the search index's
// look-ups, an object of its own that the address book object hands out through
// QueryInterface. It holds the address book object, whose identity it answers for
// IID_IUnknown.

#include <memory>

#include "Book.h"
#include "RefCounted.h"

namespace addrbook {

// Hands out a new IQuillfenLookup for the book in *object, or
// MAPI_E_INTERFACE_NOT_SUPPORTED when the file has no search index.
HRESULT OpenLookup(IUnknown *owner, const std::shared_ptr<Book> &book, void **object) noexcept;

class Lookup final : public RefCounted<IQuillfenLookup> {
public:
    Lookup(IUnknown *owner, std::shared_ptr<Book> book);
    ~Lookup() override;

    HRESULT QueryInterface(const IID &riid, void **ppvObject) override;

    HRESULT GetContentsTable(ULONG ulFlags, IMAPITable **lppTable) override;
    HRESULT FindEntries(const char *lpszText, const char *lpszDigits, ULONG ulFlags, IMAPITable **lppTable) override;

private:
    IUnknown *owner_;
    std::shared_ptr<Book> book_;
};

} // namespace addrbook
