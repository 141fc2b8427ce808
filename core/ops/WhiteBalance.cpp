/*
 * Removes a colour cast by scaling red, green and blue separately. The neutral colour gives three
 * gains, the gains fill one 256-entry table per channel, and the tables are applied to the image.
 * The direct call and the node's evaluator share the same table builder.
 */
#include "core/ops/WhiteBalance.h"

#include "core/ops/Ops.h"
#include "core/ops/Pixelwise.h"

namespace core
{

void whiteBalanceGains(Color neutral, double gains[3])
{
    const double n[3] = {neutral.r > 0 ? double(neutral.r) : 1.0, neutral.g > 0 ? double(neutral.g) : 1.0,
                         neutral.b > 0 ? double(neutral.b) : 1.0};
    // For a neutral of 100, 150, 200 the mean is 150 and the gains are 1.5, 1 and 0.75, which
    // bring all three channels to 150.
    const double m = (n[0] + n[1] + n[2]) / 3.0;
    for (int c = 0; c < 3; ++c)
        gains[c] = m / n[c];
}

ChannelLuts whiteBalanceTables(Color neutral)
{
    double gains[3];
    whiteBalanceGains(neutral, gains);
    ChannelLuts luts;
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v)
            luts.c[c].v[v] = roundSample(v * gains[c]);
    return luts;
}

EvalResult whiteBalance(const ImagePtr& in, Color neutral, const EvalContext& ctx)
{
    return applyTables(in, whiteBalanceTables(neutral), ctx);
}

namespace
{
// Any colour yields valid tables, so this cannot fail and leaves the error argument unnamed.
bool whiteBalanceParamTables(const Params& params, ChannelLuts* luts, std::string*)
{
    *luts = whiteBalanceTables(params.color("neutral"));
    return true;
}

EvalResult evaluateWhiteBalance(const std::vector<ImagePtr>& inputs, const Params& params, const EvalContext& ctx)
{
    return evaluateTables(&whiteBalanceParamTables, inputs, params, ctx);
}
} // namespace

const KindDecl& whiteBalanceKind()
{
    static const KindDecl kind = tableKind("white-balance", "White Balance",
                                              {ParamDecl::Rgb("neutral", "Neutral", Color{128, 128, 128, 255})},
                                              &evaluateWhiteBalance, &whiteBalanceParamTables);
    return kind;
}

} // namespace core
