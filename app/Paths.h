// Paths as text: made absolute and normal, their folders, and the home folder. Lexical only (no
// file system access but the working directory, so they never block and never fail), except
// realFolder().
#pragma once

#include <string>

namespace app
{

// $HOME when set and not empty, else "/".
std::string homeFolder();

// "~" and "~/..." name the home folder, as a person types them; anything else is returned as it is.
std::string expandHome(const std::string& path);

// path against the working directory, normalised ("a/./b/../c/" gives "<cwd>/a/c"); empty stays empty.
std::string absolutePath(const std::string& path);

// The absolute folder of a path ("/a/b/c.png" gives "/a/b", "/c.png" gives "/").
std::string folderOf(const std::string& path);

// The folder with every symbolic link in it resolved (realpath), as the system reads "../"
// from it; absolutePath(folder) when it cannot be resolved (it does not exist, say).
std::string realFolder(const std::string& folder);

} // namespace app
