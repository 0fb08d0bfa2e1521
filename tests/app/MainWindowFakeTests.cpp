// The main window over the recording fake library: refills that stop, a second Open,
// and deletes that fail.

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <set>
#include <vector>

#include "AppHarness.h"
#include "Application.h"
#include "EditCont.h"
#include "FakeTesting.h"
#include "FakeWab.h"
#include "FakeWabLibrary.h"
#include "Fonts.h"
#include "Main.h"
#include "StatusMessages.h"
#include "WabApi.h"
#include "WabObj.h"

using namespace testing_app;
using quillfen::CurrentWAB;
using quillfen::EditContForm;
using quillfen::MainForm;

// Drives the main window over a fake address book, to reach states that a real file does not give
// on demand: an entry without a name, a refused open, a refused delete. Each test fills the fake,
// opens it through the file dialog with prepared answers for the modal windows, then compares
// rows, buttons and selection with what it expects. Qt Test calls init and cleanup around each
// data row, so tests share no state. The cleanup takes things down in reverse order and checks
// that memory handed out by the fake came back.
class MainWindowFakeTests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refillStopsAtEntryWithoutDisplayName_data();
    void refillStopsAtEntryWithoutDisplayName();
    void secondOpenFreesTheFirstBookBeforeBuilding_data();
    void secondOpenFreesTheFirstBookBeforeBuilding();
    void failedDeleteKeepsTheRow_data();
    void failedDeleteKeepsTheRow();

private:
    void OpenFake(FakeBook &book);

    // Declared in the order init builds them, so plain destruction would also run backwards:
    // driver, windows, library, book, directory.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<FakeBook> book_;
    std::unique_ptr<fake::FakeWabLibrary> library_;
    std::unique_ptr<Windows> windows_;
    std::unique_ptr<ModalDriver> driver_;
};

void MainWindowFakeTests::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    book_ = std::make_unique<FakeBook>();
    // Needs both the directory path and the fake book, so those two are built first.
    library_ = std::make_unique<fake::FakeWabLibrary>(dir_->path().toStdString(), book_->wab);
    windows_ = std::make_unique<Windows>(*App());
    driver_ = std::make_unique<ModalDriver>();
}

void MainWindowFakeTests::cleanup()
{
    driver_.reset();
    // The windows go before the checks because the main window owns what is open; CurrentWAB has
    // to be null once they are gone.
    windows_.reset();
    QCOMPARE(CurrentWAB, nullptr);
    // The object is finalized before the API, and both before the count below, since blocks still
    // held by either would show up as live.
    wab::FinalizeWabObj();
    wab::FinalizeWabApi();
    // Everything the windows and the access layer were handed is given back.
    QCOMPARE(book_->wab.LiveBlocks(), 0);
    library_.reset();
    book_.reset();
    dir_.reset();
}

void MainWindowFakeTests::OpenFake(FakeBook &)
{
    OpenBook(*driver_, dir_->filePath(QStringLiteral("fake.wab")));
}

// The number is the position of the entry without a display name: 0 to 2 are the contacts, 3 is
// the group. The rows expected are the names in front of it, so 1 leaves just Ann and 3 leaves the
// three contacts.
void MainWindowFakeTests::refillStopsAtEntryWithoutDisplayName_data()
{
    QTest::addColumn<int>("nameless");
    QTest::addColumn<QStringList>("rowsShown");
    QTest::newRow("second contact") << 1 << QStringList{"Ann"};
    QTest::newRow("first contact") << 0 << QStringList{};
    QTest::newRow("the group") << 3 << QStringList{"Ann", "Bob", "Cy"};
}

void MainWindowFakeTests::refillStopsAtEntryWithoutDisplayName()
{
    QFETCH(int, nameless);
    QFETCH(QStringList, rowsShown);
    const std::vector<std::string> names = {"Ann", "Bob", "Cy", "Team"};
    for (int i = 0; i < 3; ++i)
        book_->AddContact(i == nameless ? std::vector<fake::FakeProp>{fake::FakeProp::String8(PR_EMAIL_ADDRESS, "x@y")}
                                     : std::vector<fake::FakeProp>{fake::FakeProp::String8(PR_DISPLAY_NAME, names[i])});
    // An empty property list makes the group the nameless entry; otherwise one of the contacts is.
    book_->Group(nameless == 3 ? std::vector<fake::FakeProp>{}
                               : std::vector<fake::FakeProp>{fake::FakeProp::String8(PR_DISPLAY_NAME, "Team")});

    ModalDriver::ErrorBox box;
    // The error box comes up only after the file dialog has been accepted, so its answer is
    // registered from the callback and not beforehand.
    AnswerOpenDialog(*driver_, dir_->filePath(QStringLiteral("fake.wab")), nullptr,
                     [&] { driver_->ExpectErrorBox(box); });
    QTest::mouseClick(MainForm->OpenBtn, Qt::LeftButton);
    QTRY_VERIFY(!driver_->Waiting());
    QCOMPARE(driver_->Problems(), QStringList());
    QVERIFY(box.seen);
    QCOMPARE(box.text, QStringLiteral("Invalid variant type conversion."));
    QVERIFY(box.critical);
    QVERIFY(CurrentWAB != nullptr);
    // The book itself opened whole. Three contacts are counted even when the list shows no row,
    // since the refill stopped and not the opening.
    QCOMPARE(CurrentWAB->ContactCount(), 3);
    // The rows before the nameless entry stay; Edit and Delete were not updated by the
    // refill, and the opening had switched them off with the old book. Add follows the
    // open book alone.
    const MainState expected{rowsShown, true, false, false, -1};
    QCOMPARE(CurrentMainState(), expected);
    QVERIFY(MainForm->ContactsLB->updatesEnabled());

    // The book can be added to: "Add Contact..." opens the editor on it.
    wab::TWAB *editorBook = nullptr;
    // The editor's book is noted while the editor is up, then compared as a pointer after it has
    // been cancelled.
    driver_->OnNextModal<quillfen::TEditContForm>([&editorBook](quillfen::TEditContForm *editor) {
        editorBook = editor->WAB;
        QTest::mouseClick(editor->CancelBtn, Qt::LeftButton);
    });
    ChooseAddContact();
    QTRY_VERIFY(!driver_->Waiting());
    QCOMPARE(driver_->Problems(), QStringList());
    QCOMPARE(editorBook, CurrentWAB);
}

void MainWindowFakeTests::secondOpenFreesTheFirstBookBeforeBuilding_data()
{
    QTest::addColumn<bool>("secondFails");
    QTest::newRow("second opens") << false;
    QTest::newRow("second fails") << true;
}

void MainWindowFakeTests::secondOpenFreesTheFirstBookBeforeBuilding()
{
    QFETCH(bool, secondFails);
    book_->Named("Ann");
    book_->Named("Bob");
    FakeBook second;
    second.Named("Cy");
    // Counted before anything is opened, as the baseline to which the first fake must return once
    // its book is closed.
    const int firstLive = book_->wab.LiveObjects();

    // One library whose WABOpen opens the first fake, then the second, and notes
    // what was still alive of the first when the second was asked for.
    library_.reset();
    int opens = 0;
    bool firstFreed = false;
    library_ = std::make_unique<fake::FakeWabLibrary>(
        dir_->path().toStdString(), [&](IAddrBook **book, IWABObject **allocator, LPWAB_PARAM param, DWORD reserved) {
            if (++opens == 1)
                return book_->wab.Open(book, allocator, param, reserved);
            // Evaluated inside the second WABOpen call, the one moment that shows the order: the
            // old book, its objects, its memory and its rows must be gone before the new book
            // exists.
            firstFreed = CurrentWAB == nullptr && wab::WABObject == nullptr &&
                         book_->wab.LiveObjects() == firstLive && book_->wab.LiveBlocks() == 0 &&
                         MainForm->ContactsLB->Count() == 0;
            if (secondFails)
                second.wab.Log().FailCall("WABOpen", MAPI_E_NO_ACCESS);
            return second.wab.Open(book, allocator, param, reserved);
        });

    OpenFake(*book_);
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann", "Bob"}));
    // Selects a row, so that the selection of -1 and the disabled buttons expected later are a
    // real change.
    ClickRow(1);

    ModalDriver::ErrorBox box;
    AnswerOpenDialog(*driver_, dir_->filePath(QStringLiteral("second.wab")), nullptr, [&] {
        if (secondFails)
            driver_->ExpectErrorBox(box);
    });
    QTest::mouseClick(MainForm->OpenBtn, Qt::LeftButton);
    QTRY_VERIFY(!driver_->Waiting());
    QCOMPARE(driver_->Problems(), QStringList());
    QCOMPARE(opens, 2);
    QVERIFY(firstFreed);
    if (secondFails) {
        QCOMPARE(box.text, ErrorText(MAPI_E_NO_ACCESS));
        QCOMPARE(CurrentWAB, nullptr);
        // The first book was closed before the second was tried, so a failure leaves the window as
        // it is with no book, and does not bring the first one back.
        QCOMPARE(CurrentMainState(), MainState{});
    } else {
        QVERIFY(!box.seen);
        const MainState expected{{"Cy"}, true, false, false, -1};
        QCOMPARE(CurrentMainState(), expected);
    }
    // The second fake is a local and dies when this function returns, before cleanup runs. The
    // windows and the access object that use it are therefore released here; cleanup then finds
    // windows_ already empty.
    windows_.reset();
    wab::FinalizeWabObj();
    QCOMPARE(second.wab.LiveBlocks(), 0);
}

void MainWindowFakeTests::failedDeleteKeepsTheRow_data()
{
    QTest::addColumn<int>("row");
    QTest::newRow("a contact") << 1;
    QTest::newRow("a group") << 2;
}

// Rows 0 and 1 are contacts and row 2 is the group, so both kinds of entry take the failing path.
void MainWindowFakeTests::failedDeleteKeepsTheRow()
{
    QFETCH(int, row);
    book_->Named("Ann");
    book_->Named("Bob");
    book_->Group({fake::FakeProp::String8(PR_DISPLAY_NAME, "Team")});
    OpenFake(*book_);
    ClickRow(row);
    const MainState before = CurrentMainState();
    // Set after opening, so the failure meets the click on Delete. The snapshot above holds the
    // selection and the button states too, and both must survive the error.
    book_->wab.Log().FailCall("DeleteEntries", MAPI_E_NO_ACCESS);
    ModalDriver::ErrorBox box;
    driver_->ExpectErrorBox(box);
    QTest::mouseClick(MainForm->DeleteBtn, Qt::LeftButton);
    QCOMPARE(driver_->Problems(), QStringList());
    QCOMPARE(box.text, ErrorText(MAPI_E_NO_ACCESS));
    QCOMPARE(CurrentMainState(), before);
    QCOMPARE(CurrentWAB->ContactCount(), 2);
    QCOMPARE(CurrentWAB->DistListCount(), 1);
    // One call means that the refusal was reported and not retried.
    QCOMPARE(book_->wab.Log().Count("DeleteEntries"), 1);
}

int main(int argc, char **argv)
{
    // The application object has to exist before fonts are set or a window is built.
    forms::TApplication application(argc, argv);
    forms::UseLayoutFonts();
    MainWindowFakeTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "MainWindowFakeTests.moc"
