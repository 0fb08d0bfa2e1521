#pragma once
// A book's sync account as its sync settings hold it. No password is ever kept here:
// only the command that prints one, when the user named such a command.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace wab {
class TWAB;
}

namespace quillfen::syncbook {

struct SyncAccount {
    QUrl server;           // the address the user gave
    QUrl collection;       // the address book on the server
    QString userName;
    QStringList passwordCommand;  // program and arguments; empty: the secret store
    // SHA-256 fingerprints ("AB:CD:...") of certificates the user accepted for this
    // server although nothing vouches for them.
    QStringList acceptedCertificates;
    // Plain HTTP to a server other than this machine, on the user's word.
    bool allowInsecureHttp = false;

    bool operator==(const SyncAccount &) const = default;
};

// Nothing when the book has no account.
std::optional<SyncAccount> loadAccount(const wab::TWAB &book);
void saveAccount(const wab::TWAB &book, const SyncAccount &account);
// Forgets the account and the sync state with it: the next account starts afresh.
void forgetAccount(const wab::TWAB &book);

// The keys of the book's sync settings.
namespace keys {
inline constexpr const char *Server = "carddav.server";
inline constexpr const char *Collection = "carddav.collection";
inline constexpr const char *User = "carddav.user";
inline constexpr const char *PasswordCommand = "carddav.password-command";  // JSON array
inline constexpr const char *AcceptedCertificates = "carddav.accepted-certificates";  // JSON array
inline constexpr const char *AllowInsecureHttp = "carddav.allow-insecure-http";  // "true" or absent
inline constexpr const char *SyncToken = "carddav.sync-token";
inline constexpr const char *Stamp = "carddav.stamp";  // the book's change stamp at the last sync
inline constexpr const char *Refused = "carddav.refused";  // JSON: the entries the server refused (RefusedCards)
}  // namespace keys

}  // namespace quillfen::syncbook
