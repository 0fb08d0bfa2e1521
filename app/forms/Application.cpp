/*
 * Keeps the program's forms alive, runs the event loop for the first of them, and turns exceptions
 * into message boxes. Adopt stores each form with a callback that clears its instance variable,
 * and DestroyForms works through that list from the back. Errors reach ShowException from
 * RunHandler or from notify, the outer net around event delivery.
 */
#include "Application.h"

#include <QFileInfo>
#include <QMessageBox>

#include "Form.h"
#include "VisibleText.h"

namespace forms {

QString ApplicationTitle(const QString &executablePath)
{
    // "/opt/MyTool.bin" gives "MyTool" and in the end "Mytool"; ".tool" is cut to nothing and
    // comes back empty.
    QString title = QFileInfo(executablePath).fileName();
    const qsizetype dot = title.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        title.truncate(dot);
    if (title.isEmpty())
        return title;
    return title.left(1) + title.mid(1).toLower();
}

QString ErrorMessageText(const QString &message)
{
    // "List full" ends in a letter and gains a full stop; "List index out of bounds (3)" ends in
    // ")", which sorts before ".", and stays as it is.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

namespace {

QString MessageOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace

void ShowException(const std::exception_ptr &error)
{
    try {
        const auto *application = dynamic_cast<const TApplication *>(QCoreApplication::instance());
        const QString caption = application != nullptr ? application->Title()
                                                        : ApplicationTitle(QCoreApplication::applicationFilePath());
        QMessageBox box(QMessageBox::Critical, caption, VisibleLines(ErrorMessageText(MessageOf(error))), QMessageBox::Ok);
        box.exec();
    } catch (...) {
        // Nothing sensible is left to do when the report itself fails.
    }
}

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    // The loop ends when the main form closes, not when the last window does: the
    // dialogs are hidden most of the time and must not decide that.
    setQuitOnLastWindowClosed(false);
}

TApplication::~TApplication()
{
    // Called here because the vector's own destruction would not run the forget callbacks.
    DestroyForms();
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowException(std::current_exception());
        return false;
    }
}

QString TApplication::Title() const
{
    if (!title_.isEmpty())
        return title_;
    return ApplicationTitle(applicationFilePath());
}

int TApplication::Run()
{
    if (mainForm_ == nullptr)
        return 0;
    mainForm_->show();
    return exec();
}

void TApplication::DestroyForms()
{
    while (!forms_.empty()) {
        OwnedForm last = std::move(forms_.back());
        // Taken off the list before it is destroyed, so code run by its destructor no longer finds
        // it in forms_. The instance variable is cleared only after the destructor has finished.
        forms_.pop_back();
        if (last.form.get() == mainForm_)
            mainForm_ = nullptr;
        last.form.reset();
        last.forget();
    }
}

void TApplication::Adopt(std::unique_ptr<TForm> form, std::function<void()> forget)
{
    if (mainForm_ == nullptr) {
        mainForm_ = form.get();
        mainForm_->SetMainForm(true);
    }
    forms_.push_back({std::move(form), std::move(forget)});
}

} // namespace forms
