#include "SyncCommands.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <iostream>
#include <ostream>
#include <stdexcept>

#include <termios.h>
#include <unistd.h>

#include "AccountSecrets.h"
#include "CardDavClient.h"
#include "Cli.h"
#include "PasswordCommand.h"
#include "SyncAccount.h"
#include "SyncEngine.h"
#include "WabObj.h"

namespace quillfen::cli {

namespace {

using syncbook::PasswordAnswer;
using syncbook::SyncAccount;

// The client's network calls need an application object for their event loop.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "quillfen-cli";
    static char *argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr)
        static QCoreApplication application(argc, argv);
}

// Read from the terminal with echo off; kept in memory only.
PasswordAnswer promptPassword(const SyncAccount &account)
{
    if (!isatty(STDIN_FILENO))
        return {false, {}, QStringLiteral("No password: set a password command with account set --password-command, "
                                          "or run sync on a terminal.")};
    std::cerr << "Password for " << account.userName.toStdString() << " at " << account.server.host().toStdString()
              << ": " << std::flush;
    termios before{};
    tcgetattr(STDIN_FILENO, &before);
    termios silent = before;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    std::string line;
    std::getline(std::cin, line);
    tcsetattr(STDIN_FILENO, TCSANOW, &before);
    std::cerr << "\n";
    return {true, QString::fromStdString(line), {}};
}

// The secret store files a password under the book's full path and the server.
sync::AccountKey secretKey(const SyncAccount &account, const std::string &bookFile)
{
    return {QFileInfo(QString::fromStdString(bookFile)).absoluteFilePath(), account.server};
}

syncbook::PasswordProvider passwordFor(const SyncAccount &account, const std::string &bookFile)
{
    return [account, bookFile]() -> PasswordAnswer {
        if (!account.passwordCommand.isEmpty()) {
            const sync::PasswordCommandResult result = sync::runPasswordCommand(account.passwordCommand);
            return {result.ok, result.password, result.message};
        }
        const sync::SecretResult secret = sync::AccountSecrets().read(secretKey(account, bookFile));
        if (secret.status == sync::SecretStatus::Done)
            return {true, secret.password, {}};
        return promptPassword(account);
    };
}

void printAccount(const SyncAccount &account, std::ostream &out)
{
    out << "Server: " << account.server.toString(QUrl::RemoveUserInfo).toStdString() << "\n"
        << "Collection: " << account.collection.toString(QUrl::RemoveUserInfo).toStdString() << "\n"
        << "User: " << account.userName.toStdString() << "\n"
        << "Password: "
        << (account.passwordCommand.isEmpty() ? std::string("from the secret store, or asked")
                                              : "from the command " + account.passwordCommand.join(QLatin1Char(' ')).toStdString())
        << "\n";
}

int AccountSet(wab::TWAB &book, const std::string &bookFile, const std::vector<std::string> &arguments,
               const SyncOptions &options, std::ostream &out, std::ostream &err)
{
    if (arguments.size() != 2 || options.user.empty())
        throw std::invalid_argument("account set needs a server URL and --user NAME");
    SyncAccount account;
    account.server = QUrl(QString::fromStdString(arguments[1]));
    account.userName = QString::fromStdString(options.user);
    if (options.hasPasswordCommand)
        account.passwordCommand = QProcess::splitCommand(QString::fromStdString(options.passwordCommand));
    if (!account.server.isValid() || account.server.scheme().isEmpty()) {
        err << "quillfen-cli: not a server address: " << arguments[1] << "\n";
        return ExitUsage;
    }
    ensureApplication();
    const PasswordAnswer password = passwordFor(account, bookFile)();
    if (!password.ok) {
        err << "quillfen-cli: " << password.message.toStdString() << "\n";
        return ExitFailed;
    }
    sync::CardDavClient client;
    client.setCredentials(account.userName, password.password);
    const sync::DavResult<sync::DiscoveryInfo> found = client.discover(account.server);
    if (!found.ok()) {
        err << "quillfen-cli: " << found.outcome.message.toStdString() << "\n";
        return ExitFailed;
    }
    const QList<sync::AddressBookInfo> &books = found.value.addressBooks;
    if (!options.collection.empty()) {
        account.collection = account.server.resolved(QUrl(QString::fromStdString(options.collection)));
    } else if (books.size() == 1) {
        account.collection = books.front().url;
    } else if (books.isEmpty()) {
        const sync::DavResult<sync::AddressBookInfo> made =
            client.createAddressBook(found.value.homeUrl, QStringLiteral("Contacts"));
        if (!made.ok()) {
            err << "quillfen-cli: " << made.outcome.message.toStdString() << "\n";
            return ExitFailed;
        }
        account.collection = made.value.url;
    } else {
        err << "quillfen-cli: the server has several address books; choose one with --collection URL:\n";
        for (const sync::AddressBookInfo &info : books)
            err << "  " << info.url.toString().toStdString() << "\t" << info.displayName.toStdString() << "\n";
        return ExitUsage;
    }
    // The server took the password: where a secret store runs, it keeps it from now on
    // (where none runs, the next sync asks again).
    if (account.passwordCommand.isEmpty())
        sync::AccountSecrets().store(secretKey(account, bookFile), password.password);
    syncbook::saveAccount(book, account);
    printAccount(account, out);
    return ExitOk;
}

} // namespace

int Account(wab::TWAB &book, const std::string &bookFile, const std::vector<std::string> &arguments,
            const SyncOptions &options, std::ostream &out, std::ostream &err)
{
    const std::string verb = arguments.empty() ? std::string() : arguments.front();
    if (verb == "set")
        return AccountSet(book, bookFile, arguments, options, out, err);
    if (verb == "show" || verb == "forget") {
        if (arguments.size() != 1)
            throw std::invalid_argument("account " + verb + " takes no arguments");
        const std::optional<SyncAccount> account = syncbook::loadAccount(book);
        if (!account) {
            err << "quillfen-cli: this book has no sync account\n";
            return ExitNotFound;
        }
        if (verb == "show") {
            printAccount(*account, out);
            return ExitOk;
        }
        syncbook::forgetAccount(book);
        if (account->passwordCommand.isEmpty())
            sync::AccountSecrets().forget(secretKey(*account, bookFile));
        out << "Account forgotten.\n";
        return ExitOk;
    }
    throw std::invalid_argument("account takes set, show or forget");
}

int Sync(std::unique_ptr<wab::TWAB> &book, const std::string &bookFile, std::ostream &out, std::ostream &err)
{
    const std::optional<SyncAccount> account = syncbook::loadAccount(*book);
    if (!account) {
        err << "quillfen-cli: this book has no sync account; set one with account set URL --user NAME\n";
        return ExitFailed;
    }
    ensureApplication();
    sync::CardDavClient client;
    syncbook::SyncEngine engine(*book, bookFile, client, *account, passwordFor(*account, bookFile));
    const syncbook::SyncSummary summary = engine.run();
    (summary.completed ? out : err) << summary.text().toStdString() << "\n";
    return summary.completed ? ExitOk : ExitSyncFailed;
}

} // namespace quillfen::cli
