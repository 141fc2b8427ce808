// Sharpen.h: the kernel of the "sharpen" kind.
#pragma once

#include <string>

#include "core/Image.h"
#include "core/Kind.h"

namespace core
{

// The unsharp mask: d = v - blur(v) for R, G and B, blur being gaussianBlur's of sigma radius;
// v' = v + amount / 100 * d where |d| >= threshold, else v. Alpha passes unchanged. Null when
// cancelled or refused (the reason in *error).
ImagePtr sharpen(const Image& src, double amount, double radius, int threshold, const EvalContext& ctx,
                 std::string* error);

} // namespace core
