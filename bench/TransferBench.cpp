// Importing and exporting vCard files through the whole stack (transfer, access layer,
// library, SQLite), beside the floor of the same run: the library's own storage code
// inserting the same property rows into a fresh book in one transaction, without
// parsing, mapping, interface or access layer. Each measured step runs in a child
// process of its own, so that its peak memory (the child's maximum resident set) is
// its own; times are on the clock (an import's one commit and sync included), medians
// of the runs.
//
//   quillfen_bench_transfer [CARDS] [RUNS]     (100000 and 3 by default)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The floor: the same property rows the import writes, straight into a fresh book
// through the library's storage code, in one transaction.
void InsertRows(const std::string &path, const std::vector<std::vector<addrbook::Prop>> &rows)
{
    auto book = addrbook::Book::Open(path);
    auto transaction = book->BeginWrite();
    for (const auto &entry : rows) {
        const addrbook::RecordKey key = book->InsertEntry(addrbook::EntryKind::MailUser);
        for (const addrbook::Prop &prop : entry)
            book->WriteProp(key, prop);
        book->SetSortName(key, entry.front().bytes);
    }
    transaction.Commit();
}

std::vector<std::vector<addrbook::Prop>> RowsOf(const QByteArray &data)
{
    const quillfen::vcard::VCardImport imported = quillfen::vcard::importCards(quillfen::vcard::parseVCards(data));
    std::vector<std::vector<addrbook::Prop>> rows;
    rows.reserve(static_cast<std::size_t>(imported.contacts.size()));
    for (const auto &contact : imported.contacts) {
        std::vector<addrbook::Prop> entry;
        const auto properties = quillfen::vcard::entryProperties(contact);
        // The display name first, for the sort name.
        entry.push_back(addrbook::BytesProp(PR_DISPLAY_NAME, properties.value(PR_DISPLAY_NAME).toStdString()));
        for (auto it = properties.cbegin(); it != properties.cend(); ++it)
            if (it.key() != PR_DISPLAY_NAME)
                entry.push_back(addrbook::BytesProp(it.key(), it.value().toStdString()));
        rows.push_back(std::move(entry));
    }
    return rows;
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

} // namespace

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
    std::vector<std::vector<addrbook::Prop>> rows;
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

int main(int argc, char **argv)
{
    Self = fs::canonical("/proc/self/exe").string();
    if (argc == 5 && std::string(argv[1]) == "--step")
        return RunStep(argv[2], argv[3], argv[4]);
    const int cards = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const fs::path dir = fs::temp_directory_path() / ("quillfen-transfer-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    platform::RedirectHives(dir);
    platform::WriteRegistryValue(platform::Hive::Machine, "Software\\Microsoft\\WAB\\DLLPath", "",
                                 platform::RegValue::String(QUILLFEN_ADDRBOOK_LIBRARY));
    const auto path = [&](const char *name) { return (dir / name).string(); };
    const auto step = [&](const char *name, const char *book, const char *file) {
        return InChild({"--step", name, path(book), path(file)});
    };

    std::printf("%d cards, %d runs each; medians\n", cards, runs);
    for (int count : {cards / 10, cards}) {
        {
            const QByteArray data = bench::GenerateVCards(count);
            QFile out(QString::fromStdString(path("cards.vcf")));
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(data) != data.size())
                Fail("cannot write the cards");
        }
        std::vector<Measure> floor, import, open, exported;
        for (int run = 0; run < runs; ++run) {
            fs::remove(path("floor.wab"));
            fs::remove(path("import.wab"));
            floor.push_back(step("floor", "floor.wab", "cards.vcf"));
            import.push_back(step("import", "import.wab", "cards.vcf"));
            open.push_back(step("open", "import.wab", "cards.vcf"));
            exported.push_back(step("export", "import.wab", "export.vcf"));
        }
        const Measure f = Median(floor), i = Median(import), o = Median(open), e = Median(exported);
        const double fileMb = static_cast<double>(fs::file_size(path("cards.vcf"))) / 1e6;
        const double bookMb = static_cast<double>(fs::file_size(path("import.wab"))) / 1e6;
        std::printf("\n%d cards: file %.1f MB, book %.1f MB\n", count, fileMb, bookMb);
        const auto line = [](const char *what, const Measure &m) {
            std::printf("  %-36s %7.0f ms clock %7.0f ms cpu  peak %5ld MB\n", what, m.ms, m.cpuMs, m.peakKb / 1024);
        };
        line("floor (same rows, one transaction)", f);
        line("import (file read included)", i);
        line("open the book", o);
        line("export (open included)", e);
        std::printf("  import / floor: %.2fx clock, %.2fx cpu\n", i.ms / f.ms, i.cpuMs / f.cpuMs);
        const double allowance = fileMb + static_cast<double>(o.peakKb) / 1024.0;
        std::printf("  peak / (file + opening): import %.2f, export %.2f\n",
                    static_cast<double>(i.peakKb) / 1024.0 / allowance,
                    static_cast<double>(e.peakKb) / 1024.0 / allowance);
    }
    fs::remove_all(dir);
    return 0;
}
