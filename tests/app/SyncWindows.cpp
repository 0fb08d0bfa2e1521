/*
 * Runs a sync through the main window by scheduling answers on a ModalDriver first and clicking
 * Sync afterwards. Each answer is a callback that acts on a dialog when it appears and may
 * schedule the next one, so account dialog, progress window and summary are handled as a chain.
 * What the boxes showed is written into structs the caller owns; these and the driver are captured
 * by reference and must outlive the wait.
 */
#include "SyncWindows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "AppHarness.h"
#include "EditAccount.h"
#include "Main.h"
#include "SyncProgress.h"

namespace testing_app {

void Record(QMessageBox *message, BoxSeen &box)
{
    box.seen = true;
    box.text = message->text();
    box.icon = message->icon();
    // Captions are appended while the other fields are overwritten, so a BoxSeen used for two
    // boxes holds the buttons of both.
    for (QAbstractButton *button : message->buttons())
        box.buttons << button->text();
}

void PressInBox(QMessageBox *message, BoxSeen &box, const QString &press, const std::function<void()> &then)
{
    Record(message, box);
    if (then)
        then();
    for (QAbstractButton *button : message->buttons())
        if (button->text() == press) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    // With no button of that caption the box is still closed, so its modal loop ends and the test
    // can go on.
    message->done(QMessageBox::Cancel);
}

void AnswerBox(ModalDriver &driver, BoxSeen &box, const QString &press, std::function<void()> then)
{
    driver.OnNextModal<QMessageBox>(
        [&box, press, then = std::move(then)](QMessageBox *message) { PressInBox(message, box, press, then); });
}

void AwaitSyncSummary(ModalDriver &driver, std::function<void(QMessageBox *)> answer)
{
    // Waits for any widget, since the summary may come first. After the progress window only a
    // message box is awaited; any other dialog starts the wait over.
    driver.OnNextModal<QWidget>([&driver, answer = std::move(answer)](QWidget *widget) {
        if (auto *message = qobject_cast<QMessageBox *>(widget))
            answer(message);
        else if (qobject_cast<quillfen::TSyncProgressForm *>(widget) != nullptr)
            driver.OnNextModal<QMessageBox>(answer);
        else
            AwaitSyncSummary(driver, answer);
    });
}

void AnswerSync(ModalDriver &driver, BoxSeen &summary)
{
    AwaitSyncSummary(driver, [&summary](QMessageBox *message) {
        Record(message, summary);
        if (!AwaitFocusIn(message) || !PressKey(Qt::Key_Space))
            message->done(QMessageBox::Cancel);
    });
}

void TypeAccount(quillfen::TEditAccountForm *form, const AccountTyped &typed, DialogSeen *seen, const std::function<void()> &then)
{
    // Read before any typing, so these are the states the dialog opened with.
    if (seen != nullptr) {
        seen->seen = true;
        seen->passwordMasked = form->PasswordEd->echoMode() == QLineEdit::Password;
        seen->insecureChecked = form->InsecureCB->isChecked();
    }
    QVERIFY(AwaitFocusIn(form));
    QCOMPARE(QApplication::focusWidget(), form->ServerEd);
    QVERIFY(TypeKeys(typed.server));
    QVERIFY(PressKey(Qt::Key_Tab));
    QVERIFY(TypeKeys(typed.user));
    QVERIFY(PressKey(Qt::Key_Tab));
    QCOMPARE(QApplication::focusWidget(), form->PasswordEd);
    QVERIFY(TypeKeys(typed.password));
    if (then)
        then();
    QVERIFY(PressKey(Qt::Key_Return));
}

bool AwaitDriver(const ModalDriver &driver)
{
    // qWaitFor keeps processing events, so scheduled answers can still run during these 60 seconds
    // at most.
    return QTest::qWaitFor([&driver] { return !driver.Waiting(); }, 60000);
}

std::unique_ptr<quillfen::sync::CardDavClient> ServerClient()
{
    auto client = std::make_unique<quillfen::sync::CardDavClient>();
    client->setCredentials(SyncUser, SyncPassword);
    return client;
}

void FirstSync(const AccountTyped &typed, BoxSeen &summary, DialogSeen *dialog)
{
    ModalDriver driver;
    driver.OnNextModal<quillfen::TEditAccountForm>([&](quillfen::TEditAccountForm *form) {
        TypeAccount(form, typed, dialog, [&] { AnswerSync(driver, summary); });
    });
    QTest::mouseClick(quillfen::MainForm->SyncBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems().join("; "), QString());
}

void SyncAgain(BoxSeen &summary)
{
    ModalDriver driver;
    // Scheduled before the click, which may itself open the modal windows to be answered.
    AnswerSync(driver, summary);
    QTest::mouseClick(quillfen::MainForm->SyncBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems().join("; "), QString());
}

} // namespace testing_app
