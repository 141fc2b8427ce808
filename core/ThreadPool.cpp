#include "core/ThreadPool.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace core
{

namespace
{
thread_local ThreadPool* t_pool = nullptr;

// Lowers the calling thread's priority by `nice` (Linux: a thread's own niceness); raising it
// back needs privileges, so it is done only to threads made for that work. Failure changes
// nothing but the priority.
void lowerThisThread(int nice)
{
    if (nice <= 0)
        return;
    const pid_t tid = (pid_t)syscall(SYS_gettid);
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, (id_t)tid);
    if (errno == 0)
        (void)setpriority(PRIO_PROCESS, (id_t)tid, std::min(19, now + nice));
}
} // namespace

ThreadPool::ThreadPool(int threads, int nice) : m_nice(nice)
{
    for (int i = 1; i < threads; ++i)
        m_workers.emplace_back([this] {
            lowerThisThread(m_nice);
            work();
        });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_start.notify_all();
    for (std::thread& t : m_workers)
        t.join();
}

namespace
{
int runParts(const std::function<void(int)>& part, int parts, std::atomic<int>& next)
{
    int done = 0;
    for (int i = next.fetch_add(1, std::memory_order_relaxed); i < parts;
         i = next.fetch_add(1, std::memory_order_relaxed))
    {
        part(i);
        ++done;
    }
    return done;
}
} // namespace

void ThreadPool::work()
{
    unsigned seen = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        // A job is joined only while it is open: its caller closes it after every joined worker left.
        m_start.wait(lock, [&] { return m_stop || (m_part && m_generation != seen); });
        if (m_stop)
            return;
        seen = m_generation;
        const std::function<void(int)>* part = m_part;
        const int parts = m_parts;
        ++m_active;
        lock.unlock();
        const int done = runParts(*part, parts, m_next);
        lock.lock();
        m_done += done;
        --m_active;
        if (m_done == m_parts && m_active == 0)
            m_finished.notify_all();
    }
}

void ThreadPool::drain()
{
    const int done = runParts(*m_part, m_parts, m_next);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done += done;
    m_finished.wait(lock, [&] { return m_done == m_parts && m_active == 0; });
    m_part = nullptr;
    m_parts = 0;
}

void ThreadPool::run(int parts, const std::function<void(int)>& part)
{
    if (parts <= 0)
        return;
    std::unique_lock<std::mutex> busy(m_busy, std::try_to_lock);
    if (parts == 1 || m_workers.empty() || !busy.owns_lock())
    {
        for (int i = 0; i < parts; ++i)
            part(i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_part = &part;
        m_parts = parts;
        m_next.store(0, std::memory_order_relaxed);
        m_done = 0;
        ++m_generation;
    }
    m_start.notify_all();
    drain();
}

int availableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (int)n : 1;
}

int poolThreadsFor(const char* text)
{
    // A batch runs several renders at once, each in a process of its own, and gives each a share
    // of the cores: a thread per core in every one of them would only take turns.
    if (text && *text >= '0' && *text <= '9')
    {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (*end == '\0' && n >= 1 && n <= 1024)
            return (int)n;
    }
    return availableCores();
}

ThreadPool& threadPool()
{
    if (t_pool)
        return *t_pool;
    static ThreadPool pool(poolThreadsFor(std::getenv("VARN_THREADS")));
    return pool;
}

ThreadPool& backgroundPool()
{
    static ThreadPool pool(poolThreadsFor(std::getenv("VARN_THREADS")), 5);
    return pool;
}

PoolScope::PoolScope(ThreadPool& pool) : m_previous(t_pool)
{
    t_pool = &pool;
    lowerThisThread(pool.nice() - (m_previous ? m_previous->nice() : 0));
}

PoolScope::~PoolScope() { t_pool = m_previous; }

void parallelRanges(ThreadPool& pool, size_t count, size_t grain, int parts,
                    const std::function<void(size_t begin, size_t end)>& fn)
{
    if (count == 0)
        return;
    grain = std::max<size_t>(grain, 1);
    parts = std::max(parts, 1);
    size_t chunk = (count + (size_t)parts - 1) / (size_t)parts;
    chunk = (chunk + grain - 1) / grain * grain;
    const int n = (int)((count + chunk - 1) / chunk);
    pool.run(n, [&](int i) {
        const size_t begin = (size_t)i * chunk;
        fn(begin, std::min(count, begin + chunk));
    });
}

} // namespace core
