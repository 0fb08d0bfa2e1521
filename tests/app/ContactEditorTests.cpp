// The contact editor over the real address book library, on temporary files and test
// hives: its layout, filling, name composition, storing, and the keyboard.

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <map>
#include <memory>
#include <vector>

#include "AppHarness.h"
#include "Application.h"
#include "Controls.h"
#include "EditCont.h"
#include "Main.h"
#include "Memo.h"
#include "WabApi.h"
#include "WabObj.h"

using namespace testing_app;
using quillfen::CurrentWAB;
using quillfen::EditContForm;
using quillfen::MainForm;

namespace {

// Listed in alphabetical order, so the row of a name in the main list is also its index here:
// ClickRow(1) selects Bob Ray. None has a first or last name stored; tests that need one seed
// their own contacts.
const std::vector<SeedContact> ThreeContacts = {{"Ann Lee", {}}, {"Bob Ray", {}}, {"Cy Moss", {}}};
// Members are matched by display name, so they must be spelled as in ThreeContacts. In the main
// list the groups stand below the contacts.
const std::vector<SeedGroup> TwoGroups = {{"Friends", {"Ann Lee", "Cy Moss"}}, {"Work", {"Bob Ray"}}};

// Reads the global form instead of taking an editor, and keeps the order of Fields(). An expected
// list built by walking Fields() can therefore be compared with it index by index.
QStringList EditorBoxTexts()
{
    QStringList texts;
    for (const auto &field : EditContForm->Fields())
        texts << forms::ControlText(field.box);
    return texts;
}

} // namespace

// Qt Test runs the private slots as tests, apart from init() and cleanup() and the slots ending in
// _data, which supply the rows for the test of the same name. A new test has to be a private slot,
// or it does not run.
class ContactEditorTests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void editorLayout_data();
    void editorLayout();
    void editorTabOrder();
    void newContactEmptiesEveryBox();
    void existingContactFillsTheBoxes();
    void nameComposition_data();
    void nameComposition();
    void openingShowsTheStoredDisplayName();
    void typingANameComposesAfterOpening();
    void okOnNewContactStoresEveryBox();
    void okOnExistingContactChangesItsRowOnly();
    void cancelStoresNothing();
    void memoLinesAreCrLfWhateverKeyBrokeThem_data();
    void memoLinesAreCrLfWhateverKeyBrokeThem();
    void everyShowingStartsInTheFirstName();
    void groupBoxesStandClearOfTheirControls();

private:
    // One session object serves the whole run. Its folder, library watch and windows belong to a
    // single test and are renewed between Start() and Finish().
    RealLibrarySession session_;
};

// Qt Test calls this before each test function and, for a test with data, before each row, so no
// row sees the book or the box texts of the row before.
void ContactEditorTests::init()
{
    session_.Start();
}

// Runs after a failed test too. Tests can leave their book open, because Finish() closes the
// windows and then checks that the library has nothing alive.
void ContactEditorTests::cleanup()
{
    session_.Finish();
}

// Places are relative to the parent widget, which is why FirstNameEd and CompanyEd can share
// QRect(80, 16, 153, 21): they sit in different group boxes. An empty groupBox means that the box
// stands outside any group box.
void ContactEditorTests::editorLayout_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("groupBox");
    QTest::newRow("DisplayNameEd") << "DisplayNameEd" << QRect(88, 8, 249, 21) << "Display name:" << "";
    QTest::newRow("FirstNameEd") << "FirstNameEd" << QRect(80, 16, 153, 21) << "First name:" << "Personal:";
    QTest::newRow("HomePageEd") << "HomePageEd" << QRect(80, 136, 153, 21) << "Home page:" << "Personal:";
    QTest::newRow("HomeAddrStreetEd") << "HomeAddrStreetEd" << QRect(72, 16, 153, 53) << "Street:" << "Home address:";
    QTest::newRow("HomeAddrContryEd") << "HomeAddrContryEd" << QRect(72, 144, 153, 21) << "Country:" << "Home address:";
    QTest::newRow("CompanyEd") << "CompanyEd" << QRect(80, 16, 153, 21) << "Company:" << "Business:";
    QTest::newRow("BusHomePageEd") << "BusHomePageEd" << QRect(80, 112, 153, 21) << "Home page:" << "Business:";
    QTest::newRow("BusAddrStreetEd") << "BusAddrStreetEd" << QRect(72, 16, 153, 53) << "Street:" << "Business address:";
    QTest::newRow("BusAddrPostalEd") << "BusAddrPostalEd" << QRect(72, 120, 153, 21) << "Postal:" << "Business address:";
    QTest::newRow("NotesMem") << "NotesMem" << QRect(88, 392, 409, 57) << "Notes:" << "";
}

void ContactEditorTests::editorLayout()
{
    QFETCH(QString, box);
    QFETCH(QRect, place);
    QFETCH(QString, label);
    QFETCH(QString, groupBox);
    // The rows carry only names, and this map turns them into widgets. A row added to the data
    // needs an entry here as well, or at() throws.
    const std::map<QString, QWidget *> boxes = {{"DisplayNameEd", EditContForm->DisplayNameEd},
                                               {"FirstNameEd", EditContForm->FirstNameEd},
                                               {"HomePageEd", EditContForm->HomePageEd},
                                               {"HomeAddrStreetEd", EditContForm->HomeAddrStreetEd},
                                               {"HomeAddrContryEd", EditContForm->HomeAddrContryEd},
                                               {"CompanyEd", EditContForm->CompanyEd},
                                               {"BusHomePageEd", EditContForm->BusHomePageEd},
                                               {"BusAddrStreetEd", EditContForm->BusAddrStreetEd},
                                               {"BusAddrPostalEd", EditContForm->BusAddrPostalEd},
                                               {"NotesMem", EditContForm->NotesMem}};
    QWidget *widget = boxes.at(box);
    QCOMPARE(widget->geometry(), place);
    QWidget *parent = widget->parentWidget();
    auto *asGroup = qobject_cast<QGroupBox *>(parent);
    // A parent that is no group box gives a null QString, which compares equal to the empty text
    // in the row.
    QCOMPARE(asGroup != nullptr ? asGroup->title() : QString(), groupBox);
    // The label stands 4 pixels below the box's top (the notes label beside its memo).
    QLabel *found = nullptr;
    // Only direct children are searched, because the same caption occurs in more than one group:
    // "Street:" belongs to both address boxes, at the same height. For FirstNameEd, whose top is
    // 16, the label must have y = 20.
    for (QLabel *candidate : parent->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
        if (candidate->text() == label && candidate->x() < place.x() &&
            (candidate->y() == place.y() + 4 || (box == "NotesMem" && candidate->y() == place.y())))
            found = candidate;
    QVERIFY2(found != nullptr, qPrintable(label));
    // right() is the last column inside the label, so the two may touch but not share a pixel: for
    // a box at x = 80 the label may reach column 79.
    QVERIFY2(found->geometry().right() < place.x(), "label overlaps its box");
}

void ContactEditorTests::editorTabOrder()
{
    QList<QWidget *> expected;
    // Starts at 1 because the display name, first in Fields(), is reached late: after OK and
    // Cancel, just before "More...". The loop below starts at the first name, so Fields()[1] has
    // to be that box.
    for (std::size_t i = 1; i < EditContForm->Fields().size(); ++i)
        expected << EditContForm->Fields()[i].box;
    expected << EditContForm->OKBtn << EditContForm->CancelBtn << EditContForm->DisplayNameEd << EditContForm->MoreBtn;
    QList<QWidget *> order;
    QWidget *widget = EditContForm->FirstNameEd;
    // The focus chain is a ring that also passes through labels, group boxes and the form, so it
    // is walked once round from the first name and filtered. isVisibleTo() asks whether a control
    // would show if the form did, which works while the form is hidden.
    do {
        if (widget->focusPolicy() & Qt::TabFocus && widget->isVisibleTo(EditContForm) && widget != EditContForm)
            order << widget;
        widget = widget->nextInFocusChain();
    } while (widget != EditContForm->FirstNameEd);
    QCOMPARE(order, expected);
    QCOMPARE(EditContForm->windowTitle(), QStringLiteral("Edit contact"));
    QCOMPARE(EditContForm->size(), QSize(521, 497));
    QVERIFY(EditContForm->OKBtn->isDefault());
}

void ContactEditorTests::newContactEmptiesEveryBox()
{
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, ThreeContacts);
    ModalDriver driver;
    OpenBook(driver, book);
    // A first use leaves text in every box.
    UseEditor(driver, [](quillfen::TEditContForm *editor) {
        // The texts are set directly, and the use ends with Cancel. Since the form object lives
        // on, they are still in the boxes when the next contact is added.
        for (const auto &field : editor->Fields())
            forms::SetControlText(field.box, QStringLiteral("left over"));
    }, false);
    // UseEditor() only prepares what will happen. The editor opens here, and the call returns once
    // it is closed, so a use must be prepared before the step that opens the window, and what it
    // captured can be checked right after.
    ChooseAddContact();
    QStringList seen;
    UseEditor(driver, [&seen](quillfen::TEditContForm *) { seen = EditorBoxTexts(); }, false);
    ChooseAddContact();
    QCOMPARE(driver.Problems(), QStringList());
    // One empty text for each box: the display, first and last names and the 20 other fields
    // listed in existingContactFillsTheBoxes. A field added to the editor changes this number.
    QCOMPARE(seen, QStringList(23, QString()));
    QCOMPARE(CurrentWAB->ContactCount(), 3);
}

void ContactEditorTests::existingContactFillsTheBoxes()
{
    const QString book = session_.Folder().File("Book.wab");
    std::map<ULONG, std::string> props;
    // Every field but the display name, first and last name: their composition is
    // tested on its own.
    int n = 0;
    // Each property gets a text of its own, from "value 1" for the mobile telephone to "value 20"
    // for the comment, so a box filled from the wrong property is noticed.
    for (ULONG tag : {PR_MOBILE_TELEPHONE_NUMBER, PR_HOME_TELEPHONE_NUMBER, PR_EMAIL_ADDRESS, PR_PERSONAL_HOME_PAGE,
                      PR_HOME_ADDRESS_STREET, PR_HOME_ADDRESS_CITY, PR_HOME_ADDRESS_STATE_OR_PROVINCE,
                      PR_HOME_ADDRESS_POSTAL_CODE, PR_HOME_ADDRESS_COUNTRY, PR_COMPANY_NAME, PR_PROFESSION,
                      PR_BUSINESS_FAX_NUMBER, PR_BUSINESS_TELEPHONE_NUMBER, PR_BUSINESS_HOME_PAGE, PR_STREET_ADDRESS,
                      PR_LOCALITY, PR_STATE_OR_PROVINCE, PR_POSTAL_CODE, PR_COUNTRY, PR_COMMENT})
        props[tag] = "value " + std::to_string(++n);
    // The two memo fields replace their numbered values with several lines, one including an empty
    // line, to show that line breaks reach the box and come back as CR LF.
    props[PR_HOME_ADDRESS_STREET] = "1 Main St\r\nFlat 2";
    props[PR_COMMENT] = "line one\r\n\r\nline three";
    // Leaves one property absent from the book; its box must then be empty, as the first and last
    // name boxes are.
    props.erase(PR_PROFESSION);
    Seed(book, {{"Ann Lee", props}});
    ModalDriver driver;
    OpenBook(driver, book);
    ClickRow(0);
    QStringList seen;
    UseEditor(driver, [&seen](quillfen::TEditContForm *) { seen = EditorBoxTexts(); }, false);
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    QCOMPARE(driver.Problems(), QStringList());
    QStringList expected;
    for (const auto &field : EditContForm->Fields()) {
        if (field.tag == PR_DISPLAY_NAME)
            expected << "Ann Lee";
        else
            expected << QString::fromStdString(props.count(field.tag) ? props.at(field.tag) : std::string());
    }
    QCOMPARE(seen, expected);
}

void ContactEditorTests::nameComposition_data()
{
    // Steps: "F+text" types into the first name, "L+text" into the last name, "D+text"
    // into the display name, "F<" / "L<" erase one character, "F=" / "L=" clear.
    QTest::addColumn<QStringList>("steps");
    // Holds one text for each step, so both lists in a row must have the same length.
    QTest::addColumn<QStringList>("displayAfterEach");
    QTest::newRow("first, last, clear first")
        << QStringList{"F+Ann", "L+Lee", "F="} << QStringList{"Ann", "Ann Lee", "Lee"};
    QTest::newRow("last name alone") << QStringList{"L+Lee", "L<"} << QStringList{"Lee", "Le"};
    // "Ann" becomes "Annie" by typing in the display name itself. The last name then composes anew
    // from both names, and the result is "Ann Lee", with "Annie" gone.
    QTest::newRow("typing the display name composes nothing")
        << QStringList{"F+Ann", "D+ie", "L+Lee"} << QStringList{"Ann", "Annie", "Ann Lee"};
    // The first name " ", the joining space and "Lee" give two spaces before "Lee". Trimming
    // either name, or treating a blank one as empty, would break this row.
    QTest::newRow("a space counts as a name") << QStringList{"F+ ", "L+Lee"} << QStringList{" ", "  Lee"};
    // " Ann " and " Lee" each bring a space to the middle and the joining space is the third.
    QTest::newRow("spaces are kept") << QStringList{"F+ Ann ", "L+ Lee"} << QStringList{" Ann ", " Ann   Lee"};
    // The joining space appears only when both names have text: clearing the first name of "A B"
    // leaves "B", not " B".
    QTest::newRow("clearing both empties it") << QStringList{"F+A", "L+B", "F=", "L="} << QStringList{"A", "A B", "B", ""};
}

void ContactEditorTests::nameComposition()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, displayAfterEach);
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, ThreeContacts);
    ModalDriver driver;
    OpenBook(driver, book);
    QStringList seen;
    UseEditor(driver, [&](quillfen::TEditContForm *editor) {
        for (const QString &step : steps) {
            // The first character picks the box, with anything but F or L meaning the display
            // name. The second is the action, and the text starts at the third, so its spaces are
            // kept.
            QLineEdit *box = step[0] == 'F' ? editor->FirstNameEd : step[0] == 'L' ? editor->LastNameEd : editor->DisplayNameEd;
            const QString text = step.mid(2);
            if (step[1] == '+') {
                box->setFocus();
                // Puts the cursor at the end and drops any selection, so that typing adds to the
                // text: "ie" after "Ann" gives "Annie" instead of replacing it.
                box->end(false);
                QTest::keyClicks(box, text);
            } else if (step[1] == '<') {
                box->end(false);
                QTest::keyClick(box, Qt::Key_Backspace);
            } else {
                box->selectAll();
                QTest::keyClick(box, Qt::Key_Delete);
            }
            // Taken after each step, so an intermediate name that is wrong shows up even if a
            // later step would correct it.
            seen << editor->DisplayNameEd->text();
        }
    }, false);
    ChooseAddContact();
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(seen, displayAfterEach);
}

void ContactEditorTests::openingShowsTheStoredDisplayName()
{
    const QString book = session_.Folder().File("Book.wab");
    // The stored display names differ from what the first and last names would compose: "Dr. Ann"
    // against "Ann Lee", "Robert" against "Bob Ray". If opening the editor composed anything, the
    // text shown would give it away.
    Seed(book, {{"Dr. Ann", {{PR_GIVEN_NAME, "Ann"}, {PR_SURNAME, "Lee"}}},
                {"Robert", {{PR_GIVEN_NAME, "Bob"}, {PR_SURNAME, "Ray"}}},
                {"Zed", {}},
                {"annie", {{PR_GIVEN_NAME, "ann"}, {PR_SURNAME, "Lee"}}}});
    ModalDriver driver;
    OpenBook(driver, book);
    const QStringList rows = CurrentMainState().rows;
    // The order ignores case: "annie" comes before "Dr. Ann", though it was seeded last and lower
    // case letters have higher codes.
    QCOMPARE(rows, (QStringList{"annie", "Dr. Ann", "Robert", "Zed"}));

    // The boxes keep their texts between uses, so each opening changes the first and
    // last names from what the contact before left in them; none of that is the user's.
    // Each use ends with OK: nothing typed, nothing composed, so every stored display
    // name must survive.
    for (const QString contact : {"Dr. Ann", "Dr. Ann", "Robert", "Dr. Ann", "annie", "Zed", "Robert", "Zed"}) {
        QString shown;
        UseEditor(driver, [&shown](quillfen::TEditContForm *editor) {
            shown = editor->DisplayNameEd->text();
        }, true);
        // The rows read at the start stay valid as indexes, because no use in this loop changes a
        // display name.
        ClickRow(int(rows.indexOf(contact)));
        QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
        QVERIFY2(shown == contact, qPrintable(contact + ": " + shown));
    }
    QCOMPARE(driver.Problems(), QStringList());
    // Opening the book again takes the rows from the file, so a display name that was changed by
    // one of the OKs would appear here.
    OpenBook(driver, book);
    QCOMPARE(CurrentMainState().rows, rows);
}

void ContactEditorTests::typingANameComposesAfterOpening()
{
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, {{"Mr. John Richter James Doe Sr.", {{PR_GIVEN_NAME, "John"}, {PR_SURNAME, "Doe"}}},
                {"Robert", {{PR_GIVEN_NAME, "Bob"}, {PR_SURNAME, "Ray"}}}});
    ModalDriver driver;
    OpenBook(driver, book);
    // A first use on Robert leaves "Bob" and "Ray" in the boxes. The next opening has to replace
    // them with "John" and "Doe" without that counting as typing.
    ClickRow(1);
    UseEditor(driver, [](quillfen::TEditContForm *) {}, false);
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);

    QStringList seen;
    UseEditor(driver, [&seen](quillfen::TEditContForm *editor) {
        seen << editor->DisplayNameEd->text();
        editor->FirstNameEd->setFocus();
        editor->FirstNameEd->end(false);
        // "John" becomes "Johnny", and the whole stored display name gives way to "Johnny Doe";
        // its title and middle names are not kept.
        QTest::keyClicks(editor->FirstNameEd, "ny");
        seen << editor->DisplayNameEd->text();
    }, true);
    ClickRow(0);
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(seen, (QStringList{"Mr. John Richter James Doe Sr.", "Johnny Doe"}));
    QCOMPARE(CurrentMainState().rows, (QStringList{"Johnny Doe", "Robert"}));
}

void ContactEditorTests::okOnNewContactStoresEveryBox()
{
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, ThreeContacts, TwoGroups);
    ModalDriver driver;
    OpenBook(driver, book);
    // A row is selected first so that the state checked below shows that adding a contact clears
    // the selection.
    ClickRow(1);
    UseEditor(driver, [](quillfen::TEditContForm *editor) {
        QTest::keyClicks(editor->FirstNameEd, "  Dana ");
        QTest::keyClicks(editor->LastNameEd, "Fox");
        QTest::keyClicks(editor->EmailEd, "dana@example.org");
        QTest::keyClicks(editor->HomeAddrStreetEd, "1 Main St");
        // OK is the default button, yet Return in a memo must break the line and leave the editor
        // open. The break is expected in the book as CR LF.
        QTest::keyClick(editor->HomeAddrStreetEd, Qt::Key_Return);
        QTest::keyClicks(editor->HomeAddrStreetEd, "Flat 2");
    }, true);
    ChooseAddContact();
    QCOMPARE(driver.Problems(), QStringList());
    wab::TWABContact *created = EditContForm->Contact;
    QVERIFY(created != nullptr);
    QCOMPARE(CurrentWAB->ContactCount(), 4);
    // A new contact goes to the end of the contacts, whatever its name.
    QCOMPARE(CurrentWAB->Contacts(3), created);
    // Until the book is opened again the new row stands after the old contacts and before the
    // groups. With no row selected, Edit and Delete are disabled.
    const MainState expected{{"Ann Lee", "Bob Ray", "Cy Moss", "  Dana  Fox", "Friends", "Work"}, true, false, false, -1};
    QCOMPARE(CurrentMainState(), expected);
    QCOMPARE(RowWeights(), QStringLiteral("ppppBB"));

    // What the file holds after reopening it.
    OpenBook(driver, book);
    // On reopening, the contacts are sorted, and the leading spaces put the new one first. That is
    // why it is looked up as Contacts(0) now and not as Contacts(3).
    QCOMPARE(CurrentMainState().rows, (QStringList{"  Dana  Fox", "Ann Lee", "Bob Ray", "Cy Moss", "Friends", "Work"}));
    const wab::TWABContact *saved = CurrentWAB->Contacts(0);
    std::map<ULONG, std::string> expectedProps = {{PR_DISPLAY_NAME, "  Dana  Fox"},
                                                  {PR_GIVEN_NAME, "  Dana "},
                                                  {PR_SURNAME, "Fox"},
                                                  {PR_EMAIL_ADDRESS, "dana@example.org"},
                                                  {PR_HOME_ADDRESS_STREET, "1 Main St\r\nFlat 2"}};
    // OK stores the boxes left alone too: their properties must exist and hold an empty text, not
    // be absent.
    for (const auto &field : EditContForm->Fields()) {
        const platform::Variant value = saved->GetProp(field.tag);
        QVERIFY2(!value.IsNull(), qPrintable(QString::number(field.tag, 16)));
        QCOMPARE(QString::fromStdString(value.ToText()),
                 QString::fromStdString(expectedProps.count(field.tag) ? expectedProps[field.tag] : ""));
    }
}

void ContactEditorTests::okOnExistingContactChangesItsRowOnly()
{
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, {{"Ann Lee", {{PR_GIVEN_NAME, "Ann"}, {PR_SURNAME, "Lee"}, {PR_COMPANY_NAME, "Acme"}}},
                {"Bob Ray", {}}},
         {{"Team", {"Ann Lee"}}});
    ModalDriver driver;
    OpenBook(driver, book);
    ClickRow(0);
    UseEditor(driver, [](quillfen::TEditContForm *editor) {
        // With the old text selected, typing replaces it: "Lee" becomes "Zhou", and the display
        // name is composed as "Ann Zhou".
        editor->LastNameEd->selectAll();
        QTest::keyClicks(editor->LastNameEd, "Zhou");
        editor->CompanyEd->selectAll();
        QTest::keyClick(editor->CompanyEd, Qt::Key_Delete);
        QTest::keyClicks(editor->NotesMem, "met at the fair");
    }, true);
    // Fetched before the editor opens, to check afterwards that OK changed this same object and
    // did not put a new one in its place.
    wab::TWABContact *const edited = CurrentWAB->Contacts(0);
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(EditContForm->Contact, edited);
    // Unlike after adding, the row stays selected, so Edit and Delete remain enabled.
    const MainState expected{{"Ann Zhou", "Bob Ray", "Team"}, true, true, true, 0};
    QCOMPARE(CurrentMainState(), expected);
    QCOMPARE(CurrentWAB->ContactCount(), 2);

    OpenBook(driver, book);
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Zhou", "Bob Ray", "Team"}));
    const wab::TWABContact *saved = CurrentWAB->Contacts(0);
    QCOMPARE(saved->GetProp(PR_SURNAME).ToText(), std::string("Zhou"));
    QCOMPARE(saved->GetProp(PR_GIVEN_NAME).ToText(), std::string("Ann"));
    QCOMPARE(saved->GetProp(PR_COMPANY_NAME).ToText(), std::string());
    // Checked together with the empty text above: clearing a box stores an empty value and does
    // not remove the property.
    QVERIFY(!saved->GetProp(PR_COMPANY_NAME).IsNull());
    QCOMPARE(saved->GetProp(PR_COMMENT).ToText(), std::string("met at the fair"));
    // Ann Lee now has another display name, and the group must still count her as its member.
    QCOMPARE(CurrentWAB->DistLists(0)->MemberCount(), 1);
}

void ContactEditorTests::cancelStoresNothing()
{
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, {{"Ann Lee", {{PR_GIVEN_NAME, "Ann"}}}, {"Bob Ray", {}}});
    ModalDriver driver;
    OpenBook(driver, book);
    ClickRow(0);
    wab::TWABContact *const contact = CurrentWAB->Contacts(0);
    // Comparing the number of properties also catches a Cancel that adds some the checks below do
    // not name.
    const int propCount = contact->PropCount();
    UseEditor(driver, [](quillfen::TEditContForm *editor) {
        QTest::keyClicks(editor->FirstNameEd, "x");
        QTest::keyClicks(editor->EmailEd, "x@y");
    }, false);
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    QCOMPARE(EditContForm->Contact, contact);
    QCOMPARE(contact->PropCount(), propCount);
    QCOMPARE(contact->GetProp(PR_GIVEN_NAME).ToText(), std::string("Ann"));
    QVERIFY(contact->GetProp(PR_EMAIL_ADDRESS).IsNull());
    // The typed texts stay in the boxes until the next opening fills them.
    QCOMPARE(EditContForm->EmailEd->text(), QStringLiteral("x@y"));

    UseEditor(driver, [](quillfen::TEditContForm *editor) { QTest::keyClicks(editor->FirstNameEd, "Someone"); }, false);
    ChooseAddContact();
    // The contact of the cancelled edit must not linger here: after a cancelled add there is no
    // contact at all.
    QCOMPARE(EditContForm->Contact, nullptr);
    QCOMPARE(CurrentWAB->ContactCount(), 2);
    QCOMPARE(driver.Problems(), QStringList());

    // The checks above look at the contact in memory; these look at what the file holds.
    OpenBook(driver, book);
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Bob Ray"}));
    QVERIFY(CurrentWAB->Contacts(0)->GetProp(PR_EMAIL_ADDRESS).IsNull());
}

void ContactEditorTests::memoLinesAreCrLfWhateverKeyBrokeThem_data()
{
    // Key and modifiers travel as plain ints and are turned back into Qt's types where the key is
    // pressed.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    // Qt's own text edits insert a line separator for Shift+Return and a new paragraph for Return.
    // Whichever the memo holds, the stored text must be the same.
    QTest::newRow("Shift+Return") << int(Qt::Key_Return) << int(Qt::ShiftModifier);
    QTest::newRow("Shift+Enter on the numeric pad") << int(Qt::Key_Enter) << int(Qt::ShiftModifier | Qt::KeypadModifier);
}

void ContactEditorTests::memoLinesAreCrLfWhateverKeyBrokeThem()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, ThreeContacts);
    ModalDriver driver;
    OpenBook(driver, book);
    ClickRow(0);
    UseEditor(driver, [&](quillfen::TEditContForm *editor) {
        // The keys below go to whatever control has the focus, so the editor has to be the active
        // window before they are sent.
        AwaitFocusIn(editor);
        for (forms::TMemo *memo : {editor->HomeAddrStreetEd, editor->BusAddrStreetEd, editor->NotesMem}) {
            memo->setFocus();
            TypeKeys(QStringLiteral("first"));
            PressKey(key, Qt::KeyboardModifiers(modifiers));
            TypeKeys(QStringLiteral("second"));
        }
    }, true);
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    QCOMPARE(driver.Problems(), QStringList());

    OpenBook(driver, book);
    const wab::TWABContact *saved = CurrentWAB->Contacts(0);
    // These are the properties behind the three memos filled above, in the same order.
    for (ULONG tag : {PR_HOME_ADDRESS_STREET, PR_STREET_ADDRESS, PR_COMMENT})
        QCOMPARE(QString::fromStdString(saved->GetProp(tag).ToText()), QStringLiteral("first\r\nsecond"));
}

void ContactEditorTests::everyShowingStartsInTheFirstName()
{
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, ThreeContacts);
    ModalDriver driver;
    OpenBook(driver, book);

    // A first use ends with the focus in the email box.
    QWidget *endedIn = nullptr;
    UseEditor(driver, [&endedIn](quillfen::TEditContForm *editor) {
        AwaitFocusIn(editor);
        // Four Tabs lead from the first name to the email box, so a change of the tab order
        // changes this count.
        for (int i = 0; i < 4; ++i)
            PressKey(Qt::Key_Tab);
        endedIn = QApplication::focusWidget();
    }, false);
    ChooseAddContact();
    // Confirms the premise of the second half: the focus really was elsewhere when the first use
    // ended.
    QCOMPARE(endedIn, static_cast<QWidget *>(EditContForm->EmailEd));

    // The next one starts in the first name: a name typed at once goes there.
    QWidget *startedIn = nullptr;
    UseEditor(driver, [&startedIn](quillfen::TEditContForm *editor) {
        AwaitFocusIn(editor);
        // Read before anything is typed, so it tells where the editor itself put the focus.
        startedIn = QApplication::focusWidget();
        TypeKeys(QStringLiteral("Dana"));
    }, true);
    ChooseAddContact();
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(startedIn, static_cast<QWidget *>(EditContForm->FirstNameEd));
    // With no last name the display name is "Dana", without a trailing space, and the new row
    // comes last.
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Bob Ray", "Cy Moss", "Dana"}));
    QCOMPARE(QString::fromStdString(CurrentWAB->Contacts(3)->GetProp(PR_GIVEN_NAME).ToText()), QStringLiteral("Dana"));
}

void ContactEditorTests::groupBoxesStandClearOfTheirControls()
{
    // Shown directly and not through the main window, so this test needs neither a book nor a
    // ModalDriver.
    EditContForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(EditContForm));
    QCOMPARE(EditContForm->findChildren<QGroupBox *>().size(), 4);
    const QStringList crossings = GroupBoxCrossings(EditContForm);
    // Hidden before the comparison, because a failing QCOMPARE leaves the function at once and
    // would skip it.
    EditContForm->hide();
    QCOMPARE(crossings, QStringList());
    // The controls keep their places.
    QCOMPARE(EditContForm->FirstNameEd->geometry(), QRect(80, 16, 153, 21));
    // The same places as in editorLayout_data: the room for frames and captions must not come from
    // moving the controls.
    QCOMPARE(EditContForm->HomeAddrStreetEd->geometry(), QRect(72, 16, 153, 53));
}

// Written out because the suite needs a TApplication, which must exist before any window and is
// therefore declared first. The exit code is that of qExec(): 0 when no test failed.
int main(int argc, char **argv)
{
    forms::TApplication application(argc, argv);
    ContactEditorTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "ContactEditorTests.moc"
