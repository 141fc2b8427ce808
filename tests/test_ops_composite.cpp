// The Composite and Generate kinds: Blend against its formulas written plainly in double precision
// (every mode, opacity, mask, transparency, a Top smaller and larger than Base), Split and Merge
// Channels with their sizes rule, Solid Color; and, over every kind of the toolbox, the
// conventions: 1 x 1 inputs, metadata, cancellation, refusals of sizes that cannot be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/Kinds.h"
#include "core/ops/Blend.h"
#include "core/ops/Ops.h"
#include "op_images.h"

using support::Alpha;

namespace
{

// The W3C's separable blend functions, colours in 0-1.
double blendFn(const std::string& mode, double cb, double cs)
{
    // The two formulas are lambdas so that hardLight can be built from them, and overlay in turn
    // from hardLight.
    auto multiply = [](double b, double s) { return b * s; };
    auto screen = [](double b, double s) { return b + s - b * s; };
    // Both branches meet at s = 0.5, where each gives b: multiply(b, 1) and screen(b, 0). With b =
    // 0.4 and s = 0.75 the second branch gives screen(0.4, 0.5) = 0.7.
    auto hardLight = [&](double b, double s) { return s <= 0.5 ? multiply(b, 2 * s) : screen(b, 2 * s - 1); };
    if (mode == "multiply")
        return multiply(cb, cs);
    if (mode == "screen")
        return screen(cb, cs);
    // Overlay is hard light with the arguments swapped, so the backdrop picks the branch. For cb =
    // 0.25 and cs = 0.8 it is multiply(0.8, 0.5) = 0.4; unswapped, the source would choose screen
    // and give a different colour.
    if (mode == "overlay")
        return hardLight(cs, cb);
    if (mode == "darken")
        return std::min(cb, cs);
    if (mode == "lighten")
        return std::max(cb, cs);
    // Clamped because the sum can pass full intensity: 0.7 + 0.6 gives 1, not 1.3. Subtract needs
    // the same at the other end.
    if (mode == "add")
        return std::min(1.0, cb + cs);
    if (mode == "subtract")
        return std::max(0.0, cb - cs);
    if (mode == "difference")
        return std::abs(cb - cs);
    // Reached by "normal", and by a name that has no branch above: a mode added to kModes needs
    // its formula here too, or it is compared with plain source-over.
    return cs;
}

// These strings go both to the kind, as its "mode" parameter, and to blendFn, so the spelling has
// to suit both.
const char* const kModes[] = {"normal", "multiply", "screen", "overlay", "darken",
                              "lighten", "add", "subtract", "difference"};

} // namespace

TEST(Blend, EveryModeIsSourceOverOfTheBlendedTop)
{
    const auto base = support::noiseImage(23, 17, 1, Alpha::Random);
    const auto mask = support::noiseImage(23, 17, 2);
    const auto& kind = core::blendKind();
    struct Case
    {
        int topW, topH;
        // In percent; the reference divides it by 100.
        double opacity;
        bool masked;
        Alpha topAlpha;
    };
    // The 11 x 30 Top is narrower but taller than Base, the 40 x 9 one wider but shorter, so
    // overhang and shortfall are met on both axes. At opacity 0 the formula has to return Base's
    // own colour and alpha wherever Base is not fully transparent.
    const Case cases[] = {{23, 17, 100, false, Alpha::Random}, {11, 30, 37, true, Alpha::Random},
                          {40, 9, 100, true, Alpha::Opaque},   {1, 1, 0, false, Alpha::Opaque},
                          {23, 17, 64, false, Alpha::Holes}};
    for (const char* mode : kModes)
        for (const Case& c : cases)
        {
            const auto top = support::noiseImage(c.topW, c.topH, 3, c.topAlpha);
            // The inputs are Base, Top, Mask in that order; a null Mask means none is connected.
            // The mask has Base's size even where Top's differs.
            const core::EvalResult r =
                support::evaluate(kind, {base, top, c.masked ? mask : nullptr},
                                  support::paramsOf(kind, {{"mode", std::string(mode)}, {"opacity", c.opacity}}));
            // Stops the test on a failed evaluation, before outputs[0] is dereferenced below.
            ASSERT_EQ(r.outputs.size(), 1u) << r.error;
            const core::Image& got = *r.outputs[0];
            ASSERT_EQ(got.width, base->width);
            ASSERT_EQ(got.height, base->height);
            int bad = 0;
            for (int y = 0; y < base->height; ++y)
                for (int x = 0; x < base->width; ++x)
                {
                    const uint8_t* b = base->row(y) + 4 * x;
                    const uint8_t* o = got.row(y) + 4 * x;
                    // Both images start at the top left corner. With the 11 x 30 Top, columns 11
                    // to 22 lie outside it and must equal Base byte for byte, including colours
                    // under zero alpha.
                    if (x >= top->width || y >= top->height)
                    {
                        bad += std::memcmp(o, b, 4) != 0;  // Base shows as it is
                        continue;
                    }
                    const uint8_t* t = top->row(y) + 4 * x;
                    double m = 1;
                    if (c.masked)
                    {
                        const uint8_t* mp = mask->row(y) + 4 * x;
                        // The weights sum to 1, so a white mask gives 1 and pure red 0.2126. They
                        // apply to the stored bytes directly, and the mask's own alpha plays no
                        // part.
                        m = (0.2126 * mp[0] + 0.7152 * mp[1] + 0.0722 * mp[2]) / 255;
                    }
                    // The three factors multiply into one source alpha: an opaque Top at opacity
                    // 37 under a mask value of 0.5 gives 0.185.
                    const double as = t[3] / 255.0 * c.opacity / 100 * m, ab = b[3] / 255.0;
                    const double ao = as + ab * (1 - as);
                    double want[4] = {0, 0, 0, ao * 255};
                    for (int k = 0; k < 3; ++k)
                    {
                        const double cb = b[k] / 255.0, cs = t[k] / 255.0;
                        // The mode counts only as far as Base is opaque; over a fully transparent
                        // Base the Top keeps its own colour whatever the mode.
                        const double csBlended = (1 - ab) * cs + ab * blendFn(mode, cb, cs);
                        // With no resulting alpha the division would be 0 / 0, so the colour stays
                        // at the 0 set above. Otherwise, as = 0.5, ab = 1, cb = 0.2 and csBlended
                        // = 0.6 give ao = 1 and a wanted byte of 0.4 * 255 = 102.
                        if (ao > 0)
                            want[k] = (as * csBlended + (1 - as) * ab * cb) / ao * 255;
                    }
                    // Half a level admits only rounding to nearest: 102.4 accepts 102 and not 103.
                    // The tiny extra lets an exact tie such as 102.5 go either way despite
                    // floating-point error.
                    for (int k = 0; k < 4; ++k)
                        bad += std::abs(o[k] - want[k]) > 0.5 + 1e-9;
                }
            EXPECT_EQ(bad, 0) << mode << ", top " << c.topW << " x " << c.topH << ", opacity " << c.opacity
                              << (c.masked ? ", masked" : "");
        }
}

TEST(Blend, RefusesAMaskOfAnotherSize)
{
    const auto& kind = core::blendKind();
    const auto base = support::noiseImage(4, 3, 1), top = support::noiseImage(4, 3, 2);
    // Top has Base's size here, so the mask is the only input that can cause the refusal.
    const core::EvalResult r =
        support::evaluate(kind, {base, top, support::noiseImage(3, 3, 3)}, core::defaultParams(kind));
    EXPECT_TRUE(r.outputs.empty());
    // The message uses the multiplication sign, not the letter x, and has to name both sizes.
    EXPECT_NE(r.error.find("3 × 3"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("4 × 3"), std::string::npos) << r.error;
    // A missing Top is an error, unlike a missing Mask.
    EXPECT_FALSE(support::evaluate(kind, {base, nullptr, nullptr}, core::defaultParams(kind)).error.empty());
}

TEST(Channels, SplitGivesGreyImagesAndMergeTakesTheirRedBack)
{
    const auto src = support::noiseImage(7, 5, 9, Alpha::Random);
    const core::EvalResult split = support::evaluate(core::splitChannelsKind(), {src}, core::defaultParams(core::splitChannelsKind()));
    ASSERT_EQ(split.outputs.size(), 4u) << split.error;
    for (int c = 0; c < 4; ++c)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
            {
                // Output c holds channel c in its three colour bytes with alpha 255. This goes for
                // the alpha output too: it is an opaque grey picture of the alpha.
                const uint8_t* p = split.outputs[size_t(c)]->row(y) + 4 * x;
                const uint8_t v = src->row(y)[4 * x + c];
                EXPECT_TRUE(p[0] == v && p[1] == v && p[2] == v && p[3] == 255) << "channel " << c;
            }
    // Merging the four again gives the input; a missing colour is 0, a missing alpha 255.
    const auto& merge = core::mergeChannelsKind();
    struct Case
    {
        bool r, g, b, a;
    };
    for (const Case& k : {Case{true, true, true, true}, Case{false, true, false, false}, Case{true, false, true, false},
                          Case{false, false, false, true}})
    {
        const bool on[4] = {k.r, k.g, k.b, k.a};
        // Entries left null stand for unconnected inputs; the order is red, green, blue, alpha.
        std::vector<core::ImagePtr> in(4);
        for (int c = 0; c < 4; ++c)
            if (on[c])
                in[size_t(c)] = split.outputs[size_t(c)];
        const core::EvalResult r = support::evaluate(merge, in, core::defaultParams(merge));
        ASSERT_EQ(r.outputs.size(), 1u) << r.error;
        // With only red and blue connected, for example, each pixel must read (source red, 0,
        // source blue, 255).
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                for (int c = 0; c < 4; ++c)
                    EXPECT_EQ(r.outputs[0]->row(y)[4 * x + c], on[c] ? src->row(y)[4 * x + c] : c == 3 ? 255 : 0);
    }
}

TEST(Channels, MergeNamesTheSizesThatDifferAndNeedsAnInput)
{
    const auto& merge = core::mergeChannelsKind();
    // With no input there is no size to give the result.
    const core::EvalResult none = support::evaluate(merge, {nullptr, nullptr, nullptr, nullptr}, core::defaultParams(merge));
    EXPECT_TRUE(none.outputs.empty());
    EXPECT_FALSE(none.error.empty());
    // Both images have 24 pixels, so comparing pixel counts would not tell them apart; width and
    // height must each be checked. The first input is null, so the size cannot simply be taken
    // from it.
    const core::EvalResult r = support::evaluate(
        merge, {nullptr, support::noiseImage(6, 4, 1), nullptr, support::noiseImage(4, 6, 2)}, core::defaultParams(merge));
    EXPECT_TRUE(r.outputs.empty());
    EXPECT_NE(r.error.find("6 × 4"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("4 × 6"), std::string::npos) << r.error;
}

TEST(SolidColor, FillsTheSizeAskedForAndRefusesTooLarge)
{
    const auto& kind = core::solidColorKind();
    const core::Color colour{12, 200, 7, 99};
    const core::EvalResult r = support::evaluate(
        kind, {}, support::paramsOf(kind, {{"width", int64_t(9)}, {"height", int64_t(3)}, {"color", colour}}));
    ASSERT_EQ(r.outputs.size(), 1u) << r.error;
    EXPECT_EQ(r.outputs[0]->width, 9);
    EXPECT_EQ(r.outputs[0]->height, 3);
    // Walks all 9 * 3 = 27 pixels from data() without row(), which relies on rows following each
    // other with no padding.
    for (int i = 0; i < 27; ++i)
    {
        const uint8_t* p = r.outputs[0]->data() + 4 * i;
        EXPECT_TRUE(p[0] == 12 && p[1] == 200 && p[2] == 7 && p[3] == 99) << i;
    }
    // The size shrinks with the preview scale: 256 at 0.25 corresponds to a default width of 1024.
    const core::EvalResult preview = support::evaluate(kind, {}, core::defaultParams(kind), 0.25);
    ASSERT_EQ(preview.outputs.size(), 1u);
    EXPECT_EQ(preview.outputs[0]->width, 256);
    // At 4 bytes a pixel this would be 17,179,344,900 bytes, beyond 32-bit arithmetic. The refusal
    // has to come as an error text, which is compared whole.
    const core::EvalResult huge = support::evaluate(
        kind, {}, support::paramsOf(kind, {{"width", int64_t(65535)}, {"height", int64_t(65535)}}));
    EXPECT_TRUE(huge.outputs.empty());
    EXPECT_EQ(huge.error, "image too large: 65535 × 65535");
}

// Every kind of the toolbox on tiny images at its defaults gives whole results carrying the first
// input's metadata, and a cancelled evaluation gives none.
TEST(Toolbox, EveryKindHandlesTinyImagesAndCancellation)
{
    // The list is written by hand, so a new kind is covered only once its id is added.
    const char* const ids[] = {"gaussian-blur", "sharpen", "median", "resize", "crop", "rotate",
                               "blend", "split-channels", "merge-channels", "solid-color"};
    for (const char* id : ids)
    {
        const core::KindDecl* kind = core::findKind(id);
        ASSERT_TRUE(kind) << id;
        for (const support::Alpha alpha : {Alpha::Opaque, Alpha::Random})
            for (const auto& [w, h] : {std::pair{1, 1}, std::pair{1, 6}, std::pair{6, 1}})
            {
                auto img = support::noiseImage(w, h, 3, alpha);
                // A fresh object for each image: the check below compares pointers, so results
                // must share this very object and not hold an equal copy.
                img->metadata = std::make_shared<core::Metadata>();
                // The same image feeds each input, which meets the equal-size rules of Blend and
                // Merge Channels. Solid Color has no inputs, so the vector is empty and the
                // metadata check is skipped.
                std::vector<core::ImagePtr> in(kind->inputs.size(), img);
                core::Params p = core::defaultParams(*kind);
                if (std::string(id) == "rotate")
                    p = support::paramsOf(*kind, {{"angle", std::string("90")}});
                const core::EvalResult r = support::evaluate(*kind, in, p);
                ASSERT_EQ(r.outputs.size(), kind->outputs.size()) << id << ": " << r.error;
                for (const core::ImagePtr& out : r.outputs)
                {
                    ASSERT_TRUE(out) << id;
                    EXPECT_GT(out->width, 0) << id;
                    if (!in.empty())
                    {
                        EXPECT_EQ(out->metadata, img->metadata) << id;
                    }
                }
            }
        // Set before the evaluation starts, so the outcome does not depend on timing. The context
        // holds only a pointer to it, so it must outlive the call.
        const std::atomic<bool> cancel{true};
        core::EvalContext ctx;
        ctx.cancel = &cancel;
        std::vector<core::ImagePtr> in(kind->inputs.size(), support::noiseImage(300, 200, 4));
        // Parameters that leave work to do (no parameter that gives the input back as it is).
        core::Params p = core::defaultParams(*kind);
        if (std::string(id) == "rotate")
            p = support::paramsOf(*kind, {{"angle", std::string("90")}});
        else if (std::string(id) == "crop")
            p = support::paramsOf(*kind, {{"x", int64_t(1)}});
        else if (std::string(id) == "resize")
            p = support::paramsOf(*kind, {{"width", int64_t(100)}});
        // Called on the kind directly so that the context with the cancel flag is the one it
        // receives.
        const core::EvalResult r = kind->evaluate(in, p, ctx);
        EXPECT_TRUE(r.outputs.empty()) << id;
        // Cancellation is reported like a failure: no outputs, and a text that is not empty.
        EXPECT_FALSE(r.error.empty()) << id;
    }
}
