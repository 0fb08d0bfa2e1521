// The group editor over the real address book library, on temporary files and test
// hives.

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "AppHarness.h"
#include "Application.h"
#include "Controls.h"
#include "DynLib.h"
#include "EditCont.h"
#include "EditGroup.h"
#include "Fonts.h"
#include "GroupTesting.h"
#include "ListBox.h"
#include "Main.h"
#include "Memo.h"
#include "VCardMapping.h"
#include "SelGrMemb.h"
#include "WabApi.h"
#include "WabObj.h"

using namespace testing_app;
using quillfen::CurrentWAB;
using quillfen::EditContForm;
using quillfen::EditGroupForm;
using quillfen::MainForm;
using quillfen::SelGrMembForm;
using quillfen::TEditGroupForm;
using quillfen::TSelGrMembForm;

namespace {

// Reads the boxes in the order of the form's Fields() table, so a text's position identifies its
// field: entry 0 is the group name, entry 3 the email. StoredTexts walks the same table, which
// makes the two lists directly comparable.
QStringList BoxTexts(const TEditGroupForm &editor)
{
    QStringList texts;
    for (const auto &field : editor.Fields())
        texts << forms::ControlText(field.box);
    return texts;
}

// Takes the tags from the global editor form but the values from the group passed in, so it works
// for a group that was never shown. A null value comes out as "<null>", which keeps it apart from
// a stored empty string; groupLackingFieldsGetsThemAll depends on that difference.
QStringList StoredTexts(const wab::TWABDistList &group)
{
    QStringList texts;
    for (const auto &field : EditGroupForm->Fields()) {
        const platform::Variant value = group.GetProp(field.tag);
        texts << (value.IsNull() ? QStringLiteral("<null>") : QString::fromStdString(value.ToText()));
    }
    return texts;
}

// The two buttons that depend on a selected line, kept as one value so that a single comparison
// checks both. SelectBtn and NewContBtn are left out because editorWindowAndTabOrder expects them
// enabled with no group open.
struct Buttons {
    bool edit;
    bool remove;
    friend bool operator==(const Buttons &, const Buttons &) = default;
};

Buttons EditorButtons(const TEditGroupForm &editor)
{
    return {editor.EditBtn->isEnabled(), editor.RemoveBtn->isEnabled()};
}

// A row as the plain drawing paints it: filled, the text vertically centred 2 pixels
// in, with or without "&" underlining the next character.
QImage PlainRow(const forms::TListBox &list, int line, bool mnemonic)
{
    // Only the size of this rectangle is used, so the image is exactly as large as the one
    // ShownRow grabs for the same line. Images of different sizes would never compare equal.
    const QRect rect = list.visualRect(list.model()->index(line, 0));
    QImage image(rect.size(), QImage::Format_RGB32);
    image.fill(list.palette().color(QPalette::Active, QPalette::Base));
    QPainter painter(&image);
    painter.setFont(list.font());
    painter.setPen(list.palette().color(QPalette::Active, QPalette::Text));
    // The mnemonic flag is the only difference between the two drawings. With it "A&nn" shows as
    // "Ann" with an underlined n; without it the ampersand is painted as text.
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | (mnemonic ? Qt::TextShowMnemonic : 0);
    painter.drawText(QRect(2, 0, rect.width() - 2, rect.height()), flags, list.Text(line));
    // Painting ends while the image still belongs to this function, so no painter is active on it
    // when it is returned.
    painter.end();
    return image;
}

QImage ShownRow(forms::TListBox &list, int line)
{
    // Focus and selection go first because a focus frame or a highlight would make the row differ
    // from PlainRow. The caller's selection is lost by this, so a test that needs one must select
    // its line again afterwards.
    list.clearFocus();
    list.SetItemIndex(-1);
    const QRect rect = list.visualRect(list.model()->index(line, 0));
    // visualRect is in viewport coordinates, hence the grab from the viewport and not from the
    // list itself. The conversion gives the same pixel format as PlainRow, which the image
    // comparison needs.
    return list.viewport()->grab(rect).toImage().convertToFormat(QImage::Format_RGB32);
}

// Which drawing a row got: 'u' with "&" underlining, 'l' with "&" shown as it is.
QChar RowDrawing(forms::TListBox &list, int line)
{
    const QImage shown = ShownRow(list, line);
    // The underlined form is tried first, so a name without "&", which looks the same both ways,
    // is reported as 'u'. That is why "Cy" counts as a 'u' in rowDrawing.
    if (shown == PlainRow(list, line, true))
        return QLatin1Char('u');
    if (shown == PlainRow(list, line, false))
        return QLatin1Char('l');
    // A row matching neither drawing gets its own letter, so a wrong font, colour or offset shows
    // up in the compared string instead of passing for one of the two.
    return QLatin1Char('?');
}

// The label of a control: the direct child label of the same parent at labelX, 4
// pixels below the control's top.
QLabel *LabelAt(QWidget *control, int labelX)
{
    // Only direct children are searched, because positions are relative to the parent and a label
    // inside a group box could have the same numbers as one on the form. For MobileEd at y 16 the
    // label has to be at x 16, y 20 in the same box.
    for (QLabel *label : control->parentWidget()->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
        if (label->x() == labelX && label->y() == control->y() + 4)
            return label;
    return nullptr;
}

} // namespace

// Tests the editor by driving the application's global forms, which outlive each test. The pattern
// is to queue a handler with UseGroupEditor and then call ChooseAddGroup or EditGroupRow. The
// handler runs while the editor is open, and the lines after the call see the result. Most checks
// are then repeated after OpenBook, which shows what really reached the file.
class GroupEditorTests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void editorLayout_data();
    void editorLayout();
    void editorWindowAndTabOrder();

    void newGroupWithMembers();
    void existingGroupEdited_data();
    void existingGroupEdited();
    void groupLackingFieldsGetsThemAll();
    void newContactFromTheEditor_data();
    void newContactFromTheEditor();
    void editMemberAndButtonStates();
    void rowDrawing();
    void memoLinesAreCrLfWhateverKeyBrokeThem();
    void removeByKeyboardLeavesTheFocusInTheList();
    void everyShowingStartsInTheGroupName();
    void groupBoxesStandClearOfTheirControls();
    void membershipsReachTheMembersCategories();

private:
    void OpenSeeded(const std::vector<std::string> &contacts, const std::vector<SeedGroup> &groups);

    // Started in init and finished in cleanup, so each test and each data row has a session of its
    // own.
    RealLibrarySession session_;
    // Path of the address book in the session's folder. Tests open it a second time to compare the
    // file with what was in memory.
    QString book_;
    // Shared by all tests, so a handler left over from one would meet the dialogs of the next;
    // cleanup checks that none is waiting.
    ModalDriver driver_;
};

// QTest runs this before each test function, and once for every data row of the functions that
// have rows.
void GroupEditorTests::init()
{
    // The session comes first because the next line asks it for its folder.
    session_.Start();
    book_ = session_.Folder().File(QStringLiteral("Book.wab"));
}

void GroupEditorTests::cleanup()
{
    // Compared with an empty list rather than tested for emptiness, so a failure prints the
    // problems themselves.
    QCOMPARE(driver_.Problems(), QStringList());
    // A handler still waiting here means that a dialog the test counted on never opened.
    QVERIFY(!driver_.Waiting());
    // The working list lives only while the group editor is shown.
    if (EditGroupForm != nullptr) {
        // The editor owns its working list through a smart pointer, while the selection window
        // holds only a plain pointer. Both must be cleared when the editor closes, or the second
        // would point at a list that is gone.
        QCOMPARE(EditGroupForm->WorkMembers.get(), nullptr);
        QCOMPARE(SelGrMembForm->WorkMembers, nullptr);
    }
    session_.Finish();
}

// Writes the book to disk first and then opens it through the application, so the tests work on
// what the library read back and not on the objects used for seeding.
void GroupEditorTests::OpenSeeded(const std::vector<std::string> &contacts, const std::vector<SeedGroup> &groups)
{
    SeedNames(book_, contacts, groups);
    OpenBook(driver_, book_);
    QVERIFY(CurrentWAB != nullptr);
}

// One row per control. Places are relative to the direct parent: MobileEd at (80, 16) in GroupBox1
// at (8, 36) is at (88, 52) on the form, in line with DisplayNameEd at x 88. An empty groupBox
// means the control is not inside a group box, and a labelX of -1 means that no label is looked
// for.
void GroupEditorTests::editorLayout_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("groupBox");
    QTest::addColumn<QString>("label"); // the caption for buttons
    QTest::addColumn<int>("labelX");
    QTest::newRow("DisplayNameEd") << "DisplayNameEd" << QRect(88, 8, 249, 21) << "" << "Group name:" << 16;
    QTest::newRow("MobileEd") << "MobileEd" << QRect(80, 16, 153, 21) << "Group Details:" << "Mobile:" << 16;
    QTest::newRow("PhoneEd") << "PhoneEd" << QRect(80, 40, 153, 21) << "Group Details:" << "Phone:" << 16;
    QTest::newRow("EmailEd") << "EmailEd" << QRect(80, 64, 153, 21) << "Group Details:" << "Email:" << 16;
    QTest::newRow("HomePageEd") << "HomePageEd" << QRect(80, 88, 153, 21) << "Group Details:" << "Home page:" << 16;
    QTest::newRow("NotesMem") << "NotesMem" << QRect(80, 116, 153, 57) << "Group Details:" << "Notes:" << 16;
    QTest::newRow("HomeAddrStreetEd") << "HomeAddrStreetEd" << QRect(304, 16, 153, 53) << "Group Details:" << "Street:" << 248;
    QTest::newRow("HomeAddrCityEd") << "HomeAddrCityEd" << QRect(304, 72, 153, 21) << "Group Details:" << "City:" << 248;
    QTest::newRow("HomeAddrStateEd") << "HomeAddrStateEd" << QRect(304, 96, 153, 21) << "Group Details:" << "State:" << 248;
    QTest::newRow("HomeAddrPostalEd") << "HomeAddrPostalEd" << QRect(304, 120, 153, 21) << "Group Details:" << "Postal:" << 248;
    QTest::newRow("HomeAddrContryEd") << "HomeAddrContryEd" << QRect(304, 144, 153, 21) << "Group Details:" << "Country:" << 248;
    QTest::newRow("GroupBox1") << "GroupBox1" << QRect(8, 36, 465, 181) << "" << "" << -1;
    QTest::newRow("GroupBox2") << "GroupBox2" << QRect(8, 224, 465, 177) << "" << "" << -1;
    QTest::newRow("ContactsLB") << "ContactsLB" << QRect(16, 16, 329, 153) << "Group Members:" << "" << -1;
    // From here the fourth column holds the button's caption. The -1 is not read for these rows,
    // since editorLayout takes its button branch before it looks at labelX.
    QTest::newRow("SelectBtn") << "SelectBtn" << QRect(360, 24, 89, 21) << "Group Members:" << "Select Members" << -1;
    QTest::newRow("NewContBtn") << "NewContBtn" << QRect(360, 56, 89, 21) << "Group Members:" << "New Contact..." << -1;
    QTest::newRow("EditBtn") << "EditBtn" << QRect(360, 88, 89, 21) << "Group Members:" << "Edit..." << -1;
    QTest::newRow("RemoveBtn") << "RemoveBtn" << QRect(360, 120, 89, 21) << "Group Members:" << "Remove" << -1;
    QTest::newRow("OKBtn") << "OKBtn" << QRect(104, 416, 75, 21) << "" << "OK" << -1;
    QTest::newRow("CancelBtn") << "CancelBtn" << QRect(304, 416, 75, 21) << "" << "Cancel" << -1;
}

void GroupEditorTests::editorLayout()
{
    QFETCH(QString, control);
    QFETCH(QRect, place);
    QFETCH(QString, groupBox);
    QFETCH(QString, label);
    QFETCH(int, labelX);
    TEditGroupForm &e = *EditGroupForm;
    // Translates the row's control name into the widget. The lookup by at() throws for an unknown
    // name, so a new row in editorLayout_data needs an entry here as well.
    const std::map<QString, QWidget *> controls = {
        {"DisplayNameEd", e.DisplayNameEd}, {"MobileEd", e.MobileEd}, {"PhoneEd", e.PhoneEd},
        {"EmailEd", e.EmailEd}, {"HomePageEd", e.HomePageEd}, {"NotesMem", e.NotesMem},
        {"HomeAddrStreetEd", e.HomeAddrStreetEd}, {"HomeAddrCityEd", e.HomeAddrCityEd},
        {"HomeAddrStateEd", e.HomeAddrStateEd}, {"HomeAddrPostalEd", e.HomeAddrPostalEd},
        {"HomeAddrContryEd", e.HomeAddrContryEd}, {"GroupBox1", e.GroupBox1}, {"GroupBox2", e.GroupBox2},
        {"ContactsLB", e.ContactsLB}, {"SelectBtn", e.SelectBtn}, {"NewContBtn", e.NewContBtn},
        {"EditBtn", e.EditBtn}, {"RemoveBtn", e.RemoveBtn}, {"OKBtn", e.OKBtn}, {"CancelBtn", e.CancelBtn}};
    QWidget *widget = controls.at(control);
    QCOMPARE(widget->geometry(), place);
    // The cast gives null when the parent is not a group box. The next comparison then uses an
    // empty title, which is what the rows for controls outside the boxes expect.
    auto *parentBox = qobject_cast<QGroupBox *>(widget->parentWidget());
    QCOMPARE(parentBox != nullptr ? parentBox->title() : QString(), groupBox);
    if (!groupBox.isEmpty())
        QCOMPARE(widget->parentWidget()->parentWidget(), static_cast<QWidget *>(&e));
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
        QCOMPARE(button->text(), label);
        // The caption fits its button.
        QVERIFY(button->fontMetrics().horizontalAdvance(label) + 8 <= place.width());
    } else if (labelX >= 0) {
        QLabel *found = LabelAt(widget, labelX);
        QVERIFY2(found != nullptr, qPrintable(label));
        QCOMPARE(found->text(), label);
        // right() is the last pixel the label covers, so for a box at x 88 the label may reach
        // pixel 87 but not 88.
        QVERIFY2(found->geometry().right() < place.x(), "label overlaps its box");
    }
    // Stands outside the branches above because memos also have labels: NotesMem and
    // HomeAddrStreetEd get the label checks as well as this one.
    if (auto *memo = dynamic_cast<forms::TMemo *>(widget))
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

void GroupEditorTests::editorWindowAndTabOrder()
{
    TEditGroupForm &e = *EditGroupForm;
    QCOMPARE(e.windowTitle(), QStringLiteral("Edit group"));
    // GroupBox1 and GroupBox2 start at x 8 and are 465 wide, so a width of 481 leaves 8 pixels on
    // either side.
    QCOMPARE(e.size(), QSize(481, 450));
    QCOMPARE(e.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(e.GroupBox1->title(), QStringLiteral("Group Details:"));
    QCOMPARE(e.GroupBox2->title(), QStringLiteral("Group Members:"));
    QVERIFY(e.OKBtn->isDefault());
    QVERIFY(!e.CancelBtn->isDefault());
    QCOMPARE(e.ContactsLB->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(RowHeight(*e.ContactsLB), forms::TListBox::ItemHeight);
    QVERIFY(e.SelectBtn->isEnabled());
    QVERIFY(e.NewContBtn->isEnabled());

    // The Fields() table also sets the expected tab order: the text boxes in table order, then the
    // list, its four buttons, OK and Cancel. Moving a field in the table without changing the tab
    // order fails here.
    QList<QWidget *> expected;
    for (const auto &field : e.Fields())
        expected << field.box;
    expected << e.ContactsLB << e.SelectBtn << e.NewContBtn << e.EditBtn << e.RemoveBtn << e.OKBtn << e.CancelBtn;
    QCOMPARE(TabChain(&e, e.DisplayNameEd), expected);

    // Written out by hand rather than taken from the form, because other tests rely on these
    // positions: index 3 is the email, 5 the notes, 7 the city. A reordered table fails here
    // instead of quietly shifting their meaning.
    const std::vector<ULONG> tags = {PR_DISPLAY_NAME,       PR_MOBILE_TELEPHONE_NUMBER,
                                     PR_HOME_TELEPHONE_NUMBER, PR_EMAIL_ADDRESS,
                                     PR_PERSONAL_HOME_PAGE, PR_COMMENT,
                                     PR_HOME_ADDRESS_STREET, PR_HOME_ADDRESS_CITY,
                                     PR_HOME_ADDRESS_STATE_OR_PROVINCE, PR_HOME_ADDRESS_POSTAL_CODE,
                                     PR_HOME_ADDRESS_COUNTRY};
    // Compared before the loop so that indexing Fields() by the size of tags stays in range.
    QCOMPARE(e.Fields().size(), tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i)
        QCOMPARE(e.Fields()[i].tag, tags[i]);
}

void GroupEditorTests::newGroupWithMembers()
{
    OpenSeeded({"Ann Lee", "Bob Ray", "Cy Moss"}, {{"Work", {"Bob Ray"}, {}}});
    // One text per field in Fields() order. Entries 5 and 6 go to the notes and the street, the
    // two memos, and so carry line breaks.
    const QStringList typed = {"Club",     "0170 1",    "030 2",  "club@example.org", "club.example.org",
                               "meets\r\nThursdays", "1 Main St\r\nFlat 2", "Springfield", "ST", "12345", "Freedonia"};

    // A first use leaves text in every box and a member on the list; Cancel creates
    // nothing.
    UseGroupEditor(driver_, [this](TEditGroupForm *editor) {
        for (const auto &field : editor->Fields())
            TypeInto(field.box, QStringLiteral("left over"));
        // The first list names members to take off with "<-", the second holds one inner list for
        // each press of "->", and the flag chooses OK or Cancel in the selection window.
        ChooseMembers(driver_, editor, {{}, {{"Bob Ray"}}, true});
        QCOMPARE(Lines(*editor->ContactsLB), QStringList{"Bob Ray"});
    }, false);
    // Opens the editor the handler above was queued for. The queue must be filled first, because
    // this call comes back only after the editor has closed.
    ChooseAddGroup();
    QCOMPARE(CurrentWAB->DistListCount(), 1);
    // A cancelled new group leaves no group on the form; after OK the same member points at the
    // one created.
    QCOMPARE(EditGroupForm->Group, nullptr);

    QStringList shownBoxes;
    // Starts with a text that cannot be right, because the expected value is an empty list and an
    // untouched variable would otherwise pass.
    QStringList shownLines = {"not seen"};
    QStringList rightAtFirst;
    UseGroupEditor(driver_, [&](TEditGroupForm *editor) {
        shownBoxes = BoxTexts(*editor);
        shownLines = Lines(*editor->ContactsLB);
        for (int i = 0; i < TEditGroupForm::FieldCount; ++i)
            TypeInto(editor->Fields()[std::size_t(i)].box, typed[i]);
        // Cy then Ann: "->" copies in the left list's order.
        driver_.OnNextModal<TSelGrMembForm>([&rightAtFirst](TSelGrMembForm *window) {
            // Recorded before anything is chosen, to show that Bob Ray from the cancelled use has
            // not stayed on the right.
            rightAtFirst = Lines(*window->SelContactsLB);
            QCOMPARE(Lines(*window->AllContactsLB), (QStringList{"Ann Lee", "Bob Ray", "Cy Moss"}));
            SelectLines(*window->AllContactsLB, {"Cy Moss", "Ann Lee"});
            QTest::mouseClick(window->SelectBtn, Qt::LeftButton);
            QTest::mouseClick(window->OKBtn, Qt::LeftButton);
        });
        QTest::mouseClick(editor->SelectBtn, Qt::LeftButton);
        QCOMPARE(Lines(*editor->ContactsLB), (QStringList{"Ann Lee", "Cy Moss"}));
        // Filling the list from the selection window leaves no line selected, so neither Edit nor
        // Remove has a member to act on.
        QCOMPARE(EditorButtons(*editor), (Buttons{false, false}));
    }, true);
    ChooseAddGroup();

    QCOMPARE(shownBoxes, QStringList(TEditGroupForm::FieldCount, QString()));
    QCOMPARE(shownLines, QStringList());
    QCOMPARE(rightAtFirst, QStringList());
    wab::TWABDistList *created = EditGroupForm->Group;
    QVERIFY(created != nullptr);
    QCOMPARE(CurrentWAB->DistListCount(), 2);
    QCOMPARE(CurrentWAB->DistLists(1), created);
    QCOMPARE(MemberNames(*created), (QStringList{"Ann Lee", "Cy Moss"}));
    // Compares pointers, not names: the member has to be the book's own contact object.
    QCOMPARE(created->Members(0), CurrentWAB->Contacts(0));
    QCOMPARE(StoredTexts(*created), typed);
    // Club stands after Work because the new group was appended. Once the file is opened again the
    // groups come in name order and Club is ahead of Work.
    const MainState expected{{"Ann Lee", "Bob Ray", "Cy Moss", "Work", "Club"}, true, false, false, -1};
    QCOMPARE(CurrentMainState(), expected);

    // The file holds exactly that, and the editor shows it when opened on it.
    OpenBook(driver_, book_);
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Bob Ray", "Cy Moss", "Club", "Work"}));
    QCOMPARE(StoredTexts(*GroupNamed("Club")), typed);
    QStringList reopenedBoxes;
    QStringList reopenedLines;
    UseGroupEditor(driver_, [&](TEditGroupForm *editor) {
        reopenedBoxes = BoxTexts(*editor);
        reopenedLines = Lines(*editor->ContactsLB);
    }, false);
    // Three contacts take rows 0 to 2, so Club, the first group, is row 3.
    EditGroupRow(3);
    QCOMPARE(reopenedBoxes, typed);
    QCOMPARE(reopenedLines, (QStringList{"Ann Lee", "Cy Moss"}));
    // Work was never opened in the editor and must keep its one member.
    QCOMPARE(Membership("Work"), QStringLiteral("Bob Ray"));
}

// An existing group, Friends = Ann Lee, Cy Moss, edited in several ways; each case
// gives the editor's lines before it closes, the members afterwards and after
// reopening the file (the file keeps members in the order they joined, so a member
// deleted and added again would come last).
struct EditCase {
    const char *name;
    // Runs while the group editor is open. It is handed the driver so that it can queue handlers
    // for the windows it opens from there.
    std::function<void(ModalDriver &, TEditGroupForm *)> edit;
    // How the group editor is closed: true for OK, false for Cancel.
    bool ok;
    // Order of the working list, where a member added again goes to the end.
    QStringList linesAtClose;
    // Order kept by the group, which can differ from linesAtClose. Ann taken off and chosen again
    // is listed as Cy, Ann but stays Ann, Cy in the group.
    QStringList members;
};

// The table is built once and lives until the program ends, so the index put in a data row still
// means the same case when the test function reads it.
const std::vector<EditCase> &EditCases()
{
    static const std::vector<EditCase> cases = {
        {"remove one",
         [](ModalDriver &, TEditGroupForm *e) { RemoveMember(e, "Ann Lee"); }, true,
         {"Cy Moss"}, {"Cy Moss"}},
        {"remove, then choose again before OK",
         [](ModalDriver &d, TEditGroupForm *e) {
             // Both steps happen before OK, so for the stored group Ann never left. Her place in
             // the members shows that OK applies only the difference and does not delete and add
             // everyone again.
             RemoveMember(e, "Ann Lee");
             ChooseMembers(d, e, {{}, {{"Ann Lee"}}, true});
         },
         true, {"Cy Moss", "Ann Lee"}, {"Ann Lee", "Cy Moss"}},
        {"added twice with ->",
         [](ModalDriver &d, TEditGroupForm *e) { ChooseMembers(d, e, {{}, {{"Dee Fox"}, {}}, true}); }, true,
         {"Ann Lee", "Cy Moss", "Dee Fox"}, {"Ann Lee", "Cy Moss", "Dee Fox"}},
        {"a member chosen again stays once, in its place",
         [](ModalDriver &d, TEditGroupForm *e) { ChooseMembers(d, e, {{}, {{"Dee Fox", "Ann Lee"}}, true}); },
         true, {"Ann Lee", "Cy Moss", "Dee Fox"}, {"Ann Lee", "Cy Moss", "Dee Fox"}},
        {"new members in the order appended",
         [](ModalDriver &d, TEditGroupForm *e) { ChooseMembers(d, e, {{}, {{"Dee Fox"}, {"Bob Ray"}}, true}); },
         true, {"Ann Lee", "Cy Moss", "Dee Fox", "Bob Ray"}, {"Ann Lee", "Cy Moss", "Dee Fox", "Bob Ray"}},
        {"taken off with <- and replaced",
         [](ModalDriver &d, TEditGroupForm *e) {
             ChooseMembers(d, e, {{"Ann Lee", "Cy Moss"}, {{"Bob Ray", "Dee Fox"}}, true});
         },
         true, {"Bob Ray", "Dee Fox"}, {"Bob Ray", "Dee Fox"}},
        {"remove all",
         [](ModalDriver &, TEditGroupForm *e) {
             // Empties the list one line at a time; a group without members must be accepted by OK
             // and survive reopening.
             RemoveMember(e, "Cy Moss");
             RemoveMember(e, "Ann Lee");
         },
         true, {}, {}},
        {"no change", [](ModalDriver &, TEditGroupForm *) {}, true, {"Ann Lee", "Cy Moss"}, {"Ann Lee", "Cy Moss"}},
        {"selection cancelled",
         [](ModalDriver &d, TEditGroupForm *e) { ChooseMembers(d, e, {{"Ann Lee"}, {{"Dee Fox"}}, false}); }, true,
         {"Ann Lee", "Cy Moss"}, {"Ann Lee", "Cy Moss"}},
        {"changes, then Cancel",
         [](ModalDriver &d, TEditGroupForm *e) {
             // Changes both the members and the texts, so that Cancel is shown to drop each kind.
             // The editor's own lines still show the changes just before it closes.
             RemoveMember(e, "Ann Lee");
             ChooseMembers(d, e, {{}, {{"Dee Fox"}}, true});
             TypeInto(e->DisplayNameEd, " renamed");
             TypeInto(e->EmailEd, "x");
         },
         false, {"Cy Moss", "Dee Fox"}, {"Ann Lee", "Cy Moss"}},
    };
    return cases;
}

void GroupEditorTests::existingGroupEdited_data()
{
    // The rows carry an index because a case holds a function, which would need extra registration
    // to be a test column.
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < EditCases().size(); ++i)
        QTest::newRow(EditCases()[i].name) << int(i);
}

void GroupEditorTests::existingGroupEdited()
{
    QFETCH(int, index);
    const EditCase &c = EditCases()[std::size_t(index)];
    OpenSeeded(FourContacts, TwoGroups);
    // Kept to check afterwards that the editor changed this very object and did not put another in
    // its place. It is not used again once the book is reopened.
    wab::TWABDistList *friends = CurrentWAB->DistLists(0);
    const QStringList storedBefore = StoredTexts(*friends);
    const std::vector<wab::TWABContact *> contacts = {CurrentWAB->Contacts(0), CurrentWAB->Contacts(1),
                                                      CurrentWAB->Contacts(2), CurrentWAB->Contacts(3)};

    QStringList lines;
    QStringList shownBoxes;
    UseGroupEditor(driver_, [&](TEditGroupForm *editor) {
        shownBoxes = BoxTexts(*editor);
        QCOMPARE(Lines(*editor->ContactsLB), (QStringList{"Ann Lee", "Cy Moss"}));
        // The working list holds the group's own member objects.
        QCOMPARE(editor->WorkMembers->Items(0), friends->Members(0));
        QCOMPARE(editor->WorkMembers->Items(1), friends->Members(1));
        c.edit(driver_, editor);
        lines = Lines(*editor->ContactsLB);
        // The list on screen and the working list behind it must agree after every kind of edit.
        QCOMPARE(ContactNames(*editor->WorkMembers), lines);
    }, c.ok);
    EditGroupRow(FriendsRow);

    QCOMPARE(shownBoxes[0], QStringLiteral("Friends"));
    QCOMPARE(shownBoxes[3], QStringLiteral("friends@example.org"));
    QCOMPARE(lines, c.linesAtClose);
    QCOMPARE(EditGroupForm->Group, friends);
    QCOMPARE(MemberNames(*friends), c.members);
    // Members are the address book object's own contacts, never copies.
    for (int i = 0; i < friends->MemberCount(); ++i)
        QVERIFY(std::find(contacts.begin(), contacts.end(), friends->Members(i)) != contacts.end());
    QCOMPARE(CurrentWAB->ContactCount(), 4);
    // Checked for Cancel only. OK writes every field, and a null one becomes an empty string, so
    // the texts before and after need not match.
    if (!c.ok)
        QCOMPARE(StoredTexts(*friends), storedBefore);
    // Refilled after the editor, whatever its result.
    const MainState expected{{"Ann Lee", "Bob Ray", "Cy Moss", "Dee Fox", "Friends", "Work"}, true, false, false, -1};
    QCOMPARE(CurrentMainState(), expected);

    OpenBook(driver_, book_);
    // Compared as one joined text, so the order of the members in the file counts as well as their
    // names.
    QCOMPARE(Membership("Friends"), c.members.join(", "));
    QCOMPARE(Membership("Work"), QStringLiteral("Bob Ray"));
}

void GroupEditorTests::groupLackingFieldsGetsThemAll()
{
    OpenSeeded(FourContacts, {{"Sparse", {"Ann Lee"}, {{PR_HOME_ADDRESS_CITY, "Oldtown"}}}});
    wab::TWABDistList *group = CurrentWAB->DistLists(0);
    // Confirms the starting point: the group has no notes property at all, so the empty text found
    // later was written by the editor.
    QCOMPARE(group->IndexOfTag(PR_COMMENT), -1);
    UseGroupEditor(driver_, [](TEditGroupForm *editor) { TypeInto(editor->PhoneEd, "555"); }, true);
    // Four contacts take rows 0 to 3, which puts the only group on row 4.
    EditGroupRow(4);
    // Position 2 is the phone typed here and position 7 the seeded city. The others are empty
    // strings, not "<null>", because OK stores even the boxes that were left blank.
    QStringList expected = {"Sparse", "", "555", "", "", "", "", "Oldtown", "", "", ""};
    QCOMPARE(StoredTexts(*group), expected);
    OpenBook(driver_, book_);
    QCOMPARE(StoredTexts(*CurrentWAB->DistLists(0)), expected);
    QCOMPARE(Membership("Sparse"), QStringLiteral("Ann Lee"));
}

// All four combinations are needed because the two answers act separately: the contact's OK
// decides whether the contact exists, and the group's OK whether it becomes a member.
void GroupEditorTests::newContactFromTheEditor_data()
{
    QTest::addColumn<bool>("contactOk");
    QTest::addColumn<bool>("groupOk");
    QTest::newRow("contact OK, group OK") << true << true;
    QTest::newRow("contact OK, group Cancel") << true << false;
    QTest::newRow("contact Cancel, group OK") << false << true;
    QTest::newRow("contact Cancel, group Cancel") << false << false;
}

void GroupEditorTests::newContactFromTheEditor()
{
    QFETCH(bool, contactOk);
    QFETCH(bool, groupOk);
    OpenSeeded(FourContacts, TwoGroups);
    QStringList linesAfter;
    Buttons buttonsAfter{};
    // Starts at -2 because -1 already means that no line is selected.
    int selectedAfter = -2;
    int contactsWhileOpen = -1;
    QStringList seenBoxes;
    UseGroupEditor(driver_, [&](TEditGroupForm *editor) {
        SelectLines(*editor->ContactsLB, {"Cy Moss"});
        // Queued inside the outer handler, before the click on NewContBtn that opens this second
        // window on top of the group editor.
        driver_.OnNextModal<quillfen::TEditContForm>([&](quillfen::TEditContForm *contactEditor) {
            for (const auto &field : contactEditor->Fields())
                seenBoxes << forms::ControlText(field.box);
            QTest::keyClicks(contactEditor->FirstNameEd, "Eve");
            QTest::keyClicks(contactEditor->LastNameEd, "Hart");
            QTest::mouseClick(contactOk ? contactEditor->OKBtn : contactEditor->CancelBtn, Qt::LeftButton);
        });
        QTest::mouseClick(editor->NewContBtn, Qt::LeftButton);
        // The click above returns only when the contact editor has closed, so these lines read the
        // state it left behind.
        linesAfter = Lines(*editor->ContactsLB);
        buttonsAfter = EditorButtons(*editor);
        selectedAfter = editor->ContactsLB->ItemIndex();
        contactsWhileOpen = CurrentWAB->ContactCount();
    }, groupOk);
    EditGroupRow(FriendsRow);

    // The contact editor was opened for a new contact.
    QCOMPARE(seenBoxes, QStringList(quillfen::TEditContForm::FieldCount, QString()));
    if (contactOk) {
        QCOMPARE(linesAfter, (QStringList{"Ann Lee", "Cy Moss", "Eve Hart"}));
        QCOMPARE(selectedAfter, 2);
        QCOMPARE(buttonsAfter, (Buttons{true, true}));
        // Created and saved before the group's OK.
        QCOMPARE(contactsWhileOpen, 5);
    } else {
        QCOMPARE(linesAfter, (QStringList{"Ann Lee", "Cy Moss"}));
        QCOMPARE(selectedAfter, 1);
        QCOMPARE(contactsWhileOpen, 4);
    }
    // Eve joins only if both windows were closed with OK. With the group cancelled she exists in
    // the book but is not a member.
    const QString members = contactOk && groupOk ? "Ann Lee, Cy Moss, Eve Hart" : "Ann Lee, Cy Moss";
    QCOMPARE(Membership("Friends"), members);
    QStringList rows = {"Ann Lee", "Bob Ray", "Cy Moss", "Dee Fox", "Friends", "Work"};
    // Depends on contactOk alone. Index 4 puts Eve after Dee Fox, the last contact at index 3, and
    // ahead of the groups.
    if (contactOk)
        rows.insert(4, "Eve Hart");
    QCOMPARE(CurrentMainState(), (MainState{rows, true, false, false, -1}));

    OpenBook(driver_, book_);
    QCOMPARE(CurrentMainState().rows, rows);
    QCOMPARE(Membership("Friends"), members);
}

void GroupEditorTests::editMemberAndButtonStates()
{
    OpenSeeded(FourContacts, TwoGroups);
    // Filled while the windows are open and compared after they close. A failed QCOMPARE returns
    // from the function around it, which in a handler would skip the clicks still to come.
    struct Seen {
        Buttons atShowing{};
        Buttons afterClick{};
        QStringList linesAfterEdit;
        int selectedAfterEdit = -2;
        Buttons afterEdit{};
        wab::TWABContact *edited = nullptr;
        Buttons afterRemove{};
        int dialogsOnEmptyDoubleClick = -1;
        wab::TWABContact *doubleClicked = nullptr;
    } seen;

    // A first use ends with a line selected; the next showing starts with none.
    UseGroupEditor(driver_, [](TEditGroupForm *editor) { SelectLines(*editor->ContactsLB, {"Ann Lee"}); }, false);
    EditGroupRow(FriendsRow);
    // The buttons stay enabled on the closed form, so the next showing has to switch them off
    // itself; atShowing checks that it does.
    QVERIFY(EditGroupForm->EditBtn->isEnabled());

    UseGroupEditor(driver_, [&](TEditGroupForm *editor) {
        seen.atShowing = EditorButtons(*editor);
        forms::TListBox &list = *editor->ContactsLB;
        {
            // A driver of its own for this block, so that its count covers the double click on
            // empty space and nothing else.
            ModalDriver watch;
            // Accepts any kind of window and closes it, so a dialog opened by mistake is counted
            // and does not block the test.
            watch.OnNextModal<QWidget>([](QWidget *widget) { widget->close(); });
            // The point has to be below the two member lines but still inside the list, which is
            // 153 pixels high.
            QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, QPoint(20, 120));
            seen.dialogsOnEmptyDoubleClick = watch.Handled();
        }
        ClickLine(list, 1);
        seen.afterClick = EditorButtons(*editor);
        driver_.OnNextModal<quillfen::TEditContForm>([&seen](quillfen::TEditContForm *contactEditor) {
            seen.edited = contactEditor->Contact;
            // Selecting the old text first makes the typed name replace it rather than be added to
            // it.
            contactEditor->FirstNameEd->selectAll();
            QTest::keyClicks(contactEditor->FirstNameEd, "Cyd");
            contactEditor->LastNameEd->selectAll();
            QTest::keyClicks(contactEditor->LastNameEd, "Moss");
            QTest::mouseClick(contactEditor->OKBtn, Qt::LeftButton);
        });
        QTest::mouseClick(editor->EditBtn, Qt::LeftButton);
        seen.linesAfterEdit = Lines(list);
        seen.selectedAfterEdit = list.ItemIndex();
        seen.afterEdit = EditorButtons(*editor);

        driver_.OnNextModal<quillfen::TEditContForm>([&seen](quillfen::TEditContForm *contactEditor) {
            seen.doubleClicked = contactEditor->Contact;
            QTest::mouseClick(contactEditor->CancelBtn, Qt::LeftButton);
        });
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(0, 0)).center());

        ClickLine(list, 0);
        QTest::mouseClick(editor->RemoveBtn, Qt::LeftButton);
        // Removing leaves no line selected even though Cyd Moss is still listed, so both buttons
        // go off.
        seen.afterRemove = EditorButtons(*editor);
    }, false);
    EditGroupRow(FriendsRow);

    QCOMPARE(seen.atShowing, (Buttons{false, false}));
    QCOMPARE(seen.dialogsOnEmptyDoubleClick, 0);
    QCOMPARE(seen.afterClick, (Buttons{true, true}));
    QCOMPARE(seen.edited, CurrentWAB->Contacts(2));
    QCOMPARE(seen.linesAfterEdit, (QStringList{"Ann Lee", "Cyd Moss"}));
    QCOMPARE(seen.selectedAfterEdit, 1);
    QCOMPARE(seen.afterEdit, (Buttons{true, true}));
    QCOMPARE(seen.doubleClicked, CurrentWAB->Contacts(0));
    QCOMPARE(seen.afterRemove, (Buttons{false, false}));
    // Cancel in the group editor keeps what the contact editor saved, and the group.
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Bob Ray", "Cyd Moss", "Dee Fox", "Friends", "Work"}));
    QCOMPARE(Membership("Friends"), QStringLiteral("Ann Lee, Cyd Moss"));
    OpenBook(driver_, book_);
    QCOMPARE(Membership("Friends"), QStringLiteral("Ann Lee, Cyd Moss"));
}

void GroupEditorTests::rowDrawing()
{
    // "A&nn" and "Bo&&b" look different in the two drawings: with underlining "&&" turns into one
    // "&", without it both characters appear.
    OpenSeeded({"A&nn", "Bo&&b", "Cy"}, {{"Ampersands", {"A&nn", "Bo&&b"}, {}}});
    QString editorDrawing;
    QString leftDrawing;
    QString rightDrawing;
    UseGroupEditor(driver_, [&](TEditGroupForm *editor) {
        for (int line = 0; line < editor->ContactsLB->Count(); ++line)
            editorDrawing += RowDrawing(*editor->ContactsLB, line);
        driver_.OnNextModal<TSelGrMembForm>([&](TSelGrMembForm *s) {
            // Waits until the selection window is really on screen before its rows are grabbed.
            QVERIFY(QTest::qWaitForWindowExposed(s));
            for (int line = 0; line < s->AllContactsLB->Count(); ++line)
                leftDrawing += RowDrawing(*s->AllContactsLB, line);
            for (int line = 0; line < s->SelContactsLB->Count(); ++line)
                rightDrawing += RowDrawing(*s->SelContactsLB, line);
            QTest::mouseClick(s->CancelBtn, Qt::LeftButton);
        });
        QTest::mouseClick(editor->SelectBtn, Qt::LeftButton);
    }, false);
    EditGroupRow(3);
    // The two drawings differ for a name with "&", so each name shows which one it got;
    // "Cy" has none and looks the same either way.
    QCOMPARE(editorDrawing, QStringLiteral("ll"));
    QCOMPARE(leftDrawing, QStringLiteral("uuu"));
    QCOMPARE(rightDrawing, QStringLiteral("uu"));
    // Guards the method itself: if the two drawings of "A&nn" came out alike, the letters above
    // would say nothing.
    QVERIFY(PlainRow(*SelGrMembForm->AllContactsLB, 0, true) != PlainRow(*SelGrMembForm->AllContactsLB, 0, false));
}

void GroupEditorTests::memoLinesAreCrLfWhateverKeyBrokeThem()
{
    OpenSeeded(FourContacts, TwoGroups);
    UseGroupEditor(driver_, [](TEditGroupForm *editor) {
        // TypeKeys and PressKey name no widget and go to whatever has the focus, so the window
        // must have it before the first key.
        AwaitFocusIn(editor);
        for (forms::TMemo *memo : {editor->NotesMem, editor->HomeAddrStreetEd}) {
            memo->setFocus();
            TypeKeys(QStringLiteral("one"));
            // In a Qt text edit Shift+Return inserts a line separator, not a new paragraph. The
            // stored text must still have CR LF there, the same as for a plain Return.
            PressKey(Qt::Key_Return, Qt::ShiftModifier);
            TypeKeys(QStringLiteral("two"));
            // The Enter of the number pad is a key of its own and is tried with Shift too.
            PressKey(Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
            TypeKeys(QStringLiteral("three"));
            PressKey(Qt::Key_Return);
            TypeKeys(QStringLiteral("four"));
        }
    }, true);
    EditGroupRow(FriendsRow);
    OpenBook(driver_, book_);
    const wab::TWABDistList *saved = GroupNamed("Friends");
    QVERIFY(saved != nullptr);
    // These two tags belong to the two memos typed into above.
    for (ULONG tag : {PR_COMMENT, PR_HOME_ADDRESS_STREET})
        QCOMPARE(QString::fromStdString(saved->GetProp(tag).ToText()), QStringLiteral("one\r\ntwo\r\nthree\r\nfour"));
}

void GroupEditorTests::removeByKeyboardLeavesTheFocusInTheList()
{
    OpenSeeded(FourContacts, TwoGroups);
    struct {
        QWidget *beforeRemove = nullptr;
        QWidget *afterRemove = nullptr;
        QStringList lines;
        bool openAfterSpace = false;
    } seen;
    UseGroupEditor(driver_, [this, &seen](TEditGroupForm *editor) {
        // A new group, no name yet: Ann picked, then taken off again by keyboard.
        ChooseMembers(driver_, editor, {{}, {{"Ann Lee"}}, true});
        // The selection window has just closed, so the focus has to come back to the editor before
        // keys are sent.
        AwaitFocusIn(editor);
        // Puts the focus in the list and also enables Edit and Remove. Tab skips disabled buttons,
        // so without a selected line four Tabs would not end on Remove.
        ClickLine(*editor->ContactsLB, 0);
        // The list, "Select Members", "New Contact...", "Edit...", "Remove".
        for (int i = 0; i < 4; ++i)
            PressKey(Qt::Key_Tab);
        seen.beforeRemove = QApplication::focusWidget();
        // Space presses Remove, which is then disabled because no line is selected. Qt moves the
        // focus from a disabled widget to the next in the tab order, and that would be OK, so the
        // editor has to set it to the list.
        PressKey(Qt::Key_Space);
        seen.afterRemove = QApplication::focusWidget();
        seen.lines = Lines(*editor->ContactsLB);
        // The next Space must not press OK and make a nameless group.
        PressKey(Qt::Key_Space);
        seen.openAfterSpace = editor->isVisible();
    }, false);
    ChooseAddGroup();
    QCOMPARE(seen.beforeRemove, static_cast<QWidget *>(EditGroupForm->RemoveBtn));
    QCOMPARE(seen.afterRemove, static_cast<QWidget *>(EditGroupForm->ContactsLB));
    QCOMPARE(seen.lines, QStringList());
    QVERIFY(seen.openAfterSpace);
    // Shows that the editor was closed by the Cancel at the end of the handler and not by an OK
    // from the keyboard.
    QCOMPARE(EditGroupForm->ModalResult(), forms::mrCancel);
    QCOMPARE(CurrentWAB->DistListCount(), 2);
}

void GroupEditorTests::everyShowingStartsInTheGroupName()
{
    OpenSeeded(FourContacts, TwoGroups);
    QWidget *endedIn = nullptr;
    UseGroupEditor(driver_, [&endedIn](TEditGroupForm *editor) {
        AwaitFocusIn(editor);
        // From the group name ten Tabs reach the eleventh field, the next one the member list and
        // the twelfth SelectBtn. The memos must let Tab through for this to work.
        for (int i = 0; i < 12; ++i)
            PressKey(Qt::Key_Tab);
        endedIn = QApplication::focusWidget();
    }, false);
    EditGroupRow(FriendsRow);
    QCOMPARE(endedIn, static_cast<QWidget *>(EditGroupForm->SelectBtn));

    QWidget *startedIn = nullptr;
    UseGroupEditor(driver_, [&startedIn](TEditGroupForm *editor) {
        AwaitFocusIn(editor);
        startedIn = QApplication::focusWidget();
        // No box is given the focus first, so the text reaches the group name only if the editor
        // opened there.
        TypeKeys(QStringLiteral("Club"));
    }, true);
    ChooseAddGroup();
    QCOMPARE(startedIn, static_cast<QWidget *>(EditGroupForm->DisplayNameEd));
    QCOMPARE(CurrentMainState().rows.last(), QStringLiteral("Club"));
}

void GroupEditorTests::groupBoxesStandClearOfTheirControls()
{
    EditGroupForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(EditGroupForm));
    const QStringList crossings = GroupBoxCrossings(EditGroupForm);
    // Hidden before the crossings are compared, so a failed comparison cannot leave the form on
    // screen for cleanup, which expects no working list.
    EditGroupForm->hide();
    QCOMPARE(crossings, QStringList());
    // Clearing the group box frames must not be done by moving the controls: after showing they
    // still have the places listed in editorLayout_data.
    QCOMPARE(EditGroupForm->MobileEd->geometry(), QRect(80, 16, 153, 21));
    QCOMPARE(EditGroupForm->ContactsLB->geometry(), QRect(16, 16, 329, 153));
}

int main(int argc, char **argv)
{
    // Qt needs the application object before any widget exists, so it comes ahead of the fonts and
    // the tests.
    forms::TApplication application(argc, argv);
    // Set before any test runs, since the layout checks measure captions and labels with the
    // form's font.
    forms::UseLayoutFonts();
    GroupEditorTests tests;
    // The number of failed tests becomes the exit code, so zero means success.
    return QTest::qExec(&tests, argc, argv);
}

// A group renamed, a member taken off and one added, by keys and clicks: each member's
// card says so in its CATEGORIES, and only there.
void GroupEditorTests::membershipsReachTheMembersCategories()
{
    constexpr quint32 kept = quillfen::vcard::tags::VCardKept;
    // Seeds without OpenSeeded because the cards must be in the file before the application opens
    // it. The block below writes them through its own book object, which is gone again before
    // OpenBook.
    SeedNames(book_, FourContacts, TwoGroups);
    {
        // Cards as other clients wrote them.
        wab::TWAB book(book_.toStdString());
        // Ann's card has "friends" in lower case, a second category and an unrelated line, while
        // Cy's has only the group. Together they cover matching without regard to case, keeping
        // what is not the group's, and removing the last category.
        const std::map<std::string, std::string> cards = {
            {"Ann Lee", "X-PHONE;X-P=1:kept\r\nCATEGORIES:Choir,friends\r\n"}, {"Cy Moss", "CATEGORIES:Friends\r\n"}};
        for (int i = 0; i < book.ContactCount(); ++i)
            if (const auto card = cards.find(book.Contacts(i)->GetProp(PR_DISPLAY_NAME).ToTextLenient()); card != cards.end()) {
                book.Contacts(i)->SetProp(kept, platform::Variant::FromString(card->second));
                // SetProp is followed by SaveProps so that the card is in the file when the
                // application opens it.
                book.Contacts(i)->SaveProps();
            }
    }
    OpenBook(driver_, book_);
    QVERIFY(CurrentWAB != nullptr);
    UseGroupEditor(driver_, [&](TEditGroupForm *editor) {
        editor->DisplayNameEd->setFocus();
        editor->DisplayNameEd->selectAll();
        QTest::keyClicks(editor->DisplayNameEd, "Pals");
        // Rename, removal and addition all happen in one use of the editor, so a single OK has to
        // bring three cards up to date.
        RemoveMember(editor, QStringLiteral("Cy Moss"));
        ChooseMembers(driver_, editor, {{}, {{"Dee Fox"}}, true});
    }, true);
    EditGroupRow(FriendsRow);

    OpenBook(driver_, book_);
    QCOMPARE(Membership("Pals"), QStringLiteral("Ann Lee, Dee Fox"));
    // Keyed by display name, so the checks below do not depend on the order of the contacts.
    std::map<std::string, std::string> stored;
    for (int i = 0; i < CurrentWAB->ContactCount(); ++i)
        stored[CurrentWAB->Contacts(i)->GetProp(PR_DISPLAY_NAME).ToTextLenient()] =
            CurrentWAB->Contacts(i)->GetProp(kept).ToTextLenient();
    // Only the group's entry changes, from "friends" to "Pals"; Choir, the order and the X-PHONE
    // line stay as they were.
    QCOMPARE(QString::fromStdString(stored["Ann Lee"]), QStringLiteral("X-PHONE;X-P=1:kept\r\nCATEGORIES:Choir,Pals\r\n"));
    // Friends was Cy's only category, so the whole CATEGORIES line goes and no empty one is left
    // behind.
    QCOMPARE(QString::fromStdString(stored["Cy Moss"]), QString());
    // Dee had no card text before, so joining the group has to create the line.
    QCOMPARE(QString::fromStdString(stored["Dee Fox"]), QStringLiteral("CATEGORIES:Pals\r\n"));
    // Work's member was not touched.
    QCOMPARE(QString::fromStdString(stored["Bob Ray"]), QString());
}

#include "GroupEditorTests.moc"
