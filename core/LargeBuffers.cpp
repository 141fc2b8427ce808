#include "core/LargeBuffers.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace core
{

namespace
{
constexpr size_t kHugePage = size_t(2) << 20;

// Before the first write: the advice only counts for pages not yet touched.
void* advised(void* p, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    if (p && bytes >= 2 * kHugePage)
    {
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~uintptr_t(kHugePage - 1);
        if (end > begin)
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // advice: failure changes nothing
    }
#endif
    return p;
}
} // namespace

void* allocateLarge(size_t bytes) { return advised(std::malloc(bytes), bytes); }

void* allocateLargeZeroed(size_t bytes) { return advised(std::calloc(1, bytes), bytes); }

} // namespace core
