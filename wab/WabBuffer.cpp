#include "WabBuffer.h"

#include <utility>

#include "Errors.h"
#include "WabObj.h"

namespace wab {

IWABObject &Allocator()
{
    if (WABObject == nullptr)
        throw platform::EWabError(MAPI_E_CALL_FAILED);
    return *WABObject;
}

WabBuffer::~WabBuffer()
{
    // Without an allocator the block cannot be given back; leaking it beats a crash.
    if (block_ != nullptr && WABObject != nullptr)
        static_cast<void>(WABObject->FreeBuffer(block_));
}

void WabBuffer::Free()
{
    if (void *block = std::exchange(block_, nullptr))
        platform::CheckStatus(Allocator().FreeBuffer(block));
}

} // namespace wab
