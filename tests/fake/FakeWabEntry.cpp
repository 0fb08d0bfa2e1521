// The shared object that the loader loads in place of the address book library while a
// FakeWabLibrary lives: its entry points hand over to the fake in the test executable.

#include <dlfcn.h>

#include "WabApiDefs.h"

namespace {

LPWABOPEN Handler()
{
    return reinterpret_cast<LPWABOPEN>(dlsym(RTLD_DEFAULT, "QuillfenFakeWabOpen"));
}

} // namespace

extern "C" HRESULT WABOpen(IAddrBook **lppAdrBook, IWABObject **lppWABObject, LPWAB_PARAM lpWP, DWORD Reserved2)
{
    const LPWABOPEN handler = Handler();
    return handler != nullptr ? handler(lppAdrBook, lppWABObject, lpWP, Reserved2) : MAPI_E_CALL_FAILED;
}

// No caller-supplied allocator is supported, as in the real library.
extern "C" HRESULT WABOpenEx(IAddrBook **lppAdrBook, IWABObject **lppWABObject, LPWAB_PARAM lpWP, DWORD Reserved,
                             void *fnAllocateBuffer, void *fnAllocateMore, void *fnFreeBuffer)
{
    if (fnAllocateBuffer != nullptr || fnAllocateMore != nullptr || fnFreeBuffer != nullptr)
        return MAPI_E_INVALID_PARAMETER;
    return WABOpen(lppAdrBook, lppWABObject, lpWP, Reserved);
}
