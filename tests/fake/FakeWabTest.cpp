// The recording fake itself: later suites trust what it counts and hands out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeWab.h"

namespace {

using fake::FakeProp;
using fake::FakeRow;
using Bytes = std::vector<BYTE>;

// Copies the characters without a terminator, so B("entry-1") has 7 bytes, the length passed with
// such ids below.
Bytes B(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

// A block from AllocateMore belongs to its parent: freeing the parent takes the count from 2 to 0,
// while the child can neither be freed by itself nor serve as a parent.
TEST(FakeAllocatorTest, ChainsCountsAndRefusesWhatItDidNotHandOut)
{
    fake::FakeWab wab;
    IWABObject &allocator = wab.Allocator();
    void *parent = nullptr;
    void *child = nullptr;
    ASSERT_EQ(allocator.AllocateBuffer(8, &parent), S_OK);
    ASSERT_EQ(allocator.AllocateMore(3, parent, &child), S_OK);
    EXPECT_EQ(wab.LiveBlocks(), 2);

    int local = 0;
    void *grandchild = nullptr;
    EXPECT_EQ(allocator.AllocateMore(1, child, &grandchild), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(allocator.FreeBuffer(&local), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(allocator.FreeBuffer(child), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(wab.LiveBlocks(), 2);

    EXPECT_EQ(allocator.FreeBuffer(parent), S_OK);
    EXPECT_EQ(wab.LiveBlocks(), 0);
    // A freed address is forgotten, so the second free is logged as "unknown" and no longer as
    // block#1.
    EXPECT_EQ(allocator.FreeBuffer(parent), MAPI_E_INVALID_PARAMETER);
    // Refused calls are logged as well, with the arguments they came with.
    EXPECT_EQ(wab.Log().Texts(), (std::vector<std::string>{
                                     "FakeAllocator#1.AllocateBuffer(8)",
                                     "FakeAllocator#1.AllocateMore(3,block#1)",
                                     "FakeAllocator#1.AllocateMore(1,block#2)",
                                     "FakeAllocator#1.FreeBuffer(unknown)",
                                     "FakeAllocator#1.FreeBuffer(block#2)",
                                     "FakeAllocator#1.FreeBuffer(block#1)",
                                     "FakeAllocator#1.FreeBuffer(unknown)",
                                 }));
}

// The third argument of FailCall picks the matching call that fails, and 0 stands for each of
// them. The first rule names no object, so saves of both objects count towards it: first's save is
// match 1 and second's is match 2, which fails with MAPI_E_DISK_FULL. That rule is then spent, so
// second's next save meets the other one.
TEST(CallLogTest, FailuresByCallAndOccurrence)
{
    fake::FakeWab wab;
    auto first = wab.NewPropObject();
    auto second = wab.NewPropObject();
    wab.Log().FailCall("SaveChanges", MAPI_E_DISK_FULL, 2);
    wab.Log().FailCall("FakeProp#2.SaveChanges", MAPI_E_NO_ACCESS, 0);
    EXPECT_EQ(first->SaveChanges(0), S_OK);
    EXPECT_EQ(second->SaveChanges(0), MAPI_E_DISK_FULL); // both fire: the first one armed wins
    EXPECT_EQ(first->SaveChanges(0), S_OK);
    EXPECT_EQ(second->SaveChanges(0), MAPI_E_NO_ACCESS);
    wab.Log().ClearFailures();
    EXPECT_EQ(second->SaveChanges(0), S_OK);
    // SaveCount leaves out failed saves while the log's Count includes them: second was called
    // three times and saved once.
    EXPECT_EQ(first->SaveCount(), 2);
    EXPECT_EQ(second->SaveCount(), 1);
    EXPECT_EQ(wab.Log().Count("FakeProp#2.SaveChanges"), 3);
}

// A whole visit as the address book object makes it: open, walk the contents table,
// open each entry, create one, delete one, and give everything back.
TEST(FakeWabTest, AddressBookWalkCreateAndDelete)
{
    fake::FakeWab wab;
    auto ann = wab.AddMailUser({FakeProp::String8(PR_DISPLAY_NAME, "Ann")});
    auto group = wab.AddDistList({FakeProp::String8(PR_DISPLAY_NAME, "Team")});
    group->SetRows({{MAPI_MAILUSER, ann->EntryId()}});
    // The rows hold a list before its member, a repeated id and an id that nobody registered; the
    // table must give them back unchanged.
    wab.PAB().SetRows({{MAPI_DISTLIST, group->EntryId()}, {MAPI_MAILUSER, ann->EntryId()},
                       {MAPI_MAILUSER, ann->EntryId()}, {MAPI_ABCONT, B("other")}});

    IAddrBook *book = nullptr;
    IWABObject *allocator = nullptr;
    ASSERT_EQ(wab.Open(&book, &allocator, nullptr, 0), S_OK);
    ULONG cb = 0;
    BYTE *pabId = nullptr;
    ASSERT_EQ(book->GetPAB(&cb, &pabId), S_OK);
    ULONG type = 0;
    IUnknown *unknown = nullptr;
    ASSERT_EQ(book->OpenEntry(cb, pabId, nullptr, MAPI_BEST_ACCESS, &type, &unknown), S_OK);
    EXPECT_EQ(type, MAPI_ABCONT);
    EXPECT_EQ(allocator->FreeBuffer(pabId), S_OK);
    // The downcast relies on the type checked above. pab shares the reference held by unknown,
    // which is released once at the end.
    auto *const pab = static_cast<IABContainer *>(unknown);

    IMAPITable *table = nullptr;
    ASSERT_EQ(pab->GetContentsTable(0, &table), S_OK);
    // The column order fixes the index in lpProps: 0 is the entry id, 1 the object type.
    const SizedSPropTagArray<2> columns{2, {PR_ENTRYID, PR_OBJECT_TYPE}};
    ASSERT_EQ(table->SetColumns(columns.get(), 0), S_OK);
    ULONG count = 0;
    ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
    EXPECT_EQ(count, 4u);
    SRowSet *rows = nullptr;
    ASSERT_EQ(table->QueryRows(3, 0, &rows), S_OK);
    ASSERT_EQ(rows->cRows, 3u);
    const SRow *const row = rows->aRow;
    // Ids are numbered in the order the entries were added: Ann has entry-1 and the group entry-2.
    EXPECT_EQ(fake::Describe(row[0].lpProps[0]), "0FFF0102=bin:entry-2");
    EXPECT_EQ(fake::Describe(row[0].lpProps[1]), "0FFE0003=8");
    EXPECT_EQ(fake::Describe(row[2].lpProps[0]), "0FFF0102=bin:entry-1");
    // Each row's property array is a block of its own. The arrays go first because their addresses
    // are read from the row set, which is freed last.
    for (ULONG i = 0; i < rows->cRows; ++i)
        allocator->FreeBuffer(row[i].lpProps);
    allocator->FreeBuffer(rows);
    ASSERT_EQ(table->QueryRows(3, 0, &rows), S_OK);
    // Three of the four rows were read above, so a request for three more yields the one left.
    EXPECT_EQ(rows->cRows, 1u); // the cursor moved on
    allocator->FreeBuffer(rows->aRow[0].lpProps);
    allocator->FreeBuffer(rows);
    table->Release();

    // A new contact from the creation template joins at its first save.
    IMAPIProp *created = nullptr;
    const Bytes mailUserTemplate = fake::FakeContainer::MailUserTemplate();
    ASSERT_EQ(pab->CreateEntry(static_cast<ULONG>(mailUserTemplate.size()), mailUserTemplate.data(), 0, &created),
              S_OK);
    // Creating the entry alone adds no row; the count goes from 4 to 5 at the save.
    EXPECT_EQ(wab.PAB().Rows().size(), 4u);
    ASSERT_EQ(created->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    ASSERT_EQ(wab.PAB().Rows().size(), 5u);
    EXPECT_EQ(wab.PAB().Rows().back().id, B("entry-3"));
    IUnknown *reopened = nullptr;
    EXPECT_EQ(book->OpenEntry(7, B("entry-3").data(), nullptr, 0, &type, &reopened), S_OK);
    // Compared as IUnknown pointers: opening the new id leads to the very object that CreateEntry
    // returned, not to a copy.
    EXPECT_EQ(reopened, static_cast<IUnknown *>(created));
    EXPECT_EQ(type, MAPI_MAILUSER);
    reopened->Release();
    created->Release();

    // A member added to the list joins its rows at the member entry's save.
    IMAPIProp *member = nullptr;
    // Here the id is that of an existing entry instead of a template, which makes the call add a
    // member.
    ASSERT_EQ(group->CreateEntry(7, B("entry-3").data(), 0, &member), S_OK);
    ASSERT_EQ(member->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    member->Release();
    ASSERT_EQ(group->Rows().size(), 2u);
    EXPECT_EQ(group->Rows()[1].id, B("entry-3"));

    // Deleting drops every row with the id and makes the entry unreachable.
    Bytes idBytes = B("entry-1");
    SBinary id{7, idBytes.data()};
    const ENTRYLIST list{1, &id};
    ASSERT_EQ(pab->DeleteEntries(&list, 0), S_OK);
    // Ann's id is in two of the five rows, so one id in the list removes both and leaves 3.
    EXPECT_EQ(wab.PAB().Rows().size(), 3u);
    EXPECT_EQ(book->OpenEntry(7, idBytes.data(), nullptr, 0, &type, &reopened), MAPI_E_NOT_FOUND);

    unknown->Release();
    book->Release();
    allocator->Release();
    // Checked while the fake still holds its allocator, so this is the live count and not the one
    // saved by ReleaseAll.
    EXPECT_EQ(wab.LiveBlocks(), 0);
    // LiveObjects counts references held by the test too, so these two must go before the final
    // check.
    ann.Reset();
    group.Reset();
    wab.ReleaseAll();
    EXPECT_EQ(wab.LiveObjects(), 0);
}

} // namespace
