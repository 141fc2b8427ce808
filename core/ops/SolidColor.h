// SolidColor.h: the kernel of the "solid-color" kind.
#pragma once

#include <string>

#include "core/Image.h"
#include "core/Kind.h"

namespace core
{

// A width x height image of one colour. Null when refused (the reason in *error) or cancelled.
ImagePtr solidColor(int width, int height, Color color, const EvalContext& ctx, std::string* error);

} // namespace core
