// Books written by the first version of the file format (no change tracking): opened,
// they are upgraded in one transaction with every entry counted as changed; where the
// upgrade cannot be made they open as before, read-only, and stay byte for byte as
// they were.

#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <sys/stat.h>

#include "ChangeReader.h"
#include "ChildProcess.h"
#include "FormerSchemas.h"
#include "Harness.h"
#include "SqliteFiles.h"

namespace abtest {
namespace {

namespace fs = std::filesystem;

constexpr HRESULT E_WRONG_VALUE = static_cast<HRESULT>(0x8FFF0001);

// A small version 1 book, in the tables that version made (FormerSchemas.h):
// Ann (with a comment and a UID), Bob, the list Team with Ann, and a contact
// deleted long ago, whose key is never to be used again.
constexpr const char *kVersionOneData = R"sql(
INSERT INTO book(id, file_id) VALUES (1, X'00112233445566778899AABBCCDDEEFF');
INSERT INTO entries(id, kind, name) VALUES (1, 6, 'Ann'), (2, 6, 'Bob'), (3, 8, 'Team'), (4, 6, 'Gone');
DELETE FROM entries WHERE id = 4;
INSERT INTO props(entry, id, type, value) VALUES
    (1, 12289, 30, CAST('Ann' AS BLOB)), (1, 12292, 30, CAST('likes tea' AS BLOB)),
    (1, 36609, 30, CAST('uid-ann' AS BLOB)),
    (2, 12289, 30, CAST('Bob' AS BLOB)),
    (3, 12289, 30, CAST('Team' AS BLOB));
INSERT INTO members(list, member) VALUES (3, 1);
PRAGMA application_id = 1363561550;
PRAGMA user_version = 1;
)sql";

const std::vector<BYTE> kFileId{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

void MakeVersionOneBook(const fs::path &file)
{
    RunSql(file, std::string(kVersionOneTables) + kVersionOneData);
    ASSERT_EQ(QueryNumber(file, "PRAGMA user_version"), 1);
}

// The identifier the library gives record key of kind in the fixture's file.
Id FixtureId(BYTE kind, BYTE key)
{
    Id id{'Q', 'F', 'E', 1, kind, 0, 0, 0};
    id.insert(id.end(), kFileId.begin(), kFileId.end());
    id.push_back(key);
    id.insert(id.end(), 7, 0);
    return id;
}

const Id kAnn = FixtureId(MAPI_MAILUSER, 1);
const Id kBob = FixtureId(MAPI_MAILUSER, 2);
const Id kTeam = FixtureId(MAPI_DISTLIST, 3);

TEST_F(BookTest, VersionOneBookIsUpgradedWithEveryEntryChanged)
{
    const fs::path file = Path("old.wab");
    MakeVersionOneBook(file);
    {
        Session session(file);
        ASSERT_EQ(session.status, S_OK);
        EXPECT_EQ(ContainerRows(session), (std::vector<Row>{{MAPI_MAILUSER, kAnn, "Ann"},
                                                            {MAPI_MAILUSER, kBob, "Bob"},
                                                            {MAPI_DISTLIST, kTeam, "Team"}}));
        EXPECT_EQ(GetString(session.OpenContact(kAnn).get(), session.wab.get(), PR_COMMENT), "likes tea");
        EXPECT_EQ(Names(MemberRows(session, kTeam)), std::vector<std::string>{"Ann"});
        auto changes = ChangesOf(session);
        ASSERT_TRUE(changes);
        EXPECT_EQ(StampOf(changes.get()), 1);
        const auto rows = ChangesSince(session, changes.get(), 0);
        ASSERT_EQ(IdsOf(rows), (std::vector<Id>{kAnn, kBob, kTeam}));
        for (const ChangeRow &row : rows)
            EXPECT_EQ(row.stamp, 1);
        EXPECT_EQ(rows[2].type, ULONG(MAPI_DISTLIST));
        EXPECT_TRUE(TombstonesSince(session, changes.get(), 0).empty()) << "what went before is not known";
    }
    EXPECT_EQ(QueryNumber(file, "PRAGMA user_version"), 3);
    EXPECT_EQ(IntegrityCheck(file), "ok");
    // The same step indexes every entry for look-ups.
    EXPECT_EQ(QueryNumber(file, "SELECT count(*) FROM find_texts"), 3);

    // Opened again, nothing is upgraded twice; the UID the old file held reaches the
    // tombstone, and new entries still never take a key used before.
    Session session(file);
    ASSERT_EQ(session.status, S_OK);
    auto changes = ChangesOf(session);
    ASSERT_TRUE(changes);
    EXPECT_EQ(StampOf(changes.get()), 1);
    ASSERT_EQ(session.Delete({kAnn}), S_OK);
    const Id cy = session.NewContact("Cy");
    EXPECT_EQ(cy[24], 5);
    const auto tombstones = TombstonesSince(session, changes.get(), 1);
    ASSERT_EQ(tombstones.size(), 1u);
    EXPECT_EQ(tombstones[0].uid, "uid-ann");
    EXPECT_EQ(IdsOf(ChangesSince(session, changes.get(), 1)), (std::vector<Id>{kTeam, cy}));
}

struct OlderFileRefused {
    const char *name;
    const char *sql; // run on the version 1 book
    HRESULT expected;
};

const OlderFileRefused kRefused[] = {
    {"NewerVersion", "PRAGMA user_version = 4", WAB_E_NEWER_FORMAT},
    {"ForeignTrigger", "CREATE TRIGGER spy AFTER INSERT ON entries BEGIN DELETE FROM props; END", MAPI_E_CORRUPT_DATA},
    {"VersionTwoWithoutItsTables", "PRAGMA user_version = 2", MAPI_E_CORRUPT_DATA},
    {"VersionThreeWithoutItsTables", "PRAGMA user_version = 3", MAPI_E_CORRUPT_DATA},
    {"EntriesWithADefaultOfItsOwn",
     "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, 'name TEXT NOT NULL', "
     "'name TEXT NOT NULL DEFAULT (zeroblob(1000))') WHERE name = 'entries'",
     MAPI_E_CORRUPT_DATA},
    {"IndexOnOtherColumns", "DROP INDEX members_by_member; CREATE INDEX members_by_member ON members(list)",
     MAPI_E_CORRUPT_DATA},
};

class RefusedOlderFileTest : public BookTest, public ::testing::WithParamInterface<OlderFileRefused> {};

TEST_P(RefusedOlderFileTest, IsNeitherOpenedNorUpgraded)
{
    const fs::path file = Path("old.wab");
    MakeVersionOneBook(file);
    RunSql(file, GetParam().sql);
    const auto before = ReadFileBytes(file);
    {
        Session session(file);
        EXPECT_EQ(session.status, GetParam().expected);
        EXPECT_FALSE(session.book);
    }
    EXPECT_EQ(ReadFileBytes(file), before);
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedOlderFileTest, ::testing::ValuesIn(kRefused),
                         [](const auto &test) { return std::string(test.param.name); });

// What stands in the way of the upgrade: nothing of it reaches the file, and the book
// opens as it did before, read-only.
struct Hindrance {
    const char *name;
    // Sets it up before the file's bytes are taken; what it returns holds it until gone.
    std::function<std::unique_ptr<Child>(const fs::path &dir, const fs::path &file)> make;
    bool asOrdinaryUser;
};

std::unique_ptr<Child> Holder(const char *mode, const fs::path &file, const char *said)
{
    auto child = std::make_unique<Child>(std::vector<std::string>{QUILLFEN_ADDRBOOK_HELPER, mode, file.string()});
    EXPECT_EQ(child->ReadLine(), said);
    return child;
}

const Hindrance kHindrances[] = {
    {"ReadOnlyFile",
     [](const fs::path &, const fs::path &file) {
         fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         return std::unique_ptr<Child>();
     },
     true},
    {"ReadOnlyFolder",
     [](const fs::path &dir, const fs::path &file) {
         fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
         fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
         return std::unique_ptr<Child>();
     },
     true},
    {"AnotherWriterHoldsTheLock",
     [](const fs::path &, const fs::path &file) { return Holder("hold-lock", file, "locked"); }, false},
    // The upgrade is written and then cannot commit: it is rolled back.
    {"AnotherReaderHoldsTheFile",
     [](const fs::path &, const fs::path &file) { return Holder("hold-read", file, "reading"); }, false},
};

void PrintTo(const Hindrance &hindrance, std::ostream *out) { *out << hindrance.name; }

std::vector<HRESULT> OpenAsBefore(const fs::path &file)
{
    std::vector<HRESULT> statuses;
    {
        Session session(file);
        statuses.push_back(session.status);
        if (session.status != S_OK)
            return statuses;
        statuses.push_back(Names(ContainerRows(session)) == std::vector<std::string>{"Ann", "Bob", "Team"}
                               ? S_OK
                               : E_WRONG_VALUE);
        statuses.push_back(GetString(session.OpenContact(kAnn).get(), session.wab.get(), PR_COMMENT) == "likes tea"
                               ? S_OK
                               : E_WRONG_VALUE);
        ULONG type = 0;
        Ref<IUnknown> object;
        statuses.push_back(session.Open(kBob, MAPI_MODIFY, type, object));
        void *changes = nullptr;
        statuses.push_back(session.book->QueryInterface(IID_IQuillfenChanges, &changes));
        if (changes != nullptr)
            static_cast<IUnknown *>(changes)->Release();
    }
    statuses.push_back(LiveObjects() == 0 && LiveBlocks() == 0 ? S_OK : E_WRONG_VALUE);
    return statuses;
}

class HinderedUpgradeTest : public BookTest, public ::testing::WithParamInterface<Hindrance> {};

TEST_P(HinderedUpgradeTest, LeavesTheFileAsItWasAndOpensItReadOnly)
{
    const fs::path file = Path("old.wab");
    MakeVersionOneBook(file);
    fs::permissions(Dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    auto holder = GetParam().make(Dir(), file);
    const auto before = ReadFileBytes(file);
    const bool ordinary = GetParam().asOrdinaryUser;
    // The ordinary user may not reach the build tree (a clone in root's home): the
    // child must find the library loaded already.
    Lib();
    const auto statuses = InChildProcess([&] {
        // Permissions do not hold back the superuser: drop to an ordinary user first.
        if (ordinary && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return std::vector<HRESULT>{E_WRONG_VALUE};
        return OpenAsBefore(file);
    });
    const std::vector<HRESULT> expected{
        S_OK,                           // open
        S_OK,                           // every entry listed
        S_OK,                           // properties read
        MAPI_E_NO_ACCESS,               // nothing may change it untracked
        MAPI_E_INTERFACE_NOT_SUPPORTED, // no change tracking
        S_OK,                           // nothing left alive
    };
    EXPECT_EQ(statuses, expected);
    EXPECT_EQ(ReadFileBytes(file), before);
    EXPECT_FALSE(fs::exists(file.string() + "-journal"));

    // Once nothing stands in the way, the next open upgrades it.
    holder.reset();
    fs::permissions(Dir(), fs::perms::owner_all);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    {
        Session session(file);
        ASSERT_EQ(session.status, S_OK);
        auto changes = ChangesOf(session);
        ASSERT_TRUE(changes);
        EXPECT_EQ(ChangesSince(session, changes.get(), 0).size(), 3u);
    }
    EXPECT_EQ(QueryNumber(file, "PRAGMA user_version"), 3);
}

INSTANTIATE_TEST_SUITE_P(Hindrances, HinderedUpgradeTest, ::testing::ValuesIn(kHindrances),
                         [](const auto &test) { return std::string(test.param.name); });

// Two programs opening the same old book at once: whichever gets the lock first
// upgrades it, the other finds it upgraded once it has the lock, and both may write.
TEST_F(BookTest, TwoProcessesOpeningAtOnceUpgradeOnce)
{
    const fs::path file = Path("old.wab");
    MakeVersionOneBook(file);
    auto holder = Holder("hold-lock", file, "locked");
    const auto openAndTrack = [&] {
        return StartInChildProcess([&] {
            Session session(file);
            void *changes = nullptr;
            const HRESULT tracked = session.status == S_OK
                                        ? session.book->QueryInterface(IID_IQuillfenChanges, &changes)
                                        : session.status;
            if (changes != nullptr)
                static_cast<IUnknown *>(changes)->Release();
            ULONG type = 0;
            Ref<IUnknown> bob;
            const HRESULT writable = session.status == S_OK ? session.Open(kBob, MAPI_MODIFY, type, bob) : session.status;
            return std::vector<HRESULT>{session.status, tracked, writable};
        });
    };
    // Both wait for the holder's lock, then for each other's.
    const ForkedBody first = openAndTrack();
    const ForkedBody second = openAndTrack();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    holder.reset();
    EXPECT_EQ(StatusesOf(first), (std::vector<HRESULT>{S_OK, S_OK, S_OK}));
    EXPECT_EQ(StatusesOf(second), (std::vector<HRESULT>{S_OK, S_OK, S_OK}));
    EXPECT_EQ(QueryNumber(file, "PRAGMA user_version"), 3);
    EXPECT_EQ(QueryNumber(file, "SELECT count(*) FROM entry_stamps WHERE stamp = 1"), 3);
    EXPECT_EQ(QueryNumber(file, "SELECT stamp FROM change_clock"), 1);
}

} // namespace
} // namespace abtest
