// Crop.h: the kernel of the "crop" kind.
#pragma once

#include <string>

#include "core/Image.h"
#include "core/Kind.h"

namespace core
{

// The part of src from (x, y) of width x height pixels (0 = to the right or bottom edge),
// clipped to the image. An empty part fails with "the crop lies outside the W × H image".
ImagePtr crop(const Image& src, int64_t x, int64_t y, int64_t width, int64_t height, const EvalContext& ctx,
              std::string* error);

} // namespace core
