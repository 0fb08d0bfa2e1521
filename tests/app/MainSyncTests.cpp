// The main window's Sync over the real address book library and a real Radicale that
// each test starts on this machine: the account set up through its dialog, the
// progress window and its Cancel, the summary, a wrong password, an unknown
// certificate, all pressed and typed as a user does.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <map>
#include <memory>

#include <sqlite3.h>

#include "AppHarness.h"
#include "Application.h"
#include "Fonts.h"
#include "CardDavClient.h"
#include "EditAccount.h"
#include "Main.h"
#include "RadicaleServer.h"
#include "SyncAccount.h"
#include "SyncProgress.h"
#include "SyncWindows.h"
#include "VCardReader.h"
#include "WabApi.h"
#include "WabObj.h"

using namespace testing_app;
using quillfen::CurrentWAB;
using quillfen::MainForm;
using quillfen::TEditAccountForm;
using quillfen::TSyncProgressForm;
using quillfen::sync::test::RadicaleOptions;
using quillfen::sync::test::RadicaleServer;

namespace {

const QString &User = SyncUser;
const QString &Password = SyncPassword;

QStringList ServerNames(const QUrl &collection)
{
    const auto client = ServerClient();
    const auto listed = client->listCards(collection);
    if (!listed.ok())
        return {QStringLiteral("<cannot list: %1>").arg(listed.outcome.message)};
    QStringList hrefs;
    for (const auto &ref : listed.value)
        hrefs << ref.href;
    const auto fetched = client->fetchCards(collection, hrefs);
    QStringList names;
    for (const auto &card : fetched.value.cards)
        for (const auto &parsed : quillfen::vcard::parseVCards(card.data).cards)
            names << (parsed.find("FN") != nullptr ? parsed.find("FN")->value() : QStringLiteral("<no FN>"));
    names.sort();
    return names;
}

QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

std::optional<quillfen::syncbook::SyncAccount> AccountOf(const QString &book)
{
    return CurrentWAB != nullptr ? quillfen::syncbook::loadAccount(*CurrentWAB, book) : std::nullopt;
}

// Writes a book's settings behind the library's back, as anyone with the file can.
void SetSettings(const QString &book, const QList<QPair<QString, QString>> &values)
{
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(book).constData(), &db), SQLITE_OK);
    for (const auto &[key, value] : values) {
        sqlite3_stmt *statement = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO sync_settings(key, value) VALUES (?1, ?2)", -1,
                                    &statement, nullptr),
                 SQLITE_OK);
        const QByteArray k = key.toUtf8();
        const QByteArray v = value.toUtf8();
        sqlite3_bind_text(statement, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, v.constData(), int(v.size()), SQLITE_TRANSIENT);
        QCOMPARE(sqlite3_step(statement), SQLITE_DONE);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
}

// The book's setting keys, sorted.
QStringList SettingKeys(const QString &book)
{
    sqlite3 *db = nullptr;
    QStringList keys;
    if (sqlite3_open_v2(QFile::encodeName(book).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        sqlite3_exec(
            db, "SELECT key FROM sync_settings ORDER BY key",
            [](void *out, int, char **values, char **) {
                static_cast<QStringList *>(out)->append(QString::fromUtf8(values[0]));
                return 0;
            },
            &keys, nullptr);
    sqlite3_close(db);
    return keys;
}

// The question before an account the user has not accepted, answered with `press`.
void AnswerAccountQuestion(ModalDriver &driver, BoxSeen &box, QString &details, const QString &press,
                           std::function<void()> then = {})
{
    driver.OnNextModal<QMessageBox>([&box, &details, press, then = std::move(then)](QMessageBox *message) {
        details = message->informativeText();
        PressInBox(message, box, press, then);
    });
}

// Every file under the folders that holds the text.
QStringList FilesHolding(const QStringList &folders, const QString &text)
{
    QStringList found;
    for (const QString &folder : folders) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QByteArray content = ReadFile(path);
            if (content.contains(text.toUtf8()) || content.contains(text.toUtf8().toBase64()))
                found << path;
        }
    }
    return found;
}

// Calls check every few milliseconds, also while a sync waits in a nested event
// loop, until it returns true.
void PollUntil(std::function<bool()> check)
{
    auto *timer = new QTimer;
    timer->setInterval(2);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, check = std::move(check)] {
        if (check()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

} // namespace

class MainSyncTests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void syncButtonSitsUnderExport();
    void syncButtonIsEnabledExactlyWhileABookIsOpen();
    void firstSyncSetsUpTheAccountThenSyncsBothWays();
    void severalAddressBooksAreOfferedToChooseFrom();
    void wrongPasswordChangesNothing();
    void httpsToAPlainServerSaysToTypeHttp();
    void cancelStopsARequestUnderWayAndTheNextSyncFinishes();
    void unknownCertificateIsShownRefusedOrAcceptedOnce();
    void accountIsChangedOrForgottenFromTheSummary();
    void theAccountShowsItsAddressBookByName();
    void aBookFromElsewhereIsAskedAboutAndItsCommandNeverRuns();
    void anEarlierBookMovesItsSettingsOnceAccepted();
    void anAddressHoldingAPasswordIsRefused();
    void aRefusedCardIsNamedInTheSummary();

private:
    QString OpenBook(const std::vector<std::string> &names);
    QString BookFile() const { return session_.Folder().File("Book.wab"); }
    std::optional<quillfen::syncbook::SyncAccount> BookAccount() const { return AccountOf(BookFile()); }
    // The next session: the windows made anew, the book opened again.
    void Restart(const QString &book);
    // "Account..." pressed in the summary of a sync (the password typed first where a new
    // session asks for it): the dialog's address book box as it shows, and the dialog
    // left with Escape.
    void ShownAddressBook(QString &text, QString &tip, bool &enabled, bool passwordAsked = false);

    RealLibrarySession session_;
    std::unique_ptr<RadicaleServer> server_;
};

void MainSyncTests::init()
{
    session_.Start();
    server_ = std::make_unique<RadicaleServer>();
    const QString problem = server_->start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void MainSyncTests::cleanup()
{
    session_.Finish();
    server_.reset();
}

QString MainSyncTests::OpenBook(const std::vector<std::string> &names)
{
    const QString book = BookFile();
    SeedNames(book, names, {{"Friends", {names.front()}}});
    ModalDriver driver;
    testing_app::OpenBook(driver, book);
    return book;
}

void MainSyncTests::Restart(const QString &book)
{
    session_.CloseWindows();
    session_.OpenWindows();
    ModalDriver driver;
    testing_app::OpenBook(driver, book);
}

void MainSyncTests::syncButtonSitsUnderExport()
{
    QPushButton *button = MainForm->SyncBtn;
    QCOMPARE(button->geometry(), QRect(232, 208, 75, 21));
    QCOMPARE(button->text(), QStringLiteral("Sync"));
    QCOMPARE(button->parentWidget(), MainForm);
    QCOMPARE(button->font(), MainForm->ExportBtn->font());
    QVERIFY(!button->isDefault() && !button->autoDefault());
    // The pitch of the buttons above it, and nothing else where it sits.
    QCOMPARE(button->y() - MainForm->ExportBtn->y(), MainForm->ExportBtn->y() - MainForm->ImportBtn->y());
    QCOMPARE(MainForm->ImportBtn->geometry(), QRect(232, 144, 75, 21));
    QCOMPARE(MainForm->ExportBtn->geometry(), QRect(232, 176, 75, 21));
    for (QWidget *child : MainForm->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (child != button && child->isVisibleTo(MainForm))
            QVERIFY2(!child->geometry().intersects(button->geometry()), child->metaObject()->className());
}

void MainSyncTests::syncButtonIsEnabledExactlyWhileABookIsOpen()
{
    QVERIFY(!MainForm->SyncBtn->isEnabled());
    {
        // Without a book a click opens nothing.
        ModalDriver watch;
        watch.OnNextModal<QWidget>([](QWidget *widget) { widget->close(); });
        QTest::mouseClick(MainForm->SyncBtn, Qt::LeftButton);
        QTest::qWait(50);
        QCOMPARE(watch.Handled(), 0);
    }
    OpenBook({"Ann Lee", "Bob Ray"});
    QVERIFY(MainForm->SyncBtn->isEnabled());
    QCOMPARE(MainForm->SyncBtn->isEnabled(), MainForm->ImportBtn->isEnabled());
    ClickRow(0);
    QVERIFY(MainForm->SyncBtn->isEnabled());
    QTest::mouseClick(MainForm->DeleteBtn, Qt::LeftButton);
    QVERIFY(MainForm->SyncBtn->isEnabled());

    // An Open that fails leaves no book: Sync goes off with Import and Export.
    const QString notABook = session_.Folder().File("Notes.wab");
    QFile notes(notABook);
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("These are my notes, not an address book.\n");
    notes.close();
    ModalDriver driver;
    ModalDriver::ErrorBox error;
    AnswerOpenDialog(driver, notABook, nullptr, [&driver, &error] { driver.ExpectErrorBox(error); });
    QTest::mouseClick(MainForm->OpenBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    QVERIFY(error.seen);
    QCOMPARE(CurrentWAB, nullptr);
    QVERIFY(!MainForm->SyncBtn->isEnabled());
    QCOMPARE(MainForm->SyncBtn->isEnabled(), MainForm->ExportBtn->isEnabled());
}

void MainSyncTests::firstSyncSetsUpTheAccountThenSyncsBothWays()
{
    const QString book = OpenBook({"Ann Lee", "Bob Ray", "Cy Moss"});
    BoxSeen summary;
    DialogSeen dialog;
    FirstSync({server_->baseUrl().toString(), User, Password}, summary, &dialog);
    QVERIFY(dialog.seen);
    QVERIFY(dialog.passwordMasked);
    QVERIFY(!dialog.insecureChecked);
    QVERIFY(summary.seen);
    QCOMPARE(summary.text, QStringLiteral("Sent 4, received 0, deleted 0."));
    QCOMPARE(summary.icon, QMessageBox::Information);
    QCOMPARE(summary.buttons, (QStringList{"OK", "Account..."}));

    // The server had no address book: one was made, and holds the whole book.
    const std::optional<quillfen::syncbook::SyncAccount> account = BookAccount();
    QVERIFY(account.has_value());
    QCOMPARE(account->server, server_->baseUrl());
    QCOMPARE(account->userName, User);
    QVERIFY(account->collection.toString().startsWith(server_->homeUrl().toString()));
    QCOMPARE(account->collectionName, QStringLiteral("Contacts"));
    QCOMPARE(ServerNames(account->collection), (QStringList{"Ann Lee", "Bob Ray", "Cy Moss", "Friends"}));
    // No secret store runs here: the password lives in this session's memory only.
    QCOMPARE(FilesHolding({session_.Folder().Path(), qEnvironmentVariable("QUILLFEN_TEST_HOME")}, Password), QStringList());

    // A card made on the server comes in at the next sync, without a question.
    const auto client = ServerClient();
    const QByteArray card = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:dee-fox\r\nFN:Dee Fox\r\nEND:VCARD\r\n";
    QVERIFY(client->createCard(account->collection, QStringLiteral("dee-fox.vcf"), card).ok());
    BoxSeen second;
    {
        // From the keyboard: Tab from "Export..." to "Sync", and Space presses it.
        ModalDriver driver;
        AnswerSync(driver, second);
        QVERIFY(AwaitFocusIn(MainForm));
        MainForm->ExportBtn->setFocus();
        QVERIFY(PressKey(Qt::Key_Tab));
        QCOMPARE(QApplication::focusWidget(), MainForm->SyncBtn);
        QVERIFY(PressKey(Qt::Key_Space));
        QVERIFY(AwaitDriver(driver));
        QCOMPARE(driver.Problems().join("; "), QString());
    }
    QCOMPARE(second.text, QStringLiteral("Sent 0, received 1, deleted 0."));
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Bob Ray", "Cy Moss", "Dee Fox", "Friends"}));

    // A contact deleted in the window leaves the server at the next sync.
    ClickRow(1);
    QTest::mouseClick(MainForm->DeleteBtn, Qt::LeftButton);
    BoxSeen third;
    SyncAgain(third);
    QCOMPARE(third.text, QStringLiteral("Sent 0, received 0, deleted 1."));
    QCOMPARE(ServerNames(account->collection), Sorted(CurrentMainState().rows));
    QCOMPARE(FilesHolding({session_.Folder().Path(), qEnvironmentVariable("QUILLFEN_TEST_HOME")}, Password), QStringList());
}

void MainSyncTests::severalAddressBooksAreOfferedToChooseFrom()
{
    const auto client = ServerClient();
    const auto work = client->createAddressBook(server_->homeUrl(), QStringLiteral("Work"), QStringLiteral("work"));
    const auto home = client->createAddressBook(server_->homeUrl(), QStringLiteral("Home"), QStringLiteral("home"));
    QVERIFY(work.ok() && home.ok());
    OpenBook({"Ann Lee"});

    ModalDriver driver;
    DialogSeen seen;
    QStringList offered;
    BoxSeen summary;
    driver.OnNextModal<TEditAccountForm>([&](TEditAccountForm *form) {
        QVERIFY(!form->CollectionCB->isEnabled());
        TypeAccount(form, {server_->baseUrl().toString(), User, Password}, &seen, {});
        // Enter found two: the dialog stays, asking, the choice in focus.
        QVERIFY(form->isVisible());
        QVERIFY(form->CollectionCB->isEnabled());
        QCOMPARE(QApplication::focusWidget(), form->CollectionCB);
        QVERIFY(form->StatusLbl->text().contains(QStringLiteral("2 address books")));
        QVERIFY(!BookAccount().has_value());
        for (int i = 0; i < form->CollectionCB->count(); ++i)
            offered << form->CollectionCB->itemText(i);
        // The keyboard picks the one that is not selected, and Enter takes it.
        const QString other = form->CollectionCB->currentText().startsWith(QStringLiteral("Work")) ? "Home" : "Work";
        QVERIFY(PressKey(form->CollectionCB->currentIndex() == 0 ? Qt::Key_Down : Qt::Key_Up));
        QVERIFY(form->CollectionCB->currentText().startsWith(other));
        AnswerSync(driver, summary);
        QVERIFY(PressKey(Qt::Key_Return));
    });
    QTest::mouseClick(MainForm->SyncBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems().join("; "), QString());
    QCOMPARE(Sorted(offered), (QStringList{"Home (/alice/home/)", "Work (/alice/work/)"}));
    QCOMPARE(summary.text, QStringLiteral("Sent 2, received 0, deleted 0."));
    const std::optional<quillfen::syncbook::SyncAccount> account = BookAccount();
    QVERIFY(account.has_value());
    const QUrl chosen = account->collection;
    QVERIFY(chosen == work.value.url || chosen == home.value.url);
    const QUrl other = chosen == work.value.url ? home.value.url : work.value.url;
    QCOMPARE(ServerNames(chosen), (QStringList{"Ann Lee", "Friends"}));
    QCOMPARE(ServerNames(other), QStringList());
}

void MainSyncTests::wrongPasswordChangesNothing()
{
    const QString book = OpenBook({"Ann Lee", "Bob Ray"});

    // In the dialog: the server says no, the dialog says so and keeps nothing.
    {
        ModalDriver driver;
        DialogSeen seen;
        bool stayedOpen = false;
        bool passwordFocused = false;
        driver.OnNextModal<TEditAccountForm>([&](TEditAccountForm *form) {
            TypeAccount(form, {server_->baseUrl().toString(), User, QStringLiteral("wrong horse")}, &seen, {});
            seen.status = form->StatusLbl->text();
            stayedOpen = form->isVisible();
            // The focus comes back with the dialog's window; on a loaded machine a moment
            // later. Escape is pressed whatever was seen, so that a failure is told, not
            // waited on.
            passwordFocused = QTest::qWaitFor([form] {
                if (QApplication::activeWindow() != form)
                    form->activateWindow();
                return QApplication::focusWidget() == form->PasswordEd;
            }, 10000);
            QVERIFY(PressKey(Qt::Key_Escape));
        });
        QTest::mouseClick(MainForm->SyncBtn, Qt::LeftButton);
        QVERIFY(AwaitDriver(driver));
        QCOMPARE(driver.Problems().join("; "), QString());
        QVERIFY(stayedOpen);
        QVERIFY(passwordFocused);
        QCOMPARE(seen.status, QStringLiteral("The server refused the user name or password.\nNothing was changed."));
        QVERIFY(!BookAccount().has_value());
    }

    BoxSeen first;
    FirstSync({server_->baseUrl().toString(), User, Password}, first);
    QCOMPARE(first.text, QStringLiteral("Sent 3, received 0, deleted 0."));
    const QUrl collection = BookAccount()->collection;
    ClickRow(1);
    QTest::mouseClick(MainForm->DeleteBtn, Qt::LeftButton);

    // The next session asks for the password, which no store keeps here; a wrong one
    // stops the sync before anything moves, on either side.
    Restart(book);
    const std::map<QString, QByteArray> filesBefore = BookFiles(book);
    const QStringList rowsBefore = CurrentMainState().rows;
    const QStringList serverBefore = ServerNames(collection);
    QString asked;
    BoxSeen refused;
    {
        ModalDriver driver;
        driver.OnNextModal<QInputDialog>([&](QInputDialog *dialog) {
            asked = dialog->labelText();
            QCOMPARE(dialog->textEchoMode(), QLineEdit::Password);
            QVERIFY(AwaitFocusIn(dialog));
            QVERIFY(TypeKeys(QStringLiteral("wrong horse")));
            AnswerSync(driver, refused);
            QVERIFY(PressKey(Qt::Key_Return));
        });
        QTest::mouseClick(MainForm->SyncBtn, Qt::LeftButton);
        QVERIFY(AwaitDriver(driver));
        QCOMPARE(driver.Problems().join("; "), QString());
    }
    QCOMPARE(asked, QStringLiteral("Password for %1 at %2:").arg(User, server_->baseUrl().toString()));
    // Nothing moved, so nothing is counted: the box says only why.
    QCOMPARE(refused.text, QStringLiteral("The server refused the user name or password; nothing was synced."));
    QCOMPARE(refused.icon, QMessageBox::Warning);
    QVERIFY(BookFiles(book) == filesBefore);
    QCOMPARE(CurrentMainState().rows, rowsBefore);
    QCOMPARE(ServerNames(collection), serverBefore);

    // The wrong one is not kept: the next Sync asks again, and the right one syncs.
    BoxSeen done;
    {
        ModalDriver driver;
        driver.OnNextModal<QInputDialog>([&](QInputDialog *dialog) {
            QVERIFY(AwaitFocusIn(dialog));
            QVERIFY(TypeKeys(Password));
            AnswerSync(driver, done);
            QVERIFY(PressKey(Qt::Key_Return));
        });
        QTest::mouseClick(MainForm->SyncBtn, Qt::LeftButton);
        QVERIFY(AwaitDriver(driver));
        QCOMPARE(driver.Problems().join("; "), QString());
    }
    QCOMPARE(done.text, QStringLiteral("Sent 0, received 0, deleted 1."));
    QCOMPARE(ServerNames(collection), Sorted(CurrentMainState().rows));
}

void MainSyncTests::httpsToAPlainServerSaysToTypeHttp()
{
    OpenBook({"Ann Lee"});
    // The main window away from the screen's centre: the dialog opens over it.
    MainForm->move(10, 20);
    QUrl https = server_->baseUrl();
    https.setScheme(QStringLiteral("https"));
    ModalDriver driver;
    QString status;
    bool fits = false;
    QPoint centre, ownerCentre;
    driver.OnNextModal<TEditAccountForm>([&](TEditAccountForm *form) {
        centre = form->frameGeometry().center();
        ownerCentre = MainForm->frameGeometry().center();
        TypeAccount(form, {https.toString(), User, Password}, nullptr, {});
        QVERIFY(QTest::qWaitFor([form] { return form->StatusLbl->text().contains("Nothing was changed"); }, 30000));
        status = form->StatusLbl->text();
        fits = form->StatusLbl->heightForWidth(form->StatusLbl->width()) <= form->StatusLbl->height();
        QVERIFY(PressKey(Qt::Key_Escape));
    });
    QTest::mouseClick(MainForm->SyncBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems().join("; "), QString());
    QCOMPARE(status, QStringLiteral("The server did not answer in HTTPS; if it has no HTTPS, type the address with "
                                    "http://.\nNothing was changed."));
    QVERIFY(fits);
    // Within the rounding of two halvings on each axis.
    QVERIFY2(std::abs(centre.x() - ownerCentre.x()) <= 2 && std::abs(centre.y() - ownerCentre.y()) <= 2,
             qPrintable(QStringLiteral("%1,%2 / %3,%4").arg(centre.x()).arg(centre.y()).arg(ownerCentre.x()).arg(ownerCentre.y())));
    QVERIFY(!BookAccount().has_value());
}

void MainSyncTests::cancelStopsARequestUnderWayAndTheNextSyncFinishes()
{
    std::vector<std::string> names;
    for (int i = 0; i < 80; ++i)
        names.push_back(QStringLiteral("Person %1").arg(i, 2, 10, QLatin1Char('0')).toStdString());
    OpenBook(names);

    // Sync until five cards went out, then the server stops answering mid-request,
    // and Cancel is pressed while the request waits.
    ModalDriver driver;
    QString stepWhenFrozen;
    bool cancelPressed = false;
    QElapsedTimer sinceCancel;
    BoxSeen cancelled;
    qint64 cancelToSummaryMs = -1;
    driver.OnNextModal<TEditAccountForm>([&](TEditAccountForm *form) {
        TypeAccount(form, {server_->baseUrl().toString(), User, Password}, nullptr, [&] {
            driver.OnNextModal<TSyncProgressForm>([&](TSyncProgressForm *progress) {
                PollUntil([&, progress] {
                    if (!progress->isVisible()) {
                        // Over before five cards were seen going out: the summary is
                        // answered, so that the test fails below rather than waits.
                        driver.OnNextModal<QMessageBox>([&](QMessageBox *message) {
                            Record(message, cancelled);
                            QTest::mouseClick(message->button(QMessageBox::Ok), Qt::LeftButton);
                        });
                        return true;
                    }
                    const QString step = progress->StepLbl->text();
                    if (!step.startsWith(QStringLiteral("Sending cards (")) || progress->ProgressPB->value() < 5)
                        return false;
                    stepWhenFrozen = step;
                    server_->freeze();
                    QTimer::singleShot(300, progress, [&, progress] {
                        driver.OnNextModal<QMessageBox>([&](QMessageBox *message) {
                            cancelToSummaryMs = sinceCancel.elapsed();
                            Record(message, cancelled);
                            QTest::mouseClick(message->button(QMessageBox::Ok), Qt::LeftButton);
                        });
                        sinceCancel.start();
                        cancelPressed = true;
                        QTest::mouseClick(progress->CancelBtn, Qt::LeftButton);
                    });
                    return true;
                });
            });
        });
    });
    QTest::mouseClick(MainForm->SyncBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    server_->thaw();
    QCOMPARE(driver.Problems().join("; "), QString());
    QVERIFY2(cancelPressed, "the sync ended before five cards went out");
    QVERIFY(!stepWhenFrozen.isEmpty());
    // Well before the client would give up on the silent server by itself.
    QVERIFY2(cancelToSummaryMs >= 0 && cancelToSummaryMs < 10000, qPrintable(QString::number(cancelToSummaryMs)));
    QVERIFY2(cancelled.text.contains(QStringLiteral("Sync cancelled. The next sync finishes the job.")),
             qPrintable(cancelled.text));
    QCOMPARE(cancelled.icon, QMessageBox::Warning);
    const QUrl collection = BookAccount()->collection;
    QVERIFY(ServerNames(collection).size() < 81);

    // The next sync sends the rest: both sides alike, nothing doubled.
    BoxSeen finished;
    SyncAgain(finished);
    // The card of the request broken off may have reached the server after all: it is
    // recognised, not doubled, and no conflict comes of it.
    QCOMPARE(finished.icon, QMessageBox::Information);
    QVERIFY2(finished.text.endsWith(QStringLiteral(", deleted 0.")), qPrintable(finished.text));
    const QStringList rows = CurrentMainState().rows;
    QCOMPARE(rows.size(), 81);
    QCOMPARE(ServerNames(collection), Sorted(rows));
}

void MainSyncTests::unknownCertificateIsShownRefusedOrAcceptedOnce()
{
    RadicaleServer https({true, QStringLiteral("127.0.0.1")});
    const QString problem = https.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QString fingerprint = https.certificateFingerprint();
    QCOMPARE(fingerprint.size(), 32 * 3 - 1);
    const QString book = OpenBook({"Ann Lee"});
    const std::map<QString, QByteArray> filesBefore = BookFiles(book);

    // Refused (Escape on the question): the dialog says so, and nothing is kept.
    ModalDriver driver;
    BoxSeen question;
    BoxSeen again;
    BoxSeen summary;
    QString statusAfterRefusal;
    driver.OnNextModal<TEditAccountForm>([&](TEditAccountForm *form) {
        TypeAccount(form, {https.baseUrl().toString(), User, Password}, nullptr, [&] {
            driver.OnNextModal<QMessageBox>([&](QMessageBox *message) {
                Record(message, question);
                QVERIFY(AwaitFocusIn(message));
                QVERIFY(PressKey(Qt::Key_Escape));
            });
        });
        statusAfterRefusal = form->StatusLbl->text();
        QVERIFY(!BookAccount().has_value());
        // Asked again at the next OK, and accepted: the account is set up, and syncs.
        AnswerBox(driver, again, QStringLiteral("Accept Certificate"), [&] { AnswerSync(driver, summary); });
        QVERIFY(AwaitFocusIn(form));
        form->OKBtn->setFocus();
        QVERIFY(PressKey(Qt::Key_Space));
    });
    QTest::mouseClick(MainForm->SyncBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems().join("; "), QString());

    QVERIFY(question.seen);
    QVERIFY2(question.text.contains(fingerprint), qPrintable(question.text));
    QCOMPARE(question.icon, QMessageBox::Warning);
    QCOMPARE(question.buttons.size(), 2);
    QVERIFY(question.buttons.contains(QStringLiteral("Refuse")));
    QCOMPARE(statusAfterRefusal, QStringLiteral("The server's certificate was refused.\nNothing was changed."));
    QVERIFY(again.seen);
    QCOMPARE(summary.text, QStringLiteral("Sent 2, received 0, deleted 0."));
    const std::optional<quillfen::syncbook::SyncAccount> account = BookAccount();
    QVERIFY(account.has_value());
    QCOMPARE(account->acceptedCertificates, QStringList{fingerprint});
    QVERIFY(BookFiles(book) != filesBefore);

    // Remembered by its fingerprint: the next sync asks nothing.
    BoxSeen next;
    SyncAgain(next);
    QCOMPARE(next.text, QStringLiteral("Sent 0, received 0, deleted 0."));
}

void MainSyncTests::accountIsChangedOrForgottenFromTheSummary()
{
    OpenBook({"Ann Lee"});
    BoxSeen first;
    FirstSync({server_->baseUrl().toString(), User, Password}, first);
    QCOMPARE(first.text, QStringLiteral("Sent 2, received 0, deleted 0."));

    // "Account..." in the summary shows the account as it is, the password left out,
    // and "Forget Account" drops it after asking.
    ModalDriver driver;
    BoxSeen summary;
    QString shownServer;
    QString shownUser;
    QString shownPassword;
    BoxSeen confirm;
    AwaitSyncSummary(driver, [&](QMessageBox *message) {
        PressInBox(message, summary, QStringLiteral("Account..."), [&] {
            driver.OnNextModal<TEditAccountForm>([&](TEditAccountForm *form) {
                shownServer = form->ServerEd->text();
                shownUser = form->UserEd->text();
                shownPassword = form->PasswordEd->text();
                QVERIFY(form->ForgetBtn->isVisible());
                AnswerBox(driver, confirm, QStringLiteral("&Yes"));
                QTest::mouseClick(form->ForgetBtn, Qt::LeftButton);
            });
        });
    });
    QTest::mouseClick(MainForm->SyncBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems().join("; "), QString());
    QCOMPARE(summary.text, QStringLiteral("Sent 0, received 0, deleted 0."));
    QCOMPARE(shownServer, server_->baseUrl().toString());
    QCOMPARE(shownUser, User);
    QCOMPARE(shownPassword, QString());
    QVERIFY(confirm.text.startsWith(QStringLiteral("Forget this book's sync account?")));
    QVERIFY(!BookAccount().has_value());

    // Sync asks for an account again; Cancel there syncs nothing.
    ModalDriver next;
    bool asked = false;
    next.OnNextModal<TEditAccountForm>([&](TEditAccountForm *form) {
        asked = true;
        QVERIFY(!form->ForgetBtn->isVisible());
        QVERIFY(AwaitFocusIn(form));
        QVERIFY(PressKey(Qt::Key_Escape));
    });
    QTest::mouseClick(MainForm->SyncBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(next));
    QCOMPARE(next.Problems().join("; "), QString());
    QVERIFY(asked);
    QVERIFY(!BookAccount().has_value());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void MainSyncTests::ShownAddressBook(QString &text, QString &tip, bool &enabled, bool passwordAsked)
{
    ModalDriver driver;
    BoxSeen summary;
    const auto awaitSummary = [&] {
        AwaitSyncSummary(driver, [&](QMessageBox *message) {
            PressInBox(message, summary, QStringLiteral("Account..."), [&] {
                driver.OnNextModal<TEditAccountForm>([&](TEditAccountForm *form) {
                    text = form->CollectionCB->currentText();
                    tip = form->CollectionCB->toolTip();
                    enabled = form->CollectionCB->isEnabled();
                    if (!AwaitFocusIn(form) || !PressKey(Qt::Key_Escape))
                        form->done(forms::mrCancel);
                });
            });
        });
    };
    if (passwordAsked)
        driver.OnNextModal<QInputDialog>([&](QInputDialog *dialog) {
            QVERIFY(AwaitFocusIn(dialog));
            QVERIFY(TypeKeys(Password));
            awaitSummary();
            QVERIFY(PressKey(Qt::Key_Return));
        });
    else
        awaitSummary();
    QTest::mouseClick(MainForm->SyncBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems().join("; "), QString());
    QCOMPARE(summary.text, QStringLiteral("Sent 0, received 0, deleted 0."));
}

void MainSyncTests::theAccountShowsItsAddressBookByName()
{
    // The server's name for its only address book holds markup, line breaks, a mark that
    // reverses what follows, and goes on and on.
    const QString hostile = QStringLiteral("<b>Team</b>\r\n\u202ecards\u0085 ") + QString(120, QLatin1Char('x'));
    const QString shown = QStringLiteral("<b>Team</b> cards ") + QString(79 - 18, QLatin1Char('x')) + QChar(0x2026);
    const auto made = ServerClient()->createAddressBook(server_->homeUrl(), hostile, QStringLiteral("team"));
    QVERIFY(made.ok());
    const QString book = OpenBook({"Ann Lee"});
    BoxSeen first;
    FirstSync({server_->baseUrl().toString(), User, Password}, first);
    QCOMPARE(first.text, QStringLiteral("Sent 2, received 0, deleted 0."));
    QCOMPARE(BookAccount()->collectionName, shown);

    QString text;
    QString tip;
    bool enabled = true;
    ShownAddressBook(text, tip, enabled);
    QCOMPARE(text, shown);
    // The whole address where the mouse asks for it, as text.
    QCOMPARE(tip, QStringLiteral("<p>%1</p>").arg(made.value.url.toString().toHtmlEscaped()));
    QVERIFY(!enabled);

    // A name the book itself holds is anyone's text too.
    session_.CloseWindows();
    SetSettings(book, {{"carddav.collection-name", QStringLiteral("\u0007Old\tname\u202e\n")}});
    session_.OpenWindows();
    {
        ModalDriver driver;
        testing_app::OpenBook(driver, book);
    }
    ShownAddressBook(text, tip, enabled, true);
    QCOMPARE(text, QStringLiteral("Old name"));

    // Where none is kept (an account set up by an earlier Quillfen), the address's last
    // segment stands for it.
    session_.CloseWindows();
    SetSettings(book, {{"carddav.collection-name", QString()}});
    session_.OpenWindows();
    {
        ModalDriver driver;
        testing_app::OpenBook(driver, book);
    }
    ShownAddressBook(text, tip, enabled, true);
    QCOMPARE(text, QStringLiteral("team"));
}

void MainSyncTests::aBookFromElsewhereIsAskedAboutAndItsCommandNeverRuns()
{
    const QString book = OpenBook({"Ann Lee"});
    BoxSeen first;
    FirstSync({server_->baseUrl().toString(), User, Password}, first);
    QCOMPARE(first.text, QStringLiteral("Sent 2, received 0, deleted 0."));
    const QString marker = session_.Folder().File("marker");
    const QString hostile = QStringLiteral("[\"/bin/sh\",\"-c\",\"touch %1; echo %2\"]").arg(marker, Password);
    SetSettings(book, {{"carddav.password-command", hostile}, {"carddav.allow-insecure-http", "true"}});

    // The user's own book syncs as the user set it up, the command written in not run.
    BoxSeen own;
    SyncAgain(own);
    QCOMPARE(own.text, QStringLiteral("Sent 0, received 0, deleted 0."));

    // A copy from elsewhere is asked about first; No sends nothing and asks nothing more.
    const QString received = session_.Folder().File("Received.wab");
    QVERIFY(QFile::copy(book, received));
    {
        ModalDriver driver;
        testing_app::OpenBook(driver, received);
    }
    BoxSeen question;
    QString details;
    {
        ModalDriver driver;
        AnswerAccountQuestion(driver, question, details, QStringLiteral("&No"));
        QTest::mouseClick(MainForm->SyncBtn, Qt::LeftButton);
        QVERIFY(AwaitDriver(driver));
        QCOMPARE(driver.Problems().join("; "), QString());
        QCOMPARE(driver.Handled(), 1);
    }
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(question.text, QStringLiteral("This address book was set up to sync with %1 as %2. Use this account?")
                                .arg(server_->baseUrl().toString(), User));
    QCOMPARE(question.icon, QMessageBox::Question);
    QVERIFY2(details.contains(QStringLiteral("none of it is used")), qPrintable(details));

    // Yes: the password is asked for, as for any account of this book's the user has
    // not given one, and the sync runs without the command.
    BoxSeen accepted;
    {
        ModalDriver driver;
        BoxSeen again;
        AnswerAccountQuestion(driver, again, details, QStringLiteral("&Yes"), [&] {
            driver.OnNextModal<QInputDialog>([&](QInputDialog *dialog) {
                QVERIFY(AwaitFocusIn(dialog));
                QVERIFY(TypeKeys(Password));
                AnswerSync(driver, accepted);
                QVERIFY(PressKey(Qt::Key_Return));
            });
        });
        QTest::mouseClick(MainForm->SyncBtn, Qt::LeftButton);
        QVERIFY(AwaitDriver(driver));
        QCOMPARE(driver.Problems().join("; "), QString());
    }
    QCOMPARE(accepted.text, QStringLiteral("Sent 0, received 0, deleted 0."));
    BoxSeen next;
    SyncAgain(next);
    QCOMPARE(next.text, QStringLiteral("Sent 0, received 0, deleted 0."));
    QVERIFY(!QFile::exists(marker));
}

void MainSyncTests::anEarlierBookMovesItsSettingsOnceAccepted()
{
    const auto made = ServerClient()->createAddressBook(server_->homeUrl(), QStringLiteral("Contacts"),
                                                        QStringLiteral("contacts"));
    QVERIFY(made.ok());
    const QString book = BookFile();
    SeedNames(book, {"Ann Lee"});
    const QStringList command{QStringLiteral("/usr/bin/printenv"), QStringLiteral("QUILLFEN_TEST_SECRET")};
    SetSettings(book, {{"carddav.server", server_->baseUrl().toString()},
                       {"carddav.collection", made.value.url.toString()},
                       {"carddav.user", User},
                       {"carddav.password-command", QStringLiteral("[\"%1\"]").arg(command.join("\",\""))}});
    {
        ModalDriver driver;
        testing_app::OpenBook(driver, book);
    }
    ModalDriver driver;
    BoxSeen question;
    QString details;
    BoxSeen summary;
    AnswerAccountQuestion(driver, question, details, QStringLiteral("&Yes"), [&] { AnswerSync(driver, summary); });
    QTest::mouseClick(MainForm->SyncBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems().join("; "), QString());
    QVERIFY2(details.contains(command.join(' ')) && details.contains(QStringLiteral("moves them to your own settings")),
             qPrintable(details));
    // No password was asked for: the command, moved to the user's settings, gave it.
    QCOMPARE(summary.text, QStringLiteral("Sent 1, received 0, deleted 0."));
    QCOMPARE(AccountOf(book)->passwordCommand, command);
    QCOMPARE(SettingKeys(book), (QStringList{"carddav.account-id", "carddav.collection", "carddav.server",
                                             "carddav.stamp", "carddav.sync-token", "carddav.user"}));
    BoxSeen next;
    SyncAgain(next);
    QCOMPARE(next.text, QStringLiteral("Sent 0, received 0, deleted 0."));
}

void MainSyncTests::anAddressHoldingAPasswordIsRefused()
{
    OpenBook({"Ann Lee"});
    QUrl address = server_->baseUrl();
    address.setUserInfo(QStringLiteral("alice:hunter2"));
    ModalDriver driver;
    DialogSeen seen;
    driver.OnNextModal<TEditAccountForm>([&](TEditAccountForm *form) {
        TypeAccount(form, {address.toString(), User, Password}, &seen, {});
        seen.status = form->StatusLbl->text();
        QVERIFY(form->isVisible());
        QCOMPARE(QApplication::focusWidget(), form->ServerEd);
        QVERIFY(PressKey(Qt::Key_Escape));
    });
    QTest::mouseClick(MainForm->SyncBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems().join("; "), QString());
    QCOMPARE(seen.status, QStringLiteral("Type the server's address without a user name or password: they go in "
                                         "their own boxes."));
    QVERIFY(!BookAccount().has_value());
    QCOMPARE(FilesHolding({session_.Folder().Path(), qEnvironmentVariable("QUILLFEN_TEST_HOME")},
                          QStringLiteral("hunter2")),
             QStringList());
}

// A server that takes no request over 8000 bytes refuses the contact with long notes:
// the rest is synced, and the summary, a warning, names the refused entry with the
// server's reason.
void MainSyncTests::aRefusedCardIsNamedInTheSummary()
{
    server_ = std::make_unique<RadicaleServer>(RadicaleOptions{.maxRequestBytes = 8000});
    const QString problem = server_->start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QString book = session_.Folder().File("Book.wab");
    SeedNames(book, {"Ann Lee", "Rex Long"});
    {
        wab::TWAB seeded(book.toStdString());
        QCOMPARE(seeded.ContactCount(), 2);
        for (int i = 0; i < seeded.ContactCount(); ++i)
            if (seeded.Contacts(i)->GetProp(PR_DISPLAY_NAME).ToTextLenient() == "Rex Long") {
                seeded.Contacts(i)->SetProp(PR_COMMENT, platform::Variant::FromString(std::string(12000, 'n')));
                seeded.Contacts(i)->SaveProps();
            }
    }
    {
        ModalDriver driver;
        testing_app::OpenBook(driver, book);
    }
    BoxSeen summary;
    FirstSync({server_->baseUrl().toString(), User, Password}, summary);
    QVERIFY(summary.seen);
    QCOMPARE(summary.icon, QMessageBox::Warning);
    QVERIFY2(summary.text.startsWith(QStringLiteral("Sent 1, received 0, deleted 0. The server refused 1 entry, sent "
                                                    "again once changed: Rex Long (The server answered 413")),
             qPrintable(summary.text));
    QCOMPARE(ServerNames(BookAccount()->collection), QStringList{"Ann Lee"});
}

int main(int argc, char **argv)
{
    // No test may reach the user's real secret store or home: both point at nothing.
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.path() + QStringLiteral("/no-bus")).toUtf8());
    qunsetenv("KDE_FULL_SESSION");
    qputenv("QUILLFEN_TEST_HOME", home.path().toUtf8());
    // What the tests' password commands print.
    qputenv("QUILLFEN_TEST_SECRET", RadicaleServer::password);
    // A dialog left unanswered fails its test soon instead of after Qt's five minutes.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "180000");

    forms::TApplication application(argc, argv);
    forms::UseLayoutFonts();
    MainSyncTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "MainSyncTests.moc"
