#include "core/Adjust.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/LargeBuffers.h"
#include "core/ThreadPool.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define VARN_ADJUST_X86 1
#include <immintrin.h>
#else
#define VARN_ADJUST_X86 0
#endif

namespace core
{

namespace detail
{
void* (*allocate)(size_t bytes) = &allocateLarge;
const size_t kStreamingBytes = size_t(16) << 20;
const size_t kThreadedBytes = size_t(16) << 20;
}

namespace
{
// Clamp before converting: a float outside int's range has no defined conversion, and typed
// slider values make y arbitrarily large.
int clampSample(float y)
{
    if (!(y > 0.0f))
        return 0;
    if (y >= 255.0f)
        return 255;
    return (int)y;
}
} // namespace

int brightnessSample(int x, int b)
{
    const int64_t y = (int64_t)x + (int64_t)b;
    return (int)std::clamp<int64_t>(y, 0, 255);
}

int contrastSample(int x, int c)
{
    const float f = (float)c / 255.0f;
    const float v = (float)x / 255.0f;
    const float t = v * 255.0f - 127.5f;
    const float y = t * (1.0f + f) + 127.5f;
    return clampSample(y);
}

int exposureSample(int x, int e)
{
    const float f = (float)e / 255.0f;
    const float v = (float)x / 255.0f;
    const float y = v * (1.0f + f) * 255.0f;
    return clampSample(y);
}

ChannelLuts sameLuts(const Lut& lut)
{
    return ChannelLuts{{lut, lut, lut}};
}

Lut buildLut(SampleFn formula, int value)
{
    Lut lut;
    for (int x = 0; x < 256; ++x)
        lut.v[x] = (uint8_t)formula(x, value);
    return lut;
}

namespace
{
// Four-channel pixels, n a multiple of 4: colour samples through the table; alpha copied from src
// (copyRest) or left alone.
void apply4Scalar(const uint8_t* t, const uint8_t* src, uint8_t* dst, size_t n, bool copyRest, bool /*stream*/)
{
    for (size_t i = 0; i < n; i += 4)
    {
        dst[i] = t[src[i]];
        dst[i + 1] = t[src[i + 1]];
        dst[i + 2] = t[src[i + 2]];
        if (copyRest)
            dst[i + 3] = src[i + 3];
    }
}

// Four-channel pixels through a table per colour channel (t[0..2]), one 32-bit word at a time:
// each table entry is first put in its byte of the word, so a pixel is three lookups and three
// ors. Faster than apply4Scalar's byte at a time wherever the table set-up pays (not for a head
// or tail of a few pixels).
void apply4Channels(const uint8_t* const t[3], const uint8_t* src, uint8_t* dst, size_t n, bool copyRest)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t r[256], g[256], b[256];
    for (int v = 0; v < 256; ++v)
    {
        r[v] = t[0][v];
        g[v] = uint32_t(t[1][v]) << 8;
        b[v] = uint32_t(t[2][v]) << 16;
    }
    for (size_t i = 0; i < n; i += 4)
    {
        uint32_t p, rest;
        std::memcpy(&p, src + i, 4);
        if (copyRest)
            rest = p;
        else
            std::memcpy(&rest, dst + i, 4);
        const uint32_t q = r[p & 255] | g[(p >> 8) & 255] | b[(p >> 16) & 255] | (rest & 0xFF000000u);
        std::memcpy(dst + i, &q, 4);
    }
#else
    for (size_t i = 0; i < n; i += 4)
    {
        dst[i] = t[0][src[i]];
        dst[i + 1] = t[1][src[i + 1]];
        dst[i + 2] = t[2][src[i + 2]];
        if (copyRest)
            dst[i + 3] = src[i + 3];
    }
#endif
}

// The scalar kernel: one table for all three channels.
void apply4Words(const uint8_t* t, const uint8_t* src, uint8_t* dst, size_t n, bool copyRest, bool /*stream*/)
{
    const uint8_t* const tables[3] = {t, t, t};
    apply4Channels(tables, src, dst, n, copyRest);
}

#if VARN_ADJUST_X86
// 32 bytes at a time. The 256 entries are 16 rows of 16, looked up with one byte shuffle per row:
// in round k the index x - 16k, raised by 0x70 with saturation, keeps bit 7 clear (the shuffle's
// "give zero" bit) exactly when x lies in row k, and then its low nibble picks the entry.
__attribute__((target("avx2"))) inline __m256i lookup32(const __m256i* rows, __m256i raise, __m256i sixteen,
                                                        __m256i x)
{
    __m256i y = x;
    __m256i r = _mm256_shuffle_epi8(rows[0], _mm256_adds_epu8(y, raise));
    for (int k = 1; k < 16; ++k)
    {
        y = _mm256_sub_epi8(y, sixteen);
        r = _mm256_or_si256(r, _mm256_shuffle_epi8(rows[k], _mm256_adds_epu8(y, raise)));
    }
    return r;
}

__attribute__((target("avx2"))) void apply4Avx2(const uint8_t* t, const uint8_t* src, uint8_t* dst, size_t n,
                                                 bool copyRest, bool stream)
{
    __m256i rows[16];
    for (int k = 0; k < 16; ++k)
        rows[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 16 * k)));
    const __m256i alpha = _mm256_set1_epi32((int)0xFF000000u);
    const __m256i raise = _mm256_set1_epi8(0x70);
    const __m256i sixteen = _mm256_set1_epi8(16);
#define lookup(x) lookup32(rows, raise, sixteen, x)
    size_t i = 0;
    // Streaming stores write whole aligned blocks, so they serve only when alpha is written too,
    // after a head of whole pixels up to the next 32-byte boundary.
    const size_t misalign = reinterpret_cast<uintptr_t>(dst) & 31;
    if (copyRest && stream && (misalign & 3) == 0)
    {
        const size_t head = std::min(n, misalign ? 32 - misalign : 0);
        apply4Scalar(t, src, dst, head, true, false);
        for (i = head; i + 32 <= n; i += 32)
        {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
            _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_blendv_epi8(lookup(x), x, alpha));
        }
        _mm_sfence();
    }
    else
    {
        for (; i + 32 <= n; i += 32)
        {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
            // Alpha left alone is alpha written back as it was.
            const __m256i rest = copyRest ? x : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_blendv_epi8(lookup(x), rest, alpha));
        }
    }
#undef lookup
    apply4Scalar(t, src + i, dst + i, n - i, copyRest, false);
}

// 64 bytes at a time: two two-table byte permutes cover entries 0..127 and 128..255, bit 7 of the
// index chooses between them. Masks keep alpha and the ragged end; large outputs are streamed.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void apply4Vbmi(const uint8_t* t, const uint8_t* src,
                                                                        uint8_t* dst, size_t n, bool copyRest,
                                                                        bool stream)
{
    const __m512i t0 = _mm512_loadu_si512(t), t1 = _mm512_loadu_si512(t + 64);
    const __m512i t2 = _mm512_loadu_si512(t + 128), t3 = _mm512_loadu_si512(t + 192);
    const __mmask64 colour = 0x7777777777777777ull;
    const __mmask64 write = copyRest ? ~__mmask64(0) : colour;
#define VARN_LOOKUP(x)                                                                                            \
    _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), _mm512_permutex2var_epi8(t0, x, t1),                          \
                           _mm512_permutex2var_epi8(t2, x, t3))

    size_t i = 0;
    // Whole-line streaming stores need an aligned destination and write every byte, so they serve
    // only when alpha is copied too.
    const uintptr_t misalign = reinterpret_cast<uintptr_t>(dst) & 63;
    if (copyRest && stream && (misalign & 3) == 0)
    {
        const size_t head = std::min<size_t>(n, misalign ? 64 - misalign : 0);
        const __mmask64 headMask = head ? (~__mmask64(0) >> (64 - head)) : 0;
        if (head)
        {
            const __m512i x = _mm512_maskz_loadu_epi8(headMask, src);
            _mm512_mask_storeu_epi8(dst, headMask, _mm512_mask_blend_epi8(colour, x, VARN_LOOKUP(x)));
        }
        for (i = head; i + 64 <= n; i += 64)
        {
            const __m512i x = _mm512_loadu_si512(src + i);
            _mm512_stream_si512(reinterpret_cast<__m512i*>(dst + i),
                                _mm512_mask_blend_epi8(colour, x, VARN_LOOKUP(x)));
        }
        _mm_sfence();
    }
    else
    {
        for (; i + 64 <= n; i += 64)
        {
            const __m512i x = _mm512_loadu_si512(src + i);
            _mm512_mask_storeu_epi8(dst + i, write, _mm512_mask_blend_epi8(colour, x, VARN_LOOKUP(x)));
        }
    }
    if (i < n)
    {
        const __mmask64 tail = ~__mmask64(0) >> (64 - (n - i));
        const __m512i x = _mm512_maskz_loadu_epi8(tail, src + i);
        _mm512_mask_storeu_epi8(dst + i, tail & write, _mm512_mask_blend_epi8(colour, x, VARN_LOOKUP(x)));
    }
#undef VARN_LOOKUP
}
#endif

using Apply4 = void (*)(const uint8_t*, const uint8_t*, uint8_t*, size_t, bool copyRest, bool stream);

Apply4 apply4(detail::Kernel kernel)
{
    switch (kernel)
    {
#if VARN_ADJUST_X86
    case detail::Kernel::Avx512Vbmi:
        return &apply4Vbmi;
    case detail::Kernel::Avx2:
        return &apply4Avx2;
#endif
    default:
        return &apply4Words;
    }
}

detail::Kernel bestKernel()
{
#if VARN_ADJUST_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi"))
        return detail::Kernel::Avx512Vbmi;
    if (__builtin_cpu_supports("avx2"))
        return detail::Kernel::Avx2;
#endif
    return detail::Kernel::Scalar;
}
} // namespace

namespace detail
{
namespace
{
Kernel supportedKernel()
{
    static const Kernel best = bestKernel();
    return best;
}

Kernel fastestKernel()
{
    const Kernel k = supportedKernel();
#if VARN_ADJUST_X86
    // The first Zen cores run 256-bit operations as two halves: there the 16 byte shuffles per
    // 32 bytes of the AVX2 kernel cost more than the scalar kernel's three lookups a pixel
    // (measured on a 3840 x 2160 pass: 0.4 against 0.6 of memcpy's speed).
    if (k == Kernel::Avx2 && __builtin_cpu_is("znver1"))
        return Kernel::Scalar;
#endif
    return k;
}
} // namespace

Kernel defaultKernel()
{
    static const Kernel fastest = fastestKernel();
    return fastest;
}

bool kernelSupported(Kernel kernel)
{
    return (int)kernel <= (int)supportedKernel();
}

namespace
{
bool oneTable(const ChannelLuts& luts)
{
    return std::memcmp(luts.c[0].v, luts.c[1].v, 256) == 0 && std::memcmp(luts.c[0].v, luts.c[2].v, 256) == 0;
}

// One run of the pass; stream says whether the whole image is big enough to write past the caches.
void applyRange(Kernel kernel, const ChannelLuts& luts, bool same, const uint8_t* src, uint8_t* dst, size_t n,
                int channels, bool copyRest, bool stream)
{
    const size_t c = (size_t)channels;
    if (c == 4)
    {
        // A ragged last pixel is left alone.
        if (same)
            apply4(kernel)(luts.c[0].v, src, dst, n & ~size_t(3), copyRest, stream);
        else
        {
            const uint8_t* const tables[3] = {luts.c[0].v, luts.c[1].v, luts.c[2].v};
            apply4Channels(tables, src, dst, n & ~size_t(3), copyRest);
        }
        return;
    }
    const size_t colour = std::min<size_t>(c, 3);
    for (size_t i = 0; i < n; i += c)
    {
        const size_t end = std::min(i + c, n);
        size_t k = i;
        for (; k < std::min(i + colour, end); ++k)
            dst[k] = luts.c[k - i].v[src[k]];
        if (copyRest)
            for (; k < end; ++k)
                dst[k] = src[k];
    }
}
} // namespace

void applyLutsWith(Kernel kernel, const ChannelLuts& luts, const uint8_t* src, uint8_t* dst, size_t n,
                   int channels, bool copyRest)
{
    if (channels <= 0 || n == 0)
        return;
    if (!kernelSupported(kernel))
        kernel = Kernel::Scalar;
    applyRange(kernel, luts, oneTable(luts), src, dst, n, channels, copyRest, n >= kStreamingBytes);
}

void applyLutWith(Kernel kernel, const Lut& lut, const uint8_t* src, uint8_t* dst, size_t n, int channels,
                  bool copyRest)
{
    applyLutsWith(kernel, sameLuts(lut), src, dst, n, channels, copyRest);
}

void applyLutsOn(ThreadPool& pool, Kernel kernel, const ChannelLuts& luts, const uint8_t* src, uint8_t* dst,
                 size_t n, int channels, bool copyRest)
{
    if (channels <= 0 || n == 0)
        return;
    if (!kernelSupported(kernel))
        kernel = Kernel::Scalar;
    const bool stream = n >= kStreamingBytes;
    const bool same = oneTable(luts);
    // Runs start on whole pixels and whole cache lines of the output (relative to its start), so
    // every run treats its bytes exactly as one pass over all of them would.
    const size_t grain = (size_t)channels * 64;
    parallelRanges(pool, n, grain, pool.size(), [&](size_t begin, size_t end) {
        applyRange(kernel, luts, same, src + begin, dst + begin, end - begin, channels, copyRest, stream);
    });
}

void applyLutOn(ThreadPool& pool, Kernel kernel, const Lut& lut, const uint8_t* src, uint8_t* dst,
                size_t n, int channels, bool copyRest)
{
    applyLutsOn(pool, kernel, sameLuts(lut), src, dst, n, channels, copyRest);
}
} // namespace detail

void applyLuts(const ChannelLuts& luts, const uint8_t* src, uint8_t* dst, size_t n, int channels, bool copyRest)
{
    if (n >= detail::kThreadedBytes)
        detail::applyLutsOn(threadPool(), detail::defaultKernel(), luts, src, dst, n, channels, copyRest);
    else
        detail::applyLutsWith(detail::defaultKernel(), luts, src, dst, n, channels, copyRest);
}

void applyLut(const Lut& lut, const uint8_t* src, uint8_t* dst, size_t n, int channels, bool copyRest)
{
    applyLuts(sameLuts(lut), src, dst, n, channels, copyRest);
}

} // namespace core
