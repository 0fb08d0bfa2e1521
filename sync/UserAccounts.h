#pragma once
// The user's own word on the sync accounts of the user's books: what runs or widens
// trust (a password command, plain HTTP, a certificate nothing vouches for), which a
// book never carries, since a book file may come from anyone. One file per user,
// $XDG_CONFIG_HOME/quillfen/accounts.json, readable by its user alone. An entry holds
// for one book file, and only while that book still names the account it was given for.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace quillfen::sync {

// Which account of which book an entry speaks for.
struct UserAccountKey {
    QString book;       // the book file's full path
    QString accountId;  // the random identifier the book keeps with its account; empty in an older book
    QUrl server;
    QString userName;
    QUrl collection;
};

struct AccountTrust {
    QStringList passwordCommand;       // program and arguments; empty: the secret store
    QStringList acceptedCertificates;  // SHA-256 fingerprints ("AB:CD:...")
    bool allowInsecureHttp = false;

    bool isEmpty() const { return passwordCommand.isEmpty() && acceptedCertificates.isEmpty() && !allowInsecureHttp; }
};

// The user's file, whether or not it exists yet.
QString userAccountsFile();

// Nothing when the user never set up or accepted this very account for this book.
std::optional<AccountTrust> findUserAccount(const UserAccountKey &key);

// Replaces whatever the user kept for the key's book. The file is replaced whole (a
// temporary file renamed over it) and readable by the user alone. Raises
// std::runtime_error saying why when it cannot be written; a file that is not one of
// ours is left alone rather than overwritten.
void keepUserAccount(const UserAccountKey &key, const AccountTrust &trust);
void forgetUserAccount(const QString &book);

} // namespace quillfen::sync
