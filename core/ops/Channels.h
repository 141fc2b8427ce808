// Channels.h: the kernels of the "split-channels" and "merge-channels" kinds.
#pragma once

#include <array>
#include <string>

#include "core/Image.h"
#include "core/Kind.h"

namespace core
{

// Four grey images of src's size, one per channel (R, G, B, A): R = G = B = that channel, alpha
// 255. Empty when cancelled or refused (the reason in *error).
std::array<ImagePtr, 4> splitChannels(const Image& src, const EvalContext& ctx, std::string* error);

// One image whose R, G, B and A are the red channels of the four inputs (null: 0 for a colour,
// 255 for alpha). Every input given must have the size of the first; the message names the
// sizes otherwise. Null when nothing is given, when cancelled or refused (the reason in *error).
ImagePtr mergeChannels(const std::array<const Image*, 4>& inputs, const EvalContext& ctx, std::string* error);

} // namespace core
