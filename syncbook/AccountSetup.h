#pragma once
// What setting up and using a book's account takes, whoever asks the user: where the
// password comes from, a client set up as the account says, the address book chosen
// on the server, and forgetting it all. The command line and the windows both go
// through here; each brings only its own way of asking.

#include "AccountSecrets.h"
#include "DavTypes.h"
#include "SyncAccount.h"
#include "SyncEngine.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace wab {
class TWAB;
}

namespace quillfen::sync {
class CardDavClient;
}

namespace quillfen::syncbook {

// The secret store files a password under the book's full path and the server.
sync::AccountKey secretKey(const SyncAccount &account, const QString &bookFile);

// Asks the user, where neither a command nor the secret store gives the password.
using PasswordPrompt = std::function<PasswordAnswer(const SyncAccount &)>;

// The account's password command when it has one, else the secret store, else prompt.
PasswordProvider passwordFor(const SyncAccount &account, const QString &bookFile, PasswordPrompt prompt);

// The certificates the user accepted, and plain HTTP where the user allowed it, for the
// account's server alone: the client sends nothing to any other.
void configureClient(sync::CardDavClient &client, const SyncAccount &account);

// The user's acceptance of the certificate the client refused last: the account
// trusts that exact certificate from now on. False when there is none to accept.
bool acceptRefusedCertificate(SyncAccount &account, sync::CardDavClient &client);

// The certificates accepted for the account before, where the new one talks to the
// same server: set up anew, it still trusts what the user accepted there.
void keepAcceptedCertificates(SyncAccount &account, const std::optional<SyncAccount> &before);

struct CollectionChoice {
    sync::DavOutcome outcome;
    QUrl collection;                       // empty when the user must choose
    QString collectionName;                // its name on the server, where it gave one
    QList<sync::AddressBookInfo> choices;  // every address book found, when several
};

// Finds the address books from a plain server address (/.well-known/carddav, the
// user's principal, the address book home) and picks one: `wanted` when given, the
// only one, or a new "Contacts" when there is none. With several and none wanted,
// `collection` stays empty for the user to choose among `choices`.
CollectionChoice chooseCollection(sync::CardDavClient &client, const QUrl &server, const QUrl &wanted = {});

// A password the server took: kept in the secret store unless the account has a
// command for it. NoSecretStore tells the caller to keep it in memory only.
sync::SecretResult keepPassword(const SyncAccount &account, const QString &bookFile, const QString &password);

// Forgets the book's account, its sync state and its stored password; false when the
// book has no account.
bool forgetAccountAndPassword(const wab::TWAB &book, const QString &bookFile);

// What becomes of the trust an account the user has not accepted carries in its book,
// told before the user is asked; empty when it carries none.
QString carriedTrustText(const UnacceptedAccount &pending);

}  // namespace quillfen::syncbook
