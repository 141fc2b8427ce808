// Work that runs off the UI thread (image decodes, for one). The application sleeps while nothing
// moves; a job that finishes wakes it so that its result is drawn at once.
#pragma once

#include <atomic>
#include <functional>

namespace core
{

// Installs the function that wakes the application's event loop (a user event, say). It may be
// called from any thread, so it must be thread-safe; set it before the first job starts. An empty
// function wakes nothing.
void setWakeHandler(std::function<void()> wake);

// Calls the wake handler, if any. Any thread.
void wake();

// Jobs started and not yet finished (their results not yet taken by the UI thread).
int pendingWork();

// Counts one job from construction to destruction, and wakes the application when it ends.
class PendingWork
{
public:
    PendingWork();
    ~PendingWork();
    PendingWork(const PendingWork&) = delete;
    PendingWork& operator=(const PendingWork&) = delete;
};

} // namespace core
