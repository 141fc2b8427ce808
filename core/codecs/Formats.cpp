// What this program reads: stb_image's formats, and WebP, TIFF, HEIC and AVIF through their
// libraries (HEIC and AVIF only when libheif was built with a decoder for them).
#include "core/codecs/CodecsInternal.h"

namespace core
{

namespace
{
bool heicReadable() { return codecs::heifReads(false); }
bool avifReadable() { return codecs::heifReads(true); }
} // namespace

const std::string& readableFormats()
{
    static const std::string text = std::string("PNG, JPEG, WebP, TIFF, ") + (heicReadable() ? "HEIC, " : "") +
                                    (avifReadable() ? "AVIF, " : "") + "GIF, BMP, TGA, PSD, HDR, PNM, PIC";
    return text;
}

const std::vector<std::string>& readableExtensions()
{
    static const std::vector<std::string> list = [] {
        std::vector<std::string> l = {"png", "jpg", "jpeg", "jpe", "webp", "tif", "tiff"};
        if (heicReadable())
            l.insert(l.end(), {"heic", "heif"});
        if (avifReadable())
            l.push_back("avif");
        l.insert(l.end(), {"gif", "bmp", "tga", "psd", "hdr", "pnm", "ppm", "pgm", "pic"});
        return l;
    }();
    return list;
}

const std::vector<std::string>& writableExtensions()
{
    static const std::vector<std::string> list = {"png", "jpg", "jpeg", "webp", "tif", "tiff", "bmp", "tga"};
    return list;
}

namespace codecs
{
bool claimedSize(const uint8_t* data, size_t size, int* width, int* height)
{
    if (isWebp(data, size))
        return webpSize(data, size, width, height);
    if (isTiff(data, size))
        return tiffSize(data, size, width, height);
    if (isHeif(data, size))
        return heifSize(data, size, width, height);
    return false;
}
} // namespace codecs

} // namespace core
