/*
 * Turns entry identifiers into container, mail user and list objects, and offers batches of writes
 * on the same open file. OpenEntry settles access from the flags, parses the identifier and then
 * builds the object. The methods share one Book, which each BookBatch also holds, so a batch
 * object can outlive the address book that made it. Failures are thrown inside the Guard lambdas.
 */
#include "AddrBook.h"

#include "Changes.h"
#include "Container.h"
#include "DistList.h"
#include "EntryObject.h"
#include "Lookup.h"
#include "Status.h"

namespace addrbook {

bool AddrBook::Writable(ULONG flags) const
{
    Require((flags & ~(MAPI_MODIFY | MAPI_BEST_ACCESS)) == 0, MAPI_E_UNKNOWN_FLAGS);
    // Tested before MAPI_MODIFY, so with both flags set a read-only file gives a read-only object
    // instead of MAPI_E_NO_ACCESS.
    if (flags & MAPI_BEST_ACCESS)
        return !book_->ReadOnly();
    if (flags & MAPI_MODIFY)
        Require(!book_->ReadOnly(), MAPI_E_NO_ACCESS);
    return (flags & MAPI_MODIFY) != 0;
}

IUnknown *AddrBook::Open(EntryAddress address, bool writable) const
{
    switch (address.kind) {
    case EntryKind::Container:
        return MakeOwned<Container>(book_, writable).release();
    case EntryKind::MailUser:
        return MakeOwned<MailUser>(EntryState::Load(book_, address, writable)).release();
    case EntryKind::DistList:
        return MakeOwned<DistList>(EntryState::Load(book_, address, writable)).release();
    default:
        // Creation templates are for CreateEntry only.
        Fail(MAPI_E_NO_SUPPORT);
    }
}

HRESULT AddrBook::OpenEntry(ULONG cbEntryID, const BYTE *lpEntryID, const IID *lpInterface, ULONG ulFlags,
                            ULONG *lpulObjType, IUnknown **lppUnk)
{
    return Guard([&] {
        Require(lpulObjType != nullptr && lppUnk != nullptr, MAPI_E_INVALID_PARAMETER);
        *lpulObjType = 0;
        *lppUnk = nullptr;
        // Objects are handed out only through the interface their type implies.
        Require(lpInterface == nullptr, MAPI_E_INTERFACE_NOT_SUPPORTED);
        // Flags and identifier are both checked before anything is built; a failure in either
        // leaves the outputs at 0 and null.
        const bool writable = Writable(ulFlags);
        const EntryAddress address = ParseEntryId(book_->Id(), cbEntryID, lpEntryID);
        *lppUnk = Open(address, writable);
        *lpulObjType = address.kind == EntryKind::Container ? MAPI_ABCONT : static_cast<ULONG>(address.kind);
        return S_OK;
    });
}

HRESULT AddrBook::GetPAB(ULONG *lpcbEntryID, LPBYTE *lppEntryID)
{
    return Guard([&] {
        // The count stays 0 until the identifier is allocated, so a failed allocation never leaves
        // a size without a block.
        Require(lpcbEntryID != nullptr && lppEntryID != nullptr, MAPI_E_INVALID_PARAMETER);
        *lpcbEntryID = 0;
        *lppEntryID = AllocateEntryId(MakeEntryId(book_->Id(), {EntryKind::Container, 0}));
        *lpcbEntryID = static_cast<ULONG>(kEntryIdSize);
        return S_OK;
    });
}

HRESULT AddrBook::QueryInterface(const IID &riid, void **ppvObject)
{
    if (riid == IID_IQuillfenChanges)
        return OpenChanges(this, book_, ppvObject);
    if (riid == IID_IQuillfenLookup)
        return OpenLookup(this, book_, ppvObject);
    if (ppvObject == nullptr || !(riid == IID_IQuillfenBatch))
        return RefCounted::QueryInterface(riid, ppvObject);
    *ppvObject = nullptr;
    return Guard([&] {
        *ppvObject = static_cast<IQuillfenBatch *>(MakeOwned<BookBatch>(book_).release());
        return S_OK;
    });
}

BookBatch::~BookBatch()
{
    // An object that began nothing must not roll back a batch begun through another one on the
    // same Book.
    if (began_)
        book_->AbortBatch();
}

HRESULT BookBatch::BeginBatch(ULONG ulFlags)
{
    return Guard([&] {
        Require((ulFlags & ~QUILLFEN_BATCH_FAILURE_ENDS_BATCH) == 0, MAPI_E_UNKNOWN_FLAGS);
        book_->BeginBatch((ulFlags & QUILLFEN_BATCH_FAILURE_ENDS_BATCH) != 0);
        // Set only once the Book has accepted the batch. It refuses a second one while one is
        // open, and that refusal must not make this object the owner.
        began_ = true;
        return S_OK;
    });
}

HRESULT BookBatch::CommitBatch(ULONG ulFlags)
{
    return Guard([&] {
        Require(ulFlags == 0, MAPI_E_UNKNOWN_FLAGS);
        // Cleared first because a failed commit throws after the Book has already ended the batch;
        // the destructor would otherwise abort a later batch of another object.
        began_ = false;
        book_->CommitBatch();
        return S_OK;
    });
}

HRESULT BookBatch::AbortBatch(ULONG ulFlags)
{
    return Guard([&] {
        Require(ulFlags == 0, MAPI_E_UNKNOWN_FLAGS);
        began_ = false;
        // Does nothing when no batch is open, so the call still returns S_OK.
        book_->AbortBatch();
        return S_OK;
    });
}

} // namespace addrbook
