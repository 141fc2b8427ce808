// Gaussian Blur: a separable Gaussian of radius ceil(3 sigma). On a reduced preview sigma is
// multiplied by the preview's scale, so the preview shows the blur the full image gets.
#include "core/ops/GaussianBlur.h"

#include "core/ops/Gaussian.h"
#include "core/ops/Ops.h"
#include "core/ops/Pixels.h"
#include "core/ops/Pixelwise.h"

namespace core
{

namespace
{
void emitBlurred(float* px, bool premultiplied, const uint8_t*, uint8_t* dst, int n, const void*)
{
    if (premultiplied)
        unpremultiplyRow(px, n);
    floatsToBytes(px, dst, 4 * size_t(n));
}

EvalResult evaluateGaussianBlur(const std::vector<ImagePtr>& in, const Params& p, const EvalContext& ctx)
{
    if (const char* why = inputProblem(in[0].get()))
        return resultOf(nullptr, why);
    std::string error;
    ImagePtr out = gaussianBlur(*in[0], p.number("sigma") * ctx.scale, ctx, &error);
    return resultOf(out, error);
}
} // namespace

ImagePtr gaussianBlur(const Image& src, double sigma, const EvalContext& ctx, std::string* error)
{
    // No blur is the input itself: its pixels are never written once shared.
    if (!(sigma > 0))
        return std::make_shared<Image>(src);
    std::shared_ptr<Image> out = newOutput(src.width, src.height, &src, error);
    if (!out)
        return nullptr;
    if (!separableGaussian(src, sigma, *out, ctx, &emitBlurred, nullptr))
        return nullptr;
    return out;
}

const KindDecl& gaussianBlurKind()
{
    static const KindDecl kind = oneImageKind("gaussian-blur", "Gaussian Blur", "Filter",
                                              {ParamDecl::Float("sigma", "Sigma", 0.0, 100.0, 2.0, 0.1, "px")},
                                              &evaluateGaussianBlur, 24);
    return kind;
}

} // namespace core
