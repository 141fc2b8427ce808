/*
 * Gives the operation kernels their common steps. A kernel can check its images with inputProblem,
 * allocate with newOutput, spread its rows over the thread pool with forRowRanges and wrap the
 * outcome with resultOf. The sample loops come in a plain and an AVX2 form, picked on each call
 * from one process-wide atomic that starts at the best the processor supports.
 */
#include "core/ops/Pixels.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/ThreadPool.h"

namespace core
{

namespace
{
// Both features are required because VARN_AVX2 compiles the loops for AVX2 and FMA together; a
// processor with just one of them gets the plain loops.
Isa bestIsa()
{
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return Isa::Avx2;
#endif
    return Isa::Scalar;
}

std::atomic<int>& chosenIsa()
{
    static std::atomic<int> isa{int(bestIsa())};
    return isa;
}

#if VARN_OPS_X86
VARN_AVX2 void floatsToBytesAvx2(const float* v, uint8_t* out, size_t n)
{
    size_t i = 0;
    const __m256 half = _mm256_set1_ps(0.5f);
    // The packs work inside each 128-bit half, leaving the 4-byte groups as a0 b0 c0 d0 a1 b1 c1
    // d1; this order restores a0 a1 b0 b1 and so on.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; i + 32 <= n; i += 32)
    {
        // Truncating v + 0.5 is toByte's rounding; the saturating packs clamp.
        const __m256i a = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_loadu_ps(v + i), half));
        const __m256i b = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_loadu_ps(v + i + 8), half));
        const __m256i c = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_loadu_ps(v + i + 16), half));
        const __m256i d = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_loadu_ps(v + i + 24), half));
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permutevar8x32_epi32(bytes, order));
    }
    for (; i < n; ++i)
        out[i] = toByte(v[i]);
}

VARN_AVX2 void bytesToFloatsAvx2(const uint8_t* b, float* out, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        // Loads exactly 8 bytes, so nothing past b + n is read.
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i));
        _mm256_storeu_ps(out + i, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(x)));
    }
    for (; i < n; ++i)
        out[i] = float(b[i]);
}
#endif

// Below this many samples of work an image is done on the calling thread.
constexpr int64_t kThreadedWork = int64_t(1) << 18;
} // namespace

const char* const kCancelled = "cancelled";

Isa kernelIsa()
{
    return Isa(chosenIsa().load(std::memory_order_relaxed));
}

bool isaSupported(Isa isa)
{
    // Relies on Isa listing its values from least to most capable.
    return int(isa) <= int(bestIsa());
}

void setKernelIsaForTesting(Isa isa)
{
    chosenIsa().store(int(isaSupported(isa) ? isa : bestIsa()), std::memory_order_relaxed);
}

std::shared_ptr<Image> newOutput(int w, int h, const Image* like, std::string* error)
{
    std::shared_ptr<Image> img = makeImage(w, h, error);
    if (img && like)
        img->metadata = like->metadata;
    return img;
}

bool forRowRanges(int rows, int64_t workPerRow, int minRows, int warmupRows, const EvalContext& ctx,
                  const std::function<void(int begin, int end)>& fn)
{
    if (ctx.cancelled())
        return false;
    if (rows <= 0)
        return true;
    ThreadPool& pool = threadPool();
    const int64_t work = std::max<int64_t>(workPerRow, 1) * rows;
    // Up to 8 ranges a thread, while the rows each reads first stay within an eighth of it.
    const int64_t perThread =
        warmupRows <= 0 ? 8 : std::clamp<int64_t>(rows / (int64_t(pool.size()) * 8 * warmupRows), 1, 8);
    // With 8 threads, 1280 rows and 10 warm-up rows, perThread is 1280 / 640 = 2, so enough work
    // gives 16 ranges of 80 rows. The next line then caps the count so that ranges do not fall
    // below minRows, but keeps at least one.
    int parts = work < kThreadedWork ? 1 : int(pool.size() * perThread);
    parts = std::max(1, std::min(parts, rows / std::max(minRows, 1)));
    // Cancellation is looked at again as each range starts, so after a cancel the waiting ranges
    // pass without work.
    parallelRanges(pool, size_t(rows), 1, parts, [&](size_t b, size_t e) {
        if (!ctx.cancelled())
            fn(int(b), int(e));
    });
    return !ctx.cancelled();
}

void floatsToBytes(const float* v, uint8_t* out, size_t n)
{
#if VARN_OPS_X86
    if (kernelIsa() == Isa::Avx2)
        return floatsToBytesAvx2(v, out, n);
#endif
    for (size_t i = 0; i < n; ++i)
        out[i] = toByte(v[i]);
}

void bytesToFloats(const uint8_t* b, float* out, size_t n)
{
#if VARN_OPS_X86
    if (kernelIsa() == Isa::Avx2)
        return bytesToFloatsAvx2(b, out, n);
#endif
    for (size_t i = 0; i < n; ++i)
        out[i] = float(b[i]);
}

// Expects colour already multiplied by alpha / 255: a stored 40 with alpha 51 gives s = 255 / 51 =
// 5 and colour 200. Alpha itself is left as it is.
void unpremultiplyRow(float* px, int n)
{
    for (int i = 0; i < n; ++i, px += 4)
    {
        const float a = px[3];
        // Below this the colour is rounding noise of a transparent neighbourhood.
        const float s = a > 1e-3f ? 255.0f / a : 0.0f;
        px[0] *= s;
        px[1] *= s;
        px[2] *= s;
    }
}

namespace
{
bool rowOpaqueScalar(const uint8_t* p, int w)
{
    // ANDing whole pixels leaves the alpha byte at 255 only if every alpha was 255. The memcpy
    // calls need no alignment and keep alpha at byte 3 in either byte order. A row of no pixels
    // counts as opaque.
    uint32_t all = 0xffffffffu;
    for (int x = 0; x < w; ++x)
    {
        uint32_t v;
        std::memcpy(&v, p + size_t(x) * 4, 4);
        all &= v;
    }
    uint8_t a[4];
    std::memcpy(a, &all, 4);
    return a[3] == 255;
}

#if VARN_OPS_X86
VARN_AVX2 bool rowOpaqueAvx2(const uint8_t* p, int w)
{
    __m256i all = _mm256_set1_epi8(-1);
    int x = 0;
    for (; x + 8 <= w; x += 8)
        all = _mm256_and_si256(all, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * size_t(x))));
    // Every fourth byte is an alpha.
    const uint32_t alphas = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(all, _mm256_set1_epi8(-1)))) & 0x88888888u;
    // The up to 7 leftover pixels go to the plain loop, which returns true when none are left.
    return alphas == 0x88888888u && rowOpaqueScalar(p + 4 * size_t(x), w - x);
}
#endif
} // namespace

bool rowOpaque(const uint8_t* p, int w)
{
#if VARN_OPS_X86
    if (kernelIsa() == Isa::Avx2)
        return rowOpaqueAvx2(p, w);
#endif
    return rowOpaqueScalar(p, w);
}

const char* inputProblem(const Image* in)
{
    if (!in)
        return "no input image";
    // An image of zero width or height passes without data, since there is nothing to read.
    if (in->width > 0 && in->height > 0 && !in->data())
        return "the input image has no pixels";
    return nullptr;
}

std::string sizeText(const Image& img)
{
    return std::to_string(img.width) + " × " + std::to_string(img.height);
}

EvalResult resultOf(std::shared_ptr<const Image> out, const std::string& error)
{
    // The image decides: when there is one, any error text is dropped.
    EvalResult r;
    if (out)
        r.outputs.push_back(std::move(out));
    else
        r.error = error.empty() ? kCancelled : error;
    return r;
}

} // namespace core
