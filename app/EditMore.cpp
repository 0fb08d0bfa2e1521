/*
 * Splits the kept text into lines, lets the user edit some of them in a grid and a photo panel,
 * and joins them again. SetKeptText sorts the lines into three kinds: those passed through unseen,
 * the first listed PHOTO, and those that get a grid row. The stored lines then stay as they came.
 * Edits live only in the grid and in photoEdit_, and KeptText merges them with the stored lines
 * when asked. A grid row finds its stored line through an index held in its name cell, so removing
 * rows does not disturb the link.
 */
#include "EditMore.h"

#include <QBuffer>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>

#include "Application.h"
#include "Controls.h"
#include "Errors.h"
#include "KeptCells.h"
#include "VCardMapping.h"

namespace quillfen {

namespace {

const QString LineEnd = QStringLiteral("\r\n");
// Both the side of the square photo label and the limit ShowPhoto shrinks to, in pixels.
constexpr int PhotoSide = 96;

// A property whose values the boxes show, kept for its other parts: listed only when
// those parts hold text (a name's middle names, prefix and suffix, an organisation's
// units), which no box shows.
bool BoxesShowAll(const vcard::VCardProperty &property)
{
    // Only separators and blanks count as nothing left: a value of ";;;" is not listed, while
    // ";;Ann;" leaves "Ann" and gets a row.
    return property.params.has(QStringLiteral("X-QUILLFEN-FIELD")) &&
           PropertyValue(property).remove(QLatin1Char(';')).trimmed().isEmpty();
}

// The property of one stored line; none when the line does not read as one.
std::optional<vcard::VCardProperty> ReadLine(const QString &line)
{
    const QList<vcard::VCardProperty> read = vcard::keptFromText(line);
    if (read.size() != 1)
        return std::nullopt;
    return read.front();
}

// The line as the book stores it, without its line end.
QString LineOf(const vcard::VCardProperty &property)
{
    QString text = vcard::keptToText({property});
    // KeptText puts its own line end after each line, so one left here would be doubled and read
    // back as a blank line.
    if (text.endsWith(LineEnd))
        text.chop(LineEnd.size());
    return text;
}

// The picture of a data URI; a null image for a link or anything that is no picture.
QImage ImageOfUri(const QString &uri)
{
    if (!uri.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return {};
    // In "data:image/png;base64,AAAA" the comma is at 21, so the header is the 16 characters after
    // "data:", which is "image/png;base64".
    const qsizetype comma = uri.indexOf(QLatin1Char(','));
    if (comma < 0)
        return {};
    const QString header = uri.mid(5, comma - 5);
    const QByteArray data = uri.mid(comma + 1).toLatin1();
    const QByteArray bytes = header.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)
                                 ? QByteArray::fromBase64(data)
                                 : QByteArray::fromPercentEncoding(data);
    // The picture format is found from the bytes; the media type in the header is not looked at.
    return QImage::fromData(bytes);
}

} // namespace

TEditMoreForm::TEditMoreForm(QWidget *owner) : forms::TForm(QStringLiteral("More values"), 480, 330)
{
    // The flags are passed again because setParent with the owner alone would clear them and turn
    // the dialog into a widget inside its owner.
    setParent(owner, windowFlags());
    forms::MakeLabel(this, QStringLiteral("Values the boxes do not show:"), 8, 8);
    ValuesGrid = new QTableWidget(0, 3, this);
    ValuesGrid->setGeometry(8, 24, 352, 266);
    ValuesGrid->setHorizontalHeaderLabels({QStringLiteral("Property"), QStringLiteral("Type"), QStringLiteral("Value")});
    ValuesGrid->verticalHeader()->hide();
    ValuesGrid->verticalHeader()->setDefaultSectionSize(19);
    ValuesGrid->horizontalHeader()->setStretchLastSection(true);
    ValuesGrid->setColumnWidth(NameCol, 80);
    ValuesGrid->setColumnWidth(TypeCol, 70);
    ValuesGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab leaves the list for the buttons; F2 or typing edits a cell.
    ValuesGrid->setTabKeyNavigation(false);
    ValuesGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    ValuesGrid->installEventFilter(this);
    AddBtn = forms::MakeButton(this, QStringLiteral("&Add"), 368, 24, 104, 21);
    RemoveBtn = forms::MakeButton(this, QStringLiteral("&Remove"), 368, 50, 104, 21);

    QGroupBox *photoGB = forms::MakeGroupBox(this, QStringLiteral("Photo:"), 368, 84, 104, 196);
    PhotoImg = new QLabel(photoGB);
    PhotoImg->setGeometry(4, 18, PhotoSide, PhotoSide);
    PhotoImg->setAlignment(Qt::AlignCenter);
    PhotoImg->setFrameShape(QFrame::StyledPanel);
    PhotoChangeBtn = forms::MakeButton(photoGB, QStringLiteral("C&hange..."), 8, 126, 88, 21);
    PhotoRemoveBtn = forms::MakeButton(photoGB, QStringLiteral("Remo&ve"), 8, 152, 88, 21);

    OKBtn = forms::MakeButton(this, QStringLiteral("OK"), 316, 300, 75, 21);
    CancelBtn = forms::MakeButton(this, QStringLiteral("Cancel"), 397, 300, 75, 21);
    OKBtn->setDefault(true);
    // Each call puts its second control right after its first, so the pairs must run from the
    // front of the chain to its end.
    setTabOrder(ValuesGrid, AddBtn);
    setTabOrder(AddBtn, RemoveBtn);
    setTabOrder(RemoveBtn, PhotoChangeBtn);
    setTabOrder(PhotoChangeBtn, PhotoRemoveBtn);
    setTabOrder(PhotoRemoveBtn, OKBtn);
    setTabOrder(OKBtn, CancelBtn);
    SetFirstControl(ValuesGrid);

    forms::OnClick(AddBtn, [this] { AddBtnClick(); });
    forms::OnClick(RemoveBtn, [this] { RemoveBtnClick(); });
    forms::OnClick(PhotoChangeBtn, [this] { PhotoChangeBtnClick(); });
    forms::OnClick(PhotoRemoveBtn, [this] { PhotoRemoveBtnClick(); });
    SetModalButton(OKBtn, forms::mrOk);
    SetModalButton(CancelBtn, forms::mrCancel);
}

// Starts from nothing each time, so an earlier text and its edits are dropped. A blank or
// unreadable line is still stored, to hold its index.
void TEditMoreForm::SetKeptText(const QString &text)
{
    lines_.clear();
    photoLine_ = -1;
    photoEdit_.reset();
    ValuesGrid->setRowCount(0);
    QStringList stored = text.split(LineEnd);
    // The line end after the last line makes split return one empty piece too many: "A\r\nB\r\n"
    // gives "A", "B" and "". An empty text gives a single empty piece and so ends with no lines.
    if (!stored.isEmpty() && stored.back().isEmpty())
        stored.removeLast();
    for (const QString &line : stored) {
        KeptLine kept{line, ReadLine(line), {}};
        const int index = int(lines_.size());
        // Added before the checks below, so that an index in lines_ counts the unlisted lines too.
        // Their cells stay empty, which is how KeptText knows that they have no row.
        lines_ << kept;
        if (!kept.property || BoxesShowAll(*kept.property))
            continue;
        const vcard::VCardProperty &property = *kept.property;
        // Only the first PHOTO goes to the panel; a further one gets a grid row like other
        // properties.
        if (property.name == u"PHOTO" && photoLine_ < 0) {
            photoLine_ = index;
            continue;
        }
        const QString name = PropertyName(property);
        lines_.back().cells[NameCol] = name;
        lines_.back().cells[TypeCol] = PropertyTypes(property);
        lines_.back().cells[ValueCol] = PropertyValue(property);
        AddRow(index, name, lines_.back().cells[TypeCol], lines_.back().cells[ValueCol]);
    }
    if (ValuesGrid->rowCount() > 0)
        ValuesGrid->setCurrentCell(0, ValueCol);
    ShowPhoto();
}

void TEditMoreForm::AddRow(int line, const QString &name, const QString &types, const QString &value)
{
    const int row = ValuesGrid->rowCount();
    ValuesGrid->insertRow(row);
    auto *nameItem = new QTableWidgetItem(name);
    // The index of the stored line, or -1 for an added row. It moves with the row, whereas the row
    // number changes when a row above is removed.
    nameItem->setData(Qt::UserRole, line);
    ValuesGrid->setItem(row, NameCol, nameItem);
    ValuesGrid->setItem(row, TypeCol, new QTableWidgetItem(types));
    ValuesGrid->setItem(row, ValueCol, new QTableWidgetItem(value));
}

// Gives the line to write for one row: the stored text if its cells are as first shown, otherwise
// a line built from the cells. The result is empty when the name cell leaves no usable name.
QString TEditMoreForm::RowLine(int row, int line) const
{
    QString cells[3];
    for (int col = 0; col < 3; ++col)
        cells[col] = ValuesGrid->item(row, col)->text();
    // Compared first because going through the cells can alter a line the user never touched;
    // types, for example, come back in lower case.
    if (line >= 0) {
        const KeptLine &kept = lines_[line];
        if (cells[NameCol] == kept.cells[NameCol] && cells[TypeCol] == kept.cells[TypeCol] &&
            cells[ValueCol] == kept.cells[ValueCol])
            return kept.text;
    }
    // Edits go onto a copy of the stored property, so parameters other than TYPE survive. The
    // property is there for a line index of 0 or more, since SetKeptText makes rows only for lines
    // that read as one.
    vcard::VCardProperty property = line >= 0 ? *lines_[line].property : vcard::VCardProperty{};
    SetPropertyCells(property, cells[NameCol], cells[TypeCol], cells[ValueCol]);
    // A row left without a name says nothing.
    return property.name.isEmpty() ? QString() : LineOf(property);
}

QString TEditMoreForm::KeptText() const
{
    // A listed line that is missing from this map had its row removed, and is left out below.
    QMap<int, int> rowOfLine;
    QList<int> addedRows;
    for (int row = 0; row < ValuesGrid->rowCount(); ++row) {
        const int line = ValuesGrid->item(row, NameCol)->data(Qt::UserRole).toInt();
        if (line < 0)
            addedRows << row;
        else
            rowOfLine.insert(line, row);
    }
    QStringList out;
    for (int i = 0; i < lines_.size(); ++i) {
        // Must come before the test for unlisted lines: the photo line has empty cells too, and
        // its old text would be written instead of the edit.
        if (i == photoLine_ && photoEdit_)
            out << *photoEdit_;
        else if (lines_[i].cells[NameCol].isEmpty())
            out << lines_[i].text;  // not listed: a template, the photo, a line that reads as nothing
        else if (rowOfLine.contains(i))
            out << RowLine(rowOfLine.value(i), i);
    }
    // No stored photo line whose place it could take, so a new photo follows the stored lines.
    if (photoLine_ < 0 && photoEdit_)
        out << *photoEdit_;
    for (int row : addedRows)
        out << RowLine(row, -1);
    QString text;
    // Drops the empty entries: a removed photo, rows without a name and blank stored lines.
    for (const QString &line : out)
        if (!line.isEmpty())
            text += line + LineEnd;
    return text;
}

void TEditMoreForm::AddBtnClick()
{
    AddRow(-1, QStringLiteral("EMAIL"), QString(), QString());
    const int row = ValuesGrid->rowCount() - 1;
    // Focus moves before editItem opens the cell's editor, since moving it afterwards would take
    // it from the editor.
    ValuesGrid->setFocus();
    ValuesGrid->setCurrentCell(row, NameCol);
    ValuesGrid->editItem(ValuesGrid->item(row, NameCol));
}

// Removing the row is enough: KeptText leaves out a listed line that has no row. Without a current
// row, nothing happens.
void TEditMoreForm::RemoveBtnClick()
{
    const int row = ValuesGrid->currentRow();
    if (row < 0)
        return;
    ValuesGrid->removeRow(row);
    ValuesGrid->setFocus();
}

void TEditMoreForm::PhotoChangeBtnClick()
{
    QFileDialog dialog(this);
    dialog.setFont(forms::DefaultFont());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowTitle(QStringLiteral("Choose a Photo"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("Images (*.jpg *.jpeg *.png *.gif *.bmp *.webp)"),
                           QStringLiteral("All files (*)")});
    // Cancelling leaves photoEdit_ as it was, so an earlier change or removal still stands.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    SetPhotoFile(dialog.selectedFiles().front());
}

// Both errors are thrown before photoEdit_ is set, so a file that fails leaves the present photo
// in place.
void TEditMoreForm::SetPhotoFile(const QString &fileName)
{
    QFile file(fileName);
    // Both places are filled by one arg call, so a "%2" within the file name is not replaced by
    // the error text.
    if (!file.open(QIODevice::ReadOnly))
        throw platform::Exception(QStringLiteral("Cannot read \"%1\": %2.").arg(fileName, file.errorString()).toStdString());
    QByteArray bytes = file.readAll();
    // The type is what the bytes are, whatever the file's name says.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&buffer);
    const QImage image = QImage::fromData(bytes);
    // The format test recognises the kind of file, and decoding the image also catches one whose
    // contents are damaged.
    if (image.isNull() || format.isEmpty())
        throw platform::Exception(
            QStringLiteral("\"%1\" is not a picture this program can read.").arg(fileName).toStdString());
    const QString uri = QStringLiteral("data:image/%1;base64,%2")
                            .arg(QString::fromLatin1(format), QString::fromLatin1(bytes.toBase64()));
    // Read as a line and written again by LineOf, so the new photo has the same form as other
    // rewritten lines. Nothing of the old photo's parameters is carried over.
    const std::optional<vcard::VCardProperty> photo = ReadLine(QStringLiteral("PHOTO:") + uri);
    photoEdit_ = photo ? LineOf(*photo) : QString();
    ShowPhoto();
}

void TEditMoreForm::PhotoRemoveBtnClick()
{
    photoEdit_ = QString();
    ShowPhoto();
}

// Shows the edit if there is one, even an empty one, and otherwise the stored photo line. Has to
// run after each change of photoEdit_ to keep the picture and the Remove button in step.
void TEditMoreForm::ShowPhoto()
{
    QString line;
    if (photoEdit_)
        line = *photoEdit_;
    else if (photoLine_ >= 0)
        line = lines_[photoLine_].text;
    const std::optional<vcard::VCardProperty> photo = line.isEmpty() ? std::nullopt : ReadLine(line);
    const QImage image = photo ? ImageOfUri(photo->value()) : QImage();
    PhotoImg->clear();
    if (!image.isNull()) {
        // Only shrinks, keeping the proportions: 400 by 200 becomes 96 by 48, while 32 by 32 is
        // shown as it is.
        const QImage shown = image.width() > PhotoSide || image.height() > PhotoSide
                                 ? image.scaled(PhotoSide, PhotoSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                 : image;
        PhotoImg->setPixmap(QPixmap::fromImage(shown));
    } else {
        // Data that no reader here makes a picture of is still the card's photo, not a link.
        const bool inlineData = photo && photo->value().startsWith(QLatin1String("data:"), Qt::CaseInsensitive);
        PhotoImg->setText(!photo ? QStringLiteral("(none)")
                          : inlineData ? QStringLiteral("(not a picture)")
                                       : QStringLiteral("(a link)"));
    }
    // Depends on the photo line and not on the decoded image, so a link or unreadable data can be
    // removed too.
    forms::EnableControl(PhotoRemoveBtn, photo.has_value(), PhotoChangeBtn);
}

bool TEditMoreForm::eventFilter(QObject *watched, QEvent *event)
{
    // A cell being edited takes its own keys: only the list's reach here.
    if (watched == ValuesGrid && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Delete) {
            forms::RunHandler([this] { RemoveBtnClick(); });
            // Returning true ends the key's handling here, so the grid does not act on it as well.
            return true;
        }
        if (key == Qt::Key_Insert) {
            forms::RunHandler([this] { AddBtnClick(); });
            return true;
        }
    }
    return forms::TForm::eventFilter(watched, event);
}

} // namespace quillfen
