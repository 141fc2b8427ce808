// HueSaturation.h: hue turned, saturation scaled and lightness moved in HSL (the hexcone model of
// Python's colorsys.rgb_to_hls / hls_to_rgb).
#pragma once

#include "core/Kind.h"
#include "core/ThreadPool.h"

namespace core
{

struct HueSaturationParams
{
    double hue = 0;         // degrees, -180-180
    double saturation = 0;  // percent, -100-100
    double lightness = 0;   // percent, -100-100
};

EvalResult hueSaturation(const ImagePtr& in, const HueSaturationParams& p, const EvalContext& ctx,
                         ThreadPool& pool = threadPool());

namespace detail
{
// The pass over whole pixels with the processor's widest vectors (avx2 false: the portable build
// of the same code; the results are the same).
void hueSaturationPixels(const HueSaturationParams& p, const uint8_t* src, uint8_t* dst, size_t pixels,
                         bool avx2);
bool hueSaturationAvx2Supported();
} // namespace detail

} // namespace core
