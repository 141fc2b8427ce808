// The random-input soak in the headless harness: every node kind but Preview, whose texture needs
// a GL context (gl_soak.cpp runs the same soak with it). Afterwards the editor is destroyed and
// the heap must be back where it was.
#include <gtest/gtest.h>

#include "core/ThreadPool.h"
#include "nodes/NodeEngine.h"
#include "soak.h"

using namespace core;
using namespace nodes;

TEST(Soak, RandomInputKeepsEveryOwnershipInvariant)
{
    soak::Config config;
    config.seed = soak::seedFromEnvironment();
    config.frames = soak::framesFromEnvironment(50000, 20000);
    // The program's pool and engine live as long as the process: start them before measuring.
    core::threadPool();
    nodes::engine();
    const size_t heapBefore = imagefiles::liveHeapBytes();
    {
        harness::EditorHost h;
        soak::runSoak(h, config, "headless");
    }
    // Every buffer, node, pin, link and context is gone with the editor and its host
    // (LeakSanitizer checks the sanitizer build at exit as well).
    const size_t margin = support::liveHeapMargin();
    const size_t heapAfter = imagefiles::liveHeapBytes();
    EXPECT_LT(heapAfter, heapBefore + margin) << "the heap kept " << (heapAfter - heapBefore) << " bytes";
}
