// The Transform kinds: Resize against OpenCV's resize for every filter (and a plain premultiplied
// reference where there is transparency), its size rule, Crop's clipping and message, and every
// turn and flip of Rotate / Flip against index arithmetic.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "core/ops/Crop.h"
#include "core/ops/Ops.h"
#include "core/ops/Pixels.h"
#include "core/ops/Resize.h"
#include "core/ops/Rotate.h"
#include "cv_images.h"
#include "kernel_loops.h"
#include "op_images.h"

using support::Alpha;

namespace
{

// Fixture for the parameterised resize comparisons, handed to VARN_BOTH_LOOPS below so that both
// TEST_P bodies run through KernelLoops. The size rule, Crop and Rotate are plain TESTs and do not
// pass through it.
class Transform : public support::KernelLoops
{
};

// Ties a filter to the OpenCV interpolation flag it must agree with, and to the largest difference
// a sample may show.
struct ResizeCase
{
    const char* name;
    core::ResampleFilter filter;
    int cv;
    // Nearest gets 0 because it copies pixels without arithmetic, so a difference there means
    // another source pixel was picked. The filters that compute a weighted value may be one level
    // off.
    int tolerance;
};
const ResizeCase kFilters[] = {{"area", core::ResampleFilter::Area, cv::INTER_AREA, 1},
                           {"nearest", core::ResampleFilter::Nearest, cv::INTER_NEAREST, 0},
                           {"bilinear", core::ResampleFilter::Linear, cv::INTER_LINEAR, 1},
                           {"bicubic", core::ResampleFilter::Cubic, cv::INTER_CUBIC, 1},
                           {"lanczos", core::ResampleFilter::Lanczos, cv::INTER_LANCZOS4, 1}};

// Reports a failed resize together with the error text it gave. This has to be an EXPECT_, since a
// fatal ASSERT_ compiles only in a function returning void.
core::ImagePtr resized(const core::Image& src, int w, int h, core::ResampleFilter f)
{
    std::string error;
    core::ImagePtr out = core::resize(src, w, h, f, core::EvalContext{}, &error);
    EXPECT_TRUE(out) << error;
    return out;
}

} // namespace

VARN_BOTH_LOOPS(Transform);

// Reducing by whole and by other factors, enlarging (area interpolates then, as OpenCV does), and
// thin images in both directions.
TEST_P(Transform, ResizeMatchesOpenCVOnOpaqueImages)
{
    struct Case
    {
        int w, h, dw, dh;
    };
    // Some pairs isolate one axis or one pixel: 300 x 4 to 128 x 4 leaves the height alone, 1 x 1
    // to 5 x 3 must repeat its single pixel everywhere, and 5 x 7 to 1 x 1 gathers a whole image
    // into one.
    const Case cases[] = {{64, 48, 32, 24},  {67, 41, 30, 17}, {90, 60, 31, 59}, {13, 9, 40, 31}, {20, 30, 47, 61},
                          {1, 1, 5, 3},      {1, 17, 1, 5},    {17, 1, 40, 1},   {5, 7, 1, 1},    {300, 4, 128, 4}};
    for (const ResizeCase& f : kFilters)
        for (const Case& c : cases)
        {
            // The last argument depends on the sizes only, 64 to 32 giving 6432, so every filter
            // is tried on the same picture for a given case.
            const auto src = support::noiseImage(c.w, c.h, uint32_t(c.w * 100 + c.dw));
            cv::Mat want;
            // The two zeros make OpenCV derive its scale factors from the target size. It treats
            // the four channels independently, which is comparable only because an alpha of 255
            // makes premultiplying a no-op.
            cv::resize(support::matOf(*src), want, cv::Size(c.dw, c.dh), 0, 0, f.cv);
            const auto got = resized(*src, c.dw, c.dh, f.filter);
            const support::Difference d = support::compare(*got, *support::imageOf(want));
            EXPECT_LE(d.max, f.tolerance) << f.name << " " << c.w << " x " << c.h << " to " << c.dw << " x " << c.dh
                                          << ": " << d.where;
        }
}

// With transparency colours are interpolated premultiplied: against bilinear interpolation and
// the 2 x 2 mean written plainly.
TEST_P(Transform, ResizeInterpolatesPremultipliedWhereThereIsTransparency)
{
    const auto src = support::noiseImage(40, 30, 21, Alpha::Random);
    // One reference sample: alpha as it is, a colour multiplied by its alpha, so 200 at alpha 51
    // becomes 200 * 51 / 255 = 40. Coordinates are clamped, which repeats the border pixels for
    // neighbours that fall outside.
    auto px = [&](int x, int y, int c) {
        const uint8_t* p = src->row(std::clamp(y, 0, 29)) + 4 * std::clamp(x, 0, 39);
        return c == 3 ? double(p[3]) : p[c] * p[3] / 255.0;
    };
    // Undoes the premultiplication of the reference before comparing, 40 at alpha 51 going back to
    // 40 * 255 / 51 = 200. Samples more than one level off are counted, so a broken filter gives
    // one failure line instead of thousands.
    auto check = [&](const core::Image& got, auto reference, const char* what) {
        int bad = 0;
        for (int y = 0; y < got.height; ++y)
            for (int x = 0; x < got.width; ++x)
            {
                // Serves both as the expected alpha and as the divisor for the colours. At 0 the
                // division would be meaningless, and below 4 it would enlarge an error of one
                // premultiplied level to more than 60 levels, hence the skip below.
                const double a = reference(x, y, 3);
                for (int c = 0; c < 4; ++c)
                {
                    if (c < 3 && a < 4)
                        continue;  // too little alpha to say what the colour is
                    const double want = c == 3 ? a : reference(x, y, c) * 255 / a;
                    bad += std::abs(got.row(y)[4 * x + c] - want) > 1.0;
                }
            }
        EXPECT_EQ(bad, 0) << what;
    };
    // 40 x 30 to 20 x 15 makes each output pixel cover exactly one 2 x 2 block with equal weights.
    // The last block ends at column 2 * 19 + 1 = 39, so the clamp in px is not needed here.
    const auto halved = resized(*src, 20, 15, core::ResampleFilter::Area);
    check(*halved, [&](int x, int y, int c) {
        return (px(2 * x, 2 * y, c) + px(2 * x + 1, 2 * y, c) + px(2 * x, 2 * y + 1, c) + px(2 * x + 1, 2 * y + 1, c)) / 4;
    }, "area, halved");
    const auto grown = resized(*src, 64, 45, core::ResampleFilter::Linear);
    check(*grown, [&](int x, int y, int c) {
        // Maps pixel centres, not corners. For x = 0 this is 0.5 * 40 / 64 - 0.5 = -0.1875, and
        // for x = 63 it is 39.1875, so at both ends one neighbour lies outside the image and px
        // clamps it.
        const double fx = (x + 0.5) * 40 / 64 - 0.5, fy = (y + 0.5) * 30 / 45 - 0.5;
        // floor is needed for the negative positions: -0.1875 must give column -1 with weight
        // 0.8125 for the next one. A plain cast would give column 0 and a negative weight.
        const int x0 = (int)std::floor(fx), y0 = (int)std::floor(fy);
        const double ax = fx - x0, ay = fy - y0;
        return (1 - ay) * ((1 - ax) * px(x0, y0, c) + ax * px(x0 + 1, y0, c)) +
               ay * ((1 - ax) * px(x0, y0 + 1, c) + ax * px(x0 + 1, y0 + 1, c));
    }, "bilinear, enlarged");
}

TEST(Resize, SizeRuleKeepsTheAspectRatioAndRefusesTooLarge)
{
    struct Case
    {
        int w, h;
        // The requested size. A zero side follows from the other one by the aspect ratio, and two
        // zeros keep the source size.
        int64_t width, height;
        int wantW, wantH;
    };
    // 1000 x 3 at height 2 is 666.67 wide, rounded to 667; 3 x 1000 at height 1 would be 0.003
    // wide and is raised to 1. The last case gives 5 * 65535 / 4 = 81918.75, so 81919: the rule
    // itself sets no upper limit.
    const Case cases[] = {{400, 300, 0, 150, 200, 150}, {400, 300, 100, 0, 100, 75}, {1000, 3, 0, 2, 667, 2},
                          {3, 1000, 0, 1, 1, 1},        {640, 480, 0, 0, 640, 480},  {640, 480, 17, 9, 17, 9},
                          {5, 4, 0, 65535, 81919, 65535}};
    for (const Case& c : cases)
    {
        int w = 0, h = 0;
        core::resizedSize(c.w, c.h, c.width, c.height, &w, &h);
        EXPECT_EQ(w, c.wantW) << c.w << " x " << c.h << " to " << c.width << " x " << c.height;
        EXPECT_EQ(h, c.wantH) << c.w << " x " << c.h << " to " << c.width << " x " << c.height;
    }
    // The limit is checked by evaluating the kind, as resizedSize does not report one. The source
    // is only 5 x 4, so it is the requested size that gets refused.
    const auto& kind = core::resizeKind();
    const auto src = support::noiseImage(5, 4, 1);
    const core::EvalResult r =
        support::evaluate(kind, {src}, support::paramsOf(kind, {{"width", int64_t(65535)}, {"height", int64_t(65535)}}));
    EXPECT_TRUE(r.outputs.empty());
    EXPECT_EQ(r.error, "image too large: 65535 × 65535");
    // On a preview reduced to a quarter the size asked for is a quarter too.
    const auto big = support::noiseImage(100, 80, 2);
    // At scale 0.25 the width 200 becomes 50, and the height left out follows from the ratio: 50 *
    // 80 / 100 = 40.
    const core::EvalResult q =
        support::evaluate(kind, {big}, support::paramsOf(kind, {{"width", int64_t(200)}, {"filter", std::string("bilinear")}}), 0.25);
    ASSERT_EQ(q.outputs.size(), 1u) << q.error;
    EXPECT_EQ(q.outputs[0]->width, 50);
    EXPECT_EQ(q.outputs[0]->height, 40);
}

TEST(Crop, ClipsToTheImageAndSaysWhenNothingIsLeft)
{
    const auto src = support::noiseImage(10, 8, 4);
    struct Case
    {
        int64_t x, y, w, h;
        // wantX and wantY name the source pixel expected at output (0, 0).
        int wantX, wantY, wantW, wantH;  // wantW 0: fails
    };
    // The source is 10 x 8. A zero width or height means up to the edge, so from (7, 6) it leaves
    // 3 x 2, the same as asking for 50 x 50 there. (9, 7) is the last pixel, while x = 10 or y = 8
    // is already outside.
    const Case cases[] = {{0, 0, 0, 0, 0, 0, 10, 8}, {2, 3, 4, 2, 2, 3, 4, 2},   {7, 6, 0, 0, 7, 6, 3, 2},
                          {7, 6, 50, 50, 7, 6, 3, 2}, {9, 7, 1, 1, 9, 7, 1, 1},  {10, 0, 0, 0, 0, 0, 0, 0},
                          {0, 8, 5, 5, 0, 0, 0, 0},  {300, 300, 1, 1, 0, 0, 0, 0}, {0, 0, 10, 8, 0, 0, 10, 8}};
    const auto& kind = core::cropKind();
    for (const Case& c : cases)
    {
        const core::EvalResult r = support::evaluate(
            kind, {src}, support::paramsOf(kind, {{"x", c.x}, {"y", c.y}, {"width", c.w}, {"height", c.h}}));
        if (!c.wantW)
        {
            EXPECT_TRUE(r.outputs.empty());
            EXPECT_EQ(r.error, "the crop lies outside the 10 × 8 image");
            continue;
        }
        ASSERT_EQ(r.outputs.size(), 1u) << r.error;
        // The sizes are asserted before any row is compared, because a wrong size would make the
        // memcmp below read past a row.
        const core::Image& got = *r.outputs[0];
        ASSERT_EQ(got.width, c.wantW);
        ASSERT_EQ(got.height, c.wantH);
        // Rows are compared one at a time since a source row is usually longer than a cropped one;
        // 4 * wantX skips the pixels to the left, at four bytes each.
        for (int y = 0; y < got.height; ++y)
            EXPECT_EQ(0, std::memcmp(got.row(y), src->row(c.wantY + y) + 4 * c.wantX, 4 * size_t(got.width)));
    }
    // A preview at half size crops half the rectangle.
    const auto big = support::noiseImage(40, 30, 5);
    // x 10 and y 4 become 5 and 2, width 21 becomes 10.5 and is expected as 11, and the height
    // left out reaches the edge: 30 - 2 = 28.
    const core::EvalResult q = support::evaluate(
        kind, {big}, support::paramsOf(kind, {{"x", int64_t(10)}, {"y", int64_t(4)}, {"width", int64_t(21)}}), 0.5);
    ASSERT_EQ(q.outputs.size(), 1u) << q.error;
    EXPECT_EQ(q.outputs[0]->width, 11);
    EXPECT_EQ(q.outputs[0]->height, 28);
    EXPECT_EQ(0, std::memcmp(q.outputs[0]->row(0), big->row(2) + 4 * 5, 4 * 11));
}

// Every angle with every flip on a non-square image: the expected pixels by turning a table of
// coordinates a quarter at a time, then mirroring it.
TEST(Rotate, EveryTurnAndFlipMovesPixelsExactly)
{
    // Unequal sides expose swapped dimensions, and random alpha shows whether the fourth byte
    // moves with its pixel.
    const int w = 5, h = 3;
    const auto src = support::noiseImage(w, h, 8, Alpha::Random);
    const auto& kind = core::rotateKind();
    for (int turns = 0; turns < 4; ++turns)
        for (int flips = 0; flips < 4; ++flips)
        {
            // The two low bits of the counter pick the flips: 0 none, 1 horizontal, 2 vertical, 3
            // both.
            const bool fh = flips & 1, fv = flips & 2;
            // grid[y][x] = the input pixel index at output (x, y).
            std::vector<std::vector<int>> grid(h, std::vector<int>(w));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    grid[y][x] = y * w + x;
            for (int t = 0; t < turns; ++t)
            {
                // Clockwise: the new row r is the old column r read from the bottom up.
                const int gh = (int)grid.size(), gw = (int)grid[0].size();
                // Width and height swap with each turn. In the 5 x 3 grid the first turn puts
                // index 10, the bottom left pixel, at the top left, and the new top row reads 10,
                // 5, 0.
                std::vector<std::vector<int>> next(gw, std::vector<int>(gh));
                for (int r = 0; r < gw; ++r)
                    for (int c = 0; c < gh; ++c)
                        next[r][c] = grid[gh - 1 - c][r];
                grid = next;
            }
            // The flips must come after the turns. One turn then a horizontal flip gives the top
            // row 0, 5, 10; flipping first and then turning would give 14, 9, 4.
            if (fh)
                for (auto& row : grid)
                    std::reverse(row.begin(), row.end());
            if (fv)
                std::reverse(grid.begin(), grid.end());
            const core::EvalResult r = support::evaluate(
                kind, {src},
                support::paramsOf(kind, {{"angle", std::to_string(turns * 90)}, {"flip-horizontal", fh}, {"flip-vertical", fv}}));
            ASSERT_EQ(r.outputs.size(), 1u) << r.error;
            const core::Image& got = *r.outputs[0];
            ASSERT_EQ(got.height, (int)grid.size());
            ASSERT_EQ(got.width, (int)grid[0].size());
            // The grid holds y * w + x, so indexing src->data() with it relies on the source rows
            // lying one after another without padding.
            for (int y = 0; y < got.height; ++y)
                for (int x = 0; x < got.width; ++x)
                    EXPECT_EQ(0, std::memcmp(got.row(y) + 4 * x, src->data() + 4 * grid[y][x], 4))
                        << turns * 90 << "°, flips " << fh << fv << " at " << x << ", " << y;
        }
}
