// The main window and the contact editor over the real address book library, on
// temporary files and test hives.

#include <QApplication>
#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include <map>
#include <memory>
#include <vector>

#include <sqlite3.h>

#include "AppHarness.h"
#include "Application.h"
#include "Controls.h"
#include "DynLib.h"
#include "EditCont.h"
#include "EditGroup.h"
#include "Fonts.h"
#include "LanguageOrder.h"
#include "Main.h"
#include "Memo.h"
#include "StatusMessages.h"
#include "WabApi.h"
#include "WabObj.h"

using namespace testing_app;
using quillfen::CurrentWAB;
using quillfen::EditContForm;
using quillfen::MainForm;

namespace {

// The names are already in list order, so the contacts take rows 0 to 2. Seeded together with
// TwoGroups, "Friends" is row 3 and "Work" row 4. Tests that click by row number depend on this,
// so a name added here shifts them.
const std::vector<SeedContact> ThreeContacts = {{"Ann Lee", {}}, {"Bob Ray", {}}, {"Cy Moss", {}}};
// The members name contacts of ThreeContacts, so the two are seeded together.
const std::vector<SeedGroup> TwoGroups = {{"Friends", {"Ann Lee", "Cy Moss"}}, {"Work", {"Bob Ray"}}};

// Contacts whose fields the find box searches, and fields it does not search.
const std::vector<SeedContact> FindContacts = {
    {"Ann Lee", {{PR_EMAIL_ADDRESS, "ann@lee.org"}, {PR_COMPANY_NAME, "Acme"}, {PR_HOME_ADDRESS_CITY, "Quebec"}}},
    {"Bob Ray", {{PR_GIVEN_NAME, "Robert"}, {PR_MOBILE_TELEPHONE_NUMBER, "+44 20 7946 0018"},
                 {PR_COMPANY_NAME, "Z\xC3\xBCrich Versicherung"}}},
    {"Cy Moss", {{PR_EMAIL_ADDRESS, "cy@moss.example"}, {PR_BUSINESS_TELEPHONE_NUMBER, "(020) 7946-0999 ext 12"},
                 {PR_SURNAME, "Mossbauer"}}},
    {"\xC3\x89lodie Dupr\xC3\xA9", {{PR_HOME_TELEPHONE_NUMBER, "555 0100"}, {PR_COMMENT, "met in Quebec"}}},
};
// The group has an address of its own, which lets a search reach it by a field other than its
// name. After the four FindContacts it is the fifth row.
const std::vector<SeedGroup> FindGroups = {{"Friends", {"Ann Lee"}, {{PR_EMAIL_ADDRESS, "friends@lists.example"}}}};

// Returns the first row whose text equals the name exactly, case and accents included, or -1 if
// there is none. MainState also uses -1 for "nothing selected", so a comparison of the two needs a
// second check that a row is selected at all.
int RowNamed(const QString &name)
{
    for (int row = 0; row < MainForm->ContactsLB->Count(); ++row)
        if (MainForm->ContactsLB->Text(row) == name)
            return row;
    return -1;
}

// Decodes the names as UTF-8, which is what fromStdString expects, so accented names compare equal
// to the row texts.
QStringList ListOf(const std::vector<std::string> &names)
{
    QStringList list;
    for (const std::string &name : names)
        list << QString::fromStdString(name);
    return list;
}

// Puts the focus in the find box from the keyboard and types text into it.
bool TypeFind(const QString &text)
{
    // The conditions run in order: the window must have the focus before Ctrl+F can reach it, and
    // the box must have the focus before any letter is typed. Ctrl+F also selects the text already
    // in the box, so a second call replaces the earlier word instead of adding to it.
    if (!AwaitFocusIn(MainForm) || !PressKey(Qt::Key_F, Qt::ControlModifier) ||
        QApplication::focusWidget() != MainForm->FindEd)
        return false;
    QTest::keyClicks(MainForm->FindEd, text);
    return true;
}

// True only when all three signs of the cue are there: a background unlike the window's own, the
// tool tip and the accessible description. A false result therefore says that at least one is
// missing, not that all are.
bool ShowsNoMatch()
{
    return MainForm->FindEd->palette().color(QPalette::Base) != MainForm->palette().color(QPalette::Base) &&
           MainForm->FindEd->toolTip() == QStringLiteral("No match") &&
           MainForm->FindEd->accessibleDescription() == QStringLiteral("No match");
}

} // namespace

// Qt Test runs the private slots in the order declared here, with init() before and cleanup()
// after each test function and each row of its data. No test may count on files, a registry value
// or an open book from the one before; each seeds what it needs in the session's folder and then
// works on MainForm and CurrentWAB.
class MainWindowTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds init, cleanup and the functions ending in _data by their names, so a renamed
    // one would no longer be called in that role.
    void init();
    void cleanup();
    void typingInTheListIsAccentBlind();

    void startsClosedWithTheGivenLayout();
    void mainLayout_data();
    void mainLayout();
    void mainTabOrder();
    void defaultWabFile_data();
    void defaultWabFile();
    void openDialogStartsAtTheDefaultEveryTime();
    void openDialogWithoutDefaultStartsEmpty();
    void badRegistryValueStopsOpenBeforeTheDialog();
    void openListsContactsThenGroupsInBold();
    void listFollowsTheUsersLanguage_data();
    void listFollowsTheUsersLanguage();
    void openCancelledLeavesTheBookOpen();
    void openSecondFile();
    void openFileThatDoesNotExistCreatesIt();
    void failedOpenLeavesNothingToReach();
    void unreadableEntriesAreSaidAfterTheOthersAreListed();
    void stateTableTransitions();
    void deletesKeepRowsMappedToEntries();
    void addPopupOpensLeftOfTheAddButton();
    void doubleClickEditsTheSelectedRowOnly();
    void closingTheMainWindowFreesTheBook();
    void enterOpensTheSelectedRowNotTheFileDialog();
    void buttonsThatSwitchOffLeaveTheFocusInTheList();
    void openDialogForgetsThePreviousChoice();
    void completionListGoesWithTheOpenDialog();
    void dialogAndMenuUseTheWindowsFont();
    void findBoxSitsInTheFreeSpace();
    void findTypingSelectsTheFirstMatch_data();
    void findTypingSelectsTheFirstMatch();
    void findNextAndPreviousWrapAround();
    void findWithoutMatchShowsACueOnly();
    void findFollowsDeletesEditsAndRefills();
    void typingInTheListJumpsByFirstLetters();
    void rowsDrawControlCharactersAsVisibleStandIns();


private:
    // One session object serves every test; Start() and Finish() must stay paired around each.
    RealLibrarySession session_;
};

void MainWindowTests::init()
{
    session_.Start();
}

void MainWindowTests::cleanup()
{
    session_.Finish();
}

// A default MainState is the closed state: no rows, Add, Edit and Delete off, and selection -1.
// The start step of stateTableTransitions spells out the same values.
void MainWindowTests::startsClosedWithTheGivenLayout()
{
    QCOMPARE(CurrentMainState(), MainState{});
    // Open is checked by itself because MainState does not cover it, and it is the only way to a
    // book from here.
    QVERIFY(MainForm->OpenBtn->isEnabled());
    QCOMPARE(MainForm->windowTitle(), QStringLiteral("Quillfen Demo"));
    // The other layout tests give places in pixels, which hold only for this window size and this
    // font.
    QCOMPARE(MainForm->size(), QSize(321, 402));
    QCOMPARE(MainForm->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(MainForm->font().pixelSize(), 11);
    QCOMPARE(App()->MainForm(), MainForm);
    QCOMPARE(MainForm->AddPM->actions().size(), 2);
    QCOMPARE(MainForm->AddContactMI->text(), QStringLiteral("Add Contact..."));
    QCOMPARE(MainForm->AddGroupMI->text(), QStringLiteral("Add Group..."));
}

// One row per control, with its place in window coordinates. The list has no caption; its empty
// string is never compared, because mainLayout() checks captions of push buttons only.
void MainWindowTests::mainLayout_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("caption");
    QTest::newRow("OpenBtn") << "OpenBtn" << QRect(8, 8, 75, 21) << "Open WAB...";
    QTest::newRow("ContactsLB") << "ContactsLB" << QRect(8, 40, 209, 353) << "";
    QTest::newRow("AddBtn") << "AddBtn" << QRect(232, 48, 75, 21) << "< Add";
    QTest::newRow("EditBtn") << "EditBtn" << QRect(232, 80, 75, 21) << "Edit...";
    QTest::newRow("DeleteBtn") << "DeleteBtn" << QRect(232, 112, 75, 21) << "Delete";
}

void MainWindowTests::mainLayout()
{
    QFETCH(QString, control);
    QFETCH(QRect, place);
    QFETCH(QString, caption);
    // Ties the names in the data rows to the widgets. A name used in mainLayout_data() but absent
    // here makes at() throw, so a new row needs an entry in both places.
    const std::map<QString, QWidget *> controls = {{"OpenBtn", MainForm->OpenBtn},
                                                  {"ContactsLB", MainForm->ContactsLB},
                                                  {"AddBtn", MainForm->AddBtn},
                                                  {"EditBtn", MainForm->EditBtn},
                                                  {"DeleteBtn", MainForm->DeleteBtn}};
    QWidget *widget = controls.at(control);
    QCOMPARE(widget->geometry(), place);
    // geometry() is relative to the parent, so the expected rectangles mean places in the window
    // only if the window itself is the parent.
    QCOMPARE(widget->parentWidget(), MainForm);
    if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), caption);
}

// Walks Qt's focus chain once round and keeps what the Tab key would stop at.
void MainWindowTests::mainTabOrder()
{
    QList<QWidget *> order;
    QWidget *widget = MainForm->OpenBtn;
    // The chain is a ring, so the walk ends when it is back at "Open WAB...". The test stands at
    // the foot of the loop because the walk also starts there; at the head, the loop would never
    // run.
    do {
        // The ring also holds the window itself and widgets that do not take the focus by Tab,
        // such as labels. They are left out, or the list would not match what a user meets.
        if (widget->focusPolicy() & Qt::TabFocus && widget->window() == MainForm && widget != MainForm)
            order << widget;
        widget = widget->nextInFocusChain();
    } while (widget != MainForm->OpenBtn);
    // The whole order is compared, so a control added to the window with Tab focus fails here
    // until it is given its place in this list.
    QCOMPARE(order, (QList<QWidget *>{MainForm->OpenBtn, MainForm->ContactsLB, MainForm->AddBtn, MainForm->EditBtn,
                                     MainForm->DeleteBtn, MainForm->FindEd, MainForm->ImportBtn,
                                     MainForm->ExportBtn, MainForm->SyncBtn, MainForm->DuplicatesBtn}));
}

// In each row "write" tells whether a value is put in the registry at all; when it is false, type
// and data are ignored. "expected" and "error" exclude each other: a row that raises expects an
// empty name.
void MainWindowTests::defaultWabFile_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("error");
    const QByteArray none;
    QTest::newRow("no key") << false << 0 << none << "" << "";
    QTest::newRow("string") << true << int(REG_SZ) << QByteArray("/home/u/Contacts.wab") << "/home/u/Contacts.wab" << "";
    QTest::newRow("empty string") << true << int(REG_SZ) << QByteArray("") << "" << "";
    // The percent signs come back as they were stored: the path is handed on without the variable
    // being replaced.
    QTest::newRow("expandable, not expanded") << true << int(REG_EXPAND_SZ) << QByteArray("%HOME%/a.wab") << "%HOME%/a.wab" << "";
    QTest::newRow("UTF-8 name") << true << int(REG_SZ) << QByteArray("/tmp/Grüße.wab") << QString::fromUtf8("/tmp/Grüße.wab") << "";
    // The length is given because the data holds zero bytes; without it QByteArray would stop at
    // the first zero and keep one byte instead of four.
    QTest::newRow("number") << true << int(REG_DWORD) << QByteArray("\x01\x00\x00\x00", 4) << "" << "Invalid data type for ''";
    QTest::newRow("binary") << true << int(REG_BINARY) << QByteArray("ab") << "" << "Invalid data type for ''";
    // Read together with the row above: two bytes of this type raise an error, while no bytes at
    // all count as no default and raise nothing.
    QTest::newRow("empty binary") << true << int(REG_BINARY) << QByteArray() << "" << "";
}

void MainWindowTests::defaultWabFile()
{
    QFETCH(bool, write);
    QFETCH(int, type);
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);
    QFETCH(QString, error);
    if (write) {
        platform::RegValue value;
        value.type = static_cast<DWORD>(type);
        // Copies exactly the bytes of the row, with no zero byte at the end, so the reader has to
        // cope with a string that is not terminated.
        value.data.assign(data.begin(), data.end());
        session_.Folder().SetDefaultWabFile(value);
    }
    QString result;
    QString raised;
    // The exception is turned into text, so rows that fail and rows that succeed go through the
    // same two comparisons. When it is thrown, result is never assigned and stays empty, as those
    // rows expect.
    try {
        result = QString::fromStdString(quillfen::GetDefaultWabFile());
    } catch (const std::exception &e) {
        raised = QString::fromUtf8(e.what());
    }
    QCOMPARE(raised, error);
    QCOMPARE(result, expected);
}

// Opens a file other than the registered one first, because only then can the second dialog tell
// the registered default from the file last chosen.
void MainWindowTests::openDialogStartsAtTheDefaultEveryTime()
{
    const QString registered = session_.Folder().File("Registered.wab");
    const QString other = session_.Folder().File("Other.wab");
    Seed(registered, {{"Ann Lee", {}}});
    Seed(other, {{"Bob Ray", {}}});
    session_.Folder().SetDefaultWabFile(registered);

    ModalDriver driver;
    OpenDialogSeen first;
    // The driver must be told what to answer before the dialog opens, as the click does not return
    // until the dialog is closed. OpenBook() does both, and stores what the dialog offered in
    // first.
    OpenBook(driver, other, &first);
    QCOMPARE(driver.Problems(), QStringList());
    QVERIFY(first.seen);
    // The dialog splits the registered path: the bare file name goes in the name box and the rest
    // becomes the folder.
    QCOMPARE(first.proposedName, QStringLiteral("Registered.wab"));
    QCOMPARE(first.folder, session_.Folder().Path());
    QCOMPARE(first.nameFilters, QStringList{"*.wab"});
    QCOMPARE(first.defaultSuffix, QStringLiteral("wab"));
    // The tests reach into the dialog's widgets, which works only with Qt's own dialog and not
    // with the platform's.
    QVERIFY(first.nonNative);
    // A dialog restricted to existing files would refuse a new name, and
    // openFileThatDoesNotExistCreatesIt() needs one accepted.
    QVERIFY(first.anyFile);
    QCOMPARE(CurrentMainState().rows, QStringList{"Bob Ray"});

    OpenDialogSeen second;
    // An empty name makes the driver cancel, so this opening only looks at what is proposed; the
    // file chosen last, "Other.wab", must not appear.
    OpenBook(driver, QString(), &second);
    QCOMPARE(second.proposedName, QStringLiteral("Registered.wab"));
    QCOMPARE(second.folder, session_.Folder().Path());
}

// The counterpart without a registered default: the name box is empty the first time and also
// after a book has been opened from the same folder.
void MainWindowTests::openDialogWithoutDefaultStartsEmpty()
{
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, {{"Ann Lee", {}}});
    ModalDriver driver;
    OpenDialogSeen first;
    OpenBook(driver, book, &first);
    QCOMPARE(first.proposedName, QString());
    QCOMPARE(CurrentMainState().rows, QStringList{"Ann Lee"});

    OpenDialogSeen second;
    OpenBook(driver, QString(), &second);
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(second.proposedName, QString());
}

// The default is read before the dialog is shown and before the open book is let go, so an error
// there must leave everything as it was.
void MainWindowTests::badRegistryValueStopsOpenBeforeTheDialog()
{
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, ThreeContacts);
    ModalDriver driver;
    OpenBook(driver, book);
    // The pointer is kept to show that the very same book object stays open, which equal rows
    // alone would not prove.
    wab::TWAB *const open = CurrentWAB;
    const MainState before = CurrentMainState();

    // A number where a path belongs; GetDefaultWabFile() raises for it, as the "number" row of
    // defaultWabFile_data() shows.
    session_.Folder().SetDefaultWabFile(platform::RegValue::Dword(7));
    ModalDriver::ErrorBox box;
    // Only an error box is announced to the driver, and no answer is prepared for a file dialog.
    driver.ExpectErrorBox(box);
    QTest::mouseClick(MainForm->OpenBtn, Qt::LeftButton);
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(box.text, QStringLiteral("Invalid data type for ''"));
    QCOMPARE(box.caption, QStringLiteral("Quillfen"));
    // Compare failedOpenLeavesNothingToReach(), where the error comes later, after a file was
    // chosen, and the old book is gone.
    QCOMPARE(CurrentWAB, open);
    QCOMPARE(CurrentMainState(), before);
}

// The seeds are out of order on purpose of the check: "adam Bell" is created last and has a small
// letter, which plain byte order would put after "Zoe Ash". "Club" follows both, since groups are
// not mixed in among the contacts.
void MainWindowTests::openListsContactsThenGroupsInBold()
{
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, {{"Zoe Ash", {}}, {"adam Bell", {}}}, {{"Club", {"Zoe Ash"}}});
    ModalDriver driver;
    OpenBook(driver, book);
    QCOMPARE(driver.Problems(), QStringList());
    QVERIFY(CurrentWAB != nullptr);
    QCOMPARE(CurrentWAB->ContactCount(), 2);
    QCOMPARE(CurrentWAB->DistListCount(), 1);
    const MainState expected{{"adam Bell", "Zoe Ash", "Club"}, true, false, false, -1};
    QCOMPARE(CurrentMainState(), expected);
    // RowWeights() gives one letter per row, p for plain and B for bold: two contacts, then one
    // group.
    QCOMPARE(RowWeights(), QStringLiteral("ppB"));
}

// "Åsa" tells the languages apart: German sorts Å with A, near the front, while Swedish has it as
// a letter of its own after Z, just before Ö here.
void MainWindowTests::listFollowsTheUsersLanguage_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("addedBefore"); // where a contact named "Åsa" sorts
    QTest::newRow("German") << "LANG=de_DE.UTF-8" << ListOf(quillfen::test::kGermanOrder) << QStringLiteral("élise");
    QTest::newRow("Swedish") << "LANG=sv_SE.UTF-8" << ListOf(quillfen::test::kSwedishOrder) << QStringLiteral("Öberg");
}

// The list shows the book in the order of the user's language; a contact added joins
// the end of the list, as ever, and takes its place in that order at the next opening.
void MainWindowTests::listFollowsTheUsersLanguage()
{
    QFETCH(QString, setting);
    QFETCH(QStringList, rows);
    QFETCH(QString, addedBefore);
    // Set up before the book is opened and kept to the end of the test, so both openings sort by
    // the same language.
    const quillfen::test::CollatingLocale locale({setting.toStdString()});
    const QString book = session_.Folder().File("Book.wab");
    std::vector<SeedGroup> groups;
    for (const std::string &name : quillfen::test::kGroupsAsCreated)
        groups.push_back({name, {}});
    SeedNames(book, quillfen::test::kContactsAsCreated, groups);
    ModalDriver driver;
    OpenBook(driver, book);
    QCOMPARE(CurrentMainState().rows, rows);

    const QString added = QStringLiteral("Åsa");
    // Only the display name is typed. The editor is modal, so its answer is prepared here, before
    // ChooseAddContact() opens it.
    UseEditor(driver, [&added](quillfen::TEditContForm *editor) {
        editor->DisplayNameEd->setFocus();
        QTest::keyClicks(editor->DisplayNameEd, added);
    }, true);
    ChooseAddContact();
    QCOMPARE(driver.Problems(), QStringList());
    // With n contacts in rows 0 to n-1, the new one lands in row n, after the old contacts and
    // ahead of the groups. value() gives an empty string if the row does not exist, so the
    // comparison fails instead of the test aborting.
    const int contacts = static_cast<int>(quillfen::test::kContactsAsCreated.size());
    QCOMPARE(CurrentMainState().rows.value(contacts), added);

    // New windows and a new opening make the list read and sort the file again; the windows
    // already open would go on showing the new contact at the end.
    session_.CloseWindows();
    session_.OpenWindows();
    OpenBook(driver, book);
    QCOMPARE(driver.Problems(), QStringList());
    // Builds the expected list from the first one by putting the new name in front of its
    // neighbour, so the order of all the other rows is checked again as well.
    rows.insert(rows.indexOf(addedBefore), added);
    QCOMPARE(CurrentMainState().rows, rows);
}

// Cancelling must keep the book object, the rows and also the selection, which is why a row is
// selected first; row 3 is the first group.
void MainWindowTests::openCancelledLeavesTheBookOpen()
{
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, ThreeContacts, TwoGroups);
    ModalDriver driver;
    OpenBook(driver, book);
    ClickRow(3);
    wab::TWAB *const open = CurrentWAB;
    const MainState before = CurrentMainState();
    QCOMPARE(before.selected, 3);

    OpenDialogSeen seen;
    OpenBook(driver, QString(), &seen);
    QVERIFY(seen.seen);
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(CurrentWAB, open);
    QCOMPARE(CurrentMainState(), before);
}

void MainWindowTests::openSecondFile()
{
    const QString first = session_.Folder().File("First.wab");
    const QString second = session_.Folder().File("Second.wab");
    Seed(first, ThreeContacts, TwoGroups);
    Seed(second, {{"Dee Fox", {}}}, {{"Solo", {"Dee Fox"}}});
    ModalDriver driver;
    OpenBook(driver, first);
    // Row 1 exists in the second book too, so a selection carried over by its number would show up
    // as 1 instead of the expected -1.
    ClickRow(1);
    OpenBook(driver, second);
    QCOMPARE(driver.Problems(), QStringList());
    const MainState expected{{"Dee Fox", "Solo"}, true, false, false, -1};
    QCOMPARE(CurrentMainState(), expected);
    QCOMPARE(RowWeights(), QStringLiteral("pB"));
}

// The typed name has no suffix and no such file exists, so the test covers both the suffix added
// by the dialog and the creation of an empty book.
void MainWindowTests::openFileThatDoesNotExistCreatesIt()
{
    const QString fresh = session_.Folder().File("Fresh");
    session_.Folder().SetDefaultWabFile(session_.Folder().File("Fresh.wab"));
    ModalDriver driver;
    OpenBook(driver, fresh); // the dialog adds the default suffix
    QCOMPARE(driver.Problems(), QStringList());
    QVERIFY(CurrentWAB != nullptr);
    QVERIFY(QFile::exists(session_.Folder().File("Fresh.wab")));
    // An empty book still differs from no book: there are no rows in either case, but here Add is
    // on.
    const MainState expected{{}, true, false, false, -1};
    QCOMPARE(CurrentMainState(), expected);
}

// A file that is not an address book is chosen while another book is open. The old book is given
// up, nothing takes its place, and the window goes back to the closed state instead of showing
// rows without a book behind them.
void MainWindowTests::failedOpenLeavesNothingToReach()
{
    const QString book = session_.Folder().File("Book.wab");
    const QString notABook = session_.Folder().File("Notes.wab");
    Seed(book, ThreeContacts, TwoGroups);
    const QByteArray junk("These are my notes, not an address book.\n");
    {
        QFile file(notABook);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(junk);
    }
    ModalDriver driver;
    OpenBook(driver, book);
    ClickRow(2);

    ModalDriver::ErrorBox box;
    // The error box comes only after the file dialog has been answered, so it is announced from
    // the callback and not at once; the driver then meets the two in the order they appear.
    AnswerOpenDialog(driver, notABook, nullptr, [&] { driver.ExpectErrorBox(box); });
    QTest::mouseClick(MainForm->OpenBtn, Qt::LeftButton);
    // Runs the event loop until the driver has met everything it was told to expect.
    QTRY_VERIFY(!driver.Waiting());
    QCOMPARE(driver.Problems(), QStringList());
    QVERIFY(box.seen);
    QVERIFY(!box.text.isEmpty());
    // The expected text is built from the status code by the same functions the application has at
    // hand, so the test does not hold a copy of the wording.
    QCOMPARE(box.text, forms::ErrorMessageText(QString::fromStdString(platform::StatusMessage(WAB_E_NOT_ADDRESS_BOOK))));
    QCOMPARE(CurrentWAB, nullptr);
    QCOMPARE(CurrentMainState(), MainState{});
    // The refused file must keep its content byte for byte; nothing of a new book may have been
    // written into it.
    QFile file(notABook);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), junk);

    // Edit and Delete are off; even a double click reaches nothing.
    QTest::mouseDClick(MainForm->ContactsLB->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    // After the failure the window can still open a book: three contacts and two groups make five
    // rows.
    OpenBook(driver, book);
    QCOMPARE(CurrentMainState().rows.size(), 5);
}

// Entries the library cannot read (one of an unknown kind, a group whose name is stored
// as another type) leave the others listed, and a box says how many are missing; the
// book stays open and takes a new contact.
void MainWindowTests::unreadableEntriesAreSaidAfterTheOthersAreListed()
{
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, ThreeContacts, TwoGroups);
    // The damage is done straight in the database file, while the application does not have it
    // open, because the library offers the tests no way to write such entries.
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(book.toUtf8().constData(), &db), SQLITE_OK);
    // The first statement changes the entry of "Bob Ray" itself. The second finds the entry of
    // "Work" by its name and changes the type of one of its properties, leaving the entry's kind
    // alone. One contact and one group are hit, so both parts of the list are covered.
    const int damaged = sqlite3_exec(db,
                                     "UPDATE entries SET kind = 99 WHERE name = 'Bob Ray';"
                                     "UPDATE props SET type = 3 WHERE id = 12289 AND entry IN "
                                     "(SELECT id FROM entries WHERE name = 'Work');",
                                     nullptr, nullptr, nullptr);
    // Closed before the result is compared, because a failed QCOMPARE returns from the test at
    // once and would leave the database open.
    sqlite3_close(db);
    QCOMPARE(damaged, SQLITE_OK);

    ModalDriver driver;
    QString said;
    bool critical = false;
    QStringList listedWhenSaid;
    AnswerOpenDialog(driver, book, nullptr, [&] {
        driver.OnNextModal<QMessageBox>([&](QMessageBox *box) {
            said = box->text();
            critical = box->icon() == QMessageBox::Critical && box->buttons().size() == 1;
            // Taken while the box is still on the screen; this is what proves that the list was
            // filled before the message and not after it.
            listedWhenSaid = CurrentMainState().rows;
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
    });
    QTest::mouseClick(MainForm->OpenBtn, Qt::LeftButton);
    QTRY_VERIFY(!driver.Waiting());
    QCOMPARE(driver.Problems(), QStringList());
    QVERIFY(critical);
    // The count is 2, for "Bob Ray" and "Work". The path is shown with the separators of the
    // platform, so the expected text converts it too.
    QCOMPARE(said, QStringLiteral("2 entries of %1 cannot be read (the file is damaged) and are not shown.")
                       .arg(QDir::toNativeSeparators(book)));
    const QStringList others{"Ann Lee", "Cy Moss", "Friends"};
    QCOMPARE(listedWhenSaid, others);
    QCOMPARE(CurrentMainState().rows, others);
    QVERIFY(MainForm->AddBtn->isEnabled());
}

// Runs one long session through a table of steps and compares the whole state of the window after
// each one.
void MainWindowTests::stateTableTransitions()
{
    const QString book = session_.Folder().File("Book.wab");
    const QString other = session_.Folder().File("Other.wab");
    Seed(book, {{"Ann Lee", {}}, {"Bob Ray", {}}}, {{"Team", {"Ann Lee"}}});
    Seed(other, {{"Cy Moss", {}}});
    ModalDriver driver;

    // what names the step in a failure message, act does it, and expected is the state afterwards:
    // the rows, then Add, Edit and Delete, then the selected row.
    struct Step {
        const char *what;
        std::function<void()> act;
        MainState expected;
    };
    const QStringList three{"Ann Lee", "Bob Ray", "Team"};
    // The new contact goes after the old contacts and before the group, so "Team" moves from row 2
    // to row 3; the later steps select it there.
    const QStringList four{"Ann Lee", "Bob Ray", "New Person", "Team"};
    // Prepares the driver to cancel the next group editor. It has to be called before the click
    // that opens the editor.
    auto groupEditor = [&driver] {
        driver.OnNextModal<quillfen::TEditGroupForm>([](quillfen::TEditGroupForm *editor) { editor->reject(); });
    };
    // Each step starts from the state the one before it left, so steps cannot be moved or dropped
    // alone. Editing a contact keeps the selection, and so does cancelling a new one. Adding a
    // contact, deleting, or coming back from the group editor clears it, even when that editor was
    // cancelled, and Edit and Delete go off with it.
    const std::vector<Step> steps = {
        {"start", [] {}, {{}, false, false, false, -1}},
        {"open confirmed", [&] { OpenBook(driver, book); }, {three, true, false, false, -1}},
        {"select with the mouse", [] { ClickRow(1); }, {three, true, true, true, 1}},
        {"select with the keyboard", [] { QTest::keyClick(MainForm->ContactsLB, Qt::Key_Down); }, {three, true, true, true, 2}},
        {"open cancelled", [&] { OpenBook(driver, QString()); }, {three, true, true, true, 2}},
        {"open confirmed again", [&] { OpenBook(driver, book); }, {three, true, false, false, -1}},
        {"edit contact, OK", [&] { ClickRow(0); UseEditor(driver, {}, true); QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton); }, {three, true, true, true, 0}},
        {"edit contact, Cancel", [&] { UseEditor(driver, {}, false); QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton); }, {three, true, true, true, 0}},
        {"add contact, Cancel", [&] { UseEditor(driver, {}, false); ChooseAddContact(); }, {three, true, true, true, 0}},
        {"add contact, OK", [&] { UseEditor(driver, [](quillfen::TEditContForm *e) { QTest::keyClicks(e->FirstNameEd, "New"); QTest::keyClicks(e->LastNameEd, "Person"); }, true); ChooseAddContact(); }, {four, true, false, false, -1}},
        {"select the group", [] { ClickRow(3); }, {four, true, true, true, 3}},
        {"edit group", [&] { groupEditor(); QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton); }, {four, true, false, false, -1}},
        {"add group", [&] { groupEditor(); QTest::mouseClick(MainForm->AddBtn, Qt::LeftButton); auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget()); QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(MainForm->AddGroupMI).center()); }, {four, true, false, false, -1}},
        {"select a contact", [] { ClickRow(1); }, {four, true, true, true, 1}},
        {"delete", [] { QTest::mouseClick(MainForm->DeleteBtn, Qt::LeftButton); }, {{"Ann Lee", "New Person", "Team"}, true, false, false, -1}},
        {"open another file", [&] { ClickRow(0); OpenBook(driver, other); }, {{"Cy Moss"}, true, false, false, -1}},
    };
    for (const Step &step : steps) {
        step.act();
        // A driver still waiting means that a dialog the step should have opened never came.
        QVERIFY2(!driver.Waiting(), step.what);
        QVERIFY2(driver.Problems().isEmpty(), qPrintable(driver.Problems().join("; ")));
        const MainState state = CurrentMainState();
        // QVERIFY2 with a text of its own, since a plain comparison would not say which step
        // failed.
        QVERIFY2(state == step.expected, qPrintable(QStringLiteral("%1: %2, expected %3")
                                                         .arg(QLatin1String(step.what), Describe(state),
                                                              Describe(step.expected))));
    }
}

// The list and the book are two sequences that must stay in step: row r is contact r while r is
// below the number of contacts, and otherwise group r minus that number. Each deletion changes the
// sum, and the test checks the result by looking at which entry an editor receives.
void MainWindowTests::deletesKeepRowsMappedToEntries()
{
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, ThreeContacts, TwoGroups);
    ModalDriver driver;
    OpenBook(driver, book);
    QCOMPARE(RowWeights(), QStringLiteral("pppBB"));

    // Deleting a contact changes no other row: the group rows keep their texts even
    // when their entries' names changed meanwhile.
    CurrentWAB->DistLists(1)->SetProp(PR_DISPLAY_NAME, platform::Variant::FromString("Renamed"));
    // Row 1 is "Bob Ray". The list must still say "Work" afterwards, although that group is now
    // called "Renamed": a delete takes out one row and does not read the others again.
    ClickRow(1);
    QTest::mouseClick(MainForm->DeleteBtn, Qt::LeftButton);
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Cy Moss", "Friends", "Work"}));
    QCOMPARE(CurrentWAB->ContactCount(), 2);

    // Row 2 is now the first group.
    wab::TWABDistList *seenGroup = nullptr;
    // Keeps the entry the editor was opened for, then cancels. The pointer is compared outside,
    // after the editor has closed.
    driver.OnNextModal<quillfen::TEditGroupForm>([&seenGroup](quillfen::TEditGroupForm *editor) {
        seenGroup = editor->Group;
        editor->reject();
    });
    ClickRow(2);
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    // Two contacts are left, so row 2 stands for group 2 - 2 = 0.
    QCOMPARE(seenGroup, CurrentWAB->DistLists(0));
    QCOMPARE(CachedDisplayName(seenGroup), QStringLiteral("Friends"));

    // Deleting the last contact row moves the first group up; it is still bold.
    ClickRow(1);
    QTest::mouseClick(MainForm->DeleteBtn, Qt::LeftButton);
    // "Renamed" appears now because the list was filled again when the group editor closed, even
    // though it was cancelled.
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Friends", "Renamed"}));
    // The weight belongs to the kind of entry and not to the row number: row 1 was plain a moment
    // ago and now holds a group.
    QCOMPARE(RowWeights(), QStringLiteral("pBB"));

    // A group row: the group goes from the list and the address book.
    ClickRow(1);
    QTest::mouseClick(MainForm->DeleteBtn, Qt::LeftButton);
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Renamed"}));
    QCOMPARE(CurrentWAB->DistListCount(), 1);

    wab::TWABContact *seenContact = nullptr;
    UseEditor(driver, [&seenContact](quillfen::TEditContForm *editor) { seenContact = editor->Contact; }, false);
    ClickRow(0);
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    QCOMPARE(seenContact, CurrentWAB->Contacts(0));

    // Reading the file again separates what was stored from what was only in memory. The three
    // deletions are in the file; the new name was set without being saved, so the group is "Work"
    // again.
    OpenBook(driver, book);
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Work"}));
}

void MainWindowTests::addPopupOpensLeftOfTheAddButton()
{
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, ThreeContacts);
    ModalDriver driver;
    OpenBook(driver, book);
    QTest::mouseClick(MainForm->AddBtn, Qt::LeftButton);
    // A popup menu is not a modal dialog, so the click returns at once and the menu can be looked
    // at without the driver.
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu != nullptr);
    QCOMPARE(menu, MainForm->AddPM);
    const QPoint button = MainForm->AddBtn->mapToGlobal(QPoint(0, 0));
    const QRect placed = menu->geometry();
    // The menu's right edge touches the button's left edge. The sum is used because QRect::right()
    // gives x + width - 1, one pixel less.
    QCOMPARE(placed.x() + placed.width(), button.x());
    QCOMPARE(placed.y(), button.y());
    // An open popup takes the mouse and the keyboard, so it is closed before the test ends.
    menu->close();
}

void MainWindowTests::doubleClickEditsTheSelectedRowOnly()
{
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, ThreeContacts, TwoGroups);
    ModalDriver driver;
    OpenBook(driver, book);
    forms::TListBox &list = *MainForm->ContactsLB;

    // Nothing selected: a double click below the rows opens nothing.
    {
        ModalDriver watch;
        // If a window did open, it is closed at once, so the test fails on the count below instead
        // of hanging in a modal loop.
        watch.OnNextModal<QWidget>([](QWidget *widget) { widget->close(); });
        // The list is 353 pixels high and five rows do not reach down to 300, so the click falls
        // on empty ground.
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, QPoint(20, 300));
        QCOMPARE(watch.Handled(), 0);
    }

    wab::TWABContact *contact = nullptr;
    UseEditor(driver, [&contact](quillfen::TEditContForm *editor) { contact = editor->Contact; }, false);
    // Mouse events of an item view go to its viewport, and visualRect() gives places in that
    // viewport. The first press of the double click selects the row, and the second opens it.
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(2, 0)).center());
    QCOMPARE(contact, CurrentWAB->Contacts(2));

    wab::TWABDistList *group = nullptr;
    driver.OnNextModal<quillfen::TEditGroupForm>([&group](quillfen::TEditGroupForm *editor) {
        group = editor->Group;
        editor->reject();
    });
    // Row 4 less the three contacts is group 1.
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(4, 0)).center());
    QCOMPARE(group, CurrentWAB->DistLists(1));
    QCOMPARE(driver.Problems(), QStringList());
}

void MainWindowTests::closingTheMainWindowFreesTheBook()
{
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, ThreeContacts, TwoGroups);
    ModalDriver driver;
    OpenBook(driver, book);
    // Makes sure there is something to free; otherwise the zero at the end would prove nothing.
    QVERIFY(session_.Diagnostics().cLiveObjects > 0);
    // The timer fires only once exec() is running. Closing the window before that would leave no
    // event to end the loop.
    QTimer::singleShot(0, MainForm, [] { MainForm->close(); });
    // Closing the main window ends the loop.
    QCOMPARE(QApplication::exec(), 0);
    session_.CloseWindows();
    QCOMPARE(CurrentWAB, nullptr);
    // Counts the library's own objects, so a contact or group still held after the book is gone
    // would show here.
    QCOMPARE(session_.Diagnostics().cLiveObjects, 0u);
}

// The window is used by keyboard alone. What Enter does depends on the focus: in the list it edits
// the selected row, on a button it presses that button.
void MainWindowTests::enterOpensTheSelectedRowNotTheFileDialog()
{
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, ThreeContacts, TwoGroups);
    ModalDriver driver;
    OpenBook(driver, book);
    // With a default button, Enter in the list could press it and bring up a dialog instead of the
    // editor.
    for (QPushButton *button : MainForm->findChildren<QPushButton *>())
        QVERIFY2(!button->isDefault(), qPrintable(button->text()));

    // From "Open WAB..." the Tab key enters the list, where nothing is selected yet.
    QVERIFY(AwaitFocusIn(MainForm));
    MainForm->OpenBtn->setFocus();
    QVERIFY(PressKey(Qt::Key_Tab));
    QCOMPARE(QApplication::focusWidget(), MainForm->ContactsLB);
    QCOMPARE(MainForm->ContactsLB->ItemIndex(), -1);
    {
        ModalDriver watch;
        watch.OnNextModal<QWidget>([](QWidget *widget) { widget->close(); });
        QVERIFY(PressKey(Qt::Key_Return));
        QCOMPARE(watch.Handled(), 0);
    }

    // Down selects the first row, and Enter opens it.
    QVERIFY(PressKey(Qt::Key_Down));
    QCOMPARE(CurrentMainState().selected, 0);
    QVERIFY(MainForm->EditBtn->isEnabled());
    wab::TWABContact *contact = nullptr;
    // Prepared before the key is pressed, because the press does not return until the editor is
    // closed.
    UseEditor(driver, [&contact](quillfen::TEditContForm *editor) { contact = editor->Contact; }, false);
    QVERIFY(PressKey(Qt::Key_Return));
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(contact, CurrentWAB->Contacts(0));

    // A group row opens in the group editor (the numeric pad's Enter as well).
    QVERIFY(AwaitFocusIn(MainForm));
    // From row 0 three steps down lead past the contacts to row 3, the first group.
    for (int i = 0; i < 3; ++i)
        QVERIFY(PressKey(Qt::Key_Down));
    QCOMPARE(CurrentMainState().selected, 3);
    wab::TWABDistList *group = nullptr;
    driver.OnNextModal<quillfen::TEditGroupForm>([&group](quillfen::TEditGroupForm *editor) {
        group = editor->Group;
        editor->reject();
    });
    // The numeric pad sends another key code than the main Enter key, so handling one does not
    // cover the other.
    QVERIFY(PressKey(Qt::Key_Enter, Qt::KeypadModifier));
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(group, CurrentWAB->DistLists(0));

    // Enter on the focused "Open WAB..." still presses it.
    QVERIFY(AwaitFocusIn(MainForm));
    QCOMPARE(QApplication::focusWidget(), MainForm->ContactsLB);
    // The refill after the group editor cleared the selection but left the focus in the list, so
    // one step back reaches "Open WAB...".
    QVERIFY(PressKey(Qt::Key_Tab, Qt::ShiftModifier));
    QCOMPARE(QApplication::focusWidget(), MainForm->OpenBtn);
    OpenDialogSeen seen;
    AnswerOpenDialog(driver, QString(), &seen);
    QVERIFY(PressKey(Qt::Key_Return));
    QVERIFY(seen.seen);
    QCOMPARE(driver.Problems(), QStringList());
}

// A button that is switched off cannot keep the focus, and Qt would pass it on to some other
// control. The next key would then act there, so the window has to give the focus to the list.
void MainWindowTests::buttonsThatSwitchOffLeaveTheFocusInTheList()
{
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, ThreeContacts, TwoGroups);
    ModalDriver driver;
    OpenBook(driver, book);
    QVERIFY(AwaitFocusIn(MainForm));
    ClickRow(0);
    QCOMPARE(QApplication::focusWidget(), MainForm->ContactsLB);
    // List, "< Add", "Edit...", "Delete".
    for (int i = 0; i < 3; ++i)
        QVERIFY(PressKey(Qt::Key_Tab));
    QCOMPARE(QApplication::focusWidget(), MainForm->DeleteBtn);
    // Deleting clears the selection, which switches Delete off while it still has the focus.
    QVERIFY(PressKey(Qt::Key_Space));
    QCOMPARE(CurrentMainState().rows, (QStringList{"Bob Ray", "Cy Moss", "Friends", "Work"}));
    QCOMPARE(QApplication::focusWidget(), MainForm->ContactsLB);
    {
        // Space again is harmless: no dialog opens.
        ModalDriver watch;
        watch.OnNextModal<QWidget>([](QWidget *widget) { widget->close(); });
        // Had the focus gone to the next button in the chain, this key would press it and perhaps
        // open a dialog; the watch would count that.
        QVERIFY(PressKey(Qt::Key_Space));
        QCOMPARE(watch.Handled(), 0);
    }

    // "Edit..." on a group: the refill afterwards switches it off under the focus.
    ClickRow(2);
    QCOMPARE(CurrentMainState().selected, 2);
    QVERIFY(PressKey(Qt::Key_Tab));
    QVERIFY(PressKey(Qt::Key_Tab));
    QCOMPARE(QApplication::focusWidget(), MainForm->EditBtn);
    driver.OnNextModal<quillfen::TEditGroupForm>([](quillfen::TEditGroupForm *editor) { editor->reject(); });
    QVERIFY(PressKey(Qt::Key_Space));
    QCOMPARE(driver.Problems(), QStringList());
    QVERIFY(!MainForm->EditBtn->isEnabled());
    // The focus is looked at only when the window has it back from the closed editor.
    QVERIFY(AwaitFocusIn(MainForm));
    QCOMPARE(QApplication::focusWidget(), MainForm->ContactsLB);
}

void MainWindowTests::openDialogForgetsThePreviousChoice()
{
    const QString book = session_.Folder().File("Book.wab");
    const QString other = session_.Folder().File("Other.wab");
    Seed(book, {{"Ann Lee", {}}});
    Seed(other, {{"Bob Ray", {}}});
    ModalDriver driver;
    OpenBook(driver, book);
    wab::TWAB *const open = CurrentWAB;
    QCOMPARE(CurrentMainState().rows, QStringList{"Ann Lee"});

    // No default is registered: the second Open proposes nothing, and Enter right away
    // chooses nothing.
    struct {
        QString name = "not seen";
        int selectedFiles = -1;
        bool stayedOpen = false;
        bool listed = false;
    } seen;
    driver.OnNextModal<QFileDialog>([&seen](QFileDialog *dialog) {
        // The view and the name box are found by the object names Qt's own file dialog gives them.
        auto *list = dialog->findChild<QAbstractItemView *>(QStringLiteral("listView"));
        // Wait until the folder is listed, so that a selection left over would show.
        seen.listed = QTest::qWaitFor(
            [list] { return list != nullptr && list->model()->rowCount(list->rootIndex()) >= 2; }, 5000);
        seen.name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text();
        seen.selectedFiles = list != nullptr ? int(list->selectionModel()->selectedRows().size()) : -1;
        AwaitFocusIn(dialog);
        // With an empty name there is nothing to accept, so the dialog must stay. If an old choice
        // were still selected, this key would open it.
        PressKey(Qt::Key_Return);
        seen.stayedOpen = dialog->isVisible();
        if (seen.stayedOpen)
            dialog->reject();
    });
    // Returns only when the dialog has closed, so seen is complete from here on.
    QTest::mouseClick(MainForm->OpenBtn, Qt::LeftButton);
    QCOMPARE(driver.Problems(), QStringList());
    QVERIFY(seen.listed);
    QCOMPARE(seen.name, QString());
    QCOMPARE(seen.selectedFiles, 0);
    QVERIFY(seen.stayedOpen);
    QCOMPARE(CurrentWAB, open);
    QCOMPARE(CurrentMainState().rows, QStringList{"Ann Lee"});
}

void MainWindowTests::completionListGoesWithTheOpenDialog()
{
    const QString book = session_.Folder().File("Alpha.wab");
    Seed(book, ThreeContacts);
    // A second name beginning with "Alp" keeps the completion list from being settled by one
    // entry.
    Seed(session_.Folder().File("Alpine.wab"), {});
    session_.Folder().SetDefaultWabFile(book);
    ModalDriver driver;
    bool completionsShown = false;
    driver.OnNextModal<QFileDialog>([&completionsShown](QFileDialog *dialog) {
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        AwaitFocusIn(dialog);
        name->setFocus();
        name->selectAll();
        // Typed as keys and not set as text, because the completion list opens for typing only.
        TypeKeys(QStringLiteral("Alp"));
        // The completions come once the folder has been read.
        completionsShown = QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 5000);
        // Added to the letters already in the box this makes "Alpha.wab". The first Enter may do
        // no more than close the completion list, so a second follows if the dialog is still
        // there.
        TypeKeys(QStringLiteral("ha.wab"));
        PressKey(Qt::Key_Return);
        if (dialog->isVisible())
            PressKey(Qt::Key_Return);
    });
    QTest::mouseClick(MainForm->OpenBtn, Qt::LeftButton);
    QTRY_VERIFY(!driver.Waiting());
    QCOMPARE(driver.Problems(), QStringList());
    QVERIFY(completionsShown);
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Bob Ray", "Cy Moss"}));
    // Leaves time for a popup that comes late; checked at once, it would be missed.
    QTest::qWait(200);
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
    QStringList visible;
    // Looks at every top-level window, so a completion list left behind is found even if it is no
    // longer the active popup, and its class name is in the failure message.
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible() && window != MainForm)
            visible << window->metaObject()->className();
    QCOMPARE(visible, QStringList());
    // The next click reaches the main window.
    ClickRow(1);
    QCOMPARE(CurrentMainState().selected, 1);
}

void MainWindowTests::dialogAndMenuUseTheWindowsFont()
{
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, ThreeContacts);
    ModalDriver driver;
    OpenDialogSeen seen;
    OpenBook(driver, book, &seen);
    // The window's own font is the measure for the others. The dialog's font was noted while it
    // was open.
    const QFont windows = MainForm->font();
    QCOMPARE(seen.font.family(), windows.family());
    QCOMPARE(seen.font.pixelSize(), windows.pixelSize());
    QCOMPARE(EditContForm->font().family(), windows.family());

    QTest::mouseClick(MainForm->AddBtn, Qt::LeftButton);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->font().family(), windows.family());
    QCOMPARE(menu->font().pixelSize(), windows.pixelSize());
    menu->close();
}

void MainWindowTests::findBoxSitsInTheFreeSpace()
{
    // The space starts 8 pixels right of the Open button, 8 + 75 + 8 = 91, and ends 8 pixels short
    // of the window's width of 321. It is as high as the button row and ends above the list, which
    // begins at 40.
    const QRect freeSpace(91, 8, 313 - 91, 21);
    for (QWidget *added : std::vector<QWidget *>{MainForm->FindLabel, MainForm->FindEd}) {
        QVERIFY2(freeSpace.contains(added->geometry()), added->metaObject()->className());
        for (QWidget *given : std::vector<QWidget *>{MainForm->OpenBtn, MainForm->ContactsLB, MainForm->AddBtn,
                                                     MainForm->EditBtn, MainForm->DeleteBtn})
            QVERIFY(!added->geometry().intersects(given->geometry()));
    }
    QCOMPARE(MainForm->FindLabel->text(), QStringLiteral("Find:"));
    QCOMPARE(MainForm->FindLabel->buddy(), MainForm->FindEd);
    QVERIFY(!MainForm->FindEd->placeholderText().isEmpty());
    QVERIFY(MainForm->FindEd->toolTip().contains(QStringLiteral("Ctrl+F")));
    QVERIFY(!ShowsNoMatch());
}

// The rows cover each field the box searches. In list order the entries are "Ann Lee", "Bob Ray",
// "Cy Moss", "Élodie Dupré" and the group "Friends"; where several match, the first of these is
// expected.
void MainWindowTests::findTypingSelectsTheFirstMatch_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("found");
    QTest::newRow("display name") << "lee" << "Ann Lee";
    QTest::newRow("given name") << "robert" << "Bob Ray";
    QTest::newRow("surname") << "MOSSBAUER" << "Cy Moss";
    QTest::newRow("email") << "moss.example" << "Cy Moss";
    QTest::newRow("company without its accent") << "zurich" << "Bob Ray";
    QTest::newRow("company with its accent, upper case") << QString::fromUtf8("ZÜRICH") << "Bob Ray";
    QTest::newRow("display name without accents") << "elodie dupre" << QString::fromUtf8("Élodie Dupré");
    QTest::newRow("phone as written") << "7946 0018" << "Bob Ray";
    // The number is stored as "(020) 7946-0999 ext 12". Only the digits are compared here:
    // 02079460999 is found in 0207946099912.
    QTest::newRow("phone written another way") << "020 7946 0999" << "Cy Moss";
    QTest::newRow("phone digits only") << "5550100" << QString::fromUtf8("Élodie Dupré");
    // Text with letters in it is not cut down to its digits. That would leave "1", which the
    // mobile number of "Bob Ray" also holds, one row earlier.
    QTest::newRow("phone with letters, as written") << "EXT 1" << "Cy Moss";
    QTest::newRow("group name") << "friends" << "Friends";
    QTest::newRow("group email") << "lists.example" << "Friends";
    // Both "Cy Moss" and "Friends" have "example" in their addresses; the contact stands higher in
    // the list.
    QTest::newRow("first of several") << "example" << "Cy Moss";
}

void MainWindowTests::findTypingSelectsTheFirstMatch()
{
    QFETCH(QString, typed);
    QFETCH(QString, found);
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, FindContacts, FindGroups);
    ModalDriver driver;
    OpenBook(driver, book);
    // Nothing is selected at first, so the row selected afterwards comes from the typing.
    QCOMPARE(CurrentMainState().selected, -1);

    QVERIFY(TypeFind(typed));
    const MainState state = CurrentMainState();
    QCOMPARE(state.selected, RowNamed(found));
    // Selected as a click selects: Edit and Delete follow.
    QVERIFY(state.editEnabled);
    QVERIFY(state.deleteEnabled);
    QVERIFY(!ShowsNoMatch());
    // The focus has to stay in the box, or the next letter typed would go to the list.
    QCOMPARE(QApplication::focusWidget(), MainForm->FindEd);
    // The list is not filtered: every row still stands for its entry.
    QCOMPARE(state.rows.size(), 5);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void MainWindowTests::findNextAndPreviousWrapAround()
{
    const QString book = session_.Folder().File("Book.wab");
    // "ray" is in rows 1, 3, 4 and 5, once in the middle of a word ("Murray") and once in a group.
    // Rows 0 and 2 do not match and must be stepped over.
    SeedNames(book, {"Ann Lee", "Bob Ray", "Cy Moss", "Murray Hill", "Ray Wu"}, {{"Raymond fans", {}}});
    ModalDriver driver;
    OpenBook(driver, book);
    const QStringList rows = CurrentMainState().rows;
    QCOMPARE(rows, (QStringList{"Ann Lee", "Bob Ray", "Cy Moss", "Murray Hill", "Ray Wu", "Raymond fans"}));

    // Stays on guard for the whole walk: a dialog opened by any of the keys below is closed and
    // counted.
    ModalDriver watch;
    watch.OnNextModal<QWidget>([](QWidget *widget) { widget->close(); });
    QVERIFY(TypeFind("ra"));
    QCOMPARE(CurrentMainState().selected, 1);
    // Typing on keeps the row while it still matches.
    QTest::keyClick(MainForm->FindEd, Qt::Key_Y);
    QCOMPARE(CurrentMainState().selected, 1);

    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int row;
    };
    // Starting from row 1, the forward keys go to 3, 4 and 5 and wrap to 1. Going back wraps from
    // 1 to 5 and then passes 4 and 3.
    const std::vector<Step> steps = {
        {Qt::Key_Return, Qt::NoModifier, 3}, {Qt::Key_F3, Qt::NoModifier, 4},
        {Qt::Key_Enter, Qt::KeypadModifier, 5}, {Qt::Key_F3, Qt::NoModifier, 1},
        {Qt::Key_F3, Qt::ShiftModifier, 5}, {Qt::Key_F3, Qt::ShiftModifier, 4},
        {Qt::Key_F3, Qt::ShiftModifier, 3},
    };
    for (const Step &step : steps) {
        QVERIFY(PressKey(step.key, step.modifiers));
        QCOMPARE(CurrentMainState().selected, step.row);
        QCOMPARE(QApplication::focusWidget(), MainForm->FindEd);
    }
    // No dialog came up on any Enter: the window has no default button to press.
    QCOMPARE(watch.Handled(), 0);
    QVERIFY(QApplication::activeModalWidget() == nullptr);

    // F3 goes on from the list as well, from the row the user picked there.
    ClickRow(0);
    QCOMPARE(QApplication::focusWidget(), MainForm->ContactsLB);
    QVERIFY(PressKey(Qt::Key_F3));
    QCOMPARE(CurrentMainState().selected, 1);
    QVERIFY(PressKey(Qt::Key_F3, Qt::ShiftModifier));
    // One step back from row 1 finds no match in row 0 and goes round to the last row.
    QCOMPARE(CurrentMainState().selected, 5);

    // Ctrl+F comes back to the box with its text selected, so typing replaces it.
    QVERIFY(PressKey(Qt::Key_F, Qt::ControlModifier));
    QCOMPARE(QApplication::focusWidget(), MainForm->FindEd);
    QCOMPARE(MainForm->FindEd->selectedText(), QStringLiteral("ray"));
    QTest::keyClicks(MainForm->FindEd, "moss");
    // Had the old word not been selected, the box would now hold "raymoss" and match nothing.
    QCOMPARE(MainForm->FindEd->text(), QStringLiteral("moss"));
    QCOMPARE(CurrentMainState().selected, 2);
}

void MainWindowTests::findWithoutMatchShowsACueOnly()
{
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, FindContacts, FindGroups);
    ModalDriver driver;
    OpenBook(driver, book);
    ModalDriver watch;
    watch.OnNextModal<QWidget>([](QWidget *widget) { widget->close(); });

    // A field the box does not search finds nothing.
    QVERIFY(TypeFind("queb"));
    QVERIFY(ShowsNoMatch());
    QCOMPARE(CurrentMainState().selected, -1);
    QVERIFY(!MainForm->EditBtn->isEnabled());

    // A fifth character on a text that matches nothing; five backspaces then empty the box.
    QTest::keyClick(MainForm->FindEd, Qt::Key_A, Qt::ShiftModifier);
    QVERIFY(ShowsNoMatch());
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(MainForm->FindEd, Qt::Key_Backspace);
    QCOMPARE(MainForm->FindEd->text(), QString());
    QVERIFY(!ShowsNoMatch());

    QTest::keyClicks(MainForm->FindEd, "cy");
    const int cy = RowNamed("Cy Moss");
    QCOMPARE(CurrentMainState().selected, cy);
    // The box now holds "cyzz", which no entry contains.
    QTest::keyClicks(MainForm->FindEd, "zz");
    QVERIFY(ShowsNoMatch());
    // The selection stays where the last match left it.
    QCOMPARE(CurrentMainState().selected, cy);
    // With no match neither F3 nor Enter may move the selection, and Enter may not open the
    // contact still selected in the list.
    QVERIFY(PressKey(Qt::Key_F3));
    QVERIFY(PressKey(Qt::Key_Return));
    QVERIFY(ShowsNoMatch());
    QCOMPARE(CurrentMainState().selected, cy);

    // "cyz" still matches nothing; only the next backspace, back to "cy", does. The cue has to be
    // worked out anew for each change.
    QTest::keyClick(MainForm->FindEd, Qt::Key_Backspace);
    QVERIFY(ShowsNoMatch());
    QTest::keyClick(MainForm->FindEd, Qt::Key_Backspace);
    QVERIFY(!ShowsNoMatch());
    QTest::keyClicks(MainForm->FindEd, "q");
    QVERIFY(ShowsNoMatch());
    // Emptying the box clears the cue and leaves the selection alone.
    QTest::keyClick(MainForm->FindEd, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(MainForm->FindEd, Qt::Key_Delete);
    QCOMPARE(MainForm->FindEd->text(), QString());
    QVERIFY(!ShowsNoMatch());
    QCOMPARE(CurrentMainState().selected, cy);
    QCOMPARE(watch.Handled(), 0);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

// The box searches texts kept per row, so they must follow each change of the list: a delete, an
// edit, a refill and another book. A text left at its old row would select the wrong entry.
void MainWindowTests::findFollowsDeletesEditsAndRefills()
{
    const QString book = session_.Folder().File("Book.wab");
    SeedNames(book, {"Ann Lee", "Bob Ray", "Cy Moss"}, {{"Friends", {}}});
    ModalDriver driver;
    OpenBook(driver, book);
    QVERIFY(TypeFind("moss"));
    QCOMPARE(CurrentMainState().selected, 2);

    // After a delete the rows move up, and so do the texts the box finds them by.
    ClickRow(1);
    QTest::mouseClick(MainForm->DeleteBtn, Qt::LeftButton);
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Cy Moss", "Friends"}));
    // The click in the list took the focus away, so the search starts again with Ctrl+F. The same
    // word now leads to row 1 instead of 2.
    QVERIFY(TypeFind("moss"));
    QCOMPARE(CurrentMainState().selected, 1);
    QVERIFY(TypeFind("bob"));
    QVERIFY(ShowsNoMatch());
    QVERIFY(TypeFind("friends"));
    QCOMPARE(CurrentMainState().selected, 2);

    // An edited contact is found by its new texts, not by the old ones.
    ClickRow(0);
    // The edit touches the company only; the row's text stays "Ann Lee", so a search of the row
    // texts alone would not find it.
    UseEditor(driver, [](quillfen::TEditContForm *editor) { QTest::keyClicks(editor->CompanyEd, "Globex"); }, true);
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    QCOMPARE(driver.Problems(), QStringList());
    QVERIFY(TypeFind("globex"));
    QVERIFY(!ShowsNoMatch());
    QCOMPARE(CurrentMainState().selected, 0);

    // A contact added (a refill) is found at its row.
    UseEditor(driver, [](quillfen::TEditContForm *editor) {
        QTest::keyClicks(editor->FirstNameEd, "Dee");
        QTest::keyClicks(editor->LastNameEd, "Nash");
    }, true);
    ChooseAddContact();
    QCOMPARE(driver.Problems(), QStringList());
    // The new contact takes row 2 and pushes "Friends" to row 3, which the two searches below
    // confirm.
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Cy Moss", "Dee Nash", "Friends"}));
    QVERIFY(TypeFind("nash"));
    QCOMPARE(CurrentMainState().selected, 2);
    QVERIFY(TypeFind("friends"));
    QCOMPARE(CurrentMainState().selected, 3);

    // Another book: nothing of the first one is found.
    const QString other = session_.Folder().File("Other.wab");
    SeedNames(other, {"Zoe Kay"});
    OpenBook(driver, other);
    // "Dee Nash" was in the first book only.
    QVERIFY(TypeFind("nash"));
    QVERIFY(ShowsNoMatch());
    QVERIFY(TypeFind("zoe"));
    QCOMPARE(CurrentMainState().selected, 0);
}

void MainWindowTests::typingInTheListJumpsByFirstLetters()
{
    const QString book = session_.Folder().File("Book.wab");
    SeedNames(book, {"Ann Lee", "Bob Ray", "Cy Moss", "Cyril Hart", "Dora Finn"}, {{"Crew", {}}});
    ModalDriver driver;
    OpenBook(driver, book);

    // From "Open WAB..." the Tab key enters the list with nothing selected.
    QVERIFY(AwaitFocusIn(MainForm));
    MainForm->OpenBtn->setFocus();
    QVERIFY(PressKey(Qt::Key_Tab));
    QCOMPARE(QApplication::focusWidget(), MainForm->ContactsLB);
    QCOMPARE(CurrentMainState().selected, -1);

    // "cy" alone would stop at "Cy Moss" in row 2. Reaching row 3 shows that the three letters
    // were taken as one word.
    QVERIFY(TypeKeys("cyr"));
    MainState state = CurrentMainState();
    QCOMPARE(state.selected, 3);
    QVERIFY(state.editEnabled);
    QVERIFY(state.deleteEnabled);
    QVERIFY(!MainForm->FindEd->hasFocus());

    // After a pause a new word starts; a group row is reached the same way.
    QTest::qWait(QApplication::keyboardInputInterval() + 100);
    QVERIFY(TypeKeys("d"));
    QCOMPARE(CurrentMainState().selected, 4);
    QTest::qWait(QApplication::keyboardInputInterval() + 100);
    QVERIFY(TypeKeys("cr"));
    QCOMPARE(CurrentMainState().selected, 5);

    // The row found is the row's entry: Enter opens it.
    QTest::qWait(QApplication::keyboardInputInterval() + 100);
    QVERIFY(TypeKeys("b"));
    QCOMPARE(CurrentMainState().selected, 1);
    wab::TWABContact *contact = nullptr;
    UseEditor(driver, [&contact](quillfen::TEditContForm *editor) { contact = editor->Contact; }, false);
    QVERIFY(PressKey(Qt::Key_Return));
    QCOMPARE(driver.Problems(), QStringList());
    // Contacts come first in the list, so row 1 is contact 1.
    QCOMPARE(contact, CurrentWAB->Contacts(1));
}

void MainWindowTests::typingInTheListIsAccentBlind()
{
    const QString book = session_.Folder().File("Book.wab");
    SeedNames(book, {"Adam", "Zoë", "Élodie", "émile"});
    ModalDriver driver;
    OpenBook(driver, book);
    // The names found are looked up in the rows as listed, so the test does not depend on where
    // the sorting puts the accented names.
    const QStringList rows = CurrentMainState().rows;
    MainForm->ContactsLB->setFocus();
    QStringList found;
    // The same letter typed again after a pause moves on to the next match, from "Élodie" to
    // "émile". The last "E", typed on "Zoë", leads to "Élodie" again and shows that case is
    // ignored too.
    for (const QString typed : {"e", "e", "zo", "E"}) {
        // Each word on its own: the list forgets letters typed a moment before.
        QTest::qWait(QApplication::keyboardInputInterval() + 50);
        QTest::keyClicks(MainForm->ContactsLB, typed);
        const int selected = CurrentMainState().selected;
        // Guards the index: with nothing selected it is -1, and the text put in its place makes
        // the comparison fail readably.
        found << (selected >= 0 ? rows[selected] : QStringLiteral("<none>"));
    }
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(found, (QStringList{"Élodie", "émile", "Zoë", "Élodie"}));
    // The selection typed is the user's: Edit and Delete follow it.
    QVERIFY(MainForm->EditBtn->isEnabled());
}

void MainWindowTests::rowsDrawControlCharactersAsVisibleStandIns()
{
    // A name as a card may bring it (ESC, BEL, the C1 CSI), and the same name written
    // with the stand-ins its row is to show: U+241B, U+2407, U+FFFD.
    const std::string hostile = "Evil\x1b]0;owned\x07\x1b[2J \xc2\x9bName";
    const std::string standIns = "Evil\xe2\x90\x9b]0;owned\xe2\x90\x87\xe2\x90\x9b[2J \xef\xbf\xbdName";
    const QString book = session_.Folder().File("Book.wab");
    SeedNames(book, {hostile, standIns});
    ModalDriver driver;
    OpenBook(driver, book);
    QCOMPARE(driver.Problems(), QStringList());
    // The rows and the entries keep the name as it came; only the drawing differs.
    const int hostileRow = RowNamed(QString::fromStdString(hostile));
    const int standInRow = RowNamed(QString::fromStdString(standIns));
    // Checked before the rows are used, since -1 would be no valid index for the book or the list.
    QVERIFY(hostileRow >= 0 && standInRow >= 0);
    QCOMPARE(CachedDisplayName(CurrentWAB->Contacts(hostileRow)), QString::fromStdString(hostile));
    // Takes a picture of one row. The focus is cleared first, because a focus frame on one of the
    // rows would make the pictures differ for a reason that has nothing to do with the text.
    const auto rowPixels = [](int row) {
        forms::TListBox &list = *MainForm->ContactsLB;
        list.clearFocus();
        return list.viewport()->grab(list.visualRect(list.model()->index(row, 0))).toImage();
    };
    // A selected row is drawn in other colours, so neither may be selected when they are compared.
    QVERIFY(CurrentMainState().selected < 0);
    QCOMPARE(rowPixels(hostileRow), rowPixels(standInRow));
}

// The application object must exist before any widget, and the layout fonts are set before the
// tests open a window, since sizes and fonts are compared there. qExec() returns the number of
// failed tests, so the exit code is zero only if all passed.
int main(int argc, char **argv)
{
    forms::TApplication application(argc, argv);
    forms::UseLayoutFonts();
    MainWindowTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "MainWindowTests.moc"
