// The random-input soak in the headless harness: every node kind but Preview, whose texture needs
// a GL context (gl_soak.cpp runs the same soak with it). Afterwards the editor is destroyed and
// the heap must be back where it was.
#include "soak.h"

TEST(Soak, RandomInputKeepsEveryOwnershipInvariant)
{
    soak::Config config;
    config.seed = soak::seedFromEnvironment();
    config.frames = soak::framesFromEnvironment(50000, 20000);
    const size_t heapBefore = imagefiles::liveHeapBytes();
    {
        harness::EditorHost h;
        soak::runSoak(h, config, "headless");
    }
    // Every buffer, node, pin, link and context is gone with the editor and its host. The
    // sanitizer's count is exact; glibc's also counts the small blocks its per-thread cache
    // keeps, hence the wider margin there (LeakSanitizer checks the sanitizer build at exit).
#ifdef VARN_TEST_ASAN
    const size_t margin = 16 * 1024;
#else
    const size_t margin = 1024 * 1024;
#endif
    const size_t heapAfter = imagefiles::liveHeapBytes();
    EXPECT_LT(heapAfter, heapBefore + margin) << "the heap kept " << (heapAfter - heapBefore) << " bytes";
}
