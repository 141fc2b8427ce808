// Allocation of whole-image buffers (tens of megabytes, written once from end to end).
#pragma once

#include <cstddef>

namespace core
{

// malloc and calloc, with the pages of a large block offered to the kernel as 2 MiB pages where
// it allows (transparent huge pages in "madvise" mode, Debian's default): a fresh 48 MB image
// otherwise takes some twelve thousand page faults, each clearing 4 KiB, which costs about as
// much as a table pass over it. Freed with std::free.
void* allocateLarge(size_t bytes);
void* allocateLargeZeroed(size_t bytes);

} // namespace core
