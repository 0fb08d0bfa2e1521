// The change tracking of a book through the access layer, against the real library on
// temporary files: plain values out, the access layer's errors for failures, and no
// live object or block in the library once the book is closed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "DynLib.h"
#include "Errors.h"
#include "Registry.h"
#include "WabApi.h"
#include "WabChanges.h"
#include "WabObj.h"

namespace {

namespace fs = std::filesystem;
using platform::Variant;
using wab::TEntryId;
using wab::TWAB;
using wab::TWABChanges;
using wab::TWABContact;
using wab::TWABSyncItem;

constexpr char DllPathKey[] = "Software\\Microsoft\\WAB\\DLLPath";

// mkdtemp replaces the six X characters in the string's own buffer, so the returned pattern is the
// path of the folder just created. A failure is thrown because gtest's ASSERT macros cannot be
// used in a function that returns a value.
fs::path MakeTempDir()
{
    std::string pattern = (fs::temp_directory_path() / "quillfen-changes-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    return pattern;
}

// Copies the bytes out of the entry, so the id stays usable after the entry is deleted or its book
// is closed. The tests rely on both.
TEntryId IdOf(const wab::TWABProps &entry)
{
    const SBinary id = entry.EntryID();
    return TEntryId(id.lpb, id.lpb + id.cb);
}

// The result only points into the given id and owns nothing, so the id must outlive every use of
// it. The const_cast is there because SBinary holds a non-const pointer.
SBinary Bin(const TEntryId &id) { return {static_cast<ULONG>(id.size()), const_cast<LPBYTE>(id.data())}; }

// Turns a raised EWabError into its code and gives S_OK when nothing is raised. Any other
// exception type passes through and fails the test.
HRESULT CodeOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const platform::EWabError &error) {
        return error.Code();
    }
    return S_OK;
}

class ChangesRealTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = MakeTempDir();
        // The hives must point at the temporary folder before the path is written, and the path
        // must be written before the load that looks it up.
        platform::RedirectHives(dir_);
        ASSERT_TRUE(platform::WriteRegistryValue(platform::Hive::Machine, DllPathKey, "",
                                                 platform::RegValue::String(QUILLFEN_ADDRBOOK_PATH)));
        // One load of the test's own keeps the library, and its diagnostics, in memory.
        ASSERT_TRUE(wab::LoadWabLibrary());
        // This function lives inside the library, so the pointer is good only while the load taken
        // above is held.
        diagnostics_ =
            reinterpret_cast<LPWABDIAGNOSTICS>(GetProcAddress(wab::WabLibHandle, WAB_DIAGNOSTICS_ENTRY));
        ASSERT_NE(diagnostics_, nullptr);
    }

    void TearDown() override
    {
        wab::UnloadWabLibrary();
        platform::RedirectHives({});
        fs::remove_all(dir_);
    }

    std::unique_ptr<TWAB> Open(const std::string &name = "book.wab")
    {
        return std::make_unique<TWAB>((dir_ / name).string());
    }

    // Call this only after the book has been reset, since an open book still holds library
    // objects. The structure carries its own size in its first field.
    void ExpectNothingAlive()
    {
        WAB_DIAGNOSTICS live{sizeof(WAB_DIAGNOSTICS), 0, 0};
        ASSERT_EQ(diagnostics_(&live), S_OK);
        EXPECT_EQ(live.cLiveObjects, 0u);
        EXPECT_EQ(live.cLiveBlocks, 0u);
    }

    // The contact is saved before it is returned, so callers can read its entry id at once. An
    // empty uid leaves PR_QUILLFEN_UID unset rather than storing an empty text.
    static TWABContact *AddContact(TWAB &book, const std::string &name, const std::string &uid = {})
    {
        TWABContact *contact = book.NewContact();
        contact->SetProp(PR_DISPLAY_NAME, Variant::FromString(name));
        if (!uid.empty())
            contact->SetProp(PR_QUILLFEN_UID, Variant::FromString(uid));
        contact->SaveProps();
        return contact;
    }

    fs::path dir_;
    LPWABDIAGNOSTICS diagnostics_ = nullptr;
};

TEST_F(ChangesRealTest, ChangesTombstonesAndBookkeepingAsPlainValues)
{
    auto book = Open();
    const TEntryId ann = IdOf(*AddContact(*book, "Ann", "uid-ann"));
    const TEntryId bob = IdOf(*AddContact(*book, "Bob"));
    TEntryId team;
    {
        // The inner block destroys the change tracker before the book is reset and the live counts
        // are checked.
        TWABChanges changes(*book);
        const auto changed = changes.ChangesSince(0);
        ASSERT_EQ(changed.size(), 2u);
        EXPECT_EQ(changed[0].EntryId, ann);
        EXPECT_EQ(changed[1].EntryId, bob);
        EXPECT_EQ(changed[1].ObjType, ULONG(MAPI_MAILUSER));
        EXPECT_LT(changed[0].Stamp, changed[1].Stamp);
        EXPECT_EQ(changes.Stamp(), changed[1].Stamp);
        EXPECT_EQ(changes.EntryStamp(Bin(bob)), changed[1].Stamp);

        // The stamp serves as an exclusive lower bound: Bob's last change carries exactly this
        // stamp, so ChangesSince(before) leaves him out and returns the new list alone.
        const std::int64_t before = changes.Stamp();
        wab::TWABDistList *list = book->NewDistList();
        list->SetProp(PR_DISPLAY_NAME, Variant::FromString("Team"));
        list->SaveList();
        team = IdOf(*list);
        book->DeleteContact(0); // Ann
        const auto after = changes.ChangesSince(before);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].EntryId, team);
        EXPECT_EQ(after[0].ObjType, ULONG(MAPI_DISTLIST));
        // A deleted entry moves from the changes to the tombstones, which still give its id and
        // the uid it was saved with.
        const auto gone = changes.TombstonesSince(before);
        ASSERT_EQ(gone.size(), 1u);
        EXPECT_EQ(gone[0].EntryId, ann);
        EXPECT_EQ(gone[0].Uid, "uid-ann");
        EXPECT_EQ(changes.EntryStamp(Bin(ann)), std::nullopt);

        // Ann is already deleted here, yet her sync item is accepted and is read back after the
        // book is reopened.
        changes.SetSyncItem(Bin(ann), {"/dav/ann.vcf", "\"1\"", 7});
        changes.SetSyncItem(Bin(bob), {"/dav/bob.vcf", "\"2\"", 8});
        // Bob's item already holds this href, and one href cannot belong to two entries.
        EXPECT_EQ(CodeOf([&] { changes.SetSyncItem(Bin(team), {"/dav/bob.vcf", "", 9}); }), MAPI_E_COLLISION);
        changes.DeleteSyncItem(Bin(bob));
        changes.SetSetting("server", "https://dav.example.org/");
        changes.SetSetting("sync-token", "t1");
        // Setting nullopt removes the setting, so after reopening it reads as absent, not as an
        // empty text.
        changes.SetSetting("sync-token", std::nullopt);
        // The bound is inclusive: passing the stamp of Ann's tombstone drops that tombstone too.
        changes.ForgetTombstones(gone[0].Stamp);
        EXPECT_TRUE(changes.TombstonesSince(0).empty());
    }
    book.reset();
    ExpectNothingAlive();

    book = Open();
    {
        TWABChanges changes(*book);
        EXPECT_EQ(changes.SyncItem(Bin(ann)), (TWABSyncItem{"/dav/ann.vcf", "\"1\"", 7}));
        EXPECT_EQ(changes.SyncItem(Bin(bob)), std::nullopt);
        // The lookup by href still names Ann's id and object type although her contact is gone,
        // while Bob's deleted item no longer answers to his href.
        const auto owner = changes.FindByHref("/dav/ann.vcf");
        ASSERT_TRUE(owner);
        EXPECT_EQ(owner->EntryId, ann);
        EXPECT_EQ(owner->ObjType, ULONG(MAPI_MAILUSER));
        EXPECT_EQ(changes.FindByHref("/dav/bob.vcf"), std::nullopt);
        EXPECT_EQ(changes.Setting("server"), "https://dav.example.org/");
        EXPECT_EQ(changes.Setting("sync-token"), std::nullopt);
    }
    book.reset();
    ExpectNothingAlive();
}

TEST_F(ChangesRealTest, FailuresRaiseTheAccessLayersError)
{
    // Makes a well-formed entry id that belongs to another book file, so the errors below come
    // from the id being foreign and not from its being malformed.
    auto other = Open("other.wab");
    const TEntryId stranger = IdOf(*AddContact(*other, "Stranger"));
    other.reset();
    auto book = Open();
    {
        TWABChanges changes(*book);
        EXPECT_EQ(CodeOf([&] { changes.SetSyncItem(Bin(stranger), {"/dav/x.vcf", "", 1}); }), MAPI_E_INVALID_ENTRYID);
        EXPECT_EQ(CodeOf([&] { changes.SyncItem(Bin(stranger)); }), MAPI_E_INVALID_ENTRYID);
        EXPECT_EQ(CodeOf([&] { changes.Setting(""); }), MAPI_E_INVALID_PARAMETER);
        // CodeOf keeps only the code, so the call is repeated here to check the message text.
        // ADD_FAILURE catches the case where nothing is raised.
        try {
            changes.SetSyncItem(Bin(stranger), {"/dav/x.vcf", "", 1});
            ADD_FAILURE() << "no error raised";
        } catch (const platform::EWabError &error) {
            EXPECT_STREQ(error.what(), "The entry identifier is not valid for this address book");
        }
    }
    book.reset();
    ExpectNothingAlive();
}

} // namespace
