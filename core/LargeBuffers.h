// Allocation of whole-image buffers (tens of megabytes, written once from end to end).
#pragma once

#include <cstddef>

namespace core
{

// malloc and calloc, with the pages of a large block offered to the kernel as 2 MiB pages where
// it allows (transparent huge pages in "madvise" mode, Debian's default): a fresh 48 MB image
// otherwise takes some twelve thousand page faults, each clearing 4 KiB, which costs about as
// much as a table pass over it. Freed with std::free, or given back with releaseLarge.
//
// allocateLarge first takes a block of exactly that size that releaseLarge kept: a slider drag
// makes one image of the same size each frame and lets the last one go, and a block used before
// has its pages already, so it costs no page faults and no clearing by the kernel.
void* allocateLarge(size_t bytes);
void* allocateLargeZeroed(size_t bytes);

// Gives back a block of `bytes` from allocateLarge (or malloc): kept for the next allocateLarge
// of that size when it is large enough to be worth it and the few kept blocks have room
// (kLargeKeptBlocks, kLargeKeptBytes in all), freed otherwise. Any thread.
void releaseLarge(void* block, size_t bytes);
// Frees every kept block.
void trimLarge();
// Bytes held in kept blocks now (benchmarks count them apart from live images).
size_t largeKeptBytes();

// Blocks from this size up are kept; the most blocks and bytes kept at once (a block larger
// than that is never kept).
constexpr size_t kLargeKeepFrom = size_t(4) << 20;
constexpr int kLargeKeptBlocks = 4;
constexpr size_t kLargeKeptBytes = size_t(256) << 20;

} // namespace core
