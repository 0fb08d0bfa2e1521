// Reading and writing vCards at scale: 100,000 generated cards parsed, mapped to
// entries, exported back to cards and written, each beside its floor in the same run
// (finding the lines and decoding the text of the same bytes; joining as many bytes),
// so that a figure means the same on a busy machine. Medians of five runs, processor
// time.
//
//   quillfen_bench_vcard [CARDS]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QString>

#include "BenchSupport.h"
#include "VCardMapping.h"
#include "VCardGenerator.h"
#include "VCardReader.h"
#include "VCardWriter.h"

namespace {

using namespace quillfen::vcard;

double timeIt(const std::function<void()> &run)
{
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        const double start = bench::CpuNowMs();
        run();
        runs.push_back(bench::CpuNowMs() - start);
    }
    return bench::Median(runs);
}

void report(const char *what, double ms, double floorMs)
{
    std::printf("%-34s %9.1f ms   floor %8.1f ms   ratio %6.1f\n", what, ms, floorMs, ms / floorMs);
}

void printLoad()
{
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly))
        std::printf("load: %s", load.readAll().constData());
}

}  // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    const QByteArray data = bench::GenerateVCards(count);
    std::printf("%d cards, %.1f MB; medians of 5 runs, processor time\n", count, static_cast<double>(data.size()) / 1e6);
    printLoad();

    // Floor of reading: every line found and the whole text decoded once.
    volatile qsizetype sink = 0;
    const double readFloor = timeIt([&] {
        qsizetype lines = 0;
        for (qsizetype at = data.indexOf('\n'); at >= 0; at = data.indexOf('\n', at + 1))
            ++lines;
        sink = lines + QString::fromUtf8(data).size();
    });

    VCardParseResult parsed;
    const double parse = timeIt([&] { parsed = parseVCards(data); });
    if (parsed.cards.size() != count || !parsed.problems.isEmpty()) {
        std::fprintf(stderr, "parse gave %lld cards and %lld problems\n", static_cast<long long>(parsed.cards.size()),
                     static_cast<long long>(parsed.problems.size()));
        return 1;
    }
    VCardImport imported;
    const double map = timeIt([&] { imported = importCards(parsed); });

    QList<VCard> cards;
    const double unmap = timeIt([&] { cards = exportCards(imported.contacts, imported.groups); });
    QByteArray written;
    const double write = timeIt([&] { written = writeVCards(cards); });

    // Floor of writing: as many bytes joined from pieces of a card's size.
    const QByteArray piece = data.left(data.size() / count);
    const double writeFloor = timeIt([&] {
        QByteArray out;
        for (qsizetype i = 0; i < written.size() / piece.size(); ++i)
            out += piece;
        sink = out.size();
    });

    report("parse", parse, readFloor);
    report("parse + map to entries", parse + map, readFloor);
    report("entries to cards", unmap, writeFloor);
    report("write", write, writeFloor);
    report("entries to cards + write", unmap + write, writeFloor);
    std::printf("written %.1f MB, %lld contacts, %lld groups\n", static_cast<double>(written.size()) / 1e6,
                static_cast<long long>(imported.contacts.size()), static_cast<long long>(imported.groups.size()));
    printLoad();
    return sink < 0;
}
