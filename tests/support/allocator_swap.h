// The adjustment nodes' allocation seam, pointed elsewhere for a scope.
#pragma once

#include <cstddef>

#include "Adjust.h"

namespace support
{

// Points adjust::detail::allocate at fn for its lifetime, then restores whatever was there before,
// so swaps nest (a soak's tracking allocator under a test's failing one, say).
class AllocatorSwap
{
public:
    explicit AllocatorSwap(void* (*fn)(size_t)) : m_previous(adjust::detail::allocate) { adjust::detail::allocate = fn; }
    ~AllocatorSwap() { adjust::detail::allocate = m_previous; }
    AllocatorSwap(const AllocatorSwap&) = delete;
    AllocatorSwap& operator=(const AllocatorSwap&) = delete;

private:
    void* (*m_previous)(size_t);
};

} // namespace support
