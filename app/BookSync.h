#pragma once
// What the main window's sync and the account dialog share: the passwords kept for
// this session where no secret store keeps them, the questions about a password and
// an unknown certificate, one sync with its progress window, and the summary.

#include <QHash>
#include <QString>

#include <optional>

#include "AccountSecrets.h"
#include "SyncAccount.h"
#include "SyncEngine.h"

class QSslCertificate;
class QUrl;
class QWidget;

namespace wab {
class TWAB;
}

namespace quillfen {

// Passwords the user typed, in memory only, for as long as the program runs: where
// no secret store runs, the user is not asked again at every sync.
class TSyncPasswords {
public:
    std::optional<QString> Find(const sync::AccountKey &key) const;
    void Keep(const sync::AccountKey &key, const QString &password);
    void Forget(const sync::AccountKey &key);

private:
    QHash<QString, QString> passwords_;
};

// Asks for the account's password in a masked box; not ok when the user cancels
// (the message is then empty: nothing to report).
syncbook::PasswordAnswer AskSyncPassword(QWidget *owner, const syncbook::SyncAccount &account);

// Shows the certificate's SHA-256 fingerprint and asks whether to trust that exact
// certificate; Refuse (also Escape) is the default.
bool AskAcceptCertificate(QWidget *owner, const QSslCertificate &certificate, const QUrl &server);

// One sync of the open book with its account, in a progress window whose Cancel stops
// it at once, even in the middle of a request. An unknown certificate is asked about
// and, once accepted, remembered and the sync run again. Nothing when the user stopped
// before the sync began (a password or a certificate not given).
std::optional<syncbook::SyncSummary> SyncWithServer(QWidget *owner, wab::TWAB &book, const QString &bookFile,
                                                    TSyncPasswords &passwords);

// The summary at the end; true when the user pressed "Account..." to see the account.
bool ShowSyncSummary(QWidget *owner, const syncbook::SyncSummary &summary);

} // namespace quillfen
