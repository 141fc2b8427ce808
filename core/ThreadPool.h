// A small pool of worker threads for splitting one big pixel job (an adjustment, a downscale) into
// parts that run at once. The program has one, sized to the cores (threadPool()); benchmarks make
// pools of other sizes to measure scaling.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace core
{

//-----------------------------------------------------------------------------
// [SECTION] ThreadPool
//-----------------------------------------------------------------------------

class ThreadPool
{
public:
    // threads: how many run a job at once, the calling thread included (so threads - 1 workers
    // are started). Values below 1 count as 1: such a pool runs everything on the caller.
    // nice: how much lower than the program's its workers run (0: the same; see backgroundPool).
    explicit ThreadPool(int threads, int nice = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return (int)m_workers.size() + 1; }
    int nice() const { return m_nice; }

    // Calls part(i) once for every i in [0, parts) and returns when all calls have returned. The
    // calling thread takes parts too. Parts must not depend on each other's order. While the pool
    // is busy with another caller's job (another thread, or a part calling run() again) the parts
    // run one after another on the calling thread instead: never a deadlock, the same results.
    void run(int parts, const std::function<void(int)>& part);

private:
    void work();
    // Takes and runs parts of the current job until none is left.
    void drain();

    int m_nice = 0;
    std::vector<std::thread> m_workers;
    std::mutex m_busy;  // held by the thread whose job the pool runs

    std::mutex m_mutex;
    std::condition_variable m_start;
    std::condition_variable m_finished;
    const std::function<void(int)>* m_part = nullptr;
    int m_parts = 0;
    std::atomic<int> m_next{0};
    int m_done = 0;                // parts finished, under m_mutex
    unsigned m_generation = 0;     // bumped for every job, under m_mutex
    int m_active = 0;              // workers inside the current job, under m_mutex
    bool m_stop = false;
};

// The processors this process may run on (its affinity mask, as `taskset` sets it), at least 1.
int availableCores();

// The size of the program's pool for a value of VARN_THREADS (null when it is not set): that
// number when it is a whole number from 1 to 1024, else one thread per available core.
int poolThreadsFor(const char* variable);

// The pool kernels split their work over: the program's pool, poolThreadsFor(getenv(
// "VARN_THREADS")) threads, started on first use; on a thread inside a PoolScope, that scope's.
ThreadPool& threadPool();

// The same number of threads at a lower priority (nice +5), for work the window does not wait
// for: the window's background evaluations, so that the frames (the UI thread and the GL
// driver's threads) go first while they run. Started on first use.
ThreadPool& backgroundPool();

// While it lives, threadPool() on this thread is `pool`, and this thread runs at its priority
// (a thread's niceness can only be raised, so the thread should be one made for such work).
class PoolScope
{
public:
    explicit PoolScope(ThreadPool& pool);
    ~PoolScope();
    PoolScope(const PoolScope&) = delete;
    PoolScope& operator=(const PoolScope&) = delete;

private:
    ThreadPool* m_previous;
};

// Splits [0, count) into at most `parts` runs, each a multiple of `grain` long except the last,
// and calls fn(begin, end) for each on the pool. A count of 0 calls nothing.
void parallelRanges(ThreadPool& pool, size_t count, size_t grain, int parts,
                    const std::function<void(size_t begin, size_t end)>& fn);

} // namespace core
