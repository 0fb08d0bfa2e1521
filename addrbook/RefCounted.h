#pragma once
// Reference counting shared by every object the library hands out, and the count of
// live objects that the diagnostics entry reports.

#include <atomic>
#include <memory>
#include <utility>

#include "WabApiDefs.h"

namespace addrbook {

ULONG LiveObjectCount() noexcept;

namespace detail {
void ObjectBorn() noexcept;
void ObjectDied() noexcept;
} // namespace detail

// Implements IUnknown for one interface. Single inheritance all the way down, so the
// object, its interface and IUnknown share one address.
template <class Interface>
class RefCounted : public Interface {
public:
    RefCounted(const RefCounted &) = delete;
    RefCounted &operator=(const RefCounted &) = delete;

    // Objects with an extension interface override this and fall back to it.
    HRESULT QueryInterface(const IID &riid, void **ppvObject) override
    {
        if (ppvObject == nullptr)
            return MAPI_E_INVALID_PARAMETER;
        *ppvObject = nullptr;
        if (!(riid == IID_IUnknown))
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        AddRef();
        *ppvObject = static_cast<IUnknown *>(this);
        return S_OK;
    }

    ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

    ULONG Release() override
    {
        const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    RefCounted() noexcept { detail::ObjectBorn(); }
    virtual ~RefCounted() { detail::ObjectDied(); }

private:
    std::atomic<ULONG> refs_{1};
};

struct ReleaseRef {
    void operator()(IUnknown *object) const noexcept { object->Release(); }
};

// One reference held by library code until it is handed to the caller.
template <class T>
using Owned = std::unique_ptr<T, ReleaseRef>;

template <class T, class... Args>
Owned<T> MakeOwned(Args &&...args)
{
    return Owned<T>(new T(std::forward<Args>(args)...));
}

} // namespace addrbook
