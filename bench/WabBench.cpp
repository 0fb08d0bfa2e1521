// Opening an address book through the access layer: times the construction of TWAB
// (every contact and list turned into objects with their properties, every list's
// members found) and its destruction on books of 10,000 and 100,000 contacts, beside
// the bare SQLite scan of the same property rows (the floor) and a plain walk of the
// same book through the library's interface, all in the same rounds; and the peak
// memory of opening the larger one.
//
//   quillfen_bench_wab [--keep] [WORK-FOLDER]   (--keep: reuse and keep the books)
//   quillfen_bench_wab --peak HIVE-FOLDER BOOK    (internal: one opening, then its peak)
//   quillfen_bench_wab --profile HIVE-FOLDER BOOK N   (N openings and closings, to profile)

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "BookGenerator.h"
#include "Registry.h"
#include "WabApi.h"
#include "WabObj.h"

namespace {

using bench::LoadText;
using bench::Verdict;

using bench::Check;
using bench::CpuNowMs;
using bench::Median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Time on the clock and processor time of one run: the machine is shared with other
// work, which shows in the first far more than in the second.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

Timing Time(const std::function<void()> &run)
{
    const double cpuStart = CpuNowMs();
    const auto start = Clock::now();
    run();
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), CpuNowMs() - cpuStart};
}

void RegisterLibrary(const fs::path &hiveFolder)
{
    platform::RedirectHives(hiveFolder);
    std::string error;
    if (!platform::WriteRegistryValue(platform::Hive::Machine, "Software\\Microsoft\\WAB\\DLLPath", "",
                                      platform::RegValue::String(QUILLFEN_ADDRBOOK_LIBRARY), &error))
        throw std::runtime_error("cannot register the library: " + error);
}

// ----- the library walk: what TWAB asks of the library, without keeping anything -----

// ----- opening through the access layer -----

struct Loaded {
    int contacts = 0;
    int lists = 0;
    long members = 0;
};

Loaded Count(const wab::TWAB &book)
{
    Loaded loaded{book.ContactCount(), book.DistListCount(), 0};
    for (int i = 0; i < book.DistListCount(); ++i)
        loaded.members += book.DistLists(i)->MemberCount();
    return loaded;
}

struct Figures {
    const char *label = "";
    Loaded loaded;
    Timing open;  // TWAB construction
    Timing close; // its destruction
    Timing scan;  // the bare SQLite scan
    Timing walk;
};

Timing MedianOf(const std::vector<Timing> &runs)
{
    std::vector<double> wall, cpu;
    for (const Timing &run : runs) {
        wall.push_back(run.wall);
        cpu.push_back(run.cpu);
    }
    return {Median(wall), Median(cpu)};
}

Figures Measure(const char *label, const std::string &path)
{
    constexpr int Rounds = 5;
    Figures figures;
    figures.label = label;
    std::vector<Timing> open, close, scan, walk;
    // One round to warm the operating system's cache, then the median of the rest; each
    // round times all four in turn, so that a busy moment of the machine weighs on all.
    for (int round = 0; round <= Rounds; ++round) {
        std::unique_ptr<wab::TWAB> book;
        const Timing opened = Time([&] { book = std::make_unique<wab::TWAB>(path); });
        figures.loaded = Count(*book);
        const Timing closed = Time([&] { book.reset(); });
        const Timing scanned = Time([&] { bench::BareScan(path); });
        const Timing walked = Time([&] { bench::LibraryWalk(wab::WABOpen, path); });
        if (round == 0)
            continue;
        open.push_back(opened);
        close.push_back(closed);
        scan.push_back(scanned);
        walk.push_back(walked);
    }
    figures.open = MedianOf(open);
    figures.close = MedianOf(close);
    figures.scan = MedianOf(scan);
    figures.walk = MedianOf(walk);
    return figures;
}

int Profile(const fs::path &hiveFolder, const std::string &path, int times)
{
    RegisterLibrary(hiveFolder);
    for (int i = 0; i < times; ++i) {
        const wab::TWAB book(path);
        std::printf("%d contacts\n", book.ContactCount());
    }
    return 0;
}

// ----- peak memory, in a process of its own -----

long MaxRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int PeakChild(const fs::path &hiveFolder, const std::string &path)
{
    RegisterLibrary(hiveFolder);
    const long before = MaxRssKb();
    {
        const wab::TWAB book(path);
        std::printf("%ld %ld %d\n", before, MaxRssKb(), book.ContactCount());
    }
    return 0;
}

// Peak resident size of a fresh process that opens the book once, in megabytes, and
// the part of it that the process had before opening.
std::pair<double, double> MeasurePeak(const fs::path &hiveFolder, const std::string &path)
{
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string command = "'" + self + "' --peak '" + hiveFolder.string() + "' '" + path + "'";
    FILE *child = popen(command.c_str(), "r");
    if (child == nullptr)
        throw std::runtime_error("cannot start the peak measurement");
    long before = 0;
    long peak = 0;
    int contacts = 0;
    const int read = std::fscanf(child, "%ld %ld %d", &before, &peak, &contacts);
    if (pclose(child) != 0 || read != 3)
        throw std::runtime_error("the peak measurement failed");
    return {static_cast<double>(peak) / 1024.0, static_cast<double>(before) / 1024.0};
}



int Run(const fs::path &folder, bool keep)
{
    const fs::path hiveFolder = folder / "quillfen-bench-wab-hives";
    fs::create_directories(hiveFolder);
    RegisterLibrary(hiveFolder);
    // One load held for the whole run, so that every opening and the walk find the
    // library in memory alike.
    if (!wab::LoadWabLibrary())
        throw std::runtime_error("cannot load " QUILLFEN_ADDRBOOK_LIBRARY);

    const bench::BookShape shapes[] = {{10000, 100, 50, 1}, {100000, 1000, 100, 2}};
    const char *labels[] = {"10,000 contacts, 100 lists x 50", "100,000 contacts, 1,000 lists x 100"};
    std::vector<Figures> results;
    std::vector<std::string> paths;
    const std::string loadBefore = LoadText();
    for (int i = 0; i < 2; ++i) {
        const std::string path = (folder / ("bench-wab-" + std::to_string(shapes[i].contacts) + ".wab")).string();
        if (!keep || !fs::exists(path))
            bench::GenerateBook(path, shapes[i]);
        paths.push_back(path);
        results.push_back(Measure(labels[i], path));
        const Loaded &loaded = results.back().loaded;
        if (loaded.contacts != shapes[i].contacts || loaded.lists != shapes[i].lists ||
            loaded.members != static_cast<long>(shapes[i].lists) * shapes[i].membersPerList)
            throw std::runtime_error(std::string("the book did not load whole: ") + labels[i]);
    }
    const auto [peakMb, baseMb] = MeasurePeak(hiveFolder, paths[1]);

    std::printf("load average before: %s; after: %s\n\n", loadBefore.c_str(), LoadText().c_str());
    std::printf("%-38s %19s %19s %19s %19s\n", "median of 5, ms (clock / processor)", "TWAB open", "TWAB close",
                "bare SQLite scan", "library walk");
    for (const Figures &f : results)
        std::printf("%-38s %9.1f /%8.1f %9.1f /%8.1f %9.1f /%8.1f %9.1f /%8.1f\n", f.label, f.open.wall, f.open.cpu,
                    f.close.wall, f.close.cpu, f.scan.wall, f.scan.cpu, f.walk.wall, f.walk.cpu);

    const Figures &small = results[0];
    const Figures &large = results[1];
    std::printf("\nTWAB built from 100,000 within 0.6 s: %s (%.0f ms on the clock, %.0f ms processor; "
                "%.2fx the bare scan on the clock, %.2fx processor)\n",
                Verdict(large.open.wall <= 600), large.open.wall, large.open.cpu, large.open.wall / large.scan.wall,
                large.open.cpu / large.scan.cpu);
    std::printf("TWAB of 100,000 closed within 0.1 s: %s (%.0f ms on the clock, %.0f ms processor)\n",
                Verdict(large.close.wall <= 100), large.close.wall, large.close.cpu);
    std::printf("10,000 contacts: %.0f ms on the clock, %.0f ms processor (%.2fx the bare scan)\n", small.open.wall,
                small.open.cpu, small.open.cpu / small.scan.cpu);
    std::printf("100,000 case within 11x of the 10,000 case: %s (%.2f on the clock, %.2f processor; "
                "bare scan %.2f)\n",
                Verdict(large.open.wall <= 11 * small.open.wall), large.open.wall / small.open.wall,
                large.open.cpu / small.open.cpu, large.scan.cpu / small.scan.cpu);
    std::printf("construction within 1.5x of the library walk: %s (10,000: %.2f, 100,000: %.2f on the clock; "
                "%.2f, %.2f processor)\n",
                Verdict(small.open.wall <= 1.5 * small.walk.wall && large.open.wall <= 1.5 * large.walk.wall),
                small.open.wall / small.walk.wall, large.open.wall / large.walk.wall, small.open.cpu / small.walk.cpu,
                large.open.cpu / large.walk.cpu);
    std::printf("peak memory opening the 100,000 book within 250 MB: %s (%.0f MB, of which %.0f MB before opening)\n",
                Verdict(peakMb <= 250), peakMb, baseMb);

    wab::UnloadWabLibrary();
    if (!keep) {
        for (const std::string &path : paths)
            fs::remove(path);
    }
    fs::remove_all(hiveFolder);
    platform::RedirectHives({});
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 3 && args[0] == "--peak")
            return PeakChild(args[1], args[2]);
        if (args.size() == 4 && args[0] == "--profile")
            return Profile(args[1], args[2], std::stoi(args[3]));
        const bool keep = !args.empty() && args[0] == "--keep";
        const std::size_t folderAt = keep ? 1 : 0;
        const fs::path folder = args.size() > folderAt ? fs::path(args[folderAt]) : fs::temp_directory_path();
        return Run(folder, keep);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
