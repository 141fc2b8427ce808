// Sharpen (unsharp mask). The difference is taken from the blur un-premultiplied, so transparent
// neighbours lend no colour to the edges it finds. On a reduced preview the radius is multiplied
// by the preview's scale (at least 0.1, the parameter's minimum).
#include "core/ops/Sharpen.h"

#include <algorithm>
#include <cmath>

#include "core/ops/Gaussian.h"
#include "core/ops/Ops.h"
#include "core/ops/Pixels.h"
#include "core/ops/Pixelwise.h"

namespace core
{

namespace
{
// Built by sharpen and handed to emitSharpened through the untyped user pointer, so the two must
// agree on this type.
struct Mask
{
    float amount;     // amount / 100
    float threshold;  // on |d|, per sample
};

// Works in place: px holds the blurred row on entry and the sharpened one on return, while src
// holds the original bytes.
void emitScalar(float* px, const uint8_t* src, int n, const Mask& m)
{
    for (int i = 0; i < 4 * n; ++i)
    {
        const float v = src[i];
        const float d = v - px[i];
        // With v = 100, a blur of 90 and amount 1, d is 10 and the result 110. A threshold of 10
        // still lets that through, 11 keeps 100. Results are not clamped here: 250 over a blur of
        // 200 gives 300.
        px[i] = (i & 3) == 3 || std::fabs(d) < m.threshold ? v : v + m.amount * d;
    }
}

#if VARN_OPS_X86
VARN_AVX2 void emitAvx2(float* px, const uint8_t* src, int n, const Mask& m)
{
    const __m256 amount = _mm256_set1_ps(m.amount), threshold = _mm256_set1_ps(m.threshold);
    // Clearing the sign bit of each float gives |d|.
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    // Alpha lanes keep v.
    const __m256 colour = _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0));
    int i = 0;
    // Each step takes two whole pixels, which keeps the alpha lanes at 3 and 7. For n = 5 it stops
    // at i = 16, four pixels done, and emitScalar takes the last one.
    for (; i + 8 <= 4 * n; i += 8)
    {
        const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i))));
        const __m256 d = _mm256_sub_ps(v, _mm256_loadu_ps(px + i));
        // Greater-or-equal mirrors the scalar test, which keeps v only when |d| is below the
        // threshold.
        const __m256 apply = _mm256_and_ps(colour, _mm256_cmp_ps(_mm256_and_ps(d, absMask), threshold, _CMP_GE_OQ));
        _mm256_storeu_ps(px + i, _mm256_blendv_ps(v, _mm256_fmadd_ps(amount, d, v), apply));
    }
    emitScalar(px + i, src + i, n - i / 4, m);
}
#endif

// The row callback sharpen gives to separableGaussian: px arrives as the blurred row and is
// overwritten before being stored in dst.
void emitSharpened(float* px, bool premultiplied, const uint8_t* src, uint8_t* dst, int n, const void* user)
{
    const Mask& m = *static_cast<const Mask*>(user);
    if (premultiplied)
    {
        // src is not premultiplied, so the blur must be brought to the same form before the two
        // are subtracted. Copying the source colour where the blurred alpha is about zero makes d
        // zero, and the pixel keeps its colour.
        unpremultiplyRow(px, n);
        // Where the whole neighbourhood is transparent there is no edge to find.
        for (int i = 0; i < n; ++i)
            if (px[4 * i + 3] <= 1e-3f)
                for (int c = 0; c < 3; ++c)
                    px[4 * i + c] = src[4 * i + c];
    }
#if VARN_OPS_X86
    if (kernelIsa() == Isa::Avx2)
        emitAvx2(px, src, n, m);
    else
#endif
        emitScalar(px, src, n, m);
    floatsToBytes(px, dst, 4 * size_t(n));
}

EvalResult evaluateSharpen(const std::vector<ImagePtr>& in, const Params& p, const EvalContext& ctx)
{
    if (const char* why = inputProblem(in[0].get()))
        return resultOf(nullptr, why);
    const double radius = std::max(0.1, p.number("radius") * ctx.scale);
    std::string error;
    ImagePtr out = sharpen(*in[0], p.number("amount"), radius, int(p.integer("threshold")), ctx, &error);
    return resultOf(out, error);
}
} // namespace

ImagePtr sharpen(const Image& src, double amount, double radius, int threshold, const EvalContext& ctx,
                 std::string* error)
{
    // Written as negations so that NaN also ends here, along with zero and negative values.
    if (!(amount > 0) || !(radius > 0))
        return std::make_shared<Image>(src);
    std::shared_ptr<Image> out = newOutput(src.width, src.height, &src, error);
    if (!out)
        return nullptr;
    // An amount of 150 becomes a factor of 1.5; the threshold stays on the 0 to 255 scale of the
    // samples. The callback reads m by pointer, so m must outlive the blur.
    const Mask m{float(amount / 100.0), float(threshold)};
    if (!separableGaussian(src, radius, *out, ctx, &emitSharpened, &m))
        return nullptr;
    return out;
}

const KindDecl& sharpenKind()
{
    // The radius minimum of 0.1 is repeated as the floor in evaluateSharpen; change them together.
    static const KindDecl kind = oneImageKind("sharpen", "Sharpen", "Filter",
                                              {ParamDecl::Float("amount", "Amount", 0.0, 500.0, 100.0, 1.0, "%"),
                                               ParamDecl::Float("radius", "Radius", 0.1, 50.0, 1.0, 0.1, "px"),
                                               ParamDecl::Int("threshold", "Threshold", 0, 255, 0)},
                                              &evaluateSharpen, 16);
    return kind;
}

} // namespace core
