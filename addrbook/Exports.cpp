// The library's only exported functions.

#include <string>
#include <type_traits>

#include "AddrBook.h"
#include "Allocator.h"
#include "Book.h"
#include "RefCounted.h"
#include "Status.h"
#include "WabObject.h"

// C linkage keeps the names unmangled for lookup by name, and default visibility exports them even
// when the library is built with symbols hidden.
#define QUILLFEN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace addrbook;

// With no bits known, the mask test in Open refuses any flag that is set.
constexpr ULONG kKnownOpenFlags = 0;

HRESULT Open(IAddrBook **lppAdrBook, IWABObject **lppWABObject, const WAB_PARAM *lpWP)
{
    return Guard([&] {
        Require(lppAdrBook != nullptr && lppWABObject != nullptr, MAPI_E_INVALID_PARAMETER);
        *lppAdrBook = nullptr;
        *lppWABObject = nullptr;
        // Callers fill in the structure only up to the size they know; nothing past the
        // file name and flags is read.
        Require(lpWP != nullptr && lpWP->cbSize >= WAB_PARAM_SIZE, MAPI_E_INVALID_PARAMETER);
        Require(lpWP->szFileName != nullptr, MAPI_E_INVALID_PARAMETER);
        Require((lpWP->ulFlags & ~kKnownOpenFlags) == 0, MAPI_E_UNKNOWN_FLAGS);
        // Both objects are complete before either is handed out. If opening the book throws, the
        // first is released by its owner and both outputs stay null.
        auto wabObject = MakeOwned<WabObject>();
        auto addrBook = MakeOwned<AddrBook>(Book::Open(lpWP->szFileName));
        *lppAdrBook = addrBook.release();
        *lppWABObject = wabObject.release();
        return S_OK;
    });
}

} // namespace

// The last parameter is unnamed and ignored.
QUILLFEN_EXPORT HRESULT WABOpen(IAddrBook **lppAdrBook, IWABObject **lppWABObject, LPWAB_PARAM lpWP, DWORD)
{
    return Open(lppAdrBook, lppWABObject, lpWP);
}

QUILLFEN_EXPORT HRESULT WABOpenEx(IAddrBook **lppAdrBook, IWABObject **lppWABObject, LPWAB_PARAM lpWP, DWORD,
                                  void *fnAllocateBuffer, void *fnAllocateMore, void *fnFreeBuffer)
{
    // The caller's own allocator functions are not supported.
    if (fnAllocateBuffer != nullptr || fnAllocateMore != nullptr || fnFreeBuffer != nullptr) {
        // Open is not reached on this path, so the outputs are cleared here, each only if given.
        if (lppAdrBook != nullptr)
            *lppAdrBook = nullptr;
        if (lppWABObject != nullptr)
            *lppWABObject = nullptr;
        return MAPI_E_NO_SUPPORT;
    }
    return Open(lppAdrBook, lppWABObject, lpWP);
}

QUILLFEN_EXPORT HRESULT QuillfenWabDiagnostics(WAB_DIAGNOSTICS *lpDiag)
{
    // The size is checked before anything is written, so a caller with a smaller structure is
    // refused rather than overrun.
    if (lpDiag == nullptr || lpDiag->cbSize < sizeof(WAB_DIAGNOSTICS))
        return MAPI_E_INVALID_PARAMETER;
    lpDiag->cLiveObjects = LiveObjectCount();
    lpDiag->cLiveBlocks = Allocator::Instance().LiveBlocks();
    return S_OK;
}

// A signature that drifts from the published pointer types stops the build here, instead of
// failing in callers that cast a looked-up symbol to them.
static_assert(std::is_same_v<decltype(&WABOpen), LPWABOPEN>);
static_assert(std::is_same_v<decltype(&WABOpenEx), LPWABOPENEX>);
static_assert(std::is_same_v<decltype(&QuillfenWabDiagnostics), LPWABDIAGNOSTICS>);
