#pragma once
// A book's sync account. The book names the account (server, user, address book) and
// keeps its sync state; what runs or widens trust (the password command, plain HTTP,
// accepted certificates) is the user's own, in the user's settings (UserAccounts.h),
// since a book may come from anyone. No password is ever kept anywhere here.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

#include "UserAccounts.h"

namespace wab {
class TWAB;
}

namespace quillfen::syncbook {

struct SyncAccount {
    QUrl server;           // the address the user gave
    QUrl collection;       // the address book on the server
    // Its name there when the account was set, as the server or the book gave it: shown
    // only through sync::collectionLabel. May be empty.
    QString collectionName;
    QString userName;
    QStringList passwordCommand;  // program and arguments; empty: the secret store
    // SHA-256 fingerprints ("AB:CD:...") of certificates the user accepted for this
    // server although nothing vouches for them.
    QStringList acceptedCertificates;
    // Plain HTTP to a server other than this machine, on the user's word.
    bool allowInsecureHttp = false;

    bool operator==(const SyncAccount &) const = default;
};

// Nothing when the book has no account. Its trust is what the user's settings hold for
// this book file's account: none for an account the user has not accepted here.
std::optional<SyncAccount> loadAccount(const wab::TWAB &book, const QString &bookFile);
// The user's own account: the trust goes to the user's settings (first, so that a
// failure there leaves the book as it was), the rest to the book.
void saveAccount(const wab::TWAB &book, const QString &bookFile, const SyncAccount &account);
// Forgets the account and the sync state with it: the next account starts afresh.
void forgetAccount(const wab::TWAB &book, const QString &bookFile);

// A book's account that this user has not set up or accepted for this book file (the
// book came from someone else, or from an earlier Quillfen, or was moved): asked
// about before any request goes to its server.
struct UnacceptedAccount {
    SyncAccount account;         // what the book names, with no trust
    sync::AccountTrust carried;  // what an earlier Quillfen kept in the book; never used from there
    // Accepting moves `carried` to the user's settings and out of the book: the file is
    // the user's own and from before the user's settings. Otherwise it is not used.
    bool carriedMoves = false;
};
std::optional<UnacceptedAccount> unacceptedAccount(const wab::TWAB &book, const QString &bookFile);
// The user's yes to the book's account, as unacceptedAccount told it.
void acceptAccount(const wab::TWAB &book, const QString &bookFile);

// The keys of the book's sync settings.
namespace keys {
inline constexpr const char *Server = "carddav.server";
inline constexpr const char *Collection = "carddav.collection";
inline constexpr const char *CollectionName = "carddav.collection-name";  // the server's name for it
inline constexpr const char *User = "carddav.user";
inline constexpr const char *AccountId = "carddav.account-id";  // random, made with the account
// Kept in the book by earlier versions; read only to move them to the user's settings.
inline constexpr const char *PasswordCommand = "carddav.password-command";  // JSON array
inline constexpr const char *AcceptedCertificates = "carddav.accepted-certificates";  // JSON array
inline constexpr const char *AllowInsecureHttp = "carddav.allow-insecure-http";  // "true" or absent
inline constexpr const char *SyncToken = "carddav.sync-token";
inline constexpr const char *Stamp = "carddav.stamp";  // the book's change stamp at the last sync
inline constexpr const char *Refused = "carddav.refused";  // JSON: the entries the server refused (RefusedCards)
}  // namespace keys

}  // namespace quillfen::syncbook
