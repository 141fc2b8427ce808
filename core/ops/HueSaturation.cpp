// Computed in single precision, branch-free, so that the compiler turns the loop into vector code;
// the result differs from the double-precision formula only where a sample lies within a hair of
// a rounding boundary (x.5), by one.
#include "core/ops/HueSaturation.h"

#include <algorithm>
#include <cmath>

#include "core/ops/Ops.h"
#include "core/ops/Pixelwise.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VARN_HSL_X86 1
#else
#define VARN_HSL_X86 0
#endif

namespace core
{

namespace
{
struct Shift
{
    float hue;         // added to h, turns (hue / 360)
    float saturation;  // s' = s * saturation
    float lighten;     // l' = l + (1 - l) * lighten, or l * darken
    float darken;
};

// colorsys's _v(m1, m2, hue) for hue in [-1, 2): wrapped to [0, 1), then the hexcone's ramps.
inline float ramp(float m1, float m2, float h)
{
    h = h < 0.0f ? h + 1.0f : h;
    h = h >= 1.0f ? h - 1.0f : h;
    const float up = m1 + (m2 - m1) * h * 6.0f;
    const float down = m1 + (m2 - m1) * (2.0f / 3.0f - h) * 6.0f;
    return h < 1.0f / 6.0f ? up : h < 0.5f ? m2 : h < 2.0f / 3.0f ? down : m1;
}

inline uint8_t toByte(float v)
{
    // v is in [0, 1] but for rounding error: clamp, then halves up.
    const float x = std::min(std::max(v * 255.0f, 0.0f), 255.0f) + 0.5f;
    return uint8_t(int(x));
}

__attribute__((always_inline)) inline void pixels(const Shift& k, const uint8_t* src, uint8_t* dst, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        const float r = float(src[4 * i]) * (1.0f / 255.0f);
        const float g = float(src[4 * i + 1]) * (1.0f / 255.0f);
        const float b = float(src[4 * i + 2]) * (1.0f / 255.0f);
        // rgb_to_hls. A grey pixel (max == min) has h = s = 0.
        const float maxc = std::max(r, std::max(g, b));
        const float minc = std::min(r, std::min(g, b));
        const float sum = maxc + minc, range = maxc - minc;
        const float l = sum * 0.5f;
        const bool grey = range == 0.0f;
        const float den = grey ? 1.0f : (l <= 0.5f ? sum : 2.0f - sum);
        const float s = grey ? 0.0f : range / den;
        const float inv = grey ? 0.0f : 1.0f / range;
        const float rc = (maxc - r) * inv, gc = (maxc - g) * inv, bc = (maxc - b) * inv;
        const float h6 = r == maxc ? bc - gc : g == maxc ? 2.0f + rc - bc : 4.0f + gc - rc;
        // h6 / 6 lies in [-1/6, 5/6]; with the turn added, in [-2/3, 4/3): one wrap suffices.
        float h = h6 * (1.0f / 6.0f) + k.hue;
        h = h < 0.0f ? h + 1.0f : h;
        h = h >= 1.0f ? h - 1.0f : h;
        const float s2 = std::min(std::max(s * k.saturation, 0.0f), 1.0f);
        const float l2 = k.lighten >= 0.0f ? l + (1.0f - l) * k.lighten : l * k.darken;
        // hls_to_rgb; s2 == 0 gives m1 = m2 = l2 and so grey, as colorsys's own shortcut does.
        const float m2 = l2 <= 0.5f ? l2 * (1.0f + s2) : l2 + s2 - l2 * s2;
        const float m1 = 2.0f * l2 - m2;
        dst[4 * i] = toByte(ramp(m1, m2, h + 1.0f / 3.0f));
        dst[4 * i + 1] = toByte(ramp(m1, m2, h));
        dst[4 * i + 2] = toByte(ramp(m1, m2, h - 1.0f / 3.0f));
        dst[4 * i + 3] = src[4 * i + 3];
    }
}

void pixelsPortable(const Shift& k, const uint8_t* src, uint8_t* dst, size_t n)
{
    pixels(k, src, dst, n);
}

#if VARN_HSL_X86
__attribute__((target("avx2"))) void pixelsAvx2(const Shift& k, const uint8_t* src, uint8_t* dst, size_t n)
{
    pixels(k, src, dst, n);
}
#endif

Shift shiftOf(const HueSaturationParams& p)
{
    Shift k;
    k.hue = float(p.hue / 360.0);
    k.saturation = float(1.0 + p.saturation / 100.0);
    k.lighten = p.lightness >= 0 ? float(p.lightness / 100.0) : -1.0f;
    k.darken = float(1.0 + p.lightness / 100.0);
    return k;
}
} // namespace

namespace detail
{
bool hueSaturationAvx2Supported()
{
#if VARN_HSL_X86
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
#else
    return false;
#endif
}

void hueSaturationPixels(const HueSaturationParams& p, const uint8_t* src, uint8_t* dst, size_t n, bool avx2)
{
    const Shift k = shiftOf(p);
#if VARN_HSL_X86
    if (avx2 && hueSaturationAvx2Supported())
    {
        pixelsAvx2(k, src, dst, n);
        return;
    }
#endif
    (void)avx2;
    pixelsPortable(k, src, dst, n);
}
} // namespace detail

EvalResult hueSaturation(const ImagePtr& in, const HueSaturationParams& p, const EvalContext& ctx, ThreadPool& pool)
{
    if (!std::isfinite(p.hue) || !std::isfinite(p.saturation) || !std::isfinite(p.lightness))
        return {{}, "hue, saturation and lightness must be finite numbers"};
    HueSaturationParams q = p;
    // The turn is taken modulo one whole turn so that one wrap per pixel suffices.
    q.hue = std::remainder(p.hue, 360.0);
    return mapPixels(in, ctx, size_t(1) << 15, [&q](const uint8_t* src, uint8_t* dst, size_t pixels) {
        detail::hueSaturationPixels(q, src, dst, pixels, true);
    }, pool);
}

namespace
{
EvalResult evaluate(const std::vector<ImagePtr>& inputs, const Params& params, const EvalContext& ctx)
{
    HueSaturationParams p;
    p.hue = params.number("hue");
    p.saturation = params.number("saturation");
    p.lightness = params.number("lightness");
    return hueSaturation(firstInput(inputs), p, ctx);
}
} // namespace

const KindDecl& hueSaturationKind()
{
    static const KindDecl kind =
        oneImageKind("hue-saturation", "Hue / Saturation", "Color",
                     {
                         ParamDecl::Float("hue", "Hue", -180.0, 180.0, 0.0, 1.0, "°"),
                         ParamDecl::Float("saturation", "Saturation", -100.0, 100.0, 0.0, 1.0, "%"),
                         ParamDecl::Float("lightness", "Lightness", -100.0, 100.0, 0.0, 1.0, "%"),
                     },
                     &evaluate, 12.0);
    return kind;
}

} // namespace core
