#include "live_heap.h"

#include <malloc.h>

// From the sanitizer runtime (GCC ships no header declaring it). Weak, so that the probe asks the
// allocator actually linked in: absent in a build without AddressSanitizer.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace support
{

bool sanitizerHeap() { return &__sanitizer_get_current_allocated_bytes != nullptr; }

size_t liveHeapBytes()
{
    if (sanitizerHeap())
        return __sanitizer_get_current_allocated_bytes();
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The sanitizer's count is exact, but the engine's dispatcher and the decode worker start on first
// use and keep a few pages of bookkeeping for the process: 64 KiB still catches any image buffer.
size_t liveHeapMargin() { return sanitizerHeap() ? 64 * 1024 : 1024 * 1024; }

} // namespace support
