#pragma once
// Passwords of sync accounts, kept in the desktop's secret store through QtKeychain and
// nowhere else. Where no secret store runs, every call says so (NoSecretStore): the
// caller then asks the user each time and keeps the password in memory only. This unit
// never writes a password to a file or a log, and never lets QtKeychain fall back to
// its plain-text store.

#include <QString>
#include <QUrl>

namespace quillfen::sync {

// One password per address book and server.
struct AccountKey {
    QString book;     // the book's own identifier (its file path, say)
    QUrl server;      // the server address the user gave
};

enum class SecretStatus {
    Done,           // stored, found, or forgotten
    NotFound,       // the store runs but holds no password for the key
    NoSecretStore,  // no secret store is running: ask the user, keep it in memory
    Failed,         // the store refused or failed; message says how
};

struct SecretResult {
    SecretStatus status = SecretStatus::Failed;
    QString password;   // only for a successful read
    QString message;
};

class AccountSecrets {
public:
    explicit AccountSecrets(QString service = QStringLiteral("Quillfen CardDAV"));

    SecretResult read(const AccountKey &key) const;
    SecretResult store(const AccountKey &key, const QString &password) const;
    SecretResult forget(const AccountKey &key) const;

    // The key under which the store files the password: the server without any user
    // name or password written into its address, then the book.
    static QString storeKey(const AccountKey &key);

private:
    QString m_service;
};

} // namespace quillfen::sync
