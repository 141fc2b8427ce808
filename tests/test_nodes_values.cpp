// Version tags, the image record, the adjustment formulas and kernel, the preview size rule.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <set>
#include <vector>

#include "core/Adjust.h"
#include "core/ImageBundle.h"
#include "core/uuid.h"
#include "nodes/PreviewImage.h"

using namespace core;
using namespace nodes;

TEST(VersionTag, HasTheVersion4FormAndDiffersEachTime)
{
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i)
    {
        const std::string t = uuid::generate_uuid_v4();
        // Comes first and stops the test on failure, because the checks below index fixed
        // positions up to 23.
        ASSERT_EQ(t.size(), 36u) << t;
        for (size_t k = 0; k < t.size(); ++k)
        {
            if (k == 8 || k == 13 || k == 18 || k == 23)
                ASSERT_EQ(t[k], '-') << t;
            else
                ASSERT_TRUE(std::isxdigit((unsigned char)t[k]) && !std::isupper((unsigned char)t[k])) << t;
        }
        // Position 14 holds the version digit. Position 19 holds the variant, whose top two bits
        // are 10, which leaves 8, 9, a or b.
        ASSERT_EQ(t[14], '4') << t;
        ASSERT_NE(std::string("89ab").find(t[19]), std::string::npos) << t;
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 2000u);
}

TEST(ImageBundleRecord, DefaultsAreEmptyAndCopiesSharePixels)
{
    const ImageBundle a, b;
    EXPECT_FALSE(a.loaded);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.width, 0);
    EXPECT_EQ(a.height, 0);
    EXPECT_EQ(a.channels, 0);
    EXPECT_TRUE(a.uuid.empty());
    EXPECT_EQ(a.uuid, b.uuid);

    std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8};
    ImageBundle owner;
    owner.width = 2;
    owner.height = 1;
    owner.channels = 4;
    // The record borrows the vector's memory and does not own it.
    owner.data = pixels.data();
    owner.loaded = true;
    owner.uuid = uuid::generate_uuid_v4();
    {
        // Goes out of scope at the end of this block. If the record freed its pixels, the
        // comparison with the original bytes below would read released memory.
        ImageBundle copy = owner;
        EXPECT_EQ(copy.data, owner.data);
        EXPECT_EQ(copy.uuid, owner.uuid);
        copy.uuid.clear();  // the tag is the copy's own
    }
    EXPECT_EQ(owner.uuid.size(), 36u);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(byteCount(owner), 8);
    // Changes the record alone and leaves the 8-byte buffer behind it, which is fine because
    // counting reads no pixels.
    owner.width = owner.height = 65536;
    EXPECT_EQ(byteCount(owner), 65536ll * 65536 * 4);  // no 32-bit wrap
}

namespace
{
// The formulas written out once more, literally, in the order and precision of their definition.
int brightnessRef(int x, int b)
{
    // Widened before the addition: 255 + INT_MAX does not fit in an int.
    long long y = (long long)x + b;
    return y < 0 ? 0 : y > 255 ? 255 : (int)y;
}
// The limits are tested before the cast, because converting a float that no int can hold is
// undefined, and exposure at INT_MAX produces one. The cast drops the fraction, so 236.4 gives
// 236.
int truncClamp(float y) { return y <= 0.0f ? 0 : y >= 255.0f ? 255 : (int)y; }
int contrastRef(int x, int c)
{
    // Stretches the distance from the middle, 127.5. For x = 200 and c = 128, t is 72.5, the
    // factor about 1.502 and the sum about 236.4, giving 236. Simplifying v * 255.0f to x could
    // change the rounding.
    float f = c / 255.0f, v = x / 255.0f, t = v * 255.0f - 127.5f;
    return truncClamp(t * (1.0f + f) + 127.5f);
}
int exposureRef(int x, int e)
{
    // Scales from black, so 0 stays 0 for any slider value. For x = 127 and e = 128, 127 * 1.502
    // is about 190.7, giving 190.
    float f = e / 255.0f, v = x / 255.0f;
    return truncClamp(v * (1.0f + f) * 255.0f);
}

// Pairs the function under test with its independent reference, so one loop can check all three.
struct Formula
{
    const char* name;
    core::SampleFn sample;
    int (*reference)(int, int);
};
const Formula kFormulas[] = {{"brightness", core::brightnessSample, brightnessRef},
                             {"contrast", core::contrastSample, contrastRef},
                             {"exposure", core::exposureSample, exposureRef}};
} // namespace

TEST(AdjustFormula, DocumentedExamples)
{
    struct Case
    {
        core::SampleFn f;
        int value;
        // Matched by index. The loop runs over in, so out must be at least as long.
        std::vector<int> in, out;
    };
    // Several rows sit where truncation shows: contrast 1 takes 127 to about 126.998, hence 126,
    // while 128 stays at 128. Contrast at INT_MIN has a negative factor and so swaps black and
    // white.
    const Case cases[] = {
        {core::brightnessSample, 10, {10, 200, 250}, {20, 210, 255}},
        {core::brightnessSample, 1000, {0, 1, 128, 255}, {255, 255, 255, 255}},
        {core::brightnessSample, INT_MAX, {255}, {255}},
        {core::brightnessSample, INT_MIN, {0, 255}, {0, 0}},
        {core::contrastSample, 1, {127, 128}, {126, 128}},
        {core::contrastSample, -1, {127, 128}, {127, 127}},
        {core::contrastSample, 255, {64, 100, 127, 128, 200}, {0, 72, 126, 128, 255}},
        {core::contrastSample, 128, {64, 100, 127, 128, 200}, {32, 86, 126, 128, 236}},
        {core::contrastSample, -128, {64, 100, 200}, {95, 113, 163}},
        {core::contrastSample, INT_MAX, {0, 127, 128, 255}, {0, 0, 255, 255}},
        {core::contrastSample, INT_MIN, {0, 255}, {255, 0}},
        {core::exposureSample, 255, {1, 64, 100, 127, 128}, {2, 128, 200, 254, 255}},
        {core::exposureSample, 128, {64, 100, 127, 128, 200}, {96, 150, 190, 192, 255}},
        {core::exposureSample, -128, {64, 100, 200}, {31, 49, 99}},
        {core::exposureSample, -1000, {0, 128, 255}, {0, 0, 0}},
        {core::exposureSample, INT_MAX, {0, 1, 255}, {0, 255, 255}},
    };
    for (const Case& c : cases)
        for (size_t i = 0; i < c.in.size(); ++i)
            EXPECT_EQ(c.f(c.in[i], c.value), c.out[i]) << "x=" << c.in[i] << " value=" << c.value;

    // Whole-range rules: 0 is the identity; -255 flattens to the pivot (contrast) or black.
    for (int x = 0; x < 256; ++x)
    {
        // Float arithmetic followed by truncation could lose 1 whenever a result lands just under
        // a whole number, so the identity is checked for all 256 samples.
        for (const Formula& f : kFormulas)
            EXPECT_EQ(f.sample(x, 0), x) << f.name << " x=" << x;
        EXPECT_EQ(core::brightnessSample(x, -255), 0);
        EXPECT_EQ(core::brightnessSample(x, 255), 255);
        // The factor is 0 here, so 127.5 remains and is cut to 127.
        EXPECT_EQ(core::contrastSample(x, -255), 127);
        EXPECT_EQ(core::exposureSample(x, -255), 0);
    }
}

TEST(AdjustFormula, TableEqualsTheLiteralFormulaForEveryInput)
{
    std::vector<int> values;
    for (int v = -1000; v <= 1000; ++v)
        values.push_back(v);
    // Beyond the steady run, these reach values where int addition overflows or floats grow too
    // large for an int.
    values.insert(values.end(), {INT_MIN, INT_MIN + 1, -100000, 100000, INT_MAX - 1, INT_MAX});
    std::vector<uint8_t> src(256 * 4), dst(256 * 4);
    for (int x = 0; x < 256; ++x)
        for (int k = 0; k < 4; ++k)
            src[x * 4 + k] = (uint8_t)(k < 3 ? (x + 85 * k) % 256 : 255 - x);
    for (const Formula& f : kFormulas)
        for (int v : values)
        {
            const core::Lut lut = core::buildLut(f.sample, v);
            core::applyLut(lut, src.data(), dst.data(), dst.size(), 4, true);
            for (size_t i = 0; i < src.size(); ++i)
            {
                const int want = i % 4 == 3 ? src[i] : f.reference(src[i], v);
                // The formula is checked apart from the table's output, so a failure tells whether
                // the formula or the table and its application is wrong.
                ASSERT_EQ(f.sample(src[i], v), f.reference(src[i], v)) << f.name << " x=" << (int)src[i] << " v=" << v;
                ASSERT_EQ(dst[i], want) << f.name << " byte " << i << " v=" << v;
            }
        }
}

TEST(AdjustKernel, RewritesOnlyColourSamplesThatExist)
{
    const core::Lut plus10 = core::buildLut(core::brightnessSample, 10);
    struct Case
    {
        int channels;
        std::vector<uint8_t> want;  // from src 0,1,2,...,11
    };
    // The 12 bytes make 12, 6, 4, 3 or 2 pixels. With 6 channels, samples 3, 4 and 5 of a pixel
    // are copied as they are and colour begins again at byte 6.
    const Case cases[] = {
        {1, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}},
        {2, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}},
        {3, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}},
        {4, {10, 11, 12, 3, 14, 15, 16, 7, 18, 19, 20, 11}},
        {6, {10, 11, 12, 3, 4, 5, 16, 17, 18, 9, 10, 11}},
    };
    std::vector<uint8_t> src(12);
    for (int i = 0; i < 12; ++i)
        src[i] = (uint8_t)i;
    for (const Case& c : cases)
    {
        // The fill value 200 appears in no expected result, so a byte that was never written
        // stands out.
        std::vector<uint8_t> dst(12, 200);
        core::applyLut(plus10, src.data(), dst.data(), dst.size(), c.channels, true);
        EXPECT_EQ(dst, c.want) << c.channels << " channels";

        // Without copying, samples past the third keep what the buffer held.
        std::vector<uint8_t> kept(12, 200);
        core::applyLut(plus10, src.data(), kept.data(), kept.size(), c.channels, false);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(kept[i], i % c.channels < 3 ? c.want[i] : 200) << c.channels << " channels, byte " << i;
    }
}

TEST(PreviewSize, LongerSideIs256AndTheOtherIsTruncated)
{
    struct Case
    {
        int w, h;
        float dw, dh;
    };
    // The rounding is part of the rule. 1080 * 256 / 1920 is exactly 144, yet the wide image
    // expects 143 and its upright twin 144, so integer arithmetic would break these rows. Small
    // images are enlarged, and a zero on either side gives 0 x 0.
    const Case cases[] = {{1920, 1080, 256, 143}, {1080, 1920, 144, 256}, {640, 480, 256, 191},
                          {300, 200, 256, 170},   {200, 300, 170, 256},   {1, 1, 256, 256},
                          {4096, 4096, 256, 256}, {1280, 720, 256, 143},  {0, 0, 0, 0},
                          {0, 10, 0, 0},          {10, 0, 0, 0}};
    for (const Case& c : cases)
    {
        const ImVec2 s = PreviewImage::displaySize(c.w, c.h);
        EXPECT_EQ(s.x, c.dw) << c.w << "x" << c.h;
        EXPECT_EQ(s.y, c.dh) << c.w << "x" << c.h;
    }
}
