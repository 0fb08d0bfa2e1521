#pragma once
// An ordered, index-addressed list of object references. It owns nothing: which list
// owns what is decided by the code that uses it.

#include <algorithm>
#include <vector>

#include "Errors.h"

namespace platform {

template <typename T>
class ObjectList {
public:
    int Count() const { return static_cast<int>(items_.size()); }

    T *Items(int index) const
    {
        CheckIndex(index);
        return items_[static_cast<std::size_t>(index)];
    }

    // Returns the index of the new item.
    int Add(T *item)
    {
        items_.push_back(item);
        return Count() - 1;
    }

    void Delete(int index)
    {
        CheckIndex(index);
        items_.erase(items_.begin() + index);
    }

    // Index of the very object, or -1.
    int IndexOf(const T *item) const
    {
        const auto found = std::find(items_.begin(), items_.end(), item);
        return found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
    }

    // Removes the first occurrence by identity; returns its former index or -1.
    int Remove(const T *item)
    {
        const int index = IndexOf(item);
        if (index >= 0)
            Delete(index);
        return index;
    }

    void Clear() { items_.clear(); }

private:
    void CheckIndex(int index) const
    {
        if (index < 0 || index >= Count())
            throw EListError(index);
    }

    std::vector<T *> items_;
};

} // namespace platform
