// The three-way merge of 10,000 entries both sides changed, as a sync settles them:
// each entry's card as last synced is read from its bytes, then merged with the book's
// version (a phone changed) and the server's (the note changed). Beside it, the floor
// measured in the same run: reading the same 10,000 cards. Target: the merge under 1 s.
//
//   quillfen_bench_merge [ENTRIES] [RUNS]

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchSupport.h"
#include "CardMerge.h"
#include "CardOrigin.h"
#include "VCardGenerator.h"
#include "VCardReader.h"
#include "VCardWriter.h"

namespace {

using quillfen::vcard::VCardEntry;
namespace vcard = quillfen::vcard;
namespace tags = vcard::tags;

constexpr double TargetMs = 1000.0;

struct Triple {
    QByteArray base;  // as the server held it at the last sync
    VCardEntry mine;
    VCardEntry theirs;
};

VCardEntry read(const QByteArray &data)
{
    return quillfen::syncbook::entryOfServerCard(vcard::parseVCards(data).cards.front());
}

QByteArray written(const VCardEntry &entry)
{
    return vcard::writeVCard(vcard::cardFromEntry(entry, vcard::VCardVersion::V30), vcard::VCardVersion::V30);
}

std::vector<Triple> makeTriples(int count)
{
    const vcard::VCardParseResult parsed = vcard::parseVCards(bench::GenerateVCards(count));
    std::vector<Triple> triples;
    triples.reserve(parsed.cards.size());
    for (const vcard::VCard &card : parsed.cards) {
        Triple triple;
        triple.base = written(quillfen::syncbook::entryOfServerCard(card));
        triple.mine = read(triple.base);
        triple.mine.fields[tags::Mobile] = QStringLiteral("+44 20 7946 0999");
        VCardEntry theirs = read(triple.base);
        theirs.fields[tags::Comment] = theirs.fields.value(tags::Comment) + QStringLiteral(" (changed there)");
        triple.theirs = read(written(theirs));
        triples.push_back(std::move(triple));
    }
    return triples;
}

}  // namespace

int main(int argc, char **argv)
{
    const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    std::printf("generating %d entries changed on both sides...\n", entries);
    const std::vector<Triple> triples = makeTriples(entries);
    const std::string loadBefore = bench::LoadText();

    std::vector<double> merges, mergesCpu, floors;
    std::size_t merged = 0;
    for (int run = 0; run < runs; ++run) {
        std::size_t kept = 0;
        floors.push_back(bench::TimeMs([&] {
            for (const Triple &triple : triples)
                kept += read(triple.base).kept.size();
        }));
        merged = 0;
        const double cpuBefore = bench::CpuNowMs();
        merges.push_back(bench::TimeMs([&] {
            for (const Triple &triple : triples)
                merged += quillfen::syncbook::mergeEntries(read(triple.base), triple.mine, triple.theirs).has_value();
        }));
        mergesCpu.push_back(bench::CpuNowMs() - cpuBefore);
        if (kept == 0)
            std::printf("no card was read\n");
    }
    const double merge = bench::Median(merges);
    const double floor = bench::Median(floors);
    std::printf("load before: %s, after: %s\n", loadBefore.c_str(), bench::LoadText().c_str());
    std::printf("entries merged without a conflict: %zu of %zu\n", merged, triples.size());
    std::printf("reading the %zu base cards (floor): median %.1f ms\n", triples.size(), floor);
    std::printf("three-way merge of %zu entries: median %.1f ms (processor %.1f ms), %.2fx the floor; "
                "target under %.0f ms: %s\n",
                triples.size(), merge, bench::Median(mergesCpu), merge / floor, TargetMs,
                bench::Verdict(merge < TargetMs));
    return merge < TargetMs ? 0 : 1;
}
