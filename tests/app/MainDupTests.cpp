// The main window's "Duplicates..." and its dialog over the real address book library,
// on temporary books and test hives, driven from the keyboard as a user does.

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "AppHarness.h"
#include "Application.h"
#include "DupForm.h"
#include "Fonts.h"
#include "Main.h"
#include "WabObj.h"

using namespace testing_app;
using quillfen::CurrentWAB;
using quillfen::MainForm;

namespace {

// Two people twice each, written differently, and one alone; Ann Lee is in Friends.
const std::vector<SeedContact> Contacts = {
    {"Ann Lee", {{PR_EMAIL_ADDRESS, "ann@lee.org"}}},
    {"Lee, Ann", {{PR_EMAIL_ADDRESS, "ANN@lee.org"}, {PR_MOBILE_TELEPHONE_NUMBER, "07700 900123"}}},
    {"Bob Ray", {{PR_MOBILE_TELEPHONE_NUMBER, "020 7946 0999"}}},
    {"Robert Ray", {{PR_HOME_TELEPHONE_NUMBER, "(020) 7946-0999"}}},
    {"Cy Moss", {}},
};
const std::vector<SeedGroup> Groups = {{"Friends", {"Ann Lee"}}};

bool AwaitDriver(const ModalDriver &driver)
{
    return QTest::qWaitFor([&driver] { return !driver.Waiting(); }, 30000);
}

QStringList Column(const QTableWidget *grid, int column)
{
    QStringList values;
    for (int row = 0; row < grid->rowCount(); ++row)
        values << grid->verticalHeaderItem(row)->text() + QLatin1Char('=') +
                      (grid->item(row, column) != nullptr ? grid->item(row, column)->text() : QString());
    return values;
}

} // namespace

class MainDupTests : public QObject {
    Q_OBJECT

private slots:
    void init() { session_.Start(); }
    void cleanup() { session_.Finish(); }
    void buttonSitsUnderSyncWhileABookIsOpen();
    void groupsAreMergedAndSkippedFromTheKeyboard();
    void aMergeTheBookRefusesChangesNothingAndReadsTheBookAgain();

private:
    void OpenSeededBook()
    {
        const QString book = session_.Folder().File("Book.wab");
        Seed(book, Contacts, Groups);
        ModalDriver driver;
        OpenBook(driver, book);
    }

    RealLibrarySession session_;
};

void MainDupTests::buttonSitsUnderSyncWhileABookIsOpen()
{
    QCOMPARE(MainForm->DuplicatesBtn->geometry(), QRect(232, 240, 75, 21));
    QCOMPARE(MainForm->DuplicatesBtn->text(), QStringLiteral("Duplicates..."));
    QVERIFY(!MainForm->DuplicatesBtn->isEnabled());
    OpenSeededBook();
    QVERIFY(MainForm->DuplicatesBtn->isEnabled());
}

void MainDupTests::groupsAreMergedAndSkippedFromTheKeyboard()
{
    OpenSeededBook();
    QVERIFY(AwaitFocusIn(MainForm));
    ModalDriver driver;
    QString firstReason, afterMerge, afterSkip, status;
    QStringList survivorColumn, choices;
    bool focused = false;
    bool mergeEnabledAtEnd = true;
    // Only records: whatever it finds, the dialog is closed at the end, so that a
    // fault fails the checks below instead of leaving the dialog up.
    driver.OnNextModal<quillfen::TDupForm>([&](quillfen::TDupForm *form) {
        focused = AwaitFocusIn(form) && QApplication::focusWidget() == form->KeepLB;
        firstReason = form->ReasonLabel->text();
        for (int i = 0; i < form->KeepLB->count(); ++i)
            choices << form->KeepLB->item(i)->text();
        // The entries side by side, the values in which they differ only.
        survivorColumn = Column(form->ValuesGrid, 1);
        // Keep the second, merge with Alt+M, skip the next group with Alt+S.
        PressKey(Qt::Key_Down);
        // A button's mnemonic clicks it a moment later, as its press is shown first.
        PressKey(Qt::Key_M, Qt::AltModifier);
        (void)QTest::qWaitFor([&] { return form->ReasonLabel->text() != firstReason; }, 5000);
        afterMerge = form->ReasonLabel->text();
        status = form->StatusLabel->text();
        PressKey(Qt::Key_S, Qt::AltModifier);
        (void)QTest::qWaitFor([&] { return form->ReasonLabel->text() != afterMerge; }, 5000);
        afterSkip = form->ReasonLabel->text();
        mergeEnabledAtEnd = form->MergeBtn->isEnabled();
        PressKey(Qt::Key_Escape);
    });
    // "Duplicates..." is last in tab order, after "Sync"; Space presses it.
    MainForm->SyncBtn->setFocus();
    QVERIFY(PressKey(Qt::Key_Tab));
    QCOMPARE(QApplication::focusWidget(), MainForm->DuplicatesBtn);
    QVERIFY(PressKey(Qt::Key_Space));
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems(), QStringList());

    QVERIFY(focused);
    QCOMPARE(firstReason, QStringLiteral("Group 1 of 2: same email ann@lee.org; same name ann lee"));
    QCOMPARE(choices, (QStringList{"Ann Lee", "Lee, Ann"}));
    QCOMPARE(survivorColumn, (QStringList{"Display name=Lee, Ann", "Email=ANN@lee.org", "Mobile=07700 900123"}));
    QCOMPARE(afterMerge, QStringLiteral("Group 1 of 1: same phone 02079460999"));
    QCOMPARE(afterSkip, QStringLiteral("No more duplicates."));
    QVERIFY(!mergeEnabledAtEnd);
    const QString undoFolder = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/quillfen/merged");
    const QStringList undoFiles = QDir(undoFolder).entryList(QDir::Files);
    QCOMPARE(undoFiles.size(), 1);
    QCOMPARE(status, QStringLiteral("Merged into Lee, Ann. Importing %1 undoes it.").arg(undoFolder + '/' + undoFiles[0]));

    // The list refilled: Ann Lee merged away, the survivor in her group.
    QCOMPARE(CurrentMainState().rows, (QStringList{"Bob Ray", "Cy Moss", "Lee, Ann", "Robert Ray", "Friends"}));
    QCOMPARE(CurrentWAB->DistLists(0)->MemberCount(), 1);
    QCOMPARE(CurrentWAB->DistLists(0)->Members(0)->GetProp(PR_DISPLAY_NAME).ToTextLenient(), std::string("Lee, Ann"));
    QCOMPARE(CurrentWAB->Contacts(2)->GetProp(PR_EMAIL_ADDRESS).ToTextLenient(), std::string("ANN@lee.org"));
}

void MainDupTests::aMergeTheBookRefusesChangesNothingAndReadsTheBookAgain()
{
    OpenSeededBook();
    QVERIFY(AwaitFocusIn(MainForm));
    const QString book = session_.Folder().File("Book.wab");
    {
        // Another program deletes the entry the merge will delete last: the survivor's
        // save and its joining Friends, done by then, must not stay.
        wab::TWAB other(book.toStdString());
        for (int i = 0; i < other.ContactCount(); ++i)
            if (other.Contacts(i)->GetProp(PR_DISPLAY_NAME).ToTextLenient() == "Lee, Ann") {
                other.DeleteContact(i);
                break;
            }
    }
    const auto before = BookFiles(book);
    const QString undoFolder = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/quillfen/merged");
    const QStringList undoFiles = QDir(undoFolder).entryList(QDir::Files);
    ModalDriver driver;
    ModalDriver::ErrorBox error;
    bool closed = false;
    driver.OnNextModal<quillfen::TDupForm>([&](quillfen::TDupForm *form) {
        ModalDriver boxes;
        boxes.ExpectErrorBox(error);
        if (AwaitFocusIn(form))
            PressKey(Qt::Key_M, Qt::AltModifier);
        (void)QTest::qWaitFor([&] { return !boxes.Waiting(); }, 10000);
        closed = QTest::qWaitFor([form] { return !form->isVisible(); }, 5000);
        if (!closed)
            form->reject();
    });
    MainForm->DuplicatesBtn->setFocus();
    QVERIFY(PressKey(Qt::Key_Space));
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems(), QStringList());
    QVERIFY(closed);
    QVERIFY(error.seen);
    QVERIFY(error.critical);
    QVERIFY2(error.text.startsWith(QStringLiteral("The merge failed and nothing was changed")), qPrintable(error.text));
    QCOMPARE(BookFiles(book), before);
    // The list shows the book as the file holds it, read again.
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Bob Ray", "Cy Moss", "Robert Ray", "Friends"}));
    QCOMPARE(CurrentWAB->Contacts(0)->GetProp(PR_MOBILE_TELEPHONE_NUMBER).ToTextLenient(), std::string());
    QCOMPARE(CurrentWAB->DistLists(0)->MemberCount(), 1);
    QCOMPARE(QDir(undoFolder).entryList(QDir::Files), undoFiles);
}

int main(int argc, char **argv)
{
    // Merges keep their undo files under the user's data folder: a temporary one here.
    QTemporaryDir data;
    if (!data.isValid())
        return 2;
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    // A dialog left unanswered fails its test soon instead of after Qt's five minutes.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "120000");
    forms::TApplication application(argc, argv);
    forms::UseLayoutFonts();
    MainDupTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "MainDupTests.moc"
