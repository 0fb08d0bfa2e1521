#pragma once
// The base of every window: a fixed-size dialog border, centred on the screen at its
// first showing only, show and hide hooks, and modal results.

#include <QDialog>
#include <QFont>

#include <functional>

class QAbstractButton;
class QAction;
class QLineEdit;
class QPushButton;

namespace forms {

constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;

// "MS Sans Serif", 11 pixels high (8 points on the screens the layouts were drawn for).
QFont DefaultFont();

class TForm : public QDialog {
    Q_OBJECT

public:
    // clientWidth x clientHeight is the fixed client area.
    TForm(const QString &caption, int clientWidth, int clientHeight);

    // Shows the form modally and returns how it was closed: mrOk, mrCancel, or the
    // result of whichever button closed it.
    int ShowModal();
    bool Modal() const { return modalLoop_; }

    int ModalResult() const { return modalResult_; }
    // While the form is shown modally, a result other than mrNone closes it once the
    // running handler has returned.
    void SetModalResult(int result) { modalResult_ = result; }

    // The button closes the form with result; its handler, if any, runs after the
    // result has been set, so a handler that fails still closes the form.
    void SetModalButton(QPushButton *button, int result, std::function<void()> handler = {});

    // The application's main form: closing it ends the event loop; Escape does not
    // close it; it has no default button, so Enter presses only a button that has the
    // focus.
    void SetMainForm(bool mainForm);

    // The control that has the focus at every showing, wherever the last use left it.
    void SetFirstControl(QWidget *control) { firstControl_ = control; }

    void setVisible(bool visible) override;
    void done(int result) override;
    void reject() override;

protected:
    // Runs every time the form is shown, before it becomes visible.
    virtual void FormShow() {}
    // Runs every time the form is hidden, whatever closed it.
    virtual void FormHide() {}

    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void CentreOnScreen();
    void CloseOnModalResult();

    QWidget *firstControl_ = nullptr;
    int modalResult_ = mrNone;
    bool modalLoop_ = false;
    bool shownBefore_ = false;
    bool mainForm_ = false;
};

// Event bindings: each handler runs through RunHandler, so its errors are reported
// and go no further.
void OnClick(QAbstractButton *button, std::function<void()> handler);
void OnClick(QAction *action, std::function<void()> handler);
// Runs only when the text really changes (setting the same text again is no change).
void OnChange(QLineEdit *edit, std::function<void()> handler);

} // namespace forms
