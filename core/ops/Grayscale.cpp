/*
 * Replaces R, G and B of each pixel by one weighted sum and keeps alpha. The weights, read as text
 * from the parameters, pick one instantiation of the pixel loop, which mapPixels is then given to
 * run. graySample does the same arithmetic for a single pixel, so both give the same value.
 */
#include "core/ops/Grayscale.h"

#include "core/ops/Luminance.h"
#include "core/ops/Ops.h"
#include "core/ops/Pixelwise.h"

namespace core
{

namespace
{
// Weights in parts of S, halves rounded up: floor(sum / S + 1/2) = floor((2 sum + S) / 2S). Every
// sum fits 32 bits, and with S a constant the division becomes a multiplication.
template <uint32_t R, uint32_t G, uint32_t B, uint32_t S>
inline uint8_t weighted(uint32_t r, uint32_t g, uint32_t b)
{
    // Doubling keeps the half exact when S is odd: for the average of 0, 0, 2 this is (4 + 3) / 6
    // = 1. The weights of each set add up to S, so three samples of 255 give 255 and the cast cuts
    // nothing off.
    return uint8_t((2 * (R * r + G * g + B * b) + S) / (2 * S));
}

#define VARN_REC709 kLuma709R, kLuma709G, kLuma709B, kLuma709Scale
#define VARN_REC601 299, 587, 114, 1000
#define VARN_AVERAGE 1, 1, 1, 3

template <uint32_t R, uint32_t G, uint32_t B, uint32_t S>
void grayPixels(const uint8_t* src, uint8_t* dst, size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i)
    {
        const uint8_t* p = src + 4 * i;
        uint8_t* q = dst + 4 * i;
        q[0] = q[1] = q[2] = weighted<R, G, B, S>(p[0], p[1], p[2]);
        q[3] = p[3];
    }
}
} // namespace

uint8_t graySample(GrayWeights w, uint8_t r, uint8_t g, uint8_t b)
{
    switch (w)
    {
    case GrayWeights::Rec601:
        return weighted<VARN_REC601>(r, g, b);
    case GrayWeights::Average:
        return weighted<VARN_AVERAGE>(r, g, b);
    case GrayWeights::Rec709:
    default:
        return weighted<VARN_REC709>(r, g, b);
    }
}

EvalResult grayscale(const ImagePtr& in, GrayWeights w, const EvalContext& ctx)
{
    PixelsFn fn;
    // Chosen once per call, so the loop over the pixels holds no branch on the weights.
    switch (w)
    {
    case GrayWeights::Rec601:
        fn = &grayPixels<VARN_REC601>;
        break;
    case GrayWeights::Average:
        fn = &grayPixels<VARN_AVERAGE>;
        break;
    case GrayWeights::Rec709:
    default:
        fn = &grayPixels<VARN_REC709>;
        break;
    }
    return mapPixels(in, ctx, 2, fn);
}

namespace
{
EvalResult evaluateGrayscale(const std::vector<ImagePtr>& inputs, const Params& params, const EvalContext& ctx)
{
    const std::string& name = params.text("weights");
    GrayWeights w;
    // These names must match the choices declared in grayscaleKind; other text ends in an error
    // with no image.
    if (name == "rec709")
        w = GrayWeights::Rec709;
    else if (name == "rec601")
        w = GrayWeights::Rec601;
    else if (name == "average")
        w = GrayWeights::Average;
    else
        return {{}, "unknown weights \"" + name + "\""};
    return grayscale(firstInput(inputs), w, ctx);
}
} // namespace

const KindDecl& grayscaleKind()
{
    static const KindDecl kind = oneImageKind(
        "grayscale", "Grayscale", "Color",
        {ParamDecl::Choice("weights", "Weights", {"rec709", "rec601", "average"}, "rec709")}, &evaluateGrayscale, 1.5);
    return kind;
}

} // namespace core
