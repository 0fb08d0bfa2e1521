// The program entry of quillfen-cli.

#include <iostream>

#include <unistd.h>

#include "Cli.h"
#include "TerminalText.h"
#include "WabApi.h"
#include "WabObj.h"

// Leak checks in sanitized builds: Qt's network thread frees the OpenSSL objects of a
// connection it broke off (a refused certificate) a moment later, and a run as short as
// a refused account set may end before that moment. No code of ours calls OpenSSL.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libcrypto.so\nleak:libssl.so\n";
}

int main(int argc, char **argv)
{
    std::ios::sync_with_stdio(false);
    // On a terminal even a vCard is shown rather than obeyed; to a file or a pipe it stays data.
    const quillfen::cli::ScopedEscaping terminal(std::cout, isatty(STDOUT_FILENO) == 1);
    const std::vector<std::string> args(argv + 1, argv + argc);
    int code = quillfen::cli::Run(args, std::cout, std::cerr);
    // What a command printed last may still wait in the buffer: a listing that never
    // reached its reader is a failure too.
    if (!std::cout.flush() && code == quillfen::cli::ExitOk) {
        std::cerr << "quillfen-cli: cannot write to standard output\n";
        code = quillfen::cli::ExitFailed;
    }
    wab::FinalizeWabObj();
    wab::FinalizeWabApi();
    return code;
}
