// The main window's vCard import and export over the real address book library, on
// temporary books and test hives, pressed and answered as a user does.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <map>
#include <memory>
#include <vector>

#include <sys/resource.h>

#include "AppHarness.h"
#include "Application.h"
#include "Fonts.h"
#include "Form.h"
#include "Main.h"
#include "StartUp.h"
#include "VCardReader.h"
#include "WabApi.h"
#include "WabObj.h"

using namespace testing_app;
using quillfen::CurrentWAB;
using quillfen::MainForm;

namespace {

// The order and names matter to the row numbers used below: contacts fill rows 0 to 2 and the
// groups of TwoGroups follow as rows 3 and 4, so ClickRow(1) means Bob Ray and ClickRow(3) means
// Friends. Adding an entry also changes the expected counts of 3 contacts, 2 groups and 5 exported
// cards.
const std::vector<SeedContact> ThreeContacts = {
    {"Ann Lee", {{PR_EMAIL_ADDRESS, "ann@lee.org"}}}, {"Bob Ray", {{PR_COMPANY_NAME, "Acme"}}}, {"Cy Moss", {}}};
// Members are given by the display names in ThreeContacts. Friends has two members and Bob Ray is
// in Work alone, which the export tests rely on for the number of MEMBER lines and for the
// CATEGORIES value.
const std::vector<SeedGroup> TwoGroups = {{"Friends", {"Ann Lee", "Cy Moss"}}, {"Work", {"Bob Ray"}}};

// Two contacts, a group of one of them, and a card that names nobody (skipped).
const QByteArray SmallFile = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:d1\r\nFN:Dee Fox\r\n"
                             "EMAIL:dee@fox.example\r\nEND:VCARD\r\n"
                             "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:e2\r\nFN:Eve Gill\r\nEND:VCARD\r\n"
                             "BEGIN:VCARD\r\nVERSION:4.0\r\nNOTE:nobody\r\nEND:VCARD\r\n"
                             "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Club\r\n"
                             "MEMBER:urn:uuid:d1\r\nEND:VCARD\r\n";
const QString SmallFileSummary =
    QStringLiteral("Imported 2 contacts and 1 group. 1 card skipped: line 12: card without a name, organisation, "
                   "email or phone; skipped.");

QByteArray ManyCards(int count)
{
    QByteArray data;
    for (int i = 0; i < count; ++i)
        data += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person " + QByteArray::number(i) + "\r\nEMAIL:p" +
                QByteArray::number(i) + "@example.org\r\nTEL:+1 555 " + QByteArray::number(1000 + i) +
                "\r\nEND:VCARD\r\n";
    return data;
}

// A failing check returns from this helper only: the test is marked as failed, but the caller's
// next statements still run. The file is closed when the function returns, so the data is out of
// Qt's buffer before the caller hands the path on.
void WriteFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}

// What a message box showed, copied while it was open, since the box may be gone by the time the
// test compares. `seen` stays false when no box came up, which tells that case from a box with
// empty text.
struct BoxSeen {
    bool seen = false;
    QString caption;
    QString text;
    QString detailedText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QFont font;
};

// Records the next message box and presses its button `press` with the mouse.
void AnswerBox(ModalDriver &driver, BoxSeen &box, QMessageBox::StandardButton press, std::function<void()> then = {})
{
    // The handler runs later, from the event loop, so `press` and `then` are held by value, while
    // `box` is a reference and must outlive the driver's wait. Everything is read from the box
    // before the button is pressed, because the press closes it.
    driver.OnNextModal<QMessageBox>([&box, press, then = std::move(then)](QMessageBox *message) {
        box.seen = true;
        box.caption = message->windowTitle();
        box.text = message->text();
        box.detailedText = message->detailedText();
        box.icon = message->icon();
        box.font = message->font();
        // A box without the expected button is closed all the same, so that the modal loop ends
        // and the test fails on its comparisons instead of hanging.
        if (QAbstractButton *button = message->button(press))
            QTest::mouseClick(button, Qt::LeftButton);
        else
            message->done(QMessageBox::Cancel);
        // `then` is where the tests arm the answer to the following dialog. Arming it inside the
        // handler keeps the order of a chain fixed: one answer is waiting at a time, and the next
        // is set only after this one was used.
        if (then)
            then();
    });
}

// Answers the next file dialog with path as a user does (name typed, Enter), after
// picking the name filter `filter` when one is given.
void AnswerFileDialog(ModalDriver &driver, const QString &path, OpenDialogSeen *seen = nullptr,
                      const QString &filter = {}, std::function<void()> then = {})
{
    // `path` and `filter` are copied because callers pass temporaries that are gone when the
    // handler runs. `seen` is a plain pointer, so the object it points to must live until the
    // dialog was answered.
    driver.OnNextModal<QFileDialog>([path, seen, filter, then = std::move(then)](QFileDialog *dialog) {
        if (!filter.isEmpty()) {
            // "fileTypeCombo" is the object name of the filter box inside Qt's own file dialog. A
            // platform's native dialog has no such child, and then the filter is left as it is.
            auto *combo = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
            if (combo != nullptr) {
                combo->setFocus();
                // Goes down one entry at a time until the filter matches, and stops at the last
                // entry so that an unknown filter cannot loop for ever. For "vCard 3.0 (*.vcf)",
                // the second of two, it is one key press.
                while (combo->currentText() != filter && combo->currentIndex() + 1 < combo->count())
                    QTest::keyClick(combo, Qt::Key_Down);
            }
        }
        // The filter has to be picked first, since entering the name ends the dialog.
        AnswerShownFileDialog(dialog, path, seen);
        if (then)
            then();
    });
}

// Runs the event loop until no armed answer is left, for at most 30 seconds. False means that an
// expected dialog never came, so the callers check it before they compare anything a handler
// recorded.
bool AwaitDriver(const ModalDriver &driver)
{
    return QTest::qWaitFor([&driver] { return !driver.Waiting(); }, 30000);
}

// Whether /usr/bin/python3 with vobject reads the file; the display names it read.
QStringList VobjectNames(const QString &path, QString *error)
{
    QProcess python;
    // The path goes in as an argument of its own and is read from sys.argv, so spaces or quotes in
    // it need no escaping. A card without FN raises an exception in the script, which gives a
    // non-zero exit code and so counts as a failed read.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, vobject\n"
                                 "text = open(sys.argv[1], encoding='utf-8').read()\n"
                                 "for card in vobject.readComponents(text):\n"
                                 "    print(card.fn.value)\n"),
                  path});
    // waitForFinished is also false when the interpreter could not be started or took more than 60
    // seconds. The empty list shows the failure in each case; `error` is written here only and
    // keeps the caller's value after a good read.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        *error = QString::fromUtf8(python.readAllStandardError());
        return {};
    }
    // The output ends with a line break, so a plain split would add an empty name at the end: "Ann
    // Lee\nBob Ray\n" has to give two names, not three.
    return QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The FN of each card in the order the reader returns them. A card without a name leaves a
// placeholder instead of being passed over, so a comparison with a list of names also checks the
// number of cards and their order.
QStringList CardNames(const QByteArray &data)
{
    QStringList names;
    for (const quillfen::vcard::VCard &card : quillfen::vcard::parseVCards(data).cards)
        names << (card.find("FN") != nullptr ? card.find("FN")->value() : QStringLiteral("<no FN>"));
    return names;
}

// Looks at the first card only. In an export of the seeded book that is Ann Lee, which is why the
// test there expects her address for EMAIL. No card or no such property gives an empty string.
QString CardValue(const QByteArray &data, const QString &property)
{
    // The list is kept in a variable because `found` is a pointer taken from one of its cards.
    // Calling find on the temporary result would leave that pointer dangling before value() is
    // read.
    const QList<quillfen::vcard::VCard> cards = quillfen::vcard::parseVCards(data).cards;
    const quillfen::vcard::VCardProperty *found = cards.isEmpty() ? nullptr : cards.front().find(property);
    return found != nullptr ? found->value() : QString();
}

// The versions of every card of the data, as the reader saw them.
QStringList CardVersions(const QByteArray &data)
{
    QStringList versions;
    for (const quillfen::vcard::VCard &card : quillfen::vcard::parseVCards(data).cards)
        versions << quillfen::vcard::versionText(card.version);
    return versions;
}

} // namespace

// Qt Test finds the tests through the meta-object, so a test has to be declared under `private
// slots` to be run. The class is defined in a .cpp file, which is why the .moc file is included at
// the end.
class MainTransferTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each test, and around each data row of a test that
    // has rows.
    void init();
    void cleanup();

    // The `_data` suffix ties this slot to the test of the same name, which then runs once for
    // each row.
    void buttonsSitUnderDelete_data();
    void buttonsSitUnderDelete();
    void buttonsComeLastInTabOrder();
    void buttonsAreThereExactlyWhileABookIsOpen();
    void importThroughTheDialogRefillsTheList();
    void importOfSeveralFilesReportsEach();
    void cancelInTheProgressWindowLeavesTheBookAsItWas();
    void cancelAmongSeveralFilesSaysWhatWasImported();
    void dialogsStartWhereTheLastOneEnded();
    void fileThatIsNoVCardChangesNothing();
    void exportWritesTheWholeBookWithoutASelection();
    void exportOffersTheSelectedEntry();
    void commandLineFileIsOfferedForImport_data();
    void commandLineFileIsOfferedForImport();
    void commandLineWithoutDefaultBookOffersTheOpenDialog();
    void commandLineFileThatIsNoVCard();
    void commandLineAddressBookIsOpened();
    void exportThatCannotBeWrittenLeavesTheFileAsItWas();
    void reportShowsAFilesControlCharactersAsStandIns();
    void commandLineFilePastTheLimitIsRefused();

private:
    QString OpenSeededBook();

    // One object serves the whole run; init() starts it and cleanup() finishes it, so what a test
    // reads from its folder belongs to that test. Tests also count on starting without an open
    // book, as the first checks in buttonsAreThereExactlyWhileABookIsOpen show.
    RealLibrarySession session_;
};

void MainTransferTests::init()
{
    session_.Start();
}

void MainTransferTests::cleanup()
{
    // Qt Test calls this after a failed test too, so a check that returned early does not leave
    // the session running into the next test.
    session_.Finish();
}

// Writes the book first and then opens it through the window, with a driver that lives only for
// this call, so a test can arm its own driver afterwards. The returned path serves to compare the
// files on disk or to open the book a second time.
QString MainTransferTests::OpenSeededBook()
{
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, ThreeContacts, TwoGroups);
    ModalDriver driver;
    OpenBook(driver, book);
    return book;
}

void MainTransferTests::buttonsSitUnderDelete_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("caption");
    // The buttons keep the 32 pixel step of the column: Delete has its top at 112, Import at 144
    // and Export at 176, each 21 high, which leaves a gap of 11.
    QTest::newRow("ImportBtn") << "ImportBtn" << QRect(232, 144, 75, 21) << "Import...";
    QTest::newRow("ExportBtn") << "ExportBtn" << QRect(232, 176, 75, 21) << "Export...";
}

void MainTransferTests::buttonsSitUnderDelete()
{
    QFETCH(QString, control);
    QFETCH(QRect, place);
    QFETCH(QString, caption);
    // Any name other than "ImportBtn" selects Export, so a further data row needs a case of its
    // own here.
    QPushButton *button = control == "ImportBtn" ? MainForm->ImportBtn : MainForm->ExportBtn;
    QCOMPARE(button->geometry(), place);
    QCOMPARE(button->text(), caption);
    QCOMPARE(button->parentWidget(), MainForm);
    QCOMPARE(button->font(), MainForm->DeleteBtn->font());
    // Qt lets a default or autoDefault button answer Enter from other controls of a dialog; these
    // two may act only when pressed themselves.
    QVERIFY(!button->isDefault() && !button->autoDefault());
    // The given controls stay where they were; under Export only Sync sits.
    QCOMPARE(MainForm->DeleteBtn->geometry(), QRect(232, 112, 75, 21));
    QCOMPARE(MainForm->ContactsLB->geometry(), QRect(8, 40, 209, 353));
    // Only direct children are compared, because a widget's geometry is relative to its parent and
    // `place` is in the form's coordinates.
    for (QWidget *child : MainForm->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child != button && child->isVisibleTo(MainForm))
            QVERIFY2(!child->geometry().intersects(place), child->metaObject()->className());
        // The next place down the column, at 176 + 32 = 208, may be covered by a visible child
        // only if that child is the Sync button.
        QVERIFY(!child->isVisibleTo(MainForm) || child == MainForm->SyncBtn ||
                !child->geometry().intersects(QRect(232, 208, 75, 21)));
    }
}

void MainTransferTests::buttonsComeLastInTabOrder()
{
    OpenSeededBook();
    QVERIFY(AwaitFocusIn(MainForm));
    // The click puts the focus in the list, which is where the nine Tabs start. The list itself is
    // therefore not in the recorded order.
    ClickRow(0);
    // List, "< Add", "Edit...", "Delete", the find box, "Import...", "Export...",
    // "Sync", "Duplicates..." and round to "Open WAB...".
    QList<QWidget *> order;
    for (int i = 0; i < 9; ++i) {
        // The key press is checked before the focus is read, so a key that was not delivered fails
        // here and not as a confusing wrong order later.
        QVERIFY(PressKey(Qt::Key_Tab));
        order << QApplication::focusWidget();
    }
    QCOMPARE(order, (QList<QWidget *>{MainForm->AddBtn, MainForm->EditBtn, MainForm->DeleteBtn, MainForm->FindEd,
                                     MainForm->ImportBtn, MainForm->ExportBtn, MainForm->SyncBtn,
                                     MainForm->DuplicatesBtn, MainForm->OpenBtn}));
}

void MainTransferTests::buttonsAreThereExactlyWhileABookIsOpen()
{
    QVERIFY(!MainForm->ImportBtn->isEnabled());
    QVERIFY(!MainForm->ExportBtn->isEnabled());
    {
        // A click without a book opens nothing.
        ModalDriver watch;
        // QWidget matches a modal window of whatever kind. Closing it keeps a wrongly opened
        // dialog from blocking the test, and the count of handled windows then reports it.
        watch.OnNextModal<QWidget>([](QWidget *widget) { widget->close(); });
        QTest::mouseClick(MainForm->ImportBtn, Qt::LeftButton);
        QTest::mouseClick(MainForm->ExportBtn, Qt::LeftButton);
        // Gives a dialog that would open only from the event loop the time to appear before the
        // count is read.
        QTest::qWait(50);
        QCOMPARE(watch.Handled(), 0);
    }
    // The watching driver is gone by now. Still armed, it could have closed the dialog that
    // OpenSeededBook needs answered.
    OpenSeededBook();
    QVERIFY(MainForm->ImportBtn->isEnabled());
    QVERIFY(MainForm->ExportBtn->isEnabled());
    ClickRow(1);
    QVERIFY(MainForm->ImportBtn->isEnabled());
    QVERIFY(MainForm->ExportBtn->isEnabled());
    QTest::mouseClick(MainForm->DeleteBtn, Qt::LeftButton);
    // Bob Ray was the only member of Work, yet the group stays in the list: deleting a contact
    // does not delete a group that becomes empty.
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Cy Moss", "Friends", "Work"}));
    QVERIFY(MainForm->ImportBtn->isEnabled());
    QVERIFY(MainForm->ExportBtn->isEnabled());

    // An Open that fails leaves no book: both go off again.
    const QString notABook = session_.Folder().File("Notes.wab");
    WriteFile(notABook, "These are my notes, not an address book.\n");
    ModalDriver driver;
    ModalDriver::ErrorBox error;
    // The error box is expected from inside the answer to the Open dialog, since it can appear
    // only after the file was chosen.
    AnswerOpenDialog(driver, notABook, nullptr, [&driver, &error] { driver.ExpectErrorBox(error); });
    QTest::mouseClick(MainForm->OpenBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    QVERIFY(error.seen);
    // The book that was open before is let go as well; a failed Open does not fall back to it.
    QCOMPARE(CurrentWAB, nullptr);
    QVERIFY(!MainForm->ImportBtn->isEnabled());
    QVERIFY(!MainForm->ExportBtn->isEnabled());
}

void MainTransferTests::importThroughTheDialogRefillsTheList()
{
    const QString book = OpenSeededBook();
    const QString cards = session_.Folder().File("new.vcf");
    WriteFile(cards, SmallFile);
    ModalDriver driver;
    OpenDialogSeen seen;
    BoxSeen summary;
    AnswerFileDialog(driver, cards, &seen, {}, [&driver, &summary] { AnswerBox(driver, summary, QMessageBox::Ok); });
    // From the keyboard: Tab from the find box to the button, Space presses it.
    QVERIFY(AwaitFocusIn(MainForm));
    // The find box comes just before Import in the tab order, so a single Tab has to reach the
    // button.
    MainForm->FindEd->setFocus();
    QVERIFY(PressKey(Qt::Key_Tab));
    QCOMPARE(QApplication::focusWidget(), MainForm->ImportBtn);
    QVERIFY(PressKey(Qt::Key_Space));
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems(), QStringList());

    QVERIFY(seen.seen);
    QVERIFY(seen.nonNative);
    // value(0) gives an empty string when the dialog has no filters, so the check fails instead of
    // reading past the end of the list.
    QVERIFY(seen.nameFilters.value(0).contains(QStringLiteral("*.vcf")));
    // No import or export has been made yet, so the dialog starts in the folder of the open book.
    QCOMPARE(seen.folder, QFileInfo(book).absolutePath());
    QCOMPARE(seen.font.family(), MainForm->font().family());
    QCOMPARE(seen.font.pixelSize(), MainForm->font().pixelSize());

    QVERIFY(summary.seen);
    QCOMPARE(summary.text, SmallFileSummary);
    QCOMPARE(summary.icon, QMessageBox::Information);
    QCOMPARE(summary.caption, App()->Title());
    QCOMPARE(summary.font.family(), MainForm->font().family());
    QCOMPARE(summary.font.pixelSize(), MainForm->font().pixelSize());
    const MainState state = CurrentMainState();
    // The new contacts stand among the contacts, but the new group Club comes after Friends and
    // Work, so the groups are not sorted by name.
    QCOMPARE(state.rows,
             (QStringList{"Ann Lee", "Bob Ray", "Cy Moss", "Dee Fox", "Eve Gill", "Friends", "Work", "Club"}));
    QCOMPARE(state.selected, -1);
    // One letter for each row: five contacts as "p" and then three groups as "B", in the order of
    // the rows above.
    QCOMPARE(RowWeights(), QStringLiteral("pppppBBB"));
    // In the file, not only in the window: another reader sees them.
    session_.CloseWindows();
    // The windows are closed first, so this second object reads what was stored and not what the
    // window still held. The counts are 3 + 2 contacts and 2 + 1 groups.
    wab::TWAB reread(book.toStdString());
    QCOMPARE(reread.ContactCount(), 5);
    QCOMPARE(reread.DistListCount(), 3);
    session_.OpenWindows();
}

void MainTransferTests::importOfSeveralFilesReportsEach()
{
    OpenSeededBook();
    const QString first = session_.Folder().File("first.vcf");
    const QString second = session_.Folder().File("second.vcf");
    WriteFile(first, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dee Fox\r\nEND:VCARD\r\n");
    WriteFile(second, "\x89PNG\r\n\x1a\n not a card at all");
    ModalDriver driver;
    BoxSeen summary;
    // Several names, each in quotes and separated by spaces, are how Qt's file dialog takes a
    // multiple selection. They are relative to the folder it shows, here the book's folder, where
    // the files were written.
    AnswerFileDialog(driver, QStringLiteral("\"first.vcf\" \"second.vcf\""), nullptr, {},
                     [&driver, &summary] { AnswerBox(driver, summary, QMessageBox::Ok); });
    QTest::mouseClick(MainForm->ImportBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems(), QStringList());
    // Each file reports on a line of its own, headed by its name. The failure of the second does
    // not undo the first, but it turns the icon of the whole report into a warning.
    QCOMPARE(summary.text, QStringLiteral("first.vcf: Imported 1 contact and 0 groups.\n"
                                          "second.vcf: This is not a vCard file: no card was found in it. Nothing "
                                          "was imported."));
    QCOMPARE(summary.icon, QMessageBox::Warning);
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Bob Ray", "Cy Moss", "Dee Fox", "Friends", "Work"}));
}

void MainTransferTests::cancelAmongSeveralFilesSaysWhatWasImported()
{
    OpenSeededBook();
    WriteFile(session_.Folder().File("first.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dee Fox\r\nEND:VCARD\r\n");
    WriteFile(session_.Folder().File("second.vcf"), ManyCards(3000));
    WriteFile(session_.Folder().File("third.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Eve Gill\r\nEND:VCARD\r\n");
    // Without a delay the window is up from the beginning; otherwise a fast import could be over
    // before the timer below had seen it.
    MainForm->ProgressDelayMs = 0;
    ModalDriver driver;
    BoxSeen summary;
    // Cancel while the second file is being read: the window stays the same one for
    // every file, so it is watched until its label names that file.
    QTimer watch;
    // An interval of 0 fires whenever the event loop has nothing else to do, so the label is
    // looked at each time the import lets events through.
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The cast gives null when no modal window is open or when it is another kind, such as the
        // file dialog still closing. Waiting for a value above 0 makes sure that some of the
        // second file was already processed.
        auto *progress = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget());
        if (progress == nullptr || progress->labelText() != QStringLiteral("Importing second.vcf...") ||
            progress->value() <= 0)
            return;
        // The timer is stopped before Cancel is pressed, so that it cannot fire again and press
        // twice. The answer to the summary is armed before the press too, because the box may
        // follow at once.
        watch.stop();
        AnswerBox(driver, summary, QMessageBox::Ok);
        ModalDriver::PressButton(progress, QStringLiteral("Cancel"));
    });
    AnswerFileDialog(driver, QStringLiteral("\"first.vcf\" \"second.vcf\" \"third.vcf\""), nullptr, {},
                     [&watch] { watch.start(); });
    QTest::mouseClick(MainForm->ImportBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems(), QStringList());
    // Shows the three possible outcomes: the first file was finished and stays imported, the
    // second is undone as a whole, and the third was never begun. Of all the cards only Dee Fox is
    // in the list afterwards.
    QCOMPARE(summary.text, QStringLiteral("first.vcf: Imported 1 contact and 0 groups.\n"
                                          "second.vcf: import cancelled; nothing of this file was imported.\n"
                                          "third.vcf: not imported."));
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Bob Ray", "Cy Moss", "Dee Fox", "Friends", "Work"}));
}

void MainTransferTests::cancelInTheProgressWindowLeavesTheBookAsItWas()
{
    const QString book = OpenSeededBook();
    const QString cards = session_.Folder().File("many.vcf");
    WriteFile(cards, ManyCards(3000));
    // The contents of the book's files, kept to compare byte for byte at the end; equal counts
    // alone would not show a rewritten file.
    const std::map<QString, QByteArray> before = BookFiles(book);
    const MainState rowsBefore = CurrentMainState();
    // At once, so that the window is there to cancel whatever the machine's speed.
    MainForm->ProgressDelayMs = 0;

    ModalDriver driver;
    QString progressLabel;
    BoxSeen summary;
    AnswerFileDialog(driver, cards, nullptr, {}, [&] {
        driver.OnNextModal<QProgressDialog>([&](QProgressDialog *progress) {
            progressLabel = progress->labelText();
            // Proves that the import was still under way when it was cancelled. A failed check
            // here leaves only this handler, not the test.
            QVERIFY(progress->value() < progress->maximum());
            AnswerBox(driver, summary, QMessageBox::Ok);
            ModalDriver::PressButton(progress, QStringLiteral("Cancel"));
        });
    });
    QTest::mouseClick(MainForm->ImportBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(progressLabel, QStringLiteral("Importing many.vcf..."));
    QCOMPARE(summary.text, QStringLiteral("Import cancelled; the address book was not changed."));
    QCOMPARE(summary.icon, QMessageBox::Warning);
    QCOMPARE(CurrentMainState(), rowsBefore);
    QVERIFY(CurrentWAB != nullptr);
    QCOMPARE(CurrentWAB->ContactCount(), 3);
    QCOMPARE(CurrentWAB->DistListCount(), 2);
    QVERIFY(MainForm->ImportBtn->isEnabled());
    // The book is closed before its files are compared, so that anything written on closing would
    // show up as a difference too.
    session_.CloseWindows();
    QVERIFY(BookFiles(book) == before);
    session_.OpenWindows();
}

void MainTransferTests::fileThatIsNoVCardChangesNothing()
{
    const QString book = OpenSeededBook();
    const QString image = session_.Folder().File("photo.vcf");
    // The length of 16 is given because the text holds zero bytes, at which a conversion from a
    // plain string would stop: 8 bytes up to the second line feed, 4 up to the carriage return and
    // 4 for IHDR. The file name ends in .vcf, so only the content can give it away.
    WriteFile(image, QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + QByteArray(200, '\x7f'));
    const std::map<QString, QByteArray> before = BookFiles(book);
    ModalDriver driver;
    BoxSeen summary;
    AnswerFileDialog(driver, image, nullptr, {}, [&driver, &summary] { AnswerBox(driver, summary, QMessageBox::Ok); });
    QTest::mouseClick(MainForm->ImportBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(summary.text,
             QStringLiteral("This is not a vCard file: no card was found in it. Nothing was imported."));
    QCOMPARE(summary.icon, QMessageBox::Warning);
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Bob Ray", "Cy Moss", "Friends", "Work"}));
    session_.CloseWindows();
    QVERIFY(BookFiles(book) == before);
    session_.OpenWindows();
}

void MainTransferTests::exportWritesTheWholeBookWithoutASelection()
{
    const QString book = OpenSeededBook();
    const QString out = session_.Folder().File("out/everyone.vcf");
    QVERIFY(QDir().mkpath(session_.Folder().File("out")));
    ModalDriver driver;
    OpenDialogSeen seen;
    AnswerFileDialog(driver, out, &seen);
    // No row is selected: Export goes straight to the whole book.
    QTest::mouseClick(MainForm->ExportBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems(), QStringList());
    // The proposed name is the book's own file name with the extension changed: Book.wab gives
    // Book.vcf.
    QCOMPARE(seen.proposedName, QStringLiteral("Book.vcf"));
    QCOMPARE(seen.folder, QFileInfo(book).absolutePath());
    QCOMPARE(seen.nameFilters, (QStringList{"vCard 4.0 (*.vcf)", "vCard 3.0 (*.vcf)"}));
    QCOMPARE(seen.defaultSuffix, QStringLiteral("vcf"));
    QVERIFY(seen.nonNative);
    QCOMPARE(seen.font.family(), MainForm->font().family());
    QCOMPARE(seen.font.pixelSize(), MainForm->font().pixelSize());

    const QByteArray written = ReadFile(out);
    QCOMPARE(CardNames(written), (QStringList{"Ann Lee", "Bob Ray", "Cy Moss", "Friends", "Work"}));
    // Five times "4.0", for three contacts and two groups. Comparing whole lists catches a missing
    // card as well as one of the wrong version.
    QCOMPARE(CardVersions(written), QStringList(5, QStringLiteral("4.0")));
    QVERIFY(written.startsWith("BEGIN:VCARD\r\nVERSION:4.0\r\n"));
    QCOMPARE(CardValue(written, "EMAIL"), QStringLiteral("ann@lee.org"));
    QString error;
    // A reader independent of the program's own has to accept the file too, since an error shared
    // by the writer and parseVCards would pass the checks above.
    QCOMPARE(VobjectNames(out, &error), (QStringList{"Ann Lee", "Bob Ray", "Cy Moss", "Friends", "Work"}));
    QCOMPARE(error, QString());

    // 3.0 from the second filter, the default suffix added to a bare name.
    AnswerFileDialog(driver, session_.Folder().File("out/old"), nullptr, QStringLiteral("vCard 3.0 (*.vcf)"));
    QTest::mouseClick(MainForm->ExportBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems(), QStringList());
    const QByteArray old = ReadFile(session_.Folder().File("out/old.vcf"));
    QCOMPARE(CardVersions(old), QStringList(5, QStringLiteral("3.0")));
    QCOMPARE(CardNames(old), (QStringList{"Ann Lee", "Bob Ray", "Cy Moss", "Friends", "Work"}));
    QCOMPARE(VobjectNames(session_.Folder().File("out/old.vcf"), &error).size(), 5);
    // The window says it is done, and where.
    QCOMPARE(MainForm->TransferStatusLbl->text(), QStringLiteral("Exported 5 cards to old.vcf."));
    QVERIFY(MainForm->TransferStatusLbl->isVisible());
}

void MainTransferTests::dialogsStartWhereTheLastOneEnded()
{
    OpenSeededBook();
    QVERIFY(QDir(session_.Folder().Path()).mkpath("out"));
    QVERIFY(QDir(session_.Folder().Path()).mkpath("in"));
    WriteFile(session_.Folder().File("in/one.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dee Fox\r\nEND:VCARD\r\n");
    ModalDriver driver;
    BoxSeen report;
    // Export ends in "out" and the import after it in "in". With two different folders, the checks
    // below show that each dialog remembers its own place and that the later import does not move
    // where Export starts.
    AnswerFileDialog(driver, session_.Folder().File("out/old.vcf"), nullptr, QStringLiteral("vCard 3.0 (*.vcf)"));
    QTest::mouseClick(MainForm->ExportBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    AnswerFileDialog(driver, session_.Folder().File("in/one.vcf"), nullptr, {},
                     [&driver, &report] { AnswerBox(driver, report, QMessageBox::Ok); });
    QTest::mouseClick(MainForm->ImportBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));

    // The next dialogs, cancelled: where they start and the version they propose.
    QString exportFolder, exportFilter, importFolder;
    driver.OnNextModal<QFileDialog>([&](QFileDialog *dialog) {
        // The values have to be read before reject(), while the dialog is still open.
        exportFolder = dialog->directory().absolutePath();
        exportFilter = dialog->selectedNameFilter();
        dialog->reject();
    });
    QTest::mouseClick(MainForm->ExportBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    driver.OnNextModal<QFileDialog>([&](QFileDialog *dialog) {
        importFolder = dialog->directory().absolutePath();
        dialog->reject();
    });
    QTest::mouseClick(MainForm->ImportBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(exportFolder, QDir(session_.Folder().File("out")).absolutePath());
    QCOMPARE(exportFilter, QStringLiteral("vCard 3.0 (*.vcf)"));
    QCOMPARE(importFolder, QDir(session_.Folder().File("in")).absolutePath());
}

void MainTransferTests::exportOffersTheSelectedEntry()
{
    OpenSeededBook();
    const QString out = session_.Folder().File("bob.vcf");
    ClickRow(1);
    ModalDriver driver;
    OpenDialogSeen seen;
    // The answer is armed before the menu is opened, because the file dialog comes up as soon as
    // the menu item is clicked.
    AnswerFileDialog(driver, out, &seen);
    QTest::mouseClick(MainForm->ExportBtn, Qt::LeftButton);
    // The click on the button returns while the menu is still open, so it can be found as the
    // active popup.
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY2(menu == MainForm->ExportPM, "the Export menu did not open");
    QCOMPARE(menu->actions().size(), 2);
    // Like Add's menu: to the left of the button, its top at the button's top.
    const QPoint corner = MainForm->mapToGlobal(MainForm->ExportBtn->geometry().topLeft());
    // QRect::right() is left + width - 1, the last column inside the rectangle. A menu at 100 with
    // a width of 50 has right() 149, so adding 1 gives 150, the column where the button has to
    // begin.
    QCOMPARE(menu->geometry().right() + 1, corner.x());
    QCOMPARE(menu->geometry().top(), corner.y());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(MainForm->ExportEntryMI).center());
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(seen.proposedName, QStringLiteral("Bob Ray.vcf"));
    const QByteArray written = ReadFile(out);
    QCOMPARE(CardNames(written), QStringList{"Bob Ray"});
    QCOMPARE(CardValue(written, "ORG"), QStringLiteral("Acme"));
    // A contact exported alone still tells which groups it is in, by their names.
    QCOMPARE(CardValue(written, "CATEGORIES"), QStringLiteral("Work"));
    QString error;
    QCOMPARE(VobjectNames(out, &error), QStringList{"Bob Ray"});
    // The selection stays for the next command.
    QCOMPARE(CurrentMainState().selected, 1);

    // A group row gives the group with its members; the whole book is still offered.
    ClickRow(3);
    AnswerFileDialog(driver, session_.Folder().File("friends.vcf"), &seen);
    QTest::mouseClick(MainForm->ExportBtn, Qt::LeftButton);
    menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu != nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(MainForm->ExportEntryMI).center());
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(seen.proposedName, QStringLiteral("Friends.vcf"));
    const QByteArray group = ReadFile(session_.Folder().File("friends.vcf"));
    QCOMPARE(CardNames(group), QStringList{"Friends"});
    // The members are the two contacts Ann Lee and Cy Moss. They are named in the group's card and
    // get no cards of their own, as the check of the names above shows. value(0) gives an empty
    // card if none was read, so the count would then fail.
    QCOMPARE(quillfen::vcard::parseVCards(group).cards.value(0).all("MEMBER").size(), 2);

    AnswerFileDialog(driver, session_.Folder().File("all.vcf"), &seen);
    QTest::mouseClick(MainForm->ExportBtn, Qt::LeftButton);
    menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu != nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(MainForm->ExportBookMI).center());
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(seen.proposedName, QStringLiteral("Book.vcf"));
    QCOMPARE(CardNames(ReadFile(session_.Folder().File("all.vcf"))).size(), 5);
}

void MainTransferTests::commandLineFileIsOfferedForImport_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes imports") << true;
    QTest::newRow("No does nothing") << false;
}

void MainTransferTests::commandLineFileIsOfferedForImport()
{
    QFETCH(bool, yes);
    const QString book = session_.Folder().File("Default.wab");
    SeedNames(book, {"Ann Lee"});
    session_.Folder().SetDefaultWabFile(book);
    const std::map<QString, QByteArray> before = BookFiles(book);
    const QString cards = session_.Folder().File("new.vcf");
    WriteFile(cards, SmallFile);

    ModalDriver driver;
    BoxSeen question;
    BoxSeen summary;
    // The summary is armed only for Yes. After No no further box is expected, and with nothing
    // armed AwaitDriver returns once the question has been answered.
    AnswerBox(driver, question, yes ? QMessageBox::Yes : QMessageBox::No, [&] {
        if (yes)
            AnswerBox(driver, summary, QMessageBox::Ok);
    });
    quillfen::HandleCommandLine({QStringLiteral("quillfen"), cards});
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems(), QStringList());
    // The 4 counts every card in the file, also the group and the one without a name that is
    // skipped later. Passing both paths to one arg() call fills the places in a single pass, so a
    // "%1" inside a path is not replaced.
    QCOMPARE(question.text, QStringLiteral("Import 4 cards from %1 into %2?").arg(cards, book));
    QCOMPARE(question.icon, QMessageBox::Question);
    if (!yes) {
        // After No the default book is not left open, and neither the list nor the files show a
        // trace of the offer.
        QCOMPARE(CurrentWAB, nullptr);
        QCOMPARE(CurrentMainState(), MainState{});
        QVERIFY(BookFiles(book) == before);
        return;
    }
    QCOMPARE(summary.text, SmallFileSummary);
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Dee Fox", "Eve Gill", "Club"}));
    QVERIFY(MainForm->ImportBtn->isEnabled());
}

void MainTransferTests::commandLineWithoutDefaultBookOffersTheOpenDialog()
{
    const QString book = session_.Folder().File("Chosen.wab");
    SeedNames(book, {"Ann Lee"});
    const QString cards = session_.Folder().File("one.vcf");
    // Written with bare line feeds, unlike the other files here, so this import also covers cards
    // without CRLF line ends.
    WriteFile(cards, "BEGIN:VCARD\nVERSION:3.0\nFN:Dee Fox\nEND:VCARD\n");

    ModalDriver driver;
    BoxSeen notice;
    BoxSeen question;
    BoxSeen summary;
    // Four dialogs in a row: the notice, the Open dialog, the question and the summary. Each
    // answer arms the next, so the driver keeps waiting until the last one, and a dialog left out
    // or out of turn fails the test.
    AnswerBox(driver, notice, QMessageBox::Ok, [&] {
        AnswerOpenDialog(driver, book, nullptr, [&] {
            AnswerBox(driver, question, QMessageBox::Yes, [&] { AnswerBox(driver, summary, QMessageBox::Ok); });
        });
    });
    quillfen::HandleCommandLine({QStringLiteral("quillfen"), cards});
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(notice.text,
             QStringLiteral("No default address book is registered. Choose the address book to import %1 into.")
                 .arg(cards));
    QCOMPARE(question.text, QStringLiteral("Import 1 card from %1 into %2?").arg(cards, book));
    QCOMPARE(summary.text, QStringLiteral("Imported 1 contact and 0 groups."));
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Dee Fox"}));
}

void MainTransferTests::commandLineFileThatIsNoVCard()
{
    const QString book = session_.Folder().File("Default.wab");
    SeedNames(book, {"Ann Lee"});
    session_.Folder().SetDefaultWabFile(book);
    const QString text = session_.Folder().File("notes.vcf");
    WriteFile(text, "just some notes\n");
    ModalDriver driver;
    BoxSeen box;
    AnswerBox(driver, box, QMessageBox::Ok);
    quillfen::HandleCommandLine({QStringLiteral("quillfen"), text});
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems(), QStringList());
    // Unlike the report after the Import button, the message starts with the full path, since here
    // the user has not just picked the file in a dialog.
    QCOMPARE(box.text,
             QStringLiteral("%1: This is not a vCard file: no card was found in it. Nothing was imported.").arg(text));
    QCOMPARE(box.icon, QMessageBox::Warning);
    // The default book was registered but is not opened: the file is looked at before the book is.
    QCOMPARE(CurrentWAB, nullptr);
    // No question and no second box follows.
    QTest::qWait(100);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void MainTransferTests::commandLineAddressBookIsOpened()
{
    // The extension is in capitals on purpose, so it has to be recognised as an address book
    // whatever its case.
    const QString book = session_.Folder().File("Other.WAB");
    Seed(book, ThreeContacts, TwoGroups);
    quillfen::HandleCommandLine({QStringLiteral("quillfen"), book});
    // Tries again for a few seconds, so the book may be opened from the event loop after
    // HandleCommandLine has returned.
    QTRY_VERIFY(CurrentWAB != nullptr);
    QCOMPARE(CurrentMainState().rows, (QStringList{"Ann Lee", "Bob Ray", "Cy Moss", "Friends", "Work"}));
    QVERIFY(MainForm->ImportBtn->isEnabled());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

// The process's file size limit stands for a full disk from the moment the file is
// chosen until the error is seen: small enough that the whole export is one buffered
// write, whose failure shows only when the file is closed.
void MainTransferTests::exportThatCannotBeWrittenLeavesTheFileAsItWas()
{
    OpenSeededBook();
    const QString folder = session_.Folder().File("out");
    const QString out = session_.Folder().File("out/everyone.vcf");
    QVERIFY(QDir().mkpath(folder));
    // An older file at the same place, whose bytes have to survive the failed export.
    WriteFile(out, "the backup made before\r\n");
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the program can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ModalDriver driver;
    BoxSeen replace;
    BoxSeen error;
    driver.OnNextModal<QFileDialog>([&](QFileDialog *dialog) {
        // The dialog asks whether to replace the file that is there.
        AnswerBox(driver, replace, QMessageBox::Yes);
        AnswerShownFileDialog(dialog, out, nullptr);
        rlimit small = old;
        // Only the soft limit is lowered, so the process may raise it again without special
        // rights. It holds for every file the process writes, so it is set as late as possible.
        small.rlim_cur = 256;
        setrlimit(RLIMIT_FSIZE, &small);
        // The limit is lifted as soon as the error box was answered, the earliest moment at which
        // the failure is known to have happened.
        AnswerBox(driver, error, QMessageBox::Ok, [&old] { setrlimit(RLIMIT_FSIZE, &old); });
    });
    QTest::mouseClick(MainForm->ExportBtn, Qt::LeftButton);
    const bool answered = AwaitDriver(driver);
    // The limit and the signal handler are put back before the first check, and `answered` is kept
    // until then. A failing check returns at once and would otherwise leave the limit in force for
    // the tests that follow.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(answered);
    QCOMPARE(driver.Problems(), QStringList());
    QVERIFY(replace.seen);
    // Only the beginning is compared, because the reason after the colon comes from outside the
    // test and may differ between systems.
    QVERIFY2(error.text.startsWith(QStringLiteral("Cannot write %1: ").arg(QDir::toNativeSeparators(out))),
             qPrintable(error.text));
    QCOMPARE(ReadFile(out), QByteArray("the backup made before\r\n"));
    // Hidden files are listed too, so that a temporary file left behind by the export would be
    // noticed.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"everyone.vcf"});
}

void MainTransferTests::reportShowsAFilesControlCharactersAsStandIns()
{
    OpenSeededBook();
    const QString cards = session_.Folder().File("odd.vcf");
    // The version holds an escape character (0x1B) and a bell (0x07). The report shows each as the
    // symbol at U+2400 plus its code: 0x2400 + 0x1B is U+241B and 0x2400 + 0x07 is U+2407.
    WriteFile(cards, "BEGIN:VCARD\r\nVERSION:4.0\x1b]0;owned\x07\r\nFN:Dee Fox\r\nEND:VCARD\r\n");
    ModalDriver driver;
    BoxSeen summary;
    AnswerFileDialog(driver, cards, nullptr, {}, [&driver, &summary] { AnswerBox(driver, summary, QMessageBox::Ok); });
    QTest::mouseClick(MainForm->ImportBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems(), QStringList());
    // An unknown version is no reason to skip the card: it is read as 3.0 and counted, and the
    // remark goes to the detailed text only.
    QCOMPARE(summary.text, QStringLiteral("Imported 1 contact and 0 groups."));
    QVERIFY2(summary.detailedText.contains(QString::fromUtf8("unknown VERSION 4.0\u241B]0;owned\u2407; read as 3.0")),
             qPrintable(summary.detailedText));
}

void MainTransferTests::commandLineFilePastTheLimitIsRefused()
{
    const QString book = session_.Folder().File("Default.wab");
    SeedNames(book, {"Ann Lee"});
    session_.Folder().SetDefaultWabFile(book);
    const std::map<QString, QByteArray> before = BookFiles(book);
    // Sparse: four gigabytes that take no room on the disk.
    const QString huge = session_.Folder().File("huge.vcf");
    {
        QFile file(huge);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file begins with a complete card, so it can be refused only for its size and not for
        // what is in it.
        QVERIFY(file.write("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Dee Fox\r\nEND:VCARD\r\n") > 0);
        // 4 shifted left by 30 is 4294967296 bytes, four times the limit of 1 GiB. The cast comes
        // first because the result does not fit into a 32 bit int.
        QVERIFY(file.resize(qint64(4) << 30));
    }
    ModalDriver driver;
    BoxSeen box;
    AnswerBox(driver, box, QMessageBox::Ok);
    quillfen::HandleCommandLine({QStringLiteral("quillfen"), huge});
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(box.text, QStringLiteral("Cannot import %1: it is larger than 1 GiB, the most one import reads. Nothing "
                                      "was imported.")
                           .arg(huge));
    // A refused file counts as an error, while a file without cards gives only a warning.
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(CurrentWAB, nullptr);
    QTest::qWait(100);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(BookFiles(book) == before);
}

// Written out instead of using QTEST_MAIN, which would create a plain Qt application and not the
// forms::TApplication that these windows run under. The application object has to exist before
// fonts or widgets are used. qExec returns the number of failed tests, so the exit code is 0 only
// when all have passed.
int main(int argc, char **argv)
{
    forms::TApplication application(argc, argv);
    forms::UseLayoutFonts();
    MainTransferTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "MainTransferTests.moc"
