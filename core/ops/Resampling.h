// Resampling.h: the filters of Resize and the separable resampler that applies them.
#pragma once

#include <vector>

#include "core/Image.h"
#include "core/Kind.h"

namespace core
{

enum class ResampleFilter
{
    Area,     // each output pixel the mean of the input area it covers (enlarging: of the 1 or 2 it overlaps)
    Nearest,  // the input pixel at floor(i * size / n)
    Linear,   // 2 taps, the centres of pixels aligned
    Cubic,    // 4 taps, Keys' cubic with a = -0.75
    Lanczos,  // 8 taps, sinc(x) sinc(x / 4)
};

// For each of n output pixels along an axis of `size` input pixels: the input pixels it is made
// of, a run of `taps` from first[i] (within the input), with their weights (summing to 1).
// Samples beyond the input take the edge pixel's value.
struct Taps
{
    int taps = 0;
    std::vector<int> first;
    std::vector<float> weights;  // taps per output pixel
};
Taps resampleTaps(int size, int n, ResampleFilter filter);

// dst (its size chosen) filled from src through `filter` across and down. Colours are
// interpolated premultiplied by alpha where any pixel an output pixel is made of is transparent.
// Runs over the program's pool in row blocks; false when cancelled.
bool resample(const Image& src, const Image& dst, ResampleFilter filter, const EvalContext& ctx);

} // namespace core
