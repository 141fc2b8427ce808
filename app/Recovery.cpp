#include "app/Recovery.h"

#include <sys/stat.h>

#include <utility>

#include "app/Paths.h"
#include "app/SafeFile.h"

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

bool Recovery::write(const Revision& revision, const WriteCopy& writeCopy)
{
    const uint64_t now = revision();
    if (m_haveCopy && m_copyRevision == now)
        return true;
    std::string err;
    if (!makeFolders(folderOf(m_file), &err) || !writeCopy(m_file, &err))
    {
        m_lastError = err;
        return false;
    }
    m_lastError.clear();
    m_owned = true;
    m_haveCopy = true;
    m_copyRevision = now;
    return true;
}

bool Recovery::tick(double now, bool modified, const Revision& revision, const WriteCopy& writeCopy)
{
    if (m_file.empty() || m_earlier)
        return true;
    if (!modified)
    {
        cleanQuit();
        return true;
    }
    if (now - m_lastAttempt < m_interval)
        return true;
    m_lastAttempt = now;
    return write(revision, writeCopy);
}

bool Recovery::flush(bool modified, const Revision& revision, const WriteCopy& writeCopy)
{
    if (m_file.empty() || m_earlier)
        return true;
    if (!modified)
    {
        cleanQuit();
        return true;
    }
    return write(revision, writeCopy);
}

void Recovery::cleanQuit()
{
    if (m_owned && !m_file.empty())
        removeFile(m_file);
    m_owned = false;
    m_haveCopy = false;
}

double Recovery::secondsUntilDue(double now, bool modified) const
{
    if (m_file.empty() || m_earlier || !modified)
        return -1.0;
    const double left = m_lastAttempt + m_interval - now;
    return left > 0.0 ? left : 0.0;
}

} // namespace app
