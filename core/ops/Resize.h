// Resize.h: the kernel of the "resize" kind.
#pragma once

#include <string>

#include "core/Image.h"
#include "core/Kind.h"
#include "core/ops/Resampling.h"

namespace core
{

// The size a w x h image is resized to: width 0 keeps the aspect ratio from the height (the
// width becomes max(1, round(w * height / h))) and likewise; both 0 keep the size.
void resizedSize(int w, int h, int64_t width, int64_t height, int* outW, int* outH);

// src resized to width x height (the size rule above) through filter. Null when cancelled or
// refused (the reason in *error).
ImagePtr resize(const Image& src, int64_t width, int64_t height, ResampleFilter filter, const EvalContext& ctx,
                std::string* error);

} // namespace core
