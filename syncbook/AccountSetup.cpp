/*
 * Joins a book's sync account to the CardDAV client and to the places a password can come from.
 * passwordFor defers fetching the password until the returned function is called, while
 * configureClient hands the account's trust to the client before requests are made. Accepting a
 * certificate changes the account in memory and configures the client again; saving the account is
 * left to the caller. chooseCollection settles which address book to use, and keepPassword and
 * forgetAccountAndPassword maintain the stored secret under the same key that passwordFor reads.
 */
#include "AccountSetup.h"

#include <QFileInfo>
#include <QSet>

#include "CardDavClient.h"
#include "DavOrigin.h"
#include "PasswordCommand.h"

namespace quillfen::syncbook {

// Reading, storing and forgetting all build their key here. The path is made absolute so that a
// relative and a full name of the same book find the same secret, and two books on one server have
// separate keys.
sync::AccountKey secretKey(const SyncAccount &account, const QString &bookFile)
{
    return {QFileInfo(bookFile).absoluteFilePath(), account.server};
}

PasswordProvider passwordFor(const SyncAccount &account, const QString &bookFile, PasswordPrompt prompt)
{
    // The account and the path are captured by value, so the function may outlive its arguments,
    // but later changes to the account do not reach it.
    return [account, bookFile, prompt = std::move(prompt)]() -> PasswordAnswer {
        // A password command is the only source when there is one: if it fails, its message is
        // returned and neither the secret store nor the prompt is tried.
        if (!account.passwordCommand.isEmpty()) {
            const sync::PasswordCommandResult result = sync::runPasswordCommand(account.passwordCommand);
            return {result.ok, result.password, result.message};
        }
        const sync::SecretResult secret = sync::AccountSecrets().read(secretKey(account, bookFile));
        if (secret.status == sync::SecretStatus::Done)
            return {true, secret.password, {}};
        // Any status but Done leads here, a failing store as well as a missing secret. Without a
        // prompt the store's message becomes the answer.
        if (!prompt)
            return {false, {}, secret.message};
        return prompt(account);
    };
}

void configureClient(sync::CardDavClient &client, const SyncAccount &account)
{
    client.setAcceptedCertificates(QSet<QString>(account.acceptedCertificates.begin(), account.acceptedCertificates.end()));
    client.setAllowInsecureHttp(account.allowInsecureHttp);
    // The password, plain HTTP and the accepted certificates are for this server alone.
    client.setServer(account.server);
}

bool acceptRefusedCertificate(SyncAccount &account, sync::CardDavClient &client)
{
    const QSslCertificate refused = client.refusedCertificate();
    // With no refused certificate there is nothing to accept, and false tells the caller that
    // neither account nor client changed.
    if (refused.isNull())
        return false;
    const QString fingerprint = sync::CardDavClient::fingerprint(refused);
    if (!account.acceptedCertificates.contains(fingerprint))
        account.acceptedCertificates.append(fingerprint);
    // The client is given the whole set again, as it does not see a change to the account's list.
    configureClient(client, account);
    return true;
}

// Carries certificates over when an account is set up again. Those of another server are not
// carried, because the user accepted them for that server only.
void keepAcceptedCertificates(SyncAccount &account, const std::optional<SyncAccount> &before)
{
    const auto origin = [](const QUrl &url) {
        return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    };
    if (!before || origin(before->server) != origin(account.server))
        return;
    for (const QString &fingerprint : before->acceptedCertificates)
        if (!account.acceptedCertificates.contains(fingerprint))
            account.acceptedCertificates.append(fingerprint);
}

namespace {

// The name the server gave the address book at `url` among those it listed.
QString nameAmong(const QList<sync::AddressBookInfo> &books, const QUrl &url)
{
    // Both sides are normalised the same way, so /cards/team/ and /cards/x/../team name the same
    // book.
    const QUrl wanted = url.adjusted(QUrl::StripTrailingSlash | QUrl::NormalizePathSegments);
    for (const sync::AddressBookInfo &book : books)
        if (book.url.adjusted(QUrl::StripTrailingSlash | QUrl::NormalizePathSegments) == wanted)
            return book.displayName;
    return {};
}

} // namespace

// On success either collection is settled or, when the server lists several books and none was
// wanted, choices holds them for the caller to pick from. Callers must check outcome first, then
// whether choices is filled.
CollectionChoice chooseCollection(sync::CardDavClient &client, const QUrl &server, const QUrl &wanted)
{
    CollectionChoice choice;
    // The account's password and trust are for its server: an address book elsewhere
    // is not asked.
    if (const QUrl elsewhere = server.resolved(wanted); !wanted.isEmpty() && !sync::DavOrigin(server).admits(elsewhere)) {
        choice.outcome = sync::DavOutcome::failure(sync::DavError::Refused,
                                                   sync::offTheServerText(elsewhere, sync::DavOrigin(server)));
        return choice;
    }
    const sync::DavResult<sync::DiscoveryInfo> found = client.discover(server);
    choice.outcome = found.outcome;
    if (!found.ok())
        return choice;
    const QList<sync::AddressBookInfo> &books = found.value.addressBooks;
    if (!wanted.isEmpty()) {
        choice.collection = server.resolved(wanted);
        choice.collectionName = nameAmong(books, choice.collection);
    } else if (books.size() == 1) {
        choice.collection = books.front().url;
        choice.collectionName = books.front().displayName;
    } else if (books.isEmpty()) {
        const sync::DavResult<sync::AddressBookInfo> made =
            client.createAddressBook(found.value.homeUrl, QStringLiteral("Contacts"));
        // The outcome of creating the book replaces that of the discovery, so a failure here makes
        // the whole choice fail.
        choice.outcome = made.outcome;
        choice.collection = made.value.url;
        choice.collectionName = made.value.displayName;
    } else {
        choice.choices = books;
    }
    return choice;
}

sync::SecretResult keepPassword(const SyncAccount &account, const QString &bookFile, const QString &password)
{
    // The command supplies the password each time, so the one given is not stored and the call
    // still counts as done.
    if (!account.passwordCommand.isEmpty())
        return {sync::SecretStatus::Done, {}, {}};
    return sync::AccountSecrets().store(secretKey(account, bookFile), password);
}

bool forgetAccountAndPassword(const wab::TWAB &book, const QString &bookFile)
{
    // The account is loaded before it is forgotten because its server and password command are
    // still needed below to find the secret.
    const std::optional<SyncAccount> account = loadAccount(book, bookFile);
    if (!account)
        return false;
    forgetAccount(book, bookFile);
    if (account->passwordCommand.isEmpty())
        sync::AccountSecrets().forget(secretKey(*account, bookFile));
    return true;
}

QString carriedTrustText(const UnacceptedAccount &pending)
{
    QStringList parts;
    if (!pending.carried.passwordCommand.isEmpty())
        parts << QStringLiteral("the password command \"%1\"")
                     .arg(pending.carried.passwordCommand.join(QLatin1Char(' ')));
    if (pending.carried.allowInsecureHttp)
        parts << QStringLiteral("plain HTTP allowed");
    if (!pending.carried.acceptedCertificates.isEmpty())
        parts << QStringLiteral("%1 accepted certificate(s)").arg(pending.carried.acceptedCertificates.size());
    if (parts.isEmpty())
        return {};
    // The carried settings are either moved on acceptance or ignored. With plain HTTP and two
    // certificates the list reads: plain HTTP allowed, 2 accepted certificate(s).
    if (pending.carriedMoves)
        return QStringLiteral("An earlier Quillfen kept the account's settings in the book: %1. Accepting the account "
                              "moves them to your own settings, out of the book.")
            .arg(parts.join(QStringLiteral(", ")));
    return QStringLiteral("The book also carries %1: none of it is used, as a book's own settings never are.")
        .arg(parts.join(QStringLiteral(", ")));
}

}  // namespace quillfen::syncbook
