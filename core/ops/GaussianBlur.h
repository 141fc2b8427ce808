// GaussianBlur.h: the kernel of the "gaussian-blur" kind.
#pragma once

#include <string>

#include "core/Image.h"
#include "core/Kind.h"

namespace core
{

// src blurred with a Gaussian of this sigma in pixels (0 gives src unchanged), borders reflected
// without repeating the edge pixel; colours premultiplied by alpha where there is transparency.
// Null when cancelled or refused (the reason in *error).
ImagePtr gaussianBlur(const Image& src, double sigma, const EvalContext& ctx, std::string* error);

} // namespace core
