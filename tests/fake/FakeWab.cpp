/*
 * Builds one address book in memory and hands it out the way the library's entry point would. The
 * constructor ties the allocator, the address book object and the personal container to one shared
 * context; entries added later join the same context under their id and type. Open logs the call
 * before it gives out references, and ReleaseAll takes the whole set apart, keeping the final
 * block count.
 */
#include "FakeWab.h"

namespace fake {

FakeWab::FakeWab() : context_(std::make_shared<FakeContext>())
{
    // The allocator goes into the context before the other objects are made from that context.
    allocator_ = MakeFake<FakeAllocator>(context_);
    context_->SetAllocator(allocator_.get());
    addrBook_ = MakeFake<FakeAddrBook>(context_, PABId());
    pab_ = MakeFake<FakeContainer>(context_);
    // Registered under the id that addrBook_ was built with, so the container can be opened by
    // that id.
    context_->Register(PABId(), MAPI_ABCONT, pab_.get());
}

FakeWab::~FakeWab()
{
    ReleaseAll();
}

std::vector<BYTE> FakeWab::PABId()
{
    const std::string id = "pab";
    return std::vector<BYTE>(id.begin(), id.end());
}

IWABObject *FakeWab::ShareAllocator() const
{
    // The returned raw pointer carries this reference; the caller must Release it.
    allocator_->AddRef();
    return allocator_.get();
}

Ref<FakePropObject> FakeWab::NewPropObject(std::vector<FakeProp> props) const
{
    return MakeFake<FakePropObject>(context_, std::move(props));
}

template <typename T>
Ref<T> FakeWab::AddEntry(Ref<T> entry, ULONG type) const
{
    // Registration is keyed by the entry id, so an entry without one needs it first. An id given
    // by the test is kept.
    if (entry->FindProp(PR_ENTRYID) == nullptr)
        entry->PutProp(FakeProp::Binary(PR_ENTRYID, context_->NewEntryId()));
    context_->Register(entry->EntryId(), type, entry.get());
    return entry;
}

Ref<FakePropObject> FakeWab::AddMailUser(std::vector<FakeProp> props) const
{
    return AddEntry(MakeFake<FakePropObject>(context_, std::move(props)), MAPI_MAILUSER);
}

Ref<FakeDistList> FakeWab::AddDistList(std::vector<FakeProp> props) const
{
    return AddEntry(MakeFake<FakeDistList>(context_, std::move(props)), MAPI_DISTLIST);
}

HRESULT FakeWab::Open(IAddrBook **lppAdrBook, IWABObject **lppWABObject, LPWAB_PARAM lpWP, DWORD reserved) const
{
    *lppAdrBook = nullptr;
    *lppWABObject = nullptr;
    const std::string file = lpWP != nullptr && lpWP->szFileName != nullptr ? lpWP->szFileName : "null";
    const std::string size = lpWP != nullptr ? std::to_string(lpWP->cbSize) : "null";
    // Logged before any check, so a refused call shows up too. A null lpWP gives the text
    // "null,null,0" when reserved is 0.
    const HRESULT status = Log().Enter("Library", "WABOpen", file + "," + size + "," + std::to_string(reserved));
    // addrBook_ is empty after ReleaseAll; opening then fails and both outputs stay null.
    if (FAILED(status) || !addrBook_)
        return FAILED(status) ? status : MAPI_E_CALL_FAILED;
    addrBook_->AddRef();
    *lppAdrBook = addrBook_.get();
    *lppWABObject = ShareAllocator();
    // An armed status that is not a failure reaches the caller along with both objects.
    return status;
}

void FakeWab::ReleaseAll()
{
    // Must be read before allocator_ is reset. On a second run, such as the destructor after an
    // explicit call, allocator_ is empty and the saved count stays.
    if (allocator_)
        blocksAtRelease_ = allocator_->LiveBlocks();
    context_->Clear();
    pab_.Reset();
    addrBook_.Reset();
    allocator_.Reset();
}

} // namespace fake
