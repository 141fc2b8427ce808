// Median: per channel, the median of the (2r + 1)² window, borders replicating the edge pixel.
// 3 x 3 and 5 x 5 windows go through selection networks over 32 bytes at once: every column of
// the window is sorted once per row and shared by the outputs beside it, and what is left is a
// network pruned to the one output it selects. Larger windows keep a histogram per channel that
// slides along the row, tracking the median as samples enter and leave it (Huang's method).
// On a reduced preview the radius is multiplied by the preview's scale (at least 1).
#include "core/ops/Median.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/ops/Ops.h"
#include "core/ops/Pixels.h"
#include "core/ops/Pixelwise.h"

// The vectors of the AVX2 path never cross a call (everything is inlined), so the note about their
// calling convention without AVX does not apply.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
#define VARN_INLINE inline __attribute__((always_inline))

namespace core
{

namespace
{

// The window of 5 sorted columns of 5 (element k * 5 + i is rank i of column k): compare-exchanges
// that leave the median in element 12. (Rows of equal rank are sorted, then the 13 elements that
// can still be the median meet in a pruned odd-even merge network.)
#define VARN_MEDIAN25(CE)                                                                                       \
    CE(0, 5) CE(15, 20) CE(10, 20) CE(10, 15) CE(0, 15) CE(5, 20) CE(5, 15) CE(1, 6) CE(16, 21) CE(11, 21)      \
    CE(11, 16) CE(1, 16) CE(1, 11) CE(6, 21) CE(6, 16) CE(6, 11) CE(2, 7) CE(17, 22) CE(12, 22) CE(12, 17)      \
    CE(2, 17) CE(2, 12) CE(7, 22) CE(7, 17) CE(7, 12) CE(3, 8) CE(18, 23) CE(13, 23) CE(13, 18) CE(3, 18)       \
    CE(3, 13) CE(8, 23) CE(8, 18) CE(8, 13) CE(4, 9) CE(19, 24) CE(14, 24) CE(14, 19) CE(4, 19) CE(4, 14)       \
    CE(9, 24) CE(9, 19) CE(9, 14) CE(15, 20) CE(11, 16) CE(21, 7) CE(12, 17) CE(3, 8) CE(13, 4) CE(15, 11)      \
    CE(20, 16) CE(21, 12) CE(7, 17) CE(3, 13) CE(8, 4) CE(20, 11) CE(7, 12) CE(8, 13) CE(15, 21) CE(20, 7)      \
    CE(11, 12) CE(16, 17) CE(3, 9) CE(11, 21) CE(16, 7) CE(13, 9) CE(20, 11) CE(16, 21) CE(7, 12) CE(8, 13)     \
    CE(4, 9) CE(15, 3) CE(20, 8) CE(11, 13) CE(16, 4) CE(21, 9) CE(21, 3) CE(7, 8) CE(12, 13) CE(16, 7)         \
    CE(12, 3) CE(7, 12)
// Sorts 5 elements (a known 9-comparator network).
#define VARN_SORT5(CE) CE(0, 1) CE(3, 4) CE(2, 4) CE(2, 3) CE(0, 3) CE(0, 2) CE(1, 4) CE(1, 3) CE(1, 2)
#define VARN_SORT3(CE) CE(0, 1) CE(1, 2) CE(0, 1)

// The lanes a network works on: one byte, or 32 at once.
struct Scalar
{
    using V = uint8_t;
    static V load(const uint8_t* p) { return *p; }
    static void store(uint8_t* p, V v) { *p = v; }
    static V lo(V a, V b) { return std::min(a, b); }
    static V hi(V a, V b) { return std::max(a, b); }
    static constexpr int width = 1;
};

#define VARN_CE(a, b)                                                                                           \
    {                                                                                                           \
        const V t = L::lo(v[a], v[b]);                                                                          \
        v[b] = L::hi(v[a], v[b]);                                                                               \
        v[a] = t;                                                                                               \
    }

// planes[i] = rank i (0 = smallest) of rows[0..k) at each byte, for n bytes.
template <class L, int K>
VARN_INLINE void sortColumns(const uint8_t* const* rows, uint8_t* const* planes, size_t n, size_t& j)
{
    using V = typename L::V;
    for (; j + L::width <= n; j += L::width)
    {
        V v[K];
        for (int i = 0; i < K; ++i)
            v[i] = L::load(rows[i] + j);
        if constexpr (K == 3)
        {
            VARN_SORT3(VARN_CE)
        }
        else
        {
            VARN_SORT5(VARN_CE)
        }
        for (int i = 0; i < K; ++i)
            L::store(planes[i] + j, v[i]);
    }
}

// out[j] = the median of the K x K window whose column k, sorted, is planes[0..K) at j + 4k.
template <class L, int K>
VARN_INLINE void selectMedians(const uint8_t* const* planes, uint8_t* out, size_t n, size_t& j)
{
    using V = typename L::V;
    for (; j + L::width <= n; j += L::width)
    {
        if constexpr (K == 3)
        {
            // The median of 3 sorted columns: the middle one of the largest minimum, the middle
            // middle and the smallest maximum.
            auto at = [&](int i, int k) { return L::load(planes[i] + j + 4 * size_t(k)); };
            const V lows = L::hi(L::hi(at(0, 0), at(0, 1)), at(0, 2));
            const V highs = L::lo(L::lo(at(2, 0), at(2, 1)), at(2, 2));
            const V m0 = at(1, 0), m1 = at(1, 1), m2 = at(1, 2);
            const V mids = L::hi(L::lo(m0, m1), L::lo(L::hi(m0, m1), m2));
            L::store(out + j, L::hi(L::lo(lows, mids), L::lo(L::hi(lows, mids), highs)));
        }
        else
        {
            V v[25];
            for (int k = 0; k < 5; ++k)
                for (int i = 0; i < 5; ++i)
                    v[k * 5 + i] = L::load(planes[i] + j + 4 * size_t(k));
            VARN_MEDIAN25(VARN_CE)
            L::store(out + j, v[12]);
        }
    }
}

#if VARN_OPS_X86
// 32 bytes as the compiler's generic vector: inlined into the AVX2 functions below, its min and
// max become single instructions there.
struct Avx2
{
    typedef uint8_t V __attribute__((vector_size(32)));
    VARN_INLINE static V load(const uint8_t* p)
    {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    VARN_INLINE static void store(uint8_t* p, const V& v) { std::memcpy(p, &v, sizeof v); }
    VARN_INLINE static V lo(const V& a, const V& b) { return a < b ? a : b; }
    VARN_INLINE static V hi(const V& a, const V& b) { return a < b ? b : a; }
    static constexpr int width = 32;
};

template <int K>
VARN_AVX2 void sortColumnsAvx2(const uint8_t* const* rows, uint8_t* const* planes, size_t n, size_t& j)
{
    sortColumns<Avx2, K>(rows, planes, n, j);
}
template <int K>
VARN_AVX2 void selectMediansAvx2(const uint8_t* const* planes, uint8_t* out, size_t n, size_t& j)
{
    selectMedians<Avx2, K>(planes, out, n, j);
}
#endif

template <int K>
void networkRow(const uint8_t* const* rows, uint8_t* const* planes, uint8_t* out, size_t paddedBytes, size_t bytes,
                bool avx2)
{
    size_t j = 0, o = 0;
#if VARN_OPS_X86
    if (avx2)
        sortColumnsAvx2<K>(rows, planes, paddedBytes, j);
#endif
    sortColumns<Scalar, K>(rows, planes, paddedBytes, j);
#if VARN_OPS_X86
    if (avx2)
        selectMediansAvx2<K>(planes, out, bytes, o);
#else
    (void)avx2;
#endif
    selectMedians<Scalar, K>(planes, out, bytes, o);
}

// The median of R, G and B over a window of k x k padded pixels, sliding along a row: one
// histogram per channel and, for each, the median and the count of samples below it.
struct Sliding
{
    uint16_t hist[3][256];
    int median[3];
    int below[3];
    int rank;  // the median's rank, 1-based

    explicit Sliding(int k) : rank(k * k / 2 + 1) {}

    void reset()
    {
        std::memset(hist, 0, sizeof hist);
        for (int c = 0; c < 3; ++c)
            median[c] = below[c] = 0;
    }
    void add(const uint8_t* p)
    {
        for (int c = 0; c < 3; ++c)
        {
            ++hist[c][p[c]];
            below[c] += p[c] < median[c];
        }
    }
    void remove(const uint8_t* p)
    {
        for (int c = 0; c < 3; ++c)
        {
            --hist[c][p[c]];
            below[c] -= p[c] < median[c];
        }
    }
    // Moves each median to where fewer than rank samples lie below it and at least rank at or below.
    void settle()
    {
        for (int c = 0; c < 3; ++c)
        {
            int m = median[c], b = below[c];
            const uint16_t* h = hist[c];
            while (b >= rank)
                b -= h[--m];
            while (b + h[m] < rank)
                b += h[m++];
            median[c] = m;
            below[c] = b;
        }
    }
};

void histogramRow(const uint8_t* const* rows, int k, int w, uint8_t* out, Sliding& s)
{
    s.reset();
    for (int i = 0; i < k; ++i)
        for (int x = 0; x < k; ++x)
            s.add(rows[i] + 4 * size_t(x));
    for (int x = 0;; ++x)
    {
        s.settle();
        for (int c = 0; c < 3; ++c)
            out[4 * size_t(x) + size_t(c)] = uint8_t(s.median[c]);
        if (x + 1 == w)
            break;
        for (int i = 0; i < k; ++i)
        {
            s.remove(rows[i] + 4 * size_t(x));
            s.add(rows[i] + 4 * size_t(x + k));
        }
    }
}

EvalResult evaluateMedian(const std::vector<ImagePtr>& in, const Params& p, const EvalContext& ctx)
{
    if (const char* why = inputProblem(in[0].get()))
        return resultOf(nullptr, why);
    std::string error;
    ImagePtr out = median(*in[0], scaledLength(p.integer("radius"), ctx.scale, 1), ctx, &error);
    return resultOf(out, error);
}

} // namespace

ImagePtr median(const Image& src, int radius, const EvalContext& ctx, std::string* error)
{
    std::shared_ptr<Image> out = newOutput(src.width, src.height, &src, error);
    if (!out)
        return nullptr;
    const int w = src.width, h = src.height, r = std::max(1, radius), k = 2 * r + 1;
    if (w == 0 || h == 0)
        return out;
    const bool avx2 = kernelIsa() == Isa::Avx2;
    const size_t padded = 4 * (size_t(w) + 2 * size_t(r)), bytes = 4 * size_t(w);
    const bool ok = forRowRanges(h, int64_t(w) * 4 * k * (r <= 2 ? k : 2), 8, 2 * r, ctx, [&](int y0, int y1) {
        // A ring of the k source rows around y, each with r edge pixels repeated on either side.
        const size_t nk = size_t(k);
        std::vector<uint8_t> ring(padded * nk), planeBytes(r <= 2 ? padded * nk : 0);
        std::vector<const uint8_t*> rows(nk);
        std::vector<uint8_t*> planes(nk);
        for (int i = 0; i < k && r <= 2; ++i)
            planes[size_t(i)] = planeBytes.data() + padded * size_t(i);
        Sliding sliding(k);
        auto slot = [&](int64_t v) { return ring.data() + padded * ringSlot(v, k); };
        auto fill = [&](int64_t v) {
            const uint8_t* row = src.row(clampIndex(v, h));
            uint8_t* p = slot(v);
            for (int x = 0; x < r; ++x)
            {
                std::memcpy(p + 4 * size_t(x), row, 4);
                std::memcpy(p + 4 * (size_t(w) + r + x), row + 4 * size_t(w - 1), 4);
            }
            std::memcpy(p + 4 * size_t(r), row, bytes);
        };
        auto use = [&](int y) {
            for (int i = 0; i < k; ++i)
                rows[size_t(i)] = slot(int64_t(y) - r + i);
            uint8_t* dst = out->row(y);
            if (r == 1)
                networkRow<3>(rows.data(), planes.data(), dst, padded, bytes, avx2);
            else if (r == 2)
                networkRow<5>(rows.data(), planes.data(), dst, padded, bytes, avx2);
            else
                histogramRow(rows.data(), k, w, dst, sliding);
            // Alpha passes unchanged.
            const uint8_t* s = src.row(y);
            for (size_t i = 3; i < bytes; i += 4)
                dst[i] = s[i];
        };
        slideRows(y0, y1, r, ctx, fill, use);
    });
    if (!ok)
        return nullptr;
    return out;
}

const KindDecl& medianKind()
{
    static const KindDecl kind = oneImageKind("median", "Median", "Filter",
                                              {ParamDecl::Int("radius", "Radius", 1, 15, 1, "px")}, &evaluateMedian, 32);
    return kind;
}

} // namespace core
