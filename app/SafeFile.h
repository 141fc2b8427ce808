// SafeFile.h: the application's own small files (the recent-files list, the recovery copy): where
// they live, and reading one so that a FIFO, a device or a huge file can neither hang nor exhaust
// the program. Writing goes through the image core's writeFileAtomically (AtomicFile.h).
#pragma once

#include <string>

namespace app
{

// $<var> when it holds an absolute path (relative ones are to be ignored), else $HOME/<fallback>;
// empty when neither is usable. For the XDG base folders, e.g. ("XDG_CONFIG_HOME", ".config").
std::string xdgFolder(const char* var, const char* fallback);

// Reads the whole of path into out when it is a regular file of at most maxBytes, through one
// descriptor that never blocks. On failure returns false, leaves out empty and sets *err (if
// given) to one printable line naming the file. A missing file sets *missing (if given) to true.
bool readSmallFile(const std::string& path, size_t maxBytes, std::string& out, std::string* err,
                   bool* missing = nullptr);

// Creates folder and its missing parents (new ones get `mode` less the umask: private by default,
// for the application's own files). True when it exists afterwards.
bool makeFolders(const std::string& folder, std::string* err, unsigned mode = 0700);

// Removes path if it exists. True when it is gone afterwards.
bool removeFile(const std::string& path);

} // namespace app
