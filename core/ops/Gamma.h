// Gamma.h: the gamma kernel, v' = 255 * (v / 255)^(1 / gamma).
#pragma once

#include "core/Adjust.h"
#include "core/Kind.h"

namespace core
{

Lut gammaTable(double gamma);
// gamma above 0.
EvalResult gamma(const ImagePtr& in, double gamma, const EvalContext& ctx);

} // namespace core
