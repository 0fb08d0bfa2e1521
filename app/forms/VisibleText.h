#pragma once
// Text from outside (a card, a server, a file) as a row, a label or a message box draws
// it: each control character as a visible stand-in, where the font would draw it as
// nothing or as an empty box. Only the drawing takes the stand-ins; the text itself is
// kept as it came. C0 controls and DEL become their Control Pictures (U+2400 to U+2421:
// ESC is drawn as U+241B), C1 controls (U+0080 to U+009F) U+FFFD.

#include <QString>

namespace forms {

// One line, a list row: every control is replaced, tabs and line breaks too.
QString VisibleLine(const QString &text);
// A message of several lines: line feeds, CR LF and tabs stay.
QString VisibleLines(const QString &text);

} // namespace forms
