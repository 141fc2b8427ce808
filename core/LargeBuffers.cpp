#include "core/LargeBuffers.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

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

// Blocks given back, newest last.
struct Kept
{
    std::mutex mutex;
    std::vector<std::pair<void*, size_t>> blocks;
    size_t bytes = 0;
};

Kept& kept()
{
    // Never destroyed: images may be released by static destructors after this one would run.
    static Kept* k = new Kept;
    return *k;
}

void* takeKept(size_t bytes)
{
    if (bytes < kLargeKeepFrom)
        return nullptr;
    Kept& k = kept();
    std::lock_guard<std::mutex> lock(k.mutex);
    for (size_t i = k.blocks.size(); i-- > 0;)
        if (k.blocks[i].second == bytes)
        {
            void* p = k.blocks[i].first;
            k.blocks.erase(k.blocks.begin() + long(i));
            k.bytes -= bytes;
            return p;
        }
    return nullptr;
}
} // namespace

void* allocateLarge(size_t bytes)
{
    if (void* p = takeKept(bytes))
        return p;
    return advised(std::malloc(bytes), bytes);
}

void* allocateLargeZeroed(size_t bytes)
{
    if (void* p = takeKept(bytes))
    {
        std::memset(p, 0, bytes);
        return p;
    }
    return advised(std::calloc(1, bytes), bytes);
}

void releaseLarge(void* block, size_t bytes)
{
    if (!block)
        return;
    if (bytes >= kLargeKeepFrom && bytes <= kLargeKeptBytes)
    {
        Kept& k = kept();
        std::vector<void*> freed;
        {
            std::lock_guard<std::mutex> lock(k.mutex);
            // Room is made by letting the oldest go: the newest sizes are the ones asked for next.
            while (!k.blocks.empty() &&
                   (int(k.blocks.size()) >= kLargeKeptBlocks || k.bytes + bytes > kLargeKeptBytes))
            {
                freed.push_back(k.blocks.front().first);
                k.bytes -= k.blocks.front().second;
                k.blocks.erase(k.blocks.begin());
            }
            k.blocks.emplace_back(block, bytes);
            k.bytes += bytes;
        }
        for (void* p : freed)
            std::free(p);  // outside the lock: unmapping a large block takes a while
        return;
    }
    std::free(block);
}

void trimLarge()
{
    Kept& k = kept();
    std::vector<std::pair<void*, size_t>> blocks;
    {
        std::lock_guard<std::mutex> lock(k.mutex);
        blocks.swap(k.blocks);
        k.bytes = 0;
    }
    for (const auto& b : blocks)
        std::free(b.first);
}

size_t largeKeptBytes()
{
    Kept& k = kept();
    std::lock_guard<std::mutex> lock(k.mutex);
    return k.bytes;
}

} // namespace core
