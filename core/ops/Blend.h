// Blend.h: the kernel of the "blend" kind.
#pragma once

#include <string>

#include "core/Image.h"
#include "core/Kind.h"

namespace core
{

enum class BlendMode
{
    Normal,
    Multiply,
    Screen,
    Overlay,
    Darken,
    Lighten,
    Add,
    Subtract,
    Difference,
};

// The separable blend function B(Cb, Cs) of the mode, colours in 0-1.
double blendChannel(BlendMode mode, double cb, double cs);

// top composited over base (source-over) through the mode, at base's size with top at its
// top-left corner; top's alpha scaled by opacity / 100 and by the mask's luminance / 255 (when
// there is a mask, which must have base's size). Null when cancelled or refused (the reason in
// *error).
ImagePtr blend(const Image& base, const Image& top, const Image* mask, BlendMode mode, double opacity,
               const EvalContext& ctx, std::string* error);

} // namespace core
