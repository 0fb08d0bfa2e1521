/*
 * Keeps one atomic tally for the whole process, raised and lowered by RefCounted's constructor and
 * destructor, without a lock.
 */
#include "RefCounted.h"

namespace addrbook {

namespace {
std::atomic<ULONG> liveObjects{0};
} // namespace

ULONG LiveObjectCount() noexcept { return liveObjects.load(); }

namespace detail {
void ObjectBorn() noexcept { liveObjects.fetch_add(1); }
void ObjectDied() noexcept { liveObjects.fetch_sub(1); }
} // namespace detail

} // namespace addrbook
