/*
 * Counts the R, G, B and luminance values of an image. Small images are counted in one pass; with
 * several parts, each counts its own run of pixels, and the partial counts are summed after the
 * pool's run.
 */
#include "core/ops/Histogram.h"

#include <algorithm>
#include <vector>

#include "core/ops/Luminance.h"

namespace core
{

namespace
{
void countPixels(const uint8_t* p, size_t pixels, Histogram& h)
{
    for (size_t i = 0; i < pixels; ++i, p += 4)
    {
        ++h.bins[0][p[0]];
        ++h.bins[1][p[1]];
        ++h.bins[2][p[2]];
        ++h.bins[3][luma709(p[0], p[1], p[2])];
    }
}
} // namespace

Histogram histogram(const Image& image, ThreadPool& pool)
{
    Histogram h;
    if (image.width <= 0 || image.height <= 0 || !image.data())
        return h;
    // The pixels are walked as one run of 4 bytes each, which needs rows without gaps between
    // them.
    const size_t pixels = size_t(image.width) * size_t(image.height);
    const int parts = pixels >= (size_t(1) << 20) ? pool.size() : 1;
    if (parts == 1)
    {
        countPixels(image.data(), pixels, h);
        return h;
    }
    // One histogram per part, added up after: no counter is shared between threads.
    std::vector<Histogram> partial(static_cast<size_t>(parts));
    // Rounded up so that the parts cover every pixel: 10 pixels in 4 parts go 3, 3, 3, 1.
    const size_t chunk = (pixels + size_t(parts) - 1) / size_t(parts);
    pool.run(parts, [&](int i) {
        const size_t begin = size_t(i) * chunk;
        if (begin < pixels)
            countPixels(image.data() + 4 * begin, std::min(chunk, pixels - begin), partial[size_t(i)]);
    });
    for (const Histogram& p : partial)
        for (int c = 0; c < 4; ++c)
            for (int v = 0; v < 256; ++v)
                h.bins[c][v] += p.bins[c][v];
    return h;
}

} // namespace core
