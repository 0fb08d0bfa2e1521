#pragma once
// What every command of quillfen-cli shares: the parsed command line, the way text
// reaches standard output and standard error, and finding the entry a user named.

#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "SyncCommands.h"
#include "VCard.h"
#include "VCardMapping.h"
#include "WabBatch.h"

class QString;

namespace wab {
class TWAB;
class TWABProps;
} // namespace wab

namespace quillfen::cli {

struct Options {
    std::string book;
    std::string command;
    std::vector<std::string> arguments;
    std::string output;
    std::string split;
    std::string format; // "json", or empty for each command's own
    vcard::VCardVersion version = vcard::VCardVersion::V40;
    bool categories = true;
    bool help = false;
    bool parsable = false;
    bool yes = false;
    bool create = false;
    bool dryRun = false;                // merge: show the merged card, change nothing
    std::vector<std::string> fields; // FIELD=VALUE, in the order given
    SyncOptions sync;
};

// A command line the program does not take; the message says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Context {
    std::unique_ptr<wab::TWAB> &book;
    const Options &options;
    std::ostream &out;
    std::ostream &err;

    bool json() const { return options.format == "json"; }
};

// The two ways text leaves the program: data on standard output, messages on standard
// error after the program's name, one line each. Run sends both streams through
// TerminalText's escaping where they are for people.
void PrintData(std::ostream &out, std::string_view text);
void PrintMessage(std::ostream &err, std::string_view text);

struct EntryRef {
    wab::TWABProps *entry = nullptr;
    bool isGroup = false;
};

enum class Kinds { Any, Contacts, Groups };

// Every entry of the kinds asked, contacts first.
std::vector<EntryRef> AllEntries(const wab::TWAB &book, Kinds kinds = Kinds::Any);
// The entries whose display name (case ignored) or UID is the text.
std::vector<EntryRef> EntriesNamed(const wab::TWAB &book, const QString &nameOrUid, Kinds kinds = Kinds::Any);
// The one entry named; otherwise says that none or several (listing them) are, and
// gives the exit code for it.
int FindOne(const Context &context, const std::string &nameOrUid, Kinds kinds, EntryRef &found);

// The entry's fields, UID and kept properties; a group's with its members' UIDs.
vcard::VCardEntry EntryOf(const EntryRef &ref);

// "Ann Lee\t<ann@example.org>", "Team\t(group, 3 members)"
std::string EntryLine(const EntryRef &ref);
// A contact's line from its name and email alone (UTF-8, as the access layer reads them).
std::string ContactLine(std::string_view name, std::string_view email);

// Runs the writes in one transaction of the library: all of them reach the file or,
// when one raises, none.
template <typename Writes>
void InOneTransaction(wab::TWAB &book, Writes &&writes)
{
    wab::TWABBatch batch(book);
    batch.Begin(wab::TWABBatch::OnFailure::UndoTheBatch);
    writes();
    batch.Commit();
}

// Asks a yes-or-no question on the terminal; no answer, or no terminal, is no.
bool AskYes(const std::string &question, std::ostream &err);
bool OnTerminal();

} // namespace quillfen::cli
