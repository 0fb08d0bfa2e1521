/*
 * Carries out one sync of an address book with its server, together with the questions it puts to
 * the user. SyncWithServer loads the book's account, has it accepted if it is still pending,
 * obtains a password, then runs the engine until it stops for a reason other than a refused
 * certificate. Passwords that could not be stored stay in TSyncPasswords, which the caller passes
 * in again for a later sync to find them. ShowSyncSummary then reports the outcome.
 */
#include "BookSync.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSslCertificate>
#include <QUrl>

#include "AccountSetup.h"
#include "BookTransfer.h"
#include "CardDavClient.h"
#include "Form.h"
#include "SyncProgress.h"
#include "VisibleText.h"

namespace quillfen {

// No entry and an empty password are different answers: nullopt makes PasswordOf ask the user,
// while a kept empty string is used as it is.
std::optional<QString> TSyncPasswords::Find(const sync::AccountKey &key) const
{
    const auto found = passwords_.constFind(sync::AccountSecrets::storeKey(key));
    if (found == passwords_.constEnd())
        return std::nullopt;
    return *found;
}

void TSyncPasswords::Keep(const sync::AccountKey &key, const QString &password)
{
    passwords_.insert(sync::AccountSecrets::storeKey(key), password);
}

void TSyncPasswords::Forget(const sync::AccountKey &key)
{
    passwords_.remove(sync::AccountSecrets::storeKey(key));
}

syncbook::PasswordAnswer AskSyncPassword(QWidget *owner, const syncbook::SyncAccount &account)
{
    QInputDialog dialog(owner);
    dialog.setFont(forms::DefaultFont());
    dialog.setWindowTitle(MessageCaption());
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setLabelText(QStringLiteral("Password for %1 at %2:")
                            .arg(account.userName, account.server.toDisplayString(QUrl::RemoveUserInfo)));
    // Cancelling returns an answer with neither password nor message, which SyncWithServer takes
    // as giving up without an error. An empty password confirmed with OK still counts as an
    // answer.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return {true, dialog.textValue(), {}};
}

bool AskAcceptCertificate(QWidget *owner, const QSslCertificate &certificate, const QUrl &server)
{
    // Only the server itself is shown: user name, path and query are cut from the URL.
    const QString where = server.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery);
    const QString names = certificate.subjectInfo(QSslCertificate::CommonName).join(QStringLiteral(", "));
    QMessageBox box(QMessageBox::Warning, MessageCaption(),
                    QStringLiteral("The certificate of %1 is not trusted: nothing vouches that it belongs to this "
                                   "server.\n\nSHA-256 fingerprint:\n%2\n\nAccept it only if this is your server's "
                                   "own certificate, the fingerprint matching the one your server shows. Quillfen "
                                   "then trusts this exact certificate for this account, and no other.")
                        .arg(forms::VisibleLines(where), sync::CardDavClient::fingerprint(certificate)),
                    QMessageBox::NoButton, owner);
    box.setFont(forms::DefaultFont());
    if (!names.isEmpty())
        box.setInformativeText(QStringLiteral("Issued to: %1").arg(forms::VisibleLines(names)));
    QPushButton *accept = box.addButton(QStringLiteral("Accept Certificate"), QMessageBox::AcceptRole);
    QPushButton *refuse = box.addButton(QStringLiteral("Refuse"), QMessageBox::RejectRole);
    // Refuse is both the default and the escape button, so neither Enter nor Esc can accept a
    // certificate by accident.
    box.setDefaultButton(refuse);
    box.setEscapeButton(refuse);
    box.exec();
    return box.clickedButton() == accept;
}

namespace {

// Before anything goes to a server a book names, the user says whether to use it.
bool AskUseAccount(QWidget *owner, const syncbook::UnacceptedAccount &pending)
{
    QMessageBox box(QMessageBox::Question, MessageCaption(),
                    QStringLiteral("This address book was set up to sync with %1 as %2. Use this account?")
                        .arg(pending.account.server.toDisplayString(), pending.account.userName),
                    QMessageBox::Yes | QMessageBox::No, owner);
    box.setFont(forms::DefaultFont());
    box.setInformativeText(QStringLiteral("It was set up by someone else, by an earlier Quillfen, or for this book "
                                          "in another place. %1")
                               .arg(syncbook::carriedTrustText(pending))
                               .trimmed());
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// The password from the account's command, the secret store, this session, or the
// user; `asked` says the user typed it now.
syncbook::PasswordAnswer PasswordOf(QWidget *owner, const syncbook::SyncAccount &account, const QString &bookFile,
                                    const TSyncPasswords &passwords, bool &asked)
{
    // The session's passwords are looked up inside the prompt, so they are consulted only when
    // passwordFor calls it. A hit there leaves `asked` alone; since it is only ever set to true
    // here, the caller must start it as false.
    const sync::AccountKey key = syncbook::secretKey(account, bookFile);
    const auto prompt = [&](const syncbook::SyncAccount &forAccount) -> syncbook::PasswordAnswer {
        if (const std::optional<QString> kept = passwords.Find(key))
            return {true, *kept, {}};
        asked = true;
        return AskSyncPassword(owner, forAccount);
    };
    // The prompt refers to this function's locals, so the function that passwordFor returns is
    // called at once, while they still exist.
    return syncbook::passwordFor(account, bookFile, prompt)();
}

} // namespace

// Returns nullopt when the book has no account or the user declines the account, the password or
// the certificate. A sync that ran and stopped for another reason still returns its summary.
std::optional<syncbook::SyncSummary> SyncWithServer(QWidget *owner, wab::TWAB &book, const QString &bookFile,
                                                    TSyncPasswords &passwords)
{
    std::optional<syncbook::SyncAccount> account = syncbook::loadAccount(book, bookFile);
    if (!account)
        return std::nullopt;
    if (const std::optional<syncbook::UnacceptedAccount> pending = syncbook::unacceptedAccount(book, bookFile)) {
        if (!AskUseAccount(owner, *pending))
            return std::nullopt;
        syncbook::acceptAccount(book, bookFile);
        account = syncbook::loadAccount(book, bookFile);
    }
    bool asked = false;
    const syncbook::PasswordAnswer password = PasswordOf(owner, *account, bookFile, passwords, asked);
    // An answer that failed with a message is not a cancellation: it goes on to the engine through
    // the password callback.
    if (!password.ok && password.message.isEmpty())
        return std::nullopt;
    const sync::AccountKey key = syncbook::secretKey(*account, bookFile);
    sync::CardDavClient client;
    syncbook::SyncSummary summary;
    // Each pass builds a new engine from the current account, while the client outlives them all
    // because it holds the certificate just refused. The password is asked for once and reused: a
    // first run stopped by the certificate, then accepted, leads to a second run with no new
    // prompt.
    for (;;) {
        syncbook::SyncEngine engine(book, bookFile.toStdString(), client, *account, [password] { return password; });
        {
            // The inner scope destroys the progress window before the certificate question opens.
            TSyncProgressForm progress(owner, client);
            summary = engine.run(progress.Callback());
        }
        if (summary.stoppedBy != sync::DavError::CertificateRefused)
            break;
        if (!AskAcceptCertificate(owner, client.refusedCertificate(), account->server))
            return std::nullopt;
        // The acceptance goes into the account first, so that both the saved copy and the next
        // pass's engine have it.
        syncbook::acceptRefusedCertificate(*account, client);
        syncbook::saveAccount(book, bookFile, *account);
    }
    if (summary.stoppedBy == sync::DavError::Unauthorized) {
        // A wrong password is not offered again: the next sync asks.
        passwords.Forget(key);
    } else if (asked && password.ok) {
        // Only a password typed during this sync is kept, and the session's memory is the fallback
        // when storing it does not succeed. A sync stopped by something other than Unauthorized
        // keeps it too.
        if (syncbook::keepPassword(*account, bookFile, password.password).status != sync::SecretStatus::Done)
            passwords.Keep(key, password.password);
    }
    return summary;
}

namespace {

// A sync stopped before anything moved has nothing to count: its box says only why.
QString SummaryText(const syncbook::SyncSummary &summary)
{
    const bool nothingMoved = summary.sent == 0 && summary.received == 0 && summary.deleted == 0 &&
                              summary.conflicts.isEmpty() && summary.refused.isEmpty();
    // With one problem and all counts zero, the box shows just that problem; had three entries
    // been sent before the stop, the full summary text would appear.
    if (!summary.completed && nothingMoved && !summary.problems.isEmpty())
        return summary.problems.join(QLatin1Char('\n'));
    return summary.text();
}

} // namespace

// True means the user pressed the Account button rather than closing the box.
bool ShowSyncSummary(QWidget *owner, const syncbook::SyncSummary &summary)
{
    // Entries the server refused are not on the server: worth a warning, as a stop is.
    const bool whole = summary.completed && summary.refused.isEmpty();
    QMessageBox box(whole ? QMessageBox::Information : QMessageBox::Warning, MessageCaption(),
                    forms::VisibleLines(SummaryText(summary)), QMessageBox::Ok, owner);
    box.setFont(forms::DefaultFont());
    QPushButton *account = box.addButton(QStringLiteral("Account..."), QMessageBox::ActionRole);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
    return box.clickedButton() == account;
}

} // namespace quillfen
