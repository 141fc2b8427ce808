// WhiteBalance.h: gains that make the picked neutral colour grey at its mean level.
#pragma once

#include "core/Adjust.h"
#include "core/Kind.h"

namespace core
{

// g_c = m / n_c with m the mean of the three; a channel of 0 counts as 1 (in the mean too), so
// a black neutral leaves the image as it is.
void whiteBalanceGains(Color neutral, double gains[3]);
ChannelLuts whiteBalanceTables(Color neutral);
EvalResult whiteBalance(const ImagePtr& in, Color neutral, const EvalContext& ctx);

} // namespace core
