// The older entry point for writing images from raw samples; writeImageFile (core/codecs/Codecs.h)
// does the work.
#pragma once

#include <cstdint>
#include <string>

#include "core/codecs/Codecs.h"

namespace core
{

// Writes width x height pixels of `channels` (1 to 4) interleaved 8-bit samples, rows top first,
// as writeImageFile does with default options but `quality`, and without metadata.
bool saveImage(const std::string& path, const uint8_t* pixels, int width, int height, int channels, int quality,
               std::string* error);

} // namespace core
