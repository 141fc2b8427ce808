#include "core/ImageWrite.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <vector>

#include "core/AtomicFile.h"

namespace core
{

const char* const kSaveFormats = "PNG (.png), JPEG (.jpg, .jpeg), BMP (.bmp), TGA (.tga)";

SaveFormat saveFormatOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return SaveFormat::Unsupported;
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    if (ext == "png")
        return SaveFormat::Png;
    if (ext == "jpg" || ext == "jpeg")
        return SaveFormat::Jpeg;
    if (ext == "bmp")
        return SaveFormat::Bmp;
    if (ext == "tga")
        return SaveFormat::Tga;
    return SaveFormat::Unsupported;
}

namespace
{
void appendTo(void* context, void* data, int size)
{
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), (size_t)size);
}

bool fail(std::string* error, std::string why)
{
    if (error)
        *error = std::move(why);
    return false;
}
} // namespace

bool saveImage(const std::string& path, const uint8_t* pixels, int width, int height, int channels, int quality,
               std::string* error)
{
    const SaveFormat format = saveFormatOf(path);
    if (format == SaveFormat::Unsupported)
        return fail(error, std::string("cannot save this file type; supported: ") + kSaveFormats);
    if (!pixels || width <= 0 || height <= 0 || channels < 1 || channels > 4)
        return fail(error, "no image to save");
    if ((int64_t)width * channels > INT_MAX || (int64_t)width * height * channels > INT_MAX)
        return fail(error, "image too large to save");

    // BMP has no grey-and-alpha layout (the encoder would drop the alpha): written as RGBA.
    std::vector<uint8_t> expanded;
    if (format == SaveFormat::Bmp && channels == 2)
    {
        expanded.resize((size_t)width * height * 4);
        for (size_t i = 0; i < (size_t)width * height; ++i)
        {
            expanded[i * 4] = expanded[i * 4 + 1] = expanded[i * 4 + 2] = pixels[i * 2];
            expanded[i * 4 + 3] = pixels[i * 2 + 1];
        }
        pixels = expanded.data();
        channels = 4;
    }

    std::string encoded;
    int ok = 0;
    switch (format)
    {
    case SaveFormat::Png: ok = stbi_write_png_to_func(appendTo, &encoded, width, height, channels, pixels, width * channels); break;
    case SaveFormat::Jpeg:
        ok = stbi_write_jpg_to_func(appendTo, &encoded, width, height, channels, pixels, std::clamp(quality, 1, 100));
        break;
    case SaveFormat::Bmp: ok = stbi_write_bmp_to_func(appendTo, &encoded, width, height, channels, pixels); break;
    case SaveFormat::Tga: ok = stbi_write_tga_to_func(appendTo, &encoded, width, height, channels, pixels); break;
    case SaveFormat::Unsupported: break;
    }
    if (!ok || encoded.empty())
        return fail(error, "the image could not be encoded");
    return writeFileAtomically(path, encoded, error);
}

} // namespace core
