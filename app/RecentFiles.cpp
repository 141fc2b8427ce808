/*
 * Keeps a short list of graph paths, newest first, in a small JSON file. load reads the text and
 * hands it to parseRecentFiles, which takes the whole list or none of it; save goes the other way
 * with formatRecentFiles and an atomic write. add and remove use both: they change the list as it
 * stands on disk, or the one in memory when the file can't be read.
 */
#include "app/RecentFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/JsonText.h"
#include "app/Paths.h"
#include "app/SafeFile.h"
#include "core/AtomicFile.h"
#include "core/PrintableText.h"

namespace app
{

namespace
{
const char* const Format = "varn-node-recent";
const int Version = 1;
const size_t MaxFileBytes = 1 << 20;
const int MaxDepth = 16;  // the list is two levels deep

// JSON holds only valid UTF-8, and a menu item should show the name as it is: names that need
// escaping to be shown (invalid UTF-8, control characters, backslashes) are not recorded.
bool recordable(const std::string& path)
{
    return core::printableText(path) == path;
}

// The first of equal paths wins, so a path just put in front displaces its older entry: b, a, b, c
// becomes b, a, c. Once MaxCount paths are kept, the rest are passed over.
void dedupAndCut(std::vector<std::string>& paths)
{
    std::vector<std::string> kept;
    for (const std::string& p : paths)
        if (std::find(kept.begin(), kept.end(), p) == kept.end() && (int)kept.size() < RecentFiles::MaxCount)
            kept.push_back(p);
    paths.swap(kept);
}
} // namespace

std::string RecentFiles::defaultFile()
{
    const std::string folder = xdgFolder("XDG_CONFIG_HOME", ".config");
    return folder.empty() ? folder : folder + "/varn-node/recent.json";
}

bool parseRecentFiles(const std::string& text, std::vector<std::string>& out, std::string* err)
{
    out.clear();
    auto fail = [&](const std::string& why) {
        if (err)
            *err = why;
        out.clear();
        return false;
    };
    nlohmann::json doc;
    std::string why;
    if (!parseJsonText(text, MaxDepth, &doc, &why))
        return fail(why);
    if (!doc.is_object())
        return fail("not a JSON object");
    const auto format = doc.find("format");
    if (format == doc.end() || !format->is_string() || format->get<std::string>() != Format)
        return fail("\"format\" is not \"" + std::string(Format) + "\"");
    const auto version = doc.find("version");
    if (version == doc.end() || !version->is_number_integer())
        return fail("\"version\" is missing or not an integer");
    // The parser stores non-negative integers as unsigned and negative ones as signed, and each is
    // compared in its own type. Read as int64_t, 18446744073709551615 would turn into -1; read as
    // uint64_t, -1 would turn into that huge number.
    const bool supported = version->is_number_unsigned()
                               ? version->get<uint64_t>() >= 1 && version->get<uint64_t>() <= (uint64_t)Version
                               : version->get<int64_t>() >= 1 && version->get<int64_t>() <= Version;
    if (!supported)
        return fail("\"version\" " + shownJson(*version) + " is not supported");
    const auto files = doc.find("files");
    if (files == doc.end() || !files->is_array())
        return fail("\"files\" is missing or not an array");
    std::vector<std::string> paths;
    for (size_t i = 0; i < files->size(); ++i)
    {
        const nlohmann::json& f = (*files)[i];
        if (!f.is_string())
            return fail("entry " + std::to_string(i + 1) + " of \"files\" is not a string");
        const std::string p = f.get<std::string>();
        // The empty test comes first because p[0] needs a character. A JSON string may hold an
        // escaped NUL, where system calls would take the path to end.
        if (p.empty() || p[0] != '/' || p.find('\0') != std::string::npos)
            return fail("entry " + std::to_string(i + 1) + " of \"files\" is not an absolute path");
        paths.push_back(p);
    }
    dedupAndCut(paths);
    out.swap(paths);
    return true;
}

std::string formatRecentFiles(const std::vector<std::string>& paths)
{
    nlohmann::ordered_json doc;
    doc["format"] = Format;
    doc["version"] = Version;
    doc["files"] = nlohmann::ordered_json::array();
    // A list that came from load may hold names add would refuse, since parsing doesn't test for
    // them; they are dropped at this point. This also keeps invalid UTF-8 away from dump, which
    // throws on it.
    for (const std::string& p : paths)
        if (recordable(p))
            doc["files"].push_back(p);
    return doc.dump(2) + "\n";
}

bool RecentFiles::load()
{
    lastError.clear();
    paths.clear();
    if (file.empty())
        return true;
    std::string text, err;
    bool missing = false;
    if (!readSmallFile(file, MaxFileBytes, text, &err, &missing))
    {
        if (missing)
            return true;
        lastError = err;
        return false;
    }
    if (!parseRecentFiles(text, paths, &err))
    {
        lastError = "Recent files list " + core::printableText(file) + " ignored: " + err;
        return false;
    }
    return true;
}

bool RecentFiles::save()
{
    lastError.clear();
    if (file.empty())
        return true;
    std::string err;
    if (!makeFolders(folderOf(file), &err) || !core::writeFileAtomically(file, formatRecentFiles(paths), &err))
    {
        lastError = err;
        return false;
    }
    return true;
}

bool RecentFiles::add(const std::string& path)
{
    const std::string full = absolutePath(path);
    if (full.empty() || !recordable(full))
        return false;
    // Another running window may have added entries since we read the list.
    std::vector<std::string> mine = paths;
    // A failed load leaves paths empty, so the saved copy brings the list back, and the save below
    // then replaces the file.
    if (!load())
        paths = mine;
    paths.insert(paths.begin(), full);
    dedupAndCut(paths);
    return save();
}

bool RecentFiles::remove(const std::string& path)
{
    std::vector<std::string> mine = paths;
    if (!load())
        paths = mine;
    // Compares the text as given, without making it absolute as add does, so path has to be
    // spelled as it is in the list.
    paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
    return save();
}

} // namespace app
