// Resize. On a reduced preview the width and height asked for are multiplied by the preview's
// scale (rounded, at least 1; 0 still means "from the aspect ratio").
#include "core/ops/Resize.h"

#include <algorithm>

#include "core/ops/Ops.h"
#include "core/ops/Pixels.h"
#include "core/ops/Pixelwise.h"

namespace core
{

namespace
{
// Paired with kFilterOf by index, so a filter added or moved in one list must be added or moved in
// the other. The same names are the choices resizeKind offers.
const char* const kFilters[] = {"area", "nearest", "bilinear", "bicubic", "lanczos"};
const ResampleFilter kFilterOf[] = {ResampleFilter::Area, ResampleFilter::Nearest, ResampleFilter::Linear,
                                    ResampleFilter::Cubic, ResampleFilter::Lanczos};

EvalResult evaluateResize(const std::vector<ImagePtr>& in, const Params& p, const EvalContext& ctx)
{
    if (const char* why = inputProblem(in[0].get()))
        return resultOf(nullptr, why);
    const std::string& name = p.text("filter");
    ResampleFilter filter = ResampleFilter::Area;
    // A name that matches nothing leaves the filter at Area.
    for (size_t i = 0; i < std::size(kFilters); ++i)
        if (name == kFilters[i])
            filter = kFilterOf[i];
    const int64_t w = p.integer("width"), h = p.integer("height");
    std::string error;
    // A zero bypasses scaledLength, because its minimum of 1 would turn "from the aspect ratio"
    // into a one-pixel side.
    ImagePtr out = resize(*in[0], w ? scaledLength(w, ctx.scale, 1) : 0, h ? scaledLength(h, ctx.scale, 1) : 0,
                          filter, ctx, &error);
    return resultOf(out, error);
}

// round(a * b / c) for positive numbers, at least 1.
int64_t proportion(int64_t a, int64_t b, int64_t c)
{
    // Adding half the divisor before an integer division rounds halves up without floating point:
    // 3 * 1 / 2 gives (6 + 2) / 4 = 2. The minimum of 1 keeps a very thin image from losing a
    // side.
    return std::max<int64_t>(1, (2 * a * b + c) / (2 * c));
}
} // namespace

void resizedSize(int w, int h, int64_t width, int64_t height, int* outW, int* outH)
{
    // Negative lengths count as not given, just like 0.
    if (w <= 0 || h <= 0 || (width <= 0 && height <= 0))
    {
        *outW = w;
        *outH = h;
        return;
    }
    // At most one side is missing here, so it can be derived from the other. For a 400 x 300 image
    // with width 0 and height 150, the width becomes 400 * 150 / 300 = 200. With both sides given
    // the aspect ratio is not kept.
    if (width <= 0)
        width = proportion(w, height, h);
    else if (height <= 0)
        height = proportion(h, width, w);
    // Beyond this no image can be made anyway; the size check below says so.
    *outW = int(std::min<int64_t>(width, 1 << 30));
    *outH = int(std::min<int64_t>(height, 1 << 30));
}

ImagePtr resize(const Image& src, int64_t width, int64_t height, ResampleFilter filter, const EvalContext& ctx,
                std::string* error)
{
    int w = 0, h = 0;
    resizedSize(src.width, src.height, width, height, &w, &h);
    // Covers both lengths being 0 as well as a request for the present size; no filter runs, so
    // the pixels stay exact.
    if (w == src.width && h == src.height)
        return std::make_shared<Image>(src);
    std::shared_ptr<Image> out = newOutput(w, h, &src, error);
    if (!out)
        return nullptr;
    if (!resample(src, *out, filter, ctx))
        return nullptr;
    return out;
}

const KindDecl& resizeKind()
{
    // Both lengths default to 0, so a new node keeps the input's size until one is set.
    static const KindDecl kind = oneImageKind(
        "resize", "Resize", "Transform",
        {ParamDecl::Int("width", "Width", 0, 65535, 0, "px"), ParamDecl::Int("height", "Height", 0, 65535, 0, "px"),
         ParamDecl::Choice("filter", "Filter", {std::begin(kFilters), std::end(kFilters)}, "area")},
        &evaluateResize, 12);
    return kind;
}

} // namespace core
