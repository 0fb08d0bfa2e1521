// Real processes: a writer killed at random moments, a second process holding the
// write lock, a full disk, a read-only file.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "Harness.h"
#include "SqliteFiles.h"

namespace abtest {
namespace {

namespace fs = std::filesystem;

// Reported by a child process for a value that was not the expected one.
constexpr HRESULT E_WRONG_VALUE = static_cast<HRESULT>(0x8FFF0001);

std::string Hex(const Id &id)
{
    std::string text;
    char digits[3];
    for (BYTE byte : id) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

long LastNumber(const std::string &output)
{
    long last = -1;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        last = std::stol(output.substr(start, end - start));
    return last;
}

// What the killed writers reported: the counter's last value they saw saved, how many
// rounds completed (each saved one new contact), how many of them were killed.
struct Progress {
    long counter = 0;
    long rounds = 0;
    long kills = 0;
};

void CheckConsistent(const fs::path &file, const Id &counter, const Progress &progress)
{
    Session session(file);
    ASSERT_EQ(session.status, S_OK);
    auto contact = session.OpenContact(counter);
    const std::string name = GetString(contact.get(), session.wab.get(), PR_DISPLAY_NAME);
    // One save wrote all three: they agree, whatever moment the kill came.
    EXPECT_EQ(GetString(contact.get(), session.wab.get(), PR_COMMENT), name);
    EXPECT_EQ(GetString(contact.get(), session.wab.get(), PR_SURNAME), name);
    const long saved = std::stol(name);
    EXPECT_GE(saved, progress.counter) << "a save the writer saw succeed was lost";
    EXPECT_LE(saved, progress.counter + 1);
    long created = 0;
    for (const Row &row : ContainerRows(session)) {
        if (row.id == counter)
            continue;
        ++created;
        EXPECT_EQ(GetString(session.OpenContact(row.id).get(), session.wab.get(), PR_COMMENT), row.name);
    }
    // Each kill may have left one new contact whose round was not reported.
    EXPECT_GE(created, progress.rounds);
    EXPECT_LE(created, progress.rounds + progress.kills);
}

long Lines(const std::string &output) { return static_cast<long>(std::count(output.begin(), output.end(), '\n')); }

TEST_F(BookTest, WriterKilledAtAnyMomentLeavesTheOldOrTheNewState)
{
    const fs::path file = Path("crash.wab");
    Id counter;
    {
        Session session(file);
        counter = session.NewContact("0");
        auto contact = session.OpenContact(counter);
        ASSERT_EQ(SetString(contact.get(), PR_COMMENT, "0"), S_OK);
        ASSERT_EQ(SetString(contact.get(), PR_SURNAME, "0"), S_OK);
        ASSERT_EQ(contact->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    }
    std::mt19937 random(20241215);
    std::uniform_int_distribution<int> delayMicros(0, 30000);
    Progress progress;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round));
        Child writer({QUILLFEN_ADDRBOOK_HELPER, "save-loop", QUILLFEN_ADDRBOOK_LIBRARY, file.string(), Hex(counter)});
        ASSERT_FALSE(writer.ReadLine().empty()) << "the writer did not start";
        usleep(static_cast<useconds_t>(delayMicros(random)));
        writer.Kill();
        const std::string &output = writer.ReadAll();
        progress.counter = LastNumber(output);
        progress.rounds += Lines(output);
        ++progress.kills;
        CheckConsistent(file, counter, progress);
        ASSERT_EQ(IntegrityCheck(file), "ok");
        // The next writer counts on from what is in the file.
        Session session(file);
        progress.counter = std::stol(NameOf(session, counter));
    }
}

TEST_F(BookTest, WriteWaitsForAnotherProcessThenReportsInUse)
{
    const fs::path file = Path("busy.wab");
    Session session(file);
    const Id ann = session.NewContact("Ann");
    auto contact = session.OpenContact(ann);
    ASSERT_EQ(SetString(contact.get(), PR_COMPANY_NAME, "Acme"), S_OK);
    {
        Child holder({QUILLFEN_ADDRBOOK_HELPER, "hold-lock", file.string()});
        ASSERT_EQ(holder.ReadLine(), "locked");
        EXPECT_EQ(Names(ContainerRows(session)), std::vector<std::string>{"Ann"}) << "reading goes on";
        EXPECT_EQ(contact->SaveChanges(KEEP_OPEN_READWRITE), MAPI_E_BUSY);
        EXPECT_EQ(session.Delete({ann}), MAPI_E_BUSY);
        EXPECT_EQ(GetString(contact.get(), session.wab.get(), PR_COMPANY_NAME), "Acme") << "still pending";
        holder.CloseInput();
        const int status = holder.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(contact->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    Session again(file);
    EXPECT_EQ(GetString(again.OpenContact(ann).get(), again.wab.get(), PR_COMPANY_NAME), "Acme");
    EXPECT_EQ(IntegrityCheck(file), "ok");
}

// A process that read in its transaction and then took the write lock: the save must
// wait for it to commit. A save that read first in a transaction of its own could not
// wait (both would hold the file against each other) and would fail at once.
TEST_F(BookTest, WriteWaitsForAReaderThatTookTheWriteLock)
{
    const fs::path file = Path("wait.wab");
    Session session(file);
    const Id ann = session.NewContact("Ann");
    auto contact = session.OpenContact(ann);
    ASSERT_EQ(SetString(contact.get(), PR_COMPANY_NAME, "Acme"), S_OK);
    Child writer({QUILLFEN_ADDRBOOK_HELPER, "read-then-write", file.string()});
    ASSERT_EQ(writer.ReadLine(), "writing");
    EXPECT_EQ(contact->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    const int status = writer.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process could not commit";
    Session again(file);
    EXPECT_EQ(GetString(again.OpenContact(ann).get(), again.wab.get(), PR_COMPANY_NAME), "Acme");
}

// A journal left by a save that died can only be played back and removed with write
// access to the file and its folder; until then every open says so, and afterwards
// the book is as it was before that save.
TEST_F(BookTest, InterruptedSaveNeedsAWritableFileAndFolderToRecover)
{
    const fs::path file = Path("book.wab");
    const fs::path journal = file.string() + "-journal";
    {
        Session session(file);
        session.NewContact("Ann");
    }
    Child writer({QUILLFEN_ADDRBOOK_HELPER, "interrupted-save", file.string()});
    ASSERT_EQ(writer.Wait(), 0);
    ASSERT_TRUE(fs::exists(journal));

    const auto everyone = [](bool write) {
        const fs::perms read = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
        return write ? read | fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write : read;
    };
    fs::permissions(Dir(), everyone(false) | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(journal, everyone(true));
    for (const bool fileWritable : {true, false}) {
        SCOPED_TRACE(fileWritable ? "writable file" : "read-only file");
        fs::permissions(file, everyone(fileWritable));
        const auto statuses = InChildProcess([&] {
            // Permissions do not hold back the superuser: drop to an ordinary user first.
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                return std::vector<HRESULT>{E_WRONG_VALUE};
            return std::vector<HRESULT>{Session(file).status, Session(file).status};
        });
        EXPECT_EQ(statuses, (std::vector<HRESULT>{WAB_E_RECOVERY_NEEDS_WRITE, WAB_E_RECOVERY_NEEDS_WRITE}));
        EXPECT_TRUE(fs::exists(journal));
    }
    fs::permissions(Dir(), fs::perms::owner_all);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    Session session(file);
    ASSERT_EQ(session.status, S_OK);
    EXPECT_EQ(Names(ContainerRows(session)), std::vector<std::string>{"Ann"});
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(IntegrityCheck(file), "ok");
}

// A full disk as SQLite meets it: a write that would make a file longer fails with
// ENOSPC; overwriting what is there still works. Set through SQLite's own hook for
// its system calls, in a child process only.
bool fullDisk = false;
sqlite3_syscall_ptr realPwrite = nullptr;

ssize_t PwriteOnFullDisk(int fd, const void *bytes, size_t count, off_t offset)
{
    struct stat info {};
    if (fullDisk && fstat(fd, &info) == 0 && offset + static_cast<off_t>(count) > info.st_size) {
        errno = ENOSPC;
        return -1;
    }
    return reinterpret_cast<ssize_t (*)(int, const void *, size_t, off_t)>(realPwrite)(fd, bytes, count, offset);
}

void SimulateDisk()
{
    sqlite3_vfs *vfs = sqlite3_vfs_find(nullptr);
    realPwrite = vfs->xGetSystemCall(vfs, "pwrite64");
    ASSERT_NE(realPwrite, nullptr);
    ASSERT_EQ(vfs->xSetSystemCall(vfs, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(&PwriteOnFullDisk)), SQLITE_OK);
}

TEST_F(BookTest, FullDiskFailsTheSaveAndKeepsTheChangesPending)
{
    const fs::path file = Path("full.wab");
    Id ann;
    {
        Session session(file);
        ann = session.NewContact("Ann");
    }
    const std::string big(1 << 20, 'x');
    const auto statuses = InChildProcess([&] {
        SimulateDisk();
        Session session(file);
        auto contact = session.OpenContact(ann);
        SetString(contact.get(), PR_COMMENT, big);
        fullDisk = true;
        const HRESULT full = contact->SaveChanges(KEEP_OPEN_READWRITE);
        fullDisk = false;
        return std::vector<HRESULT>{full, contact->SaveChanges(KEEP_OPEN_READWRITE)};
    });
    EXPECT_EQ(statuses, (std::vector<HRESULT>{MAPI_E_DISK_FULL, S_OK}));
    Session session(file);
    EXPECT_EQ(GetString(session.OpenContact(ann).get(), session.wab.get(), PR_COMMENT), big);
    EXPECT_EQ(IntegrityCheck(file), "ok");
}

std::vector<HRESULT> ReadOnlyChecks(const fs::path &dir, const Id &ann, const Id &team)
{
    std::vector<HRESULT> statuses;
    {
        Session session(dir / "book.wab");
        statuses.push_back(session.status);
        if (FAILED(session.status))
            return statuses;
        auto container = session.Container();
        const Id mailUser = session.Template(PR_DEF_CREATE_MAILUSER);
        Ref<IMAPIProp> entry;
        statuses.push_back(container->CreateEntry(ULONG(mailUser.size()), mailUser.data(), 0, entry.Out()));
        statuses.push_back(session.Delete({ann}));
        auto contact = session.OpenContact(ann);
        statuses.push_back(GetString(contact.get(), session.wab.get(), PR_DISPLAY_NAME) == "Ann" ? S_OK : E_WRONG_VALUE);
        statuses.push_back(SetString(contact.get(), PR_DISPLAY_NAME, "Changed"));
        statuses.push_back(contact->SaveChanges(KEEP_OPEN_READWRITE));
        ULONG type = 0;
        Ref<IUnknown> object;
        statuses.push_back(session.Open(ann, MAPI_MODIFY, type, object));
        auto list = session.OpenList(team);
        statuses.push_back(list->CreateEntry(ULONG(ann.size()), ann.data(), 0, entry.Out()));
        const SBinary member{ULONG(ann.size()), const_cast<BYTE *>(ann.data())};
        const ENTRYLIST members{1, const_cast<SBinary *>(&member)};
        statuses.push_back(list->DeleteEntries(&members, 0));
        statuses.push_back(MemberRows(session, team).size() == 1 ? S_OK : E_WRONG_VALUE);
    }
    statuses.push_back(Session(dir / "empty.wab").status);
    statuses.push_back(Session(dir / "secret.wab").status);
    statuses.push_back(LiveObjects() == 0 && LiveBlocks() == 0 ? S_OK : E_WRONG_VALUE);
    return statuses;
}

TEST_F(BookTest, ReadOnlyFileGivesReadOnlyObjects)
{
    const fs::path book = Path("book.wab");
    Id ann;
    Id team;
    {
        Session session(book);
        ann = session.NewContact("Ann");
        team = session.NewList("Team");
        ASSERT_EQ(session.AddMember(team, ann), S_OK);
    }
    fs::copy_file(book, Path("secret.wab"));
    std::ofstream(Path("empty.wab")).close();
    fs::permissions(Dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(book, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(Path("empty.wab"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(Path("secret.wab"), fs::perms::none);
    const auto before = ReadFileBytes(book);

    const auto statuses = InChildProcess([&] {
        // Permissions do not hold back the superuser: drop to an ordinary user first.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return std::vector<HRESULT>{E_WRONG_VALUE};
        return ReadOnlyChecks(Dir(), ann, team);
    });
    const std::vector<HRESULT> expected{
        S_OK,                   // open
        MAPI_E_NO_ACCESS,       // container CreateEntry
        MAPI_E_NO_ACCESS,       // container DeleteEntries
        S_OK,                   // contact read
        MAPI_E_NO_ACCESS,       // SetProps
        MAPI_E_NO_ACCESS,       // SaveChanges
        MAPI_E_NO_ACCESS,       // OpenEntry with MAPI_MODIFY
        MAPI_E_NO_ACCESS,       // list CreateEntry
        MAPI_E_NO_ACCESS,       // list DeleteEntries
        S_OK,                   // members read
        MAPI_E_NO_ACCESS,       // zero-byte read-only file: cannot be initialised
        WAB_E_CANNOT_OPEN_FILE, // unreadable file
        S_OK,                   // nothing left alive
    };
    EXPECT_EQ(statuses, expected);
    EXPECT_EQ(ReadFileBytes(book), before);
    EXPECT_FALSE(fs::exists(book.string() + "-journal"));
}

// What a book read ahead answers must follow every write made since: by this very
// session, by another connection of this process, and by another process.
struct WriterCase {
    const char *name;
    // Runs the writes (changing Ann's company, deleting Bob, adding Cy to Team) and
    // returns their statuses.
    std::vector<HRESULT> (*write)(const Session &reader, const fs::path &file, const Id &ann, const Id &bob,
                                  const Id &cy, const Id &team);
};

std::vector<HRESULT> WriteThrough(const Session &session, const Id &ann, const Id &bob, const Id &cy, const Id &team)
{
    std::vector<HRESULT> statuses;
    {
        // A second object of Ann: the one the reader opens later must not be this one.
        auto contact = session.OpenContact(ann);
        statuses.push_back(SetString(contact.get(), PR_COMPANY_NAME, "Zenith"));
        statuses.push_back(contact->SaveChanges(KEEP_OPEN_READWRITE));
    }
    statuses.push_back(session.Delete({bob}));
    statuses.push_back(session.AddMember(team, cy));
    return statuses;
}

const WriterCase kWriters[] = {
    {"this session",
     [](const Session &reader, const fs::path &, const Id &ann, const Id &bob, const Id &cy, const Id &team) {
         return WriteThrough(reader, ann, bob, cy, team);
     }},
    {"another connection",
     [](const Session &, const fs::path &file, const Id &ann, const Id &bob, const Id &cy, const Id &team) {
         return WriteThrough(Session(file), ann, bob, cy, team);
     }},
    {"another process",
     [](const Session &, const fs::path &file, const Id &ann, const Id &bob, const Id &cy, const Id &team) {
         return InChildProcess([&] { return WriteThrough(Session(file), ann, bob, cy, team); });
     }},
};

void PrintTo(const WriterCase &writer, std::ostream *out) { *out << writer.name; }

class ReadAheadTest : public BookTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(ReadAheadTest, WritesMadeSinceTheBookWasReadAheadAreSeen)
{
    const fs::path file = Path("ahead.wab");
    Id ann, bob, cy, team;
    {
        Session session(file);
        ann = session.NewContact("Ann");
        bob = session.NewContact("Bob");
        cy = session.NewContact("Cy");
        team = session.NewList("Team");
        ASSERT_EQ(session.AddMember(team, ann), S_OK);
        auto contact = session.OpenContact(ann);
        ASSERT_EQ(SetString(contact.get(), PR_COMPANY_NAME, "Acme"), S_OK);
        ASSERT_EQ(contact->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    }
    for (const bool byTable : {true, false}) {
        SCOPED_TRACE(byTable ? "read ahead with the table" : "read ahead at the first opening");
        fs::copy_file(file, Path("copy.wab"), fs::copy_options::overwrite_existing);
        const fs::path copy = Path("copy.wab");
        Session reader(copy);
        if (byTable) {
            ASSERT_EQ(ContainerRows(reader).size(), 4u);
        } else {
            // The first opening reads the book ahead; this entry is not written.
            EXPECT_EQ(GetString(reader.OpenContact(cy).get(), reader.wab.get(), PR_DISPLAY_NAME), "Cy");
        }
        const auto statuses = GetParam().write(reader, copy, ann, bob, cy, team);
        EXPECT_TRUE(std::all_of(statuses.begin(), statuses.end(), [](HRESULT status) { return status == S_OK; }));

        EXPECT_EQ(GetString(reader.OpenContact(ann).get(), reader.wab.get(), PR_COMPANY_NAME), "Zenith");
        ULONG type = 0;
        Ref<IUnknown> deleted;
        EXPECT_EQ(reader.Open(bob, MAPI_BEST_ACCESS, type, deleted), MAPI_E_NOT_FOUND);
        EXPECT_EQ(Names(MemberRows(reader, team)), (std::vector<std::string>{"Ann", "Cy"}));
        EXPECT_EQ(Names(ContainerRows(reader)), (std::vector<std::string>{"Ann", "Cy", "Team"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, ReadAheadTest, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<WriterCase> &param) {
                             std::string name = param.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// A book large enough that its read ahead is still going on while the first entries
// are opened and the first write comes: entries read ahead are opened in the opposite
// order of the file, lists and members come from the read, a write of the same session
// waits for the read and is then seen, and a session let go in the middle of a read
// leaves nothing behind.
TEST_F(BookTest, ABookBeingReadAheadAnswersInAnyOrderAndTakesWrites)
{
    const fs::path file = Path("large.wab");
    constexpr int Contacts = 3000;
    std::vector<Id> ids;
    Id team;
    {
        Session writer(file);
        Ref<IQuillfenBatch> batch;
        ASSERT_EQ(writer.book->QueryInterface(IID_IQuillfenBatch, reinterpret_cast<void **>(batch.Out())), S_OK);
        ASSERT_EQ(batch->BeginBatch(0), S_OK);
        // Names run against the order of creation, so that the table's order is not the file's.
        for (int i = 0; i < Contacts; ++i)
            ids.push_back(writer.NewContact("Contact " + std::to_string(100000 - i)));
        team = writer.NewList("Team");
        for (int i = 0; i < Contacts; i += 100)
            ASSERT_EQ(writer.AddMember(team, ids[static_cast<std::size_t>(i)]), S_OK);
        ASSERT_EQ(batch->CommitBatch(0), S_OK);
    }
    {
        Session reader(file);
        // The table starts the read; the last contact of the file is opened first.
        ASSERT_EQ(ContainerRows(reader).size(), static_cast<std::size_t>(Contacts + 1));
        for (int i = Contacts - 1; i >= 0; i -= 7) {
            SCOPED_TRACE(i);
            ASSERT_EQ(GetString(reader.OpenContact(ids[static_cast<std::size_t>(i)]).get(), reader.wab.get(),
                                PR_DISPLAY_NAME),
                      "Contact " + std::to_string(100000 - i));
        }
        EXPECT_EQ(MemberRows(reader, team).size(), static_cast<std::size_t>(Contacts / 100));
    }
    {
        Session reader(file);
        ASSERT_EQ(ContainerRows(reader).size(), static_cast<std::size_t>(Contacts + 1));
        const Id late = reader.NewContact("Late");
        EXPECT_EQ(NameOf(reader, late), "Late");
        EXPECT_EQ(ContainerRows(reader).size(), static_cast<std::size_t>(Contacts + 2));
    }
    for (int round = 0; round < 3; ++round) {
        Session quitter(file);
        ASSERT_EQ(ContainerRows(quitter).size(), static_cast<std::size_t>(Contacts + 2));
    }
    Session last(file);
    EXPECT_EQ(NameOf(last, last.NewContact("Last")), "Last");
}

} // namespace
} // namespace abtest
