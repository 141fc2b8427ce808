#include "core/ops/ExposureEv.h"

#include <algorithm>
#include <cmath>

#include "core/ops/Ops.h"
#include "core/ops/Pixelwise.h"

namespace core
{

double srgbToLinear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double linearToSrgb(double l)
{
    return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
}

Lut exposureEvTable(double stops)
{
    const double gain = std::exp2(stops);
    Lut lut;
    for (int v = 0; v < 256; ++v)
        lut.v[v] = roundSample(255.0 * linearToSrgb(std::min(1.0, srgbToLinear(v / 255.0) * gain)));
    return lut;
}

EvalResult exposureEv(const ImagePtr& in, double stops, const EvalContext& ctx)
{
    if (!std::isfinite(stops))
        return {{}, "stops must be a finite number"};
    return applyTables(in, sameLuts(exposureEvTable(stops)), ctx);
}

namespace
{
EvalResult evaluate(const std::vector<ImagePtr>& inputs, const Params& params, const EvalContext& ctx)
{
    return exposureEv(firstInput(inputs), params.number("stops"), ctx);
}
} // namespace

const KindDecl& exposureEvKind()
{
    static const KindDecl kind = oneImageKind("exposure-ev", "Exposure (EV)", "Color",
                                              {ParamDecl::Float("stops", "Stops", -10.0, 10.0, 0.0, 0.05, "EV")},
                                              &evaluate, 1.0);
    return kind;
}

} // namespace core
