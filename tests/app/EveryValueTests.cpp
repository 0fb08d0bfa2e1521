// Every value a card brings is in reach of the windows: each test card and sample file
// imported through the main window's Import into a real book, and each of its contacts
// opened in the contact editor and its "More...", where every value of the card, as the
// reader decoded it, must stand in one of the 23 boxes or in a row, and the photo must
// be shown.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <map>

#include "AppHarness.h"
#include "Application.h"
#include "EditCont.h"
#include "EditMore.h"
#include "Main.h"
#include "Memo.h"
#include "VCardMapping.h"
#include "VCardReader.h"

using namespace testing_app;
using quillfen::MainForm;
using quillfen::TEditMoreForm;
namespace vcard = quillfen::vcard;

namespace {

// What the windows show of one contact: the texts of the boxes and of the rows, each
// also cut into the pieces a structured or listed value is shown as.
struct Shown {
    QStringList texts;
    bool picture = false;   // a photo drawn
    QSize pictureSize;
    QString photoText;      // the photo box's words when it draws none
};

// Line ends and the surrounding space do not count, nor the "tel:" a phone box leaves out.
QString Normal(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text = text.trimmed();
    if (text.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
        text.remove(0, 4);
    return text;
}

void AddPieces(QStringList &texts, const QString &text)
{
    texts << Normal(text);
    for (const QString &line : text.split(QLatin1Char('\n')))
        texts << Normal(line);
    for (const QString &part : text.split(QLatin1Char(';')))
        texts << Normal(part);
    for (const QString &item : text.split(QLatin1Char(',')))
        texts << Normal(item);
    // Data a row shows as a data URI: its encoded bytes.
    if (text.startsWith(QLatin1String("data:"), Qt::CaseInsensitive) && text.contains(QLatin1Char(',')))
        texts << text.mid(text.indexOf(QLatin1Char(',')) + 1).trimmed();
}

QString BoxText(QWidget *box)
{
    if (auto *edit = qobject_cast<QLineEdit *>(box))
        return edit->text();
    if (auto *memo = qobject_cast<forms::TMemo *>(box))
        return memo->Text();
    return QStringLiteral("<no box>");
}

// Properties that are no value of the contact: the card's frame and identity, and the
// stamps of its writer. N and FN are values (the name boxes show them), MEMBER is none
// on a contact, and X-QUILLFEN- lines are the book's own, which import drops.
bool IsValue(const vcard::VCardProperty &property)
{
    static const QStringList notValues = {"VERSION", "PRODID", "REV", "UID", "MEMBER", "X-ADDRESSBOOKSERVER-MEMBER"};
    return !notValues.contains(property.name) && !property.name.startsWith(QLatin1String("X-QUILLFEN-"));
}

// The texts that must be found for a property: each part of a structured value (each
// line of it: the street box joins three parts as lines), each item of a list, else
// the whole value; binary data as its Base64.
QStringList Expected(const vcard::VCardProperty &property)
{
    QStringList values;
    if (property.isBinary)
        values << QString::fromLatin1(property.binary.toBase64());
    else if (QStringList{"N", "ADR", "ORG", "GENDER"}.contains(property.name))
        for (const QString &part : property.components())
            values << part.split(QLatin1Char('\n'));
    else if (QStringList{"CATEGORIES", "NICKNAME"}.contains(property.name))
        values = property.listValues();
    else
        values << property.value();
    QStringList normal;
    for (const QString &value : values)
        if (!Normal(value).isEmpty())
            normal << Normal(value);
    return normal;
}

// The picture a PHOTO holds, inline or as a data URI; null for a link.
QImage PictureOf(const vcard::VCardProperty &photo)
{
    if (photo.isBinary)
        return QImage::fromData(photo.binary);
    const QString uri = photo.value();
    if (!uri.startsWith(QLatin1String("data:"), Qt::CaseInsensitive) || !uri.contains(QLatin1Char(',')))
        return {};
    return QImage::fromData(QByteArray::fromBase64(uri.mid(uri.indexOf(QLatin1Char(',')) + 1).toLatin1()));
}

// What of the card the windows do not show, as "PROP 'value'" lines.
QStringList Missing(const vcard::VCard &card, const Shown &shown)
{
    QStringList missing;
    bool photoSeen = false;
    for (const vcard::VCardProperty &property : card.properties) {
        if (!IsValue(property))
            continue;
        if (property.name == u"PHOTO" && !photoSeen) {
            // The first photo is drawn in its box, the others are rows.
            photoSeen = true;
            const QImage picture = PictureOf(property);
            const QSize drawn = picture.width() > 96 || picture.height() > 96
                                    ? picture.size().scaled(96, 96, Qt::KeepAspectRatio)
                                    : picture.size();
            if (!picture.isNull() && (!shown.picture || shown.pictureSize != drawn))
                missing << QStringLiteral("PHOTO not drawn (%1x%2)").arg(picture.width()).arg(picture.height());
            const bool data = property.isBinary || property.value().startsWith(QLatin1String("data:"), Qt::CaseInsensitive);
            const QString said = data ? QStringLiteral("(not a picture)") : QStringLiteral("(a link)");
            if (picture.isNull() && (shown.picture || shown.photoText != said))
                missing << QStringLiteral("PHOTO shown as '%1', not '%2'").arg(shown.photoText, said);
            continue;
        }
        for (const QString &value : Expected(property))
            if (!shown.texts.contains(value))
                missing << QStringLiteral("%1 '%2'").arg(property.name, value.left(60));
    }
    return missing;
}

// A contact of the file: the card the book's entry was last made from, and its name.
struct ContactCard {
    vcard::VCard card;
    QString name;
};

// The file's cards that the import makes contacts of; a card updating an earlier one
// of its UID takes its place, as the import stores it over the other.
QList<ContactCard> ContactCards(const QByteArray &data)
{
    const vcard::VCardParseResult parsed = vcard::parseVCards(data);
    std::map<int, const vcard::VCard *> byLine;
    for (const vcard::VCard &card : parsed.cards)
        byLine[card.line] = &card;
    QList<ContactCard> contacts;
    std::map<QString, qsizetype> byUid;
    for (const vcard::VCardEntry &entry : vcard::importCards(parsed).contacts) {
        ContactCard contact{*byLine.at(entry.line), entry.fields.value(vcard::tags::DisplayName)};
        const QString key = vcard::uidKey(entry.uid);
        if (const auto found = byUid.find(key); found != byUid.end()) {
            contacts[found->second] = contact;
        } else {
            byUid[key] = contacts.size();
            contacts << contact;
        }
    }
    return contacts;
}

// Opens the contact of the main list's row in the editor (a click on the row and on
// Edit), then "More..." (by keys), and collects what both show.
Shown OpenContact(ModalDriver &driver, int row)
{
    Shown shown;
    ClickRow(row);
    UseEditor(driver, [&](quillfen::TEditContForm *editor) {
        for (const quillfen::TEntryField &field : editor->Fields())
            AddPieces(shown.texts, BoxText(field.box));
        UseMore(driver, editor, [&](TEditMoreForm *more) {
            for (int r = 0; r < more->ValuesGrid->rowCount(); ++r)
                AddPieces(shown.texts, more->ValuesGrid->item(r, TEditMoreForm::ValueCol)->text());
            const QPixmap pixmap = more->PhotoImg->pixmap();
            shown.picture = !pixmap.isNull();
            shown.pictureSize = pixmap.size();
            shown.photoText = more->PhotoImg->text();
            PressKey(Qt::Key_Escape);
        });
    }, false);
    QTest::mouseClick(MainForm->EditBtn, Qt::LeftButton);
    if (!QTest::qWaitFor([&driver] { return !driver.Waiting(); }, 30000))
        shown.texts.clear();
    return shown;
}

} // namespace

class EveryValueTests : public QObject {
    Q_OBJECT

private slots:
    void init() { session_.Start(); }
    void cleanup() { session_.Finish(); }

    void everyValueIsInABoxOrInMore_data();
    void everyValueIsInABoxOrInMore();

private:
    RealLibrarySession session_;
};

void EveryValueTests::everyValueIsInABoxOrInMore_data()
{
    QTest::addColumn<QString>("file");
    const QDir cards(QStringLiteral(QUILLFEN_TEST_CARDS));
    for (const QString &name : cards.entryList({"*.vcf"}, QDir::Files, QDir::Name))
        QTest::newRow(qPrintable("cards/" + name)) << cards.filePath(name);
    const QDir samples(QStringLiteral(QUILLFEN_VCARD_SAMPLES));
    if (!samples.exists()) {
        QTest::newRow("samples") << QString();
        return;
    }
    for (const QString &name : samples.entryList({"*.vcf"}, QDir::Files, QDir::Name))
        QTest::newRow(qPrintable("samples/" + name)) << samples.filePath(name);
}

void EveryValueTests::everyValueIsInABoxOrInMore()
{
    QFETCH(QString, file);
    if (file.isEmpty())
        QSKIP(qPrintable("no sample folder " + QStringLiteral(QUILLFEN_VCARD_SAMPLES)));
    const QList<ContactCard> contacts = ContactCards(ReadFile(file));

    const QString book = session_.Folder().File("Book.wab");
    Seed(book, {});
    ModalDriver driver;
    OpenBook(driver, book);
    QString summary;
    AnswerOpenDialog(driver, file, nullptr, [&] {
        driver.OnNextModal<QMessageBox>([&summary](QMessageBox *box) {
            summary = box->text();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
    });
    QTest::mouseClick(MainForm->ImportBtn, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&driver] { return !driver.Waiting(); }, 30000));
    QCOMPARE(driver.Problems(), QStringList());
    QVERIFY2(summary.startsWith("Imported "), qPrintable(summary));

    // Contacts are drawn plain, groups bold; each row is opened once.
    const QStringList rows = CurrentMainState().rows;
    const QString weights = RowWeights();
    std::map<int, Shown> opened;
    QStringList report;
    for (const ContactCard &contact : contacts) {
        QStringList best = {QStringLiteral("no contact row")};
        for (int row = 0; row < rows.size() && !best.isEmpty(); ++row) {
            if (rows[row] != contact.name || weights[row] != QLatin1Char('p'))
                continue;
            if (!opened.count(row))
                opened[row] = OpenContact(driver, row);
            const QStringList missing = Missing(contact.card, opened[row]);
            if (best.size() > missing.size() || best.front() == QLatin1String("no contact row"))
                best = missing;
        }
        for (const QString &line : best)
            report << QStringLiteral("%1 (line %2): %3").arg(contact.name).arg(contact.card.line).arg(line);
    }
    QCOMPARE(driver.Problems(), QStringList());
    QVERIFY(!opened.empty() || contacts.isEmpty());
    QVERIFY2(report.isEmpty(), qPrintable(QFileInfo(file).fileName() + ":\n" + report.join("\n")));
}

int main(int argc, char **argv)
{
    forms::TApplication application(argc, argv);
    EveryValueTests tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "EveryValueTests.moc"
