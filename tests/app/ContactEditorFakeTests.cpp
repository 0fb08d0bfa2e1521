// The contact editor over the recording fake library: what OK writes, and what the
// editor does when a call of the library fails.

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

namespace {

// The tags of what one SetProps sent, with their texts.
std::map<ULONG, std::string> Sent(const fake::FakePropObject &entry)
{
    // A map makes the comparison independent of the order in which the properties were sent. If a
    // tag came twice, the later text would be kept.
    std::map<ULONG, std::string> sent;
    for (const fake::FakeProp &prop : entry.LastSent())
        sent[prop.Tag()] = prop.Text8();
    return sent;
}

std::vector<ULONG> EditorTags()
{
    // Read from the live form, so the tests follow its field table. It needs the windows, and so
    // cannot be used in a _data function, which Qt Test runs before init().
    std::vector<ULONG> tags;
    for (const auto &field : EditContForm->Fields())
        tags.push_back(field.tag);
    return tags;
}

} // namespace

// Each test fills book_ with entries, opens it through the main window, works the editor and then
// inspects what the fake library recorded. Everything is rebuilt for each data row, so call counts
// and scheduled failures do not carry over.
class ContactEditorFakeTests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void okOnExistingContactWritesWhatChangedOrWasMissing_data();
    void okOnExistingContactWritesWhatChangedOrWasMissing();
    void okOnNewContactWritesEveryBoxOnce();
    void failingOkHandlerStillClosesWithOk_data();
    void failingOkHandlerStillClosesWithOk();

private:
    void OpenFake(FakeBook &book);

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<FakeBook> book_;
    std::unique_ptr<fake::FakeWabLibrary> library_;
    std::unique_ptr<Windows> windows_;
    std::unique_ptr<ModalDriver> driver_;
};

void ContactEditorFakeTests::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    // The fake library is built on book_->wab and the folder, so both exist before it, and the
    // windows come after the library they will call.
    book_ = std::make_unique<FakeBook>();
    library_ = std::make_unique<fake::FakeWabLibrary>(dir_->path().toStdString(), book_->wab);
    windows_ = std::make_unique<Windows>(*App());
    driver_ = std::make_unique<ModalDriver>();
}

void ContactEditorFakeTests::cleanup()
{
    // Taken down in reverse: the windows close the book, the access layer drops its objects and
    // then the library, and after that the block count is read. The fake must still exist at that
    // point.
    driver_.reset();
    windows_.reset();
    QCOMPARE(CurrentWAB, nullptr);
    wab::FinalizeWabObj();
    wab::FinalizeWabApi();
    // Everything the windows and the access layer were handed is given back.
    QCOMPARE(book_->wab.LiveBlocks(), 0);
    // Goes before the book and the folder it was built on.
    library_.reset();
    book_.reset();
    dir_.reset();
}

void ContactEditorFakeTests::OpenFake(FakeBook &)
{
    // Tests add their entries to book_ before calling this, as the list is filled on opening.
    OpenBook(*driver_, dir_->filePath(QStringLiteral("fake.wab")));
}

void ContactEditorFakeTests::okOnExistingContactWritesWhatChangedOrWasMissing_data()
{
    // An empty typedEmail means that the box is left alone, not that it is cleared.
    QTest::addColumn<QString>("typedEmail");
    QTest::addColumn<bool>("hasAllFields");
    QTest::newRow("no typing") << "" << false;
    QTest::newRow("email changed") << "ann@new.example" << false;
    QTest::newRow("no typing, nothing missing") << "" << true;
}

void ContactEditorFakeTests::okOnExistingContactWritesWhatChangedOrWasMissing()
{
    QFETCH(QString, typedEmail);
    QFETCH(bool, hasAllFields);
    // Five of the editor's 23 fields. First and last name compose to "Ann Lee", the stored display
    // name, so opening the editor does not turn the display name into a change.
    std::vector<fake::FakeProp> props = {fake::FakeProp::String8(PR_DISPLAY_NAME, "Ann Lee"),
                                         fake::FakeProp::String8(PR_GIVEN_NAME, "Ann"),
                                         fake::FakeProp::String8(PR_SURNAME, "Lee"),
                                         fake::FakeProp::String8(PR_EMAIL_ADDRESS, "ann@old.example"),
                                         fake::FakeProp::String8(PR_COMPANY_NAME, "Acme")};
    // Must list the same tags as props above, or the expected map below goes wrong.
    const std::set<ULONG> present = {PR_DISPLAY_NAME, PR_GIVEN_NAME, PR_SURNAME, PR_EMAIL_ADDRESS, PR_COMPANY_NAME};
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
            // Selecting the old address makes the typing replace it instead of adding to it.
            editor->EmailEd->selectAll();
            QTest::keyClicks(editor->EmailEd, typedEmail);
        }
        QTest::mouseClick(editor->OKBtn, Qt::LeftButton);
    });
    // Compared as a difference, so calls made before the edit do not count.
    const int setPropsBefore = contact->SetPropsCount();
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    QCOMPARE(driver_->Problems(), QStringList());

    // A field the contact lacks is written as an empty text; a field it has is written when its
    // text changed. Without typing that makes 23 - 5 = 18 entries, with a new email 19, and none
    // when the 18 were filled with "kept".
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
        // With nothing to write, no call and a call with an empty list are both accepted.
        QVERIFY(contact->SetPropsCount() == setPropsBefore || contact->LastSent().empty());
    }
    // OK saves once even when no property was written.
    QCOMPARE(contact->SaveCount(), 1);
    // The edited row stays selected, which keeps Edit and Delete enabled.
    const MainState state{{"Ann Lee", "Bob"}, true, true, true, 0};
    QCOMPARE(CurrentMainState(), state);
}

void ContactEditorFakeTests::okOnNewContactWritesEveryBoxOnce()
{
    book_->Named("Ann");
    book_->Group({fake::FakeProp::String8(PR_DISPLAY_NAME, "Team")});
    OpenFake(*book_);
    // Drops the calls made while opening, so the counts and positions below belong to the adding
    // alone.
    book_->wab.Log().Clear();
    driver_->OnNextModal<quillfen::TEditContForm>(
        [](quillfen::TEditContForm *editor) { QTest::mouseClick(editor->OKBtn, Qt::LeftButton); });
    ChooseAddContact();
    QCOMPARE(driver_->Problems(), QStringList());

    QVERIFY(EditContForm->Contact != nullptr);
    // The wrapper hands out the library's own object, which here is the fake's, so its recorded
    // calls can be read.
    auto *created = static_cast<fake::FakePropObject *>(EditContForm->Contact->PropObject());
    std::map<ULONG, std::string> expected;
    // Nothing was typed, yet a new contact gets each of the editor's fields, the display name
    // included, as an empty text.
    for (ULONG tag : EditorTags())
        expected[tag] = "";
    QVERIFY(Sent(*created) == expected);
    QCOMPARE(created->SetPropsCount(), 1);
    QCOMPARE(created->SaveCount(), 1);
    const fake::CallLog &log = book_->wab.Log();
    QCOMPARE(log.Count("CreateEntry"), 1);
    // Created, then written in one call, then saved.
    const std::vector<std::string> calls = log.Texts();
    // Finds the first call of a method, or -1. The dot and the bracket make the name match whole:
    // "SetProps" does not match a longer name that merely contains it.
    auto position = [&calls](const std::string &method) {
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i].find("." + method + "(") != std::string::npos)
                return int(i);
        return -1;
    };
    // Without this check a missing CreateEntry, at -1, would pass the comparison that follows.
    QVERIFY(position("CreateEntry") >= 0);
    QVERIFY(position("CreateEntry") < position("SetProps"));
    QVERIFY(position("SetProps") < position("SaveChanges"));
    // The list was refilled: the new, nameless contact is the last contact row.
    const MainState state{{"Ann", "", "Team"}, true, false, false, -1};
    QCOMPARE(CurrentMainState(), state);
}

void ContactEditorFakeTests::failingOkHandlerStillClosesWithOk_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("newContact");
    QTest::addColumn<bool>("contactAfter");
    QTest::addColumn<QStringList>("rowsAfter");
    QTest::addColumn<int>("selectedAfter");
    // No entry comes into being, so the rows stay as they were, but the selection is lost.
    QTest::newRow("creation refused")
        << "CreateEntry" << int(MAPI_E_NO_ACCESS) << true << false << QStringList{"Ann Lee", "Bob", "Team"} << -1;
    // The entry was created before saving failed, so it remains in the open book and is listed
    // after the other contacts, ahead of the group.
    QTest::newRow("new contact not saved")
        << "SaveChanges" << int(MAPI_E_DISK_FULL) << true << true << QStringList{"Ann Lee", "Bob", "Zed Quinn", "Team"} << -1;
    // The row shows the new name although the library refused it, and stays selected. The same
    // goes for the next case, where the failure comes one call earlier.
    QTest::newRow("existing contact not saved")
        << "SaveChanges" << int(MAPI_E_DISK_FULL) << false << true << QStringList{"Zed Quinn", "Bob", "Team"} << 0;
    QTest::newRow("existing contact not written")
        << "SetProps" << int(MAPI_E_NO_ACCESS) << false << true << QStringList{"Zed Quinn", "Bob", "Team"} << 0;
}

void ContactEditorFakeTests::failingOkHandlerStillClosesWithOk()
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
    // Also selected in the cases that add a contact, so that -1 afterwards shows the selection was
    // dropped.
    ClickRow(0);
    // Remembered to check later that the editor kept the same object through the failure.
    wab::TWABContact *const edited = CurrentWAB->Contacts(0);

    ModalDriver::ErrorBox box;
    bool editorOpenWhenReported = false;
    driver_->OnNextModal<quillfen::TEditContForm>([&](quillfen::TEditContForm *editor) {
        editor->FirstNameEd->selectAll();
        QTest::keyClicks(editor->FirstNameEd, "Zed");
        editor->LastNameEd->selectAll();
        QTest::keyClicks(editor->LastNameEd, "Quinn");
        // Set after the typing and just before OK, so that opening the book and filling the editor
        // are not affected.
        book_->wab.Log().FailCall(failing.toStdString(), HRESULT(status));
        // Scheduled from within the editor's own answer, because the message box opens during the
        // OK click below and holds that click until it is closed.
        driver_->OnNextModal<QMessageBox>([&](QMessageBox *message) {
            // Has to be read while the message is up; after the click the editor closes.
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
    QVERIFY(!EditContForm->isVisible());
    QCOMPARE(EditContForm->ModalResult(), forms::mrOk);
    // The program's own title, not the test executable's name.
    QCOMPARE(box.caption, QStringLiteral("Quillfen"));
    QCOMPARE(box.text, ErrorText(HRESULT(status)));
    QVERIFY(box.critical);
    QCOMPARE(EditContForm->Contact != nullptr, contactAfter);
    if (!newContact)
        QCOMPARE(EditContForm->Contact, edited);
    // Two contacts to begin with; a third when a new one was created, even if it could not be
    // saved.
    QCOMPARE(CurrentWAB->ContactCount(), newContact && contactAfter ? 3 : 2);
    const bool selected = selectedAfter >= 0;
    const MainState expected{rowsAfter, true, selected, selected, selectedAfter};
    QCOMPARE(CurrentMainState(), expected);
}


int main(int argc, char **argv)
{
    // Must exist before the tests run, since init() reaches it through App(). The result of qExec
    // is the exit code, 0 when the tests passed.
    forms::TApplication application(argc, argv);
    ContactEditorFakeTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "ContactEditorFakeTests.moc"
