#pragma once
// Start-up of the windows: the program's title and fonts, then the four windows,
// created once in the program's order (the main window first, so it becomes the main
// form).

#include <QStringList>

namespace forms {
class TApplication;
}

namespace quillfen {

void CreateWindows(forms::TApplication &application);

// The program's arguments (the program itself first): a file given after it, such as a
// vCard file opened with the program from a file manager, is offered for import once
// the event loop runs.
void HandleCommandLine(const QStringList &arguments);

} // namespace quillfen
