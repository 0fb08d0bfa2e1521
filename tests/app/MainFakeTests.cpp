// The main window and the contact editor over the recording fake library: what is
// written, and what the windows do when a call of the library fails.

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
#include "FakeBooks.h"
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

namespace {

// Builds the expected text from the status itself, so the tests check which status was reported
// and don't depend on fixed wording.
QString ErrorText(HRESULT status)
{
    return forms::ErrorMessageText(QString::fromStdString(platform::StatusMessage(status)));
}

// The tags of what one SetProps sent, with their texts.
std::map<ULONG, std::string> Sent(const fake::FakePropObject &entry)
{
    // Keyed by tag, so comparisons ignore the order in which the properties were sent.
    std::map<ULONG, std::string> sent;
    for (const fake::FakeProp &prop : entry.LastSent())
        sent[prop.Tag()] = prop.Text8();
    return sent;
}

std::vector<ULONG> EditorTags()
{
    // Read from the editor's own field table, so a field added there is expected by the tests
    // without a change here. The windows must already exist.
    std::vector<ULONG> tags;
    for (const auto &field : EditContForm->Fields())
        tags.push_back(field.tag);
    return tags;
}

} // namespace

// Runs each test on a new fake book. A test fills book_ first, then opens it through the main
// window, acts through clicks and keys, and compares the window's state with what the fake
// recorded. Handlers for modal windows are registered before the click that opens them.
class MainFakeTests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refillStopsAtEntryWithoutDisplayName_data();
    void refillStopsAtEntryWithoutDisplayName();
    void secondOpenFreesTheFirstBookBeforeBuilding_data();
    void secondOpenFreesTheFirstBookBeforeBuilding();
    void okOnExistingContactWritesWhatChangedOrWasMissing_data();
    void okOnExistingContactWritesWhatChangedOrWasMissing();
    void okOnNewContactWritesEveryBoxOnce();
    void failingOkHandlerStillClosesWithOk_data();
    void failingOkHandlerStillClosesWithOk();
    void failedDeleteKeepsTheRow_data();
    void failedDeleteKeepsTheRow();

private:
    void OpenFake(FakeBook &book);

    // The members stand in the order init() builds them, so destruction in reverse also removes
    // the windows before the library and the book they use.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<FakeBook> book_;
    std::unique_ptr<fake::FakeWabLibrary> library_;
    std::unique_ptr<Windows> windows_;
    std::unique_ptr<ModalDriver> driver_;
};

void MainFakeTests::init()
{
    // The library is given the directory and the book's fake, so both must exist before it.
    dir_ = std::make_unique<QTemporaryDir>();
    book_ = std::make_unique<FakeBook>();
    library_ = std::make_unique<fake::FakeWabLibrary>(dir_->path().toStdString(), book_->wab);
    windows_ = std::make_unique<Windows>(*App());
    driver_ = std::make_unique<ModalDriver>();
}

void MainFakeTests::cleanup()
{
    // Takes things down in reverse order. The windows go before the access layer is finalized, and
    // the block count is read only after both, when nothing may be held any more.
    driver_.reset();
    windows_.reset();
    QCOMPARE(CurrentWAB, nullptr);
    wab::FinalizeWabObj();
    wab::FinalizeWabApi();
    // Everything the windows and the access layer were handed is given back.
    QCOMPARE(book_->wab.LiveBlocks(), 0);
    library_.reset();
    book_.reset();
    dir_.reset();
}

void MainFakeTests::OpenFake(FakeBook &)
{
    // The path only answers the file dialog; which fake book opens is decided by library_.
    OpenBook(*driver_, dir_->filePath(QStringLiteral("fake.wab")));
}

void MainFakeTests::refillStopsAtEntryWithoutDisplayName_data()
{
    // nameless counts entries in creation order: 0 to 2 are the contacts and 3 is the group. The
    // rows expected are those before it, so 1 leaves only "Ann" and 3 leaves all three contacts.
    QTest::addColumn<int>("nameless");
    QTest::addColumn<QStringList>("rowsShown");
    QTest::newRow("second contact") << 1 << QStringList{"Ann"};
    QTest::newRow("first contact") << 0 << QStringList{};
    QTest::newRow("the group") << 3 << QStringList{"Ann", "Bob", "Cy"};
}

void MainFakeTests::refillStopsAtEntryWithoutDisplayName()
{
    QFETCH(int, nameless);
    QFETCH(QStringList, rowsShown);
    const std::vector<std::string> names = {"Ann", "Bob", "Cy", "Team"};
    // The nameless contact still carries an e-mail property, so it is an ordinary entry that lacks
    // just the display name.
    for (int i = 0; i < 3; ++i)
        book_->AddContact(i == nameless ? std::vector<fake::FakeProp>{fake::FakeProp::String8(PR_EMAIL_ADDRESS, "x@y")}
                                     : std::vector<fake::FakeProp>{fake::FakeProp::String8(PR_DISPLAY_NAME, names[i])});
    book_->Group(nameless == 3 ? std::vector<fake::FakeProp>{}
                               : std::vector<fake::FakeProp>{fake::FakeProp::String8(PR_DISPLAY_NAME, "Team")});

    // The error box comes after the file dialog, so its expectation is passed along as a callback.
    ModalDriver::ErrorBox box;
    AnswerOpenDialog(*driver_, dir_->filePath(QStringLiteral("fake.wab")), nullptr,
                     [&] { driver_->ExpectErrorBox(box); });
    QTest::mouseClick(MainForm->OpenBtn, Qt::LeftButton);
    QTRY_VERIFY(!driver_->Waiting());
    QCOMPARE(driver_->Problems(), QStringList());
    QVERIFY(box.seen);
    QCOMPARE(box.text, QStringLiteral("Invalid variant type conversion."));
    QVERIFY(box.critical);
    QVERIFY(CurrentWAB != nullptr);
    // The book itself holds all three contacts; only the list of rows is cut short.
    QCOMPARE(CurrentWAB->ContactCount(), 3);
    // The rows before the nameless entry stay; Edit and Delete were not updated by the
    // refill, and the opening had switched them off with the old book. Add follows the
    // open book alone.
    const MainState expected{rowsShown, true, false, false, -1};
    QCOMPARE(CurrentMainState(), expected);
    // An error halfway through the refill must not leave the list with its painting switched off,
    // or later changes would not show.
    QVERIFY(MainForm->ContactsLB->updatesEnabled());

    // The book can be added to: "Add Contact..." opens the editor on it.
    wab::TWAB *editorBook = nullptr;
    driver_->OnNextModal<quillfen::TEditContForm>([&editorBook](quillfen::TEditContForm *editor) {
        editorBook = editor->WAB;
        QTest::mouseClick(editor->CancelBtn, Qt::LeftButton);
    });
    ChooseAddContact();
    QTRY_VERIFY(!driver_->Waiting());
    QCOMPARE(driver_->Problems(), QStringList());
    QCOMPARE(editorBook, CurrentWAB);
}

void MainFakeTests::secondOpenFreesTheFirstBookBeforeBuilding_data()
{
    // Both cases require the first book to be gone before the second is asked for. They differ in
    // what follows: the second book's row, or a window with no book.
    QTest::addColumn<bool>("secondFails");
    QTest::newRow("second opens") << false;
    QTest::newRow("second fails") << true;
}

void MainFakeTests::secondOpenFreesTheFirstBookBeforeBuilding()
{
    QFETCH(bool, secondFails);
    book_->Named("Ann");
    book_->Named("Bob");
    FakeBook second;
    second.Named("Cy");
    // Counts the seeded entries before any opening. Coming back to this number later means that
    // everything the opening added has been released.
    const int firstLive = book_->wab.LiveObjects();

    // One library whose WABOpen opens the first fake, then the second, and notes
    // what was still alive of the first when the second was asked for.
    library_.reset();
    // The opener below refers to these locals and to second, so it may be called only while this
    // test runs.
    int opens = 0;
    bool firstFreed = false;
    library_ = std::make_unique<fake::FakeWabLibrary>(
        dir_->path().toStdString(), [&](IAddrBook **book, IWABObject **allocator, LPWAB_PARAM param, DWORD reserved) {
            // The first call raises opens to 1 and returns the first fake at once; the second
            // raises it to 2 and goes on to the check.
            if (++opens == 1)
                return book_->wab.Open(book, allocator, param, reserved);
            // Checked inside the second WABOpen because the order matters: once the second book is
            // open, nothing would tell whether the first was freed before or after it. The list
            // must be empty by then too, so that no row refers to a freed entry.
            firstFreed = CurrentWAB == nullptr && wab::WABObject == nullptr &&
                         book_->wab.LiveObjects() == firstLive && book_->wab.LiveBlocks() == 0 &&
                         MainForm->ContactsLB->Count() == 0;
            // The failure is set on the second fake's log, since that fake answers this call.
            if (secondFails)
                second.wab.Log().FailCall("WABOpen", MAPI_E_NO_ACCESS);
            return second.wab.Open(book, allocator, param, reserved);
        });

    OpenFake(*book_);
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann", "Bob"}));
    // Selects "Bob", so that the state expected after the second opening, with no selection and
    // with Edit and Delete off, shows that the old selection was dropped.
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
        // A failed opening does not bring the first book back.
        QCOMPARE(CurrentWAB, nullptr);
        QCOMPARE(CurrentMainState(), MainState{});
    } else {
        QVERIFY(!box.seen);
        const MainState expected{{"Cy"}, true, false, false, -1};
        QCOMPARE(CurrentMainState(), expected);
    }
    // second is destroyed when this function ends, before cleanup() runs. The windows and the
    // access layer must therefore let go of it here, while its blocks can still be counted.
    windows_.reset();
    wab::FinalizeWabObj();
    QCOMPARE(second.wab.LiveBlocks(), 0);
}

void MainFakeTests::okOnExistingContactWritesWhatChangedOrWasMissing_data()
{
    // An empty typedEmail means that the handler types nothing and only presses OK.
    QTest::addColumn<QString>("typedEmail");
    QTest::addColumn<bool>("hasAllFields");
    QTest::newRow("no typing") << "" << false;
    QTest::newRow("email changed") << "ann@new.example" << false;
    QTest::newRow("no typing, nothing missing") << "" << true;
}

void MainFakeTests::okOnExistingContactWritesWhatChangedOrWasMissing()
{
    QFETCH(QString, typedEmail);
    QFETCH(bool, hasAllFields);
    std::vector<fake::FakeProp> props = {fake::FakeProp::String8(PR_DISPLAY_NAME, "Ann Lee"),
                                         fake::FakeProp::String8(PR_GIVEN_NAME, "Ann"),
                                         fake::FakeProp::String8(PR_SURNAME, "Lee"),
                                         fake::FakeProp::String8(PR_EMAIL_ADDRESS, "ann@old.example"),
                                         fake::FakeProp::String8(PR_COMPANY_NAME, "Acme")};
    const std::set<ULONG> present = {PR_DISPLAY_NAME, PR_GIVEN_NAME, PR_SURNAME, PR_EMAIL_ADDRESS, PR_COMPANY_NAME};
    // Gives each editor field outside present a text, so that none is missing and OK has no reason
    // to write anything.
    if (hasAllFields)
        for (ULONG tag : EditorTags())
            if (!present.count(tag))
                props.push_back(fake::FakeProp::String8(tag, "kept"));
    auto contact = book_->AddContact(props);
    book_->Named("Bob");
    OpenFake(*book_);
    ClickRow(0);

    driver_->OnNextModal<quillfen::TEditContForm>([&typedEmail](quillfen::TEditContForm *editor) {
        if (!typedEmail.isEmpty()) {
            // With the old address selected, typing replaces it instead of adding to it.
            editor->EmailEd->selectAll();
            QTest::keyClicks(editor->EmailEd, typedEmail);
        }
        QTest::mouseClick(editor->OKBtn, Qt::LeftButton);
    });
    // Taken before the editor opens, so only calls made through this edit are counted.
    const int setPropsBefore = contact->SetPropsCount();
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    QCOMPARE(driver_->Problems(), QStringList());

    // Collects what OK has to send: each missing field with an empty text, plus the e-mail if it
    // was typed. In the "email changed" case the new address goes out with the empty fields, while
    // the unchanged surname "Lee" does not.
    std::map<ULONG, std::string> expected;
    if (!hasAllFields)
        for (ULONG tag : EditorTags())
            if (!present.count(tag))
                expected[tag] = "";
    if (!typedEmail.isEmpty())
        expected[PR_EMAIL_ADDRESS] = typedEmail.toStdString();
    if (!expected.empty()) {
        QCOMPARE(contact->SetPropsCount(), setPropsBefore + 1);
        QVERIFY(Sent(*contact) == expected);
    } else {
        // With nothing to write, either no SetProps call or one with an empty list is accepted.
        QVERIFY(contact->SetPropsCount() == setPropsBefore || contact->LastSent().empty());
    }
    // The contact is saved once even when no field was sent.
    QCOMPARE(contact->SaveCount(), 1);
    // Row 0 is still selected after the edit, so Edit and Delete stay on.
    const MainState state{{"Ann Lee", "Bob"}, true, true, true, 0};
    QCOMPARE(CurrentMainState(), state);
}

void MainFakeTests::okOnNewContactWritesEveryBoxOnce()
{
    book_->Named("Ann");
    book_->Group({fake::FakeProp::String8(PR_DISPLAY_NAME, "Team")});
    OpenFake(*book_);
    // Drops the calls made while opening, so the counts and positions below cover only the adding.
    book_->wab.Log().Clear();
    driver_->OnNextModal<quillfen::TEditContForm>(
        [](quillfen::TEditContForm *editor) { QTest::mouseClick(editor->OKBtn, Qt::LeftButton); });
    ChooseAddContact();
    QCOMPARE(driver_->Problems(), QStringList());

    QVERIFY(EditContForm->Contact != nullptr);
    // The entry was created by the fake library, so its property object is a FakePropObject and
    // the static cast holds.
    auto *created = static_cast<fake::FakePropObject *>(EditContForm->Contact->PropObject());
    std::map<ULONG, std::string> expected;
    // Nothing was typed, so each box goes out with an empty text.
    for (ULONG tag : EditorTags())
        expected[tag] = "";
    QVERIFY(Sent(*created) == expected);
    QCOMPARE(created->SetPropsCount(), 1);
    QCOMPARE(created->SaveCount(), 1);
    const fake::CallLog &log = book_->wab.Log();
    QCOMPARE(log.Count("CreateEntry"), 1);
    // Created, then written in one call, then saved.
    const std::vector<std::string> calls = log.Texts();
    // Gives the index of the first call to a method, or -1 if there was none. The dot and the
    // parenthesis keep a longer method name from matching.
    auto position = [&calls](const std::string &method) {
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i].find("." + method + "(") != std::string::npos)
                return int(i);
        return -1;
    };
    // Only CreateEntry needs its own test against -1. If SetProps were absent, its -1 could not be
    // greater than CreateEntry's position, and the same holds for SaveChanges in the next step.
    QVERIFY(position("CreateEntry") >= 0);
    QVERIFY(position("CreateEntry") < position("SetProps"));
    QVERIFY(position("SetProps") < position("SaveChanges"));
    // The list was refilled: the new, nameless contact is the last contact row.
    const MainState state{{"Ann", "", "Team"}, true, false, false, -1};
    QCOMPARE(CurrentMainState(), state);
}

void MainFakeTests::failingOkHandlerStillClosesWithOk_data()
{
    // contactAfter is false only where the creation itself fails. In the other cases the typed
    // name "Zed Quinn" appears in the list although the library refused to write or save it: as a
    // third contact when new, or in place of "Ann Lee" in row 0, which stays selected.
    QTest::addColumn<QString>("failing");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("newContact");
    QTest::addColumn<bool>("contactAfter");
    QTest::addColumn<QStringList>("rowsAfter");
    QTest::addColumn<int>("selectedAfter");
    QTest::newRow("creation refused")
        << "CreateEntry" << int(MAPI_E_NO_ACCESS) << true << false << QStringList{"Ann Lee", "Bob", "Team"} << -1;
    QTest::newRow("new contact not saved")
        << "SaveChanges" << int(MAPI_E_DISK_FULL) << true << true << QStringList{"Ann Lee", "Bob", "Zed Quinn", "Team"} << -1;
    QTest::newRow("existing contact not saved")
        << "SaveChanges" << int(MAPI_E_DISK_FULL) << false << true << QStringList{"Zed Quinn", "Bob", "Team"} << 0;
    QTest::newRow("existing contact not written")
        << "SetProps" << int(MAPI_E_NO_ACCESS) << false << true << QStringList{"Zed Quinn", "Bob", "Team"} << 0;
}

void MainFakeTests::failingOkHandlerStillClosesWithOk()
{
    QFETCH(QString, failing);
    QFETCH(int, status);
    QFETCH(bool, newContact);
    QFETCH(bool, contactAfter);
    QFETCH(QStringList, rowsAfter);
    QFETCH(int, selectedAfter);
    book_->AddContact({fake::FakeProp::String8(PR_DISPLAY_NAME, "Ann Lee"), fake::FakeProp::String8(PR_GIVEN_NAME, "Ann"),
                    fake::FakeProp::String8(PR_SURNAME, "Lee")});
    book_->Named("Bob");
    book_->Group({fake::FakeProp::String8(PR_DISPLAY_NAME, "Team")});
    OpenFake(*book_);
    ClickRow(0);
    // Kept to show later that editing worked on this same object and did not replace it.
    wab::TWABContact *const edited = CurrentWAB->Contacts(0);

    ModalDriver::ErrorBox box;
    bool editorOpenWhenReported = false;
    driver_->OnNextModal<quillfen::TEditContForm>([&](quillfen::TEditContForm *editor) {
        editor->FirstNameEd->selectAll();
        QTest::keyClicks(editor->FirstNameEd, "Zed");
        editor->LastNameEd->selectAll();
        QTest::keyClicks(editor->LastNameEd, "Quinn");
        // Set only now, with the editor already open, so that the failure hits the calls of the OK
        // button and not those that opened the book or the editor.
        book_->wab.Log().FailCall(failing.toStdString(), HRESULT(status));
        // Registered from inside the editor's handler because the box appears during the click on
        // OK below, while the editor is still up. A handler of its own is used here, since it must
        // also note whether the editor is visible at that moment.
        driver_->OnNextModal<QMessageBox>([&](QMessageBox *message) {
            editorOpenWhenReported = editor->isVisible();
            box.seen = true;
            box.caption = message->windowTitle();
            box.text = message->text();
            box.critical = message->icon() == QMessageBox::Critical;
            QTest::mouseClick(message->button(QMessageBox::Ok), Qt::LeftButton);
        });
        QTest::mouseClick(editor->OKBtn, Qt::LeftButton);
    });
    if (newContact)
        ChooseAddContact();
    else
        QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);

    QCOMPARE(driver_->Problems(), QStringList());
    QVERIFY(box.seen);
    QVERIFY(editorOpenWhenReported);
    // The editor was visible behind the box and is hidden once the box is answered, with the same
    // result as an OK that worked.
    QVERIFY(!EditContForm->isVisible());
    QCOMPARE(EditContForm->ModalResult(), forms::mrOk);
    // The program's own title, not the test executable's name.
    QCOMPARE(box.caption, QStringLiteral("Quillfen"));
    QCOMPARE(box.text, ErrorText(HRESULT(status)));
    QVERIFY(box.critical);
    QCOMPARE(EditContForm->Contact != nullptr, contactAfter);
    if (!newContact)
        QCOMPARE(EditContForm->Contact, edited);
    // Two contacts were seeded. A created one counts as the third even when saving it failed.
    QCOMPARE(CurrentWAB->ContactCount(), newContact && contactAfter ? 3 : 2);
    // Edit and Delete both follow the selection, so one flag stands for the two.
    const bool selected = selectedAfter >= 0;
    const MainState expected{rowsAfter, true, selected, selected, selectedAfter};
    QCOMPARE(CurrentMainState(), expected);
}

void MainFakeTests::failedDeleteKeepsTheRow_data()
{
    // Contacts are listed before groups: rows 0 and 1 are "Ann" and "Bob", and row 2 is "Team".
    QTest::addColumn<int>("row");
    QTest::newRow("a contact") << 1;
    QTest::newRow("a group") << 2;
}

void MainFakeTests::failedDeleteKeepsTheRow()
{
    QFETCH(int, row);
    book_->Named("Ann");
    book_->Named("Bob");
    book_->Group({fake::FakeProp::String8(PR_DISPLAY_NAME, "Team")});
    OpenFake(*book_);
    ClickRow(row);
    // Taken after the click, so it includes the selection and the buttons that the failed delete
    // must leave alone.
    const MainState before = CurrentMainState();
    book_->wab.Log().FailCall("DeleteEntries", MAPI_E_NO_ACCESS);
    ModalDriver::ErrorBox box;
    // Must precede the click, because the box opens while the click is being handled.
    driver_->ExpectErrorBox(box);
    QTest::mouseClick(MainForm->DeleteBtn, Qt::LeftButton);
    QCOMPARE(driver_->Problems(), QStringList());
    QCOMPARE(box.text, ErrorText(MAPI_E_NO_ACCESS));
    QCOMPARE(CurrentMainState(), before);
    // Neither list in the book lost an entry, and the single DeleteEntries call shows that the
    // failed delete was not repeated.
    QCOMPARE(CurrentWAB->ContactCount(), 2);
    QCOMPARE(CurrentWAB->DistListCount(), 1);
    QCOMPARE(book_->wab.Log().Count("DeleteEntries"), 1);
}

int main(int argc, char **argv)
{
    // Widgets need an application object, so it is created before the tests build their windows in
    // init(). The layout fonts are set next for the same reason: to be in place before the first
    // window exists.
    forms::TApplication application(argc, argv);
    forms::UseLayoutFonts();
    MainFakeTests tests;
    // The result of the run becomes the exit code, which is zero only when no test failed.
    return QTest::qExec(&tests, argc, argv);
}

#include "MainFakeTests.moc"
