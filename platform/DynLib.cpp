#include "DynLib.h"

#include <dlfcn.h>

// RTLD_LOCAL keeps a loaded library's symbols to itself, as the platform's loader does:
// two libraries exporting the same entry point names must not see each other's.
HMODULE LoadLibraryA(const char *lpLibFileName)
{
    if (lpLibFileName == nullptr || *lpLibFileName == '\0')
        return nullptr;
    return dlopen(lpLibFileName, RTLD_NOW | RTLD_LOCAL);
}

FARPROC GetProcAddress(HMODULE hModule, const char *lpProcName)
{
    if (hModule == nullptr || lpProcName == nullptr)
        return nullptr;
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    return reinterpret_cast<FARPROC>(dlsym(hModule, lpProcName));
}

int FreeLibrary(HMODULE hLibModule)
{
    if (hLibModule == nullptr)
        return 0;
    return dlclose(hLibModule) == 0 ? 1 : 0;
}
