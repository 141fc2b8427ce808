// Gaussian.h: the separable Gaussian blur that Gaussian Blur and Sharpen share.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Image.h"
#include "core/Kind.h"

namespace core
{

// The normalised weights of a blur of this sigma (> 0): w[0] the centre, w[k] for the samples k
// away on either side, up to the radius ceil(3 sigma).
std::vector<float> gaussianHalfKernel(double sigma);

// One finished piece of a blurred row: `blurred` holds 4 floats (R, G, B, A in 0-255) for each of
// n pixels, premultiplied by alpha when `premultiplied` (the user may change them in place); src
// and dst point at the same pixels of the input and the output row.
using BlurRowFn = void (*)(float* blurred, bool premultiplied, const uint8_t* src, uint8_t* dst, int n,
                           const void* user);

// Blurs src with the weights of gaussianHalfKernel(sigma) across and then down, borders reflected
// without repeating the edge pixel, and hands every output row to emit (which writes dst, of
// src's size). Rows with transparency are blurred premultiplied by alpha; a row comes out
// premultiplied when any row it was blurred from had transparency. Runs over the program's pool
// in row blocks; false when cancelled.
bool separableGaussian(const Image& src, double sigma, const Image& dst, const EvalContext& ctx, BlurRowFn emit,
                       const void* user);

} // namespace core
