// Two-way sync of a 10,000-contact book with a local Radicale, started here on a free
// port of 127.0.0.1 with its own storage and htpasswd user, stopped by its process id:
//
// - the first sync of the book's cards on the server into an empty book ("down"), beside
//   its floor: one addressbook-multiget of every card, as Radicale serves it, in the
//   same round;
// - a sync with one change on each side, on the 10,000-contact book, beside the one
//   sync-collection request it cannot do without, and beside the time Radicale itself
//   took for each request of that sync (from its log): what is left is Quillfen's part;
// - the first sync of a book into an empty address book ("up"), beside the same cards
//   sent by plain PUTs. Radicale looks through every card of the address book for the
//   UID of each new one, so a PUT costs more the more cards there are, and sending
//   10,000 cards takes hours whoever sends them: this part runs on a smaller book.
//
// The server's address book is filled by putting the cards' files into its storage
// folder. Every round works on fresh address books and fresh books, so the rounds are
// alike; the figures are medians.
//
//   quillfen_bench_sync [--rounds N] [--contacts N] [--up-contacts N] [--one-each N] [WORK-FOLDER]

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "BookGenerator.h"
#include "CardDavClient.h"
#include "DavHttp.h"
#include "DavXml.h"
#include "Export.h"
#include "RadicaleServer.h"
#include "Registry.h"
#include "SyncEngine.h"
#include "VCardMapping.h"
#include "WabApi.h"
#include "WabChanges.h"
#include "WabObj.h"

namespace {

using bench::TimeMs;
using bench::LoadText;
using bench::Verdict;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quillfen::sync::test::RadicaleServer;
namespace qsync = quillfen::sync;
namespace syncbook = quillfen::syncbook;

void RegisterLibrary(const fs::path &hiveFolder)
{
    platform::RedirectHives(hiveFolder);
    std::string error;
    if (!platform::WriteRegistryValue(platform::Hive::Machine, "Software\\Microsoft\\WAB\\DLLPath", "",
                                      platform::RegValue::String(QUILLFEN_ADDRBOOK_LIBRARY), &error))
        throw std::runtime_error("cannot register the library: " + error);
}

void Require(bool condition, const std::string &what)
{
    if (!condition)
        throw std::runtime_error(what);
}

std::unique_ptr<qsync::CardDavClient> Client()
{
    auto client = std::make_unique<qsync::CardDavClient>();
    client->setCredentials(QLatin1String(RadicaleServer::userName), QLatin1String(RadicaleServer::password));
    client->setTimeout(std::chrono::minutes(5));
    return client;
}

class Bench {
public:
    Bench(const fs::path &folder, int contacts) : folder_(folder), contacts_(contacts)
    {
        const QString problem = server_.start();
        Require(problem.isEmpty(), "Radicale does not start: " + problem.toStdString());
        source_ = (folder_ / "source.wab").string();
        bench::GenerateBook(source_, {contacts_, contacts_ / 100, 50, 1});
        // The book's cards as files, as Radicale keeps them: how the server gets filled.
        const auto book = std::make_unique<wab::TWAB>(source_);
        const quillfen::transfer::SplitResult split =
            quillfen::transfer::exportSplit(*book, QString::fromStdString((folder_ / "cards").string()));
        Require(split.error.isEmpty(), "cannot export the cards: " + split.error.toStdString());
        cardFiles_ = split.files;
    }

    struct DownRound {
        double floor = 0;
        double changesFloor = 0;
        double tokenFloor = 0;
        double queryFloor = 0;
        int cards = 0;
        std::vector<double> down;
        std::vector<double> oneEach;
        std::vector<double> oneEachFloor;  // the sync-collection report alone
        std::vector<double> serverPart;    // Radicale's own time for the sync's requests
    };

    // The server holds the book's cards; two empty books take them (both timed), then
    // one change on each side, synced by the first book (timed).
    DownRound Down(int round, int oneEachRepeats)
    {
        DownRound figures;
        const QString name = QStringLiteral("down-%1").arg(round);
        const QUrl collection = NewCollection(name);
        Fill(name);
        // A server that took its cards by PUT has kept their history for sync-collection;
        // one report from nothing makes Radicale write it for the files put in directly.
        ChangesFromNothing(collection);
        figures.changesFloor = ChangesFromNothing(collection);
        figures.floor = MultigetFloor(collection, figures.cards);
        figures.tokenFloor = Request(collection, "PROPFIND", qsync::body::propfind({{QLatin1String(qsync::davNs), QStringLiteral("sync-token")}}), "0");
        figures.queryFloor = Request(collection, "REPORT", qsync::body::addressbookQueryAll(), "1");
        const std::string here = (folder_ / ("here-" + std::to_string(round) + ".wab")).string();
        const std::string there = (folder_ / ("there-" + std::to_string(round) + ".wab")).string();
        for (const std::string &path : {here, there}) {
            const auto book = std::make_unique<wab::TWAB>(path);
            figures.down.push_back(TimeMs([&] { Sync(*book, path, collection, "down"); }));
            Require(book->ContactCount() == contacts_ && book->DistListCount() == contacts_ / 100,
                    "the down sync did not bring every entry");
        }
        for (int i = 0; i < oneEachRepeats; ++i) {
            // The other side's change reaches the server first, from the other book, untimed.
            {
                const auto other = std::make_unique<wab::TWAB>(there);
                Rename(*other, (i * 2 + 1) % contacts_, "Edited there " + std::to_string(round) + "." + std::to_string(i));
                Sync(*other, there, collection, "the other side's");
            }
            const auto book = std::make_unique<wab::TWAB>(here);
            Rename(*book, (i * 2) % contacts_, "Edited here " + std::to_string(round) + "." + std::to_string(i));
            figures.oneEachFloor.push_back(ChangesFloor(*book, collection));
            const qsizetype logged = server_.log().size();
            figures.oneEach.push_back(TimeMs([&] {
                const syncbook::SyncSummary summary = Sync(*book, here, collection, "one change each side");
                Require(summary.sent == 1 && summary.received == 1,
                        "one change each side moved: " + summary.text().toStdString());
            }));
            figures.serverPart.push_back(LoggedRequestMs(server_.log().mid(logged)));
        }
        fs::remove(here);
        fs::remove(there);
        return figures;
    }

    struct UpRound {
        double up = 0;
        double floor = 0;
        int cards = 0;
    };

    // A book of `contacts` contacts into an empty address book, beside the same number
    // of cards sent by plain PUTs, one by one, into another one.
    UpRound Up(int round, int contacts)
    {
        UpRound figures;
        const std::string path = (folder_ / ("up-" + std::to_string(round) + ".wab")).string();
        bench::GenerateBook(path, {contacts, contacts / 100, 50, 1000u + static_cast<unsigned>(round)});
        const QUrl collection = NewCollection(QStringLiteral("up-%1").arg(round));
        {
            const auto book = std::make_unique<wab::TWAB>(path);
            figures.up = TimeMs([&] { Sync(*book, path, collection, "up"); });
        }
        fs::remove(path);
        const QUrl plain = NewCollection(QStringLiteral("up-plain-%1").arg(round));
        figures.floor = PutFloor(collection, plain, figures.cards);
        return figures;
    }

private:
    QUrl NewCollection(const QString &name)
    {
        const auto client = Client();
        const qsync::DavResult<qsync::AddressBookInfo> made = client->createAddressBook(server_.homeUrl(), name, name);
        Require(made.ok(), "cannot make an address book: " + made.outcome.message.toStdString());
        return made.value.url;
    }

    // Radicale keeps an address book as a folder with a file per card: the files are
    // put there directly, which is far quicker than sending them.
    void Fill(const QString &name) const
    {
        const fs::path target = fs::path(server_.folder().toStdString()) / "storage" / "collection-root" /
                                RadicaleServer::userName / name.toStdString();
        Require(fs::is_directory(target), "no folder for the address book at " + target.string());
        for (const QString &file : cardFiles_)
            fs::copy_file(file.toStdString(), target / fs::path(file.toStdString()).filename());
    }

    syncbook::SyncSummary Sync(wab::TWAB &book, const std::string &path, const QUrl &collection, const char *what)
    {
        qsync::CardDavClient client;
        client.setTimeout(std::chrono::minutes(5));
        syncbook::SyncAccount account;
        account.server = server_.baseUrl();
        account.collection = collection;
        account.userName = QLatin1String(RadicaleServer::userName);
        syncbook::SyncEngine engine(book, path, client, account, [] {
            return syncbook::PasswordAnswer{true, QLatin1String(RadicaleServer::password), {}};
        });
        const syncbook::SyncSummary summary = engine.run();
        Require(summary.completed && summary.problems.isEmpty(),
                std::string("the ") + what + " sync did not complete: " + summary.text().toStdString());
        return summary;
    }

    static void Rename(wab::TWAB &book, int index, const std::string &name)
    {
        wab::TWABContact *contact = book.Contacts(index);
        contact->SetProp(quillfen::vcard::tags::DisplayName, platform::Variant::FromString(name));
        contact->SaveProps();
    }

    static QStringList Hrefs(const QUrl &collection)
    {
        const auto client = Client();
        const qsync::DavResult<QList<qsync::CardRef>> listed = client->listCards(collection);
        Require(listed.ok(), "cannot list the cards: " + listed.outcome.message.toStdString());
        QStringList hrefs;
        for (const qsync::CardRef &ref : listed.value)
            hrefs.append(ref.href);
        return hrefs;
    }

    static std::unique_ptr<qsync::DavHttp> Http()
    {
        auto http = std::make_unique<qsync::DavHttp>();
        http->setCredentials(QLatin1String(RadicaleServer::userName), QLatin1String(RadicaleServer::password));
        http->setTimeout(std::chrono::minutes(5));
        return http;
    }

    // Radicale serving every card of the address book in one addressbook-multiget: the
    // request alone, its answer neither parsed nor stored.
    static double MultigetFloor(const QUrl &collection, int &cards)
    {
        const QStringList hrefs = Hrefs(collection);
        cards = static_cast<int>(hrefs.size());
        const auto http = Http();
        qsync::DavRequest request{"REPORT", collection, qsync::body::addressbookMultiget(hrefs), {}};
        request.addHeader("Content-Type", "application/xml; charset=utf-8");
        request.addHeader("Depth", "1");
        qsync::DavReply reply;
        const double ms = TimeMs([&] { reply = http->send(request); });
        Require(reply.outcome.ok() && reply.body.count("address-data") >= 2 * cards,
                "the multiget did not bring every card: " + reply.outcome.message.toStdString());
        return ms;
    }

    // One request as Radicale answers it, its answer neither parsed nor stored.
    static double Request(const QUrl &collection, const QByteArray &method, const QByteArray &body, const QByteArray &depth)
    {
        const auto http = Http();
        qsync::DavRequest request{method, collection, body, {}};
        request.addHeader("Content-Type", "application/xml; charset=utf-8");
        request.addHeader("Depth", depth);
        qsync::DavReply reply;
        const double ms = TimeMs([&] { reply = http->send(request); });
        Require(reply.outcome.ok(), "a " + method.toStdString() + " failed: " + reply.outcome.message.toStdString());
        return ms;
    }

    // One sync-collection report from nothing (every card with its data), as Radicale
    // answers it: the request alone.
    static double ChangesFromNothing(const QUrl &collection)
    {
        const auto http = Http();
        qsync::DavRequest request{"REPORT", collection, qsync::body::syncCollection(QString()), {}};
        request.addHeader("Content-Type", "application/xml; charset=utf-8");
        request.addHeader("Depth", "0");
        qsync::DavReply reply;
        const double ms = TimeMs([&] { reply = http->send(request); });
        Require(reply.outcome.ok(), "sync-collection failed: " + reply.outcome.message.toStdString());
        return ms;
    }

    // The cards the sync sent, sent again by plain PUTs with If-None-Match into another
    // address book: what Radicale itself takes to take them in.
    static double PutFloor(const QUrl &from, const QUrl &to, int &cards)
    {
        const QStringList hrefs = Hrefs(from);
        const qsync::DavResult<qsync::MultigetResult> fetched = Client()->fetchCards(from, hrefs);
        Require(fetched.ok(), "cannot fetch the cards: " + fetched.outcome.message.toStdString());
        cards = static_cast<int>(fetched.value.cards.size());
        const auto http = Http();
        return TimeMs([&] {
            for (const qsync::Card &card : fetched.value.cards) {
                qsync::DavRequest request{"PUT", to.resolved(QUrl(QUrl(card.href).fileName())), card.data, {}};
                request.addHeader("Content-Type", "text/vcard; charset=utf-8");
                request.addHeader("If-None-Match", "*");
                const qsync::DavReply reply = http->send(request);
                Require(reply.outcome.ok(), "a plain PUT failed: " + reply.outcome.message.toStdString());
            }
        });
    }

    // The one request no sync can do without: the server's changes since the book's
    // last sync.
    static double ChangesFloor(const wab::TWAB &book, const QUrl &collection)
    {
        const auto client = Client();
        const std::optional<std::string> token = wab::TWABChanges(book).Setting(syncbook::keys::SyncToken);
        return TimeMs([&] {
            const qsync::DavResult<qsync::SyncDelta> delta =
                client->syncCollection(collection, token ? QString::fromStdString(*token) : QString());
            Require(delta.ok(), "sync-collection failed: " + delta.outcome.message.toStdString());
        });
    }

    // The time Radicale says it took for the requests of a part of its log: the sum of
    // its "... response status ... in 0.006 seconds".
    static double LoggedRequestMs(const QString &log)
    {
        static const QRegularExpression took(QStringLiteral(" response status .* in ([0-9.]+) seconds"));
        double ms = 0;
        int requests = 0;
        for (QRegularExpressionMatchIterator it = took.globalMatch(log); it.hasNext(); ++requests)
            ms += it.next().captured(1).toDouble() * 1000;
        Require(requests > 0, "Radicale logged no request of the sync");
        return ms;
    }

    fs::path folder_;
    int contacts_;
    RadicaleServer server_{quillfen::sync::test::RadicaleOptions{.logRequests = true}};
    std::string source_;
    QStringList cardFiles_;
};

int Main(const std::vector<std::string> &args)
{
    int rounds = 3;
    int contacts = 10000;
    int upContacts = 1000;
    int oneEachRepeats = 5;
    fs::path folder;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--rounds" && i + 1 < args.size())
            rounds = std::max(1, std::atoi(args[++i].c_str()));
        else if (args[i] == "--contacts" && i + 1 < args.size())
            contacts = std::max(100, std::atoi(args[++i].c_str()));
        else if (args[i] == "--up-contacts" && i + 1 < args.size())
            upContacts = std::max(0, std::atoi(args[++i].c_str()));
        else if (args[i] == "--one-each" && i + 1 < args.size())
            oneEachRepeats = std::max(1, std::atoi(args[++i].c_str()));
        else
            folder = args[i];
    }
    QTemporaryDir temporary(folder.empty() ? QString() : QString::fromStdString((folder / "sync-bench-XXXXXX").string()));
    Require(temporary.isValid(), "no work folder");
    const fs::path work = temporary.path().toStdString();
    RegisterLibrary(work);

    using bench::Median;
    std::printf("load average at the start: %s\n", LoadText().c_str());
    Bench bench(work, contacts);
    std::vector<double> down, floor, changesFloor, tokenAndQuery, downRatio, oneEach, oneEachFloor, oneEachServer,
        oneEachOwn;
    int cards = 0;
    for (int round = 0; round < rounds; ++round) {
        const Bench::DownRound r = bench.Down(round, oneEachRepeats);
        cards = r.cards;
        std::printf("round %d: multiget floor %.0f ms (%d cards), sync-collection from nothing %.0f ms, sync-token %.0f ms + "
                    "addressbook-query %.0f ms; down",
                    round + 1, r.floor, r.cards, r.changesFloor, r.tokenFloor, r.queryFloor);
        changesFloor.push_back(r.changesFloor);
        tokenAndQuery.push_back(r.tokenFloor + r.queryFloor);
        for (const double ms : r.down) {
            std::printf(" %.0f ms", ms);
            down.push_back(ms);
            downRatio.push_back(ms / r.floor);
        }
        std::printf("; one change each side:");
        for (std::size_t i = 0; i < r.oneEach.size(); ++i) {
            std::printf(" %.0f ms (sync-collection alone %.0f ms, Radicale's part %.0f ms)", r.oneEach[i],
                        r.oneEachFloor[i], r.serverPart[i]);
            oneEachOwn.push_back(r.oneEach[i] - r.serverPart[i]);
            oneEachServer.push_back(r.serverPart[i]);
        }
        std::printf("; load %s\n", LoadText().c_str());
        std::fflush(stdout);
        floor.push_back(r.floor);
        oneEach.insert(oneEach.end(), r.oneEach.begin(), r.oneEach.end());
        oneEachFloor.insert(oneEachFloor.end(), r.oneEachFloor.begin(), r.oneEachFloor.end());
    }
    std::vector<double> up, upFloor, upRatio;
    int upCards = 0;
    for (int round = 0; upContacts > 0 && round < rounds; ++round) {
        const Bench::UpRound r = bench.Up(round, upContacts);
        upCards = r.cards;
        std::printf("up round %d: %d cards, sync %.0f ms, plain PUTs %.0f ms; load %s\n", round + 1, r.cards, r.up,
                    r.floor, LoadText().c_str());
        std::fflush(stdout);
        up.push_back(r.up);
        upFloor.push_back(r.floor);
        upRatio.push_back(r.up / r.floor);
    }

    std::printf("\n%d contacts and %d lists (%d cards), medians of %d rounds; load average now %s\n", contacts,
                contacts / 100, cards, rounds, LoadText().c_str());
    std::printf("one addressbook-multiget of every card (the floor): %.0f ms\n", Median(floor));
    std::printf("one sync-collection report from nothing (every card): %.0f ms\n", Median(changesFloor));
    std::printf("the sync token by PROPFIND, then one addressbook-query of every card (what a first sync asks): %.0f ms\n",
                Median(tokenAndQuery));
    std::printf("first sync down (cards -> empty book): %.0f ms, %.2fx the floor; <= 60 s: %s, <= 2x: %s\n",
                Median(down), Median(downRatio), Verdict(Median(down) <= 60000), Verdict(Median(downRatio) <= 2));
    std::printf("one change on each side: %.0f ms; <= 1 s: %s\n", Median(oneEach), Verdict(Median(oneEach) <= 1000));
    std::printf("  the sync-collection request alone %.0f ms; Radicale's own time for the sync's requests (its log) "
                "%.0f ms; Quillfen's part, the sync less that: %.0f ms\n",
                Median(oneEachFloor), Median(oneEachServer), Median(oneEachOwn));
    if (!up.empty())
        std::printf("first sync up (book -> empty address book), %d cards: %.0f ms, %.2fx the same cards sent by "
                    "plain PUTs (%.0f ms)\n",
                    upCards, Median(up), Median(upRatio), Median(upFloor));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        const int code = Main(args);
        wab::FinalizeWabObj();
        return code;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
