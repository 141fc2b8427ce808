/*
 * Turns paths into absolute, normalised text; folderOf() and realFolder() both start from
 * absolutePath().
 */
#include "app/Paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace app
{

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    return home && *home ? home : "/";
}

std::string expandHome(const std::string& path)
{
    // Only the "~" is cut, so "~/x" keeps its slash after the home folder, while "~x" is returned
    // unchanged.
    if (path == "~" || path.rfind("~/", 0) == 0)
        return homeFolder() + path.substr(1);
    return path;
}

std::string absolutePath(const std::string& path)
{
    if (path.empty())
        return path;
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec)
        p = fs::path(path);
    std::string s = p.lexically_normal().string();
    // Normalising keeps a trailing slash, so "/a/b/" is trimmed to "/a/b"; the size check
    // preserves the root "/".
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string folderOf(const std::string& path)
{
    const std::string abs = absolutePath(path);
    const size_t slash = abs.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : abs.substr(0, slash);
}

std::string realFolder(const std::string& folder)
{
    if (folder.empty())
        return folder;
    // Given a null buffer, realpath() allocates the result, which must be released with free()
    // once copied.
    char* real = ::realpath(absolutePath(folder).c_str(), nullptr);
    if (!real)
        return absolutePath(folder);
    std::string out = real;
    std::free(real);
    return out;
}

} // namespace app
