// A stand-in for the address book library in the loader's tests, built once per set of
// entry points. Its loading and unloading are reported to the test executable, and its
// WABOpen answers with a status that tells the libraries apart.

#include <dlfcn.h>

#include "WabApiDefs.h"

namespace {

void Report(int loaded)
{
    using Event = void (*)(int);
    if (const auto event = reinterpret_cast<Event>(dlsym(RTLD_DEFAULT, "QuillfenTestLibraryEvent")))
        event(loaded);
}

__attribute__((constructor)) void Loaded()
{
    Report(1);
}

__attribute__((destructor)) void Unloaded()
{
    Report(0);
}

} // namespace

#ifdef TEST_EXPORT_WABOPEN
extern "C" HRESULT WABOpen(IAddrBook **, IWABObject **, LPWAB_PARAM, DWORD)
{
    return TEST_LIBRARY_MARK;
}
#endif

#ifdef TEST_EXPORT_WABOPENEX
extern "C" HRESULT WABOpenEx(IAddrBook **, IWABObject **, LPWAB_PARAM, DWORD, void *, void *, void *)
{
    return TEST_LIBRARY_MARK + 1;
}
#endif
