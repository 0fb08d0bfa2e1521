/*
 * Drives the application's windows as a user would and reads back what they show. A TestFolder
 * redirects the registry and has to exist before the windows are made; helpers that go through
 * quillfen::MainForm work only while a Windows object lives. Modal dialogs block the click that
 * opens them, so their answer is handed to the ModalDriver first and the click follows. Seed fills
 * a book through the wab classes without any window. RealLibrarySession joins these parts and, at
 * its end, checks that the address book library has no live objects or blocks left.
 */
#include "AppHarness.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <map>

#include "Application.h"
#include "EditCont.h"
#include "EditGroup.h"
#include "EditMore.h"
#include "ListBox.h"
#include "Main.h"
#include "SelGrMemb.h"
#include "StartUp.h"
#include "WabApi.h"
#include "WabObj.h"

namespace testing_app {

TestFolder::TestFolder()
{
    platform::RedirectHives(dir_.path().toStdString());
}

TestFolder::~TestFolder()
{
    // The body of a destructor runs before the members go, so the redirection ends while the
    // folder of dir_ still exists.
    platform::RedirectHives({});
}

void TestFolder::RegisterRealLibrary() const
{
    // Goes into the key's unnamed value in the Machine hive, which the constructor has redirected,
    // so the entry counts for this folder only.
    platform::WriteRegistryValue(platform::Hive::Machine, "Software\\Microsoft\\WAB\\DLLPath", "",
                                 platform::RegValue::String(QUILLFEN_ADDRBOOK_LIBRARY));
}

// Takes any registry value, so a test can also store one that is not a string; the overload for a
// path wraps it as a string.
void TestFolder::SetDefaultWabFile(const platform::RegValue &value) const
{
    platform::WriteRegistryValue(platform::Hive::User, DefaultWabFileKey, "", value);
}

void TestFolder::SetDefaultWabFile(const QString &path) const
{
    SetDefaultWabFile(platform::RegValue::String(path.toStdString()));
}

Windows::Windows(forms::TApplication &application) : application_(application)
{
    quillfen::CreateWindows(application_);
    quillfen::MainForm->show();
}

Windows::~Windows()
{
    // The forms go here, but the application is only borrowed and has to outlive this object.
    application_.DestroyForms();
}

namespace {

void Answer(QFileDialog *dialog, const QString &path, OpenDialogSeen *seen)
{
    // The object name of the name box in Qt's own file dialog. Without such a box the dialog is
    // rejected below, and the record says so.
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    // Recorded before anything is typed, because typing replaces the proposed name.
    if (seen != nullptr) {
        seen->seen = true;
        seen->proposedName = name != nullptr ? name->text() : QStringLiteral("<no name box>");
        seen->folder = dialog->directory().absolutePath();
        seen->nameFilters = dialog->nameFilters();
        seen->defaultSuffix = dialog->defaultSuffix();
        seen->nonNative = dialog->testOption(QFileDialog::DontUseNativeDialog);
        seen->anyFile = dialog->fileMode() == QFileDialog::AnyFile;
        seen->font = name != nullptr ? name->font() : dialog->font();
    }
    if (path.isEmpty() || name == nullptr) {
        dialog->reject();
        return;
    }
    // As a user would: the name box has the focus while the name is typed, so the
    // dialog drops the file it had selected for the proposed name.
    const bool focused = QTest::qWaitFor([dialog, name] {
        // The wait repeats this until the box has the focus, since a window may become active only
        // some time after it was asked to.
        dialog->activateWindow();
        name->setFocus();
        return name->hasFocus();
    });
    // The failure is reported through the recorded name, where the test's comparison finds it; the
    // path is typed all the same.
    if (!focused && seen != nullptr)
        seen->proposedName = QStringLiteral("<the name box never got the focus>");
    name->setText(path);
    QTest::keyClick(name, Qt::Key_Return);
}

} // namespace

void AnswerShownFileDialog(QFileDialog *dialog, const QString &path, OpenDialogSeen *seen)
{
    Answer(dialog, path, seen);
}

void AnswerOpenDialog(ModalDriver &driver, const QString &path, OpenDialogSeen *seen, std::function<void()> then)
{
    // The path and the callback are kept by the handler, but seen is only a pointer, so its target
    // must live until the dialog has been answered. The callback runs after the answer was given,
    // also when that was a rejection.
    driver.OnNextModal<QFileDialog>([path, seen, then = std::move(then)](QFileDialog *dialog) {
        Answer(dialog, path, seen);
        if (then)
            then();
    });
}

void OpenBook(ModalDriver &driver, const QString &path, OpenDialogSeen *seen)
{
    // Has to come before the click, which does not return until the dialog is closed.
    AnswerOpenDialog(driver, path, seen);
    QTest::mouseClick(quillfen::MainForm->OpenBtn, Qt::LeftButton);
}

MainState CurrentMainState()
{
    const quillfen::TMainForm &form = *quillfen::MainForm;
    MainState state;
    for (int i = 0; i < form.ContactsLB->Count(); ++i)
        state.rows << form.ContactsLB->Text(i);
    state.addEnabled = form.AddBtn->isEnabled();
    state.editEnabled = form.EditBtn->isEnabled();
    state.deleteEnabled = form.DeleteBtn->isEnabled();
    state.selected = form.ContactsLB->ItemIndex();
    return state;
}

QString Describe(const MainState &state)
{
    // The flags print as 1 or 0, for example "rows [Ann, Bob] add 1 edit 1 delete 1 selected 0".
    return QStringLiteral("rows [%1] add %2 edit %3 delete %4 selected %5")
        .arg(state.rows.join(QStringLiteral(", ")))
        .arg(state.addEnabled)
        .arg(state.editEnabled)
        .arg(state.deleteEnabled)
        .arg(state.selected);
}

void ClickRow(int row)
{
    forms::TListBox &list = *quillfen::MainForm->ContactsLB;
    // A row out of view has a rectangle outside the viewport, where the click would miss it, so it
    // is scrolled in first.
    list.scrollTo(list.model()->index(row, 0));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(row, 0)).center());
}

namespace {

QImage RowImage(int row)
{
    forms::TListBox &list = *quillfen::MainForm->ContactsLB;
    // Keeps marks of the keyboard focus out of the picture, which is compared pixel by pixel.
    list.clearFocus();
    const QRect rect = list.visualRect(list.model()->index(row, 0));
    // The same format as the image of ExpectedRow, so that equal pixels compare as equal images.
    return list.viewport()->grab(rect).toImage().convertToFormat(QImage::Format_RGB32);
}

// A row as the list should draw it: the row filled, the text 2 pixels in, at the top.
QImage ExpectedRow(int row, bool bold)
{
    forms::TListBox &list = *quillfen::MainForm->ContactsLB;
    const QRect rect = list.visualRect(list.model()->index(row, 0));
    QImage image(rect.size(), QImage::Format_RGB32);
    image.fill(list.palette().color(QPalette::Active, QPalette::Base));
    QPainter painter(&image);
    QFont font = list.font();
    font.setBold(bold);
    painter.setFont(font);
    painter.setPen(list.palette().color(QPalette::Active, QPalette::Text));
    painter.drawText(QRect(2, 0, rect.width() - 2, rect.height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     list.Text(row));
    painter.end();
    return image;
}

void ChooseAddItem(QAction *item)
{
    QTest::mouseClick(quillfen::MainForm->AddBtn, Qt::LeftButton);
    // The button's menu must be open by the time the click returns; it is then the active popup.
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    // On failure this returns from the helper only, and the calling test function goes on.
    QVERIFY2(menu != nullptr, "the Add menu did not open");
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
}

} // namespace

// Gives one letter per row: B for bold, p for plain and ? for a row that matches neither picture.
// Three rows of which only the last is bold give "ppB".
QString RowWeights()
{
    QString weights;
    for (int row = 0; row < quillfen::MainForm->ContactsLB->Count(); ++row) {
        const QImage shown = RowImage(row);
        // Bold is tried first, so a row whose two pictures are the same, as with an empty name,
        // counts as B.
        weights += shown == ExpectedRow(row, true)    ? QLatin1Char('B')
                   : shown == ExpectedRow(row, false) ? QLatin1Char('p')
                                                      : QLatin1Char('?');
    }
    return weights;
}

void ChooseAddContact()
{
    ChooseAddItem(quillfen::MainForm->AddContactMI);
}

void ChooseAddGroup()
{
    ChooseAddItem(quillfen::MainForm->AddGroupMI);
}

void UseEditor(ModalDriver &driver, const std::function<void(quillfen::TEditContForm *)> &action, bool ok)
{
    // Only registers what to do; the caller opens the editor afterwards. The action is copied and
    // may be empty, in which case the editor is just closed with the chosen button.
    driver.OnNextModal<quillfen::TEditContForm>([action, ok](quillfen::TEditContForm *editor) {
        if (action)
            action(editor);
        QTest::mouseClick(ok ? editor->OKBtn : editor->CancelBtn, Qt::LeftButton);
    });
}

void UseMore(ModalDriver &driver, quillfen::TEditContForm *editor,
             const std::function<void(quillfen::TEditMoreForm *)> &action)
{
    // Unlike in UseEditor, the action must not be empty, and it has to close the dialog itself, as
    // no button is clicked after it.
    driver.OnNextModal<quillfen::TEditMoreForm>([action](quillfen::TEditMoreForm *more) {
        AwaitFocusIn(more);
        action(more);
    });
    AwaitFocusIn(editor);
    // The button is reached by keyboard from the name box: Tab must lead to it and Space presses
    // it. The check in between stops a changed tab order from sending Space to some other control.
    editor->DisplayNameEd->setFocus();
    PressKey(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor->MoreBtn));
    PressKey(Qt::Key_Space);
}

bool PressKey(int key, Qt::KeyboardModifiers modifiers)
{
    // An open popup (a menu, a list of completions) takes the keys before the control
    // with the focus does.
    QWidget *target = QApplication::activePopupWidget();
    if (target == nullptr)
        target = QApplication::focusWidget();
    if (target == nullptr)
        return false;
    QTest::keyClick(target, Qt::Key(key), modifiers);
    return true;
}

bool TypeKeys(const QString &text)
{
    // Text goes to the control with the focus even while a popup is open, unlike the single keys
    // of PressKey.
    QWidget *focused = QApplication::focusWidget();
    if (focused == nullptr)
        return false;
    QTest::keyClicks(focused, text);
    return true;
}

bool AwaitFocusIn(QWidget *window)
{
    // It is enough that some control of the window has the focus, whichever it is. The result is
    // false if that has not happened when the wait runs out.
    return QTest::qWaitFor([window] {
        if (QApplication::activeWindow() != window)
            window->activateWindow();
        QWidget *focused = QApplication::focusWidget();
        return focused != nullptr && focused->window() == window;
    });
}

// Each string names one fault in the drawing, so an empty list means that all boxes passed. A box
// is drawn without its controls, and a pixel that is not transparent under a control's rectangle
// means the frame or caption runs through it.
QStringList GroupBoxCrossings(QWidget *window)
{
    QStringList crossings;
    for (QGroupBox *box : window->findChildren<QGroupBox *>()) {
        // The box's own drawing alone, on a transparent ground.
        QImage drawn(box->size(), QImage::Format_ARGB32);
        drawn.fill(Qt::transparent);
        // Empty render flags leave out the window background and the children, which are both
        // drawn by default.
        box->render(&drawn, QPoint(), QRegion(), QWidget::RenderFlags());
        // With no visible control in the box this stays at the full height, and the caption is
        // then looked for in the whole box.
        int topmost = box->height();
        for (QWidget *control : box->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (!control->isVisibleTo(box))
                continue;
            topmost = std::min(topmost, control->y());
            // Cut to the image, so that pixel() is not asked for a point outside it; a control
            // wholly outside gives an empty rectangle and no loop.
            const QRect place = control->geometry().intersected(drawn.rect());
            bool crossed = false;
            for (int y = place.top(); y <= place.bottom() && !crossed; ++y)
                for (int x = place.left(); x <= place.right() && !crossed; ++x)
                    crossed = qAlpha(drawn.pixel(x, y)) != 0;
            if (crossed)
                crossings << box->title() + " / " + control->metaObject()->className() + " at " +
                                 QString::number(control->x()) + "," + QString::number(control->y());
        }
        // The caption is drawn above the first row of controls.
        int captionPixels = 0;
        // Counts the dark, drawn pixels in the left half above the highest control; fewer than 10
        // are taken for no caption at all.
        for (int y = 0; y < topmost; ++y)
            for (int x = 0; x < drawn.width() / 2; ++x)
                captionPixels += qAlpha(drawn.pixel(x, y)) != 0 && qGray(drawn.pixel(x, y)) < 128;
        if (captionPixels < 10)
            crossings << box->title() + " / no caption above its controls";
    }
    return crossings;
}

QString CachedDisplayName(const void *entry)
{
    // Nothing checks this cast: the pointer must have been one to TWABProps when it was turned
    // into a void pointer.
    const auto *props = static_cast<const wab::TWABProps *>(entry);
    const platform::Variant value = props->GetProp(PR_DISPLAY_NAME);
    // A missing name reads "<null>", which keeps it apart from an empty one.
    return value.IsNull() ? QStringLiteral("<null>") : QString::fromStdString(value.ToText());
}

forms::TApplication *App()
{
    return static_cast<forms::TApplication *>(QCoreApplication::instance());
}

void Seed(const QString &path, const std::vector<SeedContact> &contacts, const std::vector<SeedGroup> &groups)
{
    wab::TWAB book(path.toStdString());
    // Finds the members of the groups by display name. When two contacts share a name, the later
    // one replaces the earlier here, and a group gets the later.
    std::map<std::string, wab::TWABContact *> byName;
    for (const SeedContact &seed : contacts) {
        wab::TWABContact *contact = book.NewContact();
        contact->SetProp(PR_DISPLAY_NAME, platform::Variant::FromString(seed.displayName));
        for (const auto &[tag, text] : seed.props)
            contact->SetProp(tag, platform::Variant::FromString(text));
        // All contacts are saved before the first group is made, so that members refer to entries
        // already in the book.
        contact->SaveProps();
        byName[seed.displayName] = contact;
    }
    for (const SeedGroup &seed : groups) {
        wab::TWABDistList *group = book.NewDistList();
        group->SetProp(PR_DISPLAY_NAME, platform::Variant::FromString(seed.displayName));
        for (const auto &[tag, text] : seed.props)
            group->SetProp(tag, platform::Variant::FromString(text));
        group->SaveList();
        // The group itself is saved before it takes members. A member that is not among the seeded
        // contacts makes at() throw std::out_of_range.
        for (const std::string &member : seed.members)
            group->AddMember(byName.at(member));
    }
}

void SeedNames(const QString &path, const std::vector<std::string> &contactNames, const std::vector<SeedGroup> &groups)
{
    std::vector<SeedContact> contacts;
    for (const std::string &name : contactNames)
        contacts.push_back({name, {}});
    Seed(path, contacts, groups);
}

QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives a text of its own, so it is not mistaken for an empty
    // one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

std::map<QString, QByteArray> BookFiles(const QString &book)
{
    std::map<QString, QByteArray> files;
    const QFileInfo info(book);
    // The pattern also takes in files whose names begin with the book's, such as a journal beside
    // it. Comparing two of these maps therefore shows files that came or went as well as changed
    // bytes.
    for (const QFileInfo &file : QDir(info.absolutePath()).entryInfoList({info.fileName() + "*"}, QDir::Files))
        files[file.fileName()] = ReadFile(file.absoluteFilePath());
    return files;
}

// Holds a reference of its own to the library, which keeps it loaded, and its counts readable,
// after the application has let go of it.
LibraryWatch::LibraryWatch() : module_(LoadLibraryA(QUILLFEN_ADDRBOOK_LIBRARY)) {}

LibraryWatch::~LibraryWatch()
{
    if (module_ != nullptr)
        FreeLibrary(module_);
}

WAB_DIAGNOSTICS LibraryWatch::Read() const
{
    // Both counts start at 99, so if the entry point is not found, a check for zero fails instead
    // of passing unnoticed.
    WAB_DIAGNOSTICS diag{sizeof(WAB_DIAGNOSTICS), 99, 99};
    auto read = reinterpret_cast<LPWABDIAGNOSTICS>(GetProcAddress(module_, WAB_DIAGNOSTICS_ENTRY));
    if (read != nullptr)
        read(&diag);
    return diag;
}

void RealLibrarySession::Start()
{
    folder_ = std::make_unique<TestFolder>();
    // The library has to be registered before the windows open, as the application looks it up in
    // the registry.
    folder_->RegisterRealLibrary();
    watch_ = std::make_unique<LibraryWatch>();
    OpenWindows();
}

void RealLibrarySession::Finish()
{
    // The order matters: the windows go first, then the wab objects, and only then are the counts
    // read, while the watch still keeps the library loaded. The folder goes last, since the
    // registry is redirected into it.
    CloseWindows();
    QCOMPARE(quillfen::CurrentWAB, nullptr);
    wab::FinalizeWabObj();
    const WAB_DIAGNOSTICS diag = watch_->Read();
    QCOMPARE(diag.cLiveObjects, 0u);
    QCOMPARE(diag.cLiveBlocks, 0u);
    watch_.reset();
    wab::FinalizeWabApi();
    folder_.reset();
}

void RealLibrarySession::CloseWindows()
{
    windows_.reset();
}

void RealLibrarySession::OpenWindows()
{
    // Together with CloseWindows this lets a test start the application's windows again on the
    // same folder and library.
    windows_ = std::make_unique<Windows>(*App());
    // Clicks and focus need a window that is on the screen, so this waits for it.
    QVERIFY(QTest::qWaitForWindowExposed(quillfen::MainForm));
}

} // namespace testing_app
