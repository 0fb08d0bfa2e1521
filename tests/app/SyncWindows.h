#pragma once
// Driving a sync through the windows against a test server, as a user does: the account
// dialog typed into, the progress window waited past, the summary box answered; and a
// client of the test's own to see the server's side.

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "CardDavClient.h"
#include "DavServer.h"
#include "ModalDriver.h"

namespace quillfen {
class TEditAccountForm;
}

namespace testing_app {

inline const QString SyncUser = QLatin1String(quillfen::sync::test::DavServer::userName);
inline const QString SyncPassword = QLatin1String(quillfen::sync::test::DavServer::password);

struct BoxSeen {
    bool seen = false;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
};

struct AccountTyped {
    QString server;
    QString user;
    QString password;
};

struct DialogSeen {
    bool seen = false;
    bool passwordMasked = false;
    bool insecureChecked = true;
    QString status;  // the status line when the dialog was left
};

void Record(QMessageBox *message, BoxSeen &box);

// Records the message box and presses the button captioned `press` with the mouse;
// `then` runs first, to schedule what the press brings.
void PressInBox(QMessageBox *message, BoxSeen &box, const QString &press, const std::function<void()> &then);

// The same with the next message box.
void AnswerBox(ModalDriver &driver, BoxSeen &box, const QString &press, std::function<void()> then = {});

// A sync's progress window, then its summary, which `answer` takes. A dialog that
// comes back into view on the way (the account dialog, once a question over it is
// answered) is waited past; a sync that is over at once (it fails, or has nothing to
// do) may end before its progress window is seen.
void AwaitSyncSummary(ModalDriver &driver, std::function<void(QMessageBox *)> answer);

// A sync's summary, closed with Space on its focused OK button.
void AnswerSync(ModalDriver &driver, BoxSeen &summary);

// Types into the account dialog as a user does: the address, Tab, the user name, Tab,
// the password, and Enter. `then` runs before Enter, to schedule what follows it.
void TypeAccount(quillfen::TEditAccountForm *form, const AccountTyped &typed, DialogSeen *seen,
                 const std::function<void()> &then);

bool AwaitDriver(const ModalDriver &driver);

// Sync pressed with the mouse on a book without an account: the dialog is filled in,
// and the summary recorded.
void FirstSync(const AccountTyped &typed, BoxSeen &summary, DialogSeen *dialog = nullptr);
// Sync pressed again, nothing asked; the summary recorded.
void SyncAgain(BoxSeen &summary);

// A client of the test's own, to see and change the server's side.
std::unique_ptr<quillfen::sync::CardDavClient> ServerClient();

} // namespace testing_app
