/*
 * Makes one-colour pictures in memory and edits the cells of an open "More..." dialog by key
 * presses, as a user would. A test finds a row by the text of its value, then hands that row to
 * the cell edit.
 */
#include "MoreValuesTesting.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "AppHarness.h"
#include "EditCont.h"
#include "EditMore.h"

using quillfen::TEditMoreForm;

namespace testing_app {

QByteArray PictureBytes(int width, int height, const char *format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 10, 20));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

int RowOfValue(const TEditMoreForm *more, const QString &value)
{
    for (int row = 0; row < more->ValuesGrid->rowCount(); ++row)
        if (more->ValuesGrid->item(row, TEditMoreForm::ValueCol)->text() == value)
            return row;
    return -1;
}

void EditCell(TEditMoreForm *more, int row, int col, const QString &text)
{
    more->ValuesGrid->setFocus();
    more->ValuesGrid->setCurrentCell(row, col);
    PressKey(Qt::Key_F2);
    // Selects the old text, so that what is typed replaces it.
    PressKey(Qt::Key_A, Qt::ControlModifier);
    TypeKeys(text);
    // This closes the cell editor; a further Return from the test is the dialog's OK.
    PressKey(Qt::Key_Return);
    // The closed cell editor goes later, with the next events.
    QApplication::processEvents();
}

} // namespace testing_app
