#pragma once
// quillfen-cli's commands, apart from the process entry so that the parsing reads as
// a table of what the program accepts.

#include <iosfwd>
#include <string>
#include <vector>

namespace quillfen::cli {

// The program's exit codes, as --help and the README list them.
enum ExitCode : int {
    ExitOk = 0,
    ExitUsage = 1,      // unknown command or option, missing argument
    ExitNoBook = 2,     // no book given or registered, or the book cannot be opened
    ExitFailed = 3,     // an import or export failed; the book is as it was for that file
    ExitNotFound = 4,   // show, edit, delete, group, merge: no entry matches; account show/trust/forget: no account
    ExitSyncFailed = 5, // the sync stopped before its end; the next one finishes it
    ExitUnreadable = 6, // list, search, show, email, phone, export: entries the library cannot read were left out
    ExitSyncRefused = 7, // the sync went through, but the server refused some entries
    ExitAmbiguous = 8,  // a name given to change or merge entries names several; nothing was changed
};

// Runs one command line (without the program name); output to out, messages to err.
int Run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

extern const char UsageText[];

} // namespace quillfen::cli
