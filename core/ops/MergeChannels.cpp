// Merge Channels: the red channels of up to four images as one image's R, G, B and A.
#include "core/ops/Channels.h"
#include "core/ops/Ops.h"
#include "core/ops/Pixels.h"

namespace core
{

namespace
{
// Indexed by channel number, the same order as inputs in mergeChannels, so a size message names
// the pin as k.inputs declares it.
const char* const kPins[] = {"Red", "Green", "Blue", "Alpha"};

// Reads in[0] to in[3] by position, so the caller must pass four entries, null for a pin with
// nothing connected.
EvalResult evaluateMergeChannels(const std::vector<ImagePtr>& in, const Params&, const EvalContext& ctx)
{
    std::string error;
    ImagePtr out = mergeChannels({in[0].get(), in[1].get(), in[2].get(), in[3].get()}, ctx, &error);
    return resultOf(out, error);
}
} // namespace

ImagePtr mergeChannels(const std::array<const Image*, 4>& inputs, const EvalContext& ctx, std::string* error)
{
    // The first connected image in pin order sets the output's size and metadata; with just Blue
    // and Alpha connected, firstPin becomes 2.
    const Image* first = nullptr;
    int firstPin = 0;
    for (int i = 0; i < 4 && !first; ++i)
        if (inputs[size_t(i)])
            first = inputs[size_t(i)], firstPin = i;
    auto fail = [&](const std::string& why) -> ImagePtr {
        if (error)
            *error = why;
        return nullptr;
    };
    if (!first)
        return fail("nothing is connected");
    // A null entry is skipped here because inputProblem would report it as a missing input, while
    // an unconnected pin is allowed.
    for (const Image* img : inputs)
        if (const char* why = img ? inputProblem(img) : nullptr)
            return fail(why);
    // Pins before firstPin are null, so comparing starts after it.
    for (int i = firstPin + 1; i < 4; ++i)
    {
        const Image* img = inputs[size_t(i)];
        if (img && (img->width != first->width || img->height != first->height))
            return fail(std::string(kPins[i]) + " is " + sizeText(*img) + " but " + kPins[firstPin] + " is " +
                        sizeText(*first));
    }
    std::shared_ptr<Image> out = newOutput(first->width, first->height, first, error);
    if (!out)
        return nullptr;
    const bool ok = forRowRanges(first->height, int64_t(first->width) * 4, 16, 0, ctx, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
        {
            uint8_t* d = out->row(y);
            for (int c = 0; c < 4; ++c)
            {
                const Image* img = inputs[size_t(c)];
                if (!img)
                {
                    // An unconnected colour pin reads as 0 and an unconnected Alpha as 255, so the
                    // result is opaque rather than invisible.
                    const uint8_t fill = c == 3 ? 255 : 0;
                    for (int x = 0; x < first->width; ++x)
                        d[4 * size_t(x) + size_t(c)] = fill;
                    continue;
                }
                const uint8_t* s = img->row(y);
                // Byte 0 of each source pixel, its red, lands in byte c of the output pixel.
                for (int x = 0; x < first->width; ++x)
                    d[4 * size_t(x) + size_t(c)] = s[4 * size_t(x)];
            }
        }
    });
    // No reason is written to error here, so resultOf reports a cancel.
    if (!ok)
        return nullptr;
    return out;
}

const KindDecl& mergeChannelsKind()
{
    static const KindDecl kind = [] {
        KindDecl k;
        k.id = "merge-channels";
        k.label = "Merge Channels";
        k.category = "Composite";
        k.inputs = {{"Red", true}, {"Green", true}, {"Blue", true}, {"Alpha", true}};
        k.outputs = {{"Image Out"}};
        k.evaluate = &evaluateMergeChannels;
        k.costPerPixel = 4;
        return k;
    }();
    return kind;
}

} // namespace core
