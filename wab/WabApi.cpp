#include "WabApi.h"

#include <algorithm>

#include "DynLib.h"
#include "Registry.h"

namespace wab {

void *WabLibHandle = nullptr;
LPWABOPEN WABOpen = nullptr;
LPWABOPENEX WABOpenEx = nullptr;
int WabLoadCount = 0;

namespace {

constexpr char WabDllPathKey[] = "Software\\Microsoft\\WAB\\DLLPath";
// Room for a full path with its terminating zero; a longer value is refused rather
// than cut short.
constexpr DWORD WabDllPathBufferSize = 261;

bool IsText(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

// Reads the open key's default value as text. A value that is not text, does not fit
// the buffer or is empty gives nothing: a path made of whatever bytes happen to be
// there would only send LoadLibraryA somewhere arbitrary.
bool ReadDefaultText(HKEY key, std::string &text)
{
    char buffer[WabDllPathBufferSize] = {};
    DWORD size = sizeof buffer;
    DWORD type = REG_NONE;
    if (RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE *>(buffer), &size) != ERROR_SUCCESS)
        return false;
    if (!IsText(type))
        return false;
    // Environment references stay as written: the value is not expanded.
    text.assign(buffer, std::find(buffer, buffer + std::min<DWORD>(size, sizeof buffer), '\0'));
    return !text.empty();
}

void ForgetLibrary()
{
    WabLibHandle = nullptr;
    WABOpen = nullptr;
    WABOpenEx = nullptr;
}

} // namespace

bool GetWabDllPath(std::string &path)
{
    path.clear();
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, WabDllPathKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    std::string text;
    const bool read = ReadDefaultText(key, text);
    RegCloseKey(key);
    if (!read)
        return false;
    path = std::move(text);
    return true;
}

bool WabLibraryLoaded()
{
    return WabLibHandle != nullptr;
}

bool LoadWabLibrary()
{
    // Counted first, whatever the outcome: each request is matched by one unload.
    ++WabLoadCount;
    if (WabLibraryLoaded())
        return true;

    std::string path;
    if (!GetWabDllPath(path))
        return false;
    WabLibHandle = LoadLibraryA(path.c_str());
    if (!WabLibraryLoaded())
        return false;

    WABOpen = reinterpret_cast<LPWABOPEN>(GetProcAddress(WabLibHandle, WAB_OPEN_ENTRY));
    WABOpenEx = reinterpret_cast<LPWABOPENEX>(GetProcAddress(WabLibHandle, WAB_OPEN_EX_ENTRY));
    if (WABOpen != nullptr && WABOpenEx != nullptr)
        return true;

    UnloadWabLibrary();
    return false;
}

bool UnloadWabLibrary()
{
    if (!WabLibraryLoaded())
        return false;
    if (WabLoadCount > 0)
        --WabLoadCount;
    if (WabLoadCount > 0)
        return true;

    FreeLibrary(WabLibHandle);
    ForgetLibrary();
    return false;
}

void FinalizeWabApi()
{
    WabLoadCount = 1;
    UnloadWabLibrary();
}

} // namespace wab
