#pragma once
// Finds the address book library through the registry, loads it on demand with a load
// count shared by the whole process, and resolves its two entry points.

#include <string>

#include "WabApiDefs.h"

namespace wab {

// Process-wide state, all zero at start.
extern void *WabLibHandle;
extern LPWABOPEN WABOpen;
extern LPWABOPENEX WABOpenEx;
extern int WabLoadCount;

// Fills path with the machine hive's "Software\Microsoft\WAB\DLLPath" default value.
// False (path empty) when the key cannot be opened, or when its default value is
// missing, empty, longer than the 261-byte buffer or unreadable.
bool GetWabDllPath(std::string &path);

bool WabLibraryLoaded();
// True when the library is loaded and both entry points are present.
bool LoadWabLibrary();
// True when the library is still loaded afterwards.
bool UnloadWabLibrary();

// Program end: forces the library out whatever the count. The program entry calls it
// last, after FinalizeWabObj.
void FinalizeWabApi();

} // namespace wab
