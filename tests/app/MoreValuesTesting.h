#pragma once
// What the "More..." suites share: pictures to show, and the dialog driven by keys.

#include <QByteArray>
#include <QString>

#include <functional>

#include "ModalDriver.h"

namespace quillfen {
class TEditContForm;
class TEditMoreForm;
} // namespace quillfen

namespace testing_app {

// A picture of one colour, in the format's bytes.
QByteArray PictureBytes(int width, int height, const char *format);

// The row whose value is that text; -1 when none.
int RowOfValue(const quillfen::TEditMoreForm *more, const QString &value);

// Edits a cell as a user does: the cell made current, F2, the text replaced, Enter.
void EditCell(quillfen::TEditMoreForm *more, int row, int col, const QString &text);

// Opens "More..." from the editor with the keyboard (Tab to the button, Space) and runs
// action while it is shown; action ends the dialog.
void UseMore(ModalDriver &driver, quillfen::TEditContForm *editor,
             const std::function<void(quillfen::TEditMoreForm *)> &action);

} // namespace testing_app
