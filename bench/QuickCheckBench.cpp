// What checking every page of a book costs against opening it: PRAGMA quick_check on
// books of 10,000 and 100,000 contacts, beside WABOpen alone (which includes whatever
// check the library makes when it opens a file) and the walk of the whole book that
// the program makes when it opens one (every entry read, every list's members).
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

void QuickCheck(const std::string &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error("sqlite3_open_v2");
    sqlite3_exec(db, "PRAGMA cache_size = -8192", nullptr, nullptr, nullptr);
    sqlite3_stmt *check = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &check, nullptr);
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

struct Figures {
    double check = 0;
    double open = 0;
    double walk = 0;
};

// One round to warm the operating system's cache, then medians of three, each kind
// timed in turn so that the machine's load falls on all of them alike.
Figures Measure(LPWABOPEN open, const std::string &path)
{
    std::vector<double> check, opened, walk;
    for (int round = 0; round < 4; ++round) {
        const double c = WallMs([&] { QuickCheck(path); });
        const double o = WallMs([&] { OpenOnly(open, path); });
        const double w = WallMs([&] { bench::LibraryWalk(open, path); });
        if (round > 0) {
            check.push_back(c);
            opened.push_back(o);
            walk.push_back(w);
        }
    }
    return {bench::Median(check), bench::Median(opened), bench::Median(walk)};
}

int Run(const fs::path &folder)
{
    const LPWABOPEN open = LoadOpen();
    const bench::BookShape shapes[] = {{10000, 100, 50, 1}, {100000, 1000, 100, 2}};
    std::printf("%-18s %10s %14s %16s %12s %12s\n", "contacts", "MB", "quick_check ms", "WABOpen ms", "walk ms",
                "check/walk");
    for (const bench::BookShape &shape : shapes) {
        const std::string path = (folder / ("bench-check-" + std::to_string(shape.contacts) + ".wab")).string();
        bench::GenerateBook(path, shape);
        const Figures f = Measure(open, path);
        std::printf("%-18d %10.1f %14.1f %16.1f %12.1f %12.3f\n", shape.contacts, double(fs::file_size(path)) / 1e6,
                    f.check, f.open, f.walk, f.check / f.walk);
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
