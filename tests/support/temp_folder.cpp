/*
 * Creates and removes scratch folders, and reads, writes and lists files for tests. Failures show
 * up as an empty path, an empty result or false, since the filesystem calls here use error codes
 * instead of exceptions.
 */
#include "temp_folder.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace support
{

TempFolder::TempFolder(const std::string& prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X's in place, so templ holds the real name afterwards.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(templ.data()))
        path = templ;
}

TempFolder::~TempFolder()
{
    if (path.empty())
        return;
    // Give back what a test took away, so that everything can go.
    std::error_code ec;
    // Each folder gets its permissions back before the iterator steps into it. Symbolic links are
    // passed over, because is_directory and permissions follow them and could change a folder
    // outside this one.
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& path, std::string_view bytes)
{
    std::error_code ec;
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty())
        fs::create_directories(parent, ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    // Flushing brings out write errors still hidden by buffering; a file that failed to open also
    // gives false.
    return (bool)out.flush();
}

std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    // Directory iteration has no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace support
