// The duplicate finder over 100,000 contacts opened through the access layer, beside
// the floor measured in the same run: one pass reading the same texts of every contact
// (display name, email, the four phones, the kept properties) that the finder reads.
// Target: the scan under 1 s.
//
//   quillfen_bench_dedup [CONTACTS] [RUNS] [WORK-FOLDER]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "BookGenerator.h"
#include "Duplicates.h"
#include "Registry.h"
#include "VCardMapping.h"
#include "WabApi.h"
#include "WabObj.h"

namespace {

namespace fs = std::filesystem;
namespace tags = quillfen::vcard::tags;

constexpr double TargetMs = 1000.0;

// Reads what the finder reads and nothing more: the cost no finder can go below.
std::size_t ReadTexts(const wab::TWAB &book)
{
    std::size_t bytes = 0;
    for (int i = 0; i < book.ContactCount(); ++i) {
        const wab::TWABContact &contact = *book.Contacts(i);
        for (const quint32 tag : {tags::DisplayName, tags::Email, tags::Mobile, tags::HomePhone, tags::BusinessPhone,
                                  tags::BusinessFax, tags::VCardKept})
            bytes += contact.GetProp(tag).ToTextLenient().size();
    }
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    const int contacts = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    const fs::path work = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "quillfen-bench-dedup";
    fs::create_directories(work);
    platform::RedirectHives(work);
    platform::WriteRegistryValue(platform::Hive::Machine, "Software\\Microsoft\\WAB\\DLLPath", "",
                                 platform::RegValue::String(QUILLFEN_ADDRBOOK_LIBRARY));
    const std::string path = (work / "dedup.wab").string();
    std::printf("generating %d contacts...\n", contacts);
    bench::GenerateBook(path, {contacts, 0, 0, 11});
    const std::string loadBefore = bench::LoadText();

    std::vector<double> scans;
    std::vector<double> scansCpu;
    std::vector<double> floors;
    std::size_t groups = 0;
    std::size_t grouped = 0;
    {
        wab::TWAB book(path);
        for (int run = 0; run < runs; ++run) {
            std::size_t bytes = 0;
            floors.push_back(bench::TimeMs([&] { bytes = ReadTexts(book); }));
            const double cpu = bench::CpuNowMs();
            std::vector<quillfen::dedup::DuplicateGroup> found;
            scans.push_back(bench::TimeMs([&] { found = quillfen::dedup::findDuplicates(book); }));
            scansCpu.push_back(bench::CpuNowMs() - cpu);
            groups = found.size();
            grouped = 0;
            for (const auto &group : found)
                grouped += group.contacts.size();
            if (bytes == 0)
                std::puts("no text read");
        }
    }
    const double scan = bench::Median(scans);
    const double floor = bench::Median(floors);
    std::printf("contacts: %d, groups found: %zu (%zu contacts)\n", contacts, groups, grouped);
    std::printf("scan, median of %d: %.1f ms on the clock, %.1f ms of processor time\n", runs, scan,
                bench::Median(scansCpu));
    std::printf("floor (reading the same texts), median of %d: %.1f ms; scan / floor: %.2fx\n", runs, floor,
                scan / floor);
    std::printf("load before: %s, after: %s\n", loadBefore.c_str(), bench::LoadText().c_str());
    std::printf("target: scan under %.0f ms: %s\n", TargetMs, bench::Verdict(scan < TargetMs));
    wab::FinalizeWabObj();
    wab::FinalizeWabApi();
    return 0;
}
