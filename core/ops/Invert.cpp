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
EvalResult evaluate(const std::vector<ImagePtr>& inputs, const Params&, const EvalContext& ctx)
{
    return invert(firstInput(inputs), ctx);
}
} // namespace

const KindDecl& invertKind()
{
    static const KindDecl kind = oneImageKind("invert", "Invert", "Color", {}, &evaluate, 1.0);
    return kind;
}

} // namespace core
