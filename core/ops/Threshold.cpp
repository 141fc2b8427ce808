/*
 * Turns an image into pure black and white by comparing each pixel's weighted brightness with a
 * level. The node's evaluator clamps the level and calls the kernel, which scales it once and
 * compares in integers for each pixel.
 */
#include "core/ops/Threshold.h"

#include "core/ops/Luminance.h"
#include "core/ops/Ops.h"
#include "core/ops/Pixelwise.h"

namespace core
{

EvalResult threshold(const ImagePtr& in, int level, const EvalContext& ctx)
{
    // Y >= level compared without rounding Y: both sides times the scale. A level below 0 is
    // everywhere reached (the bound is then 0).
    const uint32_t bound = level > 0 ? uint32_t(level) * kLuma709Scale : 0u;
    return mapPixels(in, ctx, 2, [bound](const uint8_t* src, uint8_t* dst, size_t pixels) {
        for (size_t i = 0; i < pixels; ++i)
        {
            const uint8_t* p = src + 4 * i;
            const uint8_t v = luma709Scaled(p[0], p[1], p[2]) >= bound ? 255 : 0;
            uint8_t* q = dst + 4 * i;
            q[0] = q[1] = q[2] = v;
            q[3] = p[3];
        }
    });
}

namespace
{
EvalResult evaluateThreshold(const std::vector<ImagePtr>& inputs, const Params& params, const EvalContext& ctx)
{
    const int64_t level = params.integer("level");
    // Clamped while still 64 bits wide, so a huge value cannot wrap in the cast to int: -5 becomes
    // 0 and 300 becomes 256, one above the largest sample.
    return threshold(firstInput(inputs), int(level < 0 ? 0 : level > 256 ? 256 : level), ctx);
}
} // namespace

const KindDecl& thresholdKind()
{
    static const KindDecl kind = oneImageKind("threshold", "Threshold", "Color",
                                              {ParamDecl::Int("level", "Level", 0, 255, 128)}, &evaluateThreshold, 1.5);
    return kind;
}

} // namespace core
