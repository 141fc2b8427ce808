// HueSaturation.h: hue turned, saturation scaled and lightness moved in HSL (the hexcone model of
// Python's colorsys.rgb_to_hls / hls_to_rgb).
#pragma once

#include "core/Kind.h"
#include "core/ops/Pixels.h"

namespace core
{

struct HueSaturationParams
{
    double hue = 0;         // degrees, -180-180
    double saturation = 0;  // percent, -100-100
    double lightness = 0;   // percent, -100-100
};

EvalResult hueSaturation(const ImagePtr& in, const HueSaturationParams& p, const EvalContext& ctx);

namespace detail
{
// The pass over whole pixels: with AVX2 eight at a time, else the portable build of the same code
// (four at a time); the results agree but for a step at an exact half, now and then.
void hueSaturationPixels(const HueSaturationParams& p, const uint8_t* src, uint8_t* dst, size_t pixels,
                         Isa isa = kernelIsa());
} // namespace detail

} // namespace core
