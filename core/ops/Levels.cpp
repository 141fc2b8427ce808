// Levels: t = clamp((v - in-black) / (in-white - in-black), 0, 1), a step at in-black when the
// input range is empty or reversed; v' = out-black + (out-white - out-black) * t^(1/gamma).
#include "core/ops/Levels.h"

#include <algorithm>
#include <cmath>

#include "core/ops/Ops.h"
#include "core/ops/Pixelwise.h"

namespace core
{

// Needs a gamma above 0, since 1 / gamma is the exponent; levelsTables checks this, a direct
// caller has to.
Lut levelsTable(const LevelsParams& p)
{
    Lut lut;
    for (int v = 0; v < 256; ++v)
    {
        double t;
        // The division only runs when the divisor is at least 1. With black 50 and white 200, v =
        // 125 gives 0.5, and v = 20 gives -0.2, clamped to 0.
        if (p.inWhite > p.inBlack)
            t = std::clamp(double(v - p.inBlack) / double(p.inWhite - p.inBlack), 0.0, 1.0);
        else
            t = v >= p.inBlack ? 1.0 : 0.0;
        // As t stays in 0 to 1, the result lies between the two output points. They may be
        // reversed: outBlack 255, outWhite 0, gamma 2 and t = 0.25 give 255 - 255 * 0.5 = 127.5
        // before rounding.
        lut.v[v] = roundSample(p.outBlack + double(p.outWhite - p.outBlack) * std::pow(t, 1.0 / p.gamma));
    }
    return lut;
}

bool levelsTables(const LevelsParams& p, ChannelLuts* luts, std::string* error)
{
    // NaN fails the comparison and is refused too. The black and white points need no check here,
    // because levelsTable handles them in either order.
    if (!(p.gamma > 0.0) || !std::isfinite(p.gamma))
    {
        *error = "gamma must be above 0";
        return false;
    }
    *luts = sameLuts(levelsTable(p));
    return true;
}

EvalResult levels(const ImagePtr& in, const LevelsParams& p, const EvalContext& ctx)
{
    ChannelLuts luts;
    std::string error;
    const bool made = levelsTables(p, &luts, &error);
    return tablesResult(in, made, luts, error, ctx);
}

namespace
{
// The names read here must match those declared in levelsKind.
bool levelsParamTables(const Params& params, ChannelLuts* luts, std::string* error)
{
    LevelsParams p;
    p.inBlack = int(params.integer("in-black"));
    p.inWhite = int(params.integer("in-white"));
    p.gamma = params.number("gamma");
    p.outBlack = int(params.integer("out-black"));
    p.outWhite = int(params.integer("out-white"));
    return levelsTables(p, luts, error);
}

EvalResult evaluateLevels(const std::vector<ImagePtr>& inputs, const Params& params, const EvalContext& ctx)
{
    return evaluateTables(&levelsParamTables, inputs, params, ctx);
}
} // namespace

const KindDecl& levelsKind()
{
    // Built on the first call and kept, so later calls return the same object.
    static const KindDecl kind = tableKind("levels", "Levels",
                                              {
                                                  ParamDecl::Int("in-black", "In black", 0, 255, 0),
                                                  ParamDecl::Int("in-white", "In white", 0, 255, 255),
                                                  ParamDecl::Float("gamma", "Gamma", 0.1, 10.0, 1.0, 0.01),
                                                  ParamDecl::Int("out-black", "Out black", 0, 255, 0),
                                                  ParamDecl::Int("out-white", "Out white", 0, 255, 255),
                                              },
                                              &evaluateLevels, &levelsParamTables);
    return kind;
}

} // namespace core
