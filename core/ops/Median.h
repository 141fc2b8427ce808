// Median.h: the kernel of the "median" kind.
#pragma once

#include <string>

#include "core/Image.h"
#include "core/Kind.h"

namespace core
{

// Each of R, G and B replaced by the median of its (2 radius + 1)² window, borders replicating the
// edge pixel; alpha passes unchanged. radius >= 1. Null when cancelled or refused (the reason in
// *error).
ImagePtr median(const Image& src, int radius, const EvalContext& ctx, std::string* error);

} // namespace core
