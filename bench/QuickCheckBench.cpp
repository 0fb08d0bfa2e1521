// What checking every page of a book costs against opening it: PRAGMA quick_check on
// books of 10,000 and 100,000 contacts, beside WABOpen alone (which includes whatever
// check the library makes when it opens a file) and the walk of the whole book that
// the program makes when it opens one (every entry read, every list's members).
// Beside them the full PRAGMA integrity_check, which also compares every index with
// its table, and the cheaper look at the book's indexes alone: counting each index's
// rows against its table's, which finds an index that lost or gained rows but not one
// whose keys were changed in place.
//
//   quillfen_bench_quick_check [WORK-FOLDER]

#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "BookGenerator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double WallMs(const std::function<void()> &run)
{
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

LPWABOPEN LoadOpen()
{
    void *handle = dlopen(QUILLFEN_ADDRBOOK_LIBRARY, RTLD_NOW);
    if (handle == nullptr)
        throw std::runtime_error(dlerror());
    return reinterpret_cast<LPWABOPEN>(dlsym(handle, WAB_OPEN_ENTRY));
}

void RunCheck(const std::string &path, const char *pragma)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("sqlite3_open_v2");
    sqlite3_exec(db, "PRAGMA cache_size = -8192", nullptr, nullptr, nullptr);
    sqlite3_stmt *check = nullptr;
    sqlite3_prepare_v2(db, pragma, -1, &check, nullptr);
    const bool ok = sqlite3_step(check) == SQLITE_ROW &&
                    std::string(reinterpret_cast<const char *>(sqlite3_column_text(check, 0))) == "ok";
    sqlite3_finalize(check);
    sqlite3_close_v2(db);
    if (!ok)
        throw std::runtime_error("the generated book is damaged");
}

void OpenOnly(LPWABOPEN open, const std::string &path)
{
    std::string file = path;
    WAB_PARAM param{};
    param.cbSize = WAB_PARAM_SIZE;
    param.szFileName = file.data();
    IAddrBook *book = nullptr;
    IWABObject *allocator = nullptr;
    bench::Check(open(&book, &allocator, &param, 0), "WABOpen");
    book->Release();
    allocator->Release();
}

// Every index's rows counted against its table's, as one statement.
constexpr const char *kIndexCounts =
    "SELECT (SELECT count(*) FROM entries INDEXED BY entries_by_name WHERE kind > -1) = "
    "(SELECT count(*) FROM entries NOT INDEXED) AND "
    "(SELECT count(*) FROM members INDEXED BY members_by_list WHERE list > -1) = "
    "(SELECT count(*) FROM members INDEXED BY members_by_member WHERE member > -1) AND "
    "(SELECT count(*) FROM entry_stamps INDEXED BY entry_stamps_by_stamp WHERE stamp > -1) = "
    "(SELECT count(*) FROM entry_stamps NOT INDEXED)";

void CountIndexes(const std::string &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("sqlite3_open_v2");
    sqlite3_exec(db, "PRAGMA cache_size = -8192", nullptr, nullptr, nullptr);
    sqlite3_stmt *check = nullptr;
    if (sqlite3_prepare_v2(db, kIndexCounts, -1, &check, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    const bool ok = sqlite3_step(check) == SQLITE_ROW && sqlite3_column_int(check, 0) == 1;
    sqlite3_finalize(check);
    sqlite3_close_v2(db);
    if (!ok)
        throw std::runtime_error("the generated book's indexes differ from their tables");
}

struct Figures {
    double check = 0;
    double integrity = 0;
    double counts = 0;
    double open = 0;
    double walk = 0;
};

// One round to warm the operating system's cache, then medians of five, each kind
// timed in turn so that the machine's load falls on all of them alike.
Figures Measure(LPWABOPEN open, const std::string &path)
{
    std::vector<double> check, integrity, counts, opened, walk;
    for (int round = 0; round < 6; ++round) {
        const double c = WallMs([&] { RunCheck(path, "PRAGMA quick_check(1)"); });
        const double i = WallMs([&] { RunCheck(path, "PRAGMA integrity_check(1)"); });
        const double n = WallMs([&] { CountIndexes(path); });
        const double o = WallMs([&] { OpenOnly(open, path); });
        const double w = WallMs([&] { bench::LibraryWalk(open, path); });
        if (round > 0) {
            check.push_back(c);
            integrity.push_back(i);
            counts.push_back(n);
            opened.push_back(o);
            walk.push_back(w);
        }
    }
    return {bench::Median(check), bench::Median(integrity), bench::Median(counts), bench::Median(opened),
            bench::Median(walk)};
}

int Run(const fs::path &folder)
{
    const LPWABOPEN open = LoadOpen();
    const bench::BookShape shapes[] = {{10000, 100, 50, 1}, {100000, 1000, 100, 2}};
    // The floor is the walk: what opening a book costs the program, of which WABOpen
    // alone (the file's header and schema) is only the start.
    std::printf("load %s; medians of five rounds, ratios against the walk\n", bench::LoadText().c_str());
    std::printf("%-9s %6s %11s %9s %11s %9s %9s %9s %9s %9s\n", "contacts", "MB", "WABOpen ms", "walk ms",
                "quick ms", "quick/w", "integ ms", "integ/w", "count ms", "count/w");
    for (const bench::BookShape &shape : shapes) {
        const std::string path = (folder / ("bench-check-" + std::to_string(shape.contacts) + ".wab")).string();
        bench::GenerateBook(path, shape);
        const Figures f = Measure(open, path);
        std::printf("%-9d %6.1f %11.1f %9.1f %11.1f %9.2f %9.1f %9.2f %9.1f %9.2f\n", shape.contacts,
                    double(fs::file_size(path)) / 1e6, f.open, f.walk, f.check, f.check / f.walk, f.integrity,
                    f.integrity / f.walk, f.counts, f.counts / f.walk);
        fs::remove(path);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return Run(argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
