/*
 * Sets up, shows, accepts and forgets the sync account of a book, and runs the sync with it.
 * Setting up gathers the typed settings into a SyncAccount, adds the trust given before, gets a
 * password, and asks the server for a collection; the password and the account are stored only
 * after all of that has worked. Sync loads the account again and refuses to go on while it is
 * still waiting for the user's acceptance. Passwords come through a provider, which is given a
 * terminal prompt to fall back on. Wrong usage is thrown as std::invalid_argument; other failures
 * are reported on err with an exit code.
 */
#include "SyncCommands.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>
#include <iostream>
#include <optional>
#include <ostream>
#include <stdexcept>

#include <termios.h>
#include <unistd.h>

#include "AccountSetup.h"
#include "CardDavClient.h"
#include "Cli.h"
#include "CollectionName.h"
#include "DavHttp.h"
#include "SyncAccount.h"
#include "SyncEngine.h"
#include "UserAccounts.h"
#include "WabObj.h"

namespace quillfen::cli {

namespace {

using syncbook::PasswordAnswer;
using syncbook::SyncAccount;

// The client's network calls need an application object for their event loop.
void ensureApplication()
{
    // Static because QCoreApplication keeps references to argc and argv for as long as it lives.
    // The application is static too: it is made on the first call that finds none, and it outlasts
    // the command.
    static int argc = 1;
    static char name[] = "quillfen-cli";
    static char *argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr)
        static QCoreApplication application(argc, argv);
}

// Read from the terminal with echo off; kept in memory only. The command is the one
// that asked, to be run again on a terminal.
PasswordAnswer promptPassword(const SyncAccount &account, const char *command)
{
    // With input from a pipe or a file there is nobody to ask, so the answer is a refusal with
    // advice, and nothing is read from standard input.
    if (!isatty(STDIN_FILENO))
        return {false, {}, QStringLiteral("No password: set a password command with account set --password-command, "
                                          "or run %1 on a terminal.").arg(QLatin1String(command))};
    // The prompt goes to the error stream, which keeps it out of redirected output.
    std::cerr << "Password for " << account.userName.toStdString() << " at " << account.server.host().toStdString()
              << ": " << std::flush;
    termios before{};
    tcgetattr(STDIN_FILENO, &before);
    // Only the echo flag is cleared, in a copy. The terminal still hands over whole lines, so
    // backspace works, and the untouched settings are put back after the read.
    termios silent = before;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    std::string line;
    std::getline(std::cin, line);
    tcsetattr(STDIN_FILENO, TCSANOW, &before);
    // The user's Enter was not echoed, so the line is ended here.
    std::cerr << "\n";
    return {true, QString::fromStdString(line), {}};
}

// Builds the provider without asking for anything yet. The prompt holds the command pointer
// itself, not a copy of its text, so the text must outlive the provider; the callers pass string
// literals.
syncbook::PasswordProvider passwordFor(const SyncAccount &account, const std::string &bookFile, const char *command)
{
    return syncbook::passwordFor(account, QString::fromStdString(bookFile),
                                 [command](const SyncAccount &asked) { return promptPassword(asked, command); });
}

void printAccount(const SyncAccount &account, std::ostream &out)
{
    // User information is cut from both addresses, so a password inside a stored URL is not
    // printed.
    out << "Server: " << account.server.toString(QUrl::RemoveUserInfo).toStdString() << "\n"
        << "Collection: " << account.collection.toString(QUrl::RemoveUserInfo).toStdString() << "\n"
        << "Address book: " << sync::collectionLabel(account.collectionName, account.collection).toStdString() << "\n"
        << "User: " << account.userName.toStdString() << "\n"
        << "Password: "
        << (account.passwordCommand.isEmpty() ? std::string("from the secret store, or asked")
                                              : "from the command " + account.passwordCommand.join(QLatin1Char(' ')).toStdString())
        << "\n";
    for (const QString &fingerprint : account.acceptedCertificates)
        out << "Accepted certificate: " << fingerprint.toStdString() << "\n";
    if (account.allowInsecureHttp)
        out << "Plain HTTP: allowed\n";
}

// "AB:CD:..." from a fingerprint typed with or without colons; nothing when it is not
// 32 bytes of hex, so that a typing slip never trusts a certificate of another shape.
std::optional<QString> sha256Fingerprint(const std::string &typed)
{
    // The shape is tested after normalizing, and it takes upper case only. One pair of digits and
    // 31 more, each after a colon, make 32 bytes; a 20-byte SHA-1 fingerprint does not match.
    const QString fingerprint = sync::DavHttp::normalizedFingerprint(QString::fromStdString(typed));
    static const QRegularExpression shape(QStringLiteral("^[0-9A-F]{2}(:[0-9A-F]{2}){31}$"));
    if (!shape.match(fingerprint).hasMatch())
        return std::nullopt;
    return fingerprint;
}

// The user's own word on the command line: the certificates checked by hand and plain
// HTTP, on top of what the account trusted before for the same server.
bool applyTrust(SyncAccount &account, const SyncOptions &options, std::ostream &err)
{
    // Stops at the first bad fingerprint, when earlier ones may already be in the account. The
    // caller must then drop the account unsaved, as AccountSet does.
    for (const std::string &typed : options.acceptCertificates) {
        const std::optional<QString> fingerprint = sha256Fingerprint(typed);
        if (!fingerprint) {
            err << "quillfen-cli: not a SHA-256 fingerprint: " << typed << "\n";
            return false;
        }
        if (!account.acceptedCertificates.contains(*fingerprint))
            account.acceptedCertificates.append(*fingerprint);
    }
    // The option can only switch the permission on; leaving it out does not withdraw one the
    // account already has.
    account.allowInsecureHttp = account.allowInsecureHttp || options.allowHttp;
    return true;
}

// A user name or password before the host, as typed: without a scheme ("ann:pw@host")
// the address would not even parse as one that has them. An "@" in the path is no sign.
bool holdsUserInfo(const std::string &typed)
{
    const QString text = QString::fromStdString(typed);
    const qsizetype scheme = text.indexOf(QStringLiteral("://"));
    const QString rest = scheme < 0 ? text : text.mid(scheme + 3);
    static const QRegularExpression pathStart(QStringLiteral("[/?#]"));
    return rest.left(rest.indexOf(pathStart)).contains(QLatin1Char('@'));
}

// A password typed into an address would be kept with it and shown wherever it is;
// the address itself is not repeated, as it holds the password.
bool refuseUserInfo(const std::vector<std::string> &addresses, std::ostream &err)
{
    // An empty address passes, so a collection that was not given needs no check of its own.
    for (const std::string &address : addresses)
        if (holdsUserInfo(address)) {
            err << "quillfen-cli: an address must not hold a user name or password; give the user with --user, "
                   "and the password with --password-command or when asked\n";
            return false;
        }
    return true;
}

// Nothing goes to a server a book names before its user said yes to it.
void refuseUnaccepted(const syncbook::UnacceptedAccount &pending, const std::string &bookFile, std::ostream &err)
{
    // toDisplayString leaves out any password in the URL.
    err << "quillfen-cli: this book was set up to sync with "
        << pending.account.server.toDisplayString().toStdString() << " as " << pending.account.userName.toStdString()
        << ", an account you have not accepted for this book, so nothing was synced.\n";
    if (const QString carried = syncbook::carriedTrustText(pending); !carried.isEmpty())
        err << "quillfen-cli: " << carried.toStdString() << "\n";
    err << "quillfen-cli: to use it, run: quillfen-cli --book " << bookFile
        << " account trust (or set up your own with account set)\n";
}

// What the user can do about a refusal that only the user's word lifts.
void hintFor(sync::DavError error, std::ostream &err)
{
    // Other errors print nothing, so Sync can call this after a completed run as well.
    if (error == sync::DavError::CertificateRefused)
        err << "quillfen-cli: to trust it, run account set again with --accept-certificate and that fingerprint\n";
    else if (error == sync::DavError::InsecureRefused)
        err << "quillfen-cli: to allow it, run account set again with --allow-http\n";
}

int AccountSet(wab::TWAB &book, const std::string &bookFile, const std::vector<std::string> &arguments,
               const SyncOptions &options, std::ostream &out, std::ostream &err)
{
    // The verb is still the first argument, so "set" and the URL make two.
    if (arguments.size() != 2 || options.user.empty())
        throw std::invalid_argument("account set needs a server URL and --user NAME");
    SyncAccount account;
    account.server = QUrl(QString::fromStdString(arguments[1]));
    account.userName = QString::fromStdString(options.user);
    // Split into program and arguments with double quotes respected: cat "my file" becomes two
    // parts, not three.
    if (options.hasPasswordCommand)
        account.passwordCommand = QProcess::splitCommand(QString::fromStdString(options.passwordCommand));
    const QUrl wanted = options.collection.empty() ? QUrl() : QUrl(QString::fromStdString(options.collection));
    // Must come before the next check, whose message repeats the typed address and would show a
    // password in it.
    if (!refuseUserInfo({arguments[1], options.collection}, err))
        return ExitUsage;
    // isValid alone is not enough: a bare "dav.example.org" parses as a valid relative URL, with
    // no scheme to connect by.
    if (!account.server.isValid() || account.server.scheme().isEmpty()) {
        err << "quillfen-cli: not a server address: " << arguments[1] << "\n";
        return ExitUsage;
    }
    // The trust of the book's present account is brought in first, so that applyTrust adds to it
    // and skips fingerprints already there.
    syncbook::keepAcceptedCertificates(account, syncbook::loadAccount(book, QString::fromStdString(bookFile)));
    if (!applyTrust(account, options, err))
        return ExitUsage;
    ensureApplication();
    // The provider is called at once, as the password is needed here both to ask the server and to
    // be kept afterwards.
    const PasswordAnswer password = passwordFor(account, bookFile, "account set")();
    if (!password.ok) {
        err << "quillfen-cli: " << password.message.toStdString() << "\n";
        return ExitFailed;
    }
    sync::CardDavClient client;
    // The client is set up from the account, so all trust settings must be in place by now.
    syncbook::configureClient(client, account);
    client.setCredentials(account.userName, password.password);
    const syncbook::CollectionChoice choice = syncbook::chooseCollection(client, account.server, wanted);
    if (!choice.outcome.ok()) {
        err << "quillfen-cli: " << choice.outcome.message.toStdString() << "\n";
        hintFor(choice.outcome.error, err);
        return ExitFailed;
    }
    // A good outcome with an empty collection means that the choice is left to the user. Nothing
    // has been stored yet, so the command can simply be run again with --collection.
    if (choice.collection.isEmpty()) {
        err << "quillfen-cli: the server has several address books; choose one with --collection URL:\n";
        for (const sync::AddressBookInfo &info : choice.choices)
            err << "  " << info.url.toString(QUrl::RemoveUserInfo).toStdString() << "\t"
                << info.displayName.toStdString() << "\n";
        return ExitUsage;
    }
    account.collection = choice.collection;
    account.collectionName = choice.collectionName;
    // The server took the password: where a secret store runs, it keeps it from now on
    // (where none runs, the next sync asks again).
    syncbook::keepPassword(account, QString::fromStdString(bookFile), password.password);
    syncbook::saveAccount(book, QString::fromStdString(bookFile), account);
    printAccount(account, out);
    return ExitOk;
}

// The user's yes to the account a book brings, with what it carries moved or left.
int TrustAccount(wab::TWAB &book, const QString &bookFile, std::ostream &out)
{
    // Read before accepting, because the messages below need to tell what was pending and what the
    // book carried.
    const std::optional<syncbook::UnacceptedAccount> pending = syncbook::unacceptedAccount(book, bookFile);
    if (pending) {
        syncbook::acceptAccount(book, bookFile);
        if (pending->carriedMoves && !pending->carried.isEmpty())
            out << "Moved the account's settings from the book to "
                << QDir::toNativeSeparators(sync::userAccountsFile()).toStdString() << ".\n";
        else if (!pending->carried.isEmpty())
            out << "What the book carries besides is not used; add your own with account set.\n";
    }
    out << (pending ? "Account accepted.\n" : "The account is already yours.\n");
    // Loaded afresh, to print the account as it stands after accepting. The result is used
    // unchecked, which relies on Account having found an account before calling this.
    printAccount(*syncbook::loadAccount(book, bookFile), out);
    return ExitOk;
}

} // namespace

int Account(wab::TWAB &book, const std::string &bookFile, const std::vector<std::string> &arguments,
            const SyncOptions &options, std::ostream &out, std::ostream &err)
{
    // With no arguments the verb is empty, matches nothing and reaches the throw at the end.
    const std::string verb = arguments.empty() ? std::string() : arguments.front();
    if (verb == "set")
        return AccountSet(book, bookFile, arguments, options, out, err);
    if (verb == "show" || verb == "forget" || verb == "trust") {
        if (arguments.size() != 1)
            throw std::invalid_argument("account " + verb + " takes no arguments");
        const QString file = QString::fromStdString(bookFile);
        // Loaded for all three verbs, so trust and forget also answer ExitNotFound when the book
        // has no account.
        const std::optional<SyncAccount> account = syncbook::loadAccount(book, file);
        if (!account) {
            err << "quillfen-cli: this book has no sync account\n";
            return ExitNotFound;
        }
        if (verb == "show") {
            printAccount(*account, out);
            // An account not yet accepted is still shown, with a note, although Sync would refuse
            // it.
            if (const std::optional<syncbook::UnacceptedAccount> pending = syncbook::unacceptedAccount(book, file))
                out << "Accepted: no, sync refuses it until account trust accepts it\n"
                    << syncbook::carriedTrustText(*pending).toStdString() << (pending->carried.isEmpty() ? "" : "\n");
            return ExitOk;
        }
        if (verb == "trust")
            return TrustAccount(book, file, out);
        syncbook::forgetAccountAndPassword(book, file);
        out << "Account forgotten.\n";
        return ExitOk;
    }
    throw std::invalid_argument("account takes set, show, trust or forget");
}

int Sync(std::unique_ptr<wab::TWAB> &book, const std::string &bookFile, std::ostream &out, std::ostream &err)
{
    const QString file = QString::fromStdString(bookFile);
    const std::optional<SyncAccount> account = syncbook::loadAccount(*book, file);
    if (!account) {
        err << "quillfen-cli: this book has no sync account; set one with account set URL --user NAME\n";
        return ExitFailed;
    }
    // Checked before the client, the engine and the password provider exist, so a refused account
    // leads to no password prompt and no connection.
    if (const std::optional<syncbook::UnacceptedAccount> pending = syncbook::unacceptedAccount(*book, file)) {
        refuseUnaccepted(*pending, bookFile, err);
        return ExitFailed;
    }
    ensureApplication();
    sync::CardDavClient client;
    // The engine gets the provider, not a password, so nothing is asked at this point. The client
    // is declared first and so outlives the engine that uses it.
    syncbook::SyncEngine engine(*book, bookFile, client, *account, passwordFor(*account, bookFile, "sync"));
    const syncbook::SyncSummary summary = engine.run();
    (summary.completed ? out : err) << summary.text().toStdString() << "\n";
    hintFor(summary.stoppedBy, err);
    // The exit code tells three ends apart: a run that stopped early, a completed run with some
    // changes refused, and a completed run with none.
    if (!summary.completed)
        return ExitSyncFailed;
    return summary.refused.isEmpty() ? ExitOk : ExitSyncRefused;
}

} // namespace quillfen::cli
