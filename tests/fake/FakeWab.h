#pragma once
// The recording fake address book library, for tests of the access layer.
//
// A FakeWab is one address book: a call log, an allocator, the address book object and
// its personal address book container, plus the entries a test adds. Every call the
// code under test makes on any of them is recorded in the one log, in order, as a text
// such as "FakeProp#1.SetProps(2,block#3)" (object, method, arguments; the texts of
// each method are given in FakeObjects.h and FakeAllocator.h). Any call can be made to
// fail:
//
//     fake::FakeWab wab;
//     auto contact = wab.AddMailUser({fake::FakeProp::String8(PR_DISPLAY_NAME, "Ann")});
//     wab.Log().FailCall("SaveChanges", MAPI_E_DISK_FULL);        // the next one
//     wab.Log().FailCall("FakeProp#1.GetProps", MAPI_E_NO_ACCESS, 2); // its second
//     wab::WABObject = wab.ShareAllocator();
//     ... run the code under test ...
//     EXPECT_EQ(wab.Log().Texts("SetProps"), (std::vector<std::string>{...}));
//     wab::FinalizeWabObj();
//     EXPECT_EQ(wab.LiveBlocks(), 0);   // everything handed out was freed
//     wab.ReleaseAll();
//     EXPECT_EQ(wab.LiveObjects(), 0);  // and every reference released
//
// The library's own results (property arrays, row sets, ids, problem arrays) come from
// the same allocator without being recorded, so LiveBlocks counts what the code under
// test still has to free. A call that hands out a block names it in its Call::result
// ("block#7"), so a test can check that exactly that block is freed. Blocks are filled
// with 0xCD, never zeroed.
//
// The personal address book's contents table lists exactly the rows a test sets
// (PAB().SetRows), in that order: rows of other object types, duplicate ids, a list
// before its members, ids nobody registered. OpenEntry finds what AddMailUser,
// AddDistList or Register put in the directory, and entries created through
// CreateEntry once they are first saved.
//
// To reach the fake through the real loader (LoadWabLibrary, then WABOpen), see
// FakeWabLibrary.h. To extend the fake, derive from FakePropBase or FakeContainerBase
// (FakeObjects.h) and record each call with Enter as the others do.

#include <memory>
#include <string>
#include <vector>

#include "FakeAllocator.h"
#include "FakeObjects.h"

namespace fake {

class FakeWab {
public:
    FakeWab();
    ~FakeWab();
    FakeWab(const FakeWab &) = delete;
    FakeWab &operator=(const FakeWab &) = delete;

    CallLog &Log() const { return context_->log; }
    const std::shared_ptr<FakeContext> &Context() const { return context_; }
    FakeAllocator &Allocator() const { return *allocator_; }
    FakeAddrBook &AddrBook() const { return *addrBook_; }
    FakeContainer &PAB() const { return *pab_; }
    static std::vector<BYTE> PABId();

    // A new reference to the allocator, for wab::WABObject.
    IWABObject *ShareAllocator() const;

    // A property object reachable by nobody but the test.
    Ref<FakePropObject> NewPropObject(std::vector<FakeProp> props = {}) const;
    // An entry with a new id (unless props hold PR_ENTRYID), registered for OpenEntry
    // with its object type. Rows are the test's business.
    Ref<FakePropObject> AddMailUser(std::vector<FakeProp> props = {}) const;
    Ref<FakeDistList> AddDistList(std::vector<FakeProp> props = {}) const;

    // What WABOpen does here: records "Library.WABOpen(file,32)" and hands out the
    // address book and the allocator, each with a reference of the caller's own.
    HRESULT Open(IAddrBook **lppAdrBook, IWABObject **lppWABObject, LPWAB_PARAM lpWP, DWORD reserved) const;

    int LiveBlocks() const { return allocator_ ? allocator_->LiveBlocks() : blocksAtRelease_; }
    int LiveObjects() const { return Log().LiveObjects(); }

    // Drops every reference the FakeWab holds itself (directory, allocator, address
    // book, container): LiveObjects then counts only what others still hold. Only
    // Log, LiveBlocks and LiveObjects may be used afterwards.
    void ReleaseAll();

private:
    template <typename T>
    Ref<T> AddEntry(Ref<T> entry, ULONG type) const;

    std::shared_ptr<FakeContext> context_;
    Ref<FakeAllocator> allocator_;
    Ref<FakeAddrBook> addrBook_;
    Ref<FakeContainer> pab_;
    int blocksAtRelease_ = 0;
};

} // namespace fake
