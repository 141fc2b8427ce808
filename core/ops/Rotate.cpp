// Rotate / Flip: every output pixel is one input pixel, found by index arithmetic. The picture is
// walked in tiles so that a quarter turn reads and writes within the caches.
#include "core/ops/Rotate.h"

#include <algorithm>
#include <cstring>

#include "core/ops/Ops.h"
#include "core/ops/Pixels.h"
#include "core/ops/Pixelwise.h"

namespace core
{

namespace
{
const char* const kAngles[] = {"0", "90", "180", "270"};

EvalResult evaluateRotate(const std::vector<ImagePtr>& in, const Params& p, const EvalContext& ctx)
{
    if (const char* why = inputProblem(in[0].get()))
        return resultOf(nullptr, why);
    int turns = 0;
    for (int i = 0; i < 4; ++i)
        if (p.text("angle") == kAngles[i])
            turns = i;
    std::string error;
    ImagePtr out = rotate(*in[0], turns, p.flag("flip-horizontal"), p.flag("flip-vertical"), ctx, &error);
    return resultOf(out, error);
}
} // namespace

ImagePtr rotate(const Image& src, int quarterTurns, bool flipHorizontal, bool flipVertical, const EvalContext& ctx,
                std::string* error)
{
    const int turns = ((quarterTurns % 4) + 4) % 4;
    if (turns == 0 && !flipHorizontal && !flipVertical)
        return std::make_shared<Image>(src);
    const int w = src.width, h = src.height;
    const int ow = turns % 2 ? h : w, oh = turns % 2 ? w : h;
    std::shared_ptr<Image> out = newOutput(ow, oh, &src, error);
    if (!out)
        return nullptr;
    // Output (ox, oy) comes from input base + ox * dx + oy * dy (in pixels). Turned clockwise, the
    // input (x, y) lands at (h - 1 - y, x) for 90, (w - 1 - x, h - 1 - y) for 180, (y, w - 1 - x)
    // for 270; a flip then mirrors the output.
    int64_t base = 0, dx = 1, dy = w;
    switch (turns)
    {
    case 1:  // x = oy, y = h - 1 - ox
        base = int64_t(h - 1) * w, dx = -int64_t(w), dy = 1;
        break;
    case 2:  // x = w - 1 - ox, y = h - 1 - oy
        base = int64_t(h) * w - 1, dx = -1, dy = -int64_t(w);
        break;
    case 3:  // x = w - 1 - oy, y = ox
        base = w - 1, dx = w, dy = -1;
        break;
    default:
        break;
    }
    if (flipHorizontal)
        base += int64_t(ow - 1) * dx, dx = -dx;
    if (flipVertical)
        base += int64_t(oh - 1) * dy, dy = -dy;
    const uint32_t* in = reinterpret_cast<const uint32_t*>(src.data());
    constexpr int kTile = 64;
    const bool ok = forRowRanges(oh, ow, kTile, 0, ctx, [&](int b, int e) {
        for (int ty = b; ty < e; ty += kTile)
        {
            if (ctx.cancelled())
                return;
            const int ty1 = std::min(e, ty + kTile);
            for (int tx = 0; tx < ow; tx += kTile)
            {
                const int tx1 = std::min(ow, tx + kTile);
                for (int oy = ty; oy < ty1; ++oy)
                {
                    uint8_t* row = out->row(oy);
                    const int64_t start = base + int64_t(oy) * dy;
                    for (int ox = tx; ox < tx1; ++ox)
                        std::memcpy(row + 4 * size_t(ox), in + (start + int64_t(ox) * dx), 4);
                }
            }
        }
    });
    if (!ok)
        return nullptr;
    return out;
}

const KindDecl& rotateKind()
{
    static const KindDecl kind =
        oneImageKind("rotate", "Rotate / Flip", "Transform",
                     {ParamDecl::Choice("angle", "Angle", {std::begin(kAngles), std::end(kAngles)}, "0"),
                      ParamDecl::Bool("flip-horizontal", "Flip horizontal", false),
                      ParamDecl::Bool("flip-vertical", "Flip vertical", false)},
                     &evaluateRotate, 2);
    return kind;
}

} // namespace core
