// Rotate.h: the kernel of the "rotate" kind.
#pragma once

#include <string>

#include "core/Image.h"
#include "core/Kind.h"

namespace core
{

// src turned clockwise by quarterTurns * 90 degrees, then mirrored left to right and/or top to
// bottom: exact pixel moves. Null when cancelled or refused (the reason in *error).
ImagePtr rotate(const Image& src, int quarterTurns, bool flipHorizontal, bool flipVertical, const EvalContext& ctx,
                std::string* error);

} // namespace core
