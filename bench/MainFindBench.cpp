// The main window's find box over 100,000 contacts: the time of each keystroke typed
// into the box (the search over the prepared texts, selecting the row found, scrolling
// to it and the repaint), beside the floor of one plain pass of QString::contains over
// the same prepared texts in the same run, and the cost of preparing them once.
// Target: at most one frame (16 ms) per keystroke.
//
//   quillfen_bench_main_find [WORK-FOLDER]

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Application.h"
#include "BenchSupport.h"
#include "BookGenerator.h"
#include "EditCont.h"
#include "EditGroup.h"
#include "FindIndex.h"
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
constexpr int Runs = 15;
constexpr int Builds = 5;
constexpr double FrameMs = 16.0;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Sequence {
    const char *what;
    QString typed;
};

// The same prepared texts (names, email, company, phone numbers) as one QString a row,
// for the floor.
std::vector<QString> RowStrings(const quillfen::TFindIndex &index)
{
    std::vector<QString> rows;
    rows.reserve(static_cast<std::size_t>(index.Count()));
    for (int row = 0; row < index.Count(); ++row) {
        const std::string text = std::string(index.Texts().Row(row)) + std::string(index.Phones().Row(row));
        rows.push_back(QString::fromStdString(text));
    }
    return rows;
}

// One plain pass of QString::contains over every prepared row, no early exit.
double FloorMs(const std::vector<QString> &rows, const QString &typed)
{
    const QString folded = quillfen::FoldForFind(typed);
    const auto start = Clock::now();
    int matches = 0;
    for (const QString &row : rows)
        if (row.contains(folded))
            ++matches;
    const double ms = MsSince(start);
    if (matches < 0) // keeps the loop from being optimised away
        std::puts("");
    return ms;
}

// The search alone, over the main window's index, from the top: for a miss, a whole
// pass.
double SearchMs(const quillfen::TFindIndex &index, const QString &typed)
{
    const auto start = Clock::now();
    const int row = index.Find(quillfen::PrepareFindQuery(typed), 0, +1);
    const double ms = MsSince(start);
    if (row < -1)
        std::puts("");
    return ms;
}

struct Figures {
    std::vector<double> keystroke;   // every keystroke of every run, on the clock
    std::vector<double> positionMedian; // per position in the text, median over runs
    std::vector<double> floor;       // one plain pass per keystroke's text
    std::vector<double> search;      // the index's search alone, from the top
    double cpu = 0;
    int foundRow = -1;
};

Figures TypeSequence(const Sequence &sequence, const std::vector<QString> &rowStrings)
{
    quillfen::TMainForm &form = *quillfen::MainForm;
    const int length = static_cast<int>(sequence.typed.size());
    std::vector<std::vector<double>> byPosition(static_cast<std::size_t>(length));
    Figures figures;
    const double cpuStart = CpuNowMs();
    for (int run = 0; run < Runs; ++run) {
        form.FindEd->clear();
        form.ContactsLB->SetItemIndex(-1);
        QCoreApplication::processEvents();
        for (int i = 0; i < length; ++i) {
            const auto start = Clock::now();
            QTest::keyClick(form.FindEd, sequence.typed[i].toLatin1());
            // What the keystroke leaves for the loop: the list's scroll and repaint.
            QCoreApplication::processEvents();
            const double ms = MsSince(start);
            figures.keystroke.push_back(ms);
            byPosition[static_cast<std::size_t>(i)].push_back(ms);
        }
    }
    figures.cpu = (CpuNowMs() - cpuStart) / (Runs * length);
    figures.foundRow = form.ContactsLB->ItemIndex();
    for (const auto &times : byPosition)
        figures.positionMedian.push_back(Median(times));
    for (int run = 0; run < Runs; ++run)
        for (int i = 1; i <= length; ++i) {
            figures.floor.push_back(FloorMs(rowStrings, sequence.typed.left(i)));
            figures.search.push_back(SearchMs(form.FindIndex(), sequence.typed.left(i)));
        }
    return figures;
}

QString LastDigits(const std::string &number, int count)
{
    std::string digits;
    for (const char c : number)
        if (c >= '0' && c <= '9')
            digits += c;
    const std::string tail = digits.substr(digits.size() - static_cast<std::size_t>(count));
    // Written as a user may, with a space the stored number does not have there.
    return QString::fromStdString(tail.substr(0, 3) + " " + tail.substr(3));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "quillfen-bench-find";
    fs::create_directories(work);
    platform::RedirectHives(work);
    platform::WriteRegistryValue(platform::Hive::Machine, "Software\\Microsoft\\WAB\\DLLPath", "",
                                 platform::RegValue::String(QUILLFEN_ADDRBOOK_LIBRARY));
    const std::string book = (work / "find.wab").string();
    std::printf("generating %d contacts...\n", Rows);
    bench::GenerateBook(book, {Rows, 0, 0, 7});

    bool withinFrame = true;
    {
        forms::TApplication application(argc, argv);
        forms::UseLayoutFonts();
        application.CreateForm(quillfen::MainForm);
        application.CreateForm(quillfen::EditContForm);
        application.CreateForm(quillfen::EditGroupForm);
        application.CreateForm(quillfen::SelGrMembForm);
        quillfen::TMainForm &form = *quillfen::MainForm;
        form.show();
        QCoreApplication::processEvents();

        std::printf("opening...\n");
        quillfen::CurrentWAB = new wab::TWAB(book);
        std::vector<double> builds;
        std::vector<double> buildsCpu;
        for (int run = 0; run < Builds; ++run) {
            form.RefreshList();
            QCoreApplication::processEvents();
            const double cpuStart = CpuNowMs();
            const auto start = Clock::now();
            form.FindIndex();
            builds.push_back(MsSince(start));
            buildsCpu.push_back(CpuNowMs() - cpuStart);
        }
        std::printf("rows: %d, prepared: %d\n", form.ContactsLB->Count(), form.FindIndex().Count());
        std::printf("preparing the index once, median of %d: %.1f ms on the clock, %.1f ms of processor time\n",
                    Builds, Median(builds), Median(buildsCpu));

        const int lateRow = Rows - 1000;
        const std::vector<Sequence> sequences = {
            {"miss, absent letters", QStringLiteral("wendy")},
            {"miss, common letters", QStringLiteral("doris")},
            {"hit late in the list", form.ContactsLB->Text(lateRow).toLower()},
            {"one-letter prefix", QStringLiteral("a")},
            {"phone digits, late", LastDigits(quillfen::CurrentWAB->Contacts(Rows - 2000)
                                                  ->GetProp(PR_MOBILE_TELEPHONE_NUMBER).ToText(), 8)},
        };
        std::printf("\nper keystroke, %d runs of each text (ms on the clock; floor = one plain pass of "
                    "QString::contains over the %d prepared rows):\n",
                    Runs, form.FindIndex().Count());
        std::printf("%-22s %-18s %7s %9s %7s %7s %7s %7s %7s %6s\n", "text", "typed", "median", "worst-pos",
                    "max", "search", "floor", "ratio", "cpu", "row");
        const std::vector<QString> rowStrings = RowStrings(form.FindIndex());
        for (const Sequence &sequence : sequences) {
            const Figures figures = TypeSequence(sequence, rowStrings);
            const double median = Median(figures.keystroke);
            const double worstPosition = *std::max_element(figures.positionMedian.begin(), figures.positionMedian.end());
            const double floor = Median(figures.floor);
            const double search = Median(figures.search);
            std::printf("%-22s %-18s %7.2f %9.2f %7.2f %7.2f %7.2f %7.2f %7.2f %6d\n", sequence.what,
                        qPrintable(QLatin1Char('"') + sequence.typed + QLatin1Char('"')), median, worstPosition,
                        *std::max_element(figures.keystroke.begin(), figures.keystroke.end()), search, floor,
                        worstPosition / floor, figures.cpu, figures.foundRow);
            withinFrame = withinFrame && worstPosition <= FrameMs;
        }
        // For comparison: the list's own search by first letters, which walks the rows'
        // display texts; each key after a pause starts a new search from the selected row.
        std::vector<double> listKeys;
        form.ContactsLB->setFocus();
        for (int run = 0; run < 5; ++run) {
            for (const char key : {'w', 't'}) {
                form.ContactsLB->SetItemIndex(0);
                QTest::qWait(QApplication::keyboardInputInterval() + 50);
                const auto start = Clock::now();
                QTest::keyClick(form.ContactsLB, key);
                QCoreApplication::processEvents();
                listKeys.push_back(MsSince(start));
            }
        }
        std::printf("%-22s %-18s %7.2f (a miss \"w\" and a hit \"t\" after the first row, median of 10)\n",
                    "typing in the list", "\"w\", \"t\"", Median(listKeys));
        std::printf("\nmedian: of every keystroke; worst-pos: the slowest keystroke position's median over "
                    "the runs; max: the slowest single keystroke; search: the index's search alone from the top "
                    "row, median; floor: median of the plain pass; ratio: worst-pos / floor; cpu: processor "
                    "time per keystroke; row: the row selected at the end (-1: none)\n");
        application.DestroyForms();
    }
    wab::FinalizeWabObj();
    wab::FinalizeWabApi();
    fs::remove(book);
    return withinFrame ? 0 : 1;
}
