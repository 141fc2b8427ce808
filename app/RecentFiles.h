// RecentFiles.h: the graphs opened or saved last, for File > Open Recent, kept across runs in
// $XDG_CONFIG_HOME/varn-node/recent.json (default ~/.config/varn-node/recent.json):
//
//   { "format": "varn-node-recent", "version": 1, "files": ["/abs/one.varn", "/abs/two.varn"] }
//
// Most recent first, at most RecentFiles::MaxCount, absolute paths, no duplicates.
#pragma once

#include <string>
#include <vector>

namespace app
{

struct RecentFiles
{
    static constexpr int MaxCount = 10;

    std::string file;                // where the list is kept; empty: kept for this run only
    std::vector<std::string> paths;  // most recent first
    std::string lastError;           // why the last load or save failed, one line; empty after success

    // The default place of the list, from the environment; empty when neither XDG_CONFIG_HOME
    // (absolute) nor HOME is set.
    static std::string defaultFile();

    // Replaces paths with the list in `file`. A missing file is an empty list. A file that fails
    // any check (not a regular file, over 1 MiB, not JSON, another format or a newer version, a
    // field of the wrong type, an entry that is not an absolute path) leaves paths empty and
    // returns false with lastError set; the broken file is left as it is until the next save.
    // Duplicates are dropped and the list cut to MaxCount.
    bool load();

    // Puts path (made absolute) first, dropping an older entry of it and the oldest beyond
    // MaxCount, then saves. Re-reads the file first, so that two running programs do not undo each
    // other's entries. A path that could not be shown as it is (invalid UTF-8, control
    // characters, backslashes) is not recorded.
    bool add(const std::string& path);

    // Drops path from the list and saves.
    bool remove(const std::string& path);

    // Writes the list atomically, creating the folder. False with lastError set on failure.
    bool save();
};

// Checks and parses the text of a recent-files list. On failure returns false, sets *err and
// leaves out empty.
bool parseRecentFiles(const std::string& text, std::vector<std::string>& out, std::string* err);

// The text of a recent-files list, two-space indented, ending in a newline.
std::string formatRecentFiles(const std::vector<std::string>& paths);

} // namespace app
