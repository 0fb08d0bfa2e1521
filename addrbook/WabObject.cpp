/*
 * Passes each request to the Allocator that Instance returns, with Guard turning exceptions from
 * the two allocating methods into statuses.
 */
#include "WabObject.h"

#include "Allocator.h"
#include "Status.h"

namespace addrbook {

HRESULT WabObject::AllocateBuffer(ULONG cbSize, LPVOID *lppBuffer)
{
    return Guard([&] {
        // Null is refused before anything is written; clearing the result first leaves it null if
        // the allocation throws.
        Require(lppBuffer != nullptr, MAPI_E_INVALID_PARAMETER);
        *lppBuffer = nullptr;
        *lppBuffer = Allocator::Instance().Allocate(cbSize);
        return S_OK;
    });
}

HRESULT WabObject::AllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID *lppBuffer)
{
    return Guard([&] {
        Require(lppBuffer != nullptr, MAPI_E_INVALID_PARAMETER);
        *lppBuffer = nullptr;
        *lppBuffer = Allocator::Instance().AllocateMore(cbSize, lpObject);
        return S_OK;
    });
}

HRESULT WabObject::FreeBuffer(LPVOID lpBuffer) { return Allocator::Instance().Free(lpBuffer); }

} // namespace addrbook
