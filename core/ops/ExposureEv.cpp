/*
 * Builds one 256-entry table for an exposure change and uses it for all three colour channels.
 * Each entry is decoded to linear light, multiplied by the gain, capped at 1 and encoded again.
 * Direct calls and the registered kind both go through exposureEvTables, which refuses unusable
 * stops first.
 */
#include "core/ops/ExposureEv.h"

#include <algorithm>
#include <cmath>

#include "core/ops/Ops.h"
#include "core/ops/Pixelwise.h"

namespace core
{

double srgbToLinear(double c)
{
    // The linear part near black matches linearToSrgb's: 0.04045 / 12.92 is about 0.0031308, the
    // threshold used there.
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
    // The cap comes before encoding: at 1 stop, v = 188 decodes to about 0.503, doubles to 1.006,
    // is cut to 1 and gives 255.
    for (int v = 0; v < 256; ++v)
        lut.v[v] = roundSample(255.0 * linearToSrgb(std::min(1.0, srgbToLinear(v / 255.0) * gain)));
    return lut;
}

bool exposureEvTables(double stops, ChannelLuts* luts, std::string* error)
{
    // Checked before exp2, as an infinite gain times the 0 of black would be NaN.
    if (!std::isfinite(stops))
    {
        *error = "stops must be a finite number";
        return false;
    }
    *luts = sameLuts(exposureEvTable(stops));
    return true;
}

EvalResult exposureEv(const ImagePtr& in, double stops, const EvalContext& ctx)
{
    ChannelLuts luts;
    std::string error;
    const bool made = exposureEvTables(stops, &luts, &error);
    return tablesResult(in, made, luts, error, ctx);
}

namespace
{
bool exposureEvParamTables(const Params& params, ChannelLuts* luts, std::string* error)
{
    return exposureEvTables(params.number("stops"), luts, error);
}

EvalResult evaluateExposureEv(const std::vector<ImagePtr>& inputs, const Params& params, const EvalContext& ctx)
{
    return evaluateTables(&exposureEvParamTables, inputs, params, ctx);
}
} // namespace

const KindDecl& exposureEvKind()
{
    static const KindDecl kind = tableKind("exposure-ev", "Exposure (EV)",
                                              {ParamDecl::Float("stops", "Stops", -10.0, 10.0, 0.0, 0.05, "EV")},
                                              &evaluateExposureEv, &exposureEvParamTables);
    return kind;
}

} // namespace core
