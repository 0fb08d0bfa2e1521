// Address book library benchmark: builds books of 10,000 and 100,000 contacts, then
// times a full walk through the library's interface (open, container table, every
// entry opened and read, every list's member table) beside a plain SQLite read of the
// same rows, and the save of one changed contact.
//
//   quillfen_bench_addrbook [WORK-FOLDER]

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "BookGenerator.h"
#include "ChangeSchema.h"
#include "WabApiDefs.h"

namespace {

using bench::TimeMs;
using bench::LoadText;
using bench::Verdict;

using bench::AllRows;
using bench::Check;
using bench::FreeRows;
using bench::Median;
using bench::OpenEntry;

namespace fs = std::filesystem;

struct Api {
    LPWABOPEN open = nullptr;
};

Api LoadLibrary()
{
    void *handle = dlopen(QUILLFEN_ADDRBOOK_LIBRARY, RTLD_NOW);
    if (handle == nullptr)
        throw std::runtime_error(dlerror());
    return {reinterpret_cast<LPWABOPEN>(dlsym(handle, WAB_OPEN_ENTRY))};
}



// Processor time: on a machine shared with other work it varies far less than the
// time on the clock, and a walk of a cached file spends all its time computing.
double CpuMs(const std::function<void()> &run)
{
    const double start = bench::CpuNowMs();
    run();
    return bench::CpuNowMs() - start;
}

// ----- through the library -----

struct Opened {
    IAddrBook *book = nullptr;
    IWABObject *wab = nullptr;
    ~Opened()
    {
        if (book)
            book->Release();
        if (wab)
            wab->Release();
    }
};

void OpenBook(const Api &api, const std::string &path, Opened &opened)
{
    WAB_PARAM param{};
    param.cbSize = WAB_PARAM_SIZE;
    param.szFileName = const_cast<LPSTR>(path.c_str());
    Check(api.open(&opened.book, &opened.wab, &param, 0), "WABOpen");
}

// ----- plain SQLite, the floor -----

class Db {
public:
    explicit Db(const std::string &path)
    {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("sqlite3_open_v2");
        // The library's own settings, so that the floor differs from it only in the code
        // around SQLite.
        sqlite3_exec(db_, "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL; PRAGMA cache_size = -8192",
                     nullptr, nullptr, nullptr);
    }
    ~Db() { sqlite3_close_v2(db_); }
    sqlite3_stmt *Prepare(const char *sql)
    {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        return statement;
    }
    void Exec(const char *sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
    sqlite3 *Handle() const { return db_; }

private:
    sqlite3 *db_ = nullptr;
};

// The same rows the walk reads, each value copied out.
std::size_t PlainWalk(const std::string &path)
{
    Db db(path);
    sqlite3_stmt *entries = db.Prepare("SELECT id, kind FROM entries ORDER BY kind, name COLLATE NOCASE, id");
    sqlite3_stmt *props = db.Prepare("SELECT id, type, value FROM props WHERE entry = ?1 ORDER BY id");
    sqlite3_stmt *members = db.Prepare("SELECT m.member, e.kind FROM members AS m JOIN entries AS e "
                                       "ON e.id = m.member WHERE m.list = ?1 ORDER BY m.id");
    std::vector<std::pair<sqlite3_int64, int>> rows;
    while (sqlite3_step(entries) == SQLITE_ROW)
        rows.emplace_back(sqlite3_column_int64(entries, 0), sqlite3_column_int(entries, 1));
    std::size_t values = 0;
    std::vector<std::string> copies;
    for (const auto &[id, kind] : rows) {
        sqlite3_bind_int64(props, 1, id);
        copies.clear();
        while (sqlite3_step(props) == SQLITE_ROW) {
            const auto *bytes = static_cast<const char *>(sqlite3_column_blob(props, 2));
            copies.emplace_back(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(props, 2)));
            ++values;
        }
        sqlite3_reset(props);
        if (kind == MAPI_DISTLIST) {
            sqlite3_bind_int64(members, 1, id);
            while (sqlite3_step(members) == SQLITE_ROW)
                ++values;
            sqlite3_reset(members);
        }
    }
    for (sqlite3_stmt *statement : {entries, props, members})
        sqlite3_finalize(statement);
    return values;
}

struct SaveFigures {
    double library = 0;
    double plain = 0;
    double tracked = 0; // the plain update on a connection with the library's change triggers
};

// The comment of the contact in the middle of the book changed and saved through the
// library, and the same value of the same row changed by a plain SQLite update on a
// connection with the same settings, in turns, so that both meet the disk alike; and
// that update once more on a connection with the library's change triggers, which is
// what keeping the stamps adds to a save.
SaveFigures SaveMs(const Api &api, const std::string &path, int saves)
{
    Opened opened;
    OpenBook(api, path, opened);
    ULONG size = 0;
    LPBYTE pab = nullptr;
    Check(opened.book->GetPAB(&size, &pab), "GetPAB");
    ULONG type = 0;
    auto *container = static_cast<IABContainer *>(OpenEntry(opened.book, SBinary{size, pab}, type));
    opened.wab->FreeBuffer(pab);
    SRowSet *rows = AllRows(container);
    auto *contact = static_cast<IMailUser *>(OpenEntry(opened.book, rows->aRow[rows->cRows / 2].lpProps[1].Value.bin, type));
    const SizedSPropTagArray<1> nameTag{1, {PR_DISPLAY_NAME}};
    ULONG count = 0;
    LPSPropValue nameValue = nullptr;
    Check(contact->GetProps(nameTag.get(), 0, &count, &nameValue), "GetProps");
    const std::string name = nameValue->Value.lpszA;
    opened.wab->FreeBuffer(nameValue);

    Db db(path);
    sqlite3_stmt *find = db.Prepare("SELECT id FROM entries WHERE name = ?1");
    sqlite3_bind_text(find, 1, name.c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(find) != SQLITE_ROW)
        throw std::runtime_error("the saved contact is not in the book");
    const sqlite3_int64 key = sqlite3_column_int64(find, 0);
    sqlite3_finalize(find);
    sqlite3_stmt *update = db.Prepare("UPDATE props SET value = ?2 WHERE entry = ?1 AND id = ?3");
    addrbook::StampRounds rounds; // outlives the connection counting in it
    Db trackedDb(path);
    addrbook::InstallChangeTriggers(trackedDb.Handle(), rounds);
    sqlite3_stmt *triggers = trackedDb.Prepare("SELECT count(*) FROM temp.sqlite_schema WHERE type = 'trigger'");
    const bool installed = sqlite3_step(triggers) == SQLITE_ROW && sqlite3_column_int(triggers, 0) > 0;
    sqlite3_finalize(triggers);
    if (!installed)
        throw std::runtime_error("the change triggers could not be installed");
    sqlite3_stmt *trackedUpdate = trackedDb.Prepare("UPDATE props SET value = ?2 WHERE entry = ?1 AND id = ?3");
    const auto updateThrough = [&](Db &connection, sqlite3_stmt *statement, const std::string &text) {
        connection.Exec("BEGIN IMMEDIATE");
        sqlite3_bind_int64(statement, 1, key);
        sqlite3_bind_int64(statement, 3, PROP_ID(PR_COMMENT));
        sqlite3_bind_blob(statement, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        if (sqlite3_step(statement) != SQLITE_DONE)
            throw std::runtime_error("the plain update failed");
        sqlite3_reset(statement);
        connection.Exec("COMMIT");
    };

    std::vector<double> library, plain, tracked;
    for (int i = 0; i < saves; ++i) {
        const std::string text = "Changed " + std::to_string(i);
        SPropValue value{};
        value.ulPropTag = PR_COMMENT;
        value.Value.lpszA = const_cast<LPSTR>(text.c_str());
        library.push_back(TimeMs([&] {
            Check(contact->SetProps(1, &value, nullptr), "SetProps");
            Check(contact->SaveChanges(KEEP_OPEN_READWRITE), "SaveChanges");
        }));
        const std::string plainText = "Plain " + std::to_string(i);
        plain.push_back(TimeMs([&] { updateThrough(db, update, plainText); }));
        const std::string trackedText = "Tracked " + std::to_string(i);
        tracked.push_back(TimeMs([&] { updateThrough(trackedDb, trackedUpdate, trackedText); }));
    }
    sqlite3_finalize(update);
    sqlite3_finalize(trackedUpdate);
    contact->Release();
    FreeRows(opened.wab, rows);
    container->Release();
    return {Median(library), Median(plain), Median(tracked)};
}

// What one write and fsync of a page costs on the disk that holds the books: a commit
// with a rollback journal and full synchronisation waits for several of them.
double FsyncMs(const fs::path &folder)
{
    const std::string path = (folder / "bench-fsync.tmp").string();
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    const std::string page(4096, 'x');
    std::vector<double> times;
    for (int i = 0; i < 20; ++i) {
        times.push_back(TimeMs([&] {
            if (pwrite(fd, page.data(), page.size(), 0) < 0 || fsync(fd) != 0)
                throw std::runtime_error("fsync");
        }));
    }
    close(fd);
    fs::remove(path);
    return Median(times);
}

// ----- the run -----

struct Figures {
    std::string label;
    std::size_t values = 0;
    double library = 0; // processor time
    double floor = 0;
    double libraryWall = 0;
    double floorWall = 0;
};

Figures Measure(const Api &api, const std::string &label, const std::string &path)
{
    Figures figures{label};
    // One round to warm the operating system's cache, then the median of three.
    std::vector<double> library, floor, libraryWall, floorWall;
    for (int round = 0; round < 4; ++round) {
        double l = 0;
        double f = 0;
        const double lw = TimeMs([&] { l = CpuMs([&] { figures.values = bench::LibraryWalk(api.open, path); }); });
        const double fw = TimeMs([&] { f = CpuMs([&] { PlainWalk(path); }); });
        if (round > 0) {
            library.push_back(l);
            floor.push_back(f);
            libraryWall.push_back(lw);
            floorWall.push_back(fw);
        }
    }
    figures.library = Median(library);
    figures.floor = Median(floor);
    figures.libraryWall = Median(libraryWall);
    figures.floorWall = Median(floorWall);
    return figures;
}



int Run(const fs::path &folder)
{
    const Api api = LoadLibrary();
    const bench::BookShape shapes[] = {{10000, 100, 50, 1}, {100000, 1000, 100, 2}};
    const char *labels[] = {"10,000 contacts, 100 lists x 50", "100,000 contacts, 1,000 lists x 100"};
    std::vector<Figures> results;
    std::string largest;
    for (int i = 0; i < 2; ++i) {
        const std::string path = (folder / ("bench-" + std::to_string(shapes[i].contacts) + ".wab")).string();
        const double generated = TimeMs([&] { bench::GenerateBook(path, shapes[i]); });
        std::printf("generated %-38s in %8.0f ms (%.1f MB)\n", labels[i], generated,
                    double(fs::file_size(path)) / 1e6);
        results.push_back(Measure(api, labels[i], path));
        largest = path;
    }
    std::printf("\n%-38s %10s %12s %12s %7s %14s %14s\n", "walk (median of 3; processor time)", "values",
                "library ms", "SQLite ms", "ratio", "library wall", "SQLite wall");
    for (const Figures &f : results)
        std::printf("%-38s %10zu %12.1f %12.1f %7.2f %14.1f %14.1f\n", f.label.c_str(), f.values, f.library, f.floor,
                    f.library / f.floor, f.libraryWall, f.floorWall);
    const double scale = results[1].library / results[0].library;
    std::printf("\nlibrary walk within 3x of SQLite: %s (%.2f, %.2f)\n",
                Verdict(results[0].library <= 3 * results[0].floor && results[1].library <= 3 * results[1].floor),
                results[0].library / results[0].floor, results[1].library / results[1].floor);
    std::printf("100,000 case within 12x of 10,000 case: %s (%.2f; SQLite floor %.2f)\n", Verdict(scale <= 12), scale,
                results[1].floor / results[0].floor);

    const int saves = 50;
    const SaveFigures save = SaveMs(api, largest, saves);
    const double librarySave = save.library;
    const double plainSave = save.plain;
    std::printf("load average: %s\n", LoadText().c_str());
    std::printf("save one changed contact in the 100,000 book (median of %d): %.2f ms, target < 20 ms: %s\n", saves,
                librarySave, Verdict(librarySave < 20));
    std::printf("  plain SQLite update of the same value of the same contact, same journal and sync settings: "
                "%.2f ms (the library adds %.2f ms; at most 2 ms: %s)\n",
                plainSave, librarySave - plainSave, Verdict(librarySave - plainSave <= 2));
    std::printf("  the same plain update with the library's change triggers: %.2f ms (%.2fx the plain update)\n",
                save.tracked, save.tracked / plainSave);
    std::printf("  one page written and synced to this disk (median of 20): %.2f ms\n", FsyncMs(folder));
    for (const std::string &path : {largest, (folder / "bench-10000.wab").string()})
        fs::remove(path);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
        return Run(folder);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
