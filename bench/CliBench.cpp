// quillfen-cli's look-ups against abook's on the same contacts, each a whole process,
// the two taken in turn (A B A B ...) so that both see the same machine: `list` against
// abook's conversion of its whole file to CSV, `search NAME` and `email --parsable
// NAME` against `abook --mutt-query NAME`, and the same search in a book a tenth the
// size (a look-up should not grow with the book). The book is made by quillfen-cli's
// own import of the generated cards (without their categories, as abook has no groups),
// the abook file from the same contacts as they are in the book. Medians of the runs on
// the clock and in processor time, the ratio taken pair by pair, the load before and
// after. abook (Debian's abook) is looked for at /usr/bin/abook; without it the pairs
// are skipped by name and only quillfen-cli's figures are given. Last, what the index
// costs one save: a contact's field saved through the access layer, and the index's
// share of it (reading the entry's properties back and writing its rows), each a
// median of many.
//
//   quillfen_bench_cli [CONTACTS] [RUNS]     (100000 and 9 by default)

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QFile>
#include <QTemporaryDir>

#include "BenchSupport.h"
#include "Book.h"
#include "BookEntries.h"
#include "Registry.h"
#include "VCardGenerator.h"
#include "VCardMapping.h"
#include "WabObj.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char *kAbook = "/usr/bin/abook";
// One generated contact's name, and the ten whose number starts with it.
constexpr const char *kName = "Müller 4711";

[[noreturn]] void Fail(const std::string &why)
{
    std::fprintf(stderr, "quillfen_bench_cli: %s\n", why.c_str());
    std::exit(1);
}

struct Run {
    double ms = 0;
    double cpuMs = 0;
};

// One run of the command, its output to /dev/null; its time on the clock and the
// processor time of the child.
Run RunOnce(const std::vector<std::string> &command)
{
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child < 0)
        Fail("cannot fork");
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        std::vector<char *> argv;
        for (const std::string &arg : command)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail("failed: " + command.front() + " " + command.back());
    const auto cpu = [](const timeval &t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
            cpu(usage.ru_utime) + cpu(usage.ru_stime)};
}

struct Pair {
    double aMs, aCpuMs, bMs, bCpuMs, ratioMs, ratioCpu; // medians; the ratios pair by pair
};

Pair RunPair(const std::vector<std::string> &a, const std::vector<std::string> &b, int runs)
{
    RunOnce(a); // warm-up: the files in the page cache
    RunOnce(b);
    std::vector<double> aMs, aCpu, bMs, bCpu, ratioMs, ratioCpu;
    for (int i = 0; i < runs; ++i) {
        const Run first = RunOnce(a);
        const Run second = RunOnce(b);
        aMs.push_back(first.ms);
        aCpu.push_back(first.cpuMs);
        bMs.push_back(second.ms);
        bCpu.push_back(second.cpuMs);
        ratioMs.push_back(first.ms / second.ms);
        ratioCpu.push_back(first.cpuMs / second.cpuMs);
    }
    return {bench::Median(aMs), bench::Median(aCpu), bench::Median(bMs), bench::Median(bCpu),
            bench::Median(ratioMs), bench::Median(ratioCpu)};
}

void Print(const char *what, const char *a, const char *b, const Pair &pair)
{
    std::printf("%-34s %s %7.1f ms (cpu %7.1f)  %s %7.1f ms (cpu %7.1f)  ratio %.2fx (cpu %.2fx)\n", what, a,
                pair.aMs, pair.aCpuMs, b, pair.bMs, pair.bCpuMs, pair.ratioMs, pair.ratioCpu);
}

// abook's file: an INI-like text, a section per contact with its fields.
std::string AbookValue(const QString &text)
{
    QString line = text;
    line.replace(u'\r', u' ').replace(u'\n', u' ');
    return line.toStdString();
}

void WriteAbookFile(const std::string &book, const std::string &path)
{
    wab::TWAB wab(book);
    namespace tags = quillfen::vcard::tags;
    std::string out = "# abook addressbook file\n\n[format]\nprogram=abook\nversion=0.6.1\n\n";
    for (int i = 0; i < wab.ContactCount(); ++i) {
        const quillfen::vcard::VCardEntry entry = quillfen::transfer::entryOf(*wab.Contacts(i), false);
        const auto card = quillfen::vcard::cardFromEntry(entry, quillfen::vcard::VCardVersion::V40);
        QStringList emails;
        for (const auto *email : card.all(QStringLiteral("EMAIL")))
            emails << email->value();
        out += "[" + std::to_string(i) + "]\nname=" + AbookValue(entry.fields.value(tags::DisplayName)) +
               "\nemail=" + AbookValue(emails.join(u',')) + "\n";
        const std::pair<const char *, quint32> fields[] = {
            {"address", tags::HomeStreet}, {"city", tags::HomeCity},      {"zip", tags::HomePostalCode},
            {"country", tags::HomeCountry}, {"phone", tags::HomePhone},   {"workphone", tags::BusinessPhone},
            {"mobile", tags::Mobile},       {"url", tags::PersonalHomePage}, {"notes", tags::Comment},
        };
        for (const auto &[key, tag] : fields)
            if (const QString value = entry.fields.value(tag); !value.isEmpty())
                out += std::string(key) + "=" + AbookValue(value) + "\n";
        out += "\n";
    }
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(out.data(), static_cast<qint64>(out.size())) != static_cast<qint64>(out.size()))
        Fail("cannot write the abook file");
}

struct Books {
    std::string book, abook;
};

Books Prepare(const fs::path &dir, int contacts)
{
    const std::string name = std::to_string(contacts);
    const std::string cards = (dir / ("cards" + name + ".vcf")).string();
    const QByteArray data = bench::GenerateVCards(contacts);
    QFile out(QString::fromStdString(cards));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(data) != data.size())
        Fail("cannot write the cards");
    out.close();
    Books books{(dir / ("book" + name + ".wab")).string(), (dir / ("abook" + name)).string()};
    RunOnce({QUILLFEN_CLI, "--book", books.book, "import", "--no-categories", cards});
    WriteAbookFile(books.book, books.abook);
    return books;
}

// One contact's note saved again and again, through the access layer as the windows
// and quillfen-cli save it; and the index's part of such a save, in a transaction rolled
// back.
void MeasureSave(const std::string &path)
{
    constexpr int kSaves = 200;
    std::vector<double> saves, indexing;
    {
        wab::TWAB book(path);
        wab::TWABContact *contact = book.Contacts(book.ContactCount() / 2);
        for (int i = 0; i < kSaves; ++i)
            saves.push_back(bench::TimeMs([&] {
                contact->SetProp(PR_COMMENT, platform::Variant::FromString("Saved " + std::to_string(i)));
                contact->SaveProps();
            }));
    }
    wab::FinalizeWabObj();
    const auto book = addrbook::Book::Open(path);
    const addrbook::RecordKey key = book->Contents()[book->Contents().size() / 2].key;
    auto transaction = book->BeginWrite();
    for (int i = 0; i < kSaves; ++i)
        indexing.push_back(bench::TimeMs([&] { book->IndexEntry(key, book->LoadProps(key)); }));
    std::printf("one save of a contact: %.3f ms; of it the index: %.3f ms (medians of %d)\n", bench::Median(saves),
                bench::Median(indexing), kSaves);
}

std::vector<std::string> Cli(const Books &books, std::vector<std::string> args)
{
    args.insert(args.begin(), {QUILLFEN_CLI, "--book", books.book});
    return args;
}

} // namespace

int main(int argc, char **argv)
{
    const int contacts = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
    QTemporaryDir temp;
    if (!temp.isValid())
        Fail("no temporary folder");
    const fs::path dir = temp.path().toStdString();
    // The commands read the registry from $XDG_CONFIG_HOME and the library's path from
    // the machine hive beside them, where the build registered it.
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    platform::RedirectHives(dir.string());
    platform::WriteRegistryValue(platform::Hive::Machine, "Software\\Microsoft\\WAB\\DLLPath", "",
                                 platform::RegValue::String(QUILLFEN_ADDRBOOK_LIBRARY));
    const Books large = Prepare(dir, contacts);
    const Books small = Prepare(dir, contacts / 10);
    wab::FinalizeWabObj();
    const bool abook = access(kAbook, X_OK) == 0;

    std::printf("%d contacts, %d runs of each, medians; load before: %s\n", contacts, runs, bench::LoadText().c_str());
    const std::vector<std::string> muttQuery{kAbook, "--datafile", large.abook, "--mutt-query", kName};
    if (abook) {
        Print("list / abook --convert to csv", "quillfen", "abook",
              RunPair(Cli(large, {"list"}), {kAbook, "--convert", "--informat", "abook", "--infile", large.abook,
                                             "--outformat", "csv"},
                      runs));
        Print("search NAME / abook --mutt-query", "quillfen", "abook", RunPair(Cli(large, {"search", kName}), muttQuery, runs));
        Print("email NAME / abook --mutt-query", "quillfen", "abook",
              RunPair(Cli(large, {"email", "--parsable", kName}), muttQuery, runs));
    } else {
        std::printf("abook: skipped, %s is not installed\n", kAbook);
    }
    const std::string sizes = std::to_string(contacts) + " / " + std::to_string(contacts / 10);
    Print(("search NAME, " + sizes).c_str(), "large", "small",
          RunPair(Cli(large, {"search", kName}), Cli(small, {"search", kName}), runs));
    Print(("email NAME, " + sizes).c_str(), "large", "small",
          RunPair(Cli(large, {"email", "--parsable", kName}), Cli(small, {"email", "--parsable", kName}), runs));
    MeasureSave(large.book);
    std::printf("load after: %s\n", bench::LoadText().c_str());
    return 0;
}
