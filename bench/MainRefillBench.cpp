// The main window with large books, on the offscreen platform:
// - the refill: RefreshList on a book of 100,000 contacts, including the layout and
//   painting it causes; the median of several refills (target: under 0.3 s);
// - opening: from the open dialog's acceptance to the painted list (the previous book
//   closed, the new one opened, the list refilled and painted), for 10,000 contacts in
//   100 groups of 50 and 100,000 contacts in 1,000 groups of 100, each round beside the
//   bare SQLite scan of the same property rows (the floor; targets: 100,000 within
//   1.0 s and within 2x the floor, 10,000 within 0.15 s).
//
//   quillfen_bench_main_refill [--keep] [WORK-FOLDER]   (--keep: reuse and keep the books)

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Application.h"
#include "BenchSupport.h"
#include "BookGenerator.h"
#include "EditCont.h"
#include "EditGroup.h"
#include "Fonts.h"
#include "Main.h"
#include "Registry.h"
#include "SelGrMemb.h"
#include "WabApi.h"
#include "WabObj.h"

namespace {

using bench::LoadText;
using bench::Verdict;

using bench::CpuNowMs;
using bench::Median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int Rows = 100000;
constexpr int Runs = 11;

// Time on the clock and processor time: the machine may be shared with other work,
// which shows in the first far more than in the second.
struct Timing {
    double wall = 0;
    double cpu = 0;
    double refillOnly = 0;
};

Timing Refill()
{
    const double cpuStart = CpuNowMs();
    const auto start = Clock::now();
    quillfen::MainForm->RefreshList();
    const auto refilled = Clock::now();
    // What the refill leaves for the loop: the list's layout and one repaint.
    QCoreApplication::processEvents();
    const auto end = Clock::now();
    return {std::chrono::duration<double, std::milli>(end - start).count(), CpuNowMs() - cpuStart,
            std::chrono::duration<double, std::milli>(refilled - start).count()};
}

struct OpenTiming {
    double wall = 0;
    double cpu = 0;
};

// Presses Open, accepts the dialog with the book, and times from the acceptance until
// the list has been painted.
OpenTiming OpenThroughTheWindow(const std::string &book)
{
    double cpuStart = 0;
    Clock::time_point start;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        auto *name = dialog == nullptr ? nullptr : dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (name == nullptr || !dialog->isVisible())
            throw std::runtime_error("the open dialog is not there");
        name->setText(QString::fromStdString(book));
        cpuStart = CpuNowMs();
        start = Clock::now();
        static_cast<QDialog *>(dialog)->accept(); // as its Open button does
        if (dialog->isVisible())
            throw std::runtime_error("the open dialog did not take the book");
    });
    quillfen::MainForm->OpenBtn->click();
    QCoreApplication::processEvents();
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), CpuNowMs() - cpuStart};
}

struct OpenFigures {
    const char *label = "";
    int rows = 0;
    double wall = 0, cpu = 0, floorWall = 0, floorCpu = 0;
};

OpenFigures MeasureOpening(const char *label, const std::string &book)
{
    constexpr int Rounds = 5;
    std::vector<double> wall, cpu, floorWall, floorCpu;
    int rows = 0;
    // The first opening warms the caches; every later one also closes the book before.
    for (int round = 0; round <= Rounds; ++round) {
        const OpenTiming opened = OpenThroughTheWindow(book);
        rows = quillfen::MainForm->ContactsLB->Count();
        const double cpuStart = CpuNowMs();
        const auto start = Clock::now();
        bench::BareScan(book);
        const double scanCpu = CpuNowMs() - cpuStart;
        const double scanWall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (round == 0)
            continue;
        wall.push_back(opened.wall);
        cpu.push_back(opened.cpu);
        floorWall.push_back(scanWall);
        floorCpu.push_back(scanCpu);
    }
    return {label, rows, Median(wall), Median(cpu), Median(floorWall), Median(floorCpu)};
}



} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool keep = argc > 1 && std::string(argv[1]) == "--keep";
    const int folderAt = keep ? 2 : 1;
    const fs::path work = argc > folderAt ? fs::path(argv[folderAt]) : fs::temp_directory_path() / "quillfen-bench-main";
    fs::create_directories(work);
    platform::RedirectHives(work);
    platform::WriteRegistryValue(platform::Hive::Machine, "Software\\Microsoft\\WAB\\DLLPath", "",
                                 platform::RegValue::String(QUILLFEN_ADDRBOOK_LIBRARY));
    const std::string book = (work / "refill.wab").string();
    const bench::BookShape openShapes[] = {{10000, 100, 50, 1}, {100000, 1000, 100, 2}};
    const char *openLabels[] = {"10,000 contacts, 100 groups x 50", "100,000 contacts, 1,000 groups x 100"};
    std::vector<std::string> openBooks;
    for (const bench::BookShape &shape : openShapes)
        openBooks.push_back((work / ("open-" + std::to_string(shape.contacts) + ".wab")).string());
    std::printf("generating...\n");
    if (!keep || !fs::exists(book))
        bench::GenerateBook(book, {Rows, 0, 0, 7});
    for (std::size_t i = 0; i < openBooks.size(); ++i) {
        if (!keep || !fs::exists(openBooks[i]))
            bench::GenerateBook(openBooks[i], openShapes[i]);
    }
    const std::string loadBefore = LoadText();

    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<double> refillOnly;
    std::vector<OpenFigures> opening;
    {
        forms::TApplication application(argc, argv);
        forms::UseLayoutFonts();
        application.CreateForm(quillfen::MainForm);
        application.CreateForm(quillfen::EditContForm);
        application.CreateForm(quillfen::EditGroupForm);
        application.CreateForm(quillfen::SelGrMembForm);
        quillfen::MainForm->show();
        QCoreApplication::processEvents();

        std::printf("opening...\n");
        quillfen::CurrentWAB = new wab::TWAB(book);
        for (int run = 0; run < Runs; ++run) {
            const Timing timing = Refill();
            wall.push_back(timing.wall);
            cpu.push_back(timing.cpu);
            refillOnly.push_back(timing.refillOnly);
        }
        std::printf("rows: %d\n", quillfen::MainForm->ContactsLB->Count());
        for (std::size_t i = 0; i < openBooks.size(); ++i)
            opening.push_back(MeasureOpening(openLabels[i], openBooks[i]));
        application.DestroyForms();
    }
    wab::FinalizeWabObj();
    wab::FinalizeWabApi();

    std::printf("load average before: %s; after: %s\n", loadBefore.c_str(), LoadText().c_str());
    std::printf("refill of %d rows, median of %d: %.1f ms on the clock (%.1f ms of it in RefreshList), "
                "%.1f ms of processor time\n",
                Rows, Runs, Median(wall), Median(refillOnly), Median(cpu));
    std::printf("\n%-38s %8s %21s %21s %13s\n", "open to painted list (median of 5)", "rows", "ms (clock / cpu)",
                "bare scan (clock/cpu)", "x floor (cpu)");
    for (const OpenFigures &f : opening)
        std::printf("%-38s %8d %10.1f / %8.1f %10.1f / %8.1f %6.2f / %5.2f\n", f.label, f.rows, f.wall, f.cpu,
                    f.floorWall, f.floorCpu, f.wall / f.floorWall, f.cpu / f.floorCpu);
    const OpenFigures &small = opening[0];
    const OpenFigures &large = opening[1];
    std::printf("100,000 open within 1.0 s: %s (%.0f ms on the clock, %.0f ms processor)\n",
                Verdict(large.wall <= 1000), large.wall, large.cpu);
    std::printf("100,000 open within 2x the bare scan: %s (%.2fx on the clock, %.2fx processor)\n",
                Verdict(large.wall <= 2 * large.floorWall), large.wall / large.floorWall, large.cpu / large.floorCpu);
    std::printf("10,000 open within 0.15 s: %s (%.0f ms on the clock, %.0f ms processor)\n",
                Verdict(small.wall <= 150), small.wall, small.cpu);
    if (!keep) {
        fs::remove(book);
        for (const std::string &path : openBooks)
            fs::remove(path);
    }
    return Median(wall) < 300.0 ? 0 : 1;
}
