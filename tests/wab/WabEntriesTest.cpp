// The address book object, its entries and list membership against the recording
// fake: which calls are made in which order, what is freed on every path, what stays
// when any one call fails, and the table orders the real library never produces.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Errors.h"
#include "FakeWab.h"
#include "FakeWabLibrary.h"
#include "WabApi.h"
#include "WabObj.h"

namespace {

namespace fs = std::filesystem;
using fake::FakeDistList;
using fake::FakeProp;
using fake::FakePropObject;
using fake::FakeRow;
using fake::Ref;
using platform::Variant;
using wab::TWAB;
using wab::TWABContact;
using wab::TWABDistList;

constexpr HRESULT Injected = MAPI_E_DISK_FULL;
constexpr ULONG OtherType = 3;

std::vector<BYTE> Bytes(const std::string &text)
{
    return {text.begin(), text.end()};
}

fs::path MakeTempDir()
{
    std::string pattern = (fs::temp_directory_path() / "quillfen-entries-fake-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    return pattern;
}

std::string Name(const wab::TWABProps &entry)
{
    return entry.GetProp(PR_DISPLAY_NAME).ToTextLenient();
}

// The log as a script: a block in a call's arguments is named by the call that handed
// it out ("@FakeTable#1.QueryRows"), or "block" when the library made it on its own
// account (the values of one row of a row set).
std::vector<std::string> Script(const fake::CallLog &log)
{
    static const std::string marker = "block#";
    std::map<std::string, std::string> origin;
    std::vector<std::string> script;
    for (const fake::Call &call : log.Calls()) {
        std::string args = call.args;
        for (std::size_t at = args.find(marker); at != std::string::npos; at = args.find(marker, at)) {
            const std::size_t end = args.find_first_not_of("0123456789", at + marker.size());
            const std::string name = args.substr(at, end == std::string::npos ? std::string::npos : end - at);
            const auto found = origin.find(name);
            const std::string shown = found == origin.end() ? std::string("block") : "@" + found->second;
            args.replace(at, name.size(), shown);
            at += shown.size();
        }
        script.push_back(call.object + "." + call.method + "(" + args + ")");
        if (!call.result.empty())
            origin[call.result] = call.object + "." + call.method;
    }
    return script;
}

template <typename Action>
HRESULT StatusRaisedBy(Action &&action)
{
    try {
        action();
    } catch (const platform::EWabError &error) {
        return error.Code();
    }
    return S_OK;
}

// One fake address book reached through the real loader, and the entries a test puts
// in it, by name.
class FakeBook {
public:
    explicit FakeBook(const fs::path &hiveFolder) : library_(hiveFolder, wab_) {}

    fake::FakeWab &Wab() { return wab_; }
    fake::CallLog &Log() { return wab_.Log(); }

    void User(const std::string &name)
    {
        users_[name] = wab_.AddMailUser({FakeProp::String8(PR_DISPLAY_NAME, name)});
        rows_[name] = FakeRow{MAPI_MAILUSER, users_[name]->EntryId()};
    }

    // Members are named users or lists, in the order of the list's table.
    void List(const std::string &name, const std::vector<std::string> &members)
    {
        lists_[name] = wab_.AddDistList({FakeProp::String8(PR_DISPLAY_NAME, name)});
        rows_[name] = FakeRow{MAPI_DISTLIST, lists_[name]->EntryId()};
        std::vector<FakeRow> memberRows;
        for (const std::string &member : members)
            memberRows.push_back(rows_.at(member));
        lists_[name]->SetRows(memberRows);
    }

    // The container's table, in exactly this order; a name never added becomes a row
    // of another object type.
    void Rows(const std::vector<std::string> &names)
    {
        std::vector<FakeRow> rows;
        for (const std::string &name : names) {
            const auto found = rows_.find(name);
            rows.push_back(found != rows_.end() ? found->second : FakeRow{OtherType, Bytes(name)});
        }
        wab_.PAB().SetRows(rows);
    }

    std::vector<BYTE> Id(const std::string &name) const { return rows_.at(name).id; }
    FakePropObject &UserObject(const std::string &name) const { return *users_.at(name); }
    FakeDistList &ListObject(const std::string &name) const { return *lists_.at(name); }

    std::unique_ptr<TWAB> Open() const { return std::make_unique<TWAB>("book.wab"); }

    // After the book is closed, or its opening failed: everything handed out came back
    // and the loader is where it started. The fake cannot be used afterwards.
    void ExpectAllReturned(int blocksLeft = 0)
    {
        EXPECT_EQ(wab::WABObject, nullptr);
        EXPECT_EQ(wab::WabLoadCount, 0);
        EXPECT_FALSE(wab::WabLibraryLoaded());
        EXPECT_EQ(wab_.LiveBlocks(), blocksLeft);
        users_.clear();
        lists_.clear();
        wab_.ReleaseAll();
        EXPECT_EQ(wab_.LiveObjects(), 0);
    }

    void Close(std::unique_ptr<TWAB> &book)
    {
        book.reset();
        ExpectAllReturned();
    }

private:
    fake::FakeWab wab_;
    fake::FakeWabLibrary library_;
    std::map<std::string, FakeRow> rows_;
    std::map<std::string, Ref<FakePropObject>> users_;
    std::map<std::string, Ref<FakeDistList>> lists_;
};

// Ann and Bob are plain contacts. "Early" comes before its member Cy in the table, so
// it holds a private Cy beside the book's own; Xavier is in no container row at all.
// "Team" also lists a nested list, which is no member. A row of another type is
// skipped.
void BuildRichBook(FakeBook &book)
{
    book.User("Ann");
    book.User("Bob");
    book.User("Cy");
    book.User("Xavier");
    book.List("Early", {"Cy", "Ann"});
    book.List("Team", {"Ann", "Bob", "Xavier", "Early"});
    book.List("Empty", {});
    book.Rows({"Ann", "Bob", "Early", "odd", "Cy", "Team", "Empty"});
}

// What a user sees of the book, with each private member marked by '*' and, unless
// asked not to, each list whose container is open by "(open)".
std::string Snapshot(const TWAB &book, bool showOpen = true)
{
    std::string text = "contacts:";
    for (int i = 0; i < book.ContactCount(); ++i)
        text += " " + Name(*book.Contacts(i));
    for (int i = 0; i < book.DistListCount(); ++i) {
        const TWABDistList &list = *book.DistLists(i);
        text += " | " + Name(list) + (showOpen && list.DistList() != nullptr ? "(open)" : "") + ":";
        for (int m = 0; m < list.MemberCount(); ++m)
            text += " " + Name(*list.Members(m)) + (book.OwnsContact(list.Members(m)) ? "" : "*");
    }
    return text;
}

class EntriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = MakeTempDir();
        wab::WabLoadCount = 0;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

// ---------------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------------

TEST_F(EntriesTest, OpeningWalksTheContainerAndFreesWhatItGets)
{
    FakeBook fakeBook(dir_);
    fakeBook.User("Ann");
    fakeBook.User("Bob");
    fakeBook.List("Team", {"Ann"});
    fakeBook.Rows({"Ann", "Team", "Bob"});

    auto book = fakeBook.Open();
    const std::vector<std::string> expected{
        "Library.WABOpen(book.wab,32,0)",
        "FakeAddrBook#1.GetPAB()",
        "FakeAddrBook#1.OpenEntry(pab,null,0x10)",
        "FakeContainer#1.GetContentsTable(0x0)",
        "FakeTable#1.SetColumns([0FFE0003 0FFF0102],0x0)",
        "FakeTable#1.GetRowCount(0x0)",
        "FakeTable#1.QueryRows(3,0x0)",
        "FakeAddrBook#1.OpenEntry(entry-1,null,0x10)",
        "FakeProp#1.GetProps(null,0x0)",
        "FakeAllocator#1.FreeBuffer(@FakeProp#1.GetProps)",
        "FakeAddrBook#1.OpenEntry(entry-3,null,0x10)",
        "FakeDistList#1.GetProps(null,0x0)",
        "FakeAllocator#1.FreeBuffer(@FakeDistList#1.GetProps)",
        "FakeDistList#1.GetContentsTable(0x0)",
        "FakeTable#2.SetColumns([0FFE0003 0FFF0102],0x0)",
        "FakeTable#2.GetRowCount(0x0)",
        "FakeTable#2.QueryRows(1,0x0)",
        "FakeAllocator#1.FreeBuffer(block)",
        "FakeAllocator#1.FreeBuffer(@FakeTable#2.QueryRows)",
        "FakeAddrBook#1.OpenEntry(entry-2,null,0x10)",
        "FakeProp#2.GetProps(null,0x0)",
        "FakeAllocator#1.FreeBuffer(@FakeProp#2.GetProps)",
        "FakeAllocator#1.FreeBuffer(block)",
        "FakeAllocator#1.FreeBuffer(block)",
        "FakeAllocator#1.FreeBuffer(block)",
        "FakeAllocator#1.FreeBuffer(@FakeTable#1.QueryRows)",
        "FakeAllocator#1.FreeBuffer(@FakeAddrBook#1.GetPAB)",
    };
    EXPECT_EQ(Script(fakeBook.Log()), expected);
    EXPECT_EQ(Snapshot(*book), "contacts: Ann Bob | Team(open): Ann");
    EXPECT_EQ(wab::WabLoadCount, 1);
    fakeBook.Close(book);
}

// Contacts between two lists of the table are opened in the order of their records,
// which follows their ids read from the back, and still listed in the table's order; a
// list still finds as members the contacts before it.
TEST_F(EntriesTest, ContactsAreOpenedInTheirRecordsOrderAndListedInTheTablesOrder)
{
    FakeBook fakeBook(dir_);
    fakeBook.User("Ann");
    fakeBook.User("Bob");
    fakeBook.User("Cy");
    fakeBook.User("Dee");
    fakeBook.List("Team", {"Bob", "Dee"});
    fakeBook.Rows({"Cy", "Ann", "Bob", "Team", "Dee"});

    auto book = fakeBook.Open();
    std::vector<std::string> opened;
    for (const std::string &call : Script(fakeBook.Log())) {
        if (call.rfind("FakeAddrBook#1.OpenEntry(entry-", 0) == 0)
            opened.push_back(call);
    }
    const std::vector<std::string> expected{
        "FakeAddrBook#1.OpenEntry(entry-1,null,0x10)", "FakeAddrBook#1.OpenEntry(entry-2,null,0x10)",
        "FakeAddrBook#1.OpenEntry(entry-3,null,0x10)", "FakeAddrBook#1.OpenEntry(entry-5,null,0x10)",
        // Dee comes after Team in the table: its private member first, then its own.
        "FakeAddrBook#1.OpenEntry(entry-4,null,0x10)", "FakeAddrBook#1.OpenEntry(entry-4,null,0x10)"};
    EXPECT_EQ(opened, expected);
    EXPECT_EQ(Snapshot(*book), "contacts: Cy Ann Bob Dee | Team(open): Bob Dee*");
    for (int i = 0; i < book->ContactCount(); ++i)
        EXPECT_EQ(book->FindContact(book->Contacts(i)->EntryID()), i);
    fakeBook.Close(book);
}

TEST_F(EntriesTest, TableOrderDecidesWhichMembersArePrivate)
{
    FakeBook fakeBook(dir_);
    BuildRichBook(fakeBook);
    auto book = fakeBook.Open();

    EXPECT_EQ(Snapshot(*book), "contacts: Ann Bob Cy | Early(open): Cy* Ann | Team(open): Ann Bob Xavier* | "
                               "Empty(open):");
    // The book's own Cy and Early's private Cy are two objects over one entry.
    const TWABDistList &early = *book->DistLists(0);
    const int cy = book->FindContact(early.Members(0)->EntryID());
    EXPECT_EQ(cy, 2);
    EXPECT_NE(book->Contacts(cy), early.Members(0));
    EXPECT_EQ(early.Members(1), book->Contacts(0));
    // Each object holds two references of its own: its platform object and its bag's.
    EXPECT_EQ(fakeBook.UserObject("Cy").RefCount(), 2u + 2u + 2u);
    // Xavier was read from his own entry, though no container row names him.
    const TWABContact &xavier = *book->DistLists(1)->Members(2);
    EXPECT_EQ(Name(xavier), "Xavier");
    EXPECT_EQ(book->FindContact(xavier.EntryID()), -1);
    // The empty list counted its rows and asked for none.
    EXPECT_EQ(fakeBook.Log().Count("FakeTable#4.GetRowCount"), 1);
    EXPECT_EQ(fakeBook.Log().Count("FakeTable#4.QueryRows"), 0);
    fakeBook.Close(book);
}

TEST_F(EntriesTest, EqualIdsFindTheHigherIndexAndDuplicateMemberRowsAllGoWithTheContact)
{
    FakeBook fakeBook(dir_);
    fakeBook.User("Ann");
    fakeBook.User("Bob");
    fakeBook.List("Team", {"Ann", "Bob", "Ann"});
    fakeBook.Rows({"Ann", "Bob", "Ann", "Team"});
    auto book = fakeBook.Open();

    ASSERT_EQ(book->ContactCount(), 3);
    const SBinary &annId = book->Contacts(0)->EntryID();
    EXPECT_EQ(book->FindContact(annId), 2);
    TWABDistList &team = *book->DistLists(0);
    EXPECT_EQ(Snapshot(*book), "contacts: Ann Bob Ann | Team(open): Ann Bob Ann");
    EXPECT_EQ(team.Members(0), book->Contacts(2));
    EXPECT_EQ(team.Members(2), book->Contacts(2));

    // Both rows stood for one object: once it is gone no list may still point at it.
    book->DeleteContact(2);
    EXPECT_EQ(Snapshot(*book), "contacts: Ann Bob | Team(open): Bob");
    EXPECT_EQ(book->FindContact(book->Contacts(0)->EntryID()), 0);
    fakeBook.Close(book);
}

// An id with a length but no bytes names nothing: the row is skipped like the other
// malformed rows, in the container's table and in a list's, and looking it up finds
// nobody.
TEST_F(EntriesTest, IdsWithALengthButNoBytesAreSkipped)
{
    FakeBook fakeBook(dir_);
    fakeBook.User("Ann");
    fakeBook.List("Team", {"Ann"});
    fakeBook.Rows({"Ann", "Team"});
    auto &rows = fakeBook.Wab().PAB().Rows();
    rows.insert(rows.begin(), FakeRow{MAPI_MAILUSER, Bytes("gone"), true});
    auto &members = fakeBook.ListObject("Team").Rows();
    members.insert(members.begin(), FakeRow{MAPI_MAILUSER, Bytes("void"), true});

    auto book = fakeBook.Open();
    EXPECT_EQ(Snapshot(*book), "contacts: Ann | Team(open): Ann");
    EXPECT_EQ(book->FindContact(SBinary{4, nullptr}), -1);
    EXPECT_EQ(fakeBook.Log().Count("OpenEntry"), 3); // the container, Ann and Team
    fakeBook.Close(book);
}

// The books open at once share one allocator until the last is closed; one left from
// before, when no book was open, is released when a book is built.
TEST_F(EntriesTest, OpenBooksShareTheAllocatorAndALeftoverOneIsReleased)
{
    fake::FakeWab leftover;
    const ULONG idle = leftover.Allocator().RefCount();
    wab::WABObject = leftover.ShareAllocator();
    FakeBook fakeBook(dir_);
    fakeBook.User("Ann");
    fakeBook.Rows({"Ann"});
    IWABObject *const allocator = &fakeBook.Wab().Allocator();
    const ULONG held = fakeBook.Wab().Allocator().RefCount();

    auto first = fakeBook.Open();
    EXPECT_EQ(leftover.Allocator().RefCount(), idle);
    EXPECT_EQ(wab::WABObject, allocator);
    auto second = fakeBook.Open();
    EXPECT_EQ(wab::WABObject, allocator);
    EXPECT_EQ(fakeBook.Wab().Allocator().RefCount(), held + 1) << "one reference for both books";

    second.reset();
    EXPECT_EQ(wab::WABObject, allocator) << "the first book still needs it";
    TWABContact *bob = first->NewContact();
    bob->SetProp(PR_DISPLAY_NAME, Variant::FromString("Bob"));
    bob->SaveProps();
    EXPECT_EQ(Snapshot(*first), "contacts: Ann Bob");
    fakeBook.Close(first);
}

TEST_F(EntriesTest, EmptyTablesAndOtherContainersGiveAnEmptyBook)
{
    struct Case {
        const char *what;
        std::function<void(FakeBook &)> build;
        int tableCalls; // GetContentsTable on the container
        int queryCalls;
    };
    const Case cases[] = {
        {"no rows", [](FakeBook &) {}, 1, 0},
        {"rows of other types only", [](FakeBook &b) { b.Rows({"odd", "odder"}); }, 1, 1},
        {"the personal address book is no container",
         [](FakeBook &b) {
             b.User("Ann");
             b.Rows({"Ann"});
             b.Wab().Context()->Register(fake::FakeWab::PABId(), MAPI_MAILUSER, &b.UserObject("Ann"));
         },
         0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeBook fakeBook(dir_);
        c.build(fakeBook);
        auto book = fakeBook.Open();
        EXPECT_EQ(book->ContactCount(), 0);
        EXPECT_EQ(book->DistListCount(), 0);
        EXPECT_EQ(fakeBook.Log().Count("FakeContainer#1.GetContentsTable"), c.tableCalls);
        EXPECT_EQ(fakeBook.Log().Count("QueryRows"), c.queryCalls);
        fakeBook.Close(book);
    }
}

TEST_F(EntriesTest, WithoutAContainerNewEntriesAreRefusedInsteadOfCreatedInNothing)
{
    FakeBook fakeBook(dir_);
    fakeBook.User("Ann");
    fakeBook.Wab().Context()->Register(fake::FakeWab::PABId(), MAPI_MAILUSER, &fakeBook.UserObject("Ann"));
    auto book = fakeBook.Open();
    ASSERT_EQ(book->PAB(), nullptr);
    for (const auto &create : {std::function<void()>([&] { book->NewContact(); }),
                               std::function<void()>([&] { book->NewDistList(); })}) {
        try {
            create();
            ADD_FAILURE() << "an entry was made";
        } catch (const platform::Exception &error) {
            EXPECT_STREQ(error.what(), "This address book has no container for new entries.");
        }
    }
    EXPECT_EQ(book->ContactCount(), 0);
    EXPECT_EQ(book->DistListCount(), 0);
    fakeBook.Close(book);
}

// Every call of an opening fails once in turn. Only the container's table may fail
// quietly; any other failure leaves no object, frees everything and unloads once.
TEST_F(EntriesTest, AFailureAtAnyCallOfOpeningLeavesNothingBehind)
{
    std::vector<fake::Call> calls;
    {
        FakeBook fakeBook(dir_);
        BuildRichBook(fakeBook);
        auto book = fakeBook.Open();
        calls = fakeBook.Log().Calls();
    }
    std::map<std::string, int> seen;
    for (const fake::Call &call : calls) {
        const std::string selector = call.object + "." + call.method;
        const int nth = ++seen[selector];
        if (call.method == "FreeBuffer")
            continue; // a block whose release fails stays, by the allocator's rules
        SCOPED_TRACE(call.Text() + " (call " + std::to_string(nth) + " of its kind)");
        FakeBook fakeBook(dir_);
        BuildRichBook(fakeBook);
        fakeBook.Log().FailCall(selector, Injected, nth);
        if (selector == "FakeContainer#1.GetContentsTable") {
            auto book = fakeBook.Open();
            EXPECT_EQ(book->ContactCount() + book->DistListCount(), 0);
            fakeBook.Close(book);
        } else {
            EXPECT_EQ(StatusRaisedBy([&] { fakeBook.Open(); }), Injected);
            fakeBook.ExpectAllReturned();
        }
    }
}

TEST_F(EntriesTest, AFailingReleaseOfTheContainerIdIsReported)
{
    // The container's id is the last block that opening frees.
    const int lastFree = [&] {
        FakeBook dry(dir_);
        BuildRichBook(dry);
        auto book = dry.Open();
        return dry.Log().Count("FreeBuffer");
    }();
    FakeBook fakeBook(dir_);
    BuildRichBook(fakeBook);
    fakeBook.Log().FailCall("FreeBuffer", Injected, lastFree);
    EXPECT_EQ(StatusRaisedBy([&] { fakeBook.Open(); }), Injected);
    EXPECT_EQ(Script(fakeBook.Log()).back(), "FakeAllocator#1.FreeBuffer(@FakeAddrBook#1.GetPAB)");
    fakeBook.ExpectAllReturned(1); // the block whose release failed
}

// ---------------------------------------------------------------------------------
// Operations on an open book: a failure at any of their calls
// ---------------------------------------------------------------------------------

struct OperationCase {
    const char *what;
    std::function<void(TWAB &)> prepare;
    std::function<void(TWAB &)> run;
    // A failing member entry may follow a successful save of the list, which stays:
    // then only the membership is compared.
    bool listMayBeSaved = false;
};

// Keeps CTest's test names readable: the default would print the case's raw bytes.
void PrintTo(const OperationCase &operation, std::ostream *out)
{
    *out << operation.what;
}

TWABDistList &NewNamedList(TWAB &book, const std::string &name)
{
    TWABDistList &list = *book.NewDistList();
    list.SetProp(PR_DISPLAY_NAME, Variant::FromString(name));
    return list;
}

TWABDistList &LastList(TWAB &book)
{
    return *book.DistLists(book.DistListCount() - 1);
}

const OperationCase OperationCases[] = {
    {"SaveList of a new list", [](TWAB &b) { NewNamedList(b, "New"); }, [](TWAB &b) { LastList(b).SaveList(); }},
    {"AddMember of a contact", nullptr, [](TWAB &b) { b.DistLists(1)->AddMember(b.Contacts(2)); }},
    {"first AddMember of a new list", [](TWAB &b) { NewNamedList(b, "New"); },
     [](TWAB &b) { LastList(b).AddMember(b.Contacts(0)); }, true},
    {"RemoveMember of a shared member", nullptr, [](TWAB &b) { b.DistLists(1)->RemoveMember(1); }},
    {"RemoveMember of a private member", nullptr, [](TWAB &b) { b.DistLists(1)->RemoveMember(2); }},
    {"DeleteContact of a member of two lists", nullptr, [](TWAB &b) { b.DeleteContact(0); }},
    {"DeleteDistList of a list with a private member", nullptr, [](TWAB &b) { b.DeleteDistList(1); }},
    {"NewContact", nullptr, [](TWAB &b) { b.NewContact(); }},
    {"NewDistList", nullptr, [](TWAB &b) { b.NewDistList(); }},
};

class OperationTest : public EntriesTest, public ::testing::WithParamInterface<OperationCase> {};

// Each call the operation makes fails once in turn: the operation raises that status,
// the book looks as it did, the same operation then succeeds, and closing the book
// returns everything.
TEST_P(OperationTest, AFailureAtAnyCallLeavesTheBookAsItWas)
{
    const OperationCase &operation = GetParam();
    const auto openPrepared = [&](FakeBook &fakeBook) {
        BuildRichBook(fakeBook);
        auto book = fakeBook.Open();
        if (operation.prepare)
            operation.prepare(*book);
        fakeBook.Log().Clear();
        return book;
    };

    std::vector<fake::Call> calls;
    {
        FakeBook fakeBook(dir_);
        auto book = openPrepared(fakeBook);
        operation.run(*book);
        calls = fakeBook.Log().Calls();
        fakeBook.Close(book);
    }
    ASSERT_FALSE(calls.empty());

    std::map<std::string, int> seen;
    for (const fake::Call &call : calls) {
        const std::string selector = call.object + "." + call.method;
        const int nth = ++seen[selector];
        if (call.method == "FreeBuffer")
            continue; // a block whose release fails stays, by the allocator's rules
        SCOPED_TRACE(call.Text() + " (call " + std::to_string(nth) + " of its kind)");
        FakeBook fakeBook(dir_);
        auto book = openPrepared(fakeBook);
        const bool showOpen = !operation.listMayBeSaved;
        const std::string before = Snapshot(*book, showOpen);
        fakeBook.Log().FailCall(selector, Injected, nth);
        EXPECT_EQ(StatusRaisedBy([&] { operation.run(*book); }), Injected);
        EXPECT_EQ(Snapshot(*book, showOpen), before);
        EXPECT_EQ(fakeBook.Wab().LiveBlocks(), 0);
        EXPECT_EQ(StatusRaisedBy([&] { operation.run(*book); }), S_OK);
        fakeBook.Close(book);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, OperationTest, ::testing::ValuesIn(OperationCases),
                         [](const ::testing::TestParamInfo<OperationCase> &caseInfo) {
                             std::string name;
                             for (const char c : std::string(caseInfo.param.what))
                                 if (std::isalnum(static_cast<unsigned char>(c)))
                                     name += c;
                             return name;
                         });

// ---------------------------------------------------------------------------------
// Entries and membership
// ---------------------------------------------------------------------------------

TEST_F(EntriesTest, NewEntriesComeFromTheContainersTemplates)
{
    FakeBook fakeBook(dir_);
    auto book = fakeBook.Open();
    fakeBook.Log().Clear();

    TWABContact *contact = book->NewContact();
    TWABDistList *list = book->NewDistList();
    const std::vector<std::string> expected{
        "FakeContainer#1.GetProps([36050102],0x0)",
        "FakeContainer#1.CreateEntry(template-mailuser,0x0)",
        "FakeAllocator#1.FreeBuffer(@FakeContainer#1.GetProps)",
        "FakeProp#1.GetProps(null,0x0)",
        "FakeAllocator#1.FreeBuffer(@FakeProp#1.GetProps)",
        "FakeContainer#1.GetProps([36040102],0x0)",
        "FakeContainer#1.CreateEntry(template-dl,0x0)",
        "FakeAllocator#1.FreeBuffer(@FakeContainer#1.GetProps)",
    };
    EXPECT_EQ(Script(fakeBook.Log()), expected);
    EXPECT_EQ(book->Contacts(0), contact);
    EXPECT_EQ(book->DistLists(0), list);
    EXPECT_EQ(contact->EntryID().cb, 0u);
    EXPECT_EQ(list->EntryID().cb, 0u);
    // A new list loads nothing and keeps only its bag's reference to the new entry.
    EXPECT_EQ(list->PropCount(), 0);
    EXPECT_EQ(list->DistList(), nullptr);
    EXPECT_EQ(list->MemberCount(), 0);
    fakeBook.Close(book);
}

TEST_F(EntriesTest, AMissingTemplateIsReportedNotHandedOn)
{
    FakeBook fakeBook(dir_);
    fakeBook.Wab().PAB().SetPropList({});
    auto book = fakeBook.Open();
    EXPECT_EQ(StatusRaisedBy([&] { book->NewContact(); }), MAPI_E_NOT_FOUND);
    EXPECT_EQ(StatusRaisedBy([&] { book->NewDistList(); }), MAPI_E_NOT_FOUND);
    EXPECT_EQ(fakeBook.Log().Count("CreateEntry"), 0);
    EXPECT_EQ(book->ContactCount() + book->DistListCount(), 0);
    fakeBook.Close(book);
}

TEST_F(EntriesTest, TheFirstMemberOfANewListSavesAndOpensTheList)
{
    FakeBook fakeBook(dir_);
    fakeBook.User("Ann");
    fakeBook.Rows({"Ann"});
    auto book = fakeBook.Open();
    TWABDistList &list = NewNamedList(*book, "New");
    fakeBook.Log().Clear();

    EXPECT_EQ(list.AddMember(book->Contacts(0)), 0);
    const std::vector<std::string> expected{
        "FakeAllocator#1.AllocateBuffer(" + std::to_string(sizeof(SPropValue)) + ")",
        "FakeAllocator#1.AllocateMore(4,@FakeAllocator#1.AllocateBuffer)",
        "FakeDistList#1.SetProps(1,@FakeAllocator#1.AllocateBuffer)",
        "FakeAllocator#1.FreeBuffer(@FakeAllocator#1.AllocateBuffer)",
        "FakeDistList#1.SaveChanges(0x2)",
        "FakeDistList#1.GetProps([0FFF0102],0x0)",
        "FakeAllocator#1.FreeBuffer(@FakeDistList#1.GetProps)",
        "FakeAddrBook#1.OpenEntry(entry-2,null,0x10)",
        "FakeDistList#2.CreateEntry(entry-1,0x0)",
        "FakeMember#1.SaveChanges(0x2)",
    };
    EXPECT_EQ(Script(fakeBook.Log()), expected);
    // The member goes to the list opened by its id; the created entry stays the bag's.
    EXPECT_NE(list.DistList(), nullptr);
    EXPECT_NE(static_cast<IUnknown *>(list.DistList()), static_cast<IUnknown *>(list.PropObject()));
    EXPECT_EQ(list.MemberCount(), 1);

    // Removing goes to the same object.
    fakeBook.Log().Clear();
    list.RemoveMember(0);
    EXPECT_EQ(Script(fakeBook.Log()), std::vector<std::string>{"FakeDistList#2.DeleteEntries([entry-1],0x0)"});
    EXPECT_EQ(list.AddMember(book->Contacts(0)), 0);

    // Saving again sends nothing, and neither reopens the list nor learns its id again.
    fakeBook.Log().Clear();
    list.SaveList();
    EXPECT_EQ(Script(fakeBook.Log()), (std::vector<std::string>{
                                          "FakeAllocator#1.AllocateBuffer(" + std::to_string(sizeof(SPropValue)) + ")",
                                          "FakeAllocator#1.FreeBuffer(@FakeAllocator#1.AllocateBuffer)",
                                          "FakeDistList#1.SaveChanges(0x2)",
                                      }));
    fakeBook.Close(book);
}

TEST_F(EntriesTest, AddingAPresentMemberOnlyReturnsItsIndex)
{
    FakeBook fakeBook(dir_);
    BuildRichBook(fakeBook);
    auto book = fakeBook.Open();
    TWABDistList &team = *book->DistLists(1);
    fakeBook.Log().Clear();

    EXPECT_EQ(team.AddMember(book->Contacts(1)), 1);
    EXPECT_EQ(team.AddMember(team.Members(2)), 2); // the private Xavier
    EXPECT_TRUE(fakeBook.Log().Calls().empty());
    // A new member goes to the end.
    EXPECT_EQ(team.AddMember(book->Contacts(2)), 3);
    EXPECT_EQ(team.MemberCount(), 4);
    EXPECT_EQ(fakeBook.Log().Texts("CreateEntry"), std::vector<std::string>{"FakeDistList#2.CreateEntry(entry-3,0x0)"});
    fakeBook.Close(book);
}

// Membership is checked without a scan of the list: what leaves the list by either way
// must leave that check too, and one of two occurrences must stay.
TEST_F(EntriesTest, AMemberThatLeftIsAddedAgainAndATwiceListedOneStays)
{
    FakeBook fakeBook(dir_);
    BuildRichBook(fakeBook);
    fakeBook.List("Twice", {"Cy", "Cy", "Bob"});
    fakeBook.Rows({"Ann", "Bob", "Cy", "Team", "Twice"});
    auto book = fakeBook.Open();
    TWABDistList &team = *book->DistLists(0);
    TWABDistList &twice = *book->DistLists(1);
    ASSERT_EQ(Snapshot(*book, false), "contacts: Ann Bob Cy | Team: Ann Bob Xavier* | Twice: Cy Cy Bob");
    EXPECT_EQ(team.AddMember(book->Contacts(0)), 0); // the check is built here
    EXPECT_EQ(twice.AddMember(book->Contacts(2)), 0);
    fakeBook.Log().Clear();

    team.RemoveMember(0);
    twice.RemoveMember(0);
    book->DeleteContact(1); // Bob leaves both lists
    fakeBook.Log().Clear();
    EXPECT_EQ(twice.AddMember(book->Contacts(1)), 0); // Cy, still there once
    EXPECT_TRUE(fakeBook.Log().Texts("CreateEntry").empty());
    EXPECT_EQ(team.AddMember(book->Contacts(0)), 1); // Ann, again at the end
    EXPECT_EQ(twice.AddMember(book->Contacts(0)), 1);
    EXPECT_EQ(fakeBook.Log().Texts("CreateEntry").size(), 2U);
    EXPECT_EQ(Snapshot(*book, false), "contacts: Ann Cy | Team: Xavier* Ann | Twice: Cy Ann");
    fakeBook.Close(book);
}

TEST_F(EntriesTest, RemovingAMemberFreesItOnlyWhenItIsPrivate)
{
    FakeBook fakeBook(dir_);
    BuildRichBook(fakeBook);
    auto book = fakeBook.Open();
    TWABDistList &team = *book->DistLists(1);
    const ULONG bobRefs = fakeBook.UserObject("Bob").RefCount();
    const ULONG xavierRefs = fakeBook.UserObject("Xavier").RefCount();
    fakeBook.Log().Clear();

    team.RemoveMember(2); // Xavier, private
    EXPECT_EQ(fakeBook.UserObject("Xavier").RefCount(), xavierRefs - 2);
    team.RemoveMember(1); // Bob, shared
    EXPECT_EQ(fakeBook.UserObject("Bob").RefCount(), bobRefs);
    EXPECT_EQ(Name(*book->Contacts(1)), "Bob");
    EXPECT_EQ(fakeBook.Log().Texts(), (std::vector<std::string>{"FakeDistList#2.DeleteEntries([entry-4],0x0)",
                                                                "FakeDistList#2.DeleteEntries([entry-2],0x0)"}));
    EXPECT_EQ(Snapshot(*book), "contacts: Ann Bob Cy | Early(open): Cy* Ann | Team(open): Ann | Empty(open):");

    try {
        team.RemoveMember(1);
        ADD_FAILURE() << "an index out of range was taken";
    } catch (const platform::EListError &error) {
        EXPECT_STREQ(error.what(), "List index out of bounds (1)");
    }
    EXPECT_EQ(team.MemberCount(), 1);
    fakeBook.Close(book);
}

TEST_F(EntriesTest, AMemberWithoutAnIdLeavesOnlyMemory)
{
    FakeBook fakeBook(dir_);
    BuildRichBook(fakeBook);
    auto book = fakeBook.Open();
    TWABContact *unsaved = book->NewContact();
    TWABDistList &team = *book->DistLists(1);
    const int index = team.AddMember(unsaved);
    fakeBook.Log().Clear();

    team.RemoveMember(index);
    EXPECT_TRUE(fakeBook.Log().Calls().empty());
    EXPECT_EQ(team.MemberCount(), 3);
    EXPECT_EQ(book->Contacts(book->ContactCount() - 1), unsaved);
    fakeBook.Close(book);
}

TEST_F(EntriesTest, DeletingAContactDropsItFromEveryListButLeavesPrivateCopies)
{
    FakeBook fakeBook(dir_);
    BuildRichBook(fakeBook);
    fakeBook.List("Late", {"Cy"});
    fakeBook.Rows({"Ann", "Bob", "Early", "Cy", "Team", "Empty", "Late"});
    auto book = fakeBook.Open();
    ASSERT_EQ(Snapshot(*book), "contacts: Ann Bob Cy | Early(open): Cy* Ann | Team(open): Ann Bob Xavier* | "
                               "Empty(open): | Late(open): Cy");
    fakeBook.Log().Clear();

    book->DeleteContact(2); // Cy: shared in Late, a private copy in Early
    book->DeleteContact(0); // Ann: shared in Early and Team
    EXPECT_EQ(fakeBook.Log().Texts(), (std::vector<std::string>{"FakeContainer#1.DeleteEntries([entry-3],0x0)",
                                                                "FakeContainer#1.DeleteEntries([entry-1],0x0)"}));
    EXPECT_EQ(Snapshot(*book), "contacts: Bob | Early(open): Cy* | Team(open): Bob Xavier* | Empty(open): | Late(open):");
    EXPECT_EQ(book->FindContact(book->Contacts(0)->EntryID()), 0);

    // Never saved: only the object goes.
    book->NewContact();
    fakeBook.Log().Clear();
    book->DeleteContact(1);
    book->DeleteDistList(book->DistListCount() - 1);
    EXPECT_EQ(fakeBook.Log().Texts(), std::vector<std::string>{"FakeContainer#1.DeleteEntries([entry-8],0x0)"});
    NewNamedList(*book, "Unsaved");
    fakeBook.Log().Clear();
    book->DeleteDistList(book->DistListCount() - 1);
    EXPECT_TRUE(fakeBook.Log().Calls().empty());
    EXPECT_EQ(Snapshot(*book), "contacts: Bob | Early(open): Cy* | Team(open): Bob Xavier* | Empty(open):");
    fakeBook.Close(book);
}

TEST_F(EntriesTest, DeletingAListFreesItsPrivateMembersOnly)
{
    FakeBook fakeBook(dir_);
    BuildRichBook(fakeBook);
    auto book = fakeBook.Open();
    const ULONG annRefs = fakeBook.UserObject("Ann").RefCount();
    const ULONG xavierRefs = fakeBook.UserObject("Xavier").RefCount();
    fakeBook.Log().Clear();

    book->DeleteDistList(1); // Team: Ann and Bob shared, Xavier private
    EXPECT_EQ(fakeBook.Log().Texts(), std::vector<std::string>{"FakeContainer#1.DeleteEntries([entry-6],0x0)"});
    EXPECT_EQ(fakeBook.UserObject("Ann").RefCount(), annRefs);
    EXPECT_EQ(fakeBook.UserObject("Xavier").RefCount(), xavierRefs - 2);
    EXPECT_EQ(Snapshot(*book), "contacts: Ann Bob Cy | Early(open): Cy* Ann | Empty(open):");
    fakeBook.Close(book);
}

TEST_F(EntriesTest, FindContactFollowsAdditionsSavesAndDeletions)
{
    FakeBook fakeBook(dir_);
    fakeBook.User("Ann");
    fakeBook.User("Bob");
    fakeBook.User("Cy");
    fakeBook.Rows({"Ann", "Bob", "Cy", "Ann"});
    auto book = fakeBook.Open();
    const std::vector<BYTE> ann = fakeBook.Id("Ann");
    const std::vector<BYTE> cy = fakeBook.Id("Cy");
    const auto find = [&](std::vector<BYTE> id) {
        return book->FindContact(SBinary{static_cast<ULONG>(id.size()), id.data()});
    };
    EXPECT_EQ(find(ann), 3);
    EXPECT_EQ(find(Bytes("entry-9")), -1);
    EXPECT_EQ(find(Bytes("entry")), -1); // a prefix is no match

    // Without an id a contact matches only the empty id, until it is saved.
    TWABContact *fresh = book->NewContact();
    TWABContact *second = book->NewContact();
    EXPECT_EQ(book->FindContact(SBinary{0, nullptr}), 5);
    fresh->SaveProps();
    EXPECT_EQ(book->FindContact(SBinary{0, nullptr}), 5);
    EXPECT_EQ(book->FindContact(fresh->EntryID()), 4);
    second->SaveProps();
    EXPECT_EQ(book->FindContact(SBinary{0, nullptr}), -1);

    book->DeleteContact(3); // the second Ann
    EXPECT_EQ(find(ann), 0);
    book->DeleteContact(0);
    EXPECT_EQ(find(ann), -1);
    EXPECT_EQ(find(cy), 1);
    EXPECT_EQ(book->FindContact(fresh->EntryID()), 2);
    EXPECT_EQ(book->FindContact(second->EntryID()), 3);
    fakeBook.Close(book);
}

TEST_F(EntriesTest, IndexesOutOfRangeChangeNothing)
{
    FakeBook fakeBook(dir_);
    BuildRichBook(fakeBook);
    auto book = fakeBook.Open();
    const std::string before = Snapshot(*book);
    const std::function<void()> actions[] = {
        [&] { book->Contacts(3); },       [&] { book->DistLists(-1); },
        [&] { book->DeleteContact(3); }, [&] { book->DeleteDistList(3); },
        [&] { book->DistLists(2)->Members(0); },
    };
    for (const auto &action : actions)
        EXPECT_THROW(action(), platform::EListError);
    EXPECT_EQ(Snapshot(*book), before);
    fakeBook.Close(book);
}

} // namespace
