#include "app/Recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "app/Paths.h"
#include "app/SafeFile.h"
#include "core/PrintableText.h"

namespace app
{

namespace
{
const char* const kCopyPrefix = "recovery-";
const char* const kCopy = ".varn";
const char* const kLock = ".lock";
// The single copy of versions before one copy per window: offered like a gone window's.
const char* const kOldCopy = "recovery.varn";

bool endsWith(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::string lockOf(const std::string& copy)
{
    return copy.substr(0, copy.size() - std::strlen(kCopy)) + kLock;
}

// The lock file, held at once or not at all: -1 when another process (or another descriptor of
// this one) holds it.
int tryLock(const std::string& path)
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        {
            const int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
        // Another window may have removed the file between the open and the lock (taking it for
        // a stale one): a lock on a file that has no name protects nothing.
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}
} // namespace

std::string Recovery::defaultFolder()
{
    const std::string folder = xdgFolder("XDG_STATE_HOME", ".local/state");
    return folder.empty() ? folder : folder + "/varn-node";
}

Recovery::Recovery(std::string folder, double interval) : m_folder(std::move(folder)), m_interval(interval)
{
    if (m_folder.empty())
        return;
    m_file = m_folder + "/" + kCopyPrefix + std::to_string(::getpid()) + "-" + std::to_string((long long)std::time(nullptr)) +
             kCopy;
    m_lockFile = lockOf(m_file);
    findEarlier();
}

Recovery::~Recovery()
{
    // The copy stays for the next start (a SIGTERM, say): letting go of the lock is what offers it.
    for (int fd : m_earlierLocks)
        ::close(fd);
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

void Recovery::findEarlier()
{
    DIR* dir = ::opendir(m_folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> copies, locks;
    while (const dirent* e = ::readdir(dir))
    {
        const std::string name = e->d_name;
        if (name == kOldCopy || (name.rfind(kCopyPrefix, 0) == 0 && endsWith(name, kCopy)))
            copies.push_back(m_folder + "/" + name);
        else if (name.rfind(kCopyPrefix, 0) == 0 && endsWith(name, kLock))
            locks.push_back(m_folder + "/" + name);
    }
    ::closedir(dir);

    std::vector<std::pair<Earlier, int>> found;
    for (const std::string& copy : copies)
    {
        const int fd = tryLock(lockOf(copy));
        if (fd < 0)
            continue;  // its window runs
        struct stat st;
        if (::lstat(copy.c_str(), &st) != 0)
        {
            // Removed by its window as it quit, between the listing and the lock.
            ::unlink(lockOf(copy).c_str());
            ::close(fd);
            continue;
        }
        Earlier e;
        e.file = copy;
        e.written = st.st_mtime;
        found.emplace_back(std::move(e), fd);
    }
    // Locks of windows that ended between taking their lock and writing a copy, or between
    // removing the copy and the lock: nobody needs them.
    for (const std::string& lock : locks)
    {
        const std::string copy = lock.substr(0, lock.size() - std::strlen(kLock)) + kCopy;
        struct stat st;
        if (::lstat(copy.c_str(), &st) == 0)
            continue;
        const int fd = tryLock(lock);
        if (fd >= 0 && ::lstat(copy.c_str(), &st) != 0)
            ::unlink(lock.c_str());
        if (fd >= 0)
            ::close(fd);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.written != b.first.written ? a.first.written < b.first.written : a.first.file < b.first.file;
    });
    for (auto& f : found)
    {
        m_earlier.push_back(std::move(f.first));
        m_earlierLocks.push_back(f.second);
    }
}

void Recovery::release(size_t index, bool remove)
{
    if (index >= m_earlier.size())
        return;
    const std::string file = m_earlier[index].file;
    if (remove)
    {
        removeFile(file);
        removeFile(lockOf(file));
    }
    ::close(m_earlierLocks[index]);
    m_earlier.erase(m_earlier.begin() + (long)index);
    m_earlierLocks.erase(m_earlierLocks.begin() + (long)index);
}

void Recovery::forgetFirst()
{
    release(0, true);
}

void Recovery::keepFirst()
{
    release(0, false);
}

bool Recovery::lockOwn(std::string* err)
{
    if (m_lockFd >= 0)
        return true;
    // Another window of this process may have the same name (tests make several): the next
    // free one.
    const std::string base = m_file.substr(0, m_file.size() - std::strlen(kCopy));
    for (int n = 1; n < 100; ++n)
    {
        const std::string stem = n == 1 ? base : base + "-" + std::to_string(n);
        struct stat st;
        if (n > 1 && ::lstat((stem + kCopy).c_str(), &st) == 0)
            continue;
        m_lockFd = tryLock(stem + kLock);
        if (m_lockFd >= 0)
        {
            m_file = stem + kCopy;
            m_lockFile = stem + kLock;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EAGAIN && errno != 0)
            break;
    }
    if (err)
        *err = "Cannot lock " + core::printableText(m_lockFile) + ": " + std::strerror(errno);
    return false;
}

bool Recovery::write(const Revision& revision, const WriteCopy& writeCopy)
{
    const uint64_t now = revision();
    if (m_haveCopy && m_copyRevision == now)
        return true;
    std::string err;
    if (!makeFolders(m_folder, &err) || !lockOwn(&err) || !writeCopy(m_file, &err))
    {
        m_lastError = err;
        return false;
    }
    m_lastError.clear();
    m_haveCopy = true;
    m_copyRevision = now;
    return true;
}

bool Recovery::tick(double now, bool modified, const Revision& revision, const WriteCopy& writeCopy)
{
    if (m_folder.empty())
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
    if (m_folder.empty())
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
    m_haveCopy = false;
    m_lastError.clear();
    if (m_lockFd < 0)
        return;
    removeFile(m_file);
    removeFile(m_lockFile);
    ::close(m_lockFd);
    m_lockFd = -1;
}

double Recovery::secondsUntilDue(double now, bool modified) const
{
    if (m_folder.empty() || !modified)
        return -1.0;
    const double left = m_lastAttempt + m_interval - now;
    return left > 0.0 ? left : 0.0;
}

} // namespace app
