#include "core/Orientation.h"

#include <libexif/exif-data.h>

#include "core/ImageFile.h"

#include <cstdlib>
#include <utility>

namespace core
{

int jpegOrientation(const uint8_t* data, size_t size)
{
    if (size < 4 || size > (size_t)0xFFFFFFFFu)
        return 1;
    ExifData* exif = exif_data_new_from_data(data, (unsigned int)size);
    if (!exif)
        return 1;
    int orientation = 1;
    // The tag belongs to the main image's directory (IFD0); a thumbnail's does not count.
    if (ExifEntry* e = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION))
        if (e->format == EXIF_FORMAT_SHORT && e->components >= 1 && e->data && e->size >= 2)
        {
            const int v = exif_get_short(e->data, exif_data_get_byte_order(exif));
            if (v >= 1 && v <= 8)
                orientation = v;
        }
    exif_data_unref(exif);
    return orientation;
}

namespace
{
inline void swapPixel(uint32_t* a, uint32_t* b) { std::swap(*a, *b); }
} // namespace

bool orient(uint8_t*& pixels, int& w, int& h, int orientation)
{
    if (orientation < 2 || orientation > 8 || !pixels || w <= 0 || h <= 0)
        return true;
    const size_t W = (size_t)w, H = (size_t)h;
    // Pixels are 4 bytes: moved as 32-bit words (the buffer comes from malloc, so it is aligned).
    uint32_t* src = reinterpret_cast<uint32_t*>(pixels);
    if (orientation <= 4)
    {
        if (orientation == 2 || orientation == 3)
            for (size_t y = 0; y < H; ++y)
                for (size_t x = 0; x < W / 2; ++x)
                    swapPixel(&src[y * W + x], &src[y * W + W - 1 - x]);
        if (orientation == 3 || orientation == 4)
            for (size_t y = 0; y < H / 2; ++y)
                for (size_t x = 0; x < W; ++x)
                    swapPixel(&src[y * W + x], &src[(H - 1 - y) * W + x]);
        return true;
    }
    // The decoder's allocator is malloc-compatible: release() frees either buffer the same way.
    uint32_t* dst = static_cast<uint32_t*>(std::malloc(W * H * 4));
    if (!dst)
        return false;
    // Output is H wide and W high; output pixel (x, y) comes from input (sx, sy). In tiles, so
    // that the column-wise reads stay in cache on large photos.
    const size_t OW = H, OH = W, tile = 64;
    for (size_t ty = 0; ty < OH; ty += tile)
        for (size_t tx = 0; tx < OW; tx += tile)
            for (size_t y = ty; y < OH && y < ty + tile; ++y)
                for (size_t x = tx; x < OW && x < tx + tile; ++x)
                {
                    size_t sx = 0, sy = 0;
                    switch (orientation)
                    {
                    case 5: sx = y, sy = x; break;
                    case 6: sx = y, sy = H - 1 - x; break;
                    case 7: sx = W - 1 - y, sy = H - 1 - x; break;
                    default: sx = W - 1 - y, sy = x; break;  // 8
                    }
                    dst[y * OW + x] = src[sy * W + sx];
                }
    release(pixels);
    pixels = reinterpret_cast<uint8_t*>(dst);
    std::swap(w, h);
    return true;
}

} // namespace core
