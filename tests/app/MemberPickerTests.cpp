// The member selection window over the real address book library, on temporary files
// and test hives, opened from the group editor as a user does.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <vector>

#include "AppHarness.h"
#include "Application.h"
#include "EditGroup.h"
#include "GroupTesting.h"
#include "ListBox.h"
#include "Main.h"
#include "ObjectList.h"
#include "SelGrMemb.h"
#include "WabApi.h"
#include "WabObj.h"

using namespace testing_app;
using quillfen::CurrentWAB;
using quillfen::EditGroupForm;
using quillfen::MainForm;
using quillfen::SelGrMembForm;
using quillfen::TEditGroupForm;
using quillfen::TSelGrMembForm;

// Checks the member selection window as a user meets it: layout, moving lines between the lists,
// cancelling, equal names, an empty book and the starting focus. Most tests seed a book file, open
// it and nest callbacks: the one given to UseGroupEditor runs in the group editor, registers
// another for the selection window, and clicks the button that shows it. The callbacks run only
// once EditGroupRow or ChooseAddGroup opens the editor at the end. They mostly copy what they see
// into locals of the test, which are compared after the windows have closed. init and cleanup give
// each test its own library session.
class MemberPickerTests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void selectionLayout();
    void selectionWindowLists();
    void selectionExtendedSelection();
    void selectionCancelKeepsTheWorkingList_data();
    void selectionCancelKeepsTheWorkingList();
    void sameNameTwoObjects();
    void bookWithoutContacts();
    void everyShowingStartsInTheListOfAllContacts();

private:
    void OpenSeeded(const std::vector<std::string> &contacts, const std::vector<SeedGroup> &groups);

    RealLibrarySession session_;
    // Set anew by init to a path in the session's folder; sameNameTwoObjects uses it to open the
    // same file a second time.
    QString book_;
    ModalDriver driver_;
};

void MemberPickerTests::init()
{
    session_.Start();
    book_ = session_.Folder().File(QStringLiteral("Book.wab"));
}

void MemberPickerTests::cleanup()
{
    QCOMPARE(driver_.Problems(), QStringList());
    QVERIFY(!driver_.Waiting());
    // No working list may stay attached to either window after a test. The forms are reached
    // through global pointers, so this comes before the session is finished.
    if (EditGroupForm != nullptr) {
        QCOMPARE(EditGroupForm->WorkMembers.get(), nullptr);
        QCOMPARE(SelGrMembForm->WorkMembers, nullptr);
    }
    session_.Finish();
}

// The file is seeded first and opened second, so the window finds the contacts and groups in the
// book. The final check guards the uses of CurrentWAB in the tests.
void MemberPickerTests::OpenSeeded(const std::vector<std::string> &contacts, const std::vector<SeedGroup> &groups)
{
    SeedNames(book_, contacts, groups);
    OpenBook(driver_, book_);
    QVERIFY(CurrentWAB != nullptr);
}

void MemberPickerTests::selectionLayout()
{
    // The form is examined without being shown and without a book, so the lists are empty and only
    // the fixed properties count.
    TSelGrMembForm &s = *SelGrMembForm;
    QCOMPARE(s.windowTitle(), QStringLiteral("Select Group Members"));
    QCOMPARE(s.size(), QSize(473, 393));
    // A width of -1 marks a label that takes its size from its text. For Label1 with {8, 8, -1,
    // -1} only the position 8, 8 is compared, and the width is checked against the size hint and
    // the 209 pixels of the list below.
    struct Place {
        QWidget *control;
        QRect rect;
        QString caption;
    };
    const std::vector<Place> places = {
        {s.Label1, {8, 8, -1, -1}, "All contacts:"},
        {s.Label2, {256, 8, -1, -1}, "Selected contacts:"},
        {s.AllContactsLB, {8, 24, 209, 321}, ""},
        {s.SelContactsLB, {256, 24, 209, 321}, ""},
        {s.SelectBtn, {224, 32, 25, 25}, "->"},
        {s.UnselBtn, {224, 72, 25, 25}, "<-"},
        {s.OKBtn, {104, 357, 75, 21}, "OK"},
        {s.CancelBtn, {296, 357, 75, 21}, "Cancel"},
    };
    for (const Place &place : places) {
        QCOMPARE(place.control->parentWidget(), static_cast<QWidget *>(&s));
        if (place.rect.width() < 0) {
            QCOMPARE(place.control->pos(), place.rect.topLeft());
            QCOMPARE(qobject_cast<QLabel *>(place.control)->text(), place.caption);
            // The whole caption fits above its list.
            QVERIFY(place.control->width() <= 209);
            QCOMPARE(place.control->width(), place.control->sizeHint().width());
        } else {
            QCOMPARE(place.control->geometry(), place.rect);
        }
        // The cast gives null for the two lists, so their empty captions are not compared.
        if (auto *button = qobject_cast<QPushButton *>(place.control))
            QCOMPARE(button->text(), place.caption);
    }
    for (forms::TListBox *list : {s.AllContactsLB, s.SelContactsLB}) {
        QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(RowHeight(*list), forms::TListBox::ItemHeight);
        QVERIFY(!list->OnDrawItem);
        QVERIFY(list->ShowAccelChar);
    }
    QVERIFY(s.OKBtn->isDefault());
    // The order in which Tab visits the controls, starting from the list of all contacts.
    // everyShowingStartsInTheListOfAllContacts relies on it: UnselBtn is five steps from the
    // start.
    const QList<QWidget *> expected = {s.AllContactsLB, s.SelContactsLB, s.OKBtn, s.CancelBtn, s.SelectBtn, s.UnselBtn};
    QCOMPARE(TabChain(&s, s.AllContactsLB), expected);
}


void MemberPickerTests::selectionWindowLists()
{
    OpenSeeded(FourContacts, TwoGroups);
    // act works on the open window, and right is the whole expected right list afterwards. The
    // steps share one showing, so each starts from the lines the previous one left; reordering
    // them changes the expected lists.
    struct Step {
        const char *what;
        std::function<void(TSelGrMembForm *)> act;
        QStringList right;
    };
    const std::vector<Step> steps = {
        {"showing", [](TSelGrMembForm *) {}, {"Ann Lee", "Cy Moss"}},
        {"-> with nothing selected", [](TSelGrMembForm *s) { QTest::mouseClick(s->SelectBtn, Qt::LeftButton); },
         {"Ann Lee", "Cy Moss"}},
        {"<- with nothing selected", [](TSelGrMembForm *s) { QTest::mouseClick(s->UnselBtn, Qt::LeftButton); },
         {"Ann Lee", "Cy Moss"}},
        {"-> twice", [](TSelGrMembForm *s) {
             // The lines are added in list order, Ann before Bob, whatever the order of the names
             // here. They stay selected after the first click, so the second adds both again: the
             // right list takes repeats and grows from two lines to six.
             SelectLines(*s->AllContactsLB, {"Bob Ray", "Ann Lee"});
             QTest::mouseClick(s->SelectBtn, Qt::LeftButton);
             QTest::mouseClick(s->SelectBtn, Qt::LeftButton);
         }, {"Ann Lee", "Cy Moss", "Ann Lee", "Bob Ray", "Ann Lee", "Bob Ray"}},
        {"<- on two lines", [](TSelGrMembForm *s) {
             // Of the six lines, 0 is the first Ann Lee and 3 the first Bob Ray. Removal goes by
             // line and not by contact, so the later Ann Lee and Bob Ray lines stay.
             ClickLine(*s->SelContactsLB, 0);
             ClickLine(*s->SelContactsLB, 3, Qt::ControlModifier);
             QTest::mouseClick(s->UnselBtn, Qt::LeftButton);
         }, {"Cy Moss", "Ann Lee", "Ann Lee", "Bob Ray"}},
    };
    // Wrong steps are collected as text and not compared on the spot: a failed QCOMPARE returns
    // from the callback, which would skip the remaining steps and the Enter that closes the
    // window.
    QStringList problems;
    QStringList left;
    QStringList workingAfter;
    UseGroupEditor(driver_, [&](TEditGroupForm *editor) {
        driver_.OnNextModal<TSelGrMembForm>([&](TSelGrMembForm *s) {
            QCOMPARE(s->WAB, CurrentWAB);
            QCOMPARE(s->WorkMembers, editor->WorkMembers.get());
            for (const Step &step : steps) {
                step.act(s);
                if (Lines(*s->SelContactsLB) != step.right)
                    problems << QStringLiteral("%1: [%2]").arg(step.what, Lines(*s->SelContactsLB).join(", "));
                // The left list and the working list do not move before OK.
                if (Lines(*s->AllContactsLB) != QStringList{"Ann Lee", "Bob Ray", "Cy Moss", "Dee Fox"} ||
                    ContactNames(*editor->WorkMembers) != QStringList{"Ann Lee", "Cy Moss"})
                    problems << QStringLiteral("%1 moved the left or the working list").arg(step.what);
            }
            // Each line carries its contact: the same object on both sides.
            if (s->SelContactsLB->Object(1) != s->AllContactsLB->Object(0))
                problems << QStringLiteral("a copied line carries another object");
            // Enter in a list should reach the default button, OK. If it does not, Cancel closes
            // the window, so that the editor's click can return and the problem gets reported.
            PressEnterIn(s->SelContactsLB);
            if (s->isVisible()) {
                problems << QStringLiteral("Enter in a list did not press OK");
                QTest::mouseClick(s->CancelBtn, Qt::LeftButton);
            }
        });
        // The click returns only when the selection window has closed, so the working list read
        // next is the one OK left behind.
        QTest::mouseClick(editor->SelectBtn, Qt::LeftButton);
        // The right list ended as Cy, Ann, Ann, Bob. Both Ann lines carry one object, so OK makes
        // three members of the four lines.
        workingAfter = ContactNames(*editor->WorkMembers);
    }, false);
    EditGroupRow(FriendsRow);
    QCOMPARE(problems, QStringList());
    // Enter pressed OK: distinct objects in the order of their first line.
    QCOMPARE(workingAfter, (QStringList{"Cy Moss", "Ann Lee", "Bob Ray"}));
    QCOMPARE(SelGrMembForm->ModalResult(), forms::mrOk);
}


// The editor is opened for a new group, so the right list starts empty and ends up with exactly
// the picked lines: 0 to 3 by Shift, less 2 by Control, gives 0, 1 and 3.
void MemberPickerTests::selectionExtendedSelection()
{
    OpenSeeded(FourContacts, TwoGroups);
    QStringList right;
    UseGroupEditor(driver_, [&](TEditGroupForm *editor) {
        driver_.OnNextModal<TSelGrMembForm>([&](TSelGrMembForm *s) {
            forms::TListBox &all = *s->AllContactsLB;
            ClickLine(all, 0);
            ClickLine(all, 3, Qt::ShiftModifier);         // Ann to Dee
            ClickLine(all, 2, Qt::ControlModifier);       // without Cy
            QTest::mouseClick(s->SelectBtn, Qt::LeftButton);
            right = Lines(*s->SelContactsLB);
            QTest::mouseClick(s->CancelBtn, Qt::LeftButton);
        });
        QTest::mouseClick(editor->SelectBtn, Qt::LeftButton);
    }, false);
    ChooseAddGroup();
    QCOMPARE(right, (QStringList{"Ann Lee", "Bob Ray", "Dee Fox"}));
}


void MemberPickerTests::selectionCancelKeepsTheWorkingList_data()
{
    // The column holds a keyword that the test turns into one of three ways out; a value other
    // than "cancel" or "escape" ends in close().
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("Esc") << "escape";
    QTest::newRow("close box") << "close";
}


// The right list is turned from Ann Lee, Cy Moss into Dee Fox alone before the window is left, so
// a write back to the working list would show up in the names.
void MemberPickerTests::selectionCancelKeepsTheWorkingList()
{
    QFETCH(QString, how);
    OpenSeeded(FourContacts, TwoGroups);
    QStringList working;
    // These starting values match none of the expected results, so a callback that never ran fails
    // the comparisons at the end.
    int selected = -2;
    int result = -1;
    UseGroupEditor(driver_, [&](TEditGroupForm *editor) {
        // Selects the second line beforehand, as a mark that must survive the cancelled showing.
        ClickLine(*editor->ContactsLB, 1);
        driver_.OnNextModal<TSelGrMembForm>([&how](TSelGrMembForm *s) {
            SelectLines(*s->SelContactsLB, {"Ann Lee", "Cy Moss"});
            QTest::mouseClick(s->UnselBtn, Qt::LeftButton);
            SelectLines(*s->AllContactsLB, {"Dee Fox"});
            QTest::mouseClick(s->SelectBtn, Qt::LeftButton);
            if (how == "cancel")
                QTest::mouseClick(s->CancelBtn, Qt::LeftButton);
            else if (how == "escape")
                QTest::keyClick(s, Qt::Key_Escape);
            else
                s->close();
        });
        QTest::mouseClick(editor->SelectBtn, Qt::LeftButton);
        result = SelGrMembForm->ModalResult();
        working = ContactNames(*editor->WorkMembers);
        // No refill: the selection of the editor's list is still there.
        selected = editor->ContactsLB->ItemIndex();
    }, true);
    EditGroupRow(FriendsRow);
    QCOMPARE(result, forms::mrCancel);
    QCOMPARE(working, (QStringList{"Ann Lee", "Cy Moss"}));
    QCOMPARE(selected, 1);
    // The group in the book is compared as well as the working list, once the editor has closed.
    QCOMPARE(Membership("Friends"), QStringLiteral("Ann Lee, Cy Moss"));
}


// Contacts are told apart by object and not by name: two contacts called Sam Roe both become
// members, whereas repeated lines of one contact are merged on OK.
void MemberPickerTests::sameNameTwoObjects()
{
    OpenSeeded({"Sam Roe", "Sam Roe", "Tia Vo"}, {});
    QStringList right;
    UseGroupEditor(driver_, [&](TEditGroupForm *editor) {
        TypeInto(editor->DisplayNameEd, "Sams");
        driver_.OnNextModal<TSelGrMembForm>([&](TSelGrMembForm *s) {
            ClickLine(*s->AllContactsLB, 0);
            ClickLine(*s->AllContactsLB, 1, Qt::ControlModifier);
            QTest::mouseClick(s->SelectBtn, Qt::LeftButton);
            right = Lines(*s->SelContactsLB);
            QTest::mouseClick(s->OKBtn, Qt::LeftButton);
        });
        QTest::mouseClick(editor->SelectBtn, Qt::LeftButton);
    }, true);
    ChooseAddGroup();
    QCOMPARE(right, (QStringList{"Sam Roe", "Sam Roe"}));
    wab::TWABDistList *group = GroupNamed("Sams");
    QVERIFY(group != nullptr);
    QCOMPARE(group->MemberCount(), 2);
    // Comparing pointers shows that the members are the two different contacts; their names alone
    // could not tell one contact added twice from two.
    QCOMPARE(group->Members(0), CurrentWAB->Contacts(0));
    QCOMPARE(group->Members(1), CurrentWAB->Contacts(1));
    // Opening the file again shows that both members were written to it. group came from the book
    // as it was opened before, so it is not used past this point.
    OpenBook(driver_, book_);
    QCOMPARE(Membership("Sams"), QStringLiteral("Sam Roe, Sam Roe"));
}


// With no contacts both lists are empty, yet OK still closes the window and the group is created
// without members.
void MemberPickerTests::bookWithoutContacts()
{
    OpenSeeded({}, {});
    // Filled with a marker because empty lists are expected: without it, a window that never
    // opened would pass unnoticed.
    QStringList left = {"not seen"};
    QStringList right = {"not seen"};
    UseGroupEditor(driver_, [&](TEditGroupForm *editor) {
        TypeInto(editor->DisplayNameEd, "Nobody");
        driver_.OnNextModal<TSelGrMembForm>([&](TSelGrMembForm *s) {
            left = Lines(*s->AllContactsLB);
            right = Lines(*s->SelContactsLB);
            QTest::mouseClick(s->OKBtn, Qt::LeftButton);
        });
        QTest::mouseClick(editor->SelectBtn, Qt::LeftButton);
        QCOMPARE(editor->WorkMembers->Count(), 0);
    }, true);
    ChooseAddGroup();
    QCOMPARE(left, QStringList());
    QCOMPARE(right, QStringList());
    QCOMPARE(CurrentMainState().rows, QStringList{"Nobody"});
    QCOMPARE(CurrentWAB->DistLists(0)->MemberCount(), 0);
}

void MemberPickerTests::everyShowingStartsInTheListOfAllContacts()
{
    OpenSeeded(FourContacts, TwoGroups);
    QWidget *endedIn = nullptr;
    QWidget *startedIn = nullptr;
    QStringList right;
    UseGroupEditor(driver_, [&](TEditGroupForm *editor) {
        // A first use ends on "<-".
        driver_.OnNextModal<TSelGrMembForm>([&endedIn](TSelGrMembForm *s) {
            // Key presses go to the widget that has the focus, so the window must have it before
            // the first Tab.
            AwaitFocusIn(s);
            // Starting in the list of all contacts, the Tabs reach the selected list, OK, Cancel,
            // "->" and, with the fifth, "<-".
            for (int i = 0; i < 5; ++i)
                PressKey(Qt::Key_Tab);
            endedIn = QApplication::focusWidget();
            PressKey(Qt::Key_Escape);
        });
        // Returns once Escape has closed the first showing, so the callback registered next
        // belongs to the second showing of the same form.
        QTest::mouseClick(editor->SelectBtn, Qt::LeftButton);
        // The next starts in the list of all contacts: Down, "->" by keyboard, Enter.
        driver_.OnNextModal<TSelGrMembForm>([&](TSelGrMembForm *s) {
            AwaitFocusIn(s);
            startedIn = QApplication::focusWidget();
            // Down acts on the list only if the focus is there. It selects Ann Lee, and the click
            // on "->" then adds her as a third line.
            PressKey(Qt::Key_Down);
            QTest::mouseClick(s->SelectBtn, Qt::LeftButton);
            right = Lines(*s->SelContactsLB);
            PressEnterIn(s->AllContactsLB);
        });
        QTest::mouseClick(editor->SelectBtn, Qt::LeftButton);
    }, false);
    EditGroupRow(FriendsRow);
    QCOMPARE(endedIn, static_cast<QWidget *>(SelGrMembForm->UnselBtn));
    QCOMPARE(startedIn, static_cast<QWidget *>(SelGrMembForm->AllContactsLB));
    // Ann Lee and Cy Moss are the group's own members, unchanged by the first showing; the last
    // Ann Lee is the one just added.
    QCOMPARE(right, (QStringList{"Ann Lee", "Cy Moss", "Ann Lee"}));
}

int main(int argc, char **argv)
{
    // Declared before the tests, so it outlives the session and the driver they hold.
    forms::TApplication application(argc, argv);
    MemberPickerTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "MemberPickerTests.moc"
