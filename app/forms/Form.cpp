#include "Form.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include "Application.h"

namespace forms {

QFont DefaultFont()
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    return font;
}

namespace {

// A dialog border: no resizing, no minimise or maximise box, no help button. The main
// form is an ordinary top-level window with that border, so that desktops list it, and
// a minimise box, as every program's main window has. Its one size (the smallest is the
// largest) keeps window managers from offering to maximise it.
Qt::WindowFlags BorderFlags(bool mainForm)
{
    const Qt::WindowFlags border = Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    return mainForm ? border | Qt::Window | Qt::WindowMinimizeButtonHint : border | Qt::Dialog;
}

} // namespace

TForm::TForm(const QString &caption, int clientWidth, int clientHeight)
{
    setWindowFlags(BorderFlags(false));
    setWindowTitle(caption);
    setFixedSize(clientWidth, clientHeight);
    setFont(DefaultFont());
    setSizeGripEnabled(false);
}

int TForm::ShowModal()
{
    modalResult_ = mrNone;
    modalLoop_ = true;
    exec();
    modalLoop_ = false;
    return modalResult_;
}

void TForm::SetModalButton(QPushButton *button, int result, std::function<void()> handler)
{
    QObject::connect(button, &QAbstractButton::clicked, this, [this, result, handler = std::move(handler)] {
        SetModalResult(result);
        if (handler)
            RunHandler(handler);
        CloseOnModalResult();
    });
}

void TForm::SetMainForm(bool mainForm)
{
    mainForm_ = mainForm;
    setWindowFlags(BorderFlags(mainForm));
    // Otherwise the dialog would make its first button the default one, and Enter
    // anywhere in the window would press it.
    if (mainForm_)
        for (QPushButton *button : findChildren<QPushButton *>())
            button->setAutoDefault(false);
}

void TForm::setVisible(bool visible)
{
    if (visible && !isVisible()) {
        if (!shownBefore_) {
            shownBefore_ = true;
            CentreOnScreen();
        }
        if (firstControl_ != nullptr)
            firstControl_->setFocus(Qt::OtherFocusReason);
    }
    QDialog::setVisible(visible);
}

void TForm::done(int result)
{
    modalResult_ = result;
    QDialog::done(result);
}

void TForm::reject()
{
    // Escape and the close box cancel a modal form; the main form ignores Escape.
    if (modalLoop_)
        done(mrCancel);
}

void TForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        RunHandler([this] { FormShow(); });
}

void TForm::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    if (!event->spontaneous())
        RunHandler([this] { FormHide(); });
}

void TForm::closeEvent(QCloseEvent *event)
{
    if (modalLoop_) {
        QDialog::closeEvent(event);
        return;
    }
    event->accept();
    if (mainForm_)
        QCoreApplication::quit();
}

void TForm::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!mainForm_ || !enter) {
        QDialog::keyPressEvent(event);
        return;
    }
    // Enter reaches the main form when no control took it: it presses the button that
    // has the focus, and nothing else.
    if (auto *button = qobject_cast<QPushButton *>(focusWidget()); button != nullptr && button->isEnabled())
        button->click();
    event->accept();
}

void TForm::CentreOnScreen()
{
    // A dialog that belongs to a window opens over that window, where the user looks.
    if (const QWidget *owner = parentWidget(); owner != nullptr && owner->window()->isVisible()) {
        const QRect area = owner->window()->frameGeometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
        return;
    }
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect area = screen->geometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

void TForm::CloseOnModalResult()
{
    if (modalLoop_ && modalResult_ != mrNone && isVisible())
        done(modalResult_);
}

void OnClick(QAbstractButton *button, std::function<void()> handler)
{
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [handler = std::move(handler)] { RunHandler(handler); });
}

void OnClick(QAction *action, std::function<void()> handler)
{
    QObject::connect(action, &QAction::triggered, action, [handler = std::move(handler)] { RunHandler(handler); });
}

void OnChange(QLineEdit *edit, std::function<void()> handler)
{
    QObject::connect(edit, &QLineEdit::textChanged, edit, [handler = std::move(handler)] { RunHandler(handler); });
}

} // namespace forms
