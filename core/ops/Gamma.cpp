/*
 * Builds one 256-entry table for a gamma value and uses it for R, G and B alike. The direct call
 * and the evaluation from parameters both reach gammaTables, which checks the gamma before a table
 * is made.
 */
#include "core/ops/Gamma.h"

#include <cmath>

#include "core/ops/Ops.h"
#include "core/ops/Pixelwise.h"

namespace core
{

Lut gammaTable(double g)
{
    Lut lut;
    // With g = 2, v = 64 gives 255 * sqrt(64 / 255), about 127.7 before rounding; 0 and 255 map to
    // themselves.
    for (int v = 0; v < 256; ++v)
        lut.v[v] = roundSample(255.0 * std::pow(v / 255.0, 1.0 / g));
    return lut;
}

bool gammaTables(double g, ChannelLuts* luts, std::string* error)
{
    // The negated comparison also refuses NaN, which g <= 0.0 would let by.
    if (!(g > 0.0) || !std::isfinite(g))
    {
        *error = "gamma must be above 0";
        return false;
    }
    *luts = sameLuts(gammaTable(g));
    return true;
}

EvalResult gamma(const ImagePtr& in, double g, const EvalContext& ctx)
{
    ChannelLuts luts;
    std::string error;
    const bool made = gammaTables(g, &luts, &error);
    return tablesResult(in, made, luts, error, ctx);
}

namespace
{
bool gammaParamTables(const Params& params, ChannelLuts* luts, std::string* error)
{
    return gammaTables(params.number("gamma"), luts, error);
}

EvalResult evaluateGamma(const std::vector<ImagePtr>& inputs, const Params& params, const EvalContext& ctx)
{
    return evaluateTables(&gammaParamTables, inputs, params, ctx);
}
} // namespace

const KindDecl& gammaKind()
{
    static const KindDecl kind =
        tableKind("gamma", "Gamma", {ParamDecl::Float("gamma", "Gamma", 0.1, 10.0, 1.0, 0.01)}, &evaluateGamma, &gammaParamTables);
    return kind;
}

} // namespace core
