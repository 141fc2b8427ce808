#include "core/ops/Gaussian.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/ops/Pixels.h"

namespace core
{

std::vector<float> gaussianHalfKernel(double sigma)
{
    const int r = std::max(1, int(std::ceil(3.0 * sigma)));
    std::vector<double> w(size_t(r) + 1);
    double sum = 0;
    for (int k = 0; k <= r; ++k)
    {
        w[size_t(k)] = std::exp(-double(k) * k / (2.0 * sigma * sigma));
        sum += k ? 2 * w[size_t(k)] : w[0];
    }
    std::vector<float> out(w.size());
    for (size_t k = 0; k < w.size(); ++k)
        out[k] = float(w[k] / sum);
    return out;
}

namespace
{

// The pixels of source row `row` from x0 - r to x0 + n + r (reflected at the image's edges) as
// floats, premultiplied when asked.
void loadPadded(const uint8_t* row, int w, int x0, int n, int r, bool premultiply, float* out)
{
    const int total = n + 2 * r;
    // Pixels i in [inner, innerEnd) lie inside the row and are copied as they are.
    const int inner = std::clamp(r - x0, 0, total), innerEnd = std::clamp(w - x0 + r, inner, total);
    for (int i = 0; i < inner; ++i)
        for (int c = 0; c < 4; ++c)
            out[4 * i + c] = row[4 * size_t(reflect101(int64_t(x0) - r + i, w)) + size_t(c)];
    bytesToFloats(row + 4 * size_t(x0 - r + inner), out + 4 * inner, 4 * size_t(innerEnd - inner));
    for (int i = innerEnd; i < total; ++i)
        for (int c = 0; c < 4; ++c)
            out[4 * i + c] = row[4 * size_t(reflect101(int64_t(x0) - r + i, w)) + size_t(c)];
    if (premultiply)
        for (int i = 0; i < total; ++i)
        {
            const float a = out[4 * i + 3] * (1.0f / 255.0f);
            out[4 * i] *= a;
            out[4 * i + 1] *= a;
            out[4 * i + 2] *= a;
        }
}

// out[j] = w0 rows[r][j] + sum over k of w[k] (rows[r - k][j] + rows[r + k][j]), j < n.
void down(const float* const* rows, int r, const float* w, float* out, int n)
{
    for (int j = 0; j < n; ++j)
    {
        float v = w[0] * rows[r][j];
        for (int k = 1; k <= r; ++k)
            v += w[k] * (rows[r - k][j] + rows[r + k][j]);
        out[j] = v;
    }
}

#if VARN_OPS_X86
VARN_AVX2 void downAvx2(const float* const* rows, int r, const float* w, float* out, int n)
{
    int j = 0;
    for (; j + 32 <= n; j += 32)
    {
        const __m256 w0 = _mm256_set1_ps(w[0]);
        const float* c = rows[r] + j;
        __m256 a0 = _mm256_mul_ps(w0, _mm256_loadu_ps(c));
        __m256 a1 = _mm256_mul_ps(w0, _mm256_loadu_ps(c + 8));
        __m256 a2 = _mm256_mul_ps(w0, _mm256_loadu_ps(c + 16));
        __m256 a3 = _mm256_mul_ps(w0, _mm256_loadu_ps(c + 24));
        for (int k = 1; k <= r; ++k)
        {
            const __m256 wk = _mm256_set1_ps(w[k]);
            const float* l = rows[r - k] + j;
            const float* h = rows[r + k] + j;
            a0 = _mm256_fmadd_ps(wk, _mm256_add_ps(_mm256_loadu_ps(l), _mm256_loadu_ps(h)), a0);
            a1 = _mm256_fmadd_ps(wk, _mm256_add_ps(_mm256_loadu_ps(l + 8), _mm256_loadu_ps(h + 8)), a1);
            a2 = _mm256_fmadd_ps(wk, _mm256_add_ps(_mm256_loadu_ps(l + 16), _mm256_loadu_ps(h + 16)), a2);
            a3 = _mm256_fmadd_ps(wk, _mm256_add_ps(_mm256_loadu_ps(l + 24), _mm256_loadu_ps(h + 24)), a3);
        }
        _mm256_storeu_ps(out + j, a0);
        _mm256_storeu_ps(out + j + 8, a1);
        _mm256_storeu_ps(out + j + 16, a2);
        _mm256_storeu_ps(out + j + 24, a3);
    }
    for (; j < n; ++j)
    {
        float v = w[0] * rows[r][j];
        for (int k = 1; k <= r; ++k)
            v += w[k] * (rows[r - k][j] + rows[r + k][j]);
        out[j] = v;
    }
}
#endif

// The width of the column strips a row block is blurred in, so that the ring of 2r + 1 blurred
// rows of a strip stays in the core's own cache.
int stripWidth(int w, int r)
{
    const int fit = int((192 * 1024) / (size_t(2 * r + 1) * 16));
    return std::min(w, std::max(64, fit / 16 * 16));
}

} // namespace

bool separableGaussian(const Image& src, double sigma, const Image& dst, const EvalContext& ctx, BlurRowFn emit,
                       const void* user)
{
    const std::vector<float> weights = gaussianHalfKernel(sigma);
    const int r = int(weights.size()) - 1, taps = 2 * r + 1;
    const int w = src.width, h = src.height;
    if (w <= 0 || h <= 0)
        return !ctx.cancelled();
    const int strip = stripWidth(w, r);
    const bool avx2 = kernelIsa() == Isa::Avx2;
    const float* wt = weights.data();
    auto downFn = &down;
#if VARN_OPS_X86
    if (avx2)
        downFn = &downAvx2;
#endif
    // Each range blurs its rows anew from 2r rows above it.
    return forRowRanges(h, int64_t(w) * 8 * taps, 16, 2 * r, ctx, [&](int y0, int y1) {
        const size_t rowFloats = 4 * size_t(strip), slots = size_t(taps);
        std::vector<float> ring(rowFloats * slots), padded(4 * size_t(strip + 2 * r)), out(rowFloats);
        std::vector<char> opaque(slots);
        std::vector<const float*> rows(slots);
        for (int x0 = 0; x0 < w; x0 += strip)
        {
            const int n = std::min(strip, w - x0);
            // Whether the pixels a strip of this row reads (its padding included) are all opaque.
            const bool inside = x0 >= r && x0 + n + r <= w;
            const int from = inside ? x0 - r : 0, count = inside ? n + 2 * r : w;
            auto fill = [&](int64_t v) {
                const uint8_t* row = src.row(reflect101(v, h));
                const size_t s = ringSlot(v, taps);
                const bool op = rowOpaque(row + 4 * size_t(from), count);
                loadPadded(row, w, x0, n, r, !op, padded.data());
                // Across is the same sum as down, over pointers into the padded row.
                for (int k = 0; k < taps; ++k)
                    rows[size_t(k)] = padded.data() + 4 * size_t(k);
                downFn(rows.data(), r, wt, ring.data() + s * rowFloats, 4 * n);
                opaque[s] = op;
            };
            auto use = [&](int y) {
                bool allOpaque = true;
                for (int k = 0; k < taps; ++k)
                {
                    const size_t s = ringSlot(int64_t(y) - r + k, taps);
                    rows[size_t(k)] = ring.data() + s * rowFloats;
                    allOpaque = allOpaque && opaque[s];
                }
                downFn(rows.data(), r, wt, out.data(), 4 * n);
                emit(out.data(), !allOpaque, src.row(y) + 4 * size_t(x0), dst.row(y) + 4 * size_t(x0), n, user);
            };
            if (!slideRows(y0, y1, r, ctx, fill, use))
                return;
        }
    });
}

} // namespace core
