/*
 * Turns a command line into one call of a command and an exit code. Run parses the arguments into
 * Options, finds the command in a table that says how many arguments it takes, whether the book
 * must exist, how it is read and how output is escaped, and only then opens the book. The command
 * gets all of it in a Context. Errors travel as exceptions, and the stage in which one is caught
 * decides the exit code; unreadable entries are reported last, once the command has run.
 */
#include "Cli.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>

#include <QFile>
#include <QFileInfo>
#include <QString>

#include "BookEntries.h"
#include "ChangeCommands.h"
#include "CliCommon.h"
#include "DefaultBook.h"
#include "Errors.h"
#include "Export.h"
#include "FileWrite.h"
#include "GroupCommands.h"
#include "Import.h"
#include "LookupCommands.h"
#include "MergeCommands.h"
#include "SyncCommands.h"
#include "TerminalText.h"
#include "VCardMapping.h"
#include "WabObj.h"

namespace quillfen::cli {

// Written as it stands by --help. Nothing ties it to Parse or to the Commands table, so a new
// option, command or exit code has to be added here by hand.
const char UsageText[] =
    "Usage: quillfen-cli [--book FILE] COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  list                     every contact, then every group\n"
    "  show NAME|UID            the entries with that display name or UID, as vCard 4.0\n"
    "  search TEXT              the entries with TEXT in any field (case and accents\n"
    "                           ignored, phone numbers by their digits)\n"
    "  email [TEXT]             the email addresses of the entries with TEXT\n"
    "  phone [TEXT]             the phone numbers of the entries with TEXT\n"
    "  new [--name NAME] [--email ADDRESS] [--phone NUMBER] [--set FIELD=VALUE]...\n"
    "                           a new contact; new - reads a vCard from standard\n"
    "                           input, new alone opens $VISUAL or $EDITOR on a card\n"
    "  edit NAME|UID [--set FIELD=VALUE]...\n"
    "                           changes the fields given, or the card in the editor\n"
    "  delete NAME|UID... [--yes]\n"
    "                           deletes contacts and groups, after asking\n"
    "  group new NAME           a new group\n"
    "  group add|remove GROUP MEMBER...\n"
    "                           adds contacts to a group or takes them off it\n"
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
    "  duplicates               the contacts that are probably one person, a paragraph\n"
    "                           per group, with what they share\n"
    "  merge NAME|UID NAME|UID... [--dry-run]\n"
    "                           merges the contacts into the first named, keeping every\n"
    "                           value and group; the cards as they were go to a file in\n"
    "                           $XDG_DATA_HOME/quillfen/merged/ that import restores\n"
    "\n"
    "Options:\n"
    "  --book FILE              the address book file; without it, the book the user\n"
    "                           registered for the windows\n"
    "  --create                 make the book when there is none (import and new do)\n"
    "  --format json            list, show, search, email, phone: one JSON object per\n"
    "                           entry, one a line\n"
    "  --parsable               email, phone: a status line, then address, name and\n"
    "                           type split by tabs, as mail programs read a query\n"
    "  --yes, -y                delete: without asking\n"
    "  --no-categories          import: make no groups of the contacts' CATEGORIES\n"
    "                           (which stay on the contacts either way)\n"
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
    "  --dry-run                merge: write the merged card (vCard 4.0), change nothing\n"
    "  --help, -h               this text\n"
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  wrong usage: unknown command or option, missing argument, an unknown FIELD;\n"
    "     delete without --yes where there is no terminal to ask on\n"
    "  2  no book given or registered, or the book cannot be opened or does not\n"
    "     exist (but for import, new and --create)\n"
    "  3  an import or export failed (not a vCard file, unreadable or unwritable file\n"
    "     or output, a full disk, the book refused the change); a failed import leaves\n"
    "     the book as it was, a failed export no part of a file; the output cannot be\n"
    "     written; account set: the server cannot be reached or refused; sync: no\n"
    "     account, or one you have not accepted (see account trust); new, edit: the\n"
    "     editor failed or the card was given up, and nothing was changed\n"
    "  4  show, edit, delete, group, merge: no entry matches (group remove: a\n"
    "     contact is not a member); account show, trust or forget: the book has no\n"
    "     account\n"
    "  5  sync: the sync stopped (wrong password, server unreachable); what it did is\n"
    "     kept and the next sync finishes the job\n"
    "  6  list, search, show, email, phone, export: entries of the book cannot be read\n"
    "     (a damaged file); every other entry was listed or written\n"
    "  7  sync: done, but the server refused some entries (named, with its reason);\n"
    "     each is sent again once it changes\n"
    "  8  edit, delete, group, merge: a name matches several entries (they are\n"
    "     listed); nothing was changed\n";

namespace {

// Sorts the arguments in one pass. Options may stand before or after the command; the first bare
// word is the command and the later ones are its arguments. A lone "-" counts as a bare word,
// which is how "new -" works. Values are separate words, so "--book=x" is an unknown option. A
// repeated option overwrites its value, except for --accept-certificate and the field options,
// which collect. Whether an option suits the command is not looked at here.
Options Parse(const std::vector<std::string> &args)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Moves i on to the value, so the loop does not see that word again. The value is taken
        // whatever it looks like, even with a leading dash: "-o -" gives the output "-".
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
            // Set apart from the text, so that an empty command that was given differs from none
            // given.
            options.sync.hasPasswordCommand = true;
        } else if (arg == "--collection")
            options.sync.collection = value();
        else if (arg == "--accept-certificate")
            options.sync.acceptCertificates.push_back(value());
        else if (arg == "--allow-http")
            options.sync.allowHttp = true;
        else if (arg == "--no-categories")
            options.categories = false;
        else if (arg == "--format") {
            options.format = value();
            if (options.format != "json" && options.format != "text")
                throw UsageError("--format takes json or text, not " + options.format);
            // Text is the default and is stored as the empty string, so the rest of the program
            // has one spelling of it to deal with.
            if (options.format == "text")
                options.format.clear();
        } else if (arg == "--parsable")
            options.parsable = true;
        else if (arg == "--yes" || arg == "-y")
            options.yes = true;
        else if (arg == "--create")
            options.create = true;
        else if (arg == "--dry-run")
            options.dryRun = true;
        else if (arg == "--set")
            options.fields.push_back(value());
        else if (arg == "--name" || arg == "--email" || arg == "--phone") {
            // The short forms become FIELD=VALUE like --set, in the order typed: "--phone 555" is
            // stored as "mobile=555". The map has to hold every option named in the condition
            // above, or at() throws.
            static const std::map<std::string, std::string> fieldOf{
                {"--name", "name"}, {"--email", "email"}, {"--phone", "mobile"}};
            options.fields.push_back(fieldOf.at(arg) + "=" + value());
        } else if (arg == "--version") {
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

// An empty error string from writeWholeFile means success; otherwise it is the message to print.
bool WriteFile(const std::string &path, const QByteArray &data, std::ostream &err)
{
    const QString error = transfer::writeWholeFile(QString::fromStdString(path), data);
    if (error.isEmpty())
        return true;
    err << "quillfen-cli: " << error.toStdString() << "\n";
    return false;
}

// Imports the files one after another, each with its own result. A file that changed nothing does
// not stop the later ones, but makes the whole command fail: with the first of three refused, the
// other two are still imported and the code is ExitFailed. The book comes as a reference to its
// owner, because reopening may put another object in its place.
int Import(std::unique_ptr<wab::TWAB> &book, const Options &options, std::ostream &err)
{
    int code = ExitOk;
    for (const std::string &file : options.arguments) {
        // The book is dereferenced anew for each file; a reference kept across the loop could
        // outlive a reopened book.
        const transfer::ImportSummary summary =
            transfer::importVCardFile(*book, QString::fromStdString(file), {options.categories});
        if (summary.changedNothing()) {
            err << "quillfen-cli: " << file << ": " << summary.text().toStdString() << "\n";
            code = ExitFailed;
            // What the rolled-back batch left in the objects is not in the file.
            transfer::reopenBook(book, options.book);
            continue;
        }
        err << file << ": " << summary.text().toStdString() << "\n";
        // Warnings go with a successful import and do not touch the exit code.
        for (const vcard::VCardProblem &warning : summary.warnings)
            err << file << ": line " << warning.line << ": " << warning.message.toStdString() << "\n";
    }
    return code;
}

// Writes the book to one of three places. A split directory is looked at first, so an output file
// given beside it is not used; without either, or with "-", the data goes to standard output.
int Export(const wab::TWAB &book, const Options &options, std::ostream &out, std::ostream &err)
{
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
        // errno was cleared just above, so that a value left by some earlier call is not printed
        // as the reason. If it is still 0 after a failure, the message goes without one.
        out.write(data.constData(), data.size()).flush();
        if (out)
            return ExitOk;
        err << "quillfen-cli: cannot write the export to standard output"
            << (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()) << "\n";
        return ExitFailed;
    }
    return WriteFile(options.output, data, err) ? ExitOk : ExitFailed;
}

// The wrappers from here on give functions with parameters of their own the one signature the
// command table calls.
int ImportCommand(Context &context)
{
    return Import(context.book, context.options, context.err);
}

int ExportCommand(Context &context)
{
    return Export(*context.book, context.options, context.out, context.err);
}

int AccountCommand(Context &context)
{
    // A mistake in the arguments that only the called function can detect arrives as
    // invalid_argument. Turned into UsageError it ends with the usage hint and ExitUsage; left
    // alone, Run would report it as an ordinary failure with ExitFailed.
    try {
        return Account(*context.book, context.options.book, context.options.arguments, context.options.sync,
                       context.out, context.err);
    } catch (const std::invalid_argument &error) {
        throw UsageError(error.what());
    }
}

int SyncCommand(Context &context)
{
    // Passes the owning pointer itself and not the book, as the import does, so the callee is able
    // to replace the object.
    return Sync(context.book, context.options.book, context.out, context.err);
}

int DuplicatesCommand(Context &context)
{
    try {
        return Duplicates(*context.book, context.options.arguments, context.out, context.err);
    } catch (const std::invalid_argument &error) {
        throw UsageError(error.what());
    }
}

int MergeCommand(Context &context)
{
    // The table has already made sure of two arguments; what is translated here is what Merge
    // itself rejects.
    try {
        return Merge(*context.book, context.options.arguments, context.options.dryRun, context.out, context.err);
    } catch (const std::invalid_argument &error) {
        throw UsageError(error.what());
    }
}

// A command that makes what it writes into may be given a book that does not exist
// yet; any other refuses one, so that a mistyped name is not made an empty book.
enum class Book { MustExist, MayCreate };

// What a command writes on standard output: text for people, whose control characters
// (from a card, a server) are shown rather than obeyed, or data, byte for byte.
enum class Output { ForPeople, Data };

// What a command reads of the book: every entry at opening, or only the entries it
// shows (the look-up commands, see LookupCommands.cpp).
using Reads = wab::TWAB::Entries;

// One row of the command table. Run reads output, book and reads to prepare the streams and the
// book, and CommandFor reads the counts, so a new command needs a row and a function but no change
// to either.
struct Command {
    const char *name;
    Output output;
    Book book;
    Reads reads;
    // With most, an inclusive range: 1 and 1 is exactly one argument, 2 and -1 is two or more.
    int fewest;        // arguments
    int most;          // -1: no limit
    const char *needs; // what the arguments are, for the message when they do not fit
    // Called with the book already open; the value returned is the exit code, unless unreadable
    // entries turn a success into another.
    int (*run)(Context &);
};

// One line per command.
constexpr Command Commands[] = {
    {"list", Output::ForPeople, Book::MustExist, Reads::OnDemand, 0, 0, "", List},
    {"show", Output::Data, Book::MustExist, Reads::OnDemand, 1, 1, "one name or UID", Show},
    {"search", Output::ForPeople, Book::MustExist, Reads::OnDemand, 1, 1, "one text", Search},
    {"email", Output::ForPeople, Book::MustExist, Reads::OnDemand, 0, -1, "", Email},
    {"phone", Output::ForPeople, Book::MustExist, Reads::OnDemand, 0, -1, "", Phone},
    {"new", Output::ForPeople, Book::MayCreate, Reads::AtOpening, 0, 1, "fields as options, or - for a card on standard input", New},
    {"edit", Output::ForPeople, Book::MustExist, Reads::AtOpening, 1, 1, "one name or UID", Edit},
    {"delete", Output::ForPeople, Book::MustExist, Reads::AtOpening, 1, -1, "a name or UID", Delete},
    {"group", Output::ForPeople, Book::MustExist, Reads::AtOpening, 2, -1, "new NAME, or add|remove GROUP MEMBER...", Group},
    {"import", Output::ForPeople, Book::MayCreate, Reads::AtOpening, 1, -1, "at least one file", ImportCommand},
    {"export", Output::Data, Book::MustExist, Reads::AtOpening, 0, 0, "no file; use -o FILE", ExportCommand},
    {"account", Output::ForPeople, Book::MustExist, Reads::AtOpening, 0, -1, "", AccountCommand},
    {"sync", Output::ForPeople, Book::MustExist, Reads::AtOpening, 0, 0, "", SyncCommand},
    {"duplicates", Output::ForPeople, Book::MustExist, Reads::AtOpening, 0, 0, "", DuplicatesCommand},
    {"merge", Output::ForPeople, Book::MustExist, Reads::AtOpening, 2, -1, "two names or UIDs or more", MergeCommand},
};

// The command, once its arguments fit: a mistake in them is told before any book is
// opened, or looked for.
const Command &CommandFor(const Options &options)
{
    for (const Command &command : Commands) {
        if (options.command != command.name)
            continue;
        // Made an int because the limits are ints and most can be -1; compared as unsigned, that
        // would be a huge number.
        const auto count = static_cast<int>(options.arguments.size());
        if (count >= command.fewest && (command.most < 0 || count <= command.most))
            return command;
        // Three wordings come out of the two numbers. "list x" gives "list takes no arguments",
        // since its needs is empty; "export x" gives "export takes no file; use -o FILE"; "show"
        // alone gives "show needs one name or UID".
        if (command.most == 0 && *command.needs == '\0')
            throw UsageError(options.command + " takes no arguments");
        throw UsageError(options.command + (count > 0 && command.most == 0 ? " takes " : " needs ") + command.needs);
    }
    throw UsageError("unknown command " + options.command);
}

// The one way out for wrong usage, whether it was noticed while parsing or by a command at work,
// so both end with the same hint and code.
int UsageFailure(const UsageError &error, std::ostream &err)
{
    PrintMessage(err, error.what());
    err << "Run quillfen-cli --help for the commands and options.\n";
    return ExitUsage;
}

// The commands that go through every entry leave out those the library cannot read and
// go on with the others: a listing or a backup that is short of them must say so. A
// failure of the command's own keeps its code.
int ReportUnreadable(const wab::TWAB *book, const Options &options, int code, std::ostream &err)
{
    // Named here are the commands whose result would be silently short; for the others the code
    // passes through unchanged. A new command that lists or writes entries has to be added.
    static const std::set<std::string> reading{"list", "search", "show", "export", "email", "phone"};
    // The pointer may have been handled by the command, so it is tested before the count is asked
    // for.
    if (book == nullptr || book->UnreadableEntries() == 0 || !reading.contains(options.command))
        return code;
    const int count = book->UnreadableEntries();
    const bool one = count == 1;
    err << "quillfen-cli: " << count << (one ? " entry" : " entries") << " of " << options.book
        << " cannot be read (the file is damaged) and " << (one ? "was" : "were") << " left out\n";
    // A list that went well ends with ExitUnreadable when entries were left out, while a search
    // that already returned another code keeps that one.
    return code == ExitOk ? ExitUnreadable : code;
}

} // namespace

// Runs in three stages, each with its own try block: arguments, opening the book, the command. The
// same kind of exception therefore means ExitNoBook in the second and ExitFailed in the third.
// Options and book are declared outside the blocks because later stages go on using them.
int Run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    // Messages are never data: what a file, a book or a server put in them is escaped.
    const ScopedEscaping messages(err, true);
    Options options;
    const Command *command = nullptr;
    try {
        options = Parse(args);
        // Looked at before the command is, so --help works alone or beside any command. Parse has
        // to succeed first, though: an unknown option next to --help is still wrong usage.
        if (options.help) {
            out << UsageText;
            return ExitOk;
        }
        if (options.command.empty())
            throw UsageError("no command given");
        // Found before the default book is looked up, so a mistyped command is reported even where
        // no book is registered.
        command = &CommandFor(options);
    } catch (const UsageError &error) {
        return UsageFailure(error, err);
    }
    std::unique_ptr<wab::TWAB> book;
    try {
        // The registered path is stored in the options, so that the messages and the commands that
        // take the path see the same one as if it had been typed.
        if (options.book.empty())
            options.book = wab::GetDefaultWabFile();
        if (options.book.empty()) {
            err << "quillfen-cli: no address book registered; give one with --book FILE\n";
            return ExitNoBook;
        }
        // Checked here because opening a missing file may make a new book. With --create the test
        // is passed over for every command, not just for those marked MayCreate.
        if (command->book == Book::MustExist && !options.create &&
            !QFileInfo::exists(QString::fromStdString(options.book))) {
            err << "quillfen-cli: cannot open " << options.book
                << ": there is no such book (give --create to make a new one)\n";
            return ExitNoBook;
        }
        // The table's reads value decides whether the entries are read now or when the command
        // asks for them.
        book = std::make_unique<wab::TWAB>(options.book, command->reads);
    } catch (const std::exception &error) {
        err << "quillfen-cli: cannot open " << options.book << ": " << error.what() << "\n";
        return ExitNoBook;
    }
    try {
        // JSON escapes control characters itself, and is read by programs.
        const ScopedEscaping forPeople(out, command->output == Output::ForPeople && options.format != "json");
        // Holds the book by reference to the owning pointer: when a command reopens the book, the
        // pointer here follows, and the report below asks the new object.
        Context context{book, options, out, err};
        const int code = command->run(context);
        // Comes after the run because a book read on demand cannot know its unreadable entries
        // until the command has gone through them.
        return ReportUnreadable(book.get(), options, code, err);
    } catch (const UsageError &error) {
        // Some usage errors show only now, such as an unknown field in --set. This handler has to
        // stand before the general one, which would report them as a failure of the command.
        return UsageFailure(error, err);
    } catch (const std::exception &error) {
        err << "quillfen-cli: " << error.what() << "\n";
        return ExitFailed;
    }
}

} // namespace quillfen::cli
