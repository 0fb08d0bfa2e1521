#pragma once
// The sync account of the open book: server address, user name and password, plain
// HTTP on the user's word, and the address book on the server. OK looks the address
// books up on the server (and asks which one when there are several) before it keeps
// anything; Cancel during that search stops it. "Forget Account" drops the account
// and its stored password.

#include <QList>
#include <QString>

#include <optional>

#include "DavTypes.h"
#include "Form.h"
#include "SyncAccount.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace wab {
class TWAB;
}

namespace quillfen {

namespace sync {
class CardDavClient;
}

class TSyncPasswords;

class TEditAccountForm : public forms::TForm {
    Q_OBJECT

public:
    TEditAccountForm(QWidget *owner, wab::TWAB &book, QString bookFile, TSyncPasswords &passwords);

    // mrOk once an account is kept; mrCancel when nothing changed or it was forgotten.
    int Edit();

    void OKBtnClick();
    void CancelBtnClick();
    void ForgetBtnClick();
    void ServerEdChange();

    QLineEdit *ServerEd;
    QLineEdit *UserEd;
    QLineEdit *PasswordEd;
    QCheckBox *InsecureCB;
    QComboBox *CollectionCB;
    QLabel *StatusLbl;
    QPushButton *OKBtn;
    QPushButton *CancelBtn;
    QPushButton *ForgetBtn;

protected:
    void reject() override;

private:
    // The account as the boxes say, or a problem shown and nothing.
    std::optional<syncbook::SyncAccount> AccountFromBoxes();
    std::optional<QString> PasswordFromBoxes(const syncbook::SyncAccount &account);
    // Discovery and the choice of an address book, asking about an unknown certificate.
    // The chosen one goes into the account; false when none is yet.
    bool FindCollection(syncbook::SyncAccount &account, const QString &password);
    void OfferChoices(const QList<sync::AddressBookInfo> &choices);
    void Keep(const syncbook::SyncAccount &account, const QString &password);
    void SetBusy(bool busy);
    void ShowStatus(const QString &text, QWidget *focus = nullptr);
    // The address books offered belong to this server and user only.
    QString ChoiceOwner() const;

    wab::TWAB &book_;
    const QString bookFile_;
    TSyncPasswords &passwords_;
    const std::optional<syncbook::SyncAccount> before_;
    sync::CardDavClient *client_ = nullptr;  // while it searches
    QString choicesFor_;
};

} // namespace quillfen
