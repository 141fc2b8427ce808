#include "SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "TextEscape.h"

namespace app
{

namespace
{
std::string reason(const char* what, const std::string& path, int error)
{
    return std::string(what) + " " + escapeForMessage(path) + ": " + std::strerror(error);
}

void setErr(std::string* err, std::string text)
{
    if (err)
        *err = std::move(text);
}

bool writeAll(int fd, const char* p, size_t n)
{
    while (n > 0)
    {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}
} // namespace

std::string xdgFolder(const char* var, const char* fallback)
{
    const char* v = std::getenv(var);
    if (v && v[0] == '/')
        return v;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/" + fallback;
    return std::string();
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool makeFolders(const std::string& folder, std::string* err)
{
    if (folder.empty())
        return true;
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0)
    {
        if (S_ISDIR(st.st_mode))
            return true;
        setErr(err, "Cannot create folder " + escapeForMessage(folder) + ": a file of that name exists");
        return false;
    }
    const std::string parent = folderOf(folder);
    if (parent != folder && !makeFolders(parent, err))
        return false;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    {
        setErr(err, reason("Cannot create folder", folder, errno));
        return false;
    }
    return true;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string* err)
{
    const std::string folder = folderOf(path);
    const size_t slash = path.find_last_of('/');
    const std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // In the target's own folder, so that the rename is atomic.
    const std::string tmpl = prefix + "." + name + ".tmp-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0)
    {
        setErr(err, reason("Cannot write", path, errno));
        return false;
    }
    const std::string tmp(buf.data());
    int error = 0;
    if (!writeAll(fd, bytes.data(), bytes.size()))
        error = errno;
    else if (::fsync(fd) != 0)
        error = errno;
    // A file people keep is readable by its owner's other programs, as a plain create would make it.
    if (error == 0)
    {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(tmp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
    {
        ::unlink(tmp.c_str());
        setErr(err, reason("Cannot write", path, error));
        return false;
    }
    // The rename itself is durable only once the folder is.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0)
    {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool readRegularFile(const std::string& path, size_t maxBytes, std::string& out, std::string* err, bool* missing)
{
    out.clear();
    if (missing)
        *missing = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        if (missing)
            *missing = errno == ENOENT;
        setErr(err, reason("Cannot read", path, errno));
        return false;
    }
    struct stat st;
    bool ok = false;
    if (::fstat(fd, &st) != 0)
        setErr(err, reason("Cannot read", path, errno));
    else if (!S_ISREG(st.st_mode))
        setErr(err, "Cannot read " + escapeForMessage(path) + ": not a regular file");
    else if ((unsigned long long)st.st_size > maxBytes)
        setErr(err, "Cannot read " + escapeForMessage(path) + ": larger than " + std::to_string(maxBytes) + " bytes");
    else
    {
        out.resize((size_t)st.st_size);
        size_t got = 0;
        ok = true;
        while (got < out.size())
        {
            const ssize_t r = ::read(fd, &out[got], out.size() - got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
            {
                setErr(err, reason("Cannot read", path, errno));
                ok = false;
                break;
            }
            if (r == 0)
                break;  // shrank while reading: take what is there, the checks after judge it
            got += (size_t)r;
        }
        out.resize(got);
    }
    ::close(fd);
    if (!ok)
        out.clear();
    return ok;
}

bool removeFile(const std::string& path)
{
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

} // namespace app
