#pragma once
// The allocator object handed out with each address book.

#include "RefCounted.h"

namespace addrbook {

class WabObject final : public RefCounted<IWABObject> {
public:
    HRESULT AllocateBuffer(ULONG cbSize, LPVOID *lppBuffer) override;
    HRESULT AllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID *lppBuffer) override;
    HRESULT FreeBuffer(LPVOID lpBuffer) override;
};

} // namespace addrbook
