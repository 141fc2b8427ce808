// Invert.h: the invert kernel, v' = 255 - v.
#pragma once

#include "core/Adjust.h"
#include "core/Kind.h"
#include "core/ThreadPool.h"

namespace core
{

Lut invertTable();
EvalResult invert(const ImagePtr& in, const EvalContext& ctx, ThreadPool& pool = threadPool());

} // namespace core
