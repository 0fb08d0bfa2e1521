// Cards of a shape no phone writes but any file may hold: one property with 200,000
// parameters, one card with 100,000 properties. Each is read as an import reads it
// (parsed, mapped to an entry, turned into the texts the book stores) and written as an
// export writes it (the stored texts back to an entry, a card, its bytes), beside the
// floor of the same bytes in the same run: finding the lines and decoding the text, and
// joining as many bytes. Both must grow with the card's size, not with its square: each
// shape is also measured at half its size. Medians of RUNS runs (5), processor time.
//
//   quillfen_bench_vcard_wide [RUNS]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <QByteArray>
#include <QMap>
#include <QString>

#include "BenchSupport.h"
#include "VCardMapping.h"
#include "VCardReader.h"
#include "VCardWriter.h"

namespace {

using namespace quillfen::vcard;

int runs = 5;

double timeIt(const std::function<void()> &run)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double start = bench::CpuNowMs();
        run();
        times.push_back(bench::CpuNowMs() - start);
    }
    return bench::Median(times);
}

QByteArray card(const QByteArray &body)
{
    return "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Wide Card\r\n" + body + "END:VCARD\r\n";
}

// One property with every parameter a name of its own, folded as a writer folds it. The
// names are all as long, so that a search through them costs as much at any size.
QByteArray manyParameters(int count)
{
    QByteArray line = "X-WIDE";
    for (int i = 0; i < count; ++i)
        line += ";X-P" + QByteArray::number(i).rightJustified(6, '0') + "=v" + QByteArray::number(i);
    line += ":value";
    QByteArray body;
    appendFolded(body, line);
    return card(body);
}

QByteArray manyProperties(int count)
{
    QByteArray body;
    for (int i = 0; i < count; ++i)
        body += i % 2 == 0 ? "TEL;TYPE=cell:+44 20 7946 " + QByteArray::number(i) + "\r\n"
                           : "EMAIL;TYPE=work:person" + QByteArray::number(i) + "@example.org\r\n";
    return card(body);
}

struct Figures {
    double read = 0;
    double readFloor = 0;
    double write = 0;
    double writeFloor = 0;
};

Figures measure(const QByteArray &data)
{
    volatile qsizetype sink = 0;
    Figures f;
    f.readFloor = timeIt([&] {
        qsizetype lines = 0;
        for (qsizetype at = data.indexOf('\n'); at >= 0; at = data.indexOf('\n', at + 1))
            ++lines;
        sink = lines + QString::fromUtf8(data).size();
    });
    QMap<quint32, QString> stored;
    f.read = timeIt([&] {
        const VCardImport imported = importCards(parseVCards(data));
        stored = entryProperties(imported.contacts.value(0));
    });
    QByteArray written;
    f.write = timeIt([&] { written = writeVCards(exportCards({entryFromProperties(stored, false)}, {})); });
    const QByteArray piece = data.left(80);
    f.writeFloor = timeIt([&] {
        QByteArray out;
        for (qsizetype i = 0; i < written.size() / piece.size(); ++i)
            out += piece;
        sink = out.size();
    });
    return f;
}

// The shape at full and at half size: the time of the full one against its floor, and
// against the half one: 2 where the cost is linear, 4 where it is quadratic. At these
// sizes the processor's caches add to it (up to about 3 for the properties written,
// which 400,000 against 800,000 bring back to 2.0).
void report(const char *what, const std::function<QByteArray(int)> &make, int count)
{
    const Figures full = measure(make(count));
    const Figures half = measure(make(count / 2));
    std::printf("%-32s read  %9.1f ms  floor %6.1f ms  ratio %7.1f  size x2: time x%.2f\n", what, full.read,
                full.readFloor, full.read / full.readFloor, full.read / half.read);
    std::printf("%-32s write %9.1f ms  floor %6.1f ms  ratio %7.1f  size x2: time x%.2f\n", "", full.write,
                full.writeFloor, full.write / full.writeFloor, full.write / half.write);
}

}  // namespace

int main(int argc, char **argv)
{
    runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("medians of %d runs, processor time; load %s\n", runs, bench::LoadText().c_str());
    report("200,000 parameters, 1 property", manyParameters, 200000);
    report("100,000 properties, 1 card", manyProperties, 100000);
    std::printf("load %s\n", bench::LoadText().c_str());
    return 0;
}
