#pragma once
// Dynamic loading under the platform's names, over dlopen.

using HMODULE = void *;
using FARPROC = void (*)();

// A null handle when the library cannot be loaded.
HMODULE LoadLibraryA(const char *lpLibFileName);
// Null when the module lacks the symbol (or the handle is null).
FARPROC GetProcAddress(HMODULE hModule, const char *lpProcName);
// Nonzero on success.
int FreeLibrary(HMODULE hLibModule);
