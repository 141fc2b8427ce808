#include "core/Adjust.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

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

// The tables of apply4Words: entry v of channel c already in its byte of a word of two pixels,
// for the pixel in the low half (lo) and in the high half (hi). 12 KiB: they stay in the first
// level cache with room for the data passing through.
struct WordTables
{
    uint64_t lo[3][256];
    uint64_t hi[3][256];
};

void makeWordTables(const uint8_t* const t[3], WordTables& w)
{
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v)
        {
            w.lo[c][v] = uint64_t(t[c][v]) << (8 * c);
            w.hi[c][v] = w.lo[c][v] << 32;
        }
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#if defined(__x86_64__) && defined(__GNUC__)
// Entries i0 and i1 of the tables from t in the low and high halves.
inline __m128i lookup2(const uint64_t* t, size_t i0, size_t i1)
{
    const __m128d low = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + i0)));
    return _mm_castpd_si128(_mm_loadh_pd(low, reinterpret_cast<const double*>(t + i1)));
}

// Four pixels an iteration, n a multiple of 16; dst 16-byte aligned when Stream. The indices are
// taken apart in the integer unit while the lookups are combined two words at a time in the
// vector unit, which keeps both busy. All six tables are addressed from one base, so the loop
// needs no more registers than the processor has.
template <bool CopyRest, bool Stream>
void words16(const WordTables& w, const uint8_t* src, uint8_t* dst, size_t n)
{
    static_assert(sizeof(WordTables) == 6 * 256 * sizeof(uint64_t), "the tables lie end to end");
    const uint64_t* t = &w.lo[0][0];
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    for (size_t i = 0; i < n; i += 16)
    {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const uint64_t p = uint64_t(_mm_cvtsi128_si64(x));
        const uint64_t q = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(x, x)));
        __m128i y = lookup2(t, p & 255, q & 255);
        y = _mm_or_si128(y, lookup2(t, 256 + ((p >> 8) & 255), 256 + ((q >> 8) & 255)));
        y = _mm_or_si128(y, lookup2(t, 512 + ((p >> 16) & 255), 512 + ((q >> 16) & 255)));
        y = _mm_or_si128(y, lookup2(t, 768 + ((p >> 32) & 255), 768 + ((q >> 32) & 255)));
        y = _mm_or_si128(y, lookup2(t, 1024 + ((p >> 40) & 255), 1024 + ((q >> 40) & 255)));
        y = _mm_or_si128(y, lookup2(t, 1280 + ((p >> 48) & 255), 1280 + ((q >> 48) & 255)));
        // Alpha left alone is alpha written back as it was.
        const __m128i rest = CopyRest ? x : _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        y = _mm_or_si128(y, _mm_and_si128(rest, alpha));
        if (Stream)
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), y);
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), y);
    }
}
#else
// R, G and B of the two pixels of word p through the tables, alpha bytes zero.
inline uint64_t colour2(const WordTables& w, uint64_t p)
{
    return w.lo[0][p & 255] | w.lo[1][(p >> 8) & 255] | w.lo[2][(p >> 16) & 255] | w.hi[0][(p >> 32) & 255] |
           w.hi[1][(p >> 40) & 255] | w.hi[2][(p >> 48) & 255];
}

// Four pixels an iteration, n a multiple of 16; plain stores (Stream is for x86-64).
template <bool CopyRest, bool Stream>
void words16(const WordTables& w, const uint8_t* src, uint8_t* dst, size_t n)
{
    const uint64_t alpha = 0xFF000000FF000000ull;
    for (size_t i = 0; i < n; i += 16)
    {
        uint64_t p[2], rest[2];
        std::memcpy(p, src + i, 16);
        if (CopyRest)
            std::memcpy(rest, p, 16);
        else
            std::memcpy(rest, dst + i, 16);
        const uint64_t y[2] = {colour2(w, p[0]) | (rest[0] & alpha), colour2(w, p[1]) | (rest[1] & alpha)};
        std::memcpy(dst + i, y, 16);
    }
}
#endif
#endif

// Four-channel pixels through a table per colour channel, four pixels at a time: every table
// entry is already in its place in the word, so a sample is one lookup and one or, with no
// shifting of results, and the tables stay in the first-level cache whatever the image holds (a
// 65,536-entry pair table for R and G, which does not, was a third slower on varied pixels). Faster
// than apply4Scalar's byte at a time wherever the table set-up pays (not for a head or tail of a
// few pixels). Streamed stores (stream) need copyRest: they write alpha too, and the caller fences.
void apply4Words(const WordTables& w, const uint8_t* src, uint8_t* dst, size_t n, bool copyRest, bool stream)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // One pixel at `at`: the head up to a 16-byte boundary of the output, and the tail.
    auto one = [&](size_t at) {
        uint32_t p, rest;
        std::memcpy(&p, src + at, 4);
        if (copyRest)
            rest = p;
        else
            std::memcpy(&rest, dst + at, 4);
        const uint32_t q = uint32_t(w.lo[0][p & 255] | w.lo[1][(p >> 8) & 255] | w.lo[2][(p >> 16) & 255]) |
                           (rest & 0xFF000000u);
        std::memcpy(dst + at, &q, 4);
    };
    size_t i = 0;
    const bool pixelAligned = (reinterpret_cast<uintptr_t>(dst) & 3) == 0;
    if (pixelAligned)
        for (; i + 4 <= n && (reinterpret_cast<uintptr_t>(dst + i) & 15) != 0; i += 4)
            one(i);
    const size_t body = (n - i) & ~size_t(15);
    if (copyRest && stream && pixelAligned)
        words16<true, true>(w, src + i, dst + i, body);
    else if (copyRest)
        words16<true, false>(w, src + i, dst + i, body);
    else
        words16<false, false>(w, src + i, dst + i, body);
    for (i += body; i + 4 <= n; i += 4)
        one(i);
#else
    (void)stream;
    for (size_t i = 0; i < n; i += 4)
    {
        dst[i] = uint8_t(w.lo[0][src[i]]);
        dst[i + 1] = uint8_t(w.lo[1][src[i + 1]] >> 8);
        dst[i + 2] = uint8_t(w.lo[2][src[i + 2]] >> 16);
        if (copyRest)
            dst[i + 3] = src[i + 3];
    }
#endif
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

// The vector kernel for one table for all three channels, or null for the word loop.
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
        return nullptr;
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
} // namespace

struct LutPass::Prepared
{
    Kernel kernel = Kernel::Scalar;
    ChannelLuts luts;
    Apply4 vector = nullptr;  // one table for all three channels on a vector kernel
    bool stream = false;
    WordTables words;
};

LutPass::LutPass(Kernel kernel, const ChannelLuts& luts, size_t imageBytes) : m(std::make_unique<Prepared>())
{
    m->kernel = kernelSupported(kernel) ? kernel : Kernel::Scalar;
    m->luts = luts;
    m->stream = imageBytes >= kStreamingBytes;
    if (oneTable(luts))
        m->vector = apply4(m->kernel);
    if (!m->vector)
    {
        const uint8_t* const t[3] = {luts.c[0].v, luts.c[1].v, luts.c[2].v};
        makeWordTables(t, m->words);
    }
}

LutPass::~LutPass() = default;

void LutPass::run(const uint8_t* src, uint8_t* dst, size_t n, int channels, bool copyRest) const
{
    if (channels <= 0 || n == 0)
        return;
    const size_t c = (size_t)channels;
    if (c == 4)
    {
        // A ragged last pixel is left alone.
        if (m->vector)
            m->vector(m->luts.c[0].v, src, dst, n & ~size_t(3), copyRest, m->stream);
        else
        {
            apply4Words(m->words, src, dst, n & ~size_t(3), copyRest, m->stream);
#if VARN_ADJUST_X86
            if (m->stream && copyRest)
                _mm_sfence();
#endif
        }
        return;
    }
    const size_t colour = std::min<size_t>(c, 3);
    for (size_t i = 0; i < n; i += c)
    {
        const size_t end = std::min(i + c, n);
        size_t k = i;
        for (; k < std::min(i + colour, end); ++k)
            dst[k] = m->luts.c[k - i].v[src[k]];
        if (copyRest)
            for (; k < end; ++k)
                dst[k] = src[k];
    }
}

void applyLutsWith(Kernel kernel, const ChannelLuts& luts, const uint8_t* src, uint8_t* dst, size_t n,
                   int channels, bool copyRest)
{
    if (channels <= 0 || n == 0)
        return;
    LutPass(kernel, luts, n).run(src, dst, n, channels, copyRest);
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
    const LutPass pass(kernel, luts, n);
    // Runs start on whole pixels and whole cache lines of the output (relative to its start), so
    // every run treats its bytes exactly as one pass over all of them would.
    const size_t grain = (size_t)channels * 64;
    parallelRanges(pool, n, grain, pool.size(), [&](size_t begin, size_t end) {
        pass.run(src + begin, dst + begin, end - begin, channels, copyRest);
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
