/*
 * Serves look-ups on an address book through a separate object sharing its Book. OpenLookup
 * creates it only for a book with a search index. The constructor takes a reference on the owner,
 * which the destructor gives back, so the owner is there whenever QueryInterface passes
 * IID_IUnknown on to it. Both table methods wrap rows from the book in a new ContentsTable: all
 * its contents, or what Find returns.
 */
#include "Lookup.h"

#include "ContentsTable.h"
#include "Status.h"

namespace addrbook {

HRESULT OpenLookup(IUnknown *owner, const std::shared_ptr<Book> &book, void **object) noexcept
{
    if (object == nullptr)
        return MAPI_E_INVALID_PARAMETER;
    *object = nullptr;
    return Guard([&] {
        Require(book->HasFindIndex(), MAPI_E_INTERFACE_NOT_SUPPORTED);
        *object = static_cast<IQuillfenLookup *>(MakeOwned<Lookup>(owner, book).release());
        return S_OK;
    });
}

Lookup::Lookup(IUnknown *owner, std::shared_ptr<Book> book) : owner_(owner), book_(std::move(book))
{
    owner_->AddRef();
    // Whoever looks entries up opens few of them.
    book_->ReadEntriesOneByOne();
}

Lookup::~Lookup() { owner_->Release(); }

HRESULT Lookup::QueryInterface(const IID &riid, void **ppvObject)
{
    if (ppvObject == nullptr)
        return MAPI_E_INVALID_PARAMETER;
    *ppvObject = nullptr;
    if (riid == IID_IQuillfenLookup) {
        // The pointer handed out counts as one more reference, which the caller gives back.
        AddRef();
        *ppvObject = static_cast<IQuillfenLookup *>(this);
        return S_OK;
    }
    // One object, one identity: the address book this view belongs to.
    if (riid == IID_IUnknown)
        return owner_->QueryInterface(riid, ppvObject);
    return MAPI_E_INTERFACE_NOT_SUPPORTED;
}

HRESULT Lookup::GetContentsTable(ULONG ulFlags, IMAPITable **lppTable)
{
    return Guard([&] {
        Require(lppTable != nullptr, MAPI_E_INVALID_PARAMETER);
        *lppTable = nullptr;
        // Checked after the caller's pointer is cleared, so a call refused for its flags leaves
        // null there.
        Require(ulFlags == 0, MAPI_E_UNKNOWN_FLAGS);
        *lppTable = MakeOwned<ContentsTable>(book_, book_->Contents()).release();
        return S_OK;
    });
}

HRESULT Lookup::FindEntries(const char *lpszText, const char *lpszDigits, ULONG ulFlags, IMAPITable **lppTable)
{
    return Guard([&] {
        Require(lppTable != nullptr, MAPI_E_INVALID_PARAMETER);
        *lppTable = nullptr;
        // Text that is no phone number comes with empty digits, not null: Find takes string views,
        // which cannot be made from null.
        Require(lpszText != nullptr && lpszDigits != nullptr, MAPI_E_INVALID_PARAMETER);
        Require(ulFlags == 0, MAPI_E_UNKNOWN_FLAGS);
        *lppTable = MakeOwned<ContentsTable>(book_, book_->Find({lpszText, lpszDigits})).release();
        return S_OK;
    });
}

} // namespace addrbook
