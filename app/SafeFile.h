// SafeFile.h: files people keep, written so that a crash or a full disk never leaves half a file,
// and read so that a FIFO, a device or a huge file can neither hang nor exhaust the program.
#pragma once

#include <string>

namespace app
{

// Writes bytes to path atomically: a temporary file in the same folder, flushed and fsync'ed,
// then renamed over path (and the folder fsync'ed). On failure returns false, sets *err (if given)
// to one line saying why, removes the temporary file and leaves an existing path untouched.
bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string* err);

// Reads the whole of path into out when it is a regular file of at most maxBytes. Opens without
// blocking and checks the opened descriptor, so a path swapped for a FIFO cannot hang. On failure
// returns false, leaves out empty and sets *err (if given). A missing file sets *missing to true.
bool readRegularFile(const std::string& path, size_t maxBytes, std::string& out, std::string* err,
                     bool* missing = nullptr);

// Creates folder and its missing parents (mode 0700 for new ones). True when it exists afterwards.
bool makeFolders(const std::string& folder, std::string* err);

// Removes path if it exists. True when it is gone afterwards.
bool removeFile(const std::string& path);

// $<var> when it holds an absolute path (relative ones are to be ignored), else $HOME/<fallback>;
// empty when neither is usable. For the XDG base folders, e.g. ("XDG_CONFIG_HOME", ".config").
std::string xdgFolder(const char* var, const char* fallback);

// The folder part of path ("." when there is none).
std::string folderOf(const std::string& path);

} // namespace app
