#pragma once
// A block of the address book library's memory that must be released on every path:
// what the library hands out (property arrays, ids, problem arrays) and what the
// access layer allocates for one request. Both units of the access layer use it.

#include <cstddef>

#include "WabApiDefs.h"

namespace wab {

// The allocator of the open address books; raises when none is open, since nothing can
// be exchanged with the library then.
IWABObject &Allocator();

class WabBuffer {
public:
    explicit WabBuffer(void *block) : block_(block) {}
    // While an error unwinds the block is released quietly: the first error is the one
    // the user sees.
    ~WabBuffer();
    WabBuffer(const WabBuffer &) = delete;
    WabBuffer &operator=(const WabBuffer &) = delete;

    void *Get() const { return block_; }
    // The normal path: releases the block and raises when the release fails.
    void Free();

private:
    void *block_;
};

} // namespace wab
