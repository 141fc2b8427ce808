// The live-heap probe of the reliability tests: how many bytes of the heap the whole process has
// in use, read before and after a piece of work to see what it kept.
#pragma once

#include <cstddef>

namespace support
{

// Bytes of the heap in use by the whole process right now: the sanitizer allocator's exact count
// when it serves malloc, else glibc's figure (which also counts blocks its caches keep).
size_t liveHeapBytes();

// True when the sanitizer's allocator serves malloc (and so liveHeapBytes() is exact, and fresh
// blocks carry the sanitizer's fill byte rather than glibc's perturbation).
bool sanitizerHeap();

// How far liveHeapBytes() may stand above its earlier value once everything made in between is
// freed: a little bookkeeping under the sanitizer, glibc's per-thread caches otherwise.
size_t liveHeapMargin();

} // namespace support
