/*
 * Maps each sample v to 255 - v through one table used for R, G and B. The direct call and the
 * evaluation from parameters both take their tables from invertTable.
 */
#include "core/ops/Invert.h"

#include "core/ops/Ops.h"
#include "core/ops/Pixelwise.h"

namespace core
{

Lut invertTable()
{
    Lut lut;
    for (int v = 0; v < 256; ++v)
        lut.v[v] = uint8_t(255 - v);
    return lut;
}

EvalResult invert(const ImagePtr& in, const EvalContext& ctx)
{
    return applyTables(in, sameLuts(invertTable()), ctx);
}

namespace
{
bool invertParamTables(const Params&, ChannelLuts* luts, std::string*)
{
    *luts = sameLuts(invertTable());
    // There is no parameter to refuse, so the error string is left alone.
    return true;
}

EvalResult evaluateInvert(const std::vector<ImagePtr>& inputs, const Params& params, const EvalContext& ctx)
{
    return evaluateTables(&invertParamTables, inputs, params, ctx);
}
} // namespace

const KindDecl& invertKind()
{
    static const KindDecl kind = tableKind("invert", "Invert", {}, &evaluateInvert, &invertParamTables);
    return kind;
}

} // namespace core
