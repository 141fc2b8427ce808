#include "core/ops/Gamma.h"

#include <cmath>

#include "core/ops/Ops.h"
#include "core/ops/Pixelwise.h"

namespace core
{

Lut gammaTable(double g)
{
    Lut lut;
    for (int v = 0; v < 256; ++v)
        lut.v[v] = roundSample(255.0 * std::pow(v / 255.0, 1.0 / g));
    return lut;
}

EvalResult gamma(const ImagePtr& in, double g, const EvalContext& ctx)
{
    if (!(g > 0.0) || !std::isfinite(g))
        return {{}, "gamma must be above 0"};
    return applyTables(in, sameLuts(gammaTable(g)), ctx);
}

namespace
{
EvalResult evaluate(const std::vector<ImagePtr>& inputs, const Params& params, const EvalContext& ctx)
{
    return gamma(firstInput(inputs), params.number("gamma"), ctx);
}
} // namespace

const KindDecl& gammaKind()
{
    static const KindDecl kind =
        oneImageKind("gamma", "Gamma", "Color", {ParamDecl::Float("gamma", "Gamma", 0.1, 10.0, 1.0, 0.01)},
                     &evaluate, 1.0);
    return kind;
}

} // namespace core
