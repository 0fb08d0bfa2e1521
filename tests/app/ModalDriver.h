#pragma once
// Drives modal dialogs from a test: the interaction is scheduled before the call that
// shows the dialog, and runs once the dialog is the active modal widget. A widget of
// another type than expected is recorded as a mismatch and closed, so a test never
// hangs on a dialog it did not expect.

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

class QMessageBox;

namespace testing_app {

class ModalDriver {
public:
    ModalDriver() = default;
    // Interactions still waiting for their dialog are dropped.
    ~ModalDriver();
    ModalDriver(const ModalDriver &) = delete;
    ModalDriver &operator=(const ModalDriver &) = delete;

    // Whether an interaction is still waiting for its dialog.
    bool Waiting() const;

    // Problems seen so far: dialogs of the wrong type, dialogs that never appeared.
    QStringList Problems() const { return problems_; }
    int Handled() const { return handled_; }

    // Runs action on the next modal widget of type T that becomes active.
    template <typename T>
    void OnNextModal(std::function<void(T *)> action)
    {
        Poll(QApplication::activeModalWidget(), [this, action = std::move(action)](QWidget *widget) {
            if (auto *typed = qobject_cast<T *>(widget)) {
                ++handled_;
                action(typed);
                return;
            }
            problems_ << QStringLiteral("expected %1, found %2")
                             .arg(QString::fromLatin1(T::staticMetaObject.className()),
                                  QString::fromLatin1(widget->metaObject()->className()));
            CloseUnexpected(widget);
        });
    }

    // The next modal widget must be an error message box: records its caption, text,
    // icon and buttons, then presses OK.
    struct ErrorBox {
        QString caption;
        QString text;
        bool critical = false;
        bool onlyOk = false;
        bool seen = false;
    };
    // then runs once OK has been pressed, e.g. to await what comes after the box.
    void ExpectErrorBox(ErrorBox &box, std::function<void()> then = {});

    // Presses the dialog's button whose text is caption.
    static void PressButton(QWidget *dialog, const QString &caption);

private:
    void Poll(QWidget *previous, std::function<void(QWidget *)> onWidget);
    static void CloseUnexpected(QWidget *widget);

    std::vector<QPointer<QTimer>> timers_;
    QStringList problems_;
    int handled_ = 0;
};

} // namespace testing_app
