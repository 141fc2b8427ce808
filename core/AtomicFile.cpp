#include "core/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

namespace core
{

namespace
{
std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool fail(std::string* error, const std::string& what)
{
    if (error)
        *error = what;
    return false;
}

std::string reason(int err)
{
    return std::strerror(err);
}

const char* const kTempPrefix = ".varn-tmp-";

// The file a name stands for: a symbolic link is followed to its target (which need not exist
// yet), as writing through it would, so that the link stays a link and the rename happens in the
// target's folder. False for a loop of links.
bool followLinks(const std::string& path, std::string* target)
{
    std::string at = path;
    for (int hop = 0; hop < 40; ++hop)
    {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        {
            *target = at;
            return true;
        }
        std::string link(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(at.c_str(), &link[0], link.size());
        if (n < 0)
            return false;
        link.resize(size_t(n));
        at = !link.empty() && link[0] == '/' ? link : folderOf(at) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

// Temporaries that a process which no longer runs left in folder (killed while it saved): ours
// to remove, since nobody else will. Those of live processes, ours among them, are kept.
void removeStaleTemporaries(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const std::string prefix = kTempPrefix;
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(dir))
    {
        const char* name = e->d_name;
        if (std::strncmp(name, kTempPrefix, prefix.size()) != 0)
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name + prefix.size(), &end, 10);
        if (pid <= 0 || end == name + prefix.size() || *end != '-' || pid == (long)getpid())
            continue;
        if (::kill((pid_t)pid, 0) == 0 || errno != ESRCH)
            continue;  // alive (or not ours to ask about)
        stale.push_back(folder + "/" + name);
    }
    ::closedir(dir);
    for (const std::string& path : stale)
    {
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(path.c_str());
    }
}

// Removes the temporary file on every way out but the rename, exceptions from the writer included.
struct TemporaryGuard
{
    std::string path;
    ~TemporaryGuard()
    {
        if (!path.empty())
            ::unlink(path.c_str());
    }
};

// A short name of its own, so that a target name near the length limit still has a temporary
// beside it; O_EXCL makes it ours alone, the open mode lets the umask apply as for any new file.
int openTemporary(const std::string& folder, std::string* tempPath)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const unsigned n = counter.fetch_add(1);
        *tempPath = folder + "/" + kTempPrefix + std::to_string(getpid()) + "-" + std::to_string(n);
        const int fd = ::open(tempPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}
} // namespace

bool writeAll(int fd, const void* data, size_t size, std::string* err)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            if (err)
                *err = n < 0 ? reason(errno) : "nothing written";
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool writeFileAtomically(const std::string& path, const std::function<bool(int fd, std::string* err)>& write,
                         std::string* error)
{
    if (path.empty())
        return fail(error, "no file name given");
    if (path.back() == '/')
        return fail(error, "'" + path + "' names a folder, not a file");
    std::string target;
    if (!followLinks(path, &target))
        return fail(error, "cannot write '" + path + "': " + reason(errno));
    const std::string folder = folderOf(target);
    removeStaleTemporaries(folder);
    TemporaryGuard temp;
    const int fd = openTemporary(folder, &temp.path);
    if (fd < 0)
    {
        const int err = errno;
        temp.path.clear();
        return fail(error, "cannot create a file in '" + folder + "': " + reason(err));
    }

    std::string why;
    bool ok = false;
    try
    {
        ok = write ? write(fd, &why) : true;
    }
    catch (const std::exception& e)
    {
        why = e.what();
    }
    if (!ok && why.empty())
        why = "writing failed";
    if (ok)
    {
        struct stat old;
        if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
            (void)::fchmod(fd, old.st_mode & 07777);
        if (::fsync(fd) != 0)
        {
            ok = false;
            why = reason(errno);
        }
    }
    if (::close(fd) != 0 && ok)
    {
        ok = false;
        why = reason(errno);
    }
    if (ok && ::rename(temp.path.c_str(), target.c_str()) != 0)
    {
        ok = false;
        why = reason(errno);
    }
    if (!ok)
        return fail(error, "cannot write '" + path + "': " + why);
    temp.path.clear();  // renamed: it is the file now
    // The rename itself lasts only once the folder's entry is on disk.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0)
    {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool writeFileAtomically(const std::string& path, const std::string& content, std::string* error)
{
    return writeFileAtomically(
        path, [&](int fd, std::string* err) { return writeAll(fd, content.data(), content.size(), err); }, error);
}

} // namespace core
