// Histogram.h: how many pixels of an image have each value, per channel and for luminance; the
// curve editor shows it behind the curve and the Viewer beside the picture.
#pragma once

#include <cstdint>

#include "core/Image.h"
#include "core/ThreadPool.h"

namespace core
{

struct Histogram
{
    // bins[0..2][v]: pixels whose R, G or B is v; bins[3][v]: pixels whose Rec. 709 luminance,
    // rounded to nearest, is v. Every pixel counts, whatever its alpha.
    uint32_t bins[4][256] = {};
    const uint32_t* data() const { return &bins[0][0]; }
};

// Split over the pool from about a megapixel on.
Histogram histogram(const Image& image, ThreadPool& pool = threadPool());

} // namespace core
