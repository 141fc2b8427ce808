/*
 * Finds, creates, reads and removes files and folders, reporting failure by return value. Paths
 * pass through printableText before they enter an error message. The functions share no state;
 * makeFolders calls itself to build a path from the top down.
 */
#include "app/SafeFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/Paths.h"
#include "core/ImageFile.h"
#include "core/PrintableText.h"

namespace app
{

std::string xdgFolder(const char* var, const char* fallback)
{
    const char* v = std::getenv(var);
    if (v && v[0] == '/')
        return v;
    const char* home = std::getenv("HOME");
    // A relative HOME counts as unset, since the result would depend on the working directory.
    if (home && home[0] == '/')
        return std::string(home) + "/" + fallback;
    return std::string();
}

bool makeFolders(const std::string& folder, std::string* err, unsigned mode)
{
    if (folder.empty())
        return true;
    struct stat st;
    // stat follows symbolic links, so a link to a directory passes as a folder.
    if (::stat(folder.c_str(), &st) == 0)
    {
        if (S_ISDIR(st.st_mode))
            return true;
        if (err)
            *err = "Cannot create folder " + core::printableText(folder) + ": a file of that name exists";
        return false;
    }
    // The comparison ends the recursion at a path that is its own parent.
    const std::string parent = folderOf(folder);
    if (parent != folder && !makeFolders(parent, err, mode))
        return false;
    // Another process may create the folder between the stat above and this call, so EEXIST is not
    // a failure.
    if (::mkdir(folder.c_str(), (mode_t)mode) != 0 && errno != EEXIST)
    {
        if (err)
            *err = "Cannot create folder " + core::printableText(folder) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool readSmallFile(const std::string& path, size_t maxBytes, std::string& out, std::string* err, bool* missing)
{
    // Cleared first, so that no failure below leaves old content behind.
    out.clear();
    const core::FileStamp stamp = core::stampOf(path.c_str());
    if (missing)
        *missing = !stamp.exists;
    std::string why;
    // Checked before reading, so that a huge file is never read; and again after, in case it grew.
    if (stamp.exists && S_ISREG(stamp.mode) && (uint64_t)stamp.size > maxBytes)
        why = "larger than " + std::to_string(maxBytes) + " bytes";
    else
    {
        core::FileText file = core::readTextFile(path.c_str());
        if (!file.reason.empty())
            why = stamp.exists ? file.reason : "no such file";
        else if (file.text.size() > maxBytes)
            why = "larger than " + std::to_string(maxBytes) + " bytes";
        else
            out = std::move(file.text);
    }
    if (why.empty())
        return true;
    if (err)
        *err = "Cannot read " + core::printableText(path) + ": " + why;
    return false;
}

bool removeFile(const std::string& path)
{
    // errno is read only after unlink has failed; ENOENT means the file was already gone.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

} // namespace app
