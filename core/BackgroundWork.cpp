/*
 * Counts unfinished jobs and calls one shared wake handler as each ends.
 */
#include "core/BackgroundWork.h"

#include <mutex>

namespace core
{

namespace
{
std::mutex g_wakeMutex;
std::function<void()> g_wake;
std::atomic<int> g_pending{0};
} // namespace

void setWakeHandler(std::function<void()> wake)
{
    std::lock_guard<std::mutex> lock(g_wakeMutex);
    g_wake = std::move(wake);
}

void wake()
{
    std::lock_guard<std::mutex> lock(g_wakeMutex);
    // Still under the lock: the handler must not call wake() or setWakeHandler() itself.
    if (g_wake)
        g_wake();
}

int pendingWork() { return g_pending.load(std::memory_order_acquire); }

PendingWork::PendingWork() { g_pending.fetch_add(1, std::memory_order_acq_rel); }

PendingWork::~PendingWork()
{
    // Lowered before the wake, so the woken loop no longer counts this job.
    g_pending.fetch_sub(1, std::memory_order_acq_rel);
    wake();
}

} // namespace core
