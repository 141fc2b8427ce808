// ExposureEv.h: exposure in stops on linear light: sRGB decoded, scaled by 2^stops, clipped at
// white and encoded again.
#pragma once

#include "core/Adjust.h"
#include "core/Kind.h"

namespace core
{

// The sRGB transfer curve of IEC 61966-2-1, on 0-1.
double srgbToLinear(double c);
double linearToSrgb(double l);

Lut exposureEvTable(double stops);
EvalResult exposureEv(const ImagePtr& in, double stops, const EvalContext& ctx);

} // namespace core
