#pragma once
// A password taken from a command the user names (a password manager, a script): the
// program and its arguments are run as given, never through a shell, and the first
// line it prints is the password.

#include <QString>
#include <QStringList>

#include <chrono>

namespace quillfen::sync {

struct PasswordCommandResult {
    bool ok = false;
    QString password;
    QString message;   // why there is no password; never holds what the command printed on stdout
};

PasswordCommandResult runPasswordCommand(const QStringList &argv,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

} // namespace quillfen::sync
