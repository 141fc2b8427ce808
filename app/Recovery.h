// Recovery.h: a copy of the unsaved graph, written while there are unsaved changes so that a
// crash, a power cut or SIGTERM loses at most the last interval of work. It lives in
// $XDG_STATE_HOME/varn-node/recovery.varn (default ~/.local/state/varn-node/recovery.varn).
//
// The copy is written at most once per interval and only when the graph changed since the last
// copy; it is removed as soon as nothing is unsaved (after a save, or a clean quit). A run removes
// only a copy it wrote itself, or one the user restored or discarded, so a second window that
// quits does not take away the first window's copy.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

    explicit Recovery(std::string file = defaultFile(), double interval = 30.0);

    // The default place, from the environment; empty when no folder is usable (recovery is then off).
    static std::string defaultFile();

    // Whether a copy left by an earlier run waits to be restored or discarded. Checked at start.
    bool leftByEarlierRun() const { return m_earlier; }
    // The earlier copy was restored or discarded: this run now owns the file (and removes it when
    // nothing is unsaved); discard removes it at once.
    void restored();
    void discard();

    // Once per frame. now is in seconds on any steady clock. At most once per interval while
    // modified, writes the copy if the revision differs from the last copy's; removes this run's
    // copy when nothing is unsaved. Does nothing while an earlier run's copy waits for an answer.
    // Returns false when a write failed (lastError says why; the next attempt comes an interval
    // later).
    bool tick(double now, bool modified, const Revision& revision, const WriteCopy& write);

    // At SIGTERM: writes the copy now if the graph has changes the last copy lacks; removes this
    // run's copy when nothing is unsaved.
    bool flush(bool modified, const Revision& revision, const WriteCopy& write);

    // A clean quit: removes this run's copy.
    void cleanQuit();

    // Seconds until tick() next looks for changes to copy, for an event loop that sleeps while
    // idle; negative when it never will (nothing unsaved, or recovery off).
    double secondsUntilDue(double now, bool modified) const;

    const std::string& file() const { return m_file; }
    const std::string& lastError() const { return m_lastError; }
    bool wroteCopy() const { return m_owned; }

private:
    bool write(const Revision& revision, const WriteCopy& write);

    std::string m_file;
    double m_interval = 30.0;
    bool m_earlier = false;          // an earlier run's copy awaits an answer
    bool m_owned = false;            // the file on disk is ours to remove
    bool m_haveCopy = false;         // m_copyRevision is the revision on disk
    uint64_t m_copyRevision = 0;
    double m_lastAttempt = -1.0e30;  // time of the last write attempt
    std::string m_lastError;
};

} // namespace app
