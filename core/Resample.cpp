#include "Resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "ThreadPool.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VARN_RESAMPLE_X86 1
#include <immintrin.h>
#else
#define VARN_RESAMPLE_X86 0
#endif

namespace imagecore
{

ImageSize fitWithin(int w, int h, int maxSide)
{
    if (w <= 0 || h <= 0 || maxSide < 1 || (w <= maxSide && h <= maxSide))
        return ImageSize{w, h};
    const int64_t longSide = std::max(w, h), shortSide = std::min(w, h);
    const int64_t reduced = std::max<int64_t>(1, (2 * shortSide * maxSide + longSide) / (2 * longSide));
    return w >= h ? ImageSize{maxSide, (int)reduced} : ImageSize{(int)reduced, maxSide};
}

namespace
{

// The input pixels that output pixel i of n covers, out of `size`, and how much of each.
struct Span
{
    int first = 0;
    int count = 0;
    size_t weights = 0;  // index of the first weight
};

std::vector<Span> spans(int size, int n, std::vector<float>& weights)
{
    std::vector<Span> out((size_t)n);
    const double step = (double)size / (double)n;
    for (int i = 0; i < n; ++i)
    {
        const double a = i * step, b = i + 1 == n ? (double)size : (i + 1) * step;
        const int first = std::min(size - 1, (int)std::floor(a));
        const int end = std::min(size, std::max(first + 1, (int)std::ceil(b)));
        out[(size_t)i] = Span{first, end - first, weights.size()};
        for (int k = first; k < end; ++k)
            weights.push_back((float)(std::min<double>(k + 1, b) - std::max<double>(k, a)));
    }
    return out;
}

// acc[j] += weight * row[j] for j < n.
void accumulateScalar(float* acc, const uint8_t* row, size_t n, float weight)
{
    for (size_t j = 0; j < n; ++j)
        acc[j] += weight * (float)row[j];
}

#if VARN_RESAMPLE_X86
// The same products and sums as the scalar loop, eight at a time (no fused multiply-add, so the
// two agree to the bit).
__attribute__((target("avx2"))) void accumulateAvx2(float* acc, const uint8_t* row, size_t n, float weight)
{
    const __m256 w = _mm256_set1_ps(weight);
    size_t j = 0;
    for (; j + 8 <= n; j += 8)
    {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + j));
        const __m256 x = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
        _mm256_storeu_ps(acc + j, _mm256_add_ps(_mm256_loadu_ps(acc + j), _mm256_mul_ps(w, x)));
    }
    accumulateScalar(acc + j, row + j, n - j, weight);
}
#endif

using Accumulate = void (*)(float*, const uint8_t*, size_t, float);

Accumulate accumulator()
{
#if VARN_RESAMPLE_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return &accumulateAvx2;
#endif
    return &accumulateScalar;
}

// From this many input bytes on the rows are split over the pool.
constexpr size_t kThreadedBytes = size_t(4) << 20;

} // namespace

bool downscaleArea(const uint8_t* src, int w, int h, int channels, uint8_t* dst, int dw, int dh, ThreadPool& pool)
{
    if (!src || !dst || channels < 1 || dw < 1 || dh < 1 || dw > w || dh > h)
        return false;
    static const Accumulate accumulate = accumulator();
    const size_t c = (size_t)channels;
    const size_t rowBytes = (size_t)w * c;
    std::vector<float> xWeights, yWeights;
    const std::vector<Span> xs = spans(w, dw, xWeights);
    const std::vector<Span> ys = spans(h, dh, yWeights);
    // Every output pixel covers the same area: w / dw by h / dh input pixels.
    const float norm = (float)(((double)dw * (double)dh) / ((double)w * (double)h));

    auto rows = [&](size_t begin, size_t end) {
        std::vector<float> acc(rowBytes), px(c);
        for (size_t y = begin; y < end; ++y)
        {
            const Span& sy = ys[y];
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (int k = 0; k < sy.count; ++k)
                accumulate(acc.data(), src + (size_t)(sy.first + k) * rowBytes, rowBytes, yWeights[sy.weights + (size_t)k]);
            uint8_t* out = dst + y * (size_t)dw * c;
            for (const Span& sx : xs)
            {
                std::fill(px.begin(), px.end(), 0.0f);
                const float* a = acc.data() + (size_t)sx.first * c;
                for (int k = 0; k < sx.count; ++k, a += c)
                {
                    const float wx = xWeights[sx.weights + (size_t)k];
                    for (size_t s = 0; s < c; ++s)
                        px[s] += wx * a[s];
                }
                for (size_t s = 0; s < c; ++s)
                {
                    const float v = px[s] * norm + 0.5f;
                    *out++ = (uint8_t)(v >= 255.0f ? 255 : v <= 0.0f ? 0 : (int)v);
                }
            }
        }
    };
    const bool threaded = rowBytes * (size_t)h >= kThreadedBytes;
    parallelRanges(pool, (size_t)dh, 1, threaded ? pool.size() : 1, rows);
    return true;
}

bool downscaleArea(const uint8_t* src, int w, int h, int channels, uint8_t* dst, int dw, int dh)
{
    return downscaleArea(src, w, h, channels, dst, dw, dh, threadPool());
}

} // namespace imagecore
