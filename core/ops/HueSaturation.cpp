// Computed in single precision, branch-free, so that the compiler turns the loop into vector code;
// the result differs from the double-precision formula only where a sample lies within a hair of
// a rounding boundary (x.5), by one.
#include "core/ops/HueSaturation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ops/Ops.h"
#include "core/ops/Pixelwise.h"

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

// N pixels at a time in the compiler's vector types: 8 in the build for AVX2, 4 in the portable
// one (the vectors of every x86-64 processor). The helpers are always inlined, so no call passes a
// vector and the compiler's note on how such calls differ between vector extensions does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
template <int N>
struct Lanes
{
    typedef float F __attribute__((vector_size(4 * N)));
    typedef int32_t I __attribute__((vector_size(4 * N)));
    typedef uint32_t U __attribute__((vector_size(4 * N)));
};

template <class F>
__attribute__((always_inline)) inline F vmin(const F& a, const F& b)
{
    return a < b ? a : b;
}
template <class F>
__attribute__((always_inline)) inline F vmax(const F& a, const F& b)
{
    return a > b ? a : b;
}

// colorsys's _v(m1, m2, hue) for hue in [-1, 2): wrapped to [0, 1), then the hexcone's ramps.
template <class F>
__attribute__((always_inline)) inline F ramp(const F& m1, const F& m2, const F& hue)
{
    const F one = F{} + 1.0f;
    F h = hue < 0.0f ? hue + one : hue;
    h = h >= 1.0f ? h - one : h;
    const F up = m1 + (m2 - m1) * h * 6.0f;
    const F down = m1 + (m2 - m1) * (2.0f / 3.0f - h) * 6.0f;
    return h < 1.0f / 6.0f ? up : h < 0.5f ? m2 : h < 2.0f / 3.0f ? down : m1;
}

// 0-1 to 0-255, halves up; v is in [0, 1] but for rounding error.
template <int N>
__attribute__((always_inline)) inline typename Lanes<N>::U toSamples(const typename Lanes<N>::F& v)
{
    using F = typename Lanes<N>::F;
    const F x = vmin(vmax(v * 255.0f, F{}), F{} + 255.0f) + 0.5f;
    return __builtin_convertvector(__builtin_convertvector(x, typename Lanes<N>::I), typename Lanes<N>::U);
}

template <int N>
__attribute__((always_inline)) inline typename Lanes<N>::U some(const Shift& k, const typename Lanes<N>::U& p)
{
    using F = typename Lanes<N>::F;
    using I = typename Lanes<N>::I;
    const F r = __builtin_convertvector(p & 255u, F) * (1.0f / 255.0f);
    const F g = __builtin_convertvector((p >> 8) & 255u, F) * (1.0f / 255.0f);
    const F b = __builtin_convertvector((p >> 16) & 255u, F) * (1.0f / 255.0f);
    const F zero = F{}, one = zero + 1.0f;
    // rgb_to_hls. A grey pixel (max == min) has range 0, and so h = s = 0 below.
    const F maxc = vmax(r, vmax(g, b));
    const F minc = vmin(r, vmin(g, b));
    const F sum = maxc + minc, range = maxc - minc;
    const F l = sum * 0.5f;
    const I grey = range == zero;
    const F s = range / (grey ? one : l <= 0.5f ? sum : 2.0f - sum);
    const F inv = one / (grey ? one : range);
    const F rc = (maxc - r) * inv, gc = (maxc - g) * inv, bc = (maxc - b) * inv;
    const F h6 = r == maxc ? bc - gc : g == maxc ? 2.0f + rc - bc : 4.0f + gc - rc;
    // h6 / 6 lies in [-1/6, 5/6]; with the turn (at most half of one) added, in [-2/3, 4/3): one
    // wrap suffices.
    F h = h6 * (1.0f / 6.0f) + k.hue;
    h = h < 0.0f ? h + one : h;
    h = h >= 1.0f ? h - one : h;
    const F s2 = vmin(vmax(s * k.saturation, zero), one);
    const F l2 = k.lighten >= 0.0f ? l + (one - l) * k.lighten : l * k.darken;
    // hls_to_rgb; s2 == 0 gives m1 = m2 = l2 and so grey, as colorsys's own shortcut does.
    const F m2 = l2 <= 0.5f ? l2 * (one + s2) : l2 + s2 - l2 * s2;
    const F m1 = 2.0f * l2 - m2;
    return toSamples<N>(ramp(m1, m2, h + 1.0f / 3.0f)) | toSamples<N>(ramp(m1, m2, h)) << 8 |
           toSamples<N>(ramp(m1, m2, h - 1.0f / 3.0f)) << 16 | (p & 0xFF000000u);
}

template <int N>
__attribute__((always_inline)) inline void pixels(const Shift& k, const uint8_t* src, uint8_t* dst, size_t n)
{
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pixels are read as little-endian words");
    using U = typename Lanes<N>::U;
    size_t i = 0;
    for (; i + N <= n; i += N)
    {
        U p;
        std::memcpy(&p, src + 4 * i, 4 * N);
        const U q = some<N>(k, p);
        std::memcpy(dst + 4 * i, &q, 4 * N);
    }
    if (i < n)
    {
        U p = U{};
        std::memcpy(&p, src + 4 * i, 4 * (n - i));
        const U q = some<N>(k, p);
        std::memcpy(dst + 4 * i, &q, 4 * (n - i));
    }
}

void pixelsPortable(const Shift& k, const uint8_t* src, uint8_t* dst, size_t n)
{
    pixels<4>(k, src, dst, n);
}

#if VARN_OPS_X86
VARN_AVX2 void pixelsAvx2(const Shift& k, const uint8_t* src, uint8_t* dst, size_t n)
{
    pixels<8>(k, src, dst, n);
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
void hueSaturationPixels(const HueSaturationParams& p, const uint8_t* src, uint8_t* dst, size_t n, Isa isa)
{
    const Shift k = shiftOf(p);
#if VARN_OPS_X86
    if (isa == Isa::Avx2 && isaSupported(Isa::Avx2))
    {
        pixelsAvx2(k, src, dst, n);
        return;
    }
#endif
    (void)isa;
    pixelsPortable(k, src, dst, n);
}
} // namespace detail

EvalResult hueSaturation(const ImagePtr& in, const HueSaturationParams& p, const EvalContext& ctx)
{
    if (!std::isfinite(p.hue) || !std::isfinite(p.saturation) || !std::isfinite(p.lightness))
        return {{}, "hue, saturation and lightness must be finite numbers"};
    HueSaturationParams q = p;
    // The turn is taken modulo one whole turn so that one wrap per pixel suffices.
    q.hue = std::remainder(p.hue, 360.0);
    return mapPixels(in, ctx, 12, [&q](const uint8_t* src, uint8_t* dst, size_t pixels) {
        detail::hueSaturationPixels(q, src, dst, pixels, kernelIsa());
    });
}

namespace
{
EvalResult evaluateHueSaturation(const std::vector<ImagePtr>& inputs, const Params& params, const EvalContext& ctx)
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
                     &evaluateHueSaturation, 12.0);
    return kind;
}

} // namespace core
