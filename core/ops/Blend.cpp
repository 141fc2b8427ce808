// Blend: the separable blend modes of the W3C's Compositing and Blending, and source-over
// compositing of the blended top over the base, in double precision, stored un-premultiplied.
#include "core/ops/Blend.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ops/Ops.h"
#include "core/ops/Luminance.h"
#include "core/ops/Pixels.h"
#include "core/ops/Pixelwise.h"

namespace core
{

namespace
{
// The order must match BlendMode, since evaluateBlend turns an index into this table straight into
// the enum value.
const char* const kModes[] = {"normal", "multiply", "screen", "overlay", "darken",
                              "lighten", "add", "subtract", "difference"};

// Reads the inputs by position (base, top, mask), so the vector must hold three entries even when
// the mask is null.
EvalResult evaluateBlend(const std::vector<ImagePtr>& in, const Params& p, const EvalContext& ctx)
{
    if (!in[0])
        return resultOf(nullptr, "Base is not connected");
    if (!in[1])
        return resultOf(nullptr, "Top is not connected");
    // A null entry can only be the mask here, as base and top were checked above; it is passed
    // over and blend runs without one.
    for (const ImagePtr& img : in)
        if (const char* why = img ? inputProblem(img.get()) : nullptr)
            return resultOf(nullptr, why);
    // Stays in force when the text matches no entry of kModes.
    BlendMode mode = BlendMode::Normal;
    for (size_t i = 0; i < std::size(kModes); ++i)
        if (p.text("mode") == kModes[i])
            mode = BlendMode(i);
    std::string error;
    ImagePtr out = blend(*in[0], *in[1], in[2].get(), mode, p.number("opacity"), ctx, &error);
    return resultOf(out, error);
}
} // namespace

double blendChannel(BlendMode mode, double cb, double cs)
{
    switch (mode)
    {
    case BlendMode::Multiply:
        return cb * cs;
    case BlendMode::Screen:
        return cb + cs - cb * cs;
    // The branches meet at cb = 0.5, where both give cs. A dark base multiplies (cb 0.25 gives cs
    // / 2), a light one screens.
    case BlendMode::Overlay:  // hard light with the layers swapped
        return cb <= 0.5 ? cs * 2 * cb : cs + (2 * cb - 1) - cs * (2 * cb - 1);
    case BlendMode::Darken:
        return std::min(cb, cs);
    case BlendMode::Lighten:
        return std::max(cb, cs);
    case BlendMode::Add:
        return std::min(1.0, cb + cs);
    case BlendMode::Subtract:
        return std::max(0.0, cb - cs);
    case BlendMode::Difference:
        return std::fabs(cb - cs);
    case BlendMode::Normal:
    default:
        return cs;
    }
}

ImagePtr blend(const Image& base, const Image& top, const Image* mask, BlendMode mode, double opacity,
               const EvalContext& ctx, std::string* error)
{
    // The mask is read at the base's coordinates, so another size is refused rather than scaled.
    // The top may have any size: what extends past the base is ignored.
    if (mask && (mask->width != base.width || mask->height != base.height))
    {
        if (error)
            *error = "the Mask is " + sizeText(*mask) + " but Base is " + sizeText(base);
        return nullptr;
    }
    std::shared_ptr<Image> out = newOutput(base.width, base.height, &base, error);
    if (!out)
        return nullptr;
    const double o = std::clamp(opacity, 0.0, 100.0) / 100.0;
    const int reachX = std::min(base.width, top.width), reachY = std::min(base.height, top.height);
    const bool ok = forRowRanges(base.height, int64_t(base.width) * 16, 8, 0, ctx, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
        {
            // Looks at the cancel flag on every 16th row of a range (offsets 15, 31, ...), leaving
            // the remaining rows unwritten.
            if (((y - y0) & 15) == 15 && ctx.cancelled())
                return;
            const uint8_t* b = base.row(y);
            uint8_t* d = out->row(y);
            // The number of pixels to blend in this row. With a 10 × 10 base and a 4 × 6 top, rows
            // 0-5 blend 4 pixels and copy 6, and rows 6-9 copy all 10.
            const int reach = y < reachY ? reachX : 0;
            // Base shows where the top does not reach.
            std::memcpy(d + 4 * size_t(reach), b + 4 * size_t(reach), 4 * size_t(base.width - reach));
            // Rows below the top have no source row to ask for; reach is 0 there, so the null
            // pointer is never read.
            const uint8_t* t = reach ? top.row(y) : nullptr;
            const uint8_t* m = mask && reach ? mask->row(y) : nullptr;
            for (int x = 0; x < reach; ++x, b += 4, t += 4, d += 4)
            {
                // The top's effective alpha: its own, times the opacity, times the mask's
                // luminance. The mask's alpha is not used.
                double as = t[3] / 255.0 * o;
                if (m)
                    as *= luma709Scaled(m[4 * x], m[4 * x + 1], m[4 * x + 2]) / (255.0 * kLuma709Scale);
                const double ab = b[3] / 255.0;
                const double ao = as + ab * (1 - as);
                for (int c = 0; c < 3; ++c)
                {
                    const double cb = b[c] / 255.0, cs = t[c] / 255.0;
                    // The mode acts only as far as the base is opaque; over a transparent base the
                    // top keeps its own colour. Example in normal mode: an opaque white top at
                    // opacity 40 over opaque black has as = 0.4, ao = 1, mixed = 1 and co = 0.4,
                    // stored as 102.
                    const double mixed = (1 - ab) * cs + ab * blendChannel(mode, cb, cs);
                    const double co = as * mixed + (1 - as) * ab * cb;
                    d[c] = roundSample(ao > 0 ? co / ao * 255.0 : 0.0);
                }
                // Alpha is written after the colours, which were divided by ao to store them
                // un-premultiplied; where ao is 0 they became 0 instead of 0 / 0.
                d[3] = roundSample(ao * 255.0);
            }
        }
    });
    // The image may be only partly written, so it is dropped; *error is left as it was.
    if (!ok)
        return nullptr;
    return out;
}

const KindDecl& blendKind()
{
    static const KindDecl kind = [] {
        KindDecl k;
        k.id = "blend";
        k.label = "Blend";
        k.category = "Composite";
        // evaluateBlend indexes its inputs in this order.
        k.inputs = {{"Base"}, {"Top"}, {"Mask", true}};
        k.outputs = {{"Image Out"}};
        // The choices come from kModes itself, so the texts offered are the ones evaluateBlend
        // compares with.
        k.params = {ParamDecl::Choice("mode", "Mode", {std::begin(kModes), std::end(kModes)}, "normal"),
                    ParamDecl::Float("opacity", "Opacity", 0.0, 100.0, 100.0, 1.0, "%")};
        k.evaluate = &evaluateBlend;
        k.costPerPixel = 8;
        return k;
    }();
    return kind;
}

} // namespace core
