// The second process of the crash and locking tests.
//
//   hold-lock FILE
//       takes the file's write lock (BEGIN IMMEDIATE), prints "locked", and holds it
//       until its standard input is closed.
//   read-then-write FILE
//       reads in a transaction of its own, then writes in it (taking the write lock),
//       prints "writing", and commits a second later.
//   interrupted-save FILE
//       writes so much in one transaction that SQLite must spill changes into the file
//       before the commit, then dies without committing: a hot journal is left behind.
//   save-loop LIBRARY FILE CONTACT-ID-HEX
//       through the library: saves the contact's display name, comment and surname as
//       one increasing number, then saves a new contact whose name and comment agree,
//       printing the number after each round, until it is killed.

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "WabApiDefs.h"

namespace {

// The message goes to stderr because stdout carries the lines the other process waits for. The
// result, 2, is meant to be returned as the exit status.
int Die(const char *what)
{
    std::fprintf(stderr, "helper: %s\n", what);
    return 2;
}

int HoldLock(const char *file)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return Die("cannot open");
    // A plain BEGIN would take no lock until the first statement needing one, and "locked" would
    // be printed too early.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return Die("cannot lock");
    std::printf("locked\n");
    // Output to a pipe is buffered in full, so without the flush the reader would not see the line
    // while the lock is held.
    std::fflush(stdout);
    char buffer[64];
    // Whatever arrives is thrown away; read returns 0 once the other end is closed, which ends the
    // wait.
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}

bool Exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// BEGIN takes no lock, the SELECT takes the read lock, and only the UPDATE asks for the write
// lock. Setting the name to itself makes it a real write that leaves the value as it was.
int ReadThenWrite(const char *file)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return Die("cannot open");
    // Lets SQLite keep retrying a busy lock for up to ten seconds before a statement fails.
    sqlite3_busy_timeout(db, 10000);
    if (!Exec(db, "BEGIN") || !Exec(db, "SELECT count(*) FROM entries") ||
        !Exec(db, "UPDATE entries SET name = name WHERE id = (SELECT min(id) FROM entries)"))
        return Die("cannot write");
    std::printf("writing\n");
    std::fflush(stdout);
    // Keeps the write lock for a second after the announcement, so that another process can run
    // into it.
    usleep(1000 * 1000);
    if (!Exec(db, "COMMIT"))
        return Die("cannot commit");
    sqlite3_close(db);
    return 0;
}

int InterruptedSave(const char *file)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return Die("cannot open");
    // The cache is cut to two pages while 60 rows of 3000 random bytes, some 180000 bytes, are
    // inserted. The changed pages cannot all stay in memory, so SQLite has to write some to the
    // file before any commit. The rows get the ids 28673 to 28732 on the entry with the lowest id.
    if (!Exec(db, "PRAGMA cache_size = 2") || !Exec(db, "BEGIN IMMEDIATE") ||
        !Exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
                  "INSERT INTO props(entry, id, type, value) "
                  "SELECT (SELECT min(id) FROM entries), 28672 + i, 258, randomblob(3000) FROM n"))
        return Die("cannot write");
    // Ends the process without closing the connection, since sqlite3_close would roll the
    // transaction back and remove the journal. Status 0 tells the caller that the file was left as
    // intended.
    _exit(0);
}

// Takes two digits at a time, so "0a1f" gives the bytes 0x0a and 0x1f. A single digit left at the
// end is ignored, and std::stoul throws on a pair that does not start with a hex digit.
std::vector<BYTE> FromHex(const std::string &text)
{
    std::vector<BYTE> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<BYTE>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Gives all the tags the same text in one save. SetProps can return S_OK and still report single
// properties it could not set, so the problem array must be null too. The object stays open for
// writing, which lets the loop save the same contact again and again.
bool SetTexts(IMAPIProp *object, const std::vector<ULONG> &tags, const std::string &text)
{
    std::vector<SPropValue> values(tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i) {
        values[i].ulPropTag = tags[i];
        values[i].Value.lpszA = const_cast<LPSTR>(text.c_str());
    }
    LPSPropProblemArray problems = nullptr;
    return object->SetProps(ULONG(values.size()), values.data(), &problems) == S_OK && problems == nullptr &&
           object->SaveChanges(KEEP_OPEN_READWRITE) == S_OK;
}

// The number is read back from the display name: "41" gives 41, and a name that does not start
// with a number gives 0. If the name cannot be read the result is -1, so the loop then begins at
// 0.
long CurrentNumber(IMAPIProp *contact, IWABObject *wab)
{
    SizedSPropTagArray<1> tags{1, {PR_DISPLAY_NAME}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    if (contact->GetProps(tags.get(), 0, &count, &values) != S_OK)
        return -1;
    const long number = std::strtol(values->Value.lpszA, nullptr, 10);
    wab->FreeBuffer(values);
    return number;
}

// The container's PR_DEF_CREATE_MAILUSER value is the template ID that CreateEntry needs. Its
// buffer must live until that call is done and is then freed whether or not it succeeded.
bool SaveNewContact(IABContainer *container, IWABObject *wab, const std::string &name)
{
    SizedSPropTagArray<1> tags{1, {PR_DEF_CREATE_MAILUSER}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    if (container->GetProps(tags.get(), 0, &count, &values) != S_OK)
        return false;
    IMAPIProp *entry = nullptr;
    const HRESULT status = container->CreateEntry(values->Value.bin.cb, values->Value.bin.lpb, 0, &entry);
    wab->FreeBuffer(values);
    if (status != S_OK)
        return false;
    const bool saved = SetTexts(entry, {PR_DISPLAY_NAME, PR_COMMENT}, name);
    entry->Release();
    return saved;
}

int SaveLoop(const char *library, const char *file, const std::string &idHex)
{
    void *handle = dlopen(library, RTLD_NOW);
    if (handle == nullptr)
        return Die("cannot load the library");
    auto open = reinterpret_cast<LPWABOPEN>(dlsym(handle, WAB_OPEN_ENTRY));
    WAB_PARAM param{};
    param.cbSize = WAB_PARAM_SIZE;
    param.szFileName = const_cast<LPSTR>(file);
    IAddrBook *book = nullptr;
    IWABObject *wab = nullptr;
    // The null check comes first, so a library without the entry point is reported rather than
    // called.
    if (open == nullptr || open(&book, &wab, &param, 0) != S_OK)
        return Die("cannot open the address book");
    const auto id = FromHex(idHex);
    ULONG type = 0;
    IUnknown *object = nullptr;
    if (book->OpenEntry(ULONG(id.size()), id.data(), nullptr, MAPI_BEST_ACCESS, &type, &object) != S_OK)
        return Die("cannot open the contact");
    auto *contact = static_cast<IMailUser *>(object);
    ULONG pabSize = 0;
    LPBYTE pab = nullptr;
    IUnknown *pabObject = nullptr;
    if (book->GetPAB(&pabSize, &pab) != S_OK ||
        book->OpenEntry(pabSize, pab, nullptr, MAPI_BEST_ACCESS, &type, &pabObject) != S_OK)
        return Die("cannot open the container");
    auto *container = static_cast<IABContainer *>(pabObject);
    // Starts one above the stored number, so a new run continues where a killed one stopped. A
    // number is printed only after both saves: if 7 was the last one printed, the contact may
    // already hold 8, and "c8" may or may not exist.
    for (long number = CurrentNumber(contact, wab) + 1;; ++number) {
        const std::string text = std::to_string(number);
        if (!SetTexts(contact, {PR_DISPLAY_NAME, PR_COMMENT, PR_SURNAME}, text))
            return Die("cannot save the contact");
        if (!SaveNewContact(container, wab, "c" + text))
            return Die("cannot save a new contact");
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Each command also needs its exact number of arguments; anything else ends in the usage
    // message and status 2.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "hold-lock" && argc == 3)
        return HoldLock(argv[2]);
    if (command == "read-then-write" && argc == 3)
        return ReadThenWrite(argv[2]);
    if (command == "interrupted-save" && argc == 3)
        return InterruptedSave(argv[2]);
    if (command == "save-loop" && argc == 5)
        return SaveLoop(argv[2], argv[3], argv[4]);
    return Die("usage: hold-lock FILE | read-then-write FILE | interrupted-save FILE | "
               "save-loop LIBRARY FILE CONTACT-ID-HEX");
}
