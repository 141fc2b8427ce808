// The Viewer's arithmetic: fit, 1:1 and zooming around the mouse; the histogram's bars, the
// clipping marks, the crop rectangle and its drags; where the image before the pipeline and the
// crop come from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>

#include "app/Viewer.h"
#include "app/ViewerOverlays.h"
#include "harness.h"
#include "nodes/NodeKinds.h"
#include "nodes/PixelPick.h"

using namespace app;

TEST(ViewerTransform, FitCentresTheWholeImageAndZoomKeepsThePointUnderTheMouse)
{
    struct Case
    {
        ImVec2 view;
        int w, h;
        float zoom;
        ImVec2 offset;
    };
    const Case cases[] = {
        {ImVec2(800, 600), 400, 300, 2.0f, ImVec2(0, 0)},
        {ImVec2(800, 600), 8000, 1000, 0.1f, ImVec2(0, 250)},
        {ImVec2(800, 600), 1000, 6000, 0.1f, ImVec2(350, 0)},
        {ImVec2(800, 600), 1, 1, 600.0f, ImVec2(100, 0)},
    };
    for (const Case& c : cases)
    {
        ViewerTransform t;
        t.fit(c.view, c.w, c.h);
        EXPECT_FLOAT_EQ(t.zoom, c.zoom);
        EXPECT_NEAR(t.offset.x, c.offset.x, 1e-3);
        EXPECT_NEAR(t.offset.y, c.offset.y, 1e-3);
        // The far corner lands inside the view, on its edge in one direction.
        const ImVec2 end = t.toView(ImVec2((float)c.w, (float)c.h));
        EXPECT_LE(end.x, c.view.x + 1e-3);
        EXPECT_LE(end.y, c.view.y + 1e-3);
    }

    ViewerTransform t;
    t.actualSize(ImVec2(800, 600), 200, 100);
    EXPECT_EQ(t.zoom, 1.0f);
    EXPECT_EQ(t.toImage(ImVec2(300, 250)).x, 0.0f);
    EXPECT_EQ(t.toImage(ImVec2(300, 250)).y, 0.0f);

    const ImVec2 mouse(437, 288);
    const ImVec2 before = t.toImage(mouse);
    for (float factor : {1.2f, 1.2f, 3.0f, 0.25f})
    {
        t.zoomAt(mouse, factor);
        const ImVec2 after = t.toImage(mouse);
        EXPECT_NEAR(after.x, before.x, 1e-3);
        EXPECT_NEAR(after.y, before.y, 1e-3);
    }
    // Zoom has bounds: nothing useful lies beyond them, and a zero zoom would divide by zero.
    for (int i = 0; i < 100; ++i)
        t.zoomAt(mouse, 0.5f);
    EXPECT_GE(t.zoom, 1.0f / 64.0f);
    for (int i = 0; i < 100; ++i)
        t.zoomAt(mouse, 2.0f);
    EXPECT_LE(t.zoom, 64.0f);
}

// The histogram's bars: a shared peak, the logarithmic lift, one pixel for any count at all.
TEST(ViewerHistogram, BarsShareThePeakAndTheLogarithmicScaleLiftsSmallCounts)
{
    core::Histogram h;
    h.bins[0][10] = 1000;
    h.bins[3][200] = 4000;
    h.bins[2][0] = 1;
    EXPECT_EQ(histogramPeak(h), 4000u);
    struct Case
    {
        uint32_t count, peak;
        bool log;
        float want;
    };
    const Case cases[] = {
        {0, 4000, false, 0.0f},
        {0, 4000, true, 0.0f},
        {4000, 4000, false, 1.0f},
        {4000, 4000, true, 1.0f},
        {1000, 4000, false, 0.25f},
        {1000, 4000, true, float(std::log1p(1000.0) / std::log1p(4000.0))},
        {1, 4000, false, 1.0f / kHistogramHeight},  // a lone pixel still shows
        {1, 4000, true, float(std::log1p(1.0) / std::log1p(4000.0))},
        {5, 0, false, 0.0f},  // no pixels at all
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(histogramBar(c.count, c.peak, c.log), c.want) << c.count << "/" << c.peak << (c.log ? " log" : "");
}

// Clipped means every colour channel at its end; transparent pixels are never marked. Large images
// are split over the pool: the marks are the same as a plain pass.
TEST(ViewerClipping, OnlyPixelsWithEveryChannelAtAnEndAreMarked)
{
    struct Case
    {
        uint8_t px[4];
        const uint8_t* mark;  // null: none
    };
    const Case cases[] = {
        {{0, 0, 0, 255}, kClipBlackMark},   {{255, 255, 255, 255}, kClipWhiteMark},
        {{0, 0, 0, 1}, kClipBlackMark},     {{255, 255, 255, 128}, kClipWhiteMark},
        {{0, 0, 0, 0}, nullptr},            {{255, 255, 255, 0}, nullptr},
        {{255, 0, 0, 255}, nullptr},        {{0, 255, 255, 255}, nullptr},
        {{1, 0, 0, 255}, nullptr},          {{255, 255, 254, 255}, nullptr},
        {{128, 128, 128, 255}, nullptr},
    };
    std::vector<uint8_t> rgba;
    for (const Case& c : cases)
        rgba.insert(rgba.end(), c.px, c.px + 4);
    std::vector<uint8_t> marks;
    clippingMarks(rgba.data(), int(std::size(cases)), 1, &marks);
    ASSERT_EQ(marks.size(), rgba.size());
    const uint8_t none[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const uint8_t* want = cases[i].mark ? cases[i].mark : none;
        EXPECT_EQ(std::vector<uint8_t>(marks.begin() + 4 * i, marks.begin() + 4 * i + 4), std::vector<uint8_t>(want, want + 4))
            << "pixel " << int(cases[i].px[0]) << "," << int(cases[i].px[1]) << "," << int(cases[i].px[2]) << ","
            << int(cases[i].px[3]);
    }

    // 1200 x 1000, every case repeated: the split over the pool marks exactly what one pass does.
    const int w = 1200, hgt = 1000;
    std::vector<uint8_t> big(size_t(w) * hgt * 4);
    for (size_t i = 0; i < size_t(w) * hgt; ++i)
        std::copy(cases[i % std::size(cases)].px, cases[i % std::size(cases)].px + 4, big.begin() + 4 * i);
    clippingMarks(big.data(), w, hgt, &marks);
    size_t wrong = 0;
    for (size_t i = 0; i < size_t(w) * hgt; ++i)
    {
        const uint8_t* want = cases[i % std::size(cases)].mark ? cases[i % std::size(cases)].mark : none;
        wrong += std::memcmp(marks.data() + 4 * i, want, 4) != 0;
    }
    EXPECT_EQ(wrong, 0u);
    clippingMarks(nullptr, 0, 0, &marks);
    EXPECT_TRUE(marks.empty());
}

// The crop rectangle as the kind cuts it, which part a point takes, and a drag of each part,
// clamped to the image and to at least one pixel.
TEST(ViewerCrop, TheRectangleIsWhatTheKindCutsAndDragsStayInsideTheImage)
{
    // x, y, width, height (0: to the edge) on a 100 x 50 image.
    EXPECT_EQ(cropSelection(0, 0, 0, 0, 100, 50), (PixelRect{0, 0, 100, 50}));
    EXPECT_EQ(cropSelection(10, 5, 20, 0, 100, 50), (PixelRect{10, 5, 30, 50}));
    EXPECT_EQ(cropSelection(90, 40, 500, 500, 100, 50), (PixelRect{90, 40, 100, 50}));
    EXPECT_TRUE(cropSelection(100, 0, 0, 0, 100, 50).empty());
    EXPECT_TRUE(cropSelection(0, 60, 10, 10, 100, 50).empty());

    const PixelRect r{20, 10, 60, 40};
    struct PartCase
    {
        ImVec2 p;
        int part;
    };
    const PartCase parts[] = {
        {ImVec2(20, 10), CropPart_Left | CropPart_Top},    {ImVec2(61, 41), CropPart_Right | CropPart_Bottom},
        {ImVec2(58, 12), CropPart_Right | CropPart_Top},   {ImVec2(17, 25), CropPart_Left},
        {ImVec2(40, 43), CropPart_Bottom},                 {ImVec2(40, 25), CropPart_Inside},
        {ImVec2(10, 25), CropPart_None},                   {ImVec2(40, 50), CropPart_None},
    };
    for (const PartCase& c : parts)
        EXPECT_EQ(cropPartAt(r, c.p, 3.0f), c.part) << c.p.x << "," << c.p.y;
    EXPECT_EQ(cropPartAt(PixelRect(), ImVec2(0, 0), 3.0f), CropPart_None);

    struct DragCase
    {
        int part, dx, dy;
        PixelRect want;
    };
    const DragCase drags[] = {
        {CropPart_Left, -5, 0, {15, 10, 60, 40}},
        {CropPart_Left, -50, 0, {0, 10, 60, 40}},        // stops at the image's edge
        {CropPart_Left, 100, 0, {59, 10, 60, 40}},       // and one pixel before the other edge
        {CropPart_Right | CropPart_Bottom, 70, 70, {20, 10, 100, 50}},
        {CropPart_Top, 0, 45, {20, 39, 60, 40}},
        {CropPart_Inside, 7, -3, {27, 7, 67, 37}},
        {CropPart_Inside, 100, 100, {60, 20, 100, 50}},  // the whole rectangle stops at the edges
        {CropPart_Inside, -100, -100, {0, 0, 40, 30}},
        {CropPart_None, 5, 5, {20, 10, 60, 40}},
    };
    for (const DragCase& d : drags)
        EXPECT_EQ(dragCrop(r, d.part, d.dx, d.dy, 100, 50), d.want) << d.part << " by " << d.dx << "," << d.dy;

    // Parameters: "to the edge" stays while the edge does; explicit sizes otherwise.
    EXPECT_EQ(cropParamsFor({5, 5, 100, 50}, {0, 0, 0, 0}, 100, 50), (CropParams{5, 5, 0, 0}));
    EXPECT_EQ(cropParamsFor({5, 5, 90, 50}, {0, 0, 0, 0}, 100, 50), (CropParams{5, 5, 85, 0}));
    EXPECT_EQ(cropParamsFor({5, 5, 100, 50}, {0, 0, 95, 45}, 100, 50), (CropParams{5, 5, 95, 45}));
}

// Where the Viewer finds the image before the pipeline and the Crop whose rectangle it draws: up
// the first inputs only.
TEST(ViewerSources, TheLoadImageAndTheCropAreFoundUpTheFirstInputsOnly)
{
    harness::EditorHost h;
    auto make = [&](const char* kind) { return nodes::findKind(kind)->create(h.editor, ImVec2(0, 0)); };
    auto load = make("load-image"), solid = make("solid-color"), blend = make("blend"), crop = make("crop"),
         crop2 = make("crop"), invert = make("invert"), preview = make("preview"), other = make("preview");
    auto out = [](const std::shared_ptr<NodeGraph::BaseNode>& n) { return n->outs().at(0).get(); };
    auto in = [](const std::shared_ptr<NodeGraph::BaseNode>& n, size_t i = 0) { return n->ins().at(i).get(); };

    EXPECT_EQ(nodes::upstreamOfKind(*preview, "load-image"), nullptr) << "nothing linked";
    // load -> crop -> invert -> preview
    ASSERT_TRUE(h.editor.link(out(load), in(crop)));
    ASSERT_TRUE(h.editor.link(out(crop), in(invert)));
    ASSERT_TRUE(h.editor.link(out(invert), in(preview)));
    EXPECT_EQ(nodes::upstreamOfKind(*preview, "load-image"), out(load));
    EXPECT_EQ(selectedCropUpstream(h.editor, *preview), nullptr) << "the Crop is not selected";
    crop->setSelected(true);
    EXPECT_EQ(selectedCropUpstream(h.editor, *preview), crop);
    invert->setSelected(true);
    EXPECT_EQ(selectedCropUpstream(h.editor, *preview), crop) << "other kinds selected beside it";
    crop2->setSelected(true);
    EXPECT_EQ(selectedCropUpstream(h.editor, *preview), nullptr) << "two Crops selected";
    crop2->setSelected(false);
    // A Crop on another branch: the Preview shows the Load Image directly.
    ASSERT_TRUE(h.editor.link(out(load), in(other)));
    EXPECT_EQ(selectedCropUpstream(h.editor, *other), nullptr);
    EXPECT_EQ(nodes::upstreamOfKind(*other, "load-image"), out(load));

    // Blend's first input (Base) is the chain: a Load Image on Top is not "before".
    ASSERT_TRUE(h.editor.link(out(solid), in(blend, 0)));
    ASSERT_TRUE(h.editor.link(out(invert), in(blend, 1)));
    ASSERT_TRUE(h.editor.link(out(blend), in(preview)));
    EXPECT_EQ(nodes::upstreamOfKind(*preview, "load-image"), nullptr);
    EXPECT_EQ(selectedCropUpstream(h.editor, *preview), nullptr);
    ASSERT_TRUE(h.editor.link(out(invert), in(blend, 0)));
    EXPECT_EQ(nodes::upstreamOfKind(*preview, "load-image"), out(load));
    EXPECT_EQ(selectedCropUpstream(h.editor, *preview), crop);
}
