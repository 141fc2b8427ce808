// Solid Color. On a reduced preview the width and height are multiplied by the preview's scale
// (rounded, at least 1).
#include "core/ops/SolidColor.h"

#include <algorithm>
#include <cstring>

#include "core/ops/Ops.h"
#include "core/ops/Pixels.h"

namespace core
{

namespace
{
// The input list goes unnamed because this kind declares no inputs.
EvalResult evaluateSolidColor(const std::vector<ImagePtr>&, const Params& p, const EvalContext& ctx)
{
    std::string error;
    ImagePtr out = solidColor(scaledLength(p.integer("width"), ctx.scale, 1), scaledLength(p.integer("height"), ctx.scale, 1),
                              p.color("color"), ctx, &error);
    return resultOf(out, error);
}
} // namespace

ImagePtr solidColor(int width, int height, Color color, const EvalContext& ctx, std::string* error)
{
    // There is no source image to pass along, hence the null.
    std::shared_ptr<Image> out = newOutput(width, height, nullptr, error);
    if (!out)
        return nullptr;
    // Clamped before the narrowing cast, which would otherwise wrap: 300 would become 44 instead
    // of 255.
    const uint8_t px[4] = {uint8_t(std::clamp(color.r, 0, 255)), uint8_t(std::clamp(color.g, 0, 255)),
                           uint8_t(std::clamp(color.b, 0, 255)), uint8_t(std::clamp(color.a, 0, 255))};
    // px is only read and each call writes just the rows from y0 up to y1, so ranges that don't
    // overlap can be filled at the same time.
    const bool ok = forRowRanges(height, width, 16, 0, ctx, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
        {
            uint8_t* row = out->row(y);
            for (int x = 0; x < width; ++x)
                std::memcpy(row + 4 * size_t(x), px, 4);
        }
    });
    // A partly filled image is dropped, not returned.
    if (!ok)
        return nullptr;
    return out;
}

const KindDecl& solidColorKind()
{
    // Built once, on the first call, and the same object is returned afterwards.
    static const KindDecl kind = [] {
        KindDecl k;
        k.id = "solid-color";
        k.label = "Solid Color";
        k.category = "Generate";
        k.outputs = {{"Image Out"}};
        // The minimum is 1 because, unlike in Resize, there is no input from which a 0 could be
        // worked out.
        k.params = {ParamDecl::Int("width", "Width", 1, 65535, 1024, "px"),
                    ParamDecl::Int("height", "Height", 1, 65535, 1024, "px"),
                    ParamDecl::Rgba("color", "Color", Color{128, 128, 128, 255})};
        k.evaluate = &evaluateSolidColor;
        k.costPerPixel = 1;
        return k;
    }();
    return kind;
}

} // namespace core
