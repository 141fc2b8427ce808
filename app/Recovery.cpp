#include "Recovery.h"

#include <sys/stat.h>

#include <utility>

#include "AtomicFile.h"
#include "SafeFile.h"

namespace app
{

std::string Recovery::defaultFile()
{
    const std::string folder = xdgFolder("XDG_STATE_HOME", ".local/state");
    return folder.empty() ? folder : folder + "/varn-node/recovery.varn";
}

Recovery::Recovery(std::string file, double interval) : m_file(std::move(file)), m_interval(interval)
{
    struct stat st;
    // Anything of that name counts, so that a stray folder or FIFO is reported by the restore
    // attempt rather than overwritten silently.
    m_earlier = !m_file.empty() && ::lstat(m_file.c_str(), &st) == 0;
}

void Recovery::restored()
{
    m_earlier = false;
    m_owned = true;
    m_haveCopy = false;
}

void Recovery::discard()
{
    m_earlier = false;
    removeFile(m_file);
    m_owned = false;
    m_haveCopy = false;
}

bool Recovery::write(uint64_t revision, const WriteCopy& writeCopy)
{
    std::string err;
    if (!makeFolders(folderOf(m_file), &err) || !writeCopy(m_file, &err))
    {
        m_lastError = err;
        return false;
    }
    m_lastError.clear();
    m_owned = true;
    m_haveCopy = true;
    m_copyRevision = revision;
    return true;
}

bool Recovery::tick(double now, bool modified, uint64_t revision, const WriteCopy& writeCopy)
{
    if (secondsUntilDue(now, modified, revision) != 0.0)
    {
        if (!modified && !m_earlier)
            cleanQuit();
        return true;
    }
    m_lastAttempt = now;
    return write(revision, writeCopy);
}

bool Recovery::flush(bool modified, uint64_t revision, const WriteCopy& writeCopy)
{
    // Due now whatever the timer says.
    return tick(m_lastAttempt + m_interval, modified, revision, writeCopy);
}

void Recovery::cleanQuit()
{
    if (m_owned && !m_file.empty())
        removeFile(m_file);
    m_owned = false;
    m_haveCopy = false;
}

double Recovery::secondsUntilDue(double now, bool modified, uint64_t revision) const
{
    if (m_file.empty() || m_earlier || !modified || (m_haveCopy && m_copyRevision == revision))
        return -1.0;
    const double left = m_lastAttempt + m_interval - now;
    return left > 0.0 ? left : 0.0;
}

} // namespace app
