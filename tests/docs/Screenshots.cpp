// Takes the README's screenshots: a small book of famous scientists opened in the real
// windows, each window driven as a user drives it (clicks, keys) and photographed from
// the screen, so that a dialog shows where it stands over the main window. Run under
// Xvfb with the xcb platform by scripts/screenshots.sh: quillfen_screenshots FOLDER.

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <cstdio>
#include <functional>

#include "AppHarness.h"
#include "Application.h"
#include "EditCont.h"
#include "EditMore.h"
#include "EditGroup.h"
#include "Fonts.h"
#include "ListBox.h"
#include "Main.h"
#include "ModalDriver.h"
#include "SelGrMemb.h"
#include "VCardMapping.h"
#include "WabApiDefs.h"
#include "WabObj.h"

using namespace testing_app;
using quillfen::MainForm;

namespace {

// The order is relied on elsewhere: main gives people[5], Marie Curie, her kept card lines, and
// the tour expects row 5 to open a contact and row 6 a group. With six contacts listed ahead of
// the groups those are the last contact and the first group, so adding or moving an entry means
// adjusting these indexes too.
const std::vector<SeedContact> Scientists = {
    {"Ada Lovelace", {{PR_GIVEN_NAME, "Ada"}, {PR_SURNAME, "Lovelace"}, {PR_EMAIL_ADDRESS, "ada@engine.example"}}},
    {"Alan Turing", {{PR_GIVEN_NAME, "Alan"}, {PR_SURNAME, "Turing"}, {PR_COMPANY_NAME, "Bletchley Park"}}},
    {"Grace Hopper", {{PR_GIVEN_NAME, "Grace"}, {PR_SURNAME, "Hopper"}, {PR_COMPANY_NAME, "US Navy"}}},
    {"Katherine Johnson", {{PR_GIVEN_NAME, "Katherine"}, {PR_SURNAME, "Johnson"}, {PR_COMPANY_NAME, "NASA"}}},
    {"Linus Pauling", {{PR_GIVEN_NAME, "Linus"}, {PR_SURNAME, "Pauling"}, {PR_COMPANY_NAME, "Caltech"}}},
    {"Marie Curie",
     {{PR_GIVEN_NAME, "Marie"},
      {PR_SURNAME, "Curie"},
      {PR_MOBILE_TELEPHONE_NUMBER, "+33 1 55 55 01 23"},
      {PR_EMAIL_ADDRESS, "marie@sorbonne.example"},
      {PR_PERSONAL_HOME_PAGE, "https://curie.example"},
      {PR_HOME_ADDRESS_STREET, "11 Rue Pierre et Marie Curie\r\nBatiment B"},
      {PR_HOME_ADDRESS_CITY, "Paris"},
      {PR_HOME_ADDRESS_POSTAL_CODE, "75005"},
      {PR_HOME_ADDRESS_COUNTRY, "France"},
      {PR_COMPANY_NAME, "Institut du Radium"},
      {PR_PROFESSION, "Physicist"},
      {PR_BUSINESS_TELEPHONE_NUMBER, "+33 1 55 55 09 87"},
      {PR_COMMENT, "Two Nobel prizes.\r\nPrefers email."}}},
};
// Members are given by display name, so the spelling has to match the entries in Scientists.
const std::vector<SeedGroup> Groups = {
    {"Computing pioneers", {"Ada Lovelace", "Alan Turing", "Grace Hopper"},
     {{PR_COMMENT, "Early programs and machines."}}},
    {"Nobel laureates", {"Linus Pauling", "Marie Curie"}}};

// Two new contacts and a group of one of them, and a card that names nobody.
const QByteArray ImportFile = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:r1\r\nFN:Rosalind Franklin\r\n"
                              "EMAIL:rosalind@kings.example\r\nEND:VCARD\r\n"
                              "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:d2\r\nFN:Dorothy Hodgkin\r\nEND:VCARD\r\n"
                              "BEGIN:VCARD\r\nVERSION:4.0\r\nNOTE:nobody\r\nEND:VCARD\r\n"
                              "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:group\r\nFN:Crystallographers\r\n"
                              "MEMBER:urn:uuid:d2\r\nEND:VCARD\r\n";

// What Marie Curie's card brought beyond the boxes, with a stand-in portrait: a disc
// with initials.
std::string KeptForMarie()
{
    // A new QImage has uninitialised pixels, so the fill below has to cover it before the disc is
    // drawn.
    QImage portrait(160, 160, QImage::Format_RGB32);
    portrait.fill(QColor(236, 240, 244));
    {
        // The painter lives in its own block so that it has finished with the portrait before the
        // image is encoded.
        QPainter painter(&portrait);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(70, 110, 160));
        painter.setPen(Qt::NoPen);
        // A 128 pixel disc with a 16 pixel margin on both sides fills the 160 pixel square: 16 +
        // 128 + 16.
        painter.drawEllipse(QRect(16, 16, 128, 128));
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(56);
        painter.setFont(font);
        // The disc was drawn with no pen to avoid an outline, but text is drawn with the pen, so
        // one is set again here.
        painter.setPen(Qt::white);
        painter.drawText(portrait.rect(), Qt::AlignCenter, QStringLiteral("MC"));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    portrait.save(&buffer, "PNG");
    // One unfolded content line per entry. The base64 text contains no line breaks, so the photo
    // stays on a single line however long it gets; the comma before it is written with a
    // backslash, as in an escaped vCard value.
    const QStringList lines = {
        QStringLiteral("EMAIL;TYPE=work:curie@radium.example"),
        QStringLiteral("EMAIL;X-QUILLFEN-FIELD=EMAIL:"),
        QStringLiteral("item1.TEL;TYPE=cell:+33 6 55 55 44 33"),
        QStringLiteral("TEL;TYPE=work,fax:+33 1 55 55 09 88"),
        QStringLiteral("BDAY:18671107"),
        QStringLiteral("IMPP:xmpp:marie@chat.example"),
        QStringLiteral("URL;TYPE=blog:https://curie.example/carnet"),
        QStringLiteral("X-SPOUSE:Pierre Curie"),
        QStringLiteral("PHOTO:data:image/png;base64\\,") + QString::fromLatin1(png.toBase64()),
    };
    // The join puts CRLF only between lines, so the last line gets its own.
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toStdString();
}

// Set by main before the first shot; Shoot resolves its file names against it.
QString outFolder;
// Once set it stays set, and main turns it into exit status 1.
bool failed = false;

// Reports a failed step and carries on, so one run can list several problems.
void Check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "screenshots: %s\n", what);
        failed = true;
    }
}

// What the screen shows of the windows, grabbed from the screen: a dialog over the
// main window as it stands there; the bare screen around them left transparent.
void Shoot(const QString &name, std::initializer_list<const QWidget *> windows)
{
    // The pixels come from the screen, not from the widgets, so pending events are handled and 300
    // ms more are allowed for the windows to be painted there.
    QApplication::processEvents();
    QTest::qWait(300);
    // Starts as a null rectangle, which united ignores, so the result is the bounding box of the
    // window frames alone.
    QRect area;
    for (const QWidget *window : windows)
        area = area.united(window->frameGeometry());
    // Window 0 means the whole screen, so the offsets are screen coordinates and the pixmap's
    // origin is the top left corner of area.
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    QImage shot(area.size(), QImage::Format_ARGB32);
    shot.fill(Qt::transparent);
    QPainter painter(&shot);
    for (const QWidget *window : windows) {
        // The same rectangle serves as source and target, because pixmap and image share area's
        // origin. With area starting at (40, 40), a dialog framed at (200, 150) is copied from and
        // to (160, 110).
        const QRect part = window->frameGeometry().translated(-area.topLeft());
        painter.drawPixmap(part, screen, part);
    }
    painter.end();
    // A folder that does not exist makes save return false, which ends up here as a failure.
    Check(shot.save(QDir(outFolder).filePath(name)), "cannot write a screenshot");
    std::printf("%s %dx%d\n", qPrintable(name), shot.width(), shot.height());
}

// Keeps the event loop running until the driver has no handler left to run, and gives false if
// that takes more than 30 seconds.
bool Await(const ModalDriver &driver)
{
    return QTest::qWaitFor([&driver] { return !driver.Waiting(); }, 30000);
}

// Ctrl+F, then the text, as typed.
void TypeInFind(const QString &text)
{
    MainForm->activateWindow();
    // A widget reports focus only while its window is active, so the focus check below depends on
    // this.
    Check(QTest::qWaitForWindowActive(MainForm), "the main window never became active");
    // The key goes to the list, not to the find box, so the shortcut itself has to move the focus.
    QTest::keyClick(MainForm->ContactsLB, Qt::Key_F, Qt::ControlModifier);
    Check(QTest::qWaitFor([] { return MainForm->FindEd->hasFocus(); }), "Ctrl+F did not reach the find box");
    QTest::keyClicks(MainForm->FindEd, text);
}

void ShootMainAndFind()
{
    ClickRow(5);
    Shoot(QStringLiteral("main-window.png"), {MainForm});
    TypeInFind(QStringLiteral("nasa"));
    Shoot(QStringLiteral("main-window-find.png"), {MainForm});
    // Selecting all and deleting leaves the find box empty before the editors are opened by row
    // number.
    QTest::keyClick(MainForm->FindEd, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(MainForm->FindEd, Qt::Key_Delete);
}

// Handlers are nested like the dialogs: the outer one photographs its form, arms a handler for the
// inner dialog, and only then clicks the button that opens it. Escape closes the inner dialog
// first, then the outer one.
void ShootEditors()
{
    // Used for both editors and captured by reference in the handlers, so it has to outlive both
    // waits.
    ModalDriver driver;
    driver.OnNextModal<quillfen::TEditContForm>([&driver](quillfen::TEditContForm *form) {
        Shoot(QStringLiteral("contact-editor.png"), {form});
        driver.OnNextModal<quillfen::TEditMoreForm>([](quillfen::TEditMoreForm *more) {
            Shoot(QStringLiteral("more-values.png"), {more});
            QTest::keyClick(more, Qt::Key_Escape);
        });
        QTest::mouseClick(form->MoreBtn, Qt::LeftButton);
        QTest::keyClick(form, Qt::Key_Escape);
    });
    ClickRow(5);
    QTest::keyClick(MainForm->ContactsLB, Qt::Key_Return);
    Check(Await(driver), "the contact editor never came");

    driver.OnNextModal<quillfen::TEditGroupForm>([&driver](quillfen::TEditGroupForm *group) {
        Shoot(QStringLiteral("group-editor.png"), {group});
        driver.OnNextModal<quillfen::TSelGrMembForm>([](quillfen::TSelGrMembForm *picker) {
            Shoot(QStringLiteral("select-members.png"), {picker});
            QTest::keyClick(picker, Qt::Key_Escape);
        });
        QTest::mouseClick(group->SelectBtn, Qt::LeftButton);
        QTest::keyClick(group, Qt::Key_Escape);
    });
    ClickRow(6);
    QTest::keyClick(MainForm->ContactsLB, Qt::Key_Return);
    Check(Await(driver), "the group editor never came");
}

void ShootImport(const TestFolder &folder)
{
    const QString cards = folder.File(QStringLiteral("scientists.vcf"));
    QFile file(cards);
    // A short write counts as a failure too, since the byte count is compared with the whole text.
    Check(file.open(QIODevice::WriteOnly) && file.write(ImportFile) == ImportFile.size(), "cannot write the cards");
    // Closing flushes the cards to disk before the import reads them.
    file.close();
    ModalDriver driver;
    driver.OnNextModal<QFileDialog>([&driver, cards](QFileDialog *dialog) {
        // Armed before the file dialog is answered, because that answer starts the import that
        // ends in this summary.
        driver.OnNextModal<QMessageBox>([](QMessageBox *summary) {
            // Both windows are passed, so the shot spans the two frames and shows the summary over
            // the main window.
            Shoot(QStringLiteral("main-window-import.png"), {MainForm, summary});
            QTest::keyClick(summary, Qt::Key_Return);
        });
        AnswerShownFileDialog(dialog, cards);
    });
    QTest::mouseClick(MainForm->ImportBtn, Qt::LeftButton);
    Check(Await(driver), "the import never ended");
}

} // namespace

int main(int argc, char **argv)
{
    forms::TApplication application(argc, argv);
    forms::UseLayoutFonts();
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillfen_screenshots FOLDER\n");
        return 1;
    }
    outFolder = QString::fromLocal8Bit(argv[1]);
    TestFolder folder;
    folder.RegisterRealLibrary();
    const QString book = folder.File(QStringLiteral("Scientists.wab"));
    // A copy, as the table is const and the portrait can only be drawn with fonts once the
    // application object exists.
    std::vector<SeedContact> people = Scientists;
    people[5].props[quillfen::vcard::tags::VCardKept] = KeptForMarie();
    Seed(book, people, Groups);
    {
        // This block ends the windows and the driver before the address book library is finalized
        // below.
        Windows windows(application);
        MainForm->move(40, 40);
        ModalDriver driver;
        OpenBook(driver, book);
        Check(Await(driver) && quillfen::CurrentWAB != nullptr, "the book did not open");
        ShootMainAndFind();
        ShootEditors();
        ShootImport(folder);
    }
    wab::FinalizeWabObj();
    return failed ? 1 : 0;
}
