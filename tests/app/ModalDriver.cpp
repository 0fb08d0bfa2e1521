/*
 * Polls with timers for the modal dialog a test expects, then hands it to a callback. OnNextModal
 * and ExpectErrorBox both go through Poll, so they must be called before the blocking call that
 * opens the dialog, whose own event loop fires the timer. Timeouts and type mismatches collect in
 * problems_ for the test to check afterwards.
 */
#include "ModalDriver.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace testing_app {

namespace {

// Long enough for any machine; only a safety net against a dialog that never comes.
constexpr int GiveUpAfterMs = 20000;

} // namespace

ModalDriver::~ModalDriver()
{
    // The timers have no parent, so the driver deletes them; a QPointer whose timer has already
    // gone through deleteLater reads null, and deleting null does nothing.
    for (const QPointer<QTimer> &timer : timers_)
        delete timer.data();
}

bool ModalDriver::Waiting() const
{
    for (const QPointer<QTimer> &timer : timers_)
        if (timer != nullptr && timer->isActive())
            return true;
    return false;
}

void ModalDriver::Poll(QWidget *previous, std::function<void(QWidget *)> onWidget)
{
    auto *timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [this, timer, clock, previous, onWidget = std::move(onWidget)] {
        QWidget *widget = QApplication::activeModalWidget();
        // previous is the modal widget that was active when the wait was set up, so a box opened
        // on top of an open dialog is matched instead of that dialog.
        if (widget != nullptr && widget != previous && widget->isVisible()) {
            // Stopping comes before the callback, since the callback may run an event loop of its
            // own in which this timer would fire again.
            timer->stop();
            timer->deleteLater();
            onWidget(widget);
        } else if (clock->elapsed() > GiveUpAfterMs) {
            timer->stop();
            timer->deleteLater();
            problems_ << QStringLiteral("no modal dialog appeared");
        }
    });
    timers_.emplace_back(timer);
    timer->start();
}

void ModalDriver::CloseUnexpected(QWidget *widget)
{
    if (auto *dialog = qobject_cast<QDialog *>(widget))
        dialog->done(QDialog::Rejected);
    else
        widget->close();
}

void ModalDriver::ExpectErrorBox(ErrorBox &box, std::function<void()> then)
{
    OnNextModal<QMessageBox>([&box, then = std::move(then)](QMessageBox *message) {
        box.seen = true;
        box.caption = message->windowTitle();
        box.text = message->text();
        box.critical = message->icon() == QMessageBox::Critical;
        const QList<QAbstractButton *> buttons = message->buttons();
        box.onlyOk = buttons.size() == 1 && message->standardButton(buttons.front()) == QMessageBox::Ok;
        if (QAbstractButton *ok = message->button(QMessageBox::Ok))
            QTest::mouseClick(ok, Qt::LeftButton);
        else
            message->done(QMessageBox::Cancel);
        if (then)
            then();
    });
}

void ModalDriver::PressButton(QWidget *dialog, const QString &caption)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == caption && button->isVisible()) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    }
}

} // namespace testing_app
