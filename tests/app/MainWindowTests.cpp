// The main window and the contact editor over the real address book library, on
// temporary files and test hives.

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>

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

QImage RowImage(int row)
{
    forms::TListBox &list = *MainForm->ContactsLB;
    list.clearFocus();
    const QRect rect = list.visualRect(list.model()->index(row, 0));
    return list.viewport()->grab(rect).toImage().convertToFormat(QImage::Format_RGB32);
}

// A row as the list should draw it: the row filled, the text 2 pixels in, at the top.
QImage ExpectedRow(int row, bool bold)
{
    forms::TListBox &list = *MainForm->ContactsLB;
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

// Whether each row is drawn bold (true) or plain (false); "?" when it is neither.
QString RowWeights()
{
    QString weights;
    for (int row = 0; row < MainForm->ContactsLB->Count(); ++row) {
        const QImage shown = RowImage(row);
        weights += shown == ExpectedRow(row, true) ? QLatin1Char('B') : shown == ExpectedRow(row, false) ? QLatin1Char('p') : QLatin1Char('?');
    }
    return weights;
}

const std::vector<SeedContact> ThreeContacts = {{"Ann Lee", {}}, {"Bob Ray", {}}, {"Cy Moss", {}}};
const std::vector<SeedGroup> TwoGroups = {{"Friends", {"Ann Lee", "Cy Moss"}}, {"Work", {"Bob Ray"}}};

QStringList EditorBoxTexts()
{
    QStringList texts;
    for (const auto &field : EditContForm->Fields())
        texts << forms::ControlText(field.box);
    return texts;
}

// Runs one use of the contact editor from a command of the main window: the action
// fills the boxes while it is shown, then OK or Cancel.
void UseEditor(ModalDriver &driver, const std::function<void(quillfen::TEditContForm *)> &action, bool ok)
{
    driver.OnNextModal<quillfen::TEditContForm>([action, ok](quillfen::TEditContForm *editor) {
        if (action)
            action(editor);
        QTest::mouseClick(ok ? editor->OKBtn : editor->CancelBtn, Qt::LeftButton);
    });
}

void ChooseAddContact()
{
    QTest::mouseClick(MainForm->AddBtn, Qt::LeftButton);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu != nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(MainForm->AddContactMI).center());
}

} // namespace

class MainWindowTests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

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
    void openCancelledLeavesTheBookOpen();
    void openSecondFile();
    void openFileThatDoesNotExistCreatesIt();
    void failedOpenLeavesNothingToReach();
    void stateTableTransitions();
    void deletesKeepRowsMappedToEntries();
    void addPopupOpensLeftOfTheAddButton();
    void doubleClickEditsTheSelectedRowOnly();
    void closingTheMainWindowFreesTheBook();

    void editorLayout_data();
    void editorLayout();
    void editorTabOrder();
    void newContactEmptiesEveryBox();
    void existingContactFillsTheBoxes();
    void nameComposition_data();
    void nameComposition();
    void openingComposesOnlyOnRealChange();
    void okOnNewContactStoresEveryBox();
    void okOnExistingContactChangesItsRowOnly();
    void cancelStoresNothing();

private:
    std::unique_ptr<TestFolder> folder_;
    std::unique_ptr<LibraryWatch> watch_;
    std::unique_ptr<Windows> windows_;
};

void MainWindowTests::init()
{
    folder_ = std::make_unique<TestFolder>();
    folder_->RegisterRealLibrary();
    watch_ = std::make_unique<LibraryWatch>();
    windows_ = std::make_unique<Windows>(*App());
    QVERIFY(QTest::qWaitForWindowExposed(MainForm));
}

void MainWindowTests::cleanup()
{
    windows_.reset();
    QCOMPARE(CurrentWAB, nullptr);
    wab::FinalizeWabObj();
    const WAB_DIAGNOSTICS diag = watch_->Read();
    QCOMPARE(diag.cLiveObjects, 0u);
    QCOMPARE(diag.cLiveBlocks, 0u);
    watch_.reset();
    wab::FinalizeWabApi();
    folder_.reset();
}

void MainWindowTests::startsClosedWithTheGivenLayout()
{
    QCOMPARE(CurrentMainState(), MainState{});
    QVERIFY(MainForm->OpenBtn->isEnabled());
    QCOMPARE(MainForm->windowTitle(), QStringLiteral("Quillfen Demo"));
    QCOMPARE(MainForm->size(), QSize(321, 402));
    QCOMPARE(MainForm->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(MainForm->font().pixelSize(), 11);
    QCOMPARE(App()->MainForm(), MainForm);
    QCOMPARE(MainForm->AddPM->actions().size(), 2);
    QCOMPARE(MainForm->AddContactMI->text(), QStringLiteral("Add Contact..."));
    QCOMPARE(MainForm->AddGroupMI->text(), QStringLiteral("Add Group..."));
}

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
    const std::map<QString, QWidget *> controls = {{"OpenBtn", MainForm->OpenBtn},
                                                  {"ContactsLB", MainForm->ContactsLB},
                                                  {"AddBtn", MainForm->AddBtn},
                                                  {"EditBtn", MainForm->EditBtn},
                                                  {"DeleteBtn", MainForm->DeleteBtn}};
    QWidget *widget = controls.at(control);
    QCOMPARE(widget->geometry(), place);
    QCOMPARE(widget->parentWidget(), MainForm);
    if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), caption);
}

void MainWindowTests::mainTabOrder()
{
    QList<QWidget *> order;
    QWidget *widget = MainForm->OpenBtn;
    do {
        if (widget->focusPolicy() & Qt::TabFocus && widget->window() == MainForm && widget != MainForm)
            order << widget;
        widget = widget->nextInFocusChain();
    } while (widget != MainForm->OpenBtn);
    QCOMPARE(order, (QList<QWidget *>{MainForm->OpenBtn, MainForm->ContactsLB, MainForm->AddBtn, MainForm->EditBtn,
                                     MainForm->DeleteBtn}));
}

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
    QTest::newRow("expandable, not expanded") << true << int(REG_EXPAND_SZ) << QByteArray("%HOME%/a.wab") << "%HOME%/a.wab" << "";
    QTest::newRow("UTF-8 name") << true << int(REG_SZ) << QByteArray("/tmp/Grüße.wab") << QString::fromUtf8("/tmp/Grüße.wab") << "";
    QTest::newRow("number") << true << int(REG_DWORD) << QByteArray("\x01\x00\x00\x00", 4) << "" << "Invalid data type for ''";
    QTest::newRow("binary") << true << int(REG_BINARY) << QByteArray("ab") << "" << "Invalid data type for ''";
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
        value.data.assign(data.begin(), data.end());
        folder_->SetDefaultWabFile(value);
    }
    QString result;
    QString raised;
    try {
        result = QString::fromStdString(quillfen::GetDefaultWabFile());
    } catch (const std::exception &e) {
        raised = QString::fromUtf8(e.what());
    }
    QCOMPARE(raised, error);
    QCOMPARE(result, expected);
}

void MainWindowTests::openDialogStartsAtTheDefaultEveryTime()
{
    const QString registered = folder_->File("Registered.wab");
    const QString other = folder_->File("Other.wab");
    Seed(registered, {{"Ann Lee", {}}});
    Seed(other, {{"Bob Ray", {}}});
    folder_->SetDefaultWabFile(registered);

    ModalDriver driver;
    OpenDialogSeen first;
    OpenBook(driver, other, &first);
    QCOMPARE(driver.Problems(), QStringList());
    QVERIFY(first.seen);
    QCOMPARE(first.proposedName, QStringLiteral("Registered.wab"));
    QCOMPARE(first.folder, folder_->Path());
    QCOMPARE(first.nameFilters, QStringList{"*.wab"});
    QCOMPARE(first.defaultSuffix, QStringLiteral("wab"));
    QVERIFY(first.nonNative);
    QVERIFY(first.anyFile);
    QCOMPARE(CurrentMainState().rows, QStringList{"Bob Ray"});

    OpenDialogSeen second;
    OpenBook(driver, QString(), &second);
    QCOMPARE(second.proposedName, QStringLiteral("Registered.wab"));
    QCOMPARE(second.folder, folder_->Path());
}

void MainWindowTests::openDialogWithoutDefaultStartsEmpty()
{
    const QString book = folder_->File("Book.wab");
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

void MainWindowTests::badRegistryValueStopsOpenBeforeTheDialog()
{
    const QString book = folder_->File("Book.wab");
    Seed(book, ThreeContacts);
    ModalDriver driver;
    OpenBook(driver, book);
    wab::TWAB *const open = CurrentWAB;
    const MainState before = CurrentMainState();

    folder_->SetDefaultWabFile(platform::RegValue::Dword(7));
    ModalDriver::ErrorBox box;
    driver.ExpectErrorBox(box);
    QTest::mouseClick(MainForm->OpenBtn, Qt::LeftButton);
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(box.text, QStringLiteral("Invalid data type for ''"));
    QCOMPARE(CurrentWAB, open);
    QCOMPARE(CurrentMainState(), before);
}

void MainWindowTests::openListsContactsThenGroupsInBold()
{
    const QString book = folder_->File("Book.wab");
    Seed(book, {{"Zoe Ash", {}}, {"adam Bell", {}}}, {{"Club", {"Zoe Ash"}}});
    ModalDriver driver;
    OpenBook(driver, book);
    QCOMPARE(driver.Problems(), QStringList());
    QVERIFY(CurrentWAB != nullptr);
    QCOMPARE(CurrentWAB->ContactCount(), 2);
    QCOMPARE(CurrentWAB->DistListCount(), 1);
    const MainState expected{{"adam Bell", "Zoe Ash", "Club"}, true, false, false, -1};
    QCOMPARE(CurrentMainState(), expected);
    QCOMPARE(RowWeights(), QStringLiteral("ppB"));
}

void MainWindowTests::openCancelledLeavesTheBookOpen()
{
    const QString book = folder_->File("Book.wab");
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
    const QString first = folder_->File("First.wab");
    const QString second = folder_->File("Second.wab");
    Seed(first, ThreeContacts, TwoGroups);
    Seed(second, {{"Dee Fox", {}}}, {{"Solo", {"Dee Fox"}}});
    ModalDriver driver;
    OpenBook(driver, first);
    ClickRow(1);
    OpenBook(driver, second);
    QCOMPARE(driver.Problems(), QStringList());
    const MainState expected{{"Dee Fox", "Solo"}, true, false, false, -1};
    QCOMPARE(CurrentMainState(), expected);
    QCOMPARE(RowWeights(), QStringLiteral("pB"));
}

void MainWindowTests::openFileThatDoesNotExistCreatesIt()
{
    const QString fresh = folder_->File("Fresh");
    folder_->SetDefaultWabFile(folder_->File("Fresh.wab"));
    ModalDriver driver;
    OpenBook(driver, fresh); // the dialog adds the default suffix
    QCOMPARE(driver.Problems(), QStringList());
    QVERIFY(CurrentWAB != nullptr);
    QVERIFY(QFile::exists(folder_->File("Fresh.wab")));
    const MainState expected{{}, true, false, false, -1};
    QCOMPARE(CurrentMainState(), expected);
}

void MainWindowTests::failedOpenLeavesNothingToReach()
{
    const QString book = folder_->File("Book.wab");
    const QString notABook = folder_->File("Notes.wab");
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
    AnswerOpenDialog(driver, notABook, nullptr, [&] { driver.ExpectErrorBox(box); });
    QTest::mouseClick(MainForm->OpenBtn, Qt::LeftButton);
    QTRY_VERIFY(!driver.Waiting());
    QCOMPARE(driver.Problems(), QStringList());
    QVERIFY(box.seen);
    QVERIFY(!box.text.isEmpty());
    QCOMPARE(box.text, forms::ErrorMessageText(QString::fromStdString(platform::StatusMessage(WAB_E_NOT_ADDRESS_BOOK))));
    QCOMPARE(CurrentWAB, nullptr);
    QCOMPARE(CurrentMainState(), MainState{});
    QFile file(notABook);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), junk);

    // Edit and Delete are off; even a double click reaches nothing.
    QTest::mouseDClick(MainForm->ContactsLB->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    OpenBook(driver, book);
    QCOMPARE(CurrentMainState().rows.size(), 5);
}

void MainWindowTests::stateTableTransitions()
{
    const QString book = folder_->File("Book.wab");
    const QString other = folder_->File("Other.wab");
    Seed(book, {{"Ann Lee", {}}, {"Bob Ray", {}}}, {{"Team", {"Ann Lee"}}});
    Seed(other, {{"Cy Moss", {}}});
    ModalDriver driver;

    struct Step {
        const char *what;
        std::function<void()> act;
        MainState expected;
    };
    const QStringList three{"Ann Lee", "Bob Ray", "Team"};
    const QStringList four{"Ann Lee", "Bob Ray", "New Person", "Team"};
    auto groupEditor = [&driver] {
        driver.OnNextModal<quillfen::TEditGroupForm>([](quillfen::TEditGroupForm *editor) { editor->reject(); });
    };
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
        QVERIFY2(!driver.Waiting(), step.what);
        QVERIFY2(driver.Problems().isEmpty(), qPrintable(driver.Problems().join("; ")));
        const MainState state = CurrentMainState();
        QVERIFY2(state == step.expected, qPrintable(QStringLiteral("%1: %2, expected %3")
                                                         .arg(QLatin1String(step.what), Describe(state),
                                                              Describe(step.expected))));
    }
}

void MainWindowTests::deletesKeepRowsMappedToEntries()
{
    const QString book = folder_->File("Book.wab");
    Seed(book, ThreeContacts, TwoGroups);
    ModalDriver driver;
    OpenBook(driver, book);
    QCOMPARE(RowWeights(), QStringLiteral("pppBB"));

    // Deleting a contact changes no other row: the group rows keep their texts even
    // when their entries' names changed meanwhile.
    CurrentWAB->DistLists(1)->SetProp(PR_DISPLAY_NAME, platform::Variant::FromString("Renamed"));
    ClickRow(1);
    QTest::mouseClick(MainForm->DeleteBtn, Qt::LeftButton);
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Cy Moss", "Friends", "Work"}));
    QCOMPARE(CurrentWAB->ContactCount(), 2);

    // Row 2 is now the first group.
    wab::TWABDistList *seenGroup = nullptr;
    driver.OnNextModal<quillfen::TEditGroupForm>([&seenGroup](quillfen::TEditGroupForm *editor) {
        seenGroup = editor->Group;
        editor->reject();
    });
    ClickRow(2);
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    QCOMPARE(seenGroup, CurrentWAB->DistLists(0));
    QCOMPARE(CachedDisplayName(seenGroup), QStringLiteral("Friends"));

    // Deleting the last contact row moves the first group up; it is still bold.
    ClickRow(1);
    QTest::mouseClick(MainForm->DeleteBtn, Qt::LeftButton);
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Friends", "Renamed"}));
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

    OpenBook(driver, book);
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Work"}));
}

void MainWindowTests::addPopupOpensLeftOfTheAddButton()
{
    const QString book = folder_->File("Book.wab");
    Seed(book, ThreeContacts);
    ModalDriver driver;
    OpenBook(driver, book);
    QTest::mouseClick(MainForm->AddBtn, Qt::LeftButton);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu != nullptr);
    QCOMPARE(menu, MainForm->AddPM);
    const QPoint button = MainForm->AddBtn->mapToGlobal(QPoint(0, 0));
    const QRect placed = menu->geometry();
    QCOMPARE(placed.x() + placed.width(), button.x());
    QCOMPARE(placed.y(), button.y());
    menu->close();
}

void MainWindowTests::doubleClickEditsTheSelectedRowOnly()
{
    const QString book = folder_->File("Book.wab");
    Seed(book, ThreeContacts, TwoGroups);
    ModalDriver driver;
    OpenBook(driver, book);
    forms::TListBox &list = *MainForm->ContactsLB;

    // Nothing selected: a double click below the rows opens nothing.
    {
        ModalDriver watch;
        watch.OnNextModal<QWidget>([](QWidget *widget) { widget->close(); });
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, QPoint(20, 300));
        QCOMPARE(watch.Handled(), 0);
    }

    wab::TWABContact *contact = nullptr;
    UseEditor(driver, [&contact](quillfen::TEditContForm *editor) { contact = editor->Contact; }, false);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(2, 0)).center());
    QCOMPARE(contact, CurrentWAB->Contacts(2));

    wab::TWABDistList *group = nullptr;
    driver.OnNextModal<quillfen::TEditGroupForm>([&group](quillfen::TEditGroupForm *editor) {
        group = editor->Group;
        editor->reject();
    });
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(4, 0)).center());
    QCOMPARE(group, CurrentWAB->DistLists(1));
    QCOMPARE(driver.Problems(), QStringList());
}

void MainWindowTests::closingTheMainWindowFreesTheBook()
{
    const QString book = folder_->File("Book.wab");
    Seed(book, ThreeContacts, TwoGroups);
    ModalDriver driver;
    OpenBook(driver, book);
    QVERIFY(watch_->Read().cLiveObjects > 0);
    QTimer::singleShot(0, MainForm, [] { MainForm->close(); });
    // Closing the main window ends the loop.
    QCOMPARE(QApplication::exec(), 0);
    windows_.reset();
    QCOMPARE(CurrentWAB, nullptr);
    QCOMPARE(watch_->Read().cLiveObjects, 0u);
}

void MainWindowTests::editorLayout_data()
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

void MainWindowTests::editorLayout()
{
    QFETCH(QString, box);
    QFETCH(QRect, place);
    QFETCH(QString, label);
    QFETCH(QString, groupBox);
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
    QCOMPARE(asGroup != nullptr ? asGroup->title() : QString(), groupBox);
    // The label stands 4 pixels below the box's top (the notes label beside its memo).
    QLabel *found = nullptr;
    for (QLabel *candidate : parent->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
        if (candidate->text() == label && candidate->x() < place.x() &&
            (candidate->y() == place.y() + 4 || (box == "NotesMem" && candidate->y() == place.y())))
            found = candidate;
    QVERIFY2(found != nullptr, qPrintable(label));
    QVERIFY2(found->geometry().right() < place.x(), "label overlaps its box");
}

void MainWindowTests::editorTabOrder()
{
    QList<QWidget *> expected;
    for (std::size_t i = 1; i < EditContForm->Fields().size(); ++i)
        expected << EditContForm->Fields()[i].box;
    expected << EditContForm->OKBtn << EditContForm->CancelBtn << EditContForm->DisplayNameEd;
    QList<QWidget *> order;
    QWidget *widget = EditContForm->FirstNameEd;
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

void MainWindowTests::newContactEmptiesEveryBox()
{
    const QString book = folder_->File("Book.wab");
    Seed(book, ThreeContacts);
    ModalDriver driver;
    OpenBook(driver, book);
    // A first use leaves text in every box.
    UseEditor(driver, [](quillfen::TEditContForm *editor) {
        for (const auto &field : editor->Fields())
            forms::SetControlText(field.box, QStringLiteral("left over"));
    }, false);
    ChooseAddContact();
    QStringList seen;
    UseEditor(driver, [&seen](quillfen::TEditContForm *) { seen = EditorBoxTexts(); }, false);
    ChooseAddContact();
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(seen, QStringList(23, QString()));
    QCOMPARE(CurrentWAB->ContactCount(), 3);
}

void MainWindowTests::existingContactFillsTheBoxes()
{
    const QString book = folder_->File("Book.wab");
    std::map<ULONG, std::string> props;
    // Every field but the display name, first and last name: their composition is
    // tested on its own.
    int n = 0;
    for (ULONG tag : {PR_MOBILE_TELEPHONE_NUMBER, PR_HOME_TELEPHONE_NUMBER, PR_EMAIL_ADDRESS, PR_PERSONAL_HOME_PAGE,
                      PR_HOME_ADDRESS_STREET, PR_HOME_ADDRESS_CITY, PR_HOME_ADDRESS_STATE_OR_PROVINCE,
                      PR_HOME_ADDRESS_POSTAL_CODE, PR_HOME_ADDRESS_COUNTRY, PR_COMPANY_NAME, PR_PROFESSION,
                      PR_BUSINESS_FAX_NUMBER, PR_BUSINESS_TELEPHONE_NUMBER, PR_BUSINESS_HOME_PAGE, PR_STREET_ADDRESS,
                      PR_LOCALITY, PR_STATE_OR_PROVINCE, PR_POSTAL_CODE, PR_COUNTRY, PR_COMMENT})
        props[tag] = "value " + std::to_string(++n);
    props[PR_HOME_ADDRESS_STREET] = "1 Main St\r\nFlat 2";
    props[PR_COMMENT] = "line one\r\n\r\nline three";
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

void MainWindowTests::nameComposition_data()
{
    // Steps: "F+text" types into the first name, "L+text" into the last name, "D+text"
    // into the display name, "F<" / "L<" erase one character, "F=" / "L=" clear.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("displayAfterEach");
    QTest::newRow("first, last, clear first")
        << QStringList{"F+Ann", "L+Lee", "F="} << QStringList{"Ann", "Ann Lee", "Lee"};
    QTest::newRow("last name alone") << QStringList{"L+Lee", "L<"} << QStringList{"Lee", "Le"};
    QTest::newRow("typing the display name composes nothing")
        << QStringList{"F+Ann", "D+ie", "L+Lee"} << QStringList{"Ann", "Annie", "Ann Lee"};
    QTest::newRow("a space counts as a name") << QStringList{"F+ ", "L+Lee"} << QStringList{" ", "  Lee"};
    QTest::newRow("spaces are kept") << QStringList{"F+ Ann ", "L+ Lee"} << QStringList{" Ann ", " Ann   Lee"};
    QTest::newRow("clearing both empties it") << QStringList{"F+A", "L+B", "F=", "L="} << QStringList{"A", "A B", "B", ""};
}

void MainWindowTests::nameComposition()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, displayAfterEach);
    const QString book = folder_->File("Book.wab");
    Seed(book, ThreeContacts);
    ModalDriver driver;
    OpenBook(driver, book);
    QStringList seen;
    UseEditor(driver, [&](quillfen::TEditContForm *editor) {
        for (const QString &step : steps) {
            QLineEdit *box = step[0] == 'F' ? editor->FirstNameEd : step[0] == 'L' ? editor->LastNameEd : editor->DisplayNameEd;
            const QString text = step.mid(2);
            if (step[1] == '+') {
                box->setFocus();
                box->end(false);
                QTest::keyClicks(box, text);
            } else if (step[1] == '<') {
                box->end(false);
                QTest::keyClick(box, Qt::Key_Backspace);
            } else {
                box->selectAll();
                QTest::keyClick(box, Qt::Key_Delete);
            }
            seen << editor->DisplayNameEd->text();
        }
    }, false);
    ChooseAddContact();
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(seen, displayAfterEach);
}

void MainWindowTests::openingComposesOnlyOnRealChange()
{
    const QString book = folder_->File("Book.wab");
    Seed(book, {{"Dr. Ann", {{PR_GIVEN_NAME, "Ann"}, {PR_SURNAME, "Lee"}}},
                {"Robert", {{PR_GIVEN_NAME, "Bob"}, {PR_SURNAME, "Ray"}}},
                {"Zed", {}},
                {"annie", {{PR_GIVEN_NAME, "ann"}, {PR_SURNAME, "Lee"}}}});
    ModalDriver driver;
    OpenBook(driver, book);
    const QStringList rows = CurrentMainState().rows;
    QCOMPARE(rows, (QStringList{"annie", "Dr. Ann", "Robert", "Zed"}));

    struct Use {
        QString contact;
        QString displayShown;
    };
    // The boxes keep their texts between uses, so what opening shows depends on the
    // contact shown before.
    const std::vector<Use> uses = {
        {"Dr. Ann", "Ann Lee"}, // first and last name change from empty
        {"Dr. Ann", "Dr. Ann"}, // nothing changes: the stored display name
        {"Robert", "Bob Ray"},
        {"Dr. Ann", "Ann Lee"},
        {"annie", "ann Lee"},   // "Ann" to "ann" is a change
        {"Robert", "Bob Ray"},
        {"Zed", ""},            // first and last name emptied in turn
        {"Zed", "Zed"},
    };
    for (const Use &use : uses) {
        QString shown;
        UseEditor(driver, [&shown](quillfen::TEditContForm *editor) { shown = editor->DisplayNameEd->text(); }, false);
        ClickRow(int(rows.indexOf(use.contact)));
        QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
        QVERIFY2(shown == use.displayShown, qPrintable(use.contact + ": " + shown));
    }
    QCOMPARE(driver.Problems(), QStringList());
}

void MainWindowTests::okOnNewContactStoresEveryBox()
{
    const QString book = folder_->File("Book.wab");
    Seed(book, ThreeContacts, TwoGroups);
    ModalDriver driver;
    OpenBook(driver, book);
    ClickRow(1);
    UseEditor(driver, [](quillfen::TEditContForm *editor) {
        QTest::keyClicks(editor->FirstNameEd, "  Dana ");
        QTest::keyClicks(editor->LastNameEd, "Fox");
        QTest::keyClicks(editor->EmailEd, "dana@example.org");
        QTest::keyClicks(editor->HomeAddrStreetEd, "1 Main St");
        QTest::keyClick(editor->HomeAddrStreetEd, Qt::Key_Return);
        QTest::keyClicks(editor->HomeAddrStreetEd, "Flat 2");
    }, true);
    ChooseAddContact();
    QCOMPARE(driver.Problems(), QStringList());
    wab::TWABContact *created = EditContForm->Contact;
    QVERIFY(created != nullptr);
    QCOMPARE(CurrentWAB->ContactCount(), 4);
    QCOMPARE(CurrentWAB->Contacts(3), created);
    const MainState expected{{"Ann Lee", "Bob Ray", "Cy Moss", "  Dana  Fox", "Friends", "Work"}, true, false, false, -1};
    QCOMPARE(CurrentMainState(), expected);
    QCOMPARE(RowWeights(), QStringLiteral("ppppBB"));

    // What the file holds after reopening it.
    OpenBook(driver, book);
    QCOMPARE(CurrentMainState().rows, (QStringList{"  Dana  Fox", "Ann Lee", "Bob Ray", "Cy Moss", "Friends", "Work"}));
    const wab::TWABContact *saved = CurrentWAB->Contacts(0);
    std::map<ULONG, std::string> expectedProps = {{PR_DISPLAY_NAME, "  Dana  Fox"},
                                                  {PR_GIVEN_NAME, "  Dana "},
                                                  {PR_SURNAME, "Fox"},
                                                  {PR_EMAIL_ADDRESS, "dana@example.org"},
                                                  {PR_HOME_ADDRESS_STREET, "1 Main St\r\nFlat 2"}};
    for (const auto &field : EditContForm->Fields()) {
        const platform::Variant value = saved->GetProp(field.tag);
        QVERIFY2(!value.IsNull(), qPrintable(QString::number(field.tag, 16)));
        QCOMPARE(QString::fromStdString(value.ToText()),
                 QString::fromStdString(expectedProps.count(field.tag) ? expectedProps[field.tag] : ""));
    }
}

void MainWindowTests::okOnExistingContactChangesItsRowOnly()
{
    const QString book = folder_->File("Book.wab");
    Seed(book, {{"Ann Lee", {{PR_GIVEN_NAME, "Ann"}, {PR_SURNAME, "Lee"}, {PR_COMPANY_NAME, "Acme"}}},
                {"Bob Ray", {}}},
         {{"Team", {"Ann Lee"}}});
    ModalDriver driver;
    OpenBook(driver, book);
    ClickRow(0);
    UseEditor(driver, [](quillfen::TEditContForm *editor) {
        editor->LastNameEd->selectAll();
        QTest::keyClicks(editor->LastNameEd, "Zhou");
        editor->CompanyEd->selectAll();
        QTest::keyClick(editor->CompanyEd, Qt::Key_Delete);
        QTest::keyClicks(editor->NotesMem, "met at the fair");
    }, true);
    wab::TWABContact *const edited = CurrentWAB->Contacts(0);
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(EditContForm->Contact, edited);
    const MainState expected{{"Ann Zhou", "Bob Ray", "Team"}, true, true, true, 0};
    QCOMPARE(CurrentMainState(), expected);
    QCOMPARE(CurrentWAB->ContactCount(), 2);

    OpenBook(driver, book);
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Zhou", "Bob Ray", "Team"}));
    const wab::TWABContact *saved = CurrentWAB->Contacts(0);
    QCOMPARE(saved->GetProp(PR_SURNAME).ToText(), std::string("Zhou"));
    QCOMPARE(saved->GetProp(PR_GIVEN_NAME).ToText(), std::string("Ann"));
    QCOMPARE(saved->GetProp(PR_COMPANY_NAME).ToText(), std::string());
    QVERIFY(!saved->GetProp(PR_COMPANY_NAME).IsNull());
    QCOMPARE(saved->GetProp(PR_COMMENT).ToText(), std::string("met at the fair"));
    QCOMPARE(CurrentWAB->DistLists(0)->MemberCount(), 1);
}

void MainWindowTests::cancelStoresNothing()
{
    const QString book = folder_->File("Book.wab");
    Seed(book, {{"Ann Lee", {{PR_GIVEN_NAME, "Ann"}}}, {"Bob Ray", {}}});
    ModalDriver driver;
    OpenBook(driver, book);
    ClickRow(0);
    wab::TWABContact *const contact = CurrentWAB->Contacts(0);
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
    QCOMPARE(EditContForm->Contact, nullptr);
    QCOMPARE(CurrentWAB->ContactCount(), 2);
    QCOMPARE(driver.Problems(), QStringList());

    OpenBook(driver, book);
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Bob Ray"}));
    QVERIFY(CurrentWAB->Contacts(0)->GetProp(PR_EMAIL_ADDRESS).IsNull());
}

int main(int argc, char **argv)
{
    forms::TApplication application(argc, argv);
    forms::UseLayoutFonts();
    MainWindowTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "MainWindowTests.moc"
