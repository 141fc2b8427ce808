// Gamma.h: the gamma kernel, v' = 255 * (v / 255)^(1 / gamma).
#pragma once

#include <string>

#include "core/Adjust.h"
#include "core/Kind.h"

namespace core
{

Lut gammaTable(double gamma);
// The three tables, false with *error set for a gamma not above 0.
bool gammaTables(double gamma, ChannelLuts* luts, std::string* error);
// gamma above 0.
EvalResult gamma(const ImagePtr& in, double gamma, const EvalContext& ctx);

} // namespace core
