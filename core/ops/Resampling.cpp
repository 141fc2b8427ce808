#include "core/ops/Resampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ops/Pixels.h"

namespace core
{

namespace
{

constexpr double kPi = 3.14159265358979323846;

// Keys' cubic convolution kernel with a = -0.75.
double cubic(double t)
{
    const double a = -0.75;
    t = std::fabs(t);
    if (t <= 1)
        return ((a + 2) * t - (a + 3)) * t * t + 1;
    if (t < 2)
        return ((a * t - 5 * a) * t + 8 * a) * t - 4 * a;
    return 0;
}

double lanczos4(double t)
{
    if (std::fabs(t) < 1e-9)
        return 1;
    if (std::fabs(t) >= 4)
        return 0;
    const double x = kPi * t;
    return 4 * std::sin(x) * std::sin(x / 4) / (x * x);
}

// The raw taps (input index, weight) of output pixel i; indices may lie outside the input.
void rawTaps(int size, int n, int i, ResampleFilter filter, std::vector<std::pair<int64_t, double>>& out)
{
    out.clear();
    const double scale = double(size) / double(n);
    if (filter == ResampleFilter::Nearest)
    {
        // As the reference library computes it: the reciprocal of n / size, so that the same
        // pixels are picked.
        const double step = 1.0 / (double(n) / double(size));
        out.emplace_back(std::min<int64_t>(int64_t(std::floor(i * step)), size - 1), 1.0);
        return;
    }
    if (filter == ResampleFilter::Area)
    {
        // The output pixel covers [a, b) of the input; each input pixel counts by its overlap.
        const double a = i * scale, b = i + 1 == n ? double(size) : (i + 1) * scale;
        const int64_t lo = int64_t(std::floor(a)), hi = std::max(lo + 1, int64_t(std::ceil(b)));
        for (int64_t k = lo; k < hi; ++k)
        {
            const double overlap = std::min<double>(double(k + 1), b) - std::max<double>(double(k), a);
            if (overlap > 0)
                out.emplace_back(k, overlap / (b - a));
        }
        if (out.empty())
            out.emplace_back(std::min<int64_t>(lo, size - 1), 1.0);
        return;
    }
    const double centre = (i + 0.5) * scale - 0.5;
    const int64_t s = int64_t(std::floor(centre));
    const double f = centre - double(s);
    if (filter == ResampleFilter::Linear)
    {
        out.emplace_back(s, 1 - f);
        out.emplace_back(s + 1, f);
    }
    else if (filter == ResampleFilter::Cubic)
    {
        for (int t = -1; t <= 2; ++t)
            out.emplace_back(s + t, cubic(f - t));
    }
    else
    {
        double sum = 0;
        for (int t = -3; t <= 4; ++t)
        {
            out.emplace_back(s + t, lanczos4(f - t));
            sum += out.back().second;
        }
        for (auto& tap : out)
            tap.second /= sum;
    }
}

} // namespace

Taps resampleTaps(int size, int n, ResampleFilter filter)
{
    Taps t;
    if (size <= 0 || n <= 0)
        return t;
    std::vector<std::pair<int64_t, double>> raw;
    // Taps beyond the input take the edge pixel: clamped, each output's run spans lo..hi.
    auto span = [&](int i, int64_t& lo, int64_t& hi) {
        rawTaps(size, n, i, filter, raw);
        lo = size;
        hi = -1;
        for (const auto& tap : raw)
        {
            const int64_t k = clampIndex(tap.first, size);
            lo = std::min(lo, k);
            hi = std::max(hi, k);
        }
    };
    int widest = 1;
    for (int i = 0; i < n; ++i)
    {
        int64_t lo, hi;
        span(i, lo, hi);
        widest = std::max(widest, int(hi - lo + 1));
    }
    t.taps = std::min(widest, size);
    t.first.resize(size_t(n));
    t.weights.assign(size_t(n) * size_t(t.taps), 0.0f);
    std::vector<double> w;
    for (int i = 0; i < n; ++i)
    {
        int64_t lo, hi;
        span(i, lo, hi);
        // Runs near the far edge start early enough to stay inside, with zero weights first.
        const int first = int(std::min<int64_t>(lo, size - t.taps));
        w.assign(size_t(t.taps), 0.0);
        for (const auto& tap : raw)
            w[size_t(clampIndex(tap.first, size) - first)] += tap.second;
        t.first[size_t(i)] = first;
        for (int k = 0; k < t.taps; ++k)
            t.weights[size_t(i) * size_t(t.taps) + size_t(k)] = float(w[size_t(k)]);
    }
    return t;
}

namespace
{

// acc[j] += wt * row[j] for n samples; premultiplied by alpha when asked.
void accumulate(float* acc, const uint8_t* row, float wt, size_t n, bool premultiply)
{
    for (size_t j = 0; j < n; j += 4)
    {
        const float a = premultiply ? row[j + 3] * (1.0f / 255.0f) : 1.0f;
        acc[j] += wt * (row[j] * a);
        acc[j + 1] += wt * (row[j + 1] * a);
        acc[j + 2] += wt * (row[j + 2] * a);
        acc[j + 3] += wt * row[j + 3];
    }
}

#if VARN_OPS_X86
// acc[j] = sum over k < count of w[k] * rows[k][j] (premultiplied when asked), for n samples: all
// the rows at once, so that each sum is kept in a register and stored once. Without premultiplying
// it also looks at the alphas it reads: false when one of them is not 255 (acc must then be
// computed again premultiplied).
VARN_AVX2 bool downAvx2(float* acc, const uint8_t* const* rows, const float* w, int count, size_t n,
                        bool premultiply)
{
    const __m256 inv = _mm256_set1_ps(1.0f / 255.0f);
    size_t j = 0;
    if (premultiply)
        for (; j + 8 <= n; j += 8)
        {
            __m256 s = _mm256_setzero_ps();
            for (int k = 0; k < count; ++k)
            {
                const __m256 v = _mm256_cvtepi32_ps(
                    _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[k] + j))));
                const __m256 a = _mm256_mul_ps(_mm256_permute_ps(v, 0xff), inv);
                s = _mm256_fmadd_ps(_mm256_set1_ps(w[k]), _mm256_blend_ps(_mm256_mul_ps(v, a), v, 0x88), s);
            }
            _mm256_storeu_ps(acc + j, s);
        }
    __m128i all = _mm_set1_epi8(-1);
    if (!premultiply)
        for (; j + 16 <= n; j += 16)
        {
            __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
            for (int k = 0; k < count; ++k)
            {
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + j));
                all = _mm_and_si128(all, b);
                const __m256 wk = _mm256_set1_ps(w[k]);
                s0 = _mm256_fmadd_ps(wk, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b)), s0);
                s1 = _mm256_fmadd_ps(wk, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(b, 8))), s1);
            }
            _mm256_storeu_ps(acc + j, s0);
            _mm256_storeu_ps(acc + j + 8, s1);
        }
    std::fill(acc + j, acc + n, 0.0f);
    bool opaque = (_mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(-1))) & 0x8888) == 0x8888;
    for (int k = 0; k < count; ++k)
    {
        accumulate(acc + j, rows[k] + j, w[k], n - j, premultiply);
        for (size_t i = j + 3; i < n; i += 4)
            opaque = opaque && rows[k][i] == 255;
    }
    return premultiply || opaque;
}

// out pixel x = sum over k of w[x][k] * acc pixel (first[x] + k), two output pixels at once.
VARN_AVX2 void acrossAvx2(const float* acc, const Taps& t, float* out, int n)
{
    const int k = t.taps;
    int x = 0;
    for (; x + 2 <= n; x += 2)
    {
        const float* a = acc + 4 * size_t(t.first[size_t(x)]);
        const float* b = acc + 4 * size_t(t.first[size_t(x) + 1]);
        const float* wa = t.weights.data() + size_t(x) * size_t(k);
        const float* wb = wa + k;
        __m256 s = _mm256_setzero_ps();
        for (int i = 0; i < k; ++i)
        {
            const __m256 v = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a + 4 * i)), _mm_loadu_ps(b + 4 * i), 1);
            const __m256 w = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(wa[i])), _mm_set1_ps(wb[i]), 1);
            s = _mm256_fmadd_ps(w, v, s);
        }
        _mm256_storeu_ps(out + 4 * size_t(x), s);
    }
    for (; x < n; ++x)
    {
        const float* a = acc + 4 * size_t(t.first[size_t(x)]);
        const float* wa = t.weights.data() + size_t(x) * size_t(k);
        __m128 s = _mm_setzero_ps();
        for (int i = 0; i < k; ++i)
            s = _mm_fmadd_ps(_mm_set1_ps(wa[i]), _mm_loadu_ps(a + 4 * i), s);
        _mm_storeu_ps(out + 4 * size_t(x), s);
    }
}
#endif

void across(const float* acc, const Taps& t, float* out, int n)
{
    const int k = t.taps;
    for (int x = 0; x < n; ++x)
    {
        const float* a = acc + 4 * size_t(t.first[size_t(x)]);
        const float* w = t.weights.data() + size_t(x) * size_t(k);
        float s[4] = {0, 0, 0, 0};
        for (int i = 0; i < k; ++i)
            for (int c = 0; c < 4; ++c)
                s[c] += w[i] * a[4 * i + c];
        std::memcpy(out + 4 * size_t(x), s, sizeof s);
    }
}

// Nearest: every output pixel is an input pixel as it is.
bool pickNearest(const Image& src, const Image& dst, const EvalContext& ctx)
{
    const Taps xs = resampleTaps(src.width, dst.width, ResampleFilter::Nearest);
    const Taps ys = resampleTaps(src.height, dst.height, ResampleFilter::Nearest);
    return forRowRanges(dst.height, dst.width, 8, 0, ctx, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
        {
            if (((y - y0) & 15) == 15 && ctx.cancelled())
                return;
            const uint8_t* in = src.row(ys.first[size_t(y)]);
            uint8_t* out = dst.row(y);
            for (int x = 0; x < dst.width; ++x)
                std::memcpy(out + 4 * size_t(x), in + 4 * size_t(xs.first[size_t(x)]), 4);
        }
    });
}

// Area reduction to half the size, the usual case, in exact integers where the rows are opaque:
// the sum of each 2 x 2 block divided by 4, rounded halves up (what the float path gives, without
// its last-bit doubts).
bool halving(const Image& src, const Image& dst)
{
    return src.width == 2 * dst.width && src.height == 2 * dst.height;
}

// sums[j] = rows[0][j] + … + rows[fy - 1][j]; false when an alpha read is not 255.
bool sumRows(const uint8_t* const* rows, int fy, size_t n, uint16_t* sums)
{
    uint8_t alpha = 255;
    for (size_t j = 0; j < n; ++j)
    {
        unsigned v = 0;
        for (int k = 0; k < fy; ++k)
            v += rows[k][j];
        sums[j] = uint16_t(v);
    }
    for (int k = 0; k < fy; ++k)
        for (size_t j = 3; j < n; j += 4)
            alpha &= rows[k][j];
    return alpha == 255;
}

// out pixel x = (sums pixel 2x + sums pixel 2x + 1 + 2) / 4, n output pixels.
void halveAcross(const uint16_t* sums, int n, uint8_t* out)
{
    for (size_t i = 0; i < 4 * size_t(n); ++i)
        out[i] = uint8_t((sums[2 * i - i % 4] + sums[2 * i - i % 4 + 4] + 2) >> 2);
}

#if VARN_OPS_X86
VARN_AVX2 bool sumRowsAvx2(const uint8_t* const* rows, int fy, size_t n, uint16_t* sums)
{
    __m128i all = _mm_set1_epi8(-1);
    size_t j = 0;
    for (; j + 16 <= n; j += 16)
    {
        __m256i v = _mm256_setzero_si256();
        for (int k = 0; k < fy; ++k)
        {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + j));
            all = _mm_and_si128(all, b);
            v = _mm256_add_epi16(v, _mm256_cvtepu8_epi16(b));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + j), v);
    }
    const bool opaque = (_mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(-1))) & 0x8888) == 0x8888;
    const uint8_t* rest[2] = {rows[0] + j, rows[fy - 1] + j};
    return sumRows(rest, fy, n - j, sums + j) && opaque;
}

// The 2 x 2 means of a row of sums: four output pixels from eight summed ones at a time.
VARN_AVX2 void halveAcrossAvx2(const uint16_t* sums, int n, uint8_t* out)
{
    const __m256i two = _mm256_set1_epi16(2), order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 4 <= n; x += 4)
    {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + 8 * size_t(x)));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + 8 * size_t(x) + 16));
        // Per lane, pixels (0, 4) and (1, 5) of a and b side by side: their sums are outputs 0, 2
        // in the low lane and 1, 3 in the high one.
        const __m256i q = _mm256_add_epi16(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
        const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(q, two), 2);
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(v, v), order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * size_t(x)), _mm256_castsi256_si128(bytes));
    }
    halveAcross(sums + 8 * size_t(x), n - x, out + 4 * size_t(x));
}
#endif


} // namespace

bool resample(const Image& src, const Image& dst, ResampleFilter filter, const EvalContext& ctx)
{
    if (src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0)
        return !ctx.cancelled();
    if (filter == ResampleFilter::Nearest)
        return pickNearest(src, dst, ctx);
    const Taps xs = resampleTaps(src.width, dst.width, filter);
    const Taps ys = resampleTaps(src.height, dst.height, filter);
    const bool avx2 = kernelIsa() == Isa::Avx2;
    const size_t inSamples = 4 * size_t(src.width), outSamples = 4 * size_t(dst.width);
    const int64_t work = int64_t(inSamples) * ys.taps + int64_t(outSamples) * xs.taps;
    const bool halve = filter == ResampleFilter::Area && halving(src, dst);
    return forRowRanges(dst.height, work, 4, 0, ctx, [&](int y0, int y1) {
        std::vector<float> acc(inSamples), out(outSamples), weights;
        std::vector<uint16_t> sums(halve ? inSamples : 0);
        std::vector<const uint8_t*> rows;
        weights.reserve(size_t(ys.taps));
        rows.reserve(size_t(ys.taps));
        for (int y = y0; y < y1; ++y)
        {
            if (((y - y0) & 7) == 7 && ctx.cancelled())
                return;
            if (halve)
            {
                const uint8_t* pair[2] = {src.row(2 * y), src.row(2 * y + 1)};
#if VARN_OPS_X86
                const bool opaque = avx2 ? sumRowsAvx2(pair, 2, inSamples, sums.data())
                                         : sumRows(pair, 2, inSamples, sums.data());
#else
                const bool opaque = sumRows(pair, 2, inSamples, sums.data());
#endif
                if (opaque)
                {
#if VARN_OPS_X86
                    if (avx2)
                        halveAcrossAvx2(sums.data(), dst.width, dst.row(y));
                    else
#endif
                        halveAcross(sums.data(), dst.width, dst.row(y));
                    continue;
                }
            }
            // Down first: the weighted sum of the input rows this output row is made of.
            const int first = ys.first[size_t(y)];
            const float* wy = ys.weights.data() + size_t(y) * size_t(ys.taps);
            rows.clear();
            weights.clear();
            for (int k = 0; k < ys.taps; ++k)
                if (wy[k] != 0)
                {
                    rows.push_back(src.row(first + k));
                    weights.push_back(wy[k]);
                }
            const int count = int(rows.size());
            bool premultiplied = false;
#if VARN_OPS_X86
            if (avx2)
            {
                // Opaque rows, the usual case, need no premultiplying: tried first.
                premultiplied = !downAvx2(acc.data(), rows.data(), weights.data(), count, inSamples, false);
                if (premultiplied)
                    downAvx2(acc.data(), rows.data(), weights.data(), count, inSamples, true);
            }
            else
#endif
            {
                for (const uint8_t* row : rows)
                    premultiplied = premultiplied || !rowOpaque(row, src.width);
                std::fill(acc.begin(), acc.end(), 0.0f);
                for (int k = 0; k < count; ++k)
                    accumulate(acc.data(), rows[size_t(k)], weights[size_t(k)], inSamples, premultiplied);
            }
            // Then across.
#if VARN_OPS_X86
            if (avx2)
                acrossAvx2(acc.data(), xs, out.data(), dst.width);
            else
#endif
                across(acc.data(), xs, out.data(), dst.width);
            if (premultiplied)
            {
                // Filters with negative lobes can overshoot alpha; colour follows the clamped one.
                for (size_t i = 3; i < outSamples; i += 4)
                    out[i] = std::min(255.0f, std::max(0.0f, out[i]));
                unpremultiplyRow(out.data(), dst.width);
            }
            floatsToBytes(out.data(), dst.row(y), outSamples);
        }
    });
}

} // namespace core
