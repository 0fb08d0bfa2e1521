#pragma once
// What every fake object shares: reference counting, a name in the call log, the
// live-object count, and a counted reference for test code to hold.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CallLog.h"
#include "WabApiDefs.h"

namespace fake {

class FakeAllocator;

// An entry that IAddrBook.OpenEntry can reach: its object type and a reference.
struct DirectoryEntry {
    ULONG type = 0;
    IUnknown *object = nullptr;
};

// Shared by all fakes of one address book.
class FakeContext {
public:
    FakeContext() = default;
    FakeContext(const FakeContext &) = delete;
    FakeContext &operator=(const FakeContext &) = delete;
    ~FakeContext() { Clear(); }

    CallLog log;

    FakeAllocator &Allocator() const { return *allocator_; }
    void SetAllocator(FakeAllocator *allocator); // takes a reference

    // Takes a reference; an entry under the same id is replaced.
    void Register(const std::vector<BYTE> &id, ULONG type, IUnknown *object);
    const DirectoryEntry *Find(const std::vector<BYTE> &id) const;
    void Unregister(const std::vector<BYTE> &id);

    // "entry-1", "entry-2", ...: printable, so that logs name entries readably.
    std::vector<BYTE> NewEntryId();

    // Drops the allocator and every registered entry.
    void Clear();

private:
    FakeAllocator *allocator_ = nullptr;
    std::map<std::vector<BYTE>, DirectoryEntry> directory_;
    int entryCount_ = 0;
};

// Reference counting and the name of one fake. A fake starts with one reference, owned
// by whoever created it (usually a Ref).
template <typename Interface>
class FakeUnknown : public Interface {
public:
    FakeUnknown(const FakeUnknown &) = delete;
    FakeUnknown &operator=(const FakeUnknown &) = delete;

    HRESULT QueryInterface(const IID &riid, void **ppvObject) override
    {
        if (ppvObject != nullptr)
            *ppvObject = nullptr;
        const HRESULT hr = Enter("QueryInterface");
        if (FAILED(hr))
            return hr;
        if (ppvObject == nullptr)
            return MAPI_E_INVALID_PARAMETER;
        if (!(riid == IID_IUnknown))
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        AddRef();
        *ppvObject = static_cast<IUnknown *>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    ULONG RefCount() const { return refs_; }
    const std::string &Name() const { return name_; }
    CallLog &Log() const { return context_->log; }
    const std::shared_ptr<FakeContext> &Context() const { return context_; }

protected:
    FakeUnknown(std::shared_ptr<FakeContext> context, const std::string &kind)
        : context_(std::move(context)), name_(context_->log.NewName(kind))
    {
        context_->log.ObjectCreated();
    }
    virtual ~FakeUnknown() { context_->log.ObjectDestroyed(); }

    // Records the call; a failure status means: return it and do nothing.
    HRESULT Enter(const std::string &method, const std::string &args = {})
    {
        return context_->log.Enter(name_, method, args);
    }

private:
    std::shared_ptr<FakeContext> context_;
    std::string name_;
    ULONG refs_ = 1;
};

// One counted reference, released when the Ref goes.
template <typename T>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller owns (a new fake's first one).
    static Ref Adopt(T *object)
    {
        Ref ref;
        ref.object_ = object;
        return ref;
    }
    // Takes a reference of its own.
    static Ref Share(T *object)
    {
        if (object != nullptr)
            object->AddRef();
        return Adopt(object);
    }
    Ref(const Ref &other) : object_(other.object_)
    {
        if (object_ != nullptr)
            object_->AddRef();
    }
    Ref(Ref &&other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref &operator=(Ref other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() { Reset(); }

    void Reset()
    {
        if (T *object = std::exchange(object_, nullptr))
            object->Release();
    }

    T *get() const { return object_; }
    T *operator->() const { return object_; }
    T &operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T *object_ = nullptr;
};

template <typename T, typename... Args>
Ref<T> MakeFake(Args &&...args)
{
    return Ref<T>::Adopt(new T(std::forward<Args>(args)...));
}

} // namespace fake
