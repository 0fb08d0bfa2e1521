// The member selection window over the recording fake library: entries without a
// display name, and contacts never saved.

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "AppHarness.h"
#include "Application.h"
#include "EditCont.h"
#include "EditGroup.h"
#include "FakeTesting.h"
#include "FakeWab.h"
#include "FakeWabLibrary.h"
#include "Fonts.h"
#include "GroupTesting.h"
#include "ListBox.h"
#include "Main.h"
#include "SelGrMemb.h"
#include "StatusMessages.h"
#include "WabApi.h"
#include "WabObj.h"

using namespace testing_app;
using quillfen::CurrentWAB;
using quillfen::EditGroupForm;
using quillfen::SelGrMembForm;
using quillfen::TEditGroupForm;
using quillfen::TSelGrMembForm;

using Contact = FakeContact;

// Drives the member selection window over a recording fake address book, to pin down how it treats
// entries without a display name and contacts that were never saved. One test shows the window on
// its own through ShowSelection, over an address book object it creates itself; the other opens
// the book in the main window and goes through the group editor. The modal driver runs callbacks
// inside the windows, so each callback is registered before the call that shows its window. init
// builds folder, fake book, library and windows in that order, and cleanup takes them down in
// reverse while counting what was not given back.
class MemberPickerFakeTests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void selectionWithNamelessEntries_data();
    void selectionWithNamelessEntries();
    void pickerRefusesContactsNeverSaved();

private:
    // The two lists and the OK state are read before any pick, openAfterEnter after it; result is
    // what ShowModal returned.
    struct SelectionSeen {
        QStringList left;
        QStringList right;
        bool okEnabled = false;
        bool openAfterEnter = false;
        int result = -1;
        QString error; // the text of an error reported while showing
        bool errorWhileOpen = false;
    };

    void Open();
    // Shows the selection window on its own over the working list members; with
    // pickAnn, adds Ann with "->" and presses Enter before cancelling what is still open.
    SelectionSeen ShowSelection(wab::TWAB &wab, platform::ObjectList<wab::TWABContact> &members, bool expectError,
                                bool pickAnn);

    // Each of the next members leans on those above it: the library takes the folder's path and
    // the book's wab, and the windows come last. Keep the order, as members are destroyed in
    // reverse.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<FakeBook> book_;
    std::unique_ptr<fake::FakeWabLibrary> library_;
    std::unique_ptr<Windows> windows_;
    ModalDriver driver_;
};

void MemberPickerFakeTests::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    book_ = std::make_unique<FakeBook>();
    library_ = std::make_unique<fake::FakeWabLibrary>(dir_->path().toStdString(), book_->wab);
    windows_ = std::make_unique<Windows>(*App());
}

void MemberPickerFakeTests::cleanup()
{
    QCOMPARE(driver_.Problems(), QStringList());
    QVERIFY(!driver_.Waiting());
    // EditGroupForm is dereferenced here, so this check has to come before the windows go.
    QCOMPARE(EditGroupForm->WorkMembers.get(), nullptr);
    windows_.reset();
    QCOMPARE(CurrentWAB, nullptr);
    wab::FinalizeWabObj();
    wab::FinalizeWabApi();
    // Everything the windows and the access layer were handed is given back.
    QCOMPARE(book_->wab.LiveBlocks(), 0);
    // Blocks must already be back at this point, while objects are counted only after Forget and
    // ReleaseAll.
    book_->Forget();
    book_->wab.ReleaseAll();
    QCOMPARE(book_->wab.LiveObjects(), 0);
    library_.reset();
    book_.reset();
    dir_.reset();
}

void MemberPickerFakeTests::Open()
{
    OpenBook(driver_, dir_->filePath(QStringLiteral("fake.wab")));
    QVERIFY(CurrentWAB != nullptr);
}

void MemberPickerFakeTests::selectionWithNamelessEntries_data()
{
    // Whether the book has a contact without a display name (between Ann and Bob), and
    // whether the working list holds one (after Bob); what the window shows then and
    // whether OK can be pressed.
    QTest::addColumn<bool>("namelessContact");
    QTest::addColumn<bool>("namelessMember");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QStringList>("right");
    QTest::addColumn<bool>("okEnabled");
    QTest::newRow("none") << false << false << QStringList{"Ann", "Bob"} << QStringList{"Bob"} << true;
    // The nameless contact comes between Ann and Bob, so the left list ends after Ann and Bob is
    // missing. The right list is still filled and OK works.
    QTest::newRow("left stops, right complete") << true << false << QStringList{"Ann"} << QStringList{"Bob"} << true;
    // The nameless member comes after Bob, so the right list shows Bob but is incomplete, and OK
    // stays disabled.
    QTest::newRow("right stops") << false << true << QStringList{"Ann", "Bob"} << QStringList{"Bob"} << false;
    QTest::newRow("both stop") << true << true << QStringList{"Ann"} << QStringList{"Bob"} << false;
}

void MemberPickerFakeTests::selectionWithNamelessEntries()
{
    QFETCH(bool, namelessContact);
    QFETCH(bool, namelessMember);
    QFETCH(QStringList, left);
    QFETCH(QStringList, right);
    QFETCH(bool, okEnabled);
    book_->Named("Ann");
    if (namelessContact)
        book_->Nameless(true);
    const Contact bob = book_->Named("Bob");
    // Members(0) is Bob and Members(1) the nameless entry. Nameless(false) adds nothing to the
    // contacts: the row "none" still expects just Ann and Bob on the left.
    book_->Group("Team", {bob, book_->Nameless(false)});

    // The window on its own, over an address book object of the test's.
    wab::TWAB wab(dir_->filePath(QStringLiteral("fake.wab")).toStdString());
    wab::TWABDistList &team = *wab.DistLists(0);
    platform::ObjectList<wab::TWABContact> members;
    members.Add(team.Members(0));
    if (namelessMember)
        members.Add(team.Members(1));
    const QStringList workingBefore = ContactNames(members);

    // An earlier showing over another working list; its lines must not survive.
    platform::ObjectList<wab::TWABContact> earlier;
    earlier.Add(wab.Contacts(0));
    earlier.Add(wab.Contacts(0));
    // Both earlier members are named, so an error here can come only from the book's nameless
    // contact. The same contact twice gives two lines, as showing does not merge repeats.
    const SelectionSeen first = ShowSelection(wab, earlier, namelessContact, false);
    QCOMPARE(first.right, (QStringList{"Ann", "Ann"}));

    const bool expectError = namelessContact || namelessMember;
    const SelectionSeen seen = ShowSelection(wab, members, expectError, true);
    // The showing goes on after the error.
    QCOMPARE(seen.error, expectError ? QStringLiteral("Invalid variant type conversion.") : QString());
    QCOMPARE(seen.errorWhileOpen, expectError);
    QCOMPARE(seen.left, left);
    QCOMPARE(seen.right, right);
    QCOMPARE(seen.okEnabled, okEnabled);
    // Enter presses OK only when it is enabled; otherwise Cancel closes the window.
    QCOMPARE(seen.openAfterEnter, !okEnabled);
    QCOMPARE(seen.result, okEnabled ? forms::mrOk : forms::mrCancel);
    // In the row "none" the right list starts as Bob, "->" appends Ann, and OK writes back Bob,
    // Ann. With OK disabled the showing ends through Cancel and the list keeps its names.
    QCOMPARE(ContactNames(members), okEnabled ? (QStringList{"Bob", "Ann"}) : workingBefore);
}

MemberPickerFakeTests::SelectionSeen MemberPickerFakeTests::ShowSelection(wab::TWAB &wab,
                                                                        platform::ObjectList<wab::TWABContact> &members,
                                                                        bool expectError, bool pickAnn)
{
    SelectionSeen seen;
    // The window works on the caller's objects through these two pointers, so both are set before
    // ShowModal.
    SelGrMembForm->WAB = &wab;
    SelGrMembForm->WorkMembers = &members;
    auto look = [&seen, pickAnn](TSelGrMembForm *s) {
        // Read before the pick below, so that they tell what the showing itself produced.
        seen.left = Lines(*s->AllContactsLB);
        seen.right = Lines(*s->SelContactsLB);
        seen.okEnabled = s->OKBtn->isEnabled();
        if (pickAnn) {
            SelectLines(*s->AllContactsLB, {"Ann"});
            QTest::mouseClick(s->SelectBtn, Qt::LeftButton);
            PressEnterIn(s->AllContactsLB);
        }
        seen.openAfterEnter = s->isVisible();
        // A disabled OK leaves the window open after Enter, and ShowModal would not return until
        // something closes it.
        if (s->isVisible())
            QTest::mouseClick(s->CancelBtn, Qt::LeftButton);
    };
    ReportedError error;
    // The error is reported during the showing, ahead of look, so look is registered by the
    // follow-up step; without an error it is registered directly.
    if (expectError)
        ExpectErrorWhileOpen(driver_, SelGrMembForm, error, [this, look] { driver_.OnNextModal<TSelGrMembForm>(look); });
    else
        driver_.OnNextModal<TSelGrMembForm>(look);
    seen.result = SelGrMembForm->ShowModal();
    seen.error = error.seen ? error.text : QString();
    seen.errorWhileOpen = error.windowOpen;
    // The form lives on after the caller's objects are gone, so it must not keep pointers to them.
    SelGrMembForm->WAB = nullptr;
    SelGrMembForm->WorkMembers = nullptr;
    return seen;
}

// Picks an unsaved and a saved contact in one go: Zed is refused with an error, Bob is still
// added, and only Bob joins Ann in the group.
void MemberPickerFakeTests::pickerRefusesContactsNeverSaved()
{
    const Contact ann = book_->Named("Ann");
    book_->Named("Bob");
    book_->Group("Team", {ann});
    Open();
    // "Add Contact..." whose save fails leaves an unsaved contact in the main list.
    ReportedError saveError;
    driver_.OnNextModal<quillfen::TEditContForm>([&](quillfen::TEditContForm *contactEditor) {
        QTest::keyClicks(contactEditor->FirstNameEd, "Zed");
        // Set up before OK is clicked, because the save happens within that click.
        book_->wab.Log().FailCall("SaveChanges", MAPI_E_DISK_FULL);
        ExpectErrorWhileOpen(driver_, contactEditor, saveError);
        QTest::mouseClick(contactEditor->OKBtn, Qt::LeftButton);
    });
    ChooseAddContact();
    QVERIFY(saveError.seen);
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann", "Bob", "Zed", "Team"}));

    ReportedError refusal;
    QStringList right;
    UseGroupEditor(driver_, [&](TEditGroupForm *editor) {
        driver_.OnNextModal<TSelGrMembForm>([&](TSelGrMembForm *s) {
            SelectLines(*s->AllContactsLB, {"Zed", "Bob"});
            // The error comes up inside the click on "->", so its handler has to be waiting
            // beforehand.
            ExpectErrorWhileOpen(driver_, s, refusal);
            QTest::mouseClick(s->SelectBtn, Qt::LeftButton);
            right = Lines(*s->SelContactsLB);
            QTest::mouseClick(s->OKBtn, Qt::LeftButton);
        });
        QTest::mouseClick(editor->SelectBtn, Qt::LeftButton);
    }, true);
    // Rows count from 0 and groups follow the contacts: Ann, Bob, Zed, Team, so Team is row 3.
    EditGroupRow(3);
    QVERIFY(refusal.seen);
    QVERIFY(refusal.windowOpen);
    QCOMPARE(refusal.text, NotSavedText("Zed"));
    QCOMPARE(right, (QStringList{"Ann", "Bob"}));
    QCOMPARE(MemberNames(*CurrentWAB->DistLists(0)), (QStringList{"Ann", "Bob"}));
}


int main(int argc, char **argv)
{
    // Qt widgets need an application object, so it is created before the tests and, being declared
    // first, destroyed after them.
    forms::TApplication application(argc, argv);
    MemberPickerFakeTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "MemberPickerFakeTests.moc"
