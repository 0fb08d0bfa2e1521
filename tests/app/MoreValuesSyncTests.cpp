// A value edited in "More..." of the contact editor reaching a real Radicale as that
// value alone.

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

#include "AppHarness.h"
#include "Application.h"
#include "EditCont.h"
#include "EditMore.h"
#include "Main.h"
#include "MoreValuesTesting.h"
#include "RadicaleServer.h"
#include "SyncWindows.h"

using namespace testing_app;
using quillfen::MainForm;
using quillfen::TEditMoreForm;

namespace {

// A card from a phone: more emails and phones than the editor has boxes for, a photo,
// categories, an X- property and item groups.
QByteArray RichCard()
{
    QByteArray card = "BEGIN:VCARD\r\n"
                      "VERSION:3.0\r\n"
                      "UID:5b0c7d3e-9a41-4f57-8a7e-0c2d6f1e4b10\r\n"
                      "FN:Ann Lee\r\n"
                      "N:Lee;Ann;;;\r\n"
                      "ORG:Lee & Co\r\n"
                      "TITLE:Skipper\r\n"
                      "EMAIL;TYPE=INTERNET,PREF:ann@example.org\r\n"
                      "EMAIL;TYPE=INTERNET,WORK:ann@work.example\r\n"
                      "EMAIL;TYPE=INTERNET,HOME:ann@home.example\r\n"
                      "TEL;TYPE=CELL:+44 7700 900123\r\n"
                      "TEL;TYPE=HOME:+44 20 7946 0001\r\n"
                      "TEL;TYPE=WORK:+44 20 7946 0002\r\n"
                      "TEL;TYPE=PAGER:+44 20 7946 0003\r\n"
                      "item1.TEL:+44 20 7946 0004\r\n"
                      "item1.X-ABLabel:Boat\r\n"
                      "item2.EMAIL;TYPE=INTERNET:ann@boat.example\r\n"
                      "item2.X-ABLabel:_$!<Other>!$_\r\n"
                      "BDAY:1980-03-22\r\n"
                      "CATEGORIES:Sailing,Family\r\n"
                      "X-SKYPE:ann.lee\r\n"
                      "PHOTO;ENCODING=b;TYPE=PNG:";
    return card + PictureBytes(8, 8, "PNG").toBase64() + "\r\nEND:VCARD\r\n";
}

// The card with that UID in the server's own storage folder, as unfolded lines.
QStringList StoredCard(const quillfen::sync::test::RadicaleServer &server, const QString &uid)
{
    QDirIterator files(server.folder() + "/storage/collection-root", {"*.vcf"}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.contains("/.Radicale"))
            continue;
        QString text = QString::fromUtf8(ReadFile(path));
        text.replace("\r\n ", "").replace("\r\n\t", "");
        const QStringList lines = text.split("\r\n", Qt::SkipEmptyParts);
        if (lines.contains("UID:" + uid))
            return lines;
    }
    return {};
}

QStringList WithoutRev(QStringList lines)
{
    lines.removeIf([](const QString &line) { return line.startsWith("REV:") || line.startsWith("REV;"); });
    return lines;
}

} // namespace

class MoreValuesSyncTests : public QObject {
    Q_OBJECT

private slots:
    void init() { session_.Start(); }
    void cleanup() { session_.Finish(); }

    void anEditSyncsAsThatValueAlone();

private:
    RealLibrarySession session_;
};

void MoreValuesSyncTests::anEditSyncsAsThatValueAlone()
{
    quillfen::sync::test::RadicaleServer server;
    const QString problem = server.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QString uid = "5b0c7d3e-9a41-4f57-8a7e-0c2d6f1e4b10";
    const QString book = session_.Folder().File("Book.wab");
    Seed(book, {});
    ModalDriver driver;
    OpenBook(driver, book);

    // Imported through the window, then synced up.
    const QString file = session_.Folder().File("phone.vcf");
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(RichCard());
    }
    BoxSeen imported;
    AnswerOpenDialog(driver, file, nullptr, [&] { AnswerBox(driver, imported, "OK"); });
    QTest::mouseClick(MainForm->ImportBtn, Qt::LeftButton);
    QVERIFY(AwaitDriver(driver));
    QCOMPARE(driver.Problems(), QStringList());
    QCOMPARE(imported.text, QStringLiteral("Imported 1 contact and 2 groups."));
    BoxSeen first;
    FirstSync({server.baseUrl().toString(), SyncUser, SyncPassword}, first);
    // Its categories came in as groups, which its card says: they stay here.
    QCOMPARE(first.text, QStringLiteral("Sent 1, received 0, deleted 0."));
    const QStringList before = StoredCard(server, uid);
    QVERIFY2(before.filter(QRegularExpression("^CATEGORIES[;:]")).size() == 1, qPrintable(before.join("\n")));
    const qsizetype second = before.indexOf(QRegularExpression("^EMAIL[;:].*:ann@work\\.example$"));
    QVERIFY2(second >= 0, qPrintable(before.join("\n")));

    // The second email changed in "More..." with the keyboard, OK in both dialogs.
    ClickRow(int(CurrentMainState().rows.indexOf("Ann Lee")));
    UseEditor(driver, [&](quillfen::TEditContForm *editor) {
        UseMore(driver, editor, [&](TEditMoreForm *more) {
            // Not found, nothing is edited, and the server's card tells.
            if (const int row = RowOfValue(more, "ann@work.example"); row >= 0)
                EditCell(more, row, TEditMoreForm::ValueCol, "ann@office.example");
            PressKey(Qt::Key_Return);
        });
    }, true);
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    QCOMPARE(driver.Problems(), QStringList());
    BoxSeen next;
    SyncAgain(next);
    QCOMPARE(next.text, QStringLiteral("Sent 1, received 0, deleted 0."));

    // On the server the card is the one it was but for that value and its REV.
    const QStringList after = StoredCard(server, uid);
    QStringList expected = before;
    expected[second].replace("ann@work.example", "ann@office.example");
    QCOMPARE(WithoutRev(after), WithoutRev(expected));
}

int main(int argc, char **argv)
{
    forms::TApplication application(argc, argv);
    MoreValuesSyncTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "MoreValuesSyncTests.moc"
