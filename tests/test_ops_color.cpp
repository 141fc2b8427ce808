// The Color kinds against references written plainly from their formulas, per pixel, in double
// precision: every kernel on 1x1, 1xN and Nx1 images with transparency, at extreme settings, and
// each kind once through the registry with its default parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/Adjust.h"
#include "core/Kinds.h"
#include "core/ThreadPool.h"
#include "core/ops/Curves.h"
#include "core/ops/ExposureEv.h"
#include "core/ops/Gamma.h"
#include "core/ops/Grayscale.h"
#include "core/ops/HueSaturation.h"
#include "core/ops/Invert.h"
#include "core/ops/Levels.h"
#include "core/ops/Pixelwise.h"
#include "core/ops/Threshold.h"
#include "core/ops/WhiteBalance.h"

namespace
{

using core::ImagePtr;

// One pixel as plain bytes, in the order the image data holds them. The reference functions take
// and return it by value, so they never touch the image under test.
struct Rgba
{
    uint8_t r, g, b, a;
};

// Rounding as the kinds do it: to nearest, halves up, clamped.
int round255(double v)
{
    // Written as a negated comparison so that NaN lands here too: every comparison with NaN is
    // false, and converting NaN to int would be undefined.
    if (!(v > 0))
        return 0;
    // The upper clamp comes before the cast, so a huge value cannot overflow the int. 127.5
    // becomes floor(128.0) = 128, and 254.5 becomes 255.
    return v >= 255 ? 255 : int(std::floor(v + 0.5));
}

// Builds an image by asking pixel for each index in row order, so the same index names the same
// sample whatever the image's shape.
ImagePtr imageOf(int w, int h, const std::function<Rgba(int i)>& pixel)
{
    std::string error;
    std::shared_ptr<core::Image> img = core::makeImage(w, h, &error);
    EXPECT_TRUE(img) << error;
    for (int i = 0; i < w * h; ++i)
    {
        const Rgba p = pixel(i);
        uint8_t* q = img->data() + 4 * i;
        q[0] = p.r, q[1] = p.g, q[2] = p.b, q[3] = p.a;
    }
    // A metadata object of its own for each image lets expectMatches tell, by comparing pointers,
    // that a kernel hands on its input's metadata rather than another's.
    img->metadata = std::make_shared<core::Metadata>();
    return img;
}

// Every value in every channel (in different orders, so channels are not confused), greys,
// primaries, then random pixels; alpha from opaque to fully transparent.
Rgba samplePixel(int i)
{
    // The factors 97 and 13 are odd, so blue and alpha also run through all 256 values once, in
    // scattered orders. Index 1 gives (1, 254, 128, 242).
    if (i < 256)
        return {uint8_t(i), uint8_t(255 - i), uint8_t((i * 97 + 31) & 255), uint8_t(255 - (i * 13) % 256)};
    // These twelve take the indices 256 to 267: 256 is opaque black, 257 white with zero alpha,
    // 259 pure red. sampleImages picks some of them by number, so a new entry in the middle shifts
    // what it picks.
    static const Rgba fixed[] = {{0, 0, 0, 255},     {255, 255, 255, 0},   {128, 128, 128, 7},
                                 {255, 0, 0, 255},   {0, 255, 0, 128},     {0, 0, 255, 1},
                                 {255, 255, 0, 255}, {0, 255, 255, 255},   {255, 0, 255, 255},
                                 {1, 2, 3, 4},       {254, 253, 252, 251}, {127, 128, 127, 255}};
    const int k = i - 256;
    if (k < int(sizeof fixed / sizeof fixed[0]))
        return fixed[k];
    // From index 268 on the pixel is a hash of the index, with no generator state. Any test, shape
    // or order of calls therefore sees the same pixel at the same index. The arithmetic is
    // unsigned, so it may wrap.
    uint32_t x = uint32_t(i) * 0x9E3779B9u;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    return {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)};
}

// The shapes every kernel is run on: the sample pixels laid out as 1x1, 1xN, Nx1 and a block.
struct Shape
{
    int w, h;
};
// Each shape but the first has more than 268 pixels, enough to reach past the ramps and the fixed
// colours into the hashed pixels. The block holds 391 pixels, an odd count, so a kernel working in
// groups is left with a remainder.
const Shape kShapes[] = {{1, 1}, {1, 300}, {300, 1}, {23, 17}};

// The shapes all start at sample 0, so the 1x1 shape shows nothing but that one. The seven
// single-pixel images add others; their lambda ignores its argument because imageOf asks for index
// 0 only.
std::vector<ImagePtr> sampleImages()
{
    std::vector<ImagePtr> out;
    for (const Shape& s : kShapes)
        out.push_back(imageOf(s.w, s.h, samplePixel));
    // A single pixel of each interesting kind as 1x1 images too.
    for (int i : {0, 255, 256, 257, 258, 259, 267})
        out.push_back(imageOf(1, 1, [i](int) { return samplePixel(i); }));
    return out;
}

using PixelRef = std::function<Rgba(Rgba)>;

// Runs result against ref on every pixel of in; `slack` is how far a sample may be from the
// reference (0: exactly), and whether that pixel may use it.
void expectMatches(const core::EvalResult& result, const ImagePtr& in, const PixelRef& ref, const std::string& what,
                   const std::function<bool(Rgba)>& mayBeOff = {})
{
    // A failed ASSERT leaves only this helper. The calling test goes on with its next image or
    // case, which is why `what` has to identify the case in each message.
    ASSERT_TRUE(result.error.empty()) << what << ": " << result.error;
    ASSERT_EQ(result.outputs.size(), 1u) << what;
    const ImagePtr& out = result.outputs[0];
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width, in->width) << what;
    ASSERT_EQ(out->height, in->height) << what;
    // Compares the pointers, not the contents: the output has to share the input's metadata
    // object.
    EXPECT_EQ(out->metadata, in->metadata) << what;
    // Limits the noise from a broken kernel. The limit is tested between pixels and a pixel is
    // always finished, so a call reports at most eight samples: four before the last pixel and its
    // own four.
    int bad = 0;
    for (int i = 0; i < in->width * in->height && bad < 5; ++i)
    {
        const uint8_t* s = in->data() + 4 * i;
        const uint8_t* o = out->data() + 4 * i;
        const Rgba p{s[0], s[1], s[2], s[3]};
        const Rgba want = ref(p);
        // Without mayBeOff the match must be exact. The test for an empty function comes first
        // because calling an empty std::function throws.
        const int slack = mayBeOff && mayBeOff(p) ? 1 : 0;
        // Widened to int so that the difference below can be negative; the tolerance is for colour
        // only, and alpha must be equal in any case.
        const int w[4] = {want.r, want.g, want.b, want.a};
        for (int c = 0; c < 4; ++c)
            if (std::abs(int(o[c]) - w[c]) > (c < 3 ? slack : 0))
            {
                ADD_FAILURE() << what << ", pixel " << i << " (" << int(s[0]) << ", " << int(s[1]) << ", "
                              << int(s[2]) << ", " << int(s[3]) << ") channel " << c << ": got " << int(o[c])
                              << ", want " << w[c];
                ++bad;
            }
    }
}

// A per-sample reference applied to R, G and B, alpha kept.
PixelRef perChannel(const std::function<int(int v, int c)>& f)
{
    // Holds a copy of f, since the argument is often a temporary that ends before the returned
    // function is called. Whatever f itself captured by reference must still outlive the result.
    return [f](Rgba p) { return Rgba{uint8_t(f(p.r, 0)), uint8_t(f(p.g, 1)), uint8_t(f(p.b, 2)), p.a}; };
}

// The context for ordinary runs, shared by the tests. A test about cancelling builds its own, so
// that its flag cannot reach the others.
const core::EvalContext kContext;

//-----------------------------------------------------------------------------
// Per-sample kinds
//-----------------------------------------------------------------------------

TEST(ColorOps, LevelsFollowsItsFormula)
{
    struct Case
    {
        core::LevelsParams p;
    };
    // Besides ordinary ranges these hold an empty input range (100-100), one turned round
    // (200-50), a reversed output (255 to 0) and a constant one. In the narrow 0-2 range, 1 lies
    // half way and gives 127.5, so 128.
    const core::LevelsParams cases[] = {
        {0, 255, 1.0, 0, 255},   {10, 240, 1.0, 0, 255}, {0, 255, 0.1, 0, 255}, {0, 255, 10.0, 0, 255},
        {30, 200, 2.2, 20, 230}, {0, 255, 1.0, 255, 0},  {0, 2, 1.0, 0, 255},   {100, 100, 1.0, 0, 255},
        {200, 50, 1.0, 10, 250}, {255, 255, 1.0, 0, 255}, {0, 0, 0.5, 40, 90},   {0, 255, 1.0, 128, 128},
    };
    for (const core::LevelsParams& p : cases)
    {
        const auto ref = [&p](int v, int) {
            double t;
            // An empty or reversed input range becomes a step at inBlack, which also keeps the
            // division below from a zero or negative width. With 200-50 and outputs 10-250, 199
            // gives 10 and 200 gives 250.
            if (p.inWhite <= p.inBlack)
                t = v >= p.inBlack ? 1 : 0;
            else
                t = std::min(1.0, std::max(0.0, double(v - p.inBlack) / (p.inWhite - p.inBlack)));
            // Nothing here needs outBlack to be the smaller one; a negative difference just runs
            // the ramp downwards. For 30-200, gamma 2.2 and outputs 20-230, input 115 gives t =
            // 0.5, its power is about 0.73, and the result is 173.
            return round255(p.outBlack + (p.outWhite - p.outBlack) * std::pow(t, 1 / p.gamma));
        };
        const std::string what = "levels " + std::to_string(p.inBlack) + "-" + std::to_string(p.inWhite) + " g" +
                                 std::to_string(p.gamma) + " -> " + std::to_string(p.outBlack) + "-" +
                                 std::to_string(p.outWhite);
        for (const ImagePtr& in : sampleImages())
            expectMatches(core::levels(in, p, kContext), in, perChannel(ref), what);
    }
}

TEST(ColorOps, GammaExposureInvertAndWhiteBalanceFollowTheirFormulas)
{
    // Hides the different signatures of the kernels behind one call, so a single loop can check
    // them all. The functions are stored and run after the loops that made them, so they capture
    // their settings by value.
    struct Case
    {
        std::string what;
        std::function<core::EvalResult(const ImagePtr&)> run;
        std::function<int(int v, int c)> ref;
    };
    // The sRGB transfer curves on 0-1: a straight piece near black and a power above it. Exposure
    // is applied between the two, in linear light.
    const auto srgbDecode = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const auto srgbEncode = [](double l) { return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055; };
    std::vector<Case> cases;
    // The exponent is 1 / g, so a gamma above 1 brightens: at 2.2, 128 becomes 186.
    for (double g : {0.1, 0.45, 1.0, 2.2, 10.0})
        cases.push_back({"gamma " + std::to_string(g), [g](const ImagePtr& in) { return core::gamma(in, g, kContext); },
                         [g](int v, int) { return round255(255 * std::pow(v / 255.0, 1 / g)); }});
    for (double stops : {-10.0, -1.5, 0.0, 0.25, 1.0, 10.0})
        cases.push_back({"exposure " + std::to_string(stops),
                         [stops](const ImagePtr& in) { return core::exposureEv(in, stops, kContext); },
                         [=](int v, int) {
                             // Clipped at full light before encoding, so strong positive stops end
                             // at 255. At -10 stops white falls to 1/1024, which is on the
                             // straight piece of the curve and comes out as 3.
                             const double lin = std::min(1.0, srgbDecode(v / 255.0) * std::pow(2.0, stops));
                             return round255(255 * srgbEncode(lin));
                         }});
    cases.push_back({"invert", [](const ImagePtr& in) { return core::invert(in, kContext); },
                     [](int v, int) { return 255 - v; }});
    const core::Color neutrals[] = {{128, 128, 128, 255}, {200, 150, 100, 255}, {0, 128, 255, 255},
                                    {0, 0, 0, 255},       {1, 255, 1, 255},     {255, 255, 255, 255}};
    for (const core::Color n : neutrals)
        cases.push_back({"white balance " + std::to_string(n.r) + "," + std::to_string(n.g) + "," + std::to_string(n.b),
                         [n](const ImagePtr& in) { return core::whiteBalance(in, n, kContext); },
                         [n](int v, int c) {
                             // A zero in the neutral colour counts as 1, since each channel is
                             // divided by it below.
                             const double ch[3] = {n.r ? double(n.r) : 1.0, n.g ? double(n.g) : 1.0,
                                                   n.b ? double(n.b) : 1.0};
                             // The gain m / ch takes the picked colour to a grey of its own mean:
                             // (200, 150, 100) has the mean 150 and becomes 150 in all three. With
                             // (0, 128, 255) red counts as 1, the mean is 128, and a red of 2
                             // already clips at 255.
                             const double m = (ch[0] + ch[1] + ch[2]) / 3;
                             return round255(v * m / ch[c]);
                         }});
    for (const Case& c : cases)
        for (const ImagePtr& in : sampleImages())
            expectMatches(c.run(in), in, perChannel(c.ref), c.what);
}

// The plain Fritsch-Carlson construction: secants, averaged inner tangents (zero where the data
// turns or is flat), one-sided end tangents, then each segment's pair scaled into the circle of
// radius 3; cubic Hermite between the points, constant outside.
double monotoneRef(const std::vector<core::Point>& p, double x)
{
    // Needs at least two points with strictly increasing x: the secants divide by the distance
    // between neighbours, and the end tangents read the first and last secant.
    const size_t n = p.size();
    // These two returns also bound the segment search at the end, which would otherwise run off
    // the list for an x beyond the last point.
    if (x <= p[0].x)
        return p[0].y;
    if (x >= p[n - 1].x)
        return p[n - 1].y;
    std::vector<double> d(n - 1), m(n);
    for (size_t k = 0; k + 1 < n; ++k)
        d[k] = (p[k + 1].y - p[k].y) / (p[k + 1].x - p[k].x);
    // With only two points both tangents equal the one secant, and the cubic is then the straight
    // line between them.
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    for (size_t k = 1; k + 1 < n; ++k)
        m[k] = (d[k - 1] > 0 && d[k] > 0) || (d[k - 1] < 0 && d[k] < 0) ? (d[k - 1] + d[k]) / 2 : 0;
    // Works from left to right on tangents shared by neighbouring segments: what one segment does
    // to m[k + 1] is what the next one starts from. Another order could give another curve.
    for (size_t k = 0; k + 1 < n; ++k)
    {
        // A flat segment needs both tangents at zero to stay flat, and its zero secant must not
        // reach the divisions below.
        if (d[k] == 0)
        {
            m[k] = 0;
            m[k + 1] = 0;
            continue;
        }
        const double a = m[k] / d[k], b = m[k + 1] / d[k];
        // For the points (0, 0), (10, 200), (20, 210), (255, 255) the second segment has secant 1
        // and a left tangent of 10.5. The length is about 10.5, so both tangents shrink by about
        // 0.285, the left one to about 3.0.
        if (a * a + b * b > 9)
        {
            m[k] = 3 * a * d[k] / std::sqrt(a * a + b * b);
            m[k + 1] = 3 * b * d[k] / std::sqrt(a * a + b * b);
        }
    }
    // An x that falls on an inner point stays in the segment to its left, where t is 1 and the sum
    // gives that point's y.
    size_t k = 0;
    while (x > p[k + 1].x)
        ++k;
    // t runs from 0 to 1 within the segment. The tangents are slopes per unit of x, so they are
    // multiplied by h to fit that scale.
    const double h = p[k + 1].x - p[k].x, t = (x - p[k].x) / h;
    return p[k].y * (2 * t * t * t - 3 * t * t + 1) + h * m[k] * (t * t * t - 2 * t * t + t) +
           p[k + 1].y * (3 * t * t - 2 * t * t * t) + h * m[k + 1] * (t * t * t - t * t);
}

TEST(ColorOps, CurvesComposeTheMasterAfterEachChannelsMonotoneCurve)
{
    using P = std::vector<core::Point>;
    const P id = {{0, 0}, {255, 255}};
    struct Case
    {
        const char* what;
        core::CurvesParams p;
    };
    // The lists stand in the order master, red, green, blue. Ends that stop short of 0 or 255,
    // falling curves and peaks are all valid input; only the x values have to increase.
    const Case cases[] = {
        {"identity", {id, id, id, id}},
        {"straight master", {{{0, 40}, {255, 200}}, id, id, id}},
        {"constant beyond the ends", {{{50, 0}, {200, 255}}, id, id, id}},
        {"s-curve", {{{0, 0}, {64, 40}, {128, 128}, {192, 215}, {255, 255}}, id, id, id}},
        {"steep then flat (limited tangents)", {{{0, 0}, {10, 200}, {20, 210}, {255, 255}}, id, id, id}},
        {"flat middle", {{{0, 0}, {100, 128}, {150, 128}, {255, 255}}, id, id, id}},
        {"falling", {{{0, 255}, {128, 100}, {255, 0}}, id, id, id}},
        {"peak", {{{0, 0}, {128, 255}, {255, 0}}, id, id, id}},
        {"per channel", {id, {{0, 0}, {128, 200}, {255, 255}}, {{0, 255}, {255, 0}}, {{30.5, 10.25}, {220, 240}}}},
        // Rounding only once: red halves, master doubles back: v, not 2 * round(v / 2).
        {"composition", {{{0, 0}, {127.5, 255}, {255, 255}}, {{0, 0}, {255, 127.5}}, id, id}},
    };
    for (const Case& c : cases)
    {
        const P* ch[3] = {&c.p.red, &c.p.green, &c.p.blue};
        // The channel's curve runs first and its unrounded result goes into the master. In the
        // composition case a red of 1 becomes 0.5 and then about 1; rounding 0.5 up to 1 in
        // between would have ended at 2.
        const auto exact = [&](int v, int k) { return monotoneRef(c.p.master, monotoneRef(*ch[k], v)); };
        const auto ref = [&](int v, int k) { return round255(exact(v, k)); };
        // Two ways of summing the Hermite terms may fall either side of an exact half (a straight
        // segment through (50, 0) and (200, 255) gives 246.5 at 195): only there one step off.
        const auto onHalf = [&](Rgba p) {
            // Judged for the pixel as a whole: one channel on a half gives all three colour
            // channels the tolerance, because expectMatches asks once per pixel.
            const int v[3] = {p.r, p.g, p.b};
            for (int k = 0; k < 3; ++k)
                if (std::abs(exact(v[k], k) - std::floor(exact(v[k], k)) - 0.5) < 1e-9)
                    return true;
            return false;
        };
        for (const ImagePtr& in : sampleImages())
            expectMatches(core::curves(in, c.p, kContext), in, perChannel(ref), c.what, onHalf);
    }

    // Through every point, and monotone where the points are.
    const P s = {{0, 0}, {64, 40}, {128, 128}, {192, 215}, {255, 255}};
    // Tests the curve object directly, without the rounding to bytes, which would hide small
    // overshoots between the points.
    const core::MonotoneCurve curve(s);
    for (const core::Point& p : s)
        EXPECT_NEAR(curve(p.x), p.y, 1e-9);
    // Steps of 0.25 are exact in binary, so the last comparison ends exactly at 255. The tiny
    // allowance is for rounding error in the sums.
    for (double x = 0; x < 255; x += 0.25)
        EXPECT_LE(curve(x), curve(x + 0.25) + 1e-12) << x;
}

TEST(ColorOps, CurvesRefuseBadPointLists)
{
    using P = std::vector<core::Point>;
    const P id = {{0, 0}, {255, 255}};
    struct Case
    {
        P points;
        const char* says;
    };
    // The NaN point must be reported as out of range. NaN fails every comparison, so a check that
    // asks only whether x is below 0 or above 255 would let it through.
    const Case cases[] = {
        {{}, "at least 2"},
        {{{0, 0}}, "at least 2"},
        {{{0, 0}, {0, 255}}, "increase"},
        {{{0, 0}, {200, 10}, {100, 255}}, "increase"},
        {{{0, 0}, {300, 255}}, "0-255"},
        {{{0, -1}, {255, 255}}, "0-255"},
        {{{0, 0}, {std::nan(""), 3}, {255, 255}}, "0-255"},
    };
    const ImagePtr in = imageOf(3, 2, samplePixel);
    for (const Case& c : cases)
        for (int which = 0; which < 4; ++which)
        {
            // One list is bad at a time and the other three are the identity, so the error can
            // only come from the list whose name it must contain.
            core::CurvesParams p{id, id, id, id};
            P* lists[4] = {&p.master, &p.red, &p.green, &p.blue};
            *lists[which] = c.points;
            const core::EvalResult r = core::curves(in, p, kContext);
            EXPECT_TRUE(r.outputs.empty());
            EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
            // Must stay in the same order as the pointers in lists, since one index selects from
            // both.
            const char* names[4] = {"master", "red", "green", "blue"};
            EXPECT_NE(r.error.find(names[which]), std::string::npos) << r.error;
        }
}

//-----------------------------------------------------------------------------
// Kinds that mix the channels
//-----------------------------------------------------------------------------

// Python's colorsys, line for line.
struct Hls
{
    double h, l, s;
};
// Takes channels from 0 to 1 and returns the hue as a fraction of a turn.
Hls rgbToHls(double r, double g, double b)
{
    const double maxc = std::max({r, g, b}), minc = std::min({r, g, b});
    const double sumc = maxc + minc, rangec = maxc - minc;
    const double l = sumc / 2.0;
    // Greys leave early because rangec, the divisor of everything below, would be zero. The exact
    // comparison is sound: max and min return one of the inputs unchanged.
    if (minc == maxc)
        return {0.0, l, 0.0};
    const double s = l <= 0.5 ? rangec / sumc : rangec / (2.0 - maxc - minc);
    const double rc = (maxc - r) / rangec, gc = (maxc - g) / rangec, bc = (maxc - b) / rangec;
    double h;
    // On a tie the first match decides, red before green. Magenta has r == b == maxc, takes this
    // branch and gets 0 - 1 = -1.
    if (r == maxc)
        h = bc - gc;
    else if (g == maxc)
        h = 2.0 + rc - bc;
    else
        h = 4.0 + gc - rc;
    h = h / 6.0;
    // Brings a negative hue back into the turn: magenta's -1 / 6 becomes 5 / 6, or 300 degrees.
    h -= std::floor(h);  // Python's % 1.0
    return {h, l, s};
}
double pyMod1(double x)
{
    return x - std::floor(x);
}
// One channel as a function of hue: it climbs from m1 to m2 in the first sixth of the turn, stays
// there until the half, falls back by two thirds and rests at m1. The wrap is needed because
// hlsToRgb passes hues a third of a turn below and above.
double hueV(double m1, double m2, double hue)
{
    hue = pyMod1(hue);
    if (hue < 1.0 / 6.0)
        return m1 + (m2 - m1) * hue * 6.0;
    if (hue < 0.5)
        return m2;
    if (hue < 2.0 / 3.0)
        return m1 + (m2 - m1) * (2.0 / 3.0 - hue) * 6.0;
    return m1;
}
void hlsToRgb(double h, double l, double s, double out[3])
{
    if (s == 0.0)
    {
        out[0] = out[1] = out[2] = l;
        return;
    }
    // m2 is the highest channel and m1 the lowest, with l midway between them. For l = 0.5 and s =
    // 1 they are 1 and 0, so hue 0 gives pure red.
    const double m2 = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
    const double m1 = 2.0 * l - m2;
    out[0] = hueV(m1, m2, h + 1.0 / 3.0);
    out[1] = hueV(m1, m2, h);
    out[2] = hueV(m1, m2, h - 1.0 / 3.0);
}

// The reference in 0-255 before rounding.
void hueSatRef(const core::HueSaturationParams& p, Rgba px, double out[3])
{
    const Hls c = rgbToHls(px.r / 255.0, px.g / 255.0, px.b / 255.0);
    const double h = pyMod1(c.h + p.hue / 360.0);
    // Saturation is a factor, so a grey stays grey at any setting. +100 doubles it and needs the
    // clamp; -100 removes it.
    const double s = std::min(1.0, std::max(0.0, c.s * (1 + p.saturation / 100)));
    // Positive lightness closes part of the distance to white, negative lightness part of the
    // distance to black. From l = 0.5, +40 gives 0.7 and -60 gives 0.2, so no clamp is needed
    // between -100 and 100.
    const double l = p.lightness >= 0 ? c.l + (1 - c.l) * p.lightness / 100 : c.l * (1 + p.lightness / 100);
    hlsToRgb(h, l, s, out);
    for (int k = 0; k < 3; ++k)
        out[k] *= 255;
}

TEST(ColorOps, HueSaturationFollowsColorsys)
{
    const core::HueSaturationParams cases[] = {
        {0, 0, 0},     {30, 0, 0},     {-90, 0, 0},   {180, 0, 0},   {-180, 0, 0},  {0, 50, 0},
        {0, -100, 0},  {0, 100, 0},    {0, 0, 40},    {0, 0, -60},   {0, 0, 100},   {0, 0, -100},
        {120, 30, 20}, {-45, -30, -20}, {179.5, 100, 100}, {-179, -100, -100}, {15, 100, -50},
    };
    for (const core::HueSaturationParams& p : cases)
    {
        const PixelRef ref = [&p](Rgba px) {
            double v[3];
            hueSatRef(p, px, v);
            return Rgba{uint8_t(round255(v[0])), uint8_t(round255(v[1])), uint8_t(round255(v[2])), px.a};
        };
        // Single precision may land on the other side of a rounding boundary where the exact value
        // lies within a hair of it (x.5): only there one step off is accepted.
        const auto nearHalf = [&p](Rgba px) {
            // The margin of 0.002 is much wider than the one for the curves, since here it has to
            // cover single precision on a 0-255 scale. Values farther from a half must still match
            // exactly.
            double v[3];
            hueSatRef(p, px, v);
            for (double x : v)
                if (std::abs(x - std::floor(x) - 0.5) < 2e-3)
                    return true;
            return false;
        };
        const std::string what = "hue " + std::to_string(p.hue) + " sat " + std::to_string(p.saturation) +
                                 " light " + std::to_string(p.lightness);
        for (const ImagePtr& in : sampleImages())
            expectMatches(core::hueSaturation(in, p, kContext), in, ref, what, nearHalf);
    }
}

// Calls the pixel loop directly with each instruction set on the same input. The two may round
// differently, so colour may differ by one step, but alpha is only copied and must be equal.
TEST(ColorOps, HueSaturationPortableAndVectorBuildsAgree)
{
    const ImagePtr in = imageOf(4096, 1, samplePixel);
    std::vector<uint8_t> a(size_t(in->byteCount())), b(a.size());
    for (const core::HueSaturationParams p :
         {core::HueSaturationParams{33, 20, -10}, core::HueSaturationParams{-170, -60, 70}})
    {
        core::detail::hueSaturationPixels(p, in->data(), a.data(), 4096, core::Isa::Scalar);
        core::detail::hueSaturationPixels(p, in->data(), b.data(), 4096, core::Isa::Avx2);
        int off = 0;
        // Counts the bad samples rather than failing on each, so a broken build gives one number
        // per setting instead of thousands of messages.
        for (size_t i = 0; i < a.size(); ++i)
            off += std::abs(int(a[i]) - int(b[i])) > 1 || (i % 4 == 3 && a[i] != b[i]);
        EXPECT_EQ(off, 0);
    }
}

TEST(ColorOps, GrayscaleAndThresholdUseExactWeightedSums)
{
    struct Case
    {
        std::string what;
        std::function<core::EvalResult(const ImagePtr&)> run;
        PixelRef ref;
    };
    // Exact: the sum of integers scaled by the weights' denominator, divided once (a double
    // holds the quotient's halves exactly).
    const auto gray = [](double y) { return uint8_t(round255(y)); };
    std::vector<Case> cases = {
        {"grayscale rec709", [](const ImagePtr& in) { return core::grayscale(in, core::GrayWeights::Rec709, kContext); },
         [&](Rgba p) {
             // The weights add up to 10000, so a grey v sums to exactly v * 10000 and the division
             // returns v. Weights such as 0.2126 are not exact in binary and could end just below
             // it.
             const uint8_t y = gray((2126.0 * p.r + 7152.0 * p.g + 722.0 * p.b) / 10000.0);
             return Rgba{y, y, y, p.a};
         }},
        {"grayscale rec601", [](const ImagePtr& in) { return core::grayscale(in, core::GrayWeights::Rec601, kContext); },
         [&](Rgba p) {
             const uint8_t y = gray((299.0 * p.r + 587.0 * p.g + 114.0 * p.b) / 1000.0);
             return Rgba{y, y, y, p.a};
         }},
        {"grayscale average", [](const ImagePtr& in) { return core::grayscale(in, core::GrayWeights::Average, kContext); },
         [&](Rgba p) {
             const uint8_t y = gray((double(p.r) + p.g + p.b) / 3.0);
             return Rgba{y, y, y, p.a};
         }},
    };
    // The comparison includes the level itself: at 0 every pixel turns white, and at 255 only pure
    // white does.
    for (int level : {0, 1, 127, 128, 200, 255})
        cases.push_back({"threshold " + std::to_string(level),
                         [level](const ImagePtr& in) { return core::threshold(in, level, kContext); },
                         [level](Rgba p) {
                             const uint8_t v = (2126.0 * p.r + 7152.0 * p.g + 722.0 * p.b) / 10000.0 >= level ? 255 : 0;
                             return Rgba{v, v, v, p.a};
                         }});
    for (const Case& c : cases)
        for (const ImagePtr& in : sampleImages())
            expectMatches(c.run(in), in, c.ref, c.what);

    // A grey pixel's luminance is its level, not a hair below it.
    for (int v = 0; v < 256; ++v)
    {
        // Covers each grey level at its own threshold, where an error of one unit in the last
        // place would turn white into black.
        const ImagePtr grey = imageOf(1, 1, [v](int) { return Rgba{uint8_t(v), uint8_t(v), uint8_t(v), 9}; });
        EXPECT_EQ(core::threshold(grey, v, kContext).outputs.at(0)->data()[0], 255) << v;
        for (core::GrayWeights w : {core::GrayWeights::Rec709, core::GrayWeights::Rec601, core::GrayWeights::Average})
            EXPECT_EQ(core::grayscale(grey, w, kContext).outputs.at(0)->data()[1], v) << v;
    }
}

//-----------------------------------------------------------------------------
// The kinds as the engine sees them
//-----------------------------------------------------------------------------

TEST(ColorOps, DeclarationsAreAsFilesNameThem)
{
    // What a declaration must say. The limits are compared for Int and Float only, so the numbers
    // given for the other types have no effect.
    struct Param
    {
        const char* name;
        core::ParamType type;
        double min, max;
        core::ParamValue def;
    };
    struct Case
    {
        const char* id;
        const char* label;
        std::vector<Param> params;
    };
    using T = core::ParamType;
    const std::vector<core::Point> id = {{0, 0}, {255, 255}};
    // Parameters are compared by position, so their order counts as well as their names. The ids
    // are the ones findKind looks up.
    const Case cases[] = {
        {"levels",
         "Levels",
         {{"in-black", T::Int, 0, 255, int64_t(0)},
          {"in-white", T::Int, 0, 255, int64_t(255)},
          {"gamma", T::Float, 0.1, 10, 1.0},
          {"out-black", T::Int, 0, 255, int64_t(0)},
          {"out-white", T::Int, 0, 255, int64_t(255)}}},
        {"curves",
         "Curves",
         {{"master", T::Points, 0, 255, id}, {"red", T::Points, 0, 255, id}, {"green", T::Points, 0, 255, id},
          {"blue", T::Points, 0, 255, id}}},
        {"hue-saturation",
         "Hue / Saturation",
         {{"hue", T::Float, -180, 180, 0.0}, {"saturation", T::Float, -100, 100, 0.0},
          {"lightness", T::Float, -100, 100, 0.0}}},
        {"white-balance", "White Balance", {{"neutral", T::Color, 0, 0, core::Color{128, 128, 128, 255}}}},
        {"exposure-ev", "Exposure (EV)", {{"stops", T::Float, -10, 10, 0.0}}},
        {"gamma", "Gamma", {{"gamma", T::Float, 0.1, 10, 1.0}}},
        {"grayscale", "Grayscale", {{"weights", T::Choice, 0, 0, std::string("rec709")}}},
        {"invert", "Invert", {}},
        {"threshold", "Threshold", {{"level", T::Int, 0, 255, int64_t(128)}}},
    };
    for (const Case& c : cases)
    {
        // An ASSERT, because the pointer is used right below and an unknown id would otherwise
        // crash the test.
        const core::KindDecl* k = core::findKind(c.id);
        ASSERT_TRUE(k) << c.id;
        // The STREQ checks compare the characters; plain equality would compare the addresses of
        // two C strings.
        EXPECT_STREQ(k->label, c.label);
        EXPECT_STREQ(k->category, "Color");
        ASSERT_EQ(k->inputs.size(), 1u);
        EXPECT_STREQ(k->inputs[0].name, "Image");
        ASSERT_EQ(k->outputs.size(), 1u);
        EXPECT_STREQ(k->outputs[0].name, "Image Out");
        ASSERT_EQ(k->params.size(), c.params.size()) << c.id;
        for (size_t i = 0; i < c.params.size(); ++i)
        {
            const core::ParamDecl& d = k->params[i];
            EXPECT_STREQ(d.name, c.params[i].name) << c.id;
            EXPECT_EQ(d.type, c.params[i].type) << d.name;
            EXPECT_TRUE(d.defaultValue == c.params[i].def) << d.name;
            if (d.type == T::Int || d.type == T::Float)
            {
                EXPECT_EQ(d.min, c.params[i].min) << d.name;
                EXPECT_EQ(d.max, c.params[i].max) << d.name;
            }
        }
    }
    // The table above has no column for a choice's options or a colour's channel count, so these
    // are checked separately.
    EXPECT_EQ(core::findKind("grayscale")->params[0].choices, (std::vector<std::string>{"rec709", "rec601", "average"}));
    EXPECT_EQ(core::findKind("white-balance")->params[0].colorChannels, 3);
}

TEST(ColorOps, EveryKindRunsFromTheRegistryWithItsDefaults)
{
    struct Case
    {
        const char* id;
        PixelRef ref;  // the defaults' result
    };
    // For the kinds that use this, the defaults must give back every byte. That includes
    // hue-saturation, which has to survive the trip through hue and back without a tolerance.
    const PixelRef same = [](Rgba p) { return p; };
    const Case cases[] = {
        {"levels", same},
        {"curves", same},
        {"hue-saturation", same},
        {"white-balance", same},
        {"exposure-ev", same},
        {"gamma", same},
        {"grayscale",
         [](Rgba p) {
             const uint8_t y = uint8_t(round255((2126.0 * p.r + 7152.0 * p.g + 722.0 * p.b) / 10000.0));
             return Rgba{y, y, y, p.a};
         }},
        {"invert", [](Rgba p) { return Rgba{uint8_t(255 - p.r), uint8_t(255 - p.g), uint8_t(255 - p.b), p.a}; }},
        {"threshold",
         [](Rgba p) {
             // The same test as luminance >= 128 with both sides multiplied by 10000, so no
             // division is involved.
             const uint8_t v = 2126.0 * p.r + 7152.0 * p.g + 722.0 * p.b >= 1280000.0 ? 255 : 0;
             return Rgba{v, v, v, p.a};
         }},
    };
    // 369 pixels, enough to include the ramps and all the fixed colours in one image.
    const ImagePtr in = imageOf(41, 9, samplePixel);
    for (const Case& c : cases)
    {
        const core::KindDecl* k = core::findKind(c.id);
        ASSERT_TRUE(k && k->evaluate) << c.id;
        const core::Params params = core::defaultParams(*k);
        expectMatches(k->evaluate({in}, params, kContext), in, c.ref, c.id);

        // Nothing connected, or a cancelled request: no image, and a reason.
        for (const std::vector<ImagePtr>& inputs : {std::vector<ImagePtr>{nullptr}, std::vector<ImagePtr>{}})
        {
            // A null image and an empty list must give the same message, so a kernel has to check
            // the list's size before it looks at the first entry.
            const core::EvalResult r = k->evaluate(inputs, params, kContext);
            EXPECT_TRUE(r.outputs.empty()) << c.id;
            EXPECT_EQ(r.error, "no input image") << c.id;
        }
        // The flag is already set when the kernel starts, so even a small image must come back
        // without output. The wording of the error is left open here.
        std::atomic<bool> cancel{true};
        core::EvalContext cancelled;
        cancelled.cancel = &cancel;
        const core::EvalResult r = k->evaluate({in}, params, cancelled);
        EXPECT_TRUE(r.outputs.empty()) << c.id;
        EXPECT_FALSE(r.error.empty()) << c.id;

        // An image of no pixels gives one of no pixels.
        const ImagePtr empty = imageOf(0, 0, samplePixel);
        // Zero pixels is a valid size, not an error: the kind must succeed with one output rather
        // than treat the image like a missing input.
        const core::EvalResult e = k->evaluate({empty}, params, kContext);
        ASSERT_EQ(e.outputs.size(), 1u) << c.id << ": " << e.error;
        EXPECT_EQ(e.outputs[0]->width, 0);
    }
}

TEST(ColorOps, OutOfRangeSettingsFailOrClampWithoutHarm)
{
    const ImagePtr in = imageOf(5, 3, samplePixel);
    // These are refused, not clamped. The exponent is 1 / gamma, so zero has no answer, infinity
    // would flatten the curve to one value, and NaN slips past simple range checks.
    for (double g : {0.0, -1.0, double(NAN), double(INFINITY)})
    {
        EXPECT_TRUE(core::gamma(in, g, kContext).outputs.empty()) << g;
        core::LevelsParams p;
        p.gamma = g;
        EXPECT_TRUE(core::levels(in, p, kContext).outputs.empty()) << g;
    }
    EXPECT_TRUE(core::exposureEv(in, std::nan(""), kContext).outputs.empty());
    EXPECT_TRUE(core::hueSaturation(in, {std::nan(""), 0, 0}, kContext).outputs.empty());
    // A turn of more than half a circle is the same turn modulo 360.
    const core::EvalResult a = core::hueSaturation(in, {-90, 10, 0}, kContext);
    // 990 degrees less three turns of 360 is -90. The bytes are compared exactly, so both hues
    // must reduce to the same turn before any rounding can tell them apart.
    const core::EvalResult b = core::hueSaturation(in, {270 + 720, 10, 0}, kContext);
    ASSERT_EQ(a.outputs.size(), 1u);
    ASSERT_EQ(b.outputs.size(), 1u);
    EXPECT_EQ(std::memcmp(a.outputs[0]->data(), b.outputs[0]->data(), size_t(in->byteCount())), 0);
}

//-----------------------------------------------------------------------------
// The shared machinery
//-----------------------------------------------------------------------------

TEST(ColorOps, RowBlocksOnThreadsGiveThePassOfOneThread)
{
    // Rows of 700 pixels: enough work to be split over the pool, in blocks of whole rows that do
    // not divide the image evenly.
    const ImagePtr in = imageOf(700, 230, samplePixel);
    const core::HueSaturationParams p{50, 20, 10};
    const core::EvalResult many = core::hueSaturation(in, p, kContext);
    std::vector<uint8_t> one(size_t(in->byteCount()));
    // One call over all pixels, on this thread, is the reference. The match is exact, so a pixel's
    // result may not depend on where its block starts or which thread ran it.
    core::detail::hueSaturationPixels(p, in->data(), one.data(), size_t(in->width) * size_t(in->height));
    ASSERT_EQ(many.outputs.size(), 1u);
    EXPECT_EQ(std::memcmp(one.data(), many.outputs[0]->data(), one.size()), 0);

    // A request cancelled while it runs stops at the next block and hands on nothing: of the 20
    // blocks of 1024 rows here, each thread does its first and no more.
    std::string error;
    // 20 * 1024 rows make the 20480. The callback below neither reads nor writes pixels, so their
    // content does not matter.
    std::shared_ptr<core::Image> tall = core::makeImage(64, 20480, &error);
    ASSERT_TRUE(tall) << error;
    std::atomic<bool> cancel{false};
    std::atomic<int> blocks{0};
    core::EvalContext ctx;
    ctx.cancel = &cancel;
    const core::EvalResult r = core::mapPixels(tall, ctx, 1, [&](const uint8_t*, uint8_t*, size_t) {
        // Blocks may run on several threads at once, so both the counter and the flag are atomic.
        // Setting the flag in the first block makes the cancellation arrive while the pass is
        // under way.
        ++blocks;
        cancel = true;
    });
    EXPECT_TRUE(r.outputs.empty());
    EXPECT_EQ(r.error, "cancelled");
    EXPECT_GE(blocks.load(), 1);
    // A thread sets the flag before it can ask for another block, so there is at most one block
    // per thread. The 19 adds that at least one of the 20 must have been skipped.
    EXPECT_LE(blocks.load(), std::min(core::threadPool().size(), 19));
}

TEST(ColorOps, ChannelTablesApplyEachTableToItsChannel)
{
    core::ChannelLuts luts;
    // Three clearly different tables, so a sample sent through the wrong channel's table shows.
    // The last one wraps at 256: 255 gives 1786, stored as 250.
    for (int v = 0; v < 256; ++v)
    {
        luts.c[0].v[v] = uint8_t(255 - v);
        luts.c[1].v[v] = uint8_t(v / 3);
        luts.c[2].v[v] = uint8_t(v * 7 + 1);
    }
    // A fixed seed, so a failure comes back with the same bytes on the next run.
    std::mt19937 rng(5);
    // Written plainly: each colour sample through its channel's table, the rest copied or left, a
    // ragged last pixel of four channels left alone.
    auto expected = [&](const uint8_t* src, std::vector<uint8_t> want, size_t at, size_t n, int channels,
                        bool copyRest) {
        // Only four channels drop an incomplete pixel: 4099 bytes are treated as 4096 and the last
        // three stay as they were. With other channel counts each byte goes by its position, also
        // in a pixel cut short.
        const size_t whole = channels == 4 ? (n & ~size_t(3)) : n;
        for (size_t i = 0; i < whole; ++i)
        {
            // Positions 0 to 2 have a table and the rest do not, so with five channels both the
            // fourth and the fifth are copied or left. With one channel every byte uses the first
            // table.
            const size_t k = i % size_t(channels);
            if (k < 3)
                want[at + i] = luts.c[k].v[src[i]];
            else if (copyRest)
                want[at + i] = src[i];
        }
        return want;
    };
    // 4099 is not a multiple of 2, 3, 4 or 5, so from offset 0 each channel count above one ends
    // in an incomplete pixel.
    std::vector<uint8_t> src(4099);
    for (uint8_t& b : src)
        b = uint8_t(rng());
    for (int channels = 1; channels <= 5; ++channels)
        for (bool copyRest : {true, false})
            for (size_t offset : {size_t(0), size_t(1), size_t(3)})
            {
                const size_t n = src.size() - offset;
                const std::vector<uint8_t> want = expected(src.data() + offset, std::vector<uint8_t>(n, 0xAB), 0, n,
                                                           channels, copyRest);
                // The fill value marks bytes that must not be written: when copyRest is off they
                // have to come out as 0xAB still.
                std::vector<uint8_t> got(n, 0xAB);
                core::applyLuts(luts, src.data() + offset, got.data(), n, channels, copyRest);
                EXPECT_TRUE(got == want) << channels << " channels, copyRest " << copyRest << ", +" << offset;
                // A pool of its own makes the pass run on three threads' worth of splitting
                // whatever the size of the shared pool.
                core::ThreadPool pool(3);
                // Filled again, or the right bytes left by the first pass would hide any that the
                // threaded pass failed to write.
                std::fill(got.begin(), got.end(), 0xAB);
                core::detail::applyLutsOn(pool, core::detail::defaultKernel(), luts, src.data() + offset, got.data(),
                                          n, channels, copyRest);
                EXPECT_TRUE(got == want) << "on 3 threads: " << channels << " channels, copyRest " << copyRest;
            }

    // Four channels where the pass writes a few pixels up to an aligned output, then whole groups
    // of pixels, then the rest: every output alignment, every length around a group, and an image
    // large enough for stores that bypass the caches.
    std::vector<uint8_t> before(src.size() + 64);
    // Random bytes around the output, with 64 to spare beyond the longest run at the largest
    // offset. The whole buffer is compared, so a write before or after the range shows too.
    for (uint8_t& b : before)
        b = uint8_t(rng());
    for (size_t at = 0; at < 20; ++at)
        for (size_t n : {size_t(4), size_t(12), size_t(16), size_t(28), size_t(64), size_t(68), size_t(4099)})
            for (bool copyRest : {true, false})
            {
                const std::vector<uint8_t> want = expected(src.data(), before, at, n, 4, copyRest);
                std::vector<uint8_t> got = before;
                core::detail::applyLutsWith(core::detail::Kernel::Scalar, luts, src.data(), got.data() + at, n, 4,
                                            copyRest);
                EXPECT_TRUE(got == want) << "output +" << at << ", " << n << " bytes, copyRest " << copyRest;
                // In place: the same colour samples; alpha is the input's either way.
                got = before;
                std::copy(src.begin(), src.begin() + long(n), got.begin() + long(at));
                // Passes true even when copyRest is false: source and output are the same bytes
                // here, so an alpha left alone already equals the input's.
                const std::vector<uint8_t> wantInPlace = expected(src.data(), got, at, n, 4, true);
                core::detail::applyLutsWith(core::detail::Kernel::Scalar, luts, got.data() + at, got.data() + at, n,
                                            4, copyRest);
                EXPECT_TRUE(got == wantInPlace)
                    << "in place at +" << at << ", " << n << " bytes, copyRest " << copyRest;
            }
    // Just past the size at which the pass changes its way of storing, with some extra bytes so
    // that it does not end on a round length.
    const size_t large = core::detail::kStreamingBytes + 4 * 37 + 2;
    // The eight spare bytes leave room for the source to start at +3 and the output at up to +4.
    std::vector<uint8_t> big(large + 8);
    for (uint8_t& b : big)
        b = uint8_t(rng());
    // From an aligned start, +4 reaches the next 16-byte boundary after three whole pixels, while
    // +1 never does in steps of four bytes. The last case leaves alpha unwritten, so the old bytes
    // must survive.
    const std::pair<size_t, bool> largeCases[] = {{0, true}, {4, true}, {1, true}, {4, false}};
    for (const auto& [at, copyRest] : largeCases)
    {
        const std::vector<uint8_t> start(large + 8, 0x5C);
        const std::vector<uint8_t> want = expected(big.data() + 3, start, at, large, 4, copyRest);
        std::vector<uint8_t> got = start;
        core::detail::applyLutsWith(core::detail::Kernel::Scalar, luts, big.data() + 3, got.data() + at, large, 4,
                                    copyRest);
        EXPECT_TRUE(got == want) << "large image, output +" << at << ", copyRest " << copyRest;
    }
}

} // namespace
