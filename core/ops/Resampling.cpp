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
VARN_AVX2 void accumulateAvx2(float* acc, const uint8_t* row, float wt, size_t n, bool premultiply)
{
    const __m256 w = _mm256_set1_ps(wt), inv = _mm256_set1_ps(1.0f / 255.0f);
    size_t j = 0;
    if (premultiply)
        for (; j + 8 <= n; j += 8)
        {
            const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + j))));
            const __m256 a = _mm256_mul_ps(_mm256_permute_ps(v, 0xff), inv);
            const __m256 p = _mm256_blend_ps(_mm256_mul_ps(v, a), v, 0x88);
            _mm256_storeu_ps(acc + j, _mm256_fmadd_ps(w, p, _mm256_loadu_ps(acc + j)));
        }
    else
        for (; j + 32 <= n; j += 32)
        {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j + 16));
            const __m256 v0 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b));
            const __m256 v1 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(b, 8)));
            const __m256 v2 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(c));
            const __m256 v3 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(c, 8)));
            _mm256_storeu_ps(acc + j, _mm256_fmadd_ps(w, v0, _mm256_loadu_ps(acc + j)));
            _mm256_storeu_ps(acc + j + 8, _mm256_fmadd_ps(w, v1, _mm256_loadu_ps(acc + j + 8)));
            _mm256_storeu_ps(acc + j + 16, _mm256_fmadd_ps(w, v2, _mm256_loadu_ps(acc + j + 16)));
            _mm256_storeu_ps(acc + j + 24, _mm256_fmadd_ps(w, v3, _mm256_loadu_ps(acc + j + 24)));
        }
    accumulate(acc + j, row + j, wt, n - j, premultiply);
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
    return forRowRanges(dst.height, dst.width, 8, ctx, [&](int y0, int y1) {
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
    return forRowRanges(dst.height, work, 4, ctx, [&](int y0, int y1) {
        std::vector<float> acc(inSamples), out(outSamples);
        for (int y = y0; y < y1; ++y)
        {
            if (((y - y0) & 7) == 7 && ctx.cancelled())
                return;
            // Down first: the weighted sum of the input rows this output row is made of.
            std::fill(acc.begin(), acc.end(), 0.0f);
            const int first = ys.first[size_t(y)];
            const float* wy = ys.weights.data() + size_t(y) * size_t(ys.taps);
            bool premultiplied = false;
            for (int k = 0; k < ys.taps; ++k)
                premultiplied = premultiplied || (wy[k] != 0 && !rowOpaque(src.row(first + k), src.width));
            for (int k = 0; k < ys.taps; ++k)
            {
                if (wy[k] == 0)
                    continue;
#if VARN_OPS_X86
                if (avx2)
                    accumulateAvx2(acc.data(), src.row(first + k), wy[k], inSamples, premultiplied);
                else
#endif
                    accumulate(acc.data(), src.row(first + k), wy[k], inSamples, premultiplied);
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
