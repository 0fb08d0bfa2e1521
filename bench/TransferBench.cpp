// Importing and exporting vCard files through the whole stack (transfer, access layer,
// library, SQLite), beside the floor of the same run: the library's own storage code
// inserting the same property rows into a fresh book in one transaction, without
// parsing, mapping, interface or access layer. Each measured step runs in a child
// process of its own, so that its peak memory (the child's maximum resident set) is
// its own; times are on the clock (an import's one commit and sync included), medians
// of the runs. The end lists every target with its figure; the load of the machine is
// printed before and after, as the figures depend on it.
//
//   quillfen_bench_transfer [CARDS] [RUNS]     (100000 and 3 by default)
//   quillfen_bench_transfer --prepare DIR [CARDS]
//       writes the registry and DIR/cards.vcf, so that one step runs alone under a
//       profiler: quillfen_bench_transfer --step import DIR/import.wab DIR/cards.vcf 3>/dev/null

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QHash>

#include "BenchSupport.h"
#include "VCardGenerator.h"
#include "Book.h"
#include "Export.h"
#include "Import.h"
#include "Prop.h"
#include "Registry.h"
#include "VCardMapping.h"
#include "VCardReader.h"
#include "WabObj.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Measure {
    double ms = 0;    // on the clock
    double cpuMs = 0; // processor time of the step itself
    double processCpuMs = 0; // of the whole process, preparation included
    long peakKb = 0;
};

std::string Self;

// Runs one step in a process of its own (this program again, with the step's
// arguments), so that its peak memory is its own: its time on the clock as it reports
// it, its processor time as it measures it, and its maximum resident set from the kernel.
Measure InChild(const std::vector<std::string> &args)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        std::exit(2);
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], 3);
        std::vector<char *> argv{Self.data()};
        std::vector<std::string> copy = args;
        for (std::string &arg : copy)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(Self.c_str(), argv.data());
        _exit(5);
    }
    close(pipeFds[1]);
    Measure measure;
    double reported[2] = {-1, -1};
    if (read(pipeFds[0], reported, sizeof reported) != sizeof reported)
        reported[0] = reported[1] = -1;
    measure.ms = reported[0];
    measure.cpuMs = reported[1];
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "a measured step failed\n");
        std::exit(1);
    }
    const auto ms = [](const timeval &t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    measure.processCpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    measure.peakKb = usage.ru_maxrss;
    return measure;
}

Measure Median(const std::vector<Measure> &runs)
{
    std::vector<double> ms, cpu, kb;
    for (const Measure &m : runs) {
        ms.push_back(m.ms);
        cpu.push_back(m.cpuMs);
        kb.push_back(static_cast<double>(m.peakKb));
    }
    return {bench::Median(ms), bench::Median(cpu), 0, static_cast<long>(bench::Median(kb))};
}

void Fail(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    _exit(4);
}

// The rows an import writes, without the parsing and mapping that find them: each
// entry's properties (the display name first, for the sort name) and each group's
// members as indices of the contacts.
struct FloorRows {
    std::vector<std::vector<addrbook::Prop>> contacts;
    std::vector<std::vector<addrbook::Prop>> groups;
    std::vector<std::vector<std::size_t>> members;
};

std::vector<addrbook::Prop> PropsOf(const quillfen::vcard::VCardEntry &entry)
{
    const auto properties = quillfen::vcard::entryProperties(entry);
    std::vector<addrbook::Prop> props{
        addrbook::BytesProp(PR_DISPLAY_NAME, properties.value(PR_DISPLAY_NAME).toStdString())};
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        if (it.key() != PR_DISPLAY_NAME)
            props.push_back(addrbook::BytesProp(it.key(), it.value().toStdString()));
    return props;
}

FloorRows RowsOf(const QByteArray &data)
{
    using namespace quillfen::vcard;
    const VCardImport imported = importCards(parseVCards(data));
    FloorRows rows;
    QHash<QString, std::size_t> contactAt;
    for (const VCardEntry &contact : imported.contacts) {
        contactAt.insert(uidKey(contact.uid), rows.contacts.size());
        rows.contacts.push_back(PropsOf(contact));
    }
    for (const VCardEntry &group : imported.groups) {
        rows.groups.push_back(PropsOf(group));
        rows.members.emplace_back();
        for (const QString &uid : group.memberUids)
            rows.members.back().push_back(contactAt.value(uidKey(uid)));
    }
    return rows;
}

addrbook::RecordKey InsertEntry(addrbook::Book &book, addrbook::EntryKind kind, const std::vector<addrbook::Prop> &props)
{
    const addrbook::RecordKey key = book.InsertEntry(kind, props.front().bytes);
    for (const addrbook::Prop &prop : props)
        book.WriteProp(key, prop);
    return key;
}

// The floor: the same property and member rows the import writes, straight into a
// fresh book through the library's storage code, in one transaction: the batch an
// import writes in, with its stamping of changes.
void InsertRows(const std::string &path, const FloorRows &rows)
{
    auto book = addrbook::Book::Open(path);
    book->BeginBatch();
    std::vector<addrbook::RecordKey> contactKeys;
    contactKeys.reserve(rows.contacts.size());
    for (const auto &props : rows.contacts)
        contactKeys.push_back(InsertEntry(*book, addrbook::EntryKind::MailUser, props));
    for (std::size_t g = 0; g < rows.groups.size(); ++g) {
        const addrbook::RecordKey list = InsertEntry(*book, addrbook::EntryKind::DistList, rows.groups[g]);
        for (const std::size_t member : rows.members[g])
            book->InsertMember(list, contactKeys[member]);
    }
    book->CommitBatch();
}

void Import(const std::string &book, const QByteArray &data)
{
    wab::TWAB wab(book);
    const auto summary = quillfen::transfer::importVCards(wab, data);
    if (summary.changedNothing())
        Fail(summary.text().toUtf8().constData());
}

void Export(const std::string &book, const std::string &file)
{
    wab::TWAB wab(book);
    QFile out(QString::fromStdString(file));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        Fail("cannot write the export");
    out.write(quillfen::transfer::exportBook(wab));
}

QByteArray ReadAll(const std::string &path)
{
    QFile in(QString::fromStdString(path));
    if (!in.open(QIODevice::ReadOnly))
        Fail("cannot read the cards");
    return in.readAll();
}

// A step in its own process: reports its time on the clock through descriptor 3.
int RunStep(const std::string &step, const std::string &book, const std::string &file)
{
    platform::RedirectHives(fs::path(book).parent_path());
    FloorRows rows;
    if (step == "floor")
        rows = RowsOf(ReadAll(file)); // not timed: the floor starts from the rows
    const auto start = Clock::now();
    const double cpuStart = bench::CpuNowMs();
    if (step == "floor")
        InsertRows(book, rows);
    else if (step == "import")
        Import(book, ReadAll(file));
    else if (step == "open")
        wab::TWAB wab(book);
    else if (step == "export")
        Export(book, file);
    else
        Fail("unknown step");
    const double reported[2] = {std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                                bench::CpuNowMs() - cpuStart};
    if (write(3, reported, sizeof reported) != sizeof reported)
        return 3;
    wab::FinalizeWabObj();
    return 0;
}

void PrintLoad(const char *when)
{
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly))
        std::printf("load %s: %s", when, load.readAll().constData());
}

void WriteCards(const std::string &path, int count)
{
    const QByteArray data = bench::GenerateVCards(count);
    QFile out(QString::fromStdString(path));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(data) != data.size())
        Fail("cannot write the cards");
}

// The registry that the steps' processes read: the library built with this bench.
void RegisterLibrary(const fs::path &dir)
{
    platform::RedirectHives(dir);
    platform::WriteRegistryValue(platform::Hive::Machine, "Software\\Microsoft\\WAB\\DLLPath", "",
                                 platform::RegValue::String(QUILLFEN_ADDRBOOK_LIBRARY));
}

// One size's medians, and the figures its targets are judged by.
struct Sizes {
    int count = 0;
    Measure floor, import, open, exported;
    double fileMb = 0, bookMb = 0;

    double allowanceMb() const { return fileMb + static_cast<double>(open.peakKb) / 1024.0; }
    double importPeak() const { return static_cast<double>(import.peakKb) / 1024.0 / allowanceMb(); }
    double exportPeak() const { return static_cast<double>(exported.peakKb) / 1024.0 / allowanceMb(); }
};

void PrintSize(const Sizes &s)
{
    std::printf("\n%d cards: file %.1f MB, book %.1f MB\n", s.count, s.fileMb, s.bookMb);
    const auto line = [](const char *what, const Measure &m) {
        std::printf("  %-36s %7.0f ms clock %7.0f ms cpu  peak %5ld MB\n", what, m.ms, m.cpuMs, m.peakKb / 1024);
    };
    line("floor (same rows, one transaction)", s.floor);
    line("import (file read included)", s.import);
    line("open the book", s.open);
    line("export (open included)", s.exported);
    std::printf("  import / floor: %.2fx clock, %.2fx cpu\n", s.import.ms / s.floor.ms, s.import.cpuMs / s.floor.cpuMs);
    std::printf("  peak / (file + opening): import %.2f, export %.2f\n", s.importPeak(), s.exportPeak());
}

void Target(const char *what, double clock, double cpu, double limit, const char *unit)
{
    // Judged on the clock, the time a user waits. The processor time is beside it: with
    // the import's reading thread on a second core it is the larger of the two.
    const char *verdict = clock <= limit ? "met" : "MISSED";
    std::printf("  %-40s %8.2f%s clock %8.2f%s cpu   target <= %g%s  %s\n", what, clock, unit, cpu, unit, limit, unit,
                verdict);
}

// Every target with its figure, on the clock and in processor time.
void PrintTargets(const Sizes &small, const Sizes &large)
{
    std::printf("\nTargets (%d cards, medians):\n", large.count);
    Target("import", large.import.ms / 1e3, large.import.cpuMs / 1e3, 10, " s");
    Target("import / floor (same run)", large.import.ms / large.floor.ms, large.import.cpuMs / large.floor.cpuMs, 3, "x");
    char ratio[64];
    std::snprintf(ratio, sizeof ratio, "import %d / import %d", large.count, small.count);
    Target(ratio, large.import.ms / small.import.ms, large.import.cpuMs / small.import.cpuMs, 12, "x");
    Target("export", large.exported.ms / 1e3, large.exported.cpuMs / 1e3, 5, " s");
    for (const auto &[what, peak] : {std::pair{"import peak / (file + opening)", large.importPeak()},
                                     std::pair{"export peak / (file + opening)", large.exportPeak()}})
        std::printf("  %-40s %8.2fx                      target <= 2x  %s\n", what, peak, peak <= 2 ? "met" : "MISSED");
}

} // namespace

int main(int argc, char **argv)
{
    Self = fs::canonical("/proc/self/exe").string();
    if (argc == 5 && std::string(argv[1]) == "--step")
        return RunStep(argv[2], argv[3], argv[4]);
    if (argc >= 3 && std::string(argv[1]) == "--prepare") {
        // For a profiler: a folder with the registry and the cards, where one step runs
        // by itself (--step import DIR/import.wab DIR/cards.vcf 3>/dev/null).
        fs::create_directories(argv[2]);
        RegisterLibrary(argv[2]);
        WriteCards((fs::path(argv[2]) / "cards.vcf").string(), argc > 3 ? std::atoi(argv[3]) : 100000);
        return 0;
    }
    const int cards = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const fs::path dir = fs::temp_directory_path() / ("quillfen-transfer-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    RegisterLibrary(dir);
    const auto path = [&](const char *name) { return (dir / name).string(); };
    const auto step = [&](const char *name, const char *book, const char *file) {
        return InChild({"--step", name, path(book), path(file)});
    };

    std::printf("%d cards, %d runs each; medians\n", cards, runs);
    PrintLoad("before");
    std::vector<Sizes> sizes;
    for (int count : {cards / 10, cards}) {
        WriteCards(path("cards.vcf"), count);
        std::vector<Measure> floor, import, open, exported;
        for (int run = 0; run < runs; ++run) {
            fs::remove(path("floor.wab"));
            fs::remove(path("import.wab"));
            floor.push_back(step("floor", "floor.wab", "cards.vcf"));
            import.push_back(step("import", "import.wab", "cards.vcf"));
            open.push_back(step("open", "import.wab", "cards.vcf"));
            exported.push_back(step("export", "import.wab", "export.vcf"));
        }
        Sizes s{count, Median(floor), Median(import), Median(open), Median(exported),
                static_cast<double>(fs::file_size(path("cards.vcf"))) / 1e6,
                static_cast<double>(fs::file_size(path("import.wab"))) / 1e6};
        PrintSize(s);
        sizes.push_back(s);
    }
    PrintTargets(sizes[0], sizes[1]);
    PrintLoad("after");
    fs::remove_all(dir);
    return 0;
}
