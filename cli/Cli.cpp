#include "Cli.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>

#include <QFile>
#include <QString>

#include "BookEntries.h"
#include "DefaultBook.h"
#include "Errors.h"
#include "Export.h"
#include "FileWrite.h"
#include "Import.h"
#include "SyncCommands.h"
#include "TerminalText.h"
#include "VCardMapping.h"
#include "WabObj.h"

namespace quillfen::cli {

const char UsageText[] =
    "Usage: quillfen-cli [--book FILE] COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  list                     every contact, then every group\n"
    "  show NAME|UID            the entries with that display name or UID, as vCard 4.0\n"
    "  search TEXT              the entries with TEXT in any field (case ignored)\n"
    "  import FILE...           imports vCard files (2.1, 3.0, 4.0); each file is\n"
    "                           imported whole or not at all\n"
    "  export [-o FILE] [--version 3.0|4.0] [--split DIR]\n"
    "                           writes the whole book as vCard (4.0 unless told), to\n"
    "                           standard output, to FILE, or one file per entry in DIR\n"
    "  account set URL --user NAME [--password-command CMD] [--collection URL]\n"
    "              [--accept-certificate SHA256]... [--allow-http]\n"
    "                           the CardDAV account of the book: the address book is\n"
    "                           found from the server URL (made when there is none)\n"
    "  account show             the account, never the password\n"
    "  account trust            accepts the account a book brings that you did not set\n"
    "                           up (another user's, an earlier Quillfen's, a moved book)\n"
    "  account forget           forgets the account and its sync state\n"
    "  sync                     two-way sync of the book with its account's address book\n"
    "\n"
    "Options:\n"
    "  --book FILE              the address book file; without it, the book the user\n"
    "                           registered for the windows\n"
    "  --no-categories          import: leave CATEGORIES on the contacts instead of\n"
    "                           making them groups\n"
    "  --user NAME              account set: the user name on the server\n"
    "  --password-command CMD   account set: a command that prints the password; it is\n"
    "                           run at each sync, the password itself is never stored.\n"
    "                           Without it the desktop's secret store is asked, else the\n"
    "                           terminal\n"
    "  --collection URL         account set: the address book, when there are several\n"
    "  --accept-certificate SHA256\n"
    "                           account set: trust the server's certificate with this\n"
    "                           SHA-256 fingerprint (as a refusal names it), though\n"
    "                           nothing vouches for it; compare it with your server's\n"
    "  --allow-http             account set: allow plain HTTP to a server other than\n"
    "                           this machine (the password then travels readable)\n"
    "  --help                   this text\n"
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  wrong usage: unknown command or option, missing argument\n"
    "  2  no book given or registered, or the book cannot be opened\n"
    "  3  an import or export failed (not a vCard file, unreadable or unwritable file\n"
    "     or output, a full disk, the book refused the change); a failed import leaves\n"
    "     the book as it was, a failed export no part of a file; the output cannot be\n"
    "     written; account set: the server cannot be reached or refused; sync: no\n"
    "     account, or one you have not accepted (see account trust)\n"
    "  4  show: no entry matches; account show, trust or forget: the book has no\n"
    "     account\n"
    "  5  sync: the sync stopped (wrong password, server unreachable); what it did is\n"
    "     kept and the next sync finishes the job\n"
    "  6  list, search, show, export: entries of the book cannot be read (a damaged\n"
    "     file); every other entry was listed or written\n"
    "  7  sync: done, but the server refused some entries (named, with its reason);\n"
    "     each is sent again once it changes\n";

namespace {

namespace tags = vcard::tags;

struct Options {
    std::string book;
    std::string command;
    std::vector<std::string> arguments;
    std::string output;
    std::string split;
    vcard::VCardVersion version = vcard::VCardVersion::V40;
    bool categories = true;
    bool help = false;
    SyncOptions sync;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QString text(const wab::TWABProps &entry, quint32 tag)
{
    return QString::fromStdString(entry.GetProp(tag).ToTextLenient());
}

Options Parse(const std::vector<std::string> &args)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        const auto value = [&]() -> const std::string & {
            if (i + 1 >= args.size())
                throw UsageError(arg + " needs a value");
            return args[++i];
        };
        if (arg == "--help" || arg == "-h")
            options.help = true;
        else if (arg == "--book")
            options.book = value();
        else if (arg == "-o" || arg == "--output")
            options.output = value();
        else if (arg == "--split")
            options.split = value();
        else if (arg == "--user")
            options.sync.user = value();
        else if (arg == "--password-command") {
            options.sync.passwordCommand = value();
            options.sync.hasPasswordCommand = true;
        } else if (arg == "--collection")
            options.sync.collection = value();
        else if (arg == "--accept-certificate")
            options.sync.acceptCertificates.push_back(value());
        else if (arg == "--allow-http")
            options.sync.allowHttp = true;
        else if (arg == "--no-categories")
            options.categories = false;
        else if (arg == "--version") {
            const std::string &version = value();
            if (version == "4.0")
                options.version = vcard::VCardVersion::V40;
            else if (version == "3.0")
                options.version = vcard::VCardVersion::V30;
            else
                throw UsageError("--version takes 3.0 or 4.0, not " + version);
        } else if (arg.size() > 1 && arg[0] == '-')
            throw UsageError("unknown option " + arg);
        else if (options.command.empty())
            options.command = arg;
        else
            options.arguments.push_back(arg);
    }
    return options;
}

// A row: its fields are escaped whatever reads them, as a tab or a line break in a name
// would make rows of its own.
void PrintEntry(std::ostream &out, const wab::TWABProps &entry, bool isGroup, int members = 0)
{
    out << escapeControls(text(entry, tags::DisplayName).toStdString(), TextContext::Field);
    if (isGroup) {
        // Every member its card names, as `show` and an export write them.
        const auto notInBook =
            static_cast<int>(transfer::membersNotInBook(static_cast<const wab::TWABDistList &>(entry)).size());
        members += notInBook;
        out << "\t(group, " << members << (members == 1 ? " member" : " members");
        if (notInBook > 0)
            out << ", " << notInBook << " not in this book";
        out << ")";
    } else if (const QString email = text(entry, tags::Email); !email.isEmpty())
        out << "\t<" << escapeControls(email.toStdString(), TextContext::Field) << ">";
    out << "\n";
}

bool Matches(const wab::TWABProps &entry, bool isGroup, const QString &needle)
{
    for (quint32 tag : isGroup ? vcard::groupFieldTags() : vcard::contactFieldTags())
        if (text(entry, tag).contains(needle, Qt::CaseInsensitive))
            return true;
    return false;
}

// Every entry, contacts first, with a test; calls back for each one that passes.
int ForEntries(const wab::TWAB &book, const std::function<bool(const wab::TWABProps &, bool)> &test,
               const std::function<void(const wab::TWABProps &, bool, int)> &action)
{
    int found = 0;
    for (int i = 0; i < book.ContactCount(); ++i)
        if (test(*book.Contacts(i), false)) {
            action(*book.Contacts(i), false, 0);
            ++found;
        }
    for (int i = 0; i < book.DistListCount(); ++i)
        if (test(*book.DistLists(i), true)) {
            action(*book.DistLists(i), true, book.DistLists(i)->MemberCount());
            ++found;
        }
    return found;
}

bool WriteFile(const std::string &path, const QByteArray &data, std::ostream &err)
{
    const QString error = transfer::writeWholeFile(QString::fromStdString(path), data);
    if (error.isEmpty())
        return true;
    err << "quillfen-cli: " << error.toStdString() << "\n";
    return false;
}

int Import(std::unique_ptr<wab::TWAB> &book, const Options &options, std::ostream &out, std::ostream &err)
{
    if (options.arguments.empty())
        throw UsageError("import needs at least one file");
    int code = ExitOk;
    for (const std::string &file : options.arguments) {
        const transfer::ImportSummary summary =
            transfer::importVCardFile(*book, QString::fromStdString(file), {options.categories});
        if (summary.changedNothing()) {
            err << "quillfen-cli: " << file << ": " << summary.text().toStdString() << "\n";
            code = ExitFailed;
            // What the rolled-back batch left in the objects is not in the file.
            transfer::reopenBook(book, options.book);
            continue;
        }
        out << file << ": " << summary.text().toStdString() << "\n";
        for (const vcard::VCardProblem &warning : summary.warnings)
            err << file << ": line " << warning.line << ": " << warning.message.toStdString() << "\n";
    }
    return code;
}

int Export(const wab::TWAB &book, const Options &options, std::ostream &out, std::ostream &err)
{
    if (!options.arguments.empty())
        throw UsageError("export takes no file; use -o FILE");
    if (!options.split.empty()) {
        const transfer::SplitResult result =
            transfer::exportSplit(book, QString::fromStdString(options.split), options.version);
        if (!result.error.isEmpty()) {
            err << "quillfen-cli: " << result.error.toStdString() << "\n";
            return ExitFailed;
        }
        return ExitOk;
    }
    const QByteArray data = transfer::exportBook(book, options.version);
    if (options.output.empty() || options.output == "-") {
        // Flushed here, so that an export that does not reach its reader fails as one.
        errno = 0;
        out.write(data.constData(), data.size()).flush();
        if (out)
            return ExitOk;
        err << "quillfen-cli: cannot write the export to standard output"
            << (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()) << "\n";
        return ExitFailed;
    }
    return WriteFile(options.output, data, err) ? ExitOk : ExitFailed;
}

int RunCommand(std::unique_ptr<wab::TWAB> &book, const Options &options, std::ostream &out, std::ostream &err)
{
    // Only show and export write data, byte for byte; what every other command writes is
    // for people, and a card's or a server's control characters are shown, not obeyed.
    const ScopedEscaping forPeople(out, options.command != "show" && options.command != "export");
    const auto one = [&](const char *what) -> QString {
        if (options.arguments.size() != 1)
            throw UsageError(options.command + " needs one " + what);
        return QString::fromStdString(options.arguments.front());
    };
    const auto print = [&](const wab::TWABProps &entry, bool isGroup, int members) {
        PrintEntry(out, entry, isGroup, members);
    };
    if (options.command == "list") {
        if (!options.arguments.empty())
            throw UsageError("list takes no arguments");
        ForEntries(*book, [](const wab::TWABProps &, bool) { return true; }, print);
        return ExitOk;
    }
    if (options.command == "search") {
        const QString needle = one("text");
        ForEntries(*book, [&](const wab::TWABProps &e, bool g) { return Matches(e, g, needle); }, print);
        return ExitOk;
    }
    if (options.command == "show") {
        const QString wanted = one("name or UID");
        const int found = ForEntries(
            *book,
            [&](const wab::TWABProps &e, bool g) {
                return text(e, tags::DisplayName).compare(wanted, Qt::CaseInsensitive) == 0 ||
                       vcard::uidKey(transfer::entryOf(e, g).uid) == vcard::uidKey(wanted);
            },
            [&](const wab::TWABProps &e, bool, int) {
                const QByteArray card = transfer::exportEntry(*book, e);
                out.write(card.constData(), card.size());
            });
        if (found == 0) {
            err << "quillfen-cli: no entry named " << wanted.toStdString() << "\n";
            return ExitNotFound;
        }
        return ExitOk;
    }
    if (options.command == "import")
        return Import(book, options, out, err);
    if (options.command == "export")
        return Export(*book, options, out, err);
    if (options.command == "account") {
        try {
            return Account(*book, options.book, options.arguments, options.sync, out, err);
        } catch (const std::invalid_argument &error) {
            throw UsageError(error.what());
        }
    }
    if (options.command == "sync") {
        if (!options.arguments.empty())
            throw UsageError("sync takes no arguments");
        return Sync(book, options.book, out, err);
    }
    throw UsageError("unknown command " + options.command);
}

// The commands that go through every entry leave out those the library cannot read and
// go on with the others: a listing or a backup that is short of them must say so. A
// failure of the command's own keeps its code.
int ReportUnreadable(const wab::TWAB *book, const Options &options, int code, std::ostream &err)
{
    static const std::set<std::string> reading{"list", "search", "show", "export"};
    if (book == nullptr || book->UnreadableEntries() == 0 || !reading.contains(options.command))
        return code;
    const int count = book->UnreadableEntries();
    const bool one = count == 1;
    err << "quillfen-cli: " << count << (one ? " entry" : " entries") << " of " << options.book
        << " cannot be read (the file is damaged) and " << (one ? "was" : "were") << " left out\n";
    return code == ExitOk ? ExitUnreadable : code;
}

} // namespace

int Run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    // Messages are never data: what a file, a book or a server put in them is escaped.
    const ScopedEscaping messages(err, true);
    Options options;
    try {
        options = Parse(args);
        if (options.help) {
            out << UsageText;
            return ExitOk;
        }
        if (options.command.empty())
            throw UsageError("no command given");
    } catch (const UsageError &error) {
        err << "quillfen-cli: " << error.what() << "\n" << UsageText;
        return ExitUsage;
    }
    std::unique_ptr<wab::TWAB> book;
    try {
        if (options.book.empty())
            options.book = wab::GetDefaultWabFile();
        if (options.book.empty()) {
            err << "quillfen-cli: no address book registered; give one with --book FILE\n";
            return ExitNoBook;
        }
        book = std::make_unique<wab::TWAB>(options.book);
    } catch (const std::exception &error) {
        err << "quillfen-cli: cannot open " << options.book << ": " << error.what() << "\n";
        return ExitNoBook;
    }
    try {
        const int code = RunCommand(book, options, out, err);
        return ReportUnreadable(book.get(), options, code, err);
    } catch (const UsageError &error) {
        err << "quillfen-cli: " << error.what() << "\n" << UsageText;
        return ExitUsage;
    } catch (const std::exception &error) {
        err << "quillfen-cli: " << error.what() << "\n";
        return ExitFailed;
    }
}

} // namespace quillfen::cli
