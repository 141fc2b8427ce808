// Crop.h: the kernel of the "crop" kind.
#pragma once

#include <string>

#include "core/Image.h"
#include "core/Kind.h"

namespace core
{

// The pixels [x0, x1) x [y0, y1) that a crop of (x, y, width, height) selects on a
// imageWidth x imageHeight image, clipped to it; empty (x1 <= x0 or y1 <= y0) when it lies outside.
struct CropBounds
{
    int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};
CropBounds cropBounds(int64_t x, int64_t y, int64_t width, int64_t height, int64_t imageWidth, int64_t imageHeight);

// The part of src from (x, y) of width x height pixels (0 = to the right or bottom edge),
// clipped to the image. An empty part fails with "the crop lies outside the W × H image".
ImagePtr crop(const Image& src, int64_t x, int64_t y, int64_t width, int64_t height, const EvalContext& ctx,
              std::string* error);

} // namespace core
