#pragma once
// Start-up of the windows: the program's title and fonts, then the four windows,
// created once in the program's order (the main window first, so it becomes the main
// form).

#include <QStringList>

namespace forms {
class TApplication;
}

namespace quillfen {

// Before the application object: on a Wayland desktop, the windows go through XWayland
// where it runs and the user chose no window system (QT_QPA_PLATFORM). Where the
// desktop leaves the title bar to the program (GNOME does), Qt draws one of its own
// with a maximise box whatever the window asks for, and the windows, of one size each,
// cannot be maximised; on X the desktop's own window manager draws the title bar, from
// what the window tells it. True when it chose.
bool ChooseWindowSystem();
// After the application object: what ChooseWindowSystem set goes no further, to the
// programs this one starts.
void ForgetWindowSystemChoice(bool chosen);

void CreateWindows(forms::TApplication &application);

// The program's arguments (the program itself first): a file given after it, such as a
// vCard file opened with the program from a file manager, is offered for import once
// the event loop runs.
void HandleCommandLine(const QStringList &arguments);

} // namespace quillfen
