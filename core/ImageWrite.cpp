/*
 * Wraps or expands raw interleaved 8-bit samples into an RGBA Image and hands it to
 * writeImageFile, whose result it returns; bad arguments end in false before that.
 */
#include "core/ImageWrite.h"

#include <climits>

namespace core
{

bool saveImage(const std::string& path, const uint8_t* pixels, int width, int height, int channels, int quality,
               std::string* error)
{
    if (!pixels || width <= 0 || height <= 0 || channels < 1 || channels > 4)
    {
        if (error)
            *error = "no image to save";
        return false;
    }
    std::string why;
    // Four-channel samples already have the layout needed, so the caller's buffer is used
    // directly. The empty deleter leaves its ownership with the caller.
    std::shared_ptr<Image> image = channels == 4 ? adoptImage(width, height, const_cast<uint8_t*>(pixels), [](uint8_t*) {})
                                                 : makeImage(width, height, &why);
    if (!image)
    {
        if (error)
            *error = why;
        return false;
    }
    if (channels != 4)
    {
        // Spread to RGBA: grey to R = G = B, a missing alpha to opaque.
        const size_t n = size_t(width) * size_t(height);
        uint8_t* out = image->data();
        for (size_t i = 0; i < n; ++i, out += 4)
        {
            const uint8_t* p = pixels + i * size_t(channels);
            out[0] = p[0];
            out[1] = channels >= 3 ? p[1] : p[0];
            out[2] = channels >= 3 ? p[2] : p[0];
            // Two channels mean grey plus alpha: samples 90, 128 become 90, 90, 90, 128.
            out[3] = channels == 2 ? p[1] : channels == 4 ? p[3] : 255;
        }
    }
    SaveOptions options;
    options.quality = quality;
    return writeImageFile(path, *image, options, error);
}

} // namespace core
