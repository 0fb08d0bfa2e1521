// The change tracking extension on the real library: stamps after every kind of write,
// tombstones with the UIDs entries had, changes made by another process, and the sync
// bookkeeping kept in the file.

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "ChangeReader.h"
#include "ChildProcess.h"
#include "Harness.h"
#include "SqliteFiles.h"

namespace abtest {
namespace {

namespace fs = std::filesystem;

constexpr HRESULT E_WRONG_VALUE = static_cast<HRESULT>(0x8FFF0001);

// Ann (with a UID) and Bob, and the list Team whose member is Ann.
struct World {
    // made stays empty until an operation that creates an entry fills it in, so comparing it with
    // a row's id matches nothing in the other operations.
    Id ann, bob, team, made;

    // The map is built afresh on each call, so "new" gives the id that made holds at that moment.
    // Ask for it after the operation has run.
    std::map<std::string, Id> Roles() const { return {{"ann", ann}, {"bob", bob}, {"team", team}, {"new", made}}; }
};

// Bob is left without a UID, which the tombstone test relies on to tell "no UID" from a stored
// one. All these writes raise the stamp, so a test must read its starting stamp after this call.
World MakeWorld(const Session &session)
{
    World world;
    world.ann = session.NewContact("Ann");
    world.bob = session.NewContact("Bob");
    world.team = session.NewList("Team");
    EXPECT_EQ(session.AddMember(world.team, world.ann), S_OK);
    auto ann = session.OpenContact(world.ann);
    EXPECT_EQ(SetString(ann.get(), PR_QUILLFEN_UID, "uid-ann"), S_OK);
    EXPECT_EQ(ann->SaveChanges(0), S_OK);
    return world;
}

// A failed set is returned at once and nothing is saved. KEEP_OPEN_READWRITE leaves the object
// usable, so a caller can set and save again on the same reference, as the tombstone test does
// with two UIDs in a row.
HRESULT SetAndSave(IMAPIProp *object, ULONG tag, const std::string &text)
{
    const HRESULT set = SetString(object, tag, text);
    return FAILED(set) ? set : object->SaveChanges(KEEP_OPEN_READWRITE);
}

HRESULT RemoveMember(const Session &session, const Id &list, const Id &member)
{
    // SBinary holds a non-const pointer, hence the cast. Both bin and entries merely point at the
    // caller's bytes, so member must outlive the DeleteEntries call.
    SBinary bin{static_cast<ULONG>(member.size()), const_cast<LPBYTE>(member.data())};
    const ENTRYLIST entries{1, &bin};
    return session.OpenList(list)->DeleteEntries(&entries, 0);
}

// One write and what it must leave behind, with entries named by their role in World because their
// ids are not known until the book has been made.
struct Operation {
    const char *name;
    // The World is passed by mutable reference so that a creating operation can store the new id
    // in made.
    std::function<HRESULT(const Session &, World &)> run;
    std::set<std::string> changed; // roles of the entries stamped
    std::set<std::string> deleted; // roles of the entries that left a tombstone
    ULONG newType = 0;             // the object type of a new entry
};

// An entry belongs in at most one of the two sets. A list that loses a deleted member is changed,
// but when list and member go in the same call the list appears just as deleted. Writes that alter
// nothing, such as adding a member twice, must still return S_OK and have both sets empty.
const Operation kOperations[] = {
    {"NewContact", [](const Session &s, World &w) { w.made = s.NewContact("Cy"); return S_OK; }, {"new"}, {},
     MAPI_MAILUSER},
    {"NewList", [](const Session &s, World &w) { w.made = s.NewList("Crew"); return S_OK; }, {"new"}, {},
     MAPI_DISTLIST},
    {"EditContact", [](const Session &s, World &w) { return SetAndSave(s.OpenContact(w.ann).get(), PR_COMPANY_NAME, "Acme"); },
     {"ann"}, {}},
    {"RenameList", [](const Session &s, World &w) { return SetAndSave(s.OpenList(w.team).get(), PR_DISPLAY_NAME, "Crew"); },
     {"team"}, {}},
    {"SaveWithNothingPending", [](const Session &s, World &w) { return s.OpenContact(w.bob)->SaveChanges(0); }, {}, {}},
    {"AddMember", [](const Session &s, World &w) { return s.AddMember(w.team, w.bob); }, {"team"}, {}},
    {"AddMemberAlreadyThere", [](const Session &s, World &w) { return s.AddMember(w.team, w.ann); }, {}, {}},
    {"RemoveMember", [](const Session &s, World &w) { return RemoveMember(s, w.team, w.ann); }, {"team"}, {}},
    {"DeleteContact", [](const Session &s, World &w) { return s.Delete({w.bob}); }, {}, {"bob"}},
    // The list loses a member, so its card on the server changes too.
    {"DeleteContactOfAList", [](const Session &s, World &w) { return s.Delete({w.ann}); }, {"team"}, {"ann"}},
    {"DeleteList", [](const Session &s, World &w) { return s.Delete({w.team}); }, {}, {"team"}},
    {"DeleteAListAndItsMember", [](const Session &s, World &w) { return s.Delete({w.ann, w.team}); }, {},
     {"ann", "team"}},
};

// GoogleTest finds this by argument lookup and prints the name for a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Operation &operation, std::ostream *out) { *out << operation.name; }

// The result is a set because the comparison is about which entries are reported; their order is
// checked separately. An unknown role makes at() throw, so a misspelt role in the table fails the
// test.
std::set<Id> IdsOfRoles(const World &world, const std::set<std::string> &roles)
{
    std::set<Id> ids;
    for (const std::string &role : roles)
        ids.insert(world.Roles().at(role));
    return ids;
}

// Each parameter runs as a test of its own with a fresh folder, so no operation sees the stamps or
// tombstones of another.
class StampTest : public BookTest, public ::testing::WithParamInterface<Operation> {};

// Runs one operation between two readings of the counter, then checks the change list, the
// tombstones and the per-entry stamps against the roles the table names.
TEST_P(StampTest, StampsExactlyTheEntriesTheWriteChanged)
{
    const Operation &operation = GetParam();
    Session session(Path("book.wab"));
    ASSERT_EQ(session.status, S_OK);
    World world = MakeWorld(session);
    auto changes = ChangesOf(session);
    ASSERT_TRUE(changes);
    const LONGLONG before = StampOf(changes.get());
    // The setup must already have moved the counter. From zero, the lists below would also contain
    // the setup's own writes.
    ASSERT_GT(before, 0);

    ASSERT_EQ(operation.run(session, world), S_OK);

    const LONGLONG after = StampOf(changes.get());
    const auto changed = ChangesSince(session, changes.get(), before);
    const auto deleted = TombstonesSince(session, changes.get(), before);
    const auto ids = IdsOf(changed);
    EXPECT_EQ(std::set<Id>(ids.begin(), ids.end()), IdsOfRoles(world, operation.changed));
    const auto gone = IdsOf(deleted);
    EXPECT_EQ(std::set<Id>(gone.begin(), gone.end()), IdsOfRoles(world, operation.deleted));
    // Both sides are booleans, so this checks two directions: the counter rises when something was
    // expected to change, and stands still when nothing was.
    EXPECT_EQ(after > before, !operation.changed.empty() || !operation.deleted.empty()) << before << " " << after;
    // previous starts at before and moves up with each row, which demands strictly rising stamps.
    // With before at 5, rows stamped 6 and 8 pass, while 5 first or 6 twice fails.
    LONGLONG previous = before;
    for (const ChangeRow &row : changed) {
        EXPECT_GT(row.stamp, previous) << "oldest change first, each after the last sync";
        EXPECT_LE(row.stamp, after);
        previous = row.stamp;
        LONGLONG own = 0;
        const auto &id = row.id;
        // The stamp looked up for a single entry must agree with the one in the list, since both
        // describe the same last change.
        EXPECT_EQ(changes->GetEntryStamp(static_cast<ULONG>(id.size()), id.data(), &own), S_OK);
        EXPECT_EQ(own, row.stamp);
        // The new entry is tested first because its type depends on the operation; of the others
        // Team is the one list, and the rest are contacts.
        const ULONG expectedType = row.id == world.made ? operation.newType
                                   : row.id == world.team ? MAPI_DISTLIST
                                                          : MAPI_MAILUSER;
        EXPECT_EQ(row.type, expectedType);
    }
    for (const TombstoneRow &row : deleted) {
        EXPECT_GT(row.stamp, before);
        EXPECT_LE(row.stamp, after);
        EXPECT_EQ(row.type, row.id == world.team ? MAPI_DISTLIST : MAPI_MAILUSER);
        LONGLONG own = 0;
        // A deleted entry has no stamp of its own any more; its last trace is the stamp in the
        // tombstone.
        EXPECT_EQ(changes->GetEntryStamp(static_cast<ULONG>(row.id.size()), row.id.data(), &own), MAPI_E_NOT_FOUND);
    }
    // Asking from the current stamp must give nothing, so the bound is exclusive: a sync that
    // remembers after does not get the same rows again.
    EXPECT_TRUE(ChangesSince(session, changes.get(), after).empty());
    EXPECT_TRUE(TombstonesSince(session, changes.get(), after).empty());
}

// The operation's name becomes the end of the test's name, so names in the table must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Writes, StampTest, ::testing::ValuesIn(kOperations),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(BookTest, NewBookIsOfTheLatestVersionWithNothingChanged)
{
    const fs::path file = Path("new.wab");
    {
        Session session(file);
        ASSERT_EQ(session.status, S_OK);
        auto changes = ChangesOf(session);
        ASSERT_TRUE(changes);
        EXPECT_EQ(StampOf(changes.get()), 0);
        EXPECT_TRUE(ChangesSince(session, changes.get(), 0).empty());
        EXPECT_TRUE(TombstonesSince(session, changes.get(), 0).empty());
    }
    // The file is queried directly after the inner scope has closed the session, so this reads
    // what the library left on disk.
    EXPECT_EQ(QueryNumber(file, "PRAGMA user_version"), 3);
    // The file carries no trigger of its own: the library's connections bring theirs.
    EXPECT_EQ(QueryNumber(file, "SELECT count(*) FROM sqlite_schema WHERE type = 'trigger'"), 0);
}

// By COM's identity rule, asking any interface of one object for IUnknown must give the same
// pointer, which is how two interface pointers are compared here.
TEST_F(BookTest, ChangesViewIsOneObjectWithTheBook)
{
    Session session(Path("book.wab"));
    ASSERT_EQ(session.status, S_OK);
    auto changes = ChangesOf(session);
    ASSERT_TRUE(changes);
    Ref<IUnknown> fromBook;
    Ref<IUnknown> fromChanges;
    ASSERT_EQ(session.book->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(fromBook.Out())), S_OK);
    ASSERT_EQ(changes->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(fromChanges.Out())), S_OK);
    EXPECT_EQ(fromBook.get(), fromChanges.get());
    // Starts as a non-null value so that the check below proves the refused call cleared it.
    void *other = reinterpret_cast<void *>(1);
    const IID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(changes->QueryInterface(unknown, &other), MAPI_E_INTERFACE_NOT_SUPPORTED);
    EXPECT_EQ(other, nullptr);
    // The view keeps the book open after the caller let go of it.
    session.book.Reset();
    EXPECT_EQ(StampOf(changes.get()), 0);
}

TEST_F(BookTest, TombstonesKeepTheUidsTheEntriesHad)
{
    Session session(Path("book.wab"));
    ASSERT_EQ(session.status, S_OK);
    const World world = MakeWorld(session);
    {
        // The last UID an entry had is the one its tombstone tells.
        auto team = session.OpenList(world.team);
        ASSERT_EQ(SetAndSave(team.get(), PR_QUILLFEN_UID, "uid-team-old"), S_OK);
        ASSERT_EQ(SetAndSave(team.get(), PR_QUILLFEN_UID, "uid-team"), S_OK);
    }
    auto changes = ChangesOf(session);
    ASSERT_TRUE(changes);
    // Read after the UID saves, so that the deletions are all that follows it.
    const LONGLONG start = StampOf(changes.get());
    ASSERT_EQ(session.Delete({world.bob}), S_OK);
    // Team goes before Ann, so deleting Ann finds no list to change and the last stamp belongs to
    // her tombstone.
    ASSERT_EQ(session.Delete({world.team}), S_OK);
    const LONGLONG middle = StampOf(changes.get());
    ASSERT_EQ(session.Delete({world.ann}), S_OK);

    const auto all = TombstonesSince(session, changes.get(), start);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, world.bob);
    // An entry that had no UID must give no value at all, not an empty string.
    EXPECT_EQ(all[0].uid, std::nullopt);
    EXPECT_EQ(all[1].id, world.team);
    EXPECT_EQ(all[1].uid, "uid-team");
    EXPECT_EQ(all[1].type, ULONG(MAPI_DISTLIST));
    EXPECT_EQ(all[2].id, world.ann);
    EXPECT_EQ(all[2].uid, "uid-ann");
    EXPECT_LT(all[0].stamp, all[1].stamp);
    EXPECT_LT(all[1].stamp, all[2].stamp);
    EXPECT_EQ(IdsOf(TombstonesSince(session, changes.get(), middle)), std::vector<Id>{world.ann});

    // A deleted entry stays deleted: its identifier opens nothing.
    ULONG type = 0;
    Ref<IUnknown> object;
    EXPECT_EQ(session.Open(world.ann, MAPI_BEST_ACCESS, type, object), MAPI_E_NOT_FOUND);

    // Forgetting includes the given stamp itself. If Bob, Team and Ann were stamped 8, 9 and 10
    // and middle is 9, the first two go and Ann's tombstone stays.
    ASSERT_EQ(changes->ForgetTombstones(middle), S_OK);
    EXPECT_EQ(IdsOf(TombstonesSince(session, changes.get(), 0)), std::vector<Id>{world.ann});
    EXPECT_EQ(StampOf(changes.get()), all[2].stamp) << "forgetting is no change of an entry";
}

// The counter is in the file: a change saved by another process is seen by a book that
// was open all along, and the next stamp given here comes after it.
TEST_F(BookTest, ChangeByAnotherProcessIsSeen)
{
    const fs::path file = Path("shared.wab");
    Session session(file);
    ASSERT_EQ(session.status, S_OK);
    const World world = MakeWorld(session);
    auto changes = ChangesOf(session);
    ASSERT_TRUE(changes);
    const LONGLONG before = StampOf(changes.get());

    // The child opens its own Session because an SQLite connection must not be carried across a
    // fork. A failed expectation in the child would not reach this process, so the outcomes travel
    // back as statuses.
    const auto statuses = InChildProcess([&] {
        Session other(file);
        // A single status can't equal the two expected below, so a failed open stops the test
        // there.
        if (other.status != S_OK)
            return std::vector<HRESULT>{other.status};
        const HRESULT edited = SetAndSave(other.OpenContact(world.bob).get(), PR_COMMENT, "from elsewhere");
        const HRESULT deleted = other.Delete({world.team});
        return std::vector<HRESULT>{edited, deleted};
    });
    ASSERT_EQ(statuses, (std::vector<HRESULT>{S_OK, S_OK}));

    const LONGLONG seen = StampOf(changes.get());
    // The session opened before the fork must notice the new value, so the counter can't be a
    // number it remembered from its own writes.
    EXPECT_GT(seen, before);
    EXPECT_EQ(IdsOf(ChangesSince(session, changes.get(), before)), std::vector<Id>{world.bob});
    EXPECT_EQ(IdsOf(TombstonesSince(session, changes.get(), before)), std::vector<Id>{world.team});
    ASSERT_EQ(SetAndSave(session.OpenContact(world.ann).get(), PR_COMMENT, "from here"), S_OK);
    const auto mine = ChangesSince(session, changes.get(), seen);
    ASSERT_EQ(IdsOf(mine), std::vector<Id>{world.ann});
    // Were stamps counted per connection, this one could repeat a number the child had used, and a
    // reader asking from seen would miss the edit.
    EXPECT_GT(mine[0].stamp, seen);
}

// A plain SQLite write outside the library is no concern of the stamps; a second
// connection of the library is, even one that knows nothing of the first.
TEST_F(BookTest, EveryConnectionOfTheLibraryCountsItsWrites)
{
    const fs::path file = Path("two.wab");
    Session first(file);
    Session second(file);
    ASSERT_EQ(first.status, S_OK);
    ASSERT_EQ(second.status, S_OK);
    const Id ann = first.NewContact("Ann");
    const Id bob = second.NewContact("Bob");
    auto changes = ChangesOf(first);
    ASSERT_TRUE(changes);
    // Starting from zero lists every change in the new book, so the exact comparison also shows
    // that each contact appears once, whichever connection wrote it.
    const auto rows = ChangesSince(first, changes.get(), 0);
    ASSERT_EQ(IdsOf(rows), (std::vector<Id>{ann, bob}));
    EXPECT_LT(rows[0].stamp, rows[1].stamp);
}

// Gives href and ETag, or no value when the entry has no item; any other failure also fails the
// test. synced is written on success alone, so after a missing item it keeps its former value.
std::optional<std::pair<std::string, std::string>> ItemOf(const Session &session, IQuillfenChanges *changes,
                                                          const Id &id, LONGLONG *synced = nullptr)
{
    Block<QF_SYNCITEM> item(session.wab.get());
    const HRESULT status = changes->GetSyncItem(static_cast<ULONG>(id.size()), id.data(), item.Out());
    if (status == MAPI_E_NOT_FOUND)
        return std::nullopt;
    EXPECT_EQ(status, S_OK);
    if (FAILED(status))
        return std::nullopt;
    if (synced != nullptr)
        *synced = item->llSyncedStamp;
    // The strings are copied here, before item goes out of scope and frees the block they came
    // from.
    return std::make_pair(std::string(item->lpszHref), std::string(item->lpszETag));
}

// href and etag stay plain pointers so that a test can pass null through to the library.
HRESULT SetItem(IQuillfenChanges *changes, const Id &id, const char *href, const char *etag, LONGLONG synced)
{
    return changes->SetSyncItem(static_cast<ULONG>(id.size()), id.data(), href, etag, synced);
}

// type is written even when nothing is found, so a caller then reads whatever the call left in
// found, which starts at zero.
std::optional<Id> FindHref(const Session &session, IQuillfenChanges *changes, const char *href, ULONG *type = nullptr)
{
    ULONG size = 0;
    Block<BYTE> id(session.wab.get());
    ULONG found = 0;
    const HRESULT status = changes->FindByHref(href, &size, id.Out(), &found);
    if (type != nullptr)
        *type = found;
    if (status == MAPI_E_NOT_FOUND)
        return std::nullopt;
    EXPECT_EQ(status, S_OK);
    // The id is raw bytes without a terminator, so its length comes from size, which is used only
    // after the call has succeeded.
    return Id(id.get(), id.get() + size);
}

std::optional<std::string> SettingOf(const Session &session, IQuillfenChanges *changes, const char *key)
{
    Block<char> value(session.wab.get());
    const HRESULT status = changes->GetSyncSetting(key, value.Out());
    if (status == MAPI_E_NOT_FOUND)
        return std::nullopt;
    EXPECT_EQ(status, S_OK);
    return std::string(value.get());
}

// Writes everything in one session, closes it, and reads it back in a second one, so the later
// checks depend on the file and not on memory. world and stamp are declared outside the inner
// scope to carry the expected values across.
TEST_F(BookTest, SyncItemsAndSettingsRoundTripAndSurviveReopening)
{
    const fs::path file = Path("sync.wab");
    World world;
    LONGLONG stamp = 0;
    {
        Session session(file);
        ASSERT_EQ(session.status, S_OK);
        world = MakeWorld(session);
        auto changes = ChangesOf(session);
        ASSERT_TRUE(changes);
        stamp = StampOf(changes.get());
        EXPECT_EQ(ItemOf(session, changes.get(), world.ann), std::nullopt);
        ASSERT_EQ(SetItem(changes.get(), world.ann, "/dav/ann.vcf", "\"e1\"", 3), S_OK);
        ASSERT_EQ(SetItem(changes.get(), world.team, "/dav/team.vcf", "", 4), S_OK);
        ASSERT_EQ(SetItem(changes.get(), world.bob, "/dav/bob.vcf", "\"b\"", 4), S_OK);
        // Replacing an item; an href belongs to one entry only.
        ASSERT_EQ(SetItem(changes.get(), world.ann, "/dav/ann.vcf", "\"e2\"", 5), S_OK);
        // The refused call must leave Ann's item as it was; the reopened book still shows her
        // second ETag and synced stamp 5, not the 6 given here.
        EXPECT_EQ(SetItem(changes.get(), world.bob, "/dav/ann.vcf", "\"x\"", 6), MAPI_E_COLLISION);
        ASSERT_EQ(changes->DeleteSyncItem(static_cast<ULONG>(world.bob.size()), world.bob.data()), S_OK);
        // Deleting an item that is already gone succeeds, so a caller may repeat the call.
        EXPECT_EQ(changes->DeleteSyncItem(static_cast<ULONG>(world.bob.size()), world.bob.data()), S_OK);
        // A deleted entry keeps its item until the server has been told.
        ASSERT_EQ(session.Delete({world.team}), S_OK);
        // Read again because the deletion above raised the counter; from here to the check only
        // settings are written.
        stamp = StampOf(changes.get());
        ASSERT_EQ(changes->SetSyncSetting("server", "https://dav.example.org/"), S_OK);
        ASSERT_EQ(changes->SetSyncSetting("collection", "/dav/old/"), S_OK);
        ASSERT_EQ(changes->SetSyncSetting("collection", "/dav/book/"), S_OK);
        ASSERT_EQ(changes->SetSyncSetting("sync-token", "tok-1"), S_OK);
        // A null value removes the setting, and after reopening it reads as not found instead of
        // empty.
        ASSERT_EQ(changes->SetSyncSetting("sync-token", nullptr), S_OK);
        EXPECT_EQ(StampOf(changes.get()), stamp) << "bookkeeping is not a change of an entry";
    }
    Session session(file);
    ASSERT_EQ(session.status, S_OK);
    auto changes = ChangesOf(session);
    ASSERT_TRUE(changes);
    LONGLONG synced = 0;
    EXPECT_EQ(ItemOf(session, changes.get(), world.ann, &synced), std::make_pair(std::string("/dav/ann.vcf"), std::string("\"e2\"")));
    EXPECT_EQ(synced, 5);
    // Team is deleted by now, yet its item is still found with its stamp, and the empty ETag comes
    // back as an empty string.
    EXPECT_EQ(ItemOf(session, changes.get(), world.team, &synced), std::make_pair(std::string("/dav/team.vcf"), std::string()));
    EXPECT_EQ(synced, 4);
    EXPECT_EQ(ItemOf(session, changes.get(), world.bob), std::nullopt);
    ULONG type = 0;
    EXPECT_EQ(FindHref(session, changes.get(), "/dav/ann.vcf", &type), world.ann);
    EXPECT_EQ(type, ULONG(MAPI_MAILUSER));
    EXPECT_EQ(FindHref(session, changes.get(), "/dav/team.vcf", &type), world.team);
    // The object type is still told for a deleted list, which can no longer be opened to ask.
    EXPECT_EQ(type, ULONG(MAPI_DISTLIST));
    EXPECT_EQ(FindHref(session, changes.get(), "/dav/bob.vcf"), std::nullopt);
    EXPECT_EQ(SettingOf(session, changes.get(), "server"), "https://dav.example.org/");
    EXPECT_EQ(SettingOf(session, changes.get(), "collection"), "/dav/book/");
    EXPECT_EQ(SettingOf(session, changes.get(), "sync-token"), std::nullopt);
    EXPECT_EQ(StampOf(changes.get()), stamp);
}

// Two kinds of refusal are kept apart: an id that isn't a contact or list id of this book is
// invalid, while a well-formed one with no entry behind it is not found.
TEST_F(BookTest, SyncBookkeepingRefusesWhatIsNotOfThisBook)
{
    Session other(Path("other.wab"));
    const Id foreign = other.NewContact("Stranger");
    Session session(Path("book.wab"));
    ASSERT_EQ(session.status, S_OK);
    const Id ann = session.NewContact("Ann");
    auto changes = ChangesOf(session);
    ASSERT_TRUE(changes);
    Id never = ann;
    never.back() ^= 0x40; // a key this file never gave out
    // The container's id comes from this very book, but it names no contact or list, so it can't
    // carry a sync item.
    const Id pab = session.PabId();
    struct Case {
        const char *name;
        HRESULT status;
        HRESULT expected;
    };
    // Both start as null and are handed to calls that must fail, so the checks at the end show
    // that no block was given out that would need freeing.
    LPQFSYNCITEM item = nullptr;
    LPSTR value = nullptr;
    // The calls run here, in order, while the array is being filled; the loop afterwards just
    // compares, so one wrong status doesn't hide the others.
    const Case cases[] = {
        {"foreign id", SetItem(changes.get(), foreign, "/a", "", 1), MAPI_E_INVALID_ENTRYID},
        {"container id", SetItem(changes.get(), pab, "/a", "", 1), MAPI_E_INVALID_ENTRYID},
        {"entry never there", SetItem(changes.get(), never, "/a", "", 1), MAPI_E_NOT_FOUND},
        {"empty href", SetItem(changes.get(), ann, "", "", 1), MAPI_E_INVALID_PARAMETER},
        {"null href", SetItem(changes.get(), ann, nullptr, "", 1), MAPI_E_INVALID_PARAMETER},
        {"null etag", SetItem(changes.get(), ann, "/a", nullptr, 1), MAPI_E_INVALID_PARAMETER},
        {"get foreign", changes->GetSyncItem(static_cast<ULONG>(foreign.size()), foreign.data(), &item),
         MAPI_E_INVALID_ENTRYID},
        {"null key", changes->SetSyncSetting(nullptr, "x"), MAPI_E_INVALID_PARAMETER},
        {"empty key", changes->GetSyncSetting("", &value), MAPI_E_INVALID_PARAMETER},
        {"null out", changes->GetStamp(nullptr), MAPI_E_INVALID_PARAMETER},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.status, c.expected) << c.name;
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(value, nullptr);
}

} // namespace
} // namespace abtest
