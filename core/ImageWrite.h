// Writing images to files: the format follows the extension, the file is replaced atomically.
#pragma once

#include <cstdint>
#include <string>

namespace core
{

enum class SaveFormat
{
    Unsupported,
    Png,
    Jpeg,
    Bmp,
    Tga,
};

// The format a path's extension names (case does not matter): .png, .jpg or .jpeg, .bmp, .tga.
SaveFormat saveFormatOf(const std::string& path);

// "PNG (.png), JPEG (.jpg, .jpeg), BMP (.bmp), TGA (.tga)", for messages.
extern const char* const kSaveFormats;

constexpr int kDefaultJpegQuality = 92;

// Encodes width x height pixels of `channels` (1 to 4) interleaved 8-bit samples, rows top
// first, in the format of path's extension (JPEG at `quality`, 1 to 100, and without alpha),
// and replaces path with it through a temporary file in the same folder (fsync, rename). False
// with a one-line reason in *error when anything fails; path is then untouched and no temporary
// file is left behind.
bool saveImage(const std::string& path, const uint8_t* pixels, int width, int height, int channels, int quality,
               std::string* error);

} // namespace core
