/*
 * Lets the user set up, change or forget the sync account of one book. OK reads the boxes, finds a
 * password, looks for the address book on the server and only then saves; a step that fails leaves
 * its message in the status label and the window open. While the search runs, client_ points to
 * the client in FindCollection, and by it Cancel, Escape and Forget tell a running search from an
 * idle window. before_ is the account as it was loaded, and choicesFor_ names the server and user
 * for whom the offered address books were found.
 */
#include "EditAccount.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "AccountSetup.h"
#include "BookSync.h"
#include "BookTransfer.h"
#include "CardDavClient.h"
#include "CollectionName.h"
#include "Controls.h"
#include "VisibleText.h"

namespace quillfen {

namespace {

// The label sits 4 pixels lower to line up with the text in the box. The accessible name is the
// caption without its colon: "User name:" is announced as "User name".
QLineEdit *LabelledEdit(QWidget *parent, const QString &caption, int y)
{
    QLabel *label = forms::MakeLabel(parent, caption, 8, y + 4);
    QLineEdit *edit = forms::MakeEdit(parent, 104, y, 241, 21);
    label->setBuddy(edit);
    edit->setAccessibleName(QString(caption).remove(QLatin1Char(':')));
    return edit;
}

// What the user typed, with https:// where no scheme was given.
QUrl ServerUrl(const QString &typed)
{
    const QString text = typed.trimmed();
    // The test is for "://" and not for a colon alone, so that "host:8443" is taken as a host with
    // a port and gets https. StrictMode makes a malformed address invalid, and AccountFromBoxes
    // then rejects it, where the tolerant mode would try to repair it.
    return QUrl(text.contains(QStringLiteral("://")) ? text : QStringLiteral("https://") + text, QUrl::StrictMode);
}

// Decides whether the password or password command in use may serve the edited account. Only
// server and user name count; another address book or a changed plain HTTP box keeps the login.
bool SameLogin(const syncbook::SyncAccount &a, const syncbook::SyncAccount &b)
{
    return a.server == b.server && a.userName == b.userName;
}

// The network's own words name the failure, not its cure. An HTTPS handshake that got
// a plain HTTP answer is the usual one: the server has no HTTPS on that port.
QString ProblemText(const sync::DavOutcome &outcome, const QUrl &server)
{
    // Recognised by the wording of the message. If the TLS library words it differently, the user
    // just sees the original message.
    const bool plainAnswer = outcome.message.contains(QLatin1String("wrong version number"), Qt::CaseInsensitive) ||
                             outcome.message.contains(QLatin1String("SSL handshake failed"), Qt::CaseInsensitive);
    if (outcome.error == sync::DavError::NetworkError && server.scheme() == u"https" && plainAnswer)
        return QStringLiteral("The server did not answer in HTTPS; if it has no HTTPS, type the address with "
                              "http://.");
    return outcome.message;
}

// The address book's full address, as a tooltip shows it: escaped, since a tooltip takes
// what looks like markup for markup.
QString AddressTip(const QUrl &collection)
{
    // The paragraph tag makes Qt treat the tip as rich text, which it wraps, so a long address
    // does not become one very wide line. A login inside the address is left out.
    return QStringLiteral("<p>%1</p>").arg(collection.toDisplayString(QUrl::RemoveUserInfo).toHtmlEscaped());
}

} // namespace

// before_ is loaded with the member bookFile_, because the parameter has been moved from by then.
// Members are initialised in the order of their declaration, so bookFile_ must be declared ahead
// of before_.
TEditAccountForm::TEditAccountForm(QWidget *owner, wab::TWAB &book, QString bookFile, TSyncPasswords &passwords)
    : forms::TForm(QStringLiteral("Sync Account"), 353, 263), book_(book), bookFile_(std::move(bookFile)),
      passwords_(passwords), before_(syncbook::loadAccount(book, bookFile_))
{
    setParent(owner, windowFlags());
    ServerEd = LabelledEdit(this, QStringLiteral("Server address:"), 8);
    ServerEd->setPlaceholderText(QStringLiteral("https://dav.example.org/"));
    UserEd = LabelledEdit(this, QStringLiteral("User name:"), 40);
    PasswordEd = LabelledEdit(this, QStringLiteral("Password:"), 72);
    PasswordEd->setEchoMode(QLineEdit::Password);
    InsecureCB = new QCheckBox(QStringLiteral("Allow plain HTTP to this server"), this);
    InsecureCB->setGeometry(104, 100, 241, 17);
    InsecureCB->setToolTip(QStringLiteral("Without encryption the password and the contacts travel readable by "
                                          "anyone on the way. HTTP to this machine is always allowed."));
    QLabel *collectionLabel = forms::MakeLabel(this, QStringLiteral("Address book:"), 8, 128);
    CollectionCB = new QComboBox(this);
    CollectionCB->setGeometry(104, 124, 241, 21);
    collectionLabel->setBuddy(CollectionCB);
    CollectionCB->setAccessibleName(QStringLiteral("Address book"));
    // Enabled only while it holds address books found by a search; FindCollection takes the
    // enabled state as a sign that the user had a choice.
    CollectionCB->setEnabled(false);
    StatusLbl = new QLabel(this);
    // Room for four lines: a problem, its remedy and what became of the account.
    StatusLbl->setGeometry(8, 152, 337, 72);
    StatusLbl->setWordWrap(true);
    StatusLbl->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The text may contain words from the server or the network, which Qt could otherwise take for
    // markup.
    StatusLbl->setTextFormat(Qt::PlainText);
    ForgetBtn = forms::MakeButton(this, QStringLiteral("Forget Account"), 8, 234, 91, 21);
    OKBtn = forms::MakeButton(this, QStringLiteral("OK"), 190, 234, 75, 21);
    CancelBtn = forms::MakeButton(this, QStringLiteral("Cancel"), 270, 234, 75, 21);
    OKBtn->setDefault(true);
    setTabOrder(ServerEd, UserEd);
    setTabOrder(UserEd, PasswordEd);
    setTabOrder(PasswordEd, InsecureCB);
    setTabOrder(InsecureCB, CollectionCB);
    setTabOrder(CollectionCB, OKBtn);
    setTabOrder(OKBtn, CancelBtn);
    setTabOrder(CancelBtn, ForgetBtn);

    forms::OnClick(OKBtn, [this] { OKBtnClick(); });
    forms::OnClick(CancelBtn, [this] { CancelBtnClick(); });
    forms::OnClick(ForgetBtn, [this] { ForgetBtnClick(); });
    forms::OnChange(ServerEd, [this] { ServerEdChange(); });
}

// The result is mrOk only after the account was saved; both Cancel and Forget Account give
// mrCancel.
int TEditAccountForm::Edit()
{
    ForgetBtn->setVisible(before_.has_value());
    if (before_) {
        ServerEd->setText(before_->server.toString());
        UserEd->setText(before_->userName);
        InsecureCB->setChecked(before_->allowInsecureHttp);
        // The saved address book is shown for information: the box stays disabled until a search
        // offers several.
        CollectionCB->addItem(sync::collectionLabel(before_->collectionName, before_->collection), before_->collection);
        CollectionCB->setToolTip(AddressTip(before_->collection));
        PasswordEd->setPlaceholderText(QStringLiteral("unchanged"));
        ShowStatus(QStringLiteral("Leave the password empty to keep the one in use."));
    } else {
        ShowStatus(QStringLiteral("OK looks for your address books on the server."));
    }
    SetFirstControl(before_ ? static_cast<QWidget *>(PasswordEd) : ServerEd);
    return ShowModal();
}

void TEditAccountForm::OKBtnClick()
{
    std::optional<syncbook::SyncAccount> account = AccountFromBoxes();
    if (!account)
        return;
    const std::optional<QString> password = PasswordFromBoxes(*account);
    if (!password)
        return;
    // Writes the address book into account, so Keep has to come after it. A false also covers the
    // case of several address books, where the user chooses one and presses OK again.
    if (!FindCollection(*account, *password))
        return;
    Keep(*account, *password);
    SetModalResult(forms::mrOk);
    done(forms::mrOk);
}

std::optional<syncbook::SyncAccount> TEditAccountForm::AccountFromBoxes()
{
    syncbook::SyncAccount account;
    account.server = ServerUrl(ServerEd->text());
    const QString scheme = account.server.scheme();
    if (ServerEd->text().trimmed().isEmpty() || !account.server.isValid() || account.server.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        ShowStatus(QStringLiteral("Type the server's address, such as https://dav.example.org/."), ServerEd);
        return std::nullopt;
    }
    // Kept with the address, a password typed there would be stored and shown.
    if (!account.server.userInfo().isEmpty()) {
        ShowStatus(QStringLiteral("Type the server's address without a user name or password: they go in their "
                                  "own boxes."),
                   ServerEd);
        return std::nullopt;
    }
    account.userName = UserEd->text().trimmed();
    if (account.userName.isEmpty()) {
        ShowStatus(QStringLiteral("Type your user name on the server."), UserEd);
        return std::nullopt;
    }
    account.allowInsecureHttp = InsecureCB->isChecked();
    // A password command set on the command line stays while the login does.
    if (before_ && SameLogin(*before_, account) && PasswordEd->text().isEmpty())
        account.passwordCommand = before_->passwordCommand;
    // account was built from the boxes alone, so what the loaded account holds beyond them has to
    // be carried over explicitly.
    syncbook::keepAcceptedCertificates(account, before_);
    return account;
}

// A typed password wins. With an empty box, the one in use is taken, but only for an unchanged
// login, so it does not go to a different server or user.
std::optional<QString> TEditAccountForm::PasswordFromBoxes(const syncbook::SyncAccount &account)
{
    if (!PasswordEd->text().isEmpty())
        return PasswordEd->text();
    if (before_ && SameLogin(*before_, account)) {
        // The one in use: from the account's command, the secret store or this session.
        const sync::AccountKey key = syncbook::secretKey(account, bookFile_);
        // passwordFor returns a callable, which the () at the end runs at once. The lambda only
        // looks in this session's passwords and opens no box: when nothing is found, the message
        // below asks for the password in this window.
        const syncbook::PasswordAnswer kept =
            syncbook::passwordFor(account, bookFile_, [this, key](const syncbook::SyncAccount &) {
                const std::optional<QString> found = passwords_.Find(key);
                return found ? syncbook::PasswordAnswer{true, *found, {}} : syncbook::PasswordAnswer{};
            })();
        if (kept.ok)
            return kept.password;
    }
    ShowStatus(QStringLiteral("Type your password."), PasswordEd);
    return std::nullopt;
}

bool TEditAccountForm::FindCollection(syncbook::SyncAccount &account, const QString &password)
{
    QUrl wanted;
    // A choice counts only for the server and user it was offered for. Otherwise wanted stays
    // empty and the search starts without a preference.
    if (CollectionCB->isEnabled() && choicesFor_ == ChoiceOwner())
        wanted = CollectionCB->currentData().toUrl();
    sync::CardDavClient client;
    // Gives Cancel and Escape something to stop while the search is running.
    client_ = &client;
    SetBusy(true);
    syncbook::CollectionChoice choice;
    // Repeats only when a certificate was refused and the user accepted it. The client is
    // configured again in each round, so that it learns of the certificate just added to the
    // account.
    for (;;) {
        syncbook::configureClient(client, account);
        client.setCredentials(account.userName, password);
        choice = syncbook::chooseCollection(client, account.server, wanted);
        if (choice.outcome.error != sync::DavError::CertificateRefused ||
            !AskAcceptCertificate(this, client.refusedCertificate(), account.server))
            break;
        syncbook::acceptRefusedCertificate(account, client);
    }
    // The client ends with this method, so the pointer must not stay behind. From here on, Cancel
    // closes the window again.
    client_ = nullptr;
    // Must come before the messages below: ShowStatus moves the focus only to a control that is
    // enabled.
    SetBusy(false);
    switch (choice.outcome.error) {
    case sync::DavError::None:
        break;
    case sync::DavError::Cancelled:
        ShowStatus(QStringLiteral("Stopped.\nNothing was changed."), OKBtn);
        return false;
    case sync::DavError::CertificateRefused:
        ShowStatus(QStringLiteral("The server's certificate was refused.\nNothing was changed."), ServerEd);
        return false;
    case sync::DavError::Unauthorized:
        ShowStatus(QStringLiteral("The server refused the user name or password.\nNothing was changed."), PasswordEd);
        return false;
    case sync::DavError::InsecureRefused:
        ShowStatus(choice.outcome.message + QStringLiteral("\nOr allow plain HTTP to this server."), ServerEd);
        return false;
    default:
        ShowStatus(ProblemText(choice.outcome, account.server) + QStringLiteral("\nNothing was changed."), ServerEd);
        return false;
    }
    // No error and no collection means the user has to choose; the next OK passes the choice as
    // wanted.
    if (choice.collection.isEmpty()) {
        OfferChoices(choice.choices);
        return false;
    }
    account.collection = choice.collection;
    account.collectionName = choice.collectionName;
    return true;
}

void TEditAccountForm::OfferChoices(const QList<sync::AddressBookInfo> &choices)
{
    const QUrl current = before_ ? before_->collection : QUrl();
    CollectionCB->clear();
    for (const sync::AddressBookInfo &book : choices) {
        const QString path = book.url.path();
        // The path tells apart address books of the same name: "Friends (/dav/anna/friends/)". The
        // full address is the item's data, which FindCollection reads back.
        CollectionCB->addItem(book.displayName.isEmpty() ? path : QStringLiteral("%1 (%2)").arg(book.displayName, path),
                              book.url);
        CollectionCB->setItemData(CollectionCB->count() - 1, AddressTip(book.url), Qt::ToolTipRole);
        // The account's present address book is preselected if the server still has it; otherwise
        // Qt leaves the first item selected.
        if (book.url == current)
            CollectionCB->setCurrentIndex(CollectionCB->count() - 1);
    }
    // Records whose address books these are; ServerEdChange and FindCollection compare against it.
    choicesFor_ = ChoiceOwner();
    CollectionCB->setEnabled(true);
    ShowStatus(QStringLiteral("The server has %1 address books: choose one, then press OK.").arg(choices.size()),
               CollectionCB);
}

void TEditAccountForm::Keep(const syncbook::SyncAccount &account, const QString &password)
{
    syncbook::saveAccount(book_, bookFile_, account);
    const sync::AccountKey key = syncbook::secretKey(account, bookFile_);
    // Where no secret store keeps it, this session does, and the next session asks.
    if (syncbook::keepPassword(account, bookFile_, password).status == sync::SecretStatus::Done)
        passwords_.Forget(key);
    else
        passwords_.Keep(key, password);
    // The password for the former server has no account any more, so it is removed from the secret
    // store and from this session.
    if (before_ && before_->server != account.server) {
        const sync::AccountKey old = syncbook::secretKey(*before_, bookFile_);
        sync::AccountSecrets().forget(old);
        passwords_.Forget(old);
    }
}

// During a search, the first press only stops it: FindCollection then returns with "Stopped." and
// the window stays. Another press closes it.
void TEditAccountForm::CancelBtnClick()
{
    if (client_ != nullptr)
        client_->cancel();
    else
        done(forms::mrCancel);
}

void TEditAccountForm::reject()
{
    // Escape during the search stops the search; the window stays for another try.
    if (client_ != nullptr)
        client_->cancel();
    else
        forms::TForm::reject();
}

void TEditAccountForm::ForgetBtnClick()
{
    if (!before_ || client_ != nullptr)
        return;
    QMessageBox question(QMessageBox::Question, MessageCaption(),
                         QStringLiteral("Forget this book's sync account? Its password is removed from the secret "
                                        "store; the book's contacts and groups stay as they are."),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setFont(forms::DefaultFont());
    // Enter pressed by habit then keeps the account.
    question.setDefaultButton(QMessageBox::No);
    if (question.exec() != QMessageBox::Yes)
        return;
    syncbook::forgetAccountAndPassword(book_, bookFile_);
    // The session may hold the password too, where no secret store does. before_ is a copy in this
    // form, so its key can still be made after the account is gone.
    passwords_.Forget(syncbook::secretKey(*before_, bookFile_));
    done(forms::mrCancel);
}

void TEditAccountForm::ServerEdChange()
{
    // Address books found on another server are no choice for this one.
    if (choicesFor_.isEmpty() || choicesFor_ == ChoiceOwner())
        return;
    // The first changed letter drops the list, and typing the old address back does not restore
    // it; OK searches again.
    choicesFor_.clear();
    CollectionCB->clear();
    CollectionCB->setEnabled(false);
}

void TEditAccountForm::SetBusy(bool busy)
{
    // Cancel is not in the list, because it has to stay usable to stop the search.
    for (QWidget *control : std::initializer_list<QWidget *>{ServerEd, UserEd, PasswordEd, InsecureCB, OKBtn, ForgetBtn})
        forms::EnableControl(control, !busy, CancelBtn);
    if (busy) {
        CollectionCB->setEnabled(false);
        ShowStatus(QStringLiteral("Looking for your address books on the server..."), CancelBtn);
    } else {
        // choicesFor_ is empty when no list was offered, so the box showing only the saved address
        // book stays disabled.
        CollectionCB->setEnabled(!choicesFor_.isEmpty());
    }
}

void TEditAccountForm::ShowStatus(const QString &text, QWidget *focus)
{
    StatusLbl->setText(forms::VisibleLines(text));
    if (focus != nullptr && focus->isEnabled())
        focus->setFocus(Qt::OtherFocusReason);
}

QString TEditAccountForm::ChoiceOwner() const
{
    return ServerUrl(ServerEd->text()).toString() + QLatin1Char('\n') + UserEd->text().trimmed();
}

} // namespace quillfen
