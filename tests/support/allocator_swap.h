// The adjustment nodes' allocation seam, pointed elsewhere for a scope.
#pragma once

#include <cstddef>

#include "core/Adjust.h"

namespace support
{

// Points core::detail::allocate at fn for its lifetime, then restores whatever was there before,
// so swaps nest (a soak's tracking allocator under a test's failing one, say).
class AllocatorSwap
{
public:
    explicit AllocatorSwap(void* (*fn)(size_t)) : m_previous(core::detail::allocate) { core::detail::allocate = fn; }
    ~AllocatorSwap() { core::detail::allocate = m_previous; }
    AllocatorSwap(const AllocatorSwap&) = delete;
    AllocatorSwap& operator=(const AllocatorSwap&) = delete;

private:
    void* (*m_previous)(size_t);
};

} // namespace support
