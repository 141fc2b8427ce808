// The image files a soak loads.
#pragma once

#include <string>
#include <vector>

#include "image_files.h"

namespace soak
{

struct SoakFile
{
    std::string path;
    imagefiles::Bytes rgba;  // what Load Image must hold (empty for the unreadable ones)
    int width = 0, height = 0;
};

// Writes the soak's files into dir and returns them: lossless files of several formats, sizes and
// channel counts (some of equal byte count but other dimensions), a JPEG, and unreadable ones
// (garbage, a size claim beyond the limit, a missing file).
std::vector<SoakFile> imageFiles(const std::string& dir);

} // namespace soak
