#pragma once
// What the window suites share: test hives in a temporary folder, the four windows
// created the way the program creates them, the open dialog driven like a user does,
// and looks at the main window's state.

#include <QFont>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "DynLib.h"
#include "ModalDriver.h"
#include "Registry.h"
#include "WabApiDefs.h"

class QFileDialog;
class QWidget;

namespace forms {
class TApplication;
}

namespace quillfen {
class TEditContForm;
class TEditMoreForm;
}

namespace testing_app {

// The key of the user's default address book file, as a writer names it.
inline constexpr char DefaultWabFileKey[] = "Software\\Microsoft\\Wab\\WAB4\\Wab File Name";

// A temporary folder holding both hives, for as long as it lives.
class TestFolder {
public:
    TestFolder();
    ~TestFolder();
    TestFolder(const TestFolder &) = delete;
    TestFolder &operator=(const TestFolder &) = delete;

    QString Path() const { return dir_.path(); }
    QString File(const QString &name) const { return dir_.filePath(name); }

    // Registers the real address book library in the machine hive.
    void RegisterRealLibrary() const;
    void SetDefaultWabFile(const platform::RegValue &value) const;
    void SetDefaultWabFile(const QString &path) const;

private:
    QTemporaryDir dir_;
};

// The four windows, created in the program's order and destroyed last first.
class Windows {
public:
    explicit Windows(forms::TApplication &application);
    ~Windows();
    Windows(const Windows &) = delete;
    Windows &operator=(const Windows &) = delete;

private:
    forms::TApplication &application_;
};

// What the open dialog proposed when it appeared.
struct OpenDialogSeen {
    bool seen = false;
    QFont font; // the font its file name box is drawn with
    QString proposedName; // the text of its file name box
    QString folder;       // the folder it shows
    QStringList nameFilters;
    QString defaultSuffix;
    bool nonNative = false;
    bool anyFile = false;
};

// Schedules the answer to the next open dialog: chooses path (typed into the name box
// and confirmed with Enter), or cancels when path is empty; then runs afterwards.
void AnswerOpenDialog(ModalDriver &driver, const QString &path, OpenDialogSeen *seen = nullptr,
                      std::function<void()> then = {});

// Answers a file dialog that is on screen now, as AnswerOpenDialog does.
void AnswerShownFileDialog(QFileDialog *dialog, const QString &path, OpenDialogSeen *seen = nullptr);

// Presses "Open WAB..." and answers the dialog with path.
void OpenBook(ModalDriver &driver, const QString &path, OpenDialogSeen *seen = nullptr);

// The main window at a glance.
struct MainState {
    QStringList rows;
    bool addEnabled = false;
    bool editEnabled = false;
    bool deleteEnabled = false;
    int selected = -1;
    friend bool operator==(const MainState &, const MainState &) = default;
};
MainState CurrentMainState();
QString Describe(const MainState &state);

// Selects a row of the main list with the mouse, as a user does.
void ClickRow(int row);

// Whether each row of the main list is drawn bold ('B') or plain ('p'); '?' when it
// is neither.
QString RowWeights();

// The main window's "< Add" menu: presses the button and clicks the item.
void ChooseAddContact();
void ChooseAddGroup();

// Runs one use of the contact editor: action acts while it is shown, then OK or
// Cancel.
void UseEditor(ModalDriver &driver, const std::function<void(quillfen::TEditContForm *)> &action, bool ok);

// Opens "More..." from the editor with the keyboard (Tab to the button, Space) and runs
// action while it is shown; action ends the dialog.
void UseMore(ModalDriver &driver, quillfen::TEditContForm *editor,
             const std::function<void(quillfen::TEditMoreForm *)> &action);

// Presses a key on the control that has the focus, as a user's keyboard does; false
// when no control has it.
bool PressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// Types text into the control that has the focus.
bool TypeKeys(const QString &text);
// Waits until window is the active window with a control in focus; false if never.
bool AwaitFocusIn(QWidget *window);

// The controls of a window that a group box's own drawing (its frame and caption)
// reaches into, as "caption of the box / name of the control"; empty when the boxes
// stand clear of every control. Boxes whose caption draws nothing are named too.
QStringList GroupBoxCrossings(QWidget *window);

// The display name as the entry's cache holds it ("<null>" when absent).
QString CachedDisplayName(const void *entry);

// The application object of the running suite.
forms::TApplication *App();

struct SeedContact {
    std::string displayName;
    std::map<ULONG, std::string> props;
};

struct SeedGroup {
    std::string displayName;
    std::vector<std::string> members; // display names of seeded contacts
    std::map<ULONG, std::string> props = {};
};

// Writes an address book through the access layer, before any window opens it.
void Seed(const QString &path, const std::vector<SeedContact> &contacts, const std::vector<SeedGroup> &groups = {});
// The same for contacts that have only a display name.
void SeedNames(const QString &path, const std::vector<std::string> &contactNames, const std::vector<SeedGroup> &groups = {});

// A file's bytes, or "<unreadable>".
QByteArray ReadFile(const QString &path);
// The book and any journal beside it, with their bytes: equal before and after means
// nothing touched the book.
std::map<QString, QByteArray> BookFiles(const QString &book);

// The real library's own count of live objects and blocks; it stays loaded while this
// lives.
class LibraryWatch {
public:
    LibraryWatch();
    ~LibraryWatch();
    LibraryWatch(const LibraryWatch &) = delete;
    LibraryWatch &operator=(const LibraryWatch &) = delete;

    WAB_DIAGNOSTICS Read() const;

private:
    HMODULE module_;
};

// The windows over the real library, registered in a temporary folder, for one test
// function: Start() in init(), Finish() in cleanup(). Finish() checks that closing the
// windows closed the book and left no object or block of the library alive.
class RealLibrarySession {
public:
    void Start();
    void Finish();
    // The windows destroyed, as at the program's end, and made again, main window shown.
    void CloseWindows();
    void OpenWindows();

    const TestFolder &Folder() const { return *folder_; }
    WAB_DIAGNOSTICS Diagnostics() const { return watch_->Read(); }

private:
    std::unique_ptr<TestFolder> folder_;
    std::unique_ptr<LibraryWatch> watch_;
    std::unique_ptr<Windows> windows_;
};

} // namespace testing_app
