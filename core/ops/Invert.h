// Invert.h: the invert kernel, v' = 255 - v.
#pragma once

#include "core/Adjust.h"
#include "core/Kind.h"

namespace core
{

Lut invertTable();
EvalResult invert(const ImagePtr& in, const EvalContext& ctx);

} // namespace core
