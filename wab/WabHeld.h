#pragma once
// What the library hands out by counted reference or as a row set, released on every
// path: the address book's entries and its look-ups both hold them.

#include <utility>

#include "WabApiDefs.h"

namespace wab {

// One counted reference held for the length of a scope.
template <typename T>
class Held {
public:
    Held() = default;
    explicit Held(T *object) : object_(object) {}
    ~Held()
    {
        if (object_ != nullptr)
            object_->Release();
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

    T *get() const { return object_; }
    T *operator->() const { return object_; }
    T **out() { return &object_; }
    // For QueryInterface, which hands the reference out untyped.
    void **raw() { return reinterpret_cast<void **>(&object_); }
    T *release() { return std::exchange(object_, nullptr); }

private:
    T *object_ = nullptr;
};

// A row set from QueryRows, released like a WabBuffer: checked on the normal path,
// quietly while an error unwinds.
class RowSet {
public:
    RowSet() = default;
    ~RowSet();
    RowSet(const RowSet &) = delete;
    RowSet &operator=(const RowSet &) = delete;

    SRowSet **out() { return &rows_; }
    ULONG Count() const { return rows_ == nullptr ? 0 : rows_->cRows; }
    const SRow &Row(ULONG index) const { return *(&rows_->aRow[0] + index); }

    void Free();

private:
    SRowSet *rows_ = nullptr;
};

} // namespace wab
