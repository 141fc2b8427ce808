// Reduced sizes and the area-average downscale: exact means for whole-number factors, the
// area-weighted mean for any other, the same bytes on every pool, and refusals that write nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Resample.h"
#include "core/ThreadPool.h"
#include "random_bytes.h"

using namespace core;

namespace
{

// The exact area-weighted mean of output sample (x, y, s), in double precision.
double exactMean(const std::vector<uint8_t>& src, int w, int h, int c, int dw, int dh, int x, int y, int s)
{
    const double sx = (double)w / dw, sy = (double)h / dh;
    const double x0 = x * sx, x1 = (x + 1) * sx, y0 = y * sy, y1 = (y + 1) * sy;
    double sum = 0.0;
    for (int iy = (int)std::floor(y0); iy < std::min(h, (int)std::ceil(y1)); ++iy)
        for (int ix = (int)std::floor(x0); ix < std::min(w, (int)std::ceil(x1)); ++ix)
        {
            const double wy = std::min<double>(iy + 1, y1) - std::max<double>(iy, y0);
            const double wx = std::min<double>(ix + 1, x1) - std::max<double>(ix, x0);
            sum += wx * wy * src[((size_t)iy * w + ix) * c + s];
        }
    return sum / (sx * sy);
}

} // namespace

TEST(Resample, FitWithinKeepsTheAspectRatio)
{
    struct Case
    {
        int w, h, maxSide, wantW, wantH;
    };
    const Case cases[] = {
        {4096, 2048, 2048, 2048, 1024},  {16384, 8192, 2048, 2048, 1024}, {2048, 2048, 2048, 2048, 2048},
        {2048, 100, 2048, 2048, 100},    {2049, 3, 2048, 2048, 3},        {17000, 1000, 2048, 2048, 120},
        {1000, 17000, 16384, 964, 16384}, {3000, 4000, 2048, 1536, 2048}, {100000, 1, 2048, 2048, 1},
        {1, 100000, 2048, 1, 2048},      {640, 480, 2048, 640, 480},      {0, 5000, 2048, 0, 5000},
        {-3, 5000, 2048, -3, 5000},      {5000, 5000, 0, 5000, 5000},
    };
    for (const Case& c : cases)
    {
        const core::ImageSize got = core::fitWithin(c.w, c.h, c.maxSide);
        EXPECT_EQ(got.width, c.wantW) << c.w << " x " << c.h << " within " << c.maxSide;
        EXPECT_EQ(got.height, c.wantH) << c.w << " x " << c.h << " within " << c.maxSide;
    }
}

// Whole-number factors (the same or different across and down) give the rounded mean of each
// block, exactly; other factors the rounded area-weighted mean, off by at most one level where the
// float sums fall on the other side of a half.
TEST(Resample, AreaAverageIsTheMeanOfTheCoveredArea)
{
    struct Case
    {
        int w, h, c, dw, dh;
        bool whole;
    };
    const Case cases[] = {{64, 32, 4, 8, 4, true},  {60, 60, 4, 20, 30, true}, {30, 9, 3, 10, 3, true},
                          {17, 5, 1, 17, 5, true},  {100, 70, 4, 33, 17, false}, {999, 7, 2, 1000 / 3, 3, false},
                          {5, 200, 4, 2, 7, false}, {7, 7, 4, 1, 1, true}};
    uint32_t seed = 1;
    for (const Case& k : cases)
    {
        const std::vector<uint8_t> src = support::randomBytes((size_t)k.w * k.h * k.c, seed++);
        std::vector<uint8_t> dst((size_t)k.dw * k.dh * k.c, 0xEE);
        ASSERT_TRUE(core::downscaleArea(src.data(), k.w, k.h, k.c, dst.data(), k.dw, k.dh));
        int off = 0;
        for (int y = 0; y < k.dh; ++y)
            for (int x = 0; x < k.dw; ++x)
                for (int s = 0; s < k.c; ++s)
                {
                    const int got = dst[((size_t)y * k.dw + x) * k.c + s];
                    const double mean = exactMean(src, k.w, k.h, k.c, k.dw, k.dh, x, y, s);
                    const int want = (int)std::floor(mean + 0.5);
                    if (k.whole && std::fabs(mean - std::floor(mean) - 0.5) > 1e-9)
                    {
                        ASSERT_EQ(got, want) << k.w << "x" << k.h << " -> " << k.dw << "x" << k.dh << " at " << x
                                             << "," << y << "," << s << " mean " << mean;
                    }
                    ASSERT_LE(std::abs(got - want), 1) << k.w << "x" << k.h << " at " << x << "," << y;
                    off += got != want;
                }
        EXPECT_LE(off, (int)dst.size() / 100 + 1) << k.w << "x" << k.h << " -> " << k.dw << "x" << k.dh;
    }
}

// A flat colour stays that colour at any factor; alpha is averaged like any other sample.
TEST(Resample, AFlatImageStaysFlat)
{
    const int w = 1001, h = 333;
    std::vector<uint8_t> src((size_t)w * h * 4);
    for (size_t i = 0; i < src.size(); i += 4)
    {
        src[i] = 10;
        src[i + 1] = 200;
        src[i + 2] = 255;
        src[i + 3] = 77;
    }
    for (int dw : {1000, 333, 7, 1})
    {
        const core::ImageSize d = core::fitWithin(w, h, dw);
        std::vector<uint8_t> dst((size_t)d.width * d.height * 4);
        ASSERT_TRUE(core::downscaleArea(src.data(), w, h, 4, dst.data(), d.width, d.height));
        for (size_t i = 0; i < dst.size(); i += 4)
        {
            ASSERT_TRUE(dst[i] == 10 && dst[i + 1] == 200 && dst[i + 2] == 255 && dst[i + 3] == 77)
                << "within " << dw << " at pixel " << i / 4;
        }
    }
}

// An image large enough to be split: the same bytes on one thread, three and the program's pool.
TEST(Resample, EveryPoolWritesTheSameBytes)
{
    const int w = 2900, h = 1500, dw = 1023, dh = 529;
    const std::vector<uint8_t> src = support::randomBytes((size_t)w * h * 4, 99);
    core::ThreadPool one(1), three(3);
    std::vector<uint8_t> want((size_t)dw * dh * 4), got(want.size());
    ASSERT_TRUE(core::downscaleArea(src.data(), w, h, 4, want.data(), dw, dh, one));
    for (core::ThreadPool* pool : {&three, &core::threadPool()})
    {
        std::fill(got.begin(), got.end(), 0);
        ASSERT_TRUE(core::downscaleArea(src.data(), w, h, 4, got.data(), dw, dh, *pool));
        EXPECT_TRUE(got == want) << pool->size() << " threads";
    }
}

TEST(Resample, RefusesWhatItCannotDoAndWritesNothing)
{
    const std::vector<uint8_t> src = support::randomBytes(40 * 20 * 4, 5);
    struct Case
    {
        const uint8_t* src;
        int w, h, c, dw, dh;
    };
    const Case cases[] = {{src.data(), 40, 20, 4, 41, 10}, {src.data(), 40, 20, 4, 10, 21}, {src.data(), 40, 20, 4, 0, 10},
                          {src.data(), 40, 20, 4, 10, -1}, {src.data(), 40, 20, 0, 10, 10}, {nullptr, 40, 20, 4, 10, 10},
                          {src.data(), -40, 20, 4, 10, 10}};
    for (const Case& k : cases)
    {
        std::vector<uint8_t> dst(64 * 64 * 4, 0xAB);
        EXPECT_FALSE(core::downscaleArea(k.src, k.w, k.h, k.c, dst.data(), k.dw, k.dh))
            << k.w << "x" << k.h << "x" << k.c << " -> " << k.dw << "x" << k.dh;
        EXPECT_EQ(std::count(dst.begin(), dst.end(), 0xAB), (long)dst.size());
    }
    std::vector<uint8_t> dst(4);
    EXPECT_FALSE(core::downscaleArea(src.data(), 40, 20, 4, nullptr, 10, 10));
    EXPECT_TRUE(core::downscaleArea(src.data(), 40, 20, 4, dst.data(), 1, 1));
}

// With each row mapped on its way in: the bytes of the reduction of the mapped image, for whole
// and fractional factors, one row, an image split over the pool; each row mapped about once
// (again only where a part of the pool starts), and a map that says stop stops it.
TEST(Resample, AMappedReductionIsTheReductionOfTheMappedImage)
{
    uint8_t table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = uint8_t((v * 7 + 13) % 256);
    struct Case
    {
        int w, h, dw, dh;
    };
    const Case cases[] = {{400, 300, 200, 150}, {385, 217, 205, 116}, {3000, 1, 2048, 1},
                          {1500, 900, 1024, 614}, {17, 40, 3, 39}, {64, 64, 64, 64}};
    uint32_t seed = 7;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " + std::to_string(c.dw) + "x" +
                     std::to_string(c.dh));
        const std::vector<uint8_t> src = support::randomBytes((size_t)c.w * c.h * 4, seed++);
        std::vector<uint8_t> mapped(src.size());
        for (size_t i = 0; i < src.size(); ++i)
            mapped[i] = i % 4 == 3 ? src[i] : table[src[i]];
        std::vector<uint8_t> want((size_t)c.dw * c.dh * 4), got(want.size());
        ASSERT_TRUE(core::downscaleArea(mapped.data(), c.w, c.h, 4, want.data(), c.dw, c.dh));
        std::atomic<int> calls{0};
        ASSERT_TRUE(core::downscaleAreaMapped(src.data(), c.w, c.h, 4, got.data(), c.dw, c.dh,
                                              [&](const uint8_t* in, uint8_t* out, size_t bytes) {
                                                  EXPECT_EQ(bytes, size_t(c.w) * 4);
                                                  for (size_t i = 0; i < bytes; ++i)
                                                      out[i] = i % 4 == 3 ? in[i] : table[in[i]];
                                                  ++calls;
                                                  return true;
                                              }));
        EXPECT_TRUE(got == want);
        EXPECT_GE(calls.load(), c.h);
        EXPECT_LE(calls.load(), c.h + core::threadPool().size());
    }

    const std::vector<uint8_t> src = support::randomBytes(1500 * 900 * 4, 3);
    std::vector<uint8_t> dst(1024 * 614 * 4);
    std::atomic<int> calls{0};
    EXPECT_FALSE(core::downscaleAreaMapped(src.data(), 1500, 900, 4, dst.data(), 1024, 614,
                                           [&](const uint8_t*, uint8_t*, size_t) { return ++calls < 10; }));
    EXPECT_LT(calls.load(), 900) << "stopped soon after the map said so";
}
