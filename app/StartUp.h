#pragma once
// Start-up of the windows: the program's title and fonts, then the four windows,
// created once in the program's order (the main window first, so it becomes the main
// form).

namespace forms {
class TApplication;
}

namespace quillfen {

void CreateWindows(forms::TApplication &application);

} // namespace quillfen
