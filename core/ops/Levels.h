// Levels.h: the levels kernel: input black and white points, a gamma, output black and white points.
#pragma once

#include <string>

#include "core/Adjust.h"
#include "core/Kind.h"

namespace core
{

struct LevelsParams
{
    int inBlack = 0;
    int inWhite = 255;
    double gamma = 1.0;  // above 0
    int outBlack = 0;
    int outWhite = 255;
};

// The table for one channel (the same for R, G and B).
Lut levelsTable(const LevelsParams& p);
// The three tables, false with *error set for a gamma not above 0.
bool levelsTables(const LevelsParams& p, ChannelLuts* luts, std::string* error);
EvalResult levels(const ImagePtr& in, const LevelsParams& p, const EvalContext& ctx);

} // namespace core
