// Threshold.h: white where the luminance reaches the level, black elsewhere.
#pragma once

#include "core/Kind.h"

namespace core
{

// R, G, B = 255 where the exact Rec. 709 luminance is at least `level`, else 0; alpha kept.
EvalResult threshold(const ImagePtr& in, int level, const EvalContext& ctx);

} // namespace core
