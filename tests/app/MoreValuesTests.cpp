// "More..." of the contact editor over the real address book library: every kept value
// listed with its type, edited, added and removed by keys, the photo shown, changed and
// removed, and all of it stored with the editor's OK only, line by line.

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "AppHarness.h"
#include "Application.h"
#include "EditCont.h"
#include "EditMore.h"
#include "Main.h"
#include "MoreValuesTesting.h"
#include "VCardMapping.h"
#include "WabApi.h"
#include "WabObj.h"

using namespace testing_app;
using quillfen::CurrentWAB;
using quillfen::MainForm;
using quillfen::TEditMoreForm;

namespace {

// The property holding a contact's kept lines; the tests seed it and read it back through this
// tag.
constexpr ULONG KeptTag = quillfen::vcard::tags::VCardKept;

const QStringList KeptLines = {
    "EMAIL;TYPE=work:ann@work.example",
    "EMAIL;X-QUILLFEN-FIELD=EMAIL:",
    "item1.TEL;TYPE=cell,voice:+1 555 0100",
    "BDAY:19800322",
    "X-FOO;BAR=baz:keep\\, me",
    "EMAIL;TYPE=home:ann@home.example",
};

// Ends each line with CRLF, the last one too, as the stored text is compared with this exactly. An
// empty list gives an empty string.
QString Joined(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + "\r\n";
    return text;
}

// The comma after "base64" is escaped as vCard text needs; the picture's base64 has none of its
// own.
QString PhotoLine(int width, int height)
{
    return "PHOTO:data:image/png;base64\\," + QString::fromLatin1(PictureBytes(width, height, "PNG").toBase64());
}

// Reads contact 0 of the book that is open now, so a contact must be there. To check what reached
// the disk, a test opens the book again first.
QString StoredKept()
{
    return QString::fromStdString(CurrentWAB->Contacts(0)->GetProp(KeptTag).ToTextLenient());
}

// One string a row, its three cells joined by " | ". An empty type leaves its place empty, as in
// "BDAY |  | 19800322". Each cell must have an item, since its text is read without a check.
QStringList Rows(const TEditMoreForm *more)
{
    QStringList rows;
    for (int row = 0; row < more->ValuesGrid->rowCount(); ++row) {
        QStringList cells;
        for (int col = 0; col < 3; ++col)
            cells << more->ValuesGrid->item(row, col)->text();
        rows << cells.join(" | ");
    }
    return rows;
}

} // namespace

// Each test seeds a book with one contact, schedules what to do in the dialogs, then clicks Edit.
// What the dialogs showed is copied into locals and compared after the click, when the dialogs are
// gone.
class MoreValuesTests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this and cleanup around each test function, and around each data row of
    // photoIsShown, so no test sees another's book.
    void init() { session_.Start(); }
    void cleanup() { session_.Finish(); }

    void listsEveryKeptValueButTheFieldTemplates();
    void editingOneValueChangesOnlyItsLine();
    void partsNoBoxShowsAreListedAndEdited();
    void addAndRemoveByKeys();
    void cancelDiscards();
    void photoIsShown_data();
    void photoIsShown();
    void photoRemoveAndChange();
    void categoriesEditedAreTheGroups();

private:
    void OpenSeeded(ModalDriver &driver, const QString &kept);
    RealLibrarySession session_;
};

// The main email goes into its own property, apart from the kept lines, so tests can tell the two
// stores apart. Row 0 is clicked because the Edit button works on the selected contact.
void MoreValuesTests::OpenSeeded(ModalDriver &driver, const QString &kept)
{
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, {{"Ann Lee", {{PR_EMAIL_ADDRESS, "ann@example.org"}, {KeptTag, kept.toStdString()}}}});
    OpenBook(driver, book);
    ClickRow(0);
}

void MoreValuesTests::listsEveryKeptValueButTheFieldTemplates()
{
    ModalDriver driver;
    OpenSeeded(driver, Joined(KeptLines));
    QStringList rows;
    QRect moreButton;
    // Nothing in here runs yet: it is scheduled, and the click on Edit below shows the editor and
    // sets it off. The locals captured by reference are filled by the time they are compared.
    UseEditor(driver, [&](quillfen::TEditContForm *editor) {
        moreButton = editor->MoreBtn->geometry();
        UseMore(driver, editor, [&rows](TEditMoreForm *) {
            // Takes the dialog from the active modal widget instead of the argument, so the rows
            // are those of the window on top.
            rows = Rows(qobject_cast<TEditMoreForm *>(QApplication::activeModalWidget()));
            PressKey(Qt::Key_Escape);
        });
    }, false);
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    QCOMPARE(driver.Problems(), QStringList());
    // The email template is missing from the list. The item group stays in the name, the escaped
    // comma of "keep\, me" is shown plain, and BAR=baz does not appear in the type column, which
    // is for TYPE.
    QCOMPARE(rows, (QStringList{"EMAIL | work | ann@work.example", "item1.TEL | cell,voice | +1 555 0100",
                                "BDAY |  | 19800322", "X-FOO |  | keep, me", "EMAIL | home | ann@home.example"}));
    // Between OK (112..187) and Cancel (328..403), on their row.
    QCOMPARE(moreButton, QRect(220, 464, 75, 21));
}

void MoreValuesTests::editingOneValueChangesOnlyItsLine()
{
    ModalDriver driver;
    QStringList rows;
    OpenSeeded(driver, Joined(KeptLines));
    UseEditor(driver, [&](quillfen::TEditContForm *editor) {
        UseMore(driver, editor, [&rows](TEditMoreForm *more) {
            EditCell(more, RowOfValue(more, "ann@home.example"), TEditMoreForm::ValueCol, "ann@new.example");
            // The row is looked up by its new value, as the old one is gone after the first edit.
            EditCell(more, RowOfValue(more, "ann@new.example"), TEditMoreForm::TypeCol, "home, x-private");
            rows = Rows(more);
            PressKey(Qt::Key_Return); // the dialog's OK
        });
    }, true);
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    QCOMPARE(driver.Problems(), QStringList());

    // Opens the book again, so that the checks below read what was stored and not the contact left
    // in memory.
    OpenBook(driver, session_.Folder().File("Book.wab"));
    QStringList expected = KeptLines;
    // The type typed as "home, x-private" is stored without the space, while the grid keeps it as
    // typed.
    expected.last() = "EMAIL;TYPE=home,x-private:ann@new.example";
    QCOMPARE(rows.last(), QStringLiteral("EMAIL | home, x-private | ann@new.example"));
    QCOMPARE(StoredKept(), Joined(expected));
    // The address in the editor's own box is not a kept line, and editing a kept email must leave
    // it alone.
    QCOMPARE(CurrentWAB->Contacts(0)->GetProp(PR_EMAIL_ADDRESS).ToText(), std::string("ann@example.org"));
}

// A name's middle names and prefix stay beside the name boxes in the line that keeps
// the rest of N; that line is listed once it holds them, edited there, and stays the
// line the boxes' parts go back into.
void MoreValuesTests::partsNoBoxShowsAreListedAndEdited()
{
    ModalDriver driver;
    // N has five parts: family, given, middle, prefix and suffix. The first two are empty here
    // because the name boxes hold them, which leaves ";;Amaka;Capt.;" as the value.
    const QString name = "N;X-QUILLFEN-FIELD=N:;;Amaka;Capt.;";
    OpenSeeded(driver, Joined({KeptLines[0], name, "ORG;X-QUILLFEN-FIELD=ORG:"}));
    QStringList rows;
    UseEditor(driver, [&](quillfen::TEditContForm *editor) {
        UseMore(driver, editor, [&rows](TEditMoreForm *more) {
            rows = Rows(more);
            EditCell(more, RowOfValue(more, ";;Amaka;Capt.;"), TEditMoreForm::ValueCol, ";;Ngozi;Capt.;");
            PressKey(Qt::Key_Return);
        });
    }, true);
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    QCOMPARE(driver.Problems(), QStringList());
    // ORG has a template line with nothing in it, so it has no row, yet it must still be in the
    // stored text below. The N row does not show its X-QUILLFEN-FIELD parameter either, and the
    // edit must not lose it.
    QCOMPARE(rows, (QStringList{"EMAIL | work | ann@work.example", "N |  | ;;Amaka;Capt.;"}));
    QCOMPARE(StoredKept(), Joined({KeptLines[0], "N;X-QUILLFEN-FIELD=N:;;Ngozi;Capt.;", "ORG;X-QUILLFEN-FIELD=ORG:"}));
}

void MoreValuesTests::addAndRemoveByKeys()
{
    ModalDriver driver;
    OpenSeeded(driver, Joined(KeptLines));
    UseEditor(driver, [&](quillfen::TEditContForm *editor) {
        UseMore(driver, editor, [](TEditMoreForm *more) {
            more->ValuesGrid->setCurrentCell(RowOfValue(more, "19800322"), TEditMoreForm::ValueCol);
            // No cell editor is open, so Delete takes out the whole row and not a character.
            PressKey(Qt::Key_Delete);
            // Insert opens a new row in its name cell.
            PressKey(Qt::Key_Insert);
            // The keys go straight to the cell editor that Insert opened, so no F2 is needed here.
            TypeKeys("TEL");
            PressKey(Qt::Key_Return);
            // Lets the closed cell editor go before the next cell is edited, as EditCell does for
            // itself.
            QApplication::processEvents();
            // The new row is the last one: five rows less the birthday plus this one make five
            // again, so its index is 4.
            const int added = more->ValuesGrid->rowCount() - 1;
            EditCell(more, added, TEditMoreForm::TypeCol, "work");
            EditCell(more, added, TEditMoreForm::ValueCol, "+44 20 7946 0000");
            // With no cell editor open, Return is the dialog's OK.
            PressKey(Qt::Key_Return);
        });
    }, true);
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    QCOMPARE(driver.Problems(), QStringList());
    QStringList expected = KeptLines;
    // Index 3 is the birthday. The added value is stored after all the lines that were there, the
    // template among them keeping its place.
    expected.removeAt(3);
    expected << "TEL;TYPE=work:+44 20 7946 0000";
    QCOMPARE(StoredKept(), Joined(expected));
}

// Each group's members' names, "Name: member, member", as the open book has them.
QStringList Groups()
{
    QStringList groups;
    for (int i = 0; i < CurrentWAB->DistListCount(); ++i) {
        const wab::TWABDistList *group = CurrentWAB->DistLists(i);
        QStringList members;
        for (int m = 0; m < group->MemberCount(); ++m)
            members << QString::fromStdString(group->Members(m)->GetProp(PR_DISPLAY_NAME).ToTextLenient());
        groups << QString::fromStdString(group->GetProp(PR_DISPLAY_NAME).ToTextLenient()) + ": " + members.join(", ");
    }
    // Sorted, so the comparison does not depend on the order the book holds its groups in. A group
    // with no members stays in the list as "Choir: ".
    groups.sort();
    return groups;
}

// CATEGORIES edited among the values are the groups the contact is in: a name typed
// makes it a member (of a group made for it), a name taken out of a group made so.
void MoreValuesTests::categoriesEditedAreTheGroups()
{
    ModalDriver driver;
    OpenSeeded(driver, Joined(KeptLines));
    // One full round through both dialogs. An empty from adds a CATEGORIES row; otherwise from
    // must be the value just as the grid shows it, since the row is found by that text.
    const auto editCategories = [&](const char *from, const char *to) {
        UseEditor(driver, [&](quillfen::TEditContForm *editor) {
            UseMore(driver, editor, [&](TEditMoreForm *more) {
                if (QLatin1String(from).isEmpty()) {
                    PressKey(Qt::Key_Insert);
                    TypeKeys("CATEGORIES");
                    PressKey(Qt::Key_Return);
                    QApplication::processEvents();
                    // Insert put the new row last, and its type cell is left empty.
                    EditCell(more, more->ValuesGrid->rowCount() - 1, TEditMoreForm::ValueCol, to);
                } else {
                    EditCell(more, RowOfValue(more, from), TEditMoreForm::ValueCol, to);
                }
                PressKey(Qt::Key_Return);
            });
        }, true);
        // The contact must be selected before this click, so each call needs a ClickRow before it;
        // the first one is in OpenSeeded.
        QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
        QCOMPARE(driver.Problems(), QStringList());
    };
    editCategories("", "Choir, Band");
    OpenBook(driver, session_.Folder().File("Book.wab"));
    QCOMPARE(Groups(), (QStringList{"Band: Ann Lee", "Choir: Ann Lee"}));
    // The kept line has the names in the order they were typed, without the space after the comma;
    // the groups above are in sorted order.
    QCOMPARE(StoredKept(), Joined(KeptLines + QStringList{"CATEGORIES:Choir,Band"}));

    // The book was opened again, so the contact is selected anew for the second round.
    ClickRow(0);
    // The stored "Choir,Band" is shown in the grid as "Choir, Band", which is the text to look
    // for.
    editCategories("Choir, Band", "Band");
    OpenBook(driver, session_.Folder().File("Book.wab"));
    // Taking the name out ends the membership; the group itself stays, empty.
    QCOMPARE(Groups(), (QStringList{"Band: Ann Lee", "Choir: "}));
}

void MoreValuesTests::cancelDiscards()
{
    ModalDriver driver;
    OpenSeeded(driver, Joined(KeptLines));
    // Taken after seeding and opening, so a difference at the end can come from the cancelled
    // edits alone.
    const auto before = BookFiles(session_.Folder().File("Book.wab"));
    // Starts at a count no grid can have, so the check below fails if the second dialog never ran.
    int rowsAfterEscape = -1;
    UseEditor(driver, [&](quillfen::TEditContForm *editor) {
        // Escape ends "More..." without keeping what was done in it ...
        UseMore(driver, editor, [](TEditMoreForm *more) {
            more->ValuesGrid->setCurrentCell(0, TEditMoreForm::ValueCol);
            PressKey(Qt::Key_Delete);
            PressKey(Qt::Key_Escape);
        });
        // Opened from the same editor, so it shows whether the deletion ended by Escape got back
        // to the editor.
        UseMore(driver, editor, [&rowsAfterEscape](TEditMoreForm *more) {
            rowsAfterEscape = more->ValuesGrid->rowCount();
            // ... and the editor's Cancel drops what its OK kept.
            EditCell(more, 0, TEditMoreForm::ValueCol, "changed@example.org");
            QTest::mouseClick(more->PhotoRemoveBtn, Qt::LeftButton);
            QTest::mouseClick(more->OKBtn, Qt::LeftButton);
        });
    }, false);
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    QCOMPARE(driver.Problems(), QStringList());
    // Six kept lines less the template: the row deleted before Escape is back.
    QCOMPARE(rowsAfterEscape, 5);
    // Checked three ways: the contact in memory, the contact after opening the book again, and the
    // book's files themselves.
    QCOMPARE(StoredKept(), Joined(KeptLines));
    OpenBook(driver, session_.Folder().File("Book.wab"));
    QCOMPARE(StoredKept(), Joined(KeptLines));
    QVERIFY(BookFiles(session_.Folder().File("Book.wab")) == before);
}

void MoreValuesTests::photoIsShown_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("small, as it is") << QSize(40, 20) << QSize(40, 20);
    // Scaled by 96/400 = 0.24, which makes the height 200 * 0.24 = 48, so the proportions are
    // kept. The small picture above must not be enlarged.
    QTest::newRow("large, scaled into the box") << QSize(400, 200) << QSize(96, 48);
}

void MoreValuesTests::photoIsShown()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, shown);
    ModalDriver driver;
    OpenSeeded(driver, Joined({KeptLines[0], PhotoLine(picture.width(), picture.height())}));
    QPixmap pixmap;
    QStringList rows;
    UseEditor(driver, [&](quillfen::TEditContForm *editor) {
        UseMore(driver, editor, [&](TEditMoreForm *more) {
            // The pixmap and the rows are copied while the dialog is open, for the checks after it
            // has closed.
            pixmap = more->PhotoImg->pixmap();
            rows = Rows(more);
            PressKey(Qt::Key_Escape);
        });
    }, false);
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(pixmap.size(), shown);
    // The middle pixel must have the colour PictureBytes fills with. PNG loses nothing and scaling
    // one flat colour leaves it the same, so an exact comparison works.
    QCOMPARE(pixmap.toImage().pixelColor(shown.width() / 2, shown.height() / 2), QColor(200, 10, 20));
    // The photo is shown, not listed.
    QCOMPARE(rows, QStringList{"EMAIL | work | ann@work.example"});
}

void MoreValuesTests::photoRemoveAndChange()
{
    ModalDriver driver;
    // The photo stands between two other lines, so removing it has to leave both neighbours as
    // they were.
    const QStringList kept = {KeptLines[0], PhotoLine(40, 20), KeptLines[3]};
    OpenSeeded(driver, Joined(kept));
    // A PNG under a name that says JPEG: the type is what the bytes are.
    const QString file = session_.Folder().File("face.jpg");
    {
        // The block closes the file, so its bytes are written out before the dialog opens it.
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(PictureBytes(30, 60, "PNG"));
    }
    bool emptied = false;
    UseEditor(driver, [&](quillfen::TEditContForm *editor) {
        UseMore(driver, editor, [&](TEditMoreForm *more) {
            // Removed by keyboard: Space presses the focused button, which also lets the test see
            // where the focus goes once that button is disabled.
            more->PhotoRemoveBtn->setFocus();
            PressKey(Qt::Key_Space);
            // The focus leaves the disabled button for "Change...".
            emptied = more->PhotoImg->pixmap().isNull() && !more->PhotoRemoveBtn->isEnabled() &&
                      QApplication::focusWidget() == more->PhotoChangeBtn;
            QTest::mouseClick(more->OKBtn, Qt::LeftButton);
        });
    }, true);
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    QVERIFY(emptied);
    // Checked before the second round, so that the photo found later can only be the new one.
    QCOMPARE(StoredKept(), Joined({kept[0], kept[2]}));

    QSize shown;
    UseEditor(driver, [&](quillfen::TEditContForm *editor) {
        UseMore(driver, editor, [&](TEditMoreForm *more) {
            // Scheduled before the click, because the click opens the file dialog and does not
            // return until that has been answered.
            AnswerOpenDialog(driver, file);
            QTest::mouseClick(more->PhotoChangeBtn, Qt::LeftButton);
            shown = more->PhotoImg->pixmap().size();
            QTest::mouseClick(more->OKBtn, Qt::LeftButton);
        });
    }, true);
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    QCOMPARE(driver.Problems(), QStringList());
    // 30 by 60 differs from the removed 40 by 20, so the old photo cannot pass for the new one.
    QCOMPARE(shown, QSize(30, 60));
    const QStringList stored = StoredKept().split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(stored.size(), 3);
    // The new photo is added at the end, not put back in the place of the old one.
    QCOMPARE(stored.mid(0, 2), (QStringList{kept[0], kept[2]}));
    // Parsing the line undoes the escaping, so the comma in the URI below is a plain one.
    const QList<quillfen::vcard::VCardProperty> photo = quillfen::vcard::keptFromText(stored[2]);
    QCOMPARE(photo.size(), 1);
    const QString uri = photo[0].value();
    QVERIFY2(uri.startsWith("data:image/png;base64,"), qPrintable(uri.left(40)));
    // Decodes what follows the URI's first comma. The size shows that the stored bytes are a whole
    // picture and the one from the file.
    QCOMPARE(QImage::fromData(QByteArray::fromBase64(uri.mid(uri.indexOf(',') + 1).toLatin1())).size(), QSize(30, 60));
}

int main(int argc, char **argv)
{
    // The tests open windows, so the application object has to be there before they run and
    // outlive them.
    forms::TApplication application(argc, argv);
    MoreValuesTests tests;
    // The result is 0 when all tests passed, and becomes the exit code.
    return QTest::qExec(&tests, argc, argv);
}

#include "MoreValuesTests.moc"
