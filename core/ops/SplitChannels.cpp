// Split Channels: one grey image per channel.
#include "core/ops/Channels.h"
#include "core/ops/Ops.h"
#include "core/ops/Pixels.h"

namespace core
{

namespace
{
// Turns the two ways splitChannels can come back empty, refused or cancelled, into an error text
// on the result.
EvalResult evaluateSplitChannels(const std::vector<ImagePtr>& in, const Params&, const EvalContext& ctx)
{
    EvalResult r;
    if (const char* why = inputProblem(in[0].get()))
    {
        r.error = why;
        return r;
    }
    const std::array<ImagePtr, 4> out = splitChannels(*in[0], ctx, &r.error);
    if (!out[0])
    {
        // Null images with no reason mean a cancel: splitChannels writes nothing to the error on
        // that path.
        if (r.error.empty())
            r.error = kCancelled;
        return r;
    }
    r.outputs.assign(out.begin(), out.end());
    return r;
}
} // namespace

std::array<ImagePtr, 4> splitChannels(const Image& src, const EvalContext& ctx, std::string* error)
{
    std::array<std::shared_ptr<Image>, 4> out;
    for (auto& o : out)
        if (!(o = newOutput(src.width, src.height, &src, error)))
            return {};
    // A call writes only rows y0 up to but not including y1, so separate ranges share no pixel.
    // The width is widened before the multiplication so the product cannot overflow an int.
    const bool ok = forRowRanges(src.height, int64_t(src.width) * 4, 16, 0, ctx, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
        {
            const uint8_t* s = src.row(y);
            uint8_t* d[4] = {out[0]->row(y), out[1]->row(y), out[2]->row(y), out[3]->row(y)};
            for (int x = 0; x < src.width; ++x, s += 4)
                for (int c = 0; c < 4; ++c)
                {
                    // A source pixel 10, 20, 30, 40 becomes 40, 40, 40, 255 in the fourth image,
                    // so alpha shows as opaque grey.
                    uint8_t* p = d[c] + 4 * size_t(x);
                    p[0] = p[1] = p[2] = s[c];
                    p[3] = 255;
                }
        }
    });
    if (!ok)
        return {};
    return {out[0], out[1], out[2], out[3]};
}

const KindDecl& splitChannelsKind()
{
    static const KindDecl kind = [] {
        KindDecl k;
        k.id = "split-channels";
        k.label = "Split Channels";
        k.category = "Composite";
        k.inputs = {{"Image"}};
        // Must keep the order of the array from splitChannels, where the index is the source
        // channel.
        k.outputs = {{"Red"}, {"Green"}, {"Blue"}, {"Alpha"}};
        k.evaluate = &evaluateSplitChannels;
        k.costPerPixel = 4;
        return k;
    }();
    return kind;
}

} // namespace core
