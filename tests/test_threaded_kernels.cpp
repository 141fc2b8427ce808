// The thread pool, and the adjustment pass split over it: the same bytes as one thread writes, for
// every pool size, channel count, length and alignment, and through a node on a large image.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Adjust.h"
#include "core/ThreadPool.h"
#include "harness.h"
#include "nodes/Contrast.h"
#include "random_bytes.h"
#include "test_nodes_support.h"

using namespace core;
using namespace nodes;

using core::detail::Kernel;

namespace
{

core::Lut randomLut(uint32_t seed)
{
    core::Lut lut;
    const std::vector<uint8_t> t = support::randomBytes(256, seed);
    std::memcpy(lut.v, t.data(), 256);
    return lut;
}

} // namespace

//-----------------------------------------------------------------------------
// ThreadPool
//-----------------------------------------------------------------------------

// Every part runs exactly once and the call returns only after all of them, for parts fewer than,
// equal to and many more than the threads, and for pools of one thread.
TEST(ThreadPool, RunsEveryPartOnceBeforeReturning)
{
    for (int threads : {1, 2, 4, 9})
    {
        core::ThreadPool pool(threads);
        EXPECT_EQ(pool.size(), threads);
        for (int parts : {0, 1, 2, threads, 3 * threads + 1, 500})
            for (int round = 0; round < 3; ++round)
            {
                std::vector<std::atomic<int>> calls(parts);
                pool.run(parts, [&](int i) {
                    if (i % 7 == 0)
                        std::this_thread::yield();
                    calls[i].fetch_add(1);
                });
                for (int i = 0; i < parts; ++i)
                    ASSERT_EQ(calls[i].load(), 1) << threads << " threads, " << parts << " parts, part " << i;
            }
    }
    EXPECT_EQ(core::threadPool().size(), core::poolThreadsFor(std::getenv("VARN_THREADS")));
}

// The program's pool follows the processors this process may use (taskset), not the machine's,
// and VARN_THREADS when it is a sensible number.
TEST(ThreadPool, SizeFollowsTheAffinityMaskAndVarnThreads)
{
    const int cores = core::availableCores();
    ASSERT_GE(cores, 1);
    const struct
    {
        const char* value;
        int threads;
    } cases[] = {{nullptr, cores}, {"3", 3}, {"1", 1}, {"1024", 1024}, {"0", cores}, {"1025", cores},
                 {"-2", cores}, {"2x", cores}, {"", cores}, {" 4", cores}, {"99999999999999999999", cores}};
    for (const auto& c : cases)
        EXPECT_EQ(core::poolThreadsFor(c.value), c.threads) << (c.value ? c.value : "(unset)");

    // In a child limited to one processor, one core is available, whatever the machine has.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        cpu_set_t one;
        CPU_ZERO(&one);
        cpu_set_t mine;
        sched_getaffinity(0, sizeof(mine), &mine);
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &mine))
            {
                CPU_SET(i, &one);
                break;
            }
        _exit(sched_setaffinity(0, sizeof(one), &one) == 0 && core::availableCores() == 1 &&
                      core::poolThreadsFor(nullptr) == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "availableCores() ignores the affinity mask";
}

// A part that runs a job of its own, and two threads that share one pool, get every part run:
// the second job runs on its caller instead of waiting for the first.
TEST(ThreadPool, NestedAndConcurrentJobsComplete)
{
    core::ThreadPool pool(4);
    std::vector<std::atomic<int>> inner(8 * 16);
    pool.run(8, [&](int i) { pool.run(16, [&](int k) { inner[i * 16 + k].fetch_add(1); }); });
    for (size_t i = 0; i < inner.size(); ++i)
        ASSERT_EQ(inner[i].load(), 1) << i;

    std::atomic<long> sums[2] = {{0}, {0}};
    auto caller = [&](int who) {
        for (int round = 0; round < 200; ++round)
            pool.run(10, [&](int i) { sums[who].fetch_add(i + 1); });
    };
    std::thread a(caller, 0), b(caller, 1);
    a.join();
    b.join();
    EXPECT_EQ(sums[0].load(), 200 * 55);
    EXPECT_EQ(sums[1].load(), 200 * 55);
}

// A lower pool's workers run at its lower priority; inside a PoolScope, and on that thread only,
// threadPool() is the scope's pool, and the thread takes its priority; the scope's end gives the
// program's pool back.
TEST(ThreadPool, ALowerPoolRunsBelowTheCallerAndAScopeRoutesThisThreadOnly)
{
    auto niceHere = [] { return getpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid)); };
    const int mine = niceHere();
    core::ThreadPool low(3, 5);
    std::mutex mutex;
    std::vector<int> workerNice;
    std::atomic<int> gathered{0};
    const std::thread::id caller = std::this_thread::get_id();
    // Parts wait until every worker took one, so that each worker is seen.
    low.run(3, [&](int) {
        if (std::this_thread::get_id() != caller)
        {
            std::lock_guard<std::mutex> lock(mutex);
            workerNice.push_back(niceHere());
        }
        ++gathered;
        while (gathered.load() < 3)
            std::this_thread::yield();
    });
    ASSERT_FALSE(workerNice.empty());
    for (int n : workerNice)
        EXPECT_EQ(n, std::min(19, mine + 5));
    EXPECT_EQ(niceHere(), mine) << "the caller's own priority is left alone";

    core::ThreadPool* seenInside = nullptr;
    core::ThreadPool* seenElsewhere = nullptr;
    std::thread([&] {
        core::PoolScope scope(low);
        seenInside = &core::threadPool();
        std::thread([&] { seenElsewhere = &core::threadPool(); }).join();
        EXPECT_EQ(niceHere(), std::min(19, mine + 5));
    }).join();
    EXPECT_EQ(seenInside, &low);
    EXPECT_NE(seenElsewhere, &low);
    EXPECT_NE(&core::threadPool(), &low);
}

// The ranges cover [0, count) once, in runs that are whole multiples of the grain but the last.
TEST(ThreadPool, RangesTileTheCountInWholeGrains)
{
    core::ThreadPool pool(3);
    struct Case
    {
        size_t count, grain;
        int parts;
    };
    const Case cases[] = {{0, 4, 3}, {1, 256, 3}, {255, 256, 3}, {257, 256, 3}, {1000, 4, 1},
                          {1000, 4, 7}, {1 << 20, 256, 3}, {12345, 192, 15}, {10, 0, 4}};
    for (const Case& c : cases)
    {
        std::mutex m;
        std::vector<std::pair<size_t, size_t>> runs;
        core::parallelRanges(pool, c.count, c.grain, c.parts, [&](size_t b, size_t e) {
            std::lock_guard<std::mutex> lock(m);
            runs.emplace_back(b, e);
        });
        std::sort(runs.begin(), runs.end());
        size_t at = 0;
        for (size_t i = 0; i < runs.size(); ++i)
        {
            ASSERT_EQ(runs[i].first, at) << c.count << "/" << c.grain;
            ASSERT_LT(runs[i].first, runs[i].second);
            if (i + 1 < runs.size() && c.grain > 0)
            {
                ASSERT_EQ((runs[i].second - runs[i].first) % c.grain, 0u);
            }
            at = runs[i].second;
        }
        EXPECT_EQ(at, c.count);
        EXPECT_LE(runs.size(), (size_t)std::max(c.parts, 1));
    }
}

//-----------------------------------------------------------------------------
// The adjustment pass on several threads
//-----------------------------------------------------------------------------

// Pools of 1 to 7 threads, every kernel, channel counts 1 to 5, new input and slider change,
// lengths around the run boundaries and odd starts of source and destination: the bytes equal
// those of one pass on one thread, and bytes past the end stay as they were.
TEST(ThreadedAdjust, EveryPoolSizeWritesWhatOneThreadWrites)
{
    const core::Lut lut = randomLut(3);
    std::vector<std::unique_ptr<core::ThreadPool>> pools;
    for (int t : {1, 2, 3, 4, 7})
        pools.push_back(std::make_unique<core::ThreadPool>(t));
    uint32_t seed = 10;
    for (int channels = 1; channels <= 5; ++channels)
        for (size_t n : {size_t(0), size_t(3), size_t(255), size_t(256 * 5 + 3), size_t(64 * 4 * 7 * 5 + 1),
                         size_t(100003)})
            for (bool copyRest : {true, false})
            {
                const size_t srcOff = seed % 5, dstOff = (seed * 3) % 9;
                const std::vector<uint8_t> src = support::randomBytes(n + srcOff + 64, seed);
                const std::vector<uint8_t> start = support::randomBytes(n + dstOff + 64, seed + 1);
                ++seed;
                std::vector<uint8_t> want = start;
                core::detail::applyLutWith(Kernel::Scalar, lut, src.data() + srcOff, want.data() + dstOff, n,
                                             channels, copyRest);
                for (Kernel kernel : {Kernel::Scalar, Kernel::Avx2, Kernel::Avx512Vbmi})
                {
                    if (!core::detail::kernelSupported(kernel))
                        continue;
                    for (auto& pool : pools)
                    {
                        std::vector<uint8_t> got = start;
                        core::detail::applyLutOn(*pool, kernel, lut, src.data() + srcOff, got.data() + dstOff, n,
                                                   channels, copyRest);
                        ASSERT_TRUE(got == want) << pool->size() << " threads, kernel " << (int)kernel << ", "
                                                 << channels << " channels, n=" << n
                                                 << (copyRest ? " new input" : " slider change");
                    }
                }
            }
}

// Images past the streaming and threading sizes, at destinations on and off cache lines: the
// split pass streams in every run and still writes the bytes of the single pass.
TEST(ThreadedAdjust, LargeImagesOnEveryThreadCountMatchOneThread)
{
    const core::Lut lut = randomLut(5);
    const size_t n = std::max(core::detail::kStreamingBytes, core::detail::kThreadedBytes) + 4 * 1001 + 2;
    const std::vector<uint8_t> src = support::randomBytes(n + 8, 21);
    const std::vector<uint8_t> start = support::randomBytes(n + 72, 22);
    core::ThreadPool two(2), five(5);
    for (size_t dstOff : {size_t(0), size_t(4), size_t(36), size_t(1)})
        for (bool copyRest : {true, false})
        {
            std::vector<uint8_t> want = start;
            core::detail::applyLutWith(core::detail::defaultKernel(), lut, src.data() + 1, want.data() + dstOff, n,
                                         4, copyRest);
            for (core::ThreadPool* pool : {&two, &five, &core::threadPool()})
            {
                std::vector<uint8_t> got = start;
                core::detail::applyLutOn(*pool, core::detail::defaultKernel(), lut, src.data() + 1,
                                           got.data() + dstOff, n, 4, copyRest);
                ASSERT_TRUE(got == want) << pool->size() << " threads, dst+" << dstOff;
            }
            std::vector<uint8_t> got = start;
            core::applyLut(lut, src.data() + 1, got.data() + dstOff, n, 4, copyRest);
            ASSERT_TRUE(got == want) << "applyLut, dst+" << dstOff;
        }
}

// A Contrast node on an image above the threading size: the first result and every slider change
// equal the literal formula in colour, and alpha is the input's, byte for byte.
TEST(ThreadedAdjust, ANodeOnALargeImageGivesTheLiteralFormula)
{
    harness::EditorHost h;
    auto src = h.editor.addNode<nodetest::FakeSource>(ImVec2(10, 10));
    auto node = h.editor.addNode<Contrast>(ImVec2(300, 10));
    const int w = 2500, hgt = 1800;  // 18 MB of RGBA
    ASSERT_GE((size_t)w * hgt * 4, core::detail::kThreadedBytes);
    src->set(w, hgt, 4, support::randomBytes((size_t)w * hgt * 4, 31));
    node->ins()[0]->createLink(src->outs()[0].get());
    h.step(2);
    const std::vector<uint8_t>& in = src->pixels();
    for (int value : {0, 77, -200, 255, 77})
    {
        node->setValue(value);
        h.step();
        ASSERT_TRUE(node->image().loaded);
        const uint8_t* out = node->image().data;
        size_t wrong = 0, first = 0;
        for (size_t i = 0; i < in.size(); ++i)
        {
            const uint8_t want = i % 4 == 3 ? in[i] : (uint8_t)core::contrastSample(in[i], value);
            if (out[i] != want && wrong++ == 0)
                first = i;
        }
        ASSERT_EQ(wrong, 0u) << "contrast " << value << ", first wrong byte " << first;
    }
}
