// Recovery.h: a copy of the unsaved graph, written while there are unsaved changes so that a
// crash, a power cut or SIGTERM loses at most the last interval of work.
//
// Every window keeps a copy of its own in the recovery folder ($XDG_STATE_HOME/varn-node, default
// ~/.local/state/varn-node): recovery-<process id>-<start time>.varn, with a lock file of the same
// name ending in .lock that the window holds (flock) while it runs. At start a window offers the
// copies whose lock nobody holds, the windows that wrote them being gone; a live window's copy is
// never offered, overwritten or removed. A copy is written at most once per interval and only when
// the graph changed since the last one, and removed as soon as nothing is unsaved.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace app
{

class Recovery
{
public:
    // Writes a copy of the graph to the given path; false with *err set on failure.
    using WriteCopy = std::function<bool(const std::string& path, std::string* err)>;
    // A number that changes with every change of the graph (a hash of its file text, say); asked
    // only when a copy is due, so it may be costly.
    using Revision = std::function<uint64_t()>;

    // A copy left by a window that is gone; this window holds its lock while it is offered.
    struct Earlier
    {
        std::string file;
        std::time_t written = 0;  // when it was last written
    };

    // folder empty: recovery is off. Looks for earlier windows' copies in it.
    explicit Recovery(std::string folder = defaultFolder(), double interval = 30.0);
    ~Recovery();
    Recovery(const Recovery&) = delete;
    Recovery& operator=(const Recovery&) = delete;

    // The default folder, from the environment; empty when none is usable.
    static std::string defaultFolder();

    // The copies of windows that are gone, oldest first, waiting for an answer.
    const std::vector<Earlier>& earlier() const { return m_earlier; }
    // The first waiting copy was restored into this window (its graph is now this window's, whose
    // own copy must be written first) or discarded: it is removed.
    void forgetFirst();
    // The first waiting copy stays on disk for a later start; this window lets go of it.
    void keepFirst();

    // Once per frame. now is in seconds on any steady clock. At most once per interval while
    // modified, writes this window's copy if the revision differs from the last copy's; removes it
    // when nothing is unsaved. Returns false when a write failed (lastError says why; the next
    // attempt comes an interval later).
    bool tick(double now, bool modified, const Revision& revision, const WriteCopy& write);

    // Now, whatever the interval (SIGTERM, a restored graph): writes the copy if the graph has
    // changes the last copy lacks; removes it when nothing is unsaved.
    bool flush(bool modified, const Revision& revision, const WriteCopy& write);

    // A clean quit: removes this window's copy.
    void cleanQuit();

    // Seconds until tick() next looks for changes to copy, for an event loop that sleeps while
    // idle; negative when it never will (nothing unsaved, or recovery off).
    double secondsUntilDue(double now, bool modified) const;

    // This window's copy (it exists only while there are unsaved changes).
    const std::string& file() const { return m_file; }
    const std::string& folder() const { return m_folder; }
    // Why the last write failed; empty after a write that worked.
    const std::string& lastError() const { return m_lastError; }

private:
    bool write(const Revision& revision, const WriteCopy& write);
    void findEarlier();
    bool lockOwn(std::string* err);
    void release(size_t index, bool remove);

    std::string m_folder;
    std::string m_file;
    std::string m_lockFile;
    double m_interval = 30.0;
    int m_lockFd = -1;               // held from the first copy on
    std::vector<Earlier> m_earlier;
    std::vector<int> m_earlierLocks;  // one per waiting copy
    bool m_haveCopy = false;          // m_copyRevision is the revision on disk
    uint64_t m_copyRevision = 0;
    double m_lastAttempt = -1.0e30;   // time of the last write attempt
    std::string m_lastError;
};

} // namespace app
