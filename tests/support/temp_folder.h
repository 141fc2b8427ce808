// Scratch folders and whole-file reads and writes for tests that work with files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace support
{

// A fresh folder under the system's temporary folder (TMPDIR, else /tmp), made by the
// constructor (path stays empty when that fails) and removed with everything in it by the
// destructor, even parts a test made unreadable.
struct TempFolder
{
    explicit TempFolder(const std::string& prefix = "varn-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // A path in the folder.
    std::string operator/(const std::string& name) const { return path + "/" + name; }

    std::string path;
};

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);
// Makes bytes the whole content of path, making its folders as needed; false when it cannot.
bool writeFile(const std::string& path, std::string_view bytes);
// The names in a folder, sorted, without "." and ".."; empty when it cannot be read.
std::vector<std::string> entries(const std::string& folder);

} // namespace support
