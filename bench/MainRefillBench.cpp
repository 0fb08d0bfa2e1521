// The main window's refill with 100,000 rows: RefreshList on a book of 100,000
// contacts, including the layout and painting it causes, on the offscreen platform.
// Reports the median of several refills (target: under 0.3 s).
//
//   quillfen_bench_main_refill [WORK-FOLDER]

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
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

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "quillfen-bench-main";
    fs::create_directories(work);
    platform::RedirectHives(work);
    platform::WriteRegistryValue(platform::Hive::Machine, "Software\\Microsoft\\WAB\\DLLPath", "",
                                 platform::RegValue::String(QUILLFEN_ADDRBOOK_LIBRARY));
    const std::string book = (work / "refill.wab").string();
    std::printf("generating %d contacts...\n", Rows);
    bench::GenerateBook(book, {Rows, 0, 0, 7});

    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<double> refillOnly;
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
        application.DestroyForms();
    }
    wab::FinalizeWabObj();
    wab::FinalizeWabApi();

    std::printf("refill of %d rows, median of %d: %.1f ms on the clock (%.1f ms of it in RefreshList), "
                "%.1f ms of processor time\n",
                Rows, Runs, Median(wall), Median(refillOnly), Median(cpu));
    fs::remove(book);
    return Median(wall) < 300.0 ? 0 : 1;
}
