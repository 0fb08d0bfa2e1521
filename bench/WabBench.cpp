// Opening an address book through the access layer: times the construction of TWAB
// (every contact and list turned into objects with their properties, every list's
// members found) on books of 10,000 and 100,000 contacts, beside a plain walk of the
// same book through the library's interface, and the peak memory of the larger one.
//
//   quillfen_bench_wab [WORK-FOLDER]
//   quillfen_bench_wab --peak HIVE-FOLDER BOOK    (internal: one opening, then its peak)

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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
    Timing open;   // TWAB construction
    double close = 0; // its destruction, on the clock
    Timing walk;
};

Figures Measure(const char *label, const std::string &path)
{
    Figures figures;
    figures.label = label;
    std::vector<double> openWall, openCpu, closeWall, walkWall, walkCpu;
    // One round to warm the operating system's cache, then the median of three.
    for (int round = 0; round < 4; ++round) {
        std::unique_ptr<wab::TWAB> book;
        const Timing open = Time([&] { book = std::make_unique<wab::TWAB>(path); });
        figures.loaded = Count(*book);
        const Timing close = Time([&] { book.reset(); });
        const Timing walk = Time([&] { bench::LibraryWalk(wab::WABOpen, path); });
        if (round == 0)
            continue;
        openWall.push_back(open.wall);
        openCpu.push_back(open.cpu);
        closeWall.push_back(close.wall);
        walkWall.push_back(walk.wall);
        walkCpu.push_back(walk.cpu);
    }
    figures.open = {Median(openWall), Median(openCpu)};
    figures.close = Median(closeWall);
    figures.walk = {Median(walkWall), Median(walkCpu)};
    return figures;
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

const char *Verdict(bool met)
{
    return met ? "met" : "NOT met";
}

int Run(const fs::path &folder)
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
    for (int i = 0; i < 2; ++i) {
        const std::string path = (folder / ("bench-wab-" + std::to_string(shapes[i].contacts) + ".wab")).string();
        bench::GenerateBook(path, shapes[i]);
        paths.push_back(path);
        results.push_back(Measure(labels[i], path));
        const Loaded &loaded = results.back().loaded;
        if (loaded.contacts != shapes[i].contacts || loaded.lists != shapes[i].lists ||
            loaded.members != static_cast<long>(shapes[i].lists) * shapes[i].membersPerList)
            throw std::runtime_error(std::string("the book did not load whole: ") + labels[i]);
    }
    const auto [peakMb, baseMb] = MeasurePeak(hiveFolder, paths[1]);

    std::printf("%-38s %12s %12s %12s %12s %12s\n", "TWAB construction (median of 3)", "open wall", "open cpu",
                "walk wall", "walk cpu", "close wall");
    for (const Figures &f : results)
        std::printf("%-38s %9.1f ms %9.1f ms %9.1f ms %9.1f ms %9.1f ms\n", f.label, f.open.wall, f.open.cpu,
                    f.walk.wall, f.walk.cpu, f.close);

    const Figures &small = results[0];
    const Figures &large = results[1];
    std::printf("\n10,000 contacts under 0.5 s: %s (%.0f ms on the clock, %.0f ms processor)\n",
                Verdict(small.open.wall < 500), small.open.wall, small.open.cpu);
    std::printf("100,000 contacts under 5 s: %s (%.0f ms on the clock, %.0f ms processor)\n",
                Verdict(large.open.wall < 5000), large.open.wall, large.open.cpu);
    std::printf("100,000 case within 12x of the 10,000 case: %s (%.2f on the clock, %.2f processor)\n",
                Verdict(large.open.wall <= 12 * small.open.wall), large.open.wall / small.open.wall,
                large.open.cpu / small.open.cpu);
    std::printf("construction within 1.5x of the library walk: %s (10,000: %.2f, 100,000: %.2f on the clock; "
                "%.2f, %.2f processor)\n",
                Verdict(small.open.wall <= 1.5 * small.walk.wall && large.open.wall <= 1.5 * large.walk.wall),
                small.open.wall / small.walk.wall, large.open.wall / large.walk.wall, small.open.cpu / small.walk.cpu,
                large.open.cpu / large.walk.cpu);
    std::printf("peak memory opening the 100,000 book under 400 MB: %s (%.0f MB, of which %.0f MB before opening)\n",
                Verdict(peakMb < 400), peakMb, baseMb);

    wab::UnloadWabLibrary();
    for (const std::string &path : paths)
        fs::remove(path);
    fs::remove_all(hiveFolder);
    platform::RedirectHives({});
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        if (argc == 4 && std::string(argv[1]) == "--peak")
            return PeakChild(argv[2], argv[3]);
        const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
        return Run(folder);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
