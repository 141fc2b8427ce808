// The Filter kinds against OpenCV and against the formulas written plainly: Gaussian Blur,
// Sharpen and Median on opaque and transparent images, at the borders, on 1 x 1, 1 x N and N x 1
// images, at extreme parameters, on a reduced preview, with the AVX2 and the plain loops.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cmath>
#include <vector>

#include "core/ops/GaussianBlur.h"
#include "core/ops/Median.h"
#include "core/ops/Ops.h"
#include "core/ops/Pixels.h"
#include "core/ops/Sharpen.h"
#include "cv_images.h"
#include "kernel_loops.h"
#include "op_images.h"

using support::Alpha;

namespace
{

class Filter : public support::KernelLoops
{
};

struct Size
{
    int w, h;
};
const Size kSizes[] = {{1, 1}, {1, 23}, {23, 1}, {2, 2}, {67, 41}, {300, 5}, {150, 120}};

core::ImagePtr blur(const core::Image& src, double sigma)
{
    std::string error;
    core::ImagePtr out = core::gaussianBlur(src, sigma, core::EvalContext{}, &error);
    EXPECT_TRUE(out) << error;
    return out;
}

// The blur written plainly in double precision: premultiplied colours and alpha, each weight
// exp(-x² / 2 sigma²) normalised, borders reflected without the edge pixel.
std::vector<double> referenceBlur(const core::Image& src, double sigma)
{
    const int w = src.width, h = src.height, r = (int)std::ceil(3 * sigma);
    std::vector<double> k(2 * size_t(r) + 1);
    double sum = 0;
    for (int i = -r; i <= r; ++i)
        sum += k[size_t(i + r)] = std::exp(-i * i / (2 * sigma * sigma));
    for (double& v : k)
        v /= sum;
    auto reflect = [](int i, int n) {
        while (i < 0 || i >= n)
            i = n == 1 ? 0 : i < 0 ? -i : 2 * (n - 1) - i;
        return i;
    };
    auto premul = [&](int x, int y, int c) {
        const uint8_t* p = src.row(y) + 4 * x;
        return c == 3 ? p[3] : p[c] * (p[3] / 255.0);
    };
    std::vector<double> across(size_t(w) * h * 4), out(across.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
            {
                double v = 0;
                for (int i = -r; i <= r; ++i)
                    v += k[size_t(i + r)] * premul(reflect(x + i, w), y, c);
                across[(size_t(y) * w + x) * 4 + c] = v;
            }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
            {
                double v = 0;
                for (int i = -r; i <= r; ++i)
                    v += k[size_t(i + r)] * across[(size_t(reflect(y + i, h)) * w + x) * 4 + c];
                out[(size_t(y) * w + x) * 4 + c] = v;
            }
    // Back from premultiplied.
    for (size_t i = 0; i < out.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            out[i + c] = out[i + 3] > 0 ? out[i + c] * 255 / out[i + 3] : 0;
    return out;
}

} // namespace

VARN_BOTH_LOOPS(Filter);

// Against OpenCV's float blur (the formula computed exactly) everywhere, and its 8-bit one where
// the kernel fits the image and sigma is at most 5: beyond, the rounding of its fixed-point
// weights adds up to more than one level (on the reflected copies of a small image, or over the
// many taps of a wide kernel).
TEST_P(Filter, GaussianBlurMatchesOpenCVOnOpaqueImages)
{
    for (const Size& s : kSizes)
        for (double sigma : {0.3, 1.0, 2.5, 5.0, 17.0})
        {
            const auto src = support::noiseImage(s.w, s.h, 7u + uint32_t(s.w * 31 + s.h));
            const int ksize = 2 * (int)std::ceil(3 * sigma) + 1;
            const auto got = blur(*src, sigma);
            cv::Mat exact, want;
            support::matOf(*src).convertTo(exact, CV_32F);
            cv::GaussianBlur(exact, exact, cv::Size(ksize, ksize), sigma, sigma, cv::BORDER_REFLECT_101);
            exact.convertTo(want, CV_8U);  // rounded to nearest
            support::Difference d = support::compare(*got, *support::imageOf(want));
            EXPECT_LE(d.max, 1) << s.w << " x " << s.h << ", sigma " << sigma << ": " << d.where;
            if (ksize > std::min(s.w, s.h) || sigma > 5)
                continue;
            cv::GaussianBlur(support::matOf(*src), want, cv::Size(ksize, ksize), sigma, sigma, cv::BORDER_REFLECT_101);
            d = support::compare(*got, *support::imageOf(want));
            EXPECT_LE(d.max, 1) << s.w << " x " << s.h << ", sigma " << sigma << " (8-bit): " << d.where;
        }
}

// Colours are blurred premultiplied: transparent pixels lend no colour to their neighbours, and
// alpha is blurred as well.
TEST_P(Filter, GaussianBlurPremultipliesWhereThereIsTransparency)
{
    for (Alpha alpha : {Alpha::Random, Alpha::Holes})
        for (double sigma : {0.8, 3.0})
        {
            const auto src = support::noiseImage(61, 37, 99, alpha);
            const std::vector<double> want = referenceBlur(*src, sigma);
            const auto got = blur(*src, sigma);
            int worst = 0;
            for (int y = 0; y < src->height; ++y)
                for (int x = 0; x < src->width * 4; ++x)
                {
                    const double ref = want[size_t(y) * src->width * 4 + x];
                    // Colour under an alpha that rounds to almost nothing is undetermined.
                    const double a = want[size_t(y) * src->width * 4 + (x & ~3) + 3];
                    if (x % 4 != 3 && a < 2)
                        continue;
                    worst = std::max(worst, (int)std::ceil(std::abs(got->row(y)[x] - ref) - 0.5 - 1e-3));
                }
            EXPECT_LE(worst, 1) << "sigma " << sigma;
        }
    // Opaque red beside transparent black: no dark fringe where the red fades out.
    auto edge = core::makeImage(20, 4, nullptr);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 20; ++x)
        {
            uint8_t* p = edge->row(y) + 4 * x;
            p[0] = x < 10 ? 255 : 0, p[1] = p[2] = 0, p[3] = x < 10 ? 255 : 0;
        }
    const auto got = blur(*edge, 2.0);
    for (int x = 0; x < 20; ++x)
    {
        const uint8_t* p = got->row(1) + 4 * x;
        if (p[3] > 0)
        {
            EXPECT_EQ(p[0], 255) << "x " << x << ", alpha " << int(p[3]);
        }
        EXPECT_EQ(p[3] > 0 && p[3] < 255, x >= 4 && x <= 15) << "x " << x;
    }
}

TEST_P(Filter, GaussianBlurOfSigmaZeroIsTheInputAndMetadataTravels)
{
    auto src = support::noiseImage(9, 5, 3, Alpha::Random);
    src->metadata = std::make_shared<core::Metadata>();
    const auto& kind = core::gaussianBlurKind();
    for (double sigma : {0.0, 1.5})
    {
        const core::EvalResult r = support::evaluate(kind, {src}, support::paramsOf(kind, {{"sigma", sigma}}));
        ASSERT_EQ(r.outputs.size(), 1u) << r.error;
        EXPECT_EQ(r.outputs[0]->metadata, src->metadata);
        if (sigma == 0)
        {
            EXPECT_EQ(support::compare(*r.outputs[0], *src).max, 0);
        }
    }
}

// Sharpen against the formula written plainly over the plain blur above: the difference to the
// blur (un-premultiplied) scaled by the amount where it reaches the threshold; alpha unchanged.
TEST_P(Filter, SharpenIsTheUnsharpMaskOfTheFormula)
{
    struct Case
    {
        double amount, radius;
        int threshold;
        Alpha alpha;
    };
    const Case cases[] = {{100, 1.0, 0, Alpha::Opaque},  {500, 0.5, 0, Alpha::Opaque}, {250, 3.0, 20, Alpha::Opaque},
                          {100, 1.0, 255, Alpha::Opaque}, {60, 50.0, 3, Alpha::Opaque}, {150, 1.5, 0, Alpha::Holes},
                          {100, 2.0, 8, Alpha::Random}};
    for (const Case& c : cases)
        for (const Size& s : {Size{1, 1}, Size{1, 9}, Size{9, 1}, Size{53, 37}})
        {
            const auto src = support::noiseImage(s.w, s.h, 11u + uint32_t(s.w), c.alpha);
            const std::vector<double> blurred = referenceBlur(*src, c.radius);
            std::string error;
            const auto got = core::sharpen(*src, c.amount, c.radius, c.threshold, core::EvalContext{}, &error);
            ASSERT_TRUE(got) << error;
            int bad = 0;
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w * 4; ++x)
                {
                    const size_t i = size_t(y) * s.w * 4 + x;
                    const int v = src->row(y)[x];
                    if (x % 4 == 3)
                    {
                        bad += got->row(y)[x] != v;
                        continue;
                    }
                    if (blurred[i - x % 4 + 3] < 2)
                        continue;  // no colour to compare with around here
                    const double d = v - blurred[i];
                    if (std::abs(std::abs(d) - c.threshold) < 1e-3)
                        continue;  // on the threshold: either side is right
                    const double want = std::abs(d) >= c.threshold ? v + c.amount / 100 * d : v;
                    const double clamped = std::min(255.0, std::max(0.0, want));
                    bad += std::abs(got->row(y)[x] - clamped) > 0.5 + 1e-3 + (c.amount / 100) * 1e-3;
                }
            EXPECT_EQ(bad, 0) << "amount " << c.amount << ", radius " << c.radius << ", threshold " << c.threshold
                              << ", " << s.w << " x " << s.h;
        }
}

// Median against OpenCV's medianBlur, one channel at a time: exact, for the networks (radius 1
// and 2) and the sliding histogram (3 and up), at the borders and on thin images.
TEST_P(Filter, MedianIsOpenCVsMedianBlurOnEachChannel)
{
    for (int r : {1, 2, 3, 5, 15})
        for (const Size& s : kSizes)
        {
            const auto src = support::noiseImage(s.w, s.h, 5u + uint32_t(r * 7 + s.w), Alpha::Random);
            std::string error;
            const auto got = core::median(*src, r, core::EvalContext{}, &error);
            ASSERT_TRUE(got) << error;
            std::vector<cv::Mat> planes, want(4);
            cv::split(support::matOf(*src), planes);
            for (int c = 0; c < 3; ++c)
                cv::medianBlur(planes[size_t(c)], want[size_t(c)], 2 * r + 1);
            want[3] = planes[3];  // alpha passes
            cv::Mat merged;
            cv::merge(want, merged);
            const support::Difference d = support::compare(*got, *support::imageOf(merged));
            EXPECT_EQ(d.max, 0) << "radius " << r << ", " << s.w << " x " << s.h << ": " << d.where;
        }
}

// On a preview reduced by a scale, lengths in pixels shrink with it: the preview shows what the
// full image gets, at its size. Radii keep their minimum.
TEST(FilterPreview, LengthsInPixelsAreScaled)
{
    const auto src = support::noiseImage(40, 30, 17);
    const core::EvalContext full;
    std::string error;
    struct Case
    {
        const core::KindDecl& kind;
        core::Params params;
        double scale;
        core::ImagePtr want;
    };
    const Case cases[] = {
        {core::gaussianBlurKind(), support::paramsOf(core::gaussianBlurKind(), {{"sigma", 4.0}}), 0.5,
         core::gaussianBlur(*src, 2.0, full, &error)},
        {core::sharpenKind(), support::paramsOf(core::sharpenKind(), {{"radius", 3.0}}), 0.25,
         core::sharpen(*src, 100, 0.75, 0, full, &error)},
        {core::sharpenKind(), support::paramsOf(core::sharpenKind(), {{"radius", 0.2}}), 0.25,
         core::sharpen(*src, 100, 0.1, 0, full, &error)},
        {core::medianKind(), support::paramsOf(core::medianKind(), {{"radius", int64_t(5)}}), 0.5,
         core::median(*src, 3, full, &error)},
        {core::medianKind(), support::paramsOf(core::medianKind(), {{"radius", int64_t(1)}}), 0.1,
         core::median(*src, 1, full, &error)},
    };
    for (const Case& c : cases)
    {
        const core::EvalResult r = support::evaluate(c.kind, {src}, c.params, c.scale);
        ASSERT_EQ(r.outputs.size(), 1u) << r.error;
        EXPECT_EQ(support::compare(*r.outputs[0], *c.want).max, 0) << c.kind.id << " at scale " << c.scale;
    }
}
