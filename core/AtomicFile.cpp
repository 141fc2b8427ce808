#include "core/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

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

// A short name of its own, so that a target name near the length limit still has a temporary
// beside it; O_EXCL makes it ours alone, the open mode lets the umask apply as for any new file.
int openTemporary(const std::string& folder, std::string* tempPath)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const unsigned n = counter.fetch_add(1);
        *tempPath = folder + "/.varn-tmp-" + std::to_string(getpid()) + "-" + std::to_string(n);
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
    const std::string folder = folderOf(path);
    std::string temp;
    const int fd = openTemporary(folder, &temp);
    if (fd < 0)
        return fail(error, "cannot create a file in '" + folder + "': " + reason(errno));

    std::string why;
    bool ok = write ? write(fd, &why) : true;
    if (!ok && why.empty())
        why = "writing failed";
    if (ok)
    {
        struct stat old;
        if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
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
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0)
    {
        ok = false;
        why = reason(errno);
    }
    if (!ok)
    {
        ::unlink(temp.c_str());
        return fail(error, "cannot write '" + path + "': " + why);
    }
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
