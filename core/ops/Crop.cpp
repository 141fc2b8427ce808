// Crop. On a reduced preview the rectangle is multiplied by the preview's scale (rounded; a width
// or height other than 0 stays at least 1).
#include "core/ops/Crop.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/ops/Ops.h"
#include "core/ops/Pixels.h"
#include "core/ops/Pixelwise.h"

namespace core
{

namespace
{
EvalResult evaluateCrop(const std::vector<ImagePtr>& in, const Params& p, const EvalContext& ctx)
{
    if (const char* why = inputProblem(in[0].get()))
        return resultOf(nullptr, why);
    // 0 means "to the edge" and must stay 0 at any scale, so it bypasses scaledLength. Other
    // lengths get a minimum of 1, or a small width could round to 0 on a preview and select
    // everything up to the edge.
    const int64_t w = p.integer("width"), h = p.integer("height");
    std::string error;
    ImagePtr out = crop(*in[0], scaledLength(p.integer("x"), ctx.scale, 0), scaledLength(p.integer("y"), ctx.scale, 0),
                        w ? scaledLength(w, ctx.scale, 1) : 0, h ? scaledLength(h, ctx.scale, 1) : 0, ctx, &error);
    return resultOf(out, error);
}
} // namespace

// The origin is clamped first and the size is counted from the clamped origin: x = -10 with width
// 30 selects [0, 30), not [0, 20).
CropBounds cropBounds(int64_t x, int64_t y, int64_t width, int64_t height, int64_t imageWidth, int64_t imageHeight)
{
    CropBounds b;
    b.x0 = std::clamp<int64_t>(x, 0, imageWidth);
    b.y0 = std::clamp<int64_t>(y, 0, imageHeight);
    // On an image 100 wide, x = 90 and width = 20 end at 100 rather than 110. With x = 120 both
    // ends become 100, which empty() reports.
    b.x1 = width <= 0 ? imageWidth : std::clamp<int64_t>(b.x0 + width, b.x0, imageWidth);
    b.y1 = height <= 0 ? imageHeight : std::clamp<int64_t>(b.y0 + height, b.y0, imageHeight);
    return b;
}

ImagePtr crop(const Image& src, int64_t x, int64_t y, int64_t width, int64_t height, const EvalContext& ctx,
              std::string* error)
{
    const CropBounds b = cropBounds(x, y, width, height, src.width, src.height);
    const int64_t x0 = b.x0, y0 = b.y0, x1 = b.x1, y1 = b.y1;
    if (b.empty())
    {
        if (error)
            *error = "the crop lies outside the " + std::to_string(src.width) + " × " + std::to_string(src.height) +
                     " image";
        return nullptr;
    }
    // The whole image is selected, so the row copy is skipped and the result is made from src
    // directly.
    if (x0 == 0 && y0 == 0 && x1 == src.width && y1 == src.height)
        return std::make_shared<Image>(src);
    const int w = int(x1 - x0), h = int(y1 - y0);
    std::shared_ptr<Image> out = newOutput(w, h, &src, error);
    if (!out)
        return nullptr;
    const bool ok = forRowRanges(h, w, 16, 0, ctx, [&](int b, int e) {
        // Here b and e are output rows, b hiding the bounds of the same name; output row r comes
        // from source row y0 + r, starting 4 * x0 bytes in.
        for (int r = b; r < e; ++r)
            std::memcpy(out->row(r), src.row(int(y0) + r) + 4 * size_t(x0), 4 * size_t(w));
    });
    // Rows may be missing, so the partial image is not returned.
    if (!ok)
        return nullptr;
    return out;
}

const KindDecl& cropKind()
{
    // The defaults, all 0, select the whole image.
    static const KindDecl kind = oneImageKind(
        "crop", "Crop", "Transform",
        {ParamDecl::Int("x", "X", 0, INT_MAX, 0, "px"), ParamDecl::Int("y", "Y", 0, INT_MAX, 0, "px"),
         ParamDecl::Int("width", "Width", 0, INT_MAX, 0, "px"), ParamDecl::Int("height", "Height", 0, INT_MAX, 0, "px")},
        &evaluateCrop, 1);
    return kind;
}

} // namespace core
