#pragma once
// The application object: every error that escapes an event handler is shown to the
// user in a message box, and the event loop goes on.

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace forms {

class TForm;

// The title made from the executable's path: its file name without the folder, cut
// before the first ".", every letter after the first in lower case.
QString ApplicationTitle(const QString &executablePath);

// The text of an error as the user sees it: a full stop is appended when the last
// character sorts after "." in character-code order.
QString ErrorMessageText(const QString &message);

// Shows the error in flight (or the given one) in a critical message box with one OK
// button, captioned with the application title. Never throws.
void ShowException(const std::exception_ptr &error);

// Runs one event handler; an error it raises is shown and goes no further. Handlers
// are run this way at the point where the toolkit calls them, because unwinding
// through the toolkit's own frames skips their clean-ups.
template <typename Handler>
void RunHandler(Handler &&handler) noexcept
{
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        ShowException(std::current_exception());
    }
}

class TApplication : public QApplication {
public:
    TApplication(int &argc, char **argv);
    ~TApplication() override;

    TApplication(const TApplication &) = delete;
    TApplication &operator=(const TApplication &) = delete;

    // Errors raised by code that the toolkit calls outside RunHandler end up here.
    bool notify(QObject *receiver, QEvent *event) override;

    // The title the program gives itself; without one, the title made from the
    // executable's path. Error boxes are captioned with it.
    QString Title() const;
    void SetTitle(const QString &title) { title_ = title; }

    // Creates a form, stores it in instance, and keeps it until the application
    // object goes; the first form created becomes the main form. Forms are destroyed
    // in the reverse order of their creation, and their instance variables cleared.
    template <typename Form>
    Form *CreateForm(Form *&instance)
    {
        auto form = std::make_unique<Form>();
        instance = form.get();
        Adopt(std::move(form), [&instance] { instance = nullptr; });
        return instance;
    }

    TForm *MainForm() const { return mainForm_; }

    // Shows the main form and runs the event loop until the main form is closed.
    int Run();

    // Destroys every form created here, last created first.
    void DestroyForms();

private:
    void Adopt(std::unique_ptr<TForm> form, std::function<void()> forget);

    struct OwnedForm {
        std::unique_ptr<TForm> form;
        std::function<void()> forget;
    };
    std::vector<OwnedForm> forms_;
    TForm *mainForm_ = nullptr;
    QString title_;
};

} // namespace forms
