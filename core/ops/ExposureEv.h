// ExposureEv.h: exposure in stops on linear light: sRGB decoded, scaled by 2^stops, clipped at
// white and encoded again.
#pragma once

#include <string>

#include "core/Adjust.h"
#include "core/Kind.h"

namespace core
{

// The sRGB transfer curve of IEC 61966-2-1, on 0-1.
double srgbToLinear(double c);
double linearToSrgb(double l);

Lut exposureEvTable(double stops);
// The three tables, false with *error set for stops that are not a finite number.
bool exposureEvTables(double stops, ChannelLuts* luts, std::string* error);
EvalResult exposureEv(const ImagePtr& in, double stops, const EvalContext& ctx);

} // namespace core
