#pragma once
// What the "More..." suites share: pictures to show, and the dialog's cells edited by keys
// (the dialog itself is opened by AppHarness's UseMore).

#include <QByteArray>
#include <QString>

namespace quillfen {
class TEditMoreForm;
} // namespace quillfen

namespace testing_app {

// A picture of one colour, in the format's bytes.
QByteArray PictureBytes(int width, int height, const char *format);

// The row whose value is that text; -1 when none.
int RowOfValue(const quillfen::TEditMoreForm *more, const QString &value);

// Edits a cell as a user does: the cell made current, F2, the text replaced, Enter.
void EditCell(quillfen::TEditMoreForm *more, int row, int col, const QString &text);

} // namespace testing_app
