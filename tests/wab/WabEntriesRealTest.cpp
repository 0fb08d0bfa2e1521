// A user's round trips through the address book object against the real library on
// temporary files: what was saved is exactly what the next opening finds, and every
// close leaves no live object or block in the library.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>
#include <string>

#include "DynLib.h"
#include "Errors.h"
#include "Registry.h"
#include "SqliteFiles.h"
#include "WabApi.h"
#include "WabObj.h"

namespace {

namespace fs = std::filesystem;
using platform::Variant;
using wab::TWAB;
using wab::TWABContact;
using wab::TWABDistList;

constexpr char DllPathKey[] = "Software\\Microsoft\\WAB\\DLLPath";

fs::path MakeTempDir()
{
    std::string pattern = (fs::temp_directory_path() / "quillfen-entries-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    return pattern;
}

std::string Text(const wab::TWABProps &entry, ULONG tag)
{
    return entry.GetProp(tag).ToTextLenient();
}

// What a user sees of a book: contacts by name and address, lists by name with the
// names of their members.
struct BookContents {
    std::multiset<std::string> contacts;
    std::map<std::string, std::multiset<std::string>> lists;

    friend bool operator==(const BookContents &, const BookContents &) = default;
};

std::ostream &operator<<(std::ostream &out, const BookContents &book)
{
    out << "contacts:";
    for (const auto &contact : book.contacts)
        out << " [" << contact << "]";
    for (const auto &[name, members] : book.lists) {
        out << "; list " << name << ":";
        for (const auto &member : members)
            out << " [" << member << "]";
    }
    return out;
}

BookContents Read(const TWAB &book)
{
    BookContents contents;
    for (int i = 0; i < book.ContactCount(); ++i) {
        const TWABContact &contact = *book.Contacts(i);
        contents.contacts.insert(Text(contact, PR_DISPLAY_NAME) + " <" + Text(contact, PR_EMAIL_ADDRESS) + ">");
    }
    for (int i = 0; i < book.DistListCount(); ++i) {
        const TWABDistList &list = *book.DistLists(i);
        auto &members = contents.lists[Text(list, PR_DISPLAY_NAME)];
        for (int m = 0; m < list.MemberCount(); ++m)
            members.insert(Text(*list.Members(m), PR_DISPLAY_NAME));
    }
    return contents;
}

TWABContact *AddContact(TWAB &book, const std::string &name, const std::string &email)
{
    TWABContact *contact = book.NewContact();
    contact->SetProp(PR_DISPLAY_NAME, Variant::FromString(name));
    contact->SetProp(PR_EMAIL_ADDRESS, Variant::FromString(email));
    contact->SaveProps();
    return contact;
}

TWABDistList *AddList(TWAB &book, const std::string &name)
{
    TWABDistList *list = book.NewDistList();
    list->SetProp(PR_DISPLAY_NAME, Variant::FromString(name));
    return list;
}

int IndexOfContact(const TWAB &book, const std::string &name)
{
    for (int i = 0; i < book.ContactCount(); ++i)
        if (Text(*book.Contacts(i), PR_DISPLAY_NAME) == name)
            return i;
    return -1;
}

int IndexOfList(const TWAB &book, const std::string &name)
{
    for (int i = 0; i < book.DistListCount(); ++i)
        if (Text(*book.DistLists(i), PR_DISPLAY_NAME) == name)
            return i;
    return -1;
}

int IndexOfMember(const TWABDistList &list, const std::string &name)
{
    for (int i = 0; i < list.MemberCount(); ++i)
        if (Text(*list.Members(i), PR_DISPLAY_NAME) == name)
            return i;
    return -1;
}

class RealBookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = MakeTempDir();
        platform::RedirectHives(dir_);
        ASSERT_TRUE(platform::WriteRegistryValue(platform::Hive::Machine, DllPathKey, "",
                                                 platform::RegValue::String(QUILLFEN_ADDRBOOK_PATH)));
        // The test holds one load of its own, so the library stays in memory across
        // every close and its diagnostics can be read afterwards.
        ASSERT_TRUE(wab::LoadWabLibrary());
        diagnostics_ =
            reinterpret_cast<LPWABDIAGNOSTICS>(GetProcAddress(wab::WabLibHandle, WAB_DIAGNOSTICS_ENTRY));
        ASSERT_NE(diagnostics_, nullptr);
        bookPath_ = (dir_ / "book.wab").string();
    }

    void TearDown() override
    {
        wab::UnloadWabLibrary();
        EXPECT_FALSE(wab::WabLibraryLoaded());
        platform::RedirectHives({});
        fs::remove_all(dir_);
    }

    std::unique_ptr<TWAB> Open() { return std::make_unique<TWAB>(bookPath_); }

    void Close(std::unique_ptr<TWAB> &book)
    {
        book.reset();
        EXPECT_EQ(wab::WABObject, nullptr);
        WAB_DIAGNOSTICS live{sizeof(WAB_DIAGNOSTICS), 0, 0};
        ASSERT_EQ(diagnostics_(&live), S_OK);
        EXPECT_EQ(live.cLiveObjects, 0u);
        EXPECT_EQ(live.cLiveBlocks, 0u);
    }

    // Every member of every list is the very object of the book's contact list.
    static void ExpectMembersShared(const TWAB &book)
    {
        for (int i = 0; i < book.DistListCount(); ++i) {
            const TWABDistList &list = *book.DistLists(i);
            for (int m = 0; m < list.MemberCount(); ++m) {
                const int index = book.FindContact(list.Members(m)->EntryID());
                ASSERT_GE(index, 0);
                EXPECT_EQ(book.Contacts(index), list.Members(m));
            }
        }
    }

    fs::path dir_;
    std::string bookPath_;
    LPWABDIAGNOSTICS diagnostics_ = nullptr;
};

TEST_F(RealBookTest, ContactsGroupsAndMembershipSurviveReopening)
{
    auto book = Open();
    EXPECT_EQ(book->ContactCount(), 0);
    TWABContact *ann = AddContact(*book, "Ann", "ann@example.org");
    TWABContact *bob = AddContact(*book, "Bob", "bob@example.org");
    TWABContact *cy = AddContact(*book, "Cy", "cy@example.org");

    TWABDistList *friends = AddList(*book, "Friends");
    friends->SaveList();
    EXPECT_EQ(friends->AddMember(ann), 0);
    EXPECT_EQ(friends->AddMember(bob), 1);
    EXPECT_EQ(friends->AddMember(ann), 0); // already a member
    // The first member of a list never saved saves the list itself.
    TWABDistList *work = AddList(*book, "Work");
    EXPECT_EQ(work->AddMember(bob), 0);
    EXPECT_NE(work->EntryID().cb, 0u);
    EXPECT_EQ(work->AddMember(cy), 1);
    Close(book);

    const BookContents saved{
        {"Ann <ann@example.org>", "Bob <bob@example.org>", "Cy <cy@example.org>"},
        {{"Friends", {"Ann", "Bob"}}, {"Work", {"Bob", "Cy"}}},
    };
    book = Open();
    EXPECT_EQ(Read(*book), saved);
    ExpectMembersShared(*book);
    for (int i = 0; i < book->ContactCount(); ++i)
        EXPECT_EQ(book->FindContact(book->Contacts(i)->EntryID()), i);

    // Ann leaves Friends; Bob, a member of both lists, is deleted.
    TWABDistList *reopenedFriends = book->DistLists(IndexOfList(*book, "Friends"));
    TWABDistList *reopenedWork = book->DistLists(IndexOfList(*book, "Work"));
    reopenedFriends->RemoveMember(IndexOfMember(*reopenedFriends, "Ann"));
    book->DeleteContact(IndexOfContact(*book, "Bob"));
    EXPECT_EQ(reopenedFriends->MemberCount(), 0);
    ASSERT_EQ(reopenedWork->MemberCount(), 1);
    EXPECT_EQ(Text(*reopenedWork->Members(0), PR_DISPLAY_NAME), "Cy");
    const BookContents edited{
        {"Ann <ann@example.org>", "Cy <cy@example.org>"},
        {{"Friends", {}}, {"Work", {"Cy"}}},
    };
    EXPECT_EQ(Read(*book), edited);
    Close(book);

    book = Open();
    EXPECT_EQ(Read(*book), edited);
    ExpectMembersShared(*book);
    Close(book);
}

// Entries the library cannot read (one of an unknown kind, one whose name is stored as
// another type than its own) are left out and counted, everywhere they would appear;
// every other entry opens, lists its members and takes changes as before.
TEST_F(RealBookTest, UnreadableEntriesAreCountedAndTheOthersListed)
{
    auto book = Open();
    TWABContact *ann = AddContact(*book, "Ann", "ann@example.org");
    TWABContact *bob = AddContact(*book, "Bob", "bob@example.org");
    TWABContact *cy = AddContact(*book, "Cy", "cy@example.org");
    TWABDistList *team = AddList(*book, "Team");
    for (TWABContact *member : {ann, bob, cy})
        team->AddMember(member);
    AddList(*book, "Broken")->SaveList();
    Close(book);
    abtest::RunSql(bookPath_, "UPDATE entries SET kind = 99 WHERE name = 'Bob';"
                              "UPDATE props SET type = 3 WHERE id = 12289 AND entry IN "
                              "(SELECT id FROM entries WHERE name IN ('Cy', 'Broken'));");

    book = Open();
    EXPECT_EQ(book->UnreadableEntries(), 3);
    const BookContents left{{"Ann <ann@example.org>"}, {{"Team", {"Ann"}}}};
    EXPECT_EQ(Read(*book), left);
    ExpectMembersShared(*book);
    AddContact(*book, "Dee", "dee@example.org");
    Close(book);

    book = Open();
    EXPECT_EQ(book->UnreadableEntries(), 3);
    EXPECT_EQ(Read(*book), (BookContents{{"Ann <ann@example.org>", "Dee <dee@example.org>"}, {{"Team", {"Ann"}}}}));
    Close(book);
}

TEST_F(RealBookTest, EditsAndDeletionsReachTheFile)
{
    auto book = Open();
    AddContact(*book, "Ann", "ann@example.org");
    TWABContact *bob = AddContact(*book, "Bob", "bob@example.org");
    TWABDistList *team = AddList(*book, "Team");
    team->AddMember(bob);
    AddList(*book, "Empty")->SaveList();
    // Never saved: deleting it only drops the object.
    book->NewContact();
    book->NewDistList();
    book->DeleteContact(book->ContactCount() - 1);
    book->DeleteDistList(book->DistListCount() - 1);
    Close(book);

    book = Open();
    TWABContact *ann = book->Contacts(IndexOfContact(*book, "Ann"));
    ann->SetProp(PR_EMAIL_ADDRESS, Variant::FromString("ann@example.net"));
    ann->SaveProps();
    book->DeleteDistList(IndexOfList(*book, "Team"));
    Close(book);

    book = Open();
    const BookContents expected{
        {"Ann <ann@example.net>", "Bob <bob@example.org>"},
        {{"Empty", {}}},
    };
    EXPECT_EQ(Read(*book), expected);
    Close(book);
}

TEST_F(RealBookTest, FindContactFollowsNewSavedAndDeletedContacts)
{
    auto book = Open();
    TWABContact *ann = AddContact(*book, "Ann", "ann@example.org");
    TWABContact *bob = book->NewContact();
    TWABContact *cy = AddContact(*book, "Cy", "cy@example.org");
    // Bob learns his id only now, after he was indexed without one.
    bob->SetProp(PR_DISPLAY_NAME, Variant::FromString("Bob"));
    bob->SaveProps();
    EXPECT_EQ(book->FindContact(bob->EntryID()), 1);
    book->DeleteContact(0);
    EXPECT_EQ(book->FindContact(bob->EntryID()), 0);
    EXPECT_EQ(book->FindContact(cy->EntryID()), 1);
    EXPECT_EQ(book->ContactCount(), 2);
    (void)ann;
    Close(book);
}

// Two books open at once (another window's, or one kept while the next is opened):
// closing either leaves the other working, and the allocator goes with the last.
TEST_F(RealBookTest, TwoOpenBooksKeepWorkingWhicheverIsClosedFirst)
{
    const std::string otherPath = (dir_ / "other.wab").string();
    for (const bool firstClosesFirst : {true, false}) {
        SCOPED_TRACE(firstClosesFirst ? "first closed first" : "second closed first");
        fs::remove(bookPath_);
        fs::remove(otherPath);
        auto first = Open();
        auto second = std::make_unique<TWAB>(otherPath);
        AddContact(*first, "Ann", "ann@example.org");
        AddContact(*second, "Bob", "bob@example.org");
        std::unique_ptr<TWAB> &closed = firstClosesFirst ? first : second;
        std::unique_ptr<TWAB> &kept = firstClosesFirst ? second : first;
        closed.reset();
        ASSERT_NE(wab::WABObject, nullptr) << "the open book lost its allocator";

        TWABContact *cy = AddContact(*kept, "Cy", "cy@example.org");
        TWABDistList *team = AddList(*kept, "Team");
        team->AddMember(cy);
        Close(kept);

        const std::string keptName = firstClosesFirst ? "Bob <bob@example.org>" : "Ann <ann@example.org>";
        auto reopened = std::make_unique<TWAB>(firstClosesFirst ? otherPath : bookPath_);
        const BookContents expected{{keptName, "Cy <cy@example.org>"}, {{"Team", {"Cy"}}}};
        EXPECT_EQ(Read(*reopened), expected);
        Close(reopened);
    }
}

constexpr ULONG PR_TEST_NEVER = PROP_TAG(PT_SYSTIME, 0x8021);
constexpr ULONG PR_TEST_LATEST = PROP_TAG(PT_SYSTIME, 0x8022);

std::vector<std::uint64_t> StoredTimes(IMAPIProp &object)
{
    SizedSPropTagArray<2> tags{2, {PR_TEST_NEVER, PR_TEST_LATEST}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    EXPECT_EQ(object.GetProps(tags.get(), 0, &count, &values), S_OK);
    std::vector<std::uint64_t> times;
    for (ULONG i = 0; i < count; ++i)
        times.push_back(std::uint64_t{values[i].Value.ft.dwHighDateTime} << 32 | values[i].Value.ft.dwLowDateTime);
    wab::WABObject->FreeBuffer(values);
    return times;
}

// Times past the year 9999 (the largest file times, which often mean "never") do not
// keep the book from opening, and an edit of the contact leaves them as they were.
TEST_F(RealBookTest, BookWithTimesPastTheYear9999OpensAndKeepsThem)
{
    const std::vector<std::uint64_t> times{0x7FFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull};
    auto book = Open();
    TWABContact *ann = AddContact(*book, "Ann", "ann@example.org");
    SPropValue values[2]{};
    values[0].ulPropTag = PR_TEST_NEVER;
    values[1].ulPropTag = PR_TEST_LATEST;
    for (int i = 0; i < 2; ++i)
        values[i].Value.ft = FILETIME{static_cast<DWORD>(times[i] & 0xFFFFFFFFu), static_cast<DWORD>(times[i] >> 32)};
    ASSERT_EQ(ann->MailUser()->SetProps(2, values, nullptr), S_OK);
    ASSERT_EQ(ann->MailUser()->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    Close(book);

    book = Open();
    ann = book->Contacts(IndexOfContact(*book, "Ann"));
    EXPECT_TRUE(ann->GetProp(PR_TEST_NEVER).IsNull());
    EXPECT_TRUE(ann->GetProp(PR_TEST_LATEST).IsNull());
    ann->SetProp(PR_DISPLAY_NAME, Variant::FromString("Anna"));
    ann->SaveProps();
    Close(book);

    book = Open();
    TWABContact *anna = book->Contacts(IndexOfContact(*book, "Anna"));
    EXPECT_EQ(StoredTimes(*anna->MailUser()), times);
    Close(book);
}

// A value the library refuses is not reported as saved: the error names it, it stays
// modified, the file keeps the old value, and the values it took are saved.
TEST_F(RealBookTest, RefusedValueIsNamedAndTheFileKeepsTheOldOne)
{
    auto book = Open();
    TWABContact *ann = AddContact(*book, "Ann", "ann@example.org");
    ann->SetProp(PR_OBJECT_TYPE, Variant::FromInt(MAPI_DISTLIST));
    ann->SetProp(PR_COMMENT, Variant::FromString("kept"));
    try {
        ann->SaveProps();
        ADD_FAILURE() << "no error";
    } catch (const platform::EWabError &e) {
        EXPECT_EQ(e.Code(), MAPI_E_NO_ACCESS);
        EXPECT_STREQ(e.what(), "The address book refused the value of property 0x0FFE0003: Access to the address "
                               "book file was denied");
    }
    EXPECT_TRUE(ann->ModifiedAt(ann->IndexOfTag(PR_OBJECT_TYPE)));
    EXPECT_FALSE(ann->ModifiedAt(ann->IndexOfTag(PR_COMMENT)));
    Close(book);

    book = Open();
    ann = book->Contacts(IndexOfContact(*book, "Ann"));
    EXPECT_EQ(ann->GetProp(PR_OBJECT_TYPE).ToInt(), MAPI_MAILUSER);
    EXPECT_EQ(Text(*ann, PR_COMMENT), "kept");
    Close(book);
}

// Closing frees every object once, whatever happened to the book while it was open:
// shared members, a deleted member, entries never saved. What was saved is what the
// next opening reads, and nothing of the closed book stays alive in the library.
TEST_F(RealBookTest, ClosingAfterEditsFreesEverythingOnceAndKeepsWhatWasSaved)
{
    auto book = Open();
    for (const char *name : {"Ann", "Bob", "Cy", "Dee"})
        AddContact(*book, name, std::string(name) + "@example.org");
    for (const char *name : {"Team", "Club"}) {
        TWABDistList *list = AddList(*book, name);
        list->SaveList();
        for (int i = 0; i < book->ContactCount(); i += name[0] == 'T' ? 1 : 2)
            list->AddMember(book->Contacts(i));
    }
    Close(book);

    book = Open();
    ExpectMembersShared(*book);
    book->DeleteContact(IndexOfContact(*book, "Cy")); // a member of both lists
    book->NewContact();                                // never saved
    book->NewDistList()->SetProp(PR_DISPLAY_NAME, Variant::FromString("Draft"));
    const BookContents seen = Read(*book);
    Close(book);

    book = Open();
    ExpectMembersShared(*book);
    BookContents expected = seen;
    expected.contacts.erase(" <>");
    expected.lists.erase("Draft");
    EXPECT_EQ(Read(*book), expected);
    EXPECT_EQ(Read(*book).lists.at("Club"), (std::multiset<std::string>{"Ann"}));
    Close(book);
}

// ---------------------------------------------------------------------------------
// The library cannot be had
// ---------------------------------------------------------------------------------

class MissingLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = MakeTempDir();
        platform::RedirectHives(dir_);
        wab::WabLoadCount = 0;
    }
    void TearDown() override
    {
        wab::WabLoadCount = 0;
        platform::RedirectHives({});
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

std::string CannotLoad(const std::string &path)
{
    return "The address book library \"" + path + "\" could not be loaded or does not export WABOpen and WABOpenEx.";
}

void Register(const std::string &path)
{
    ASSERT_TRUE(platform::WriteRegistryValue(platform::Hive::Machine, DllPathKey, "",
                                             platform::RegValue::String(path)));
}

// No object results and no file is touched; the loader's count follows its own rules,
// with one unload for the one load the construction asked for.
TEST_F(MissingLibraryTest, ConstructionFailsWithOneSentenceNamingTheRegisteredPath)
{
    const std::string missing = (dir_ / "no-such-library.so").string();
    struct Case {
        const char *what;
        std::function<void()> setUp;
        std::string expected;
        int countAfter;
        bool loadedAfter;
    };
    const Case cases[] = {
        {"no key", [] {}, "No address book library is registered (Software\\Microsoft\\WAB\\DLLPath).", 1, false},
        {"a path that does not exist", [&] { Register(missing); }, CannotLoad(missing), 1, false},
        {"a library without WABOpen", [] { Register(TEST_WAB_OPEN_EX_ONLY); }, CannotLoad(TEST_WAB_OPEN_EX_ONLY), 0,
         false},
        {"a library without WABOpenEx, after a failed request", [] {
             Register(TEST_WAB_OPEN_ONLY);
             wab::WabLoadCount = 1;
         },
         CannotLoad(TEST_WAB_OPEN_ONLY), 0, false},
        // An earlier failed request left the count up, so the library stayed loaded
        // without WABOpen and the next load request succeeds.
        {"a library left loaded without WABOpen", [] {
             Register(TEST_WAB_OPEN_EX_ONLY);
             wab::WabLoadCount = 1;
             wab::LoadWabLibrary();
         },
         CannotLoad(TEST_WAB_OPEN_EX_ONLY), 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.setUp();
        try {
            TWAB book((dir_ / "book.wab").string());
            ADD_FAILURE() << "an address book object resulted";
        } catch (const platform::Exception &error) {
            EXPECT_EQ(error.what(), c.expected);
        }
        EXPECT_EQ(wab::WabLoadCount, c.countAfter);
        EXPECT_EQ(wab::WabLibraryLoaded(), c.loadedAfter);
        EXPECT_EQ(wab::WABObject, nullptr);
        EXPECT_FALSE(fs::exists(dir_ / "book.wab"));
        wab::FinalizeWabApi();
        wab::WabLoadCount = 0;
    }
}

// ---------------------------------------------------------------------------------
// Program end
// ---------------------------------------------------------------------------------

// Stands in front of the library's allocator and tells, when it is let go, whether the
// library is still loaded at that moment.
struct ReportingAllocator final : IWABObject {
    IWABObject *inner = nullptr;

    HRESULT QueryInterface(const IID &riid, void **ppvObject) override
    {
        return inner->QueryInterface(riid, ppvObject);
    }
    ULONG AddRef() override { return inner->AddRef(); }
    ULONG Release() override
    {
        std::fprintf(stderr, "allocator released, library loaded: %d\n", wab::WabLibraryLoaded() ? 1 : 0);
        return inner->Release();
    }
    HRESULT AllocateBuffer(ULONG cbSize, LPVOID *lppBuffer) override
    {
        return inner->AllocateBuffer(cbSize, lppBuffer);
    }
    HRESULT AllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID *lppBuffer) override
    {
        return inner->AllocateMore(cbSize, lpObject, lppBuffer);
    }
    HRESULT FreeBuffer(LPVOID lpBuffer) override { return inner->FreeBuffer(lpBuffer); }
};

// An allocator still held at program end is released while the library that made it
// is still loaded, and the library is forced out afterwards whatever its count.
TEST(ProgramEndTest, AllocatorIsReleasedBeforeTheLibraryIsForcedOut)
{
    const fs::path dir = MakeTempDir();
    EXPECT_EXIT(
        {
            platform::RedirectHives(dir);
            platform::WriteRegistryValue(platform::Hive::Machine, DllPathKey, "",
                                         platform::RegValue::String(QUILLFEN_ADDRBOOK_PATH));
            if (!wab::LoadWabLibrary())
                std::_Exit(2);
            IAddrBook *addrBook = nullptr;
            static ReportingAllocator allocator;
            std::string file = (dir / "book.wab").string();
            WAB_PARAM param{};
            param.cbSize = WAB_PARAM_SIZE;
            param.szFileName = file.data();
            if (FAILED(wab::WABOpen(&addrBook, &allocator.inner, &param, 0)))
                std::_Exit(3);
            addrBook->Release();
            wab::WABObject = &allocator;
            wab::WabLoadCount = 3;
            // The allocator and three loads are still held: the program end, in the
            // order the program entry takes it.
            wab::FinalizeWabObj();
            wab::FinalizeWabApi();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^allocator released, library loaded: 1\n$");
    fs::remove_all(dir);
}

} // namespace
