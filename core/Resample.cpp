#include "core/Resample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include "core/ThreadPool.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VARN_RESAMPLE_X86 1
#include <immintrin.h>
#else
#define VARN_RESAMPLE_X86 0
#endif

namespace core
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

// acc[j] = sum over k of weights[k] * rows[k][j], for j < n: every row's products added in the
// order of the rows, so the vector version below gives the same floats.
void sumRowsScalar(float* acc, const uint8_t* const* rows, const float* weights, int count, size_t n)
{
    for (size_t j = 0; j < n; ++j)
    {
        float v = 0.0f;
        for (int k = 0; k < count; ++k)
            v += weights[k] * (float)rows[k][j];
        acc[j] = v;
    }
}

// acc[j] = rows[0][j] + ... + rows[count - 1][j] as whole numbers; count <= 257 keeps the sums in
// 16 bits. Where every weight is 1 (whole-number reduction factors) this equals sumRowsScalar.
void sumRowsWholeScalar(float* acc, const uint8_t* const* rows, int count, size_t n)
{
    for (size_t j = 0; j < n; ++j)
    {
        unsigned v = 0;
        for (int k = 0; k < count; ++k)
            v += rows[k][j];
        acc[j] = (float)v;
    }
}

#if VARN_RESAMPLE_X86
__attribute__((target("avx2"))) inline __m256 floatsAt(const uint8_t* row)
{
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row))));
}

__attribute__((target("avx2"))) void sumRowsAvx2(float* acc, const uint8_t* const* rows, const float* weights,
                                                  int count, size_t n)
{
    size_t j = 0;
    // Two and three rows (reductions by less than two, a display's picture to the drag size) with
    // the weights and rows held in registers: the same products added in the same order.
    if (count == 2)
    {
        const __m256 w0 = _mm256_set1_ps(weights[0]), w1 = _mm256_set1_ps(weights[1]);
        const uint8_t *r0 = rows[0], *r1 = rows[1];
        for (; j + 8 <= n; j += 8)
            _mm256_storeu_ps(acc + j, _mm256_add_ps(_mm256_mul_ps(w0, floatsAt(r0 + j)), _mm256_mul_ps(w1, floatsAt(r1 + j))));
    }
    else if (count == 3)
    {
        const __m256 w0 = _mm256_set1_ps(weights[0]), w1 = _mm256_set1_ps(weights[1]), w2 = _mm256_set1_ps(weights[2]);
        const uint8_t *r0 = rows[0], *r1 = rows[1], *r2 = rows[2];
        for (; j + 8 <= n; j += 8)
        {
            const __m256 v = _mm256_add_ps(_mm256_mul_ps(w0, floatsAt(r0 + j)), _mm256_mul_ps(w1, floatsAt(r1 + j)));
            _mm256_storeu_ps(acc + j, _mm256_add_ps(v, _mm256_mul_ps(w2, floatsAt(r2 + j))));
        }
    }
    for (; j + 8 <= n; j += 8)
    {
        __m256 v = _mm256_setzero_ps();
        for (int k = 0; k < count; ++k)
        {
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[k] + j));
            const __m256 x = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
            v = _mm256_add_ps(v, _mm256_mul_ps(_mm256_set1_ps(weights[k]), x));
        }
        _mm256_storeu_ps(acc + j, v);
    }
    for (; j < n; ++j)
    {
        float v = 0.0f;
        for (int k = 0; k < count; ++k)
            v += weights[k] * (float)rows[k][j];
        acc[j] = v;
    }
}

__attribute__((target("avx2"))) void sumRowsWholeAvx2(float* acc, const uint8_t* const* rows, int count, size_t n)
{
    size_t j = 0;
    for (; j + 16 <= n; j += 16)
    {
        __m256i v = _mm256_setzero_si256();
        for (int k = 0; k < count; ++k)
            v = _mm256_add_epi16(
                v, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + j))));
        _mm256_storeu_ps(acc + j, _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(v))));
        _mm256_storeu_ps(acc + j + 8, _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1))));
    }
    for (; j < n; ++j)
    {
        unsigned v = 0;
        for (int k = 0; k < count; ++k)
            v += rows[k][j];
        acc[j] = (float)v;
    }
}
#endif

struct RowSummers
{
    void (*weighted)(float*, const uint8_t* const*, const float*, int, size_t) = &sumRowsScalar;
    void (*whole)(float*, const uint8_t* const*, int, size_t) = &sumRowsWholeScalar;
};

RowSummers rowSummers()
{
    RowSummers r;
#if VARN_RESAMPLE_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
    {
        r.weighted = &sumRowsAvx2;
        r.whole = &sumRowsWholeAvx2;
    }
#endif
    return r;
}

// The spans of the output columns, each padded to the same number of taps with weight 0 (whose
// products add nothing), so that the loop over them goes the same way for every pixel.
struct PaddedSpans
{
    int taps = 0;
    std::vector<size_t> first;   // of each output column
    std::vector<float> weights;  // `taps` a column
};

PaddedSpans padded(const std::vector<Span>& xs, const std::vector<float>& xWeights)
{
    PaddedSpans p;
    for (const Span& sx : xs)
        p.taps = std::max(p.taps, sx.count);
    p.first.reserve(xs.size());
    p.weights.assign(xs.size() * (size_t)p.taps, 0.0f);
    for (size_t i = 0; i < xs.size(); ++i)
    {
        p.first.push_back((size_t)xs[i].first);
        std::copy(xWeights.begin() + (long)xs[i].weights, xWeights.begin() + (long)(xs[i].weights + (size_t)xs[i].count),
                  p.weights.begin() + (long)(i * (size_t)p.taps));
    }
    return p;
}

// out[s] = norm * sum over the span's columns of weight * acc[column * c + s], rounded: one
// output row. Four channels go as one vector per pixel, with the same products and sums (acc
// readable `taps` pixels past its end), into `px` (4 floats a pixel), and then to bytes 16 at a
// time. Otherwise px holds c floats.
void columns(const float* acc, const std::vector<Span>& xs, const std::vector<float>& xWeights,
             const PaddedSpans& four, size_t c, float norm, float* px, uint8_t* out)
{
    auto store = [](float v) { return (uint8_t)(v >= 255.0f ? 255 : v <= 0.0f ? 0 : (int)v); };
#if defined(__SSE2__)
    if (c == 4)
    {
        const __m128 scale = _mm_set1_ps(norm), half = _mm_set1_ps(0.5f);
        const size_t n = four.first.size();
        const int taps = four.taps;
        const float* w = four.weights.data();
        for (size_t x = 0; x < n; ++x, w += taps)
        {
            const float* a = acc + four.first[x] * 4;
            __m128 sum = _mm_setzero_ps();
            for (int k = 0; k < taps; ++k)
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w[k]), _mm_loadu_ps(a + 4 * k)));
            _mm_storeu_ps(px + 4 * x, _mm_add_ps(_mm_mul_ps(sum, scale), half));
        }
        // store() of each float: truncated toward zero, and the saturating packs clamp to 0..255
        // as its two tests do (the sums are finite and far below 2^31).
        size_t i = 0;
        for (; i + 16 <= 4 * n; i += 16)
        {
            const __m128i a = _mm_cvttps_epi32(_mm_loadu_ps(px + i)), b = _mm_cvttps_epi32(_mm_loadu_ps(px + i + 4));
            const __m128i d = _mm_cvttps_epi32(_mm_loadu_ps(px + i + 8)), e = _mm_cvttps_epi32(_mm_loadu_ps(px + i + 12));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(d, e)));
        }
        for (; i < 4 * n; ++i)
            out[i] = store(px[i]);
        return;
    }
#else
    (void)four;
#endif
    for (const Span& sx : xs)
    {
        std::fill(px, px + c, 0.0f);
        const float* a = acc + (size_t)sx.first * c;
        for (int k = 0; k < sx.count; ++k, a += c)
        {
            const float wx = xWeights[sx.weights + (size_t)k];
            for (size_t s = 0; s < c; ++s)
                px[s] += wx * a[s];
        }
        for (size_t s = 0; s < c; ++s)
            *out++ = store(px[s] * norm + 0.5f);
    }
}

// From this many input bytes on the rows are split over the pool.
constexpr size_t kThreadedBytes = size_t(4) << 20;

// The area average of src (rows mapped first when `map` is given) into dst on `pool`.
bool reduceAreaRows(const uint8_t* src, int w, int h, int channels, uint8_t* dst, int dw, int dh, ThreadPool& pool,
                const RowMap* map)
{
    if (!src || !dst || channels < 1 || dw < 1 || dh < 1 || dw > w || dh > h)
        return false;
    static const RowSummers summers = rowSummers();
    const size_t c = (size_t)channels;
    const size_t rowBytes = (size_t)w * c;
    std::vector<float> xWeights, yWeights;
    std::vector<Span> xs, ys;
    PaddedSpans four;
    try
    {
        xs = spans(w, dw, xWeights);
        ys = spans(h, dh, yWeights);
        if (c == 4)
            four = padded(xs, xWeights);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    size_t maxRows = 0;
    for (const Span& sy : ys)
        maxRows = std::max(maxRows, (size_t)sy.count);
    // Every output pixel covers the same area: w / dw by h / dh input pixels.
    const float norm = (float)(((double)dw * (double)dh) / ((double)w * (double)h));

    // A run that cannot get its buffers says so instead of throwing on a pool thread.
    std::atomic<bool> failed{false};
    auto rows = [&](size_t begin, size_t end) {
        std::vector<float> acc, px;
        std::vector<const uint8_t*> in;
        // Mapped rows, a ring one row longer than the longest span: spans move down the image
        // and overlap by at most a row, so each row is mapped once per run.
        const size_t ring = map ? maxRows + 1 : 0;
        std::vector<uint8_t> mapped;
        try
        {
            acc.resize(rowBytes + (size_t)four.taps * c);  // the padded taps read past the row: zeros
            px.resize((size_t)dw * c);
            in.reserve(maxRows);
            mapped.resize(ring * rowBytes);
        }
        catch (const std::bad_alloc&)
        {
            failed = true;
            return;
        }
        size_t mappedEnd = begin < end ? (size_t)ys[begin].first : 0;  // rows below it are in the ring
        for (size_t y = begin; y < end; ++y)
        {
            if (failed.load(std::memory_order_relaxed))
                return;
            const Span& sy = ys[y];
            const float* wy = yWeights.data() + sy.weights;
            in.clear();
            for (int k = 0; k < sy.count; ++k)
            {
                const size_t r = (size_t)(sy.first + k);
                const uint8_t* row = src + r * rowBytes;
                if (map)
                {
                    uint8_t* slot = mapped.data() + (r % ring) * rowBytes;
                    if (r >= mappedEnd)
                    {
                        if (!(*map)(row, slot, rowBytes))
                        {
                            failed = true;
                            return;
                        }
                        mappedEnd = r + 1;
                    }
                    row = slot;
                }
                in.push_back(row);
            }
            // Shorter spans than 258 rows all of weight 1 sum as whole numbers: the same floats.
            const bool whole = sy.count <= 257 && std::all_of(wy, wy + sy.count, [](float v) { return v == 1.0f; });
            if (whole)
                summers.whole(acc.data(), in.data(), sy.count, rowBytes);
            else
                summers.weighted(acc.data(), in.data(), wy, sy.count, rowBytes);
            columns(acc.data(), xs, xWeights, four, c, norm, px.data(), dst + y * (size_t)dw * c);
        }
    };
    const bool threaded = rowBytes * (size_t)h >= kThreadedBytes;
    parallelRanges(pool, (size_t)dh, 1, threaded ? pool.size() : 1, rows);
    return !failed;
}

} // namespace

bool downscaleArea(const uint8_t* src, int w, int h, int channels, uint8_t* dst, int dw, int dh, ThreadPool& pool)
{
    return reduceAreaRows(src, w, h, channels, dst, dw, dh, pool, nullptr);
}

bool downscaleAreaMapped(const uint8_t* src, int w, int h, int channels, uint8_t* dst, int dw, int dh,
                         const RowMap& map)
{
    return reduceAreaRows(src, w, h, channels, dst, dw, dh, threadPool(), map ? &map : nullptr);
}

bool downscaleArea(const uint8_t* src, int w, int h, int channels, uint8_t* dst, int dw, int dh)
{
    return downscaleArea(src, w, h, channels, dst, dw, dh, threadPool());
}

} // namespace core
