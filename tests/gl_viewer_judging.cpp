// The Viewer as the application runs it, on real nodes and a real file: the histogram of what it
// shows, before/after, the clipping marks, White Balance's pick and the crop rectangle's drag,
// each change to the graph one undo step.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL_opengl.h>

#include <stb/stb_image_write.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "app/Application.h"
#include "gl_fixture.h"
#include "core/ImageCache.h"
#include "nodes/LoadImage.h"
#include "nodes/NodeEngine.h"
#include "nodes/OperationNode.h"
#include "nodes/PixelPick.h"
#include "nodes/PreviewImage.h"
#include "imgui_access.h"
#include "temp_folder.h"

using namespace core;

namespace
{
using Rgba = std::array<uint8_t, 4>;

// One row of the test image, repeated on every row: black, white, a saturated red, transparent
// black, a dark colour, half-transparent white, an orange, mid grey.
const Rgba kRow[8] = {{0, 0, 0, 255},     {255, 255, 255, 255}, {255, 0, 0, 255},   {0, 0, 0, 0},
                      {10, 20, 30, 255},  {255, 255, 255, 128}, {200, 100, 50, 255}, {128, 128, 128, 255}};
constexpr int W = 8, H = 4;

std::vector<uint8_t> imagePixels(bool inverted)
{
    std::vector<uint8_t> px;
    for (int y = 0; y < H; ++y)
        for (const Rgba& p : kRow)
            for (int c = 0; c < 4; ++c)
                px.push_back(inverted && c < 3 ? uint8_t(255 - p[c]) : p[c]);
    return px;
}

// The count written out plainly: R, G, B and luminance rounded to nearest.
std::vector<uint32_t> referenceCount(const std::vector<uint8_t>& px)
{
    std::vector<uint32_t> bins(4 * 256, 0);
    for (size_t i = 0; i < px.size(); i += 4)
    {
        for (int c = 0; c < 3; ++c)
            ++bins[size_t(c) * 256 + px[i + c]];
        const double y = 0.2126 * px[i] + 0.7152 * px[i + 1] + 0.0722 * px[i + 2];
        ++bins[3 * 256 + size_t(std::floor(y + 0.5))];
    }
    return bins;
}

std::vector<uint32_t> countsOf(const core::Histogram* h)
{
    return h ? std::vector<uint32_t>(h->data(), h->data() + 4 * 256) : std::vector<uint32_t>();
}

class ViewerJudging : public gltest::GLTest
{
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        file = dir / "known.png";
        const std::vector<uint8_t> px = imagePixels(false);
        ASSERT_TRUE(stbi_write_png(file.c_str(), W, H, 4, px.data(), W * 4));
        app::ApplicationConfig config;
        config.recentFile.clear();
        config.recoveryFolder.clear();
        app = std::make_unique<app::Application>(h->editor, config);
    }
    void TearDown() override
    {
        app.reset();
        GLTest::TearDown();
    }
    void frame(int n = 1)
    {
        for (int i = 0; i < n; ++i)
        {
            ImGui::SetCurrentContext(h->host.context());
            ImGui::NewFrame();
            app->frame(now);
            ImGui::Render();
            now += 1.0 / 60.0;
        }
    }
    app::Document& doc() { return app->document(); }
    app::Viewer& viewer() { return app->viewer(); }
    std::shared_ptr<NodeGraph::BaseNode> handle(NodeGraph::BaseNode* n) { return h->editor.nodes().at(n->uid()); }
    // Load Image of the file -> kind (none: "") -> Preview, shown in the Viewer.
    NodeGraph::BaseNode* pipeline(const char* kind, bool inViewer = true)
    {
        auto* load = static_cast<nodes::LoadImage*>(doc().addNode("load-image", ImVec2(10, 10)));
        load->setPath(file);
        NodeGraph::BaseNode* middle = *kind ? doc().addNode(kind, ImVec2(250, 10)) : nullptr;
        NodeGraph::BaseNode* preview = doc().addNode("preview", ImVec2(500, 10));
        if (middle)
        {
            EXPECT_TRUE(h->editor.link(load->outs()[0].get(), middle->ins()[0].get()));
            EXPECT_TRUE(h->editor.link(middle->outs()[0].get(), preview->ins()[0].get()));
        }
        else
        {
            EXPECT_TRUE(h->editor.link(load->outs()[0].get(), preview->ins()[0].get()));
        }
        last = preview;
        if (!inViewer)
        {
            frame(6);
            return middle;
        }
        viewer().show(handle(preview));
        frame(6);
        EXPECT_EQ(viewer().imageWidth(), W);
        return middle;
    }

    support::TempFolder dir;
    std::string file;
    NodeGraph::BaseNode* last = nullptr;  // the Preview of pipeline()
    std::unique_ptr<app::Application> app;
    double now = 100.0;
};
} // namespace

TEST_F(ViewerJudging, HistogramClippingAndBeforeFollowTheImageShown)
{
    pipeline("invert");
    EXPECT_EQ(viewer().histogram(), nullptr);
    viewer().showHistogram(true);
    viewer().showClipping(true);
    frame(3);
    EXPECT_EQ(viewer().shown(), app::Viewer::Shown::Result);
    EXPECT_EQ(countsOf(viewer().histogram()), referenceCount(imagePixels(true))) << "the result's histogram";

    // The marks: the black source pixel is white now (red), white and half-transparent white are
    // black (blue); transparent pixels and saturated colours are never marked.
    auto expectMarks = [&](const char* what, const std::vector<const uint8_t*>& row) {
        ASSERT_NE(viewer().clippingTexture(), 0u) << what;
        const gltest::Pixels marks = texturePixels(viewer().clippingTexture());
        ASSERT_EQ(marks.width, W);
        ASSERT_EQ(marks.height, H);
        const uint8_t none[4] = {0, 0, 0, 0};
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
            {
                const uint8_t* want = row[size_t(x)] ? row[size_t(x)] : none;
                EXPECT_EQ(std::memcmp(marks.at(x, y), want, 4), 0) << what << " at " << x << "," << y;
            }
    };
    expectMarks("result", {app::kClipWhiteMark, app::kClipBlackMark, nullptr, nullptr, nullptr, app::kClipBlackMark,
                           nullptr, nullptr});

    // Before: the Load Image's pixels, counted and marked, at the same zoom and place.
    const app::ViewerTransform at = viewer().transform();
    viewer().showBefore(true);
    frame(2);
    EXPECT_EQ(viewer().shown(), app::Viewer::Shown::Before);
    const gltest::Pixels shown = texturePixels(viewer().shownTexture());
    EXPECT_EQ(shown.rgba, imagePixels(false)) << "the source's pixels are shown";
    EXPECT_EQ(countsOf(viewer().histogram()), referenceCount(imagePixels(false)));
    expectMarks("before", {app::kClipBlackMark, app::kClipWhiteMark, nullptr, nullptr, nullptr, app::kClipWhiteMark,
                           nullptr, nullptr});
    EXPECT_EQ(viewer().transform().zoom, at.zoom);
    EXPECT_EQ(viewer().transform().offset.x, at.offset.x);
    EXPECT_EQ(viewer().transform().offset.y, at.offset.y);

    // And back: the result's numbers again.
    viewer().showBefore(false);
    frame(3);
    EXPECT_EQ(viewer().shown(), app::Viewer::Shown::Result);
    EXPECT_EQ(countsOf(viewer().histogram()), referenceCount(imagePixels(true)));
    viewer().showClipping(false);
    frame();
    EXPECT_EQ(viewer().clippingTexture(), 0u);
}

TEST_F(ViewerJudging, ALargeImageIsCountedInTheBackgroundAndTheNewestCountWins)
{
    // 1200 x 1000: beyond what is counted in the frame. Two colours, then a third in part.
    const int bw = 1200, bh = 1000;
    std::vector<uint8_t> px(size_t(bw) * bh * 4);
    for (size_t i = 0; i < size_t(bw) * bh; ++i)
    {
        const uint8_t v = i % 3 == 0 ? 0 : 200;
        px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = v;
        px[4 * i + 3] = 255;
    }
    const std::string big = dir / "big.png";
    ASSERT_TRUE(stbi_write_png(big.c_str(), bw, bh, 4, px.data(), bw * 4));
    file = big;
    auto* gamma = static_cast<nodes::OperationNode*>(pipeline("gamma", false));
    viewer().show(handle(last));
    viewer().showHistogram(true);
    viewer().showClipping(true);
    // Every wait is for the work itself: the decode, the engine, the count.
    auto settle = [&] {
        for (int i = 0; i < 4; ++i)
        {
            frame();
            core::waitForDecodes();
            nodes::engine().wait();
            frame();
            viewer().finishCounting();
        }
        frame();
    };
    settle();
    ASSERT_EQ(viewer().imageWidth(), bw);
    ASSERT_NE(viewer().histogram(), nullptr);
    const uint32_t blacks = uint32_t((size_t(bw) * bh + 2) / 3);
    EXPECT_EQ(viewer().histogram()->bins[0][0], blacks);
    EXPECT_EQ(viewer().histogram()->bins[3][200], uint32_t(bw * bh) - blacks);
    ASSERT_NE(viewer().clippingTexture(), 0u);
    EXPECT_EQ(std::memcmp(texturePixels(viewer().clippingTexture()).at(0, 0), app::kClipBlackMark, 4), 0);

    // A new result: counted again, the old counts never mixed in.
    core::Params p = gamma->params();
    p.values[0] = 2.0;
    gamma->setParams(p);
    settle();
    const uint8_t lifted = uint8_t(std::lround(255.0 * std::pow(200.0 / 255.0, 0.5)));
    EXPECT_EQ(viewer().histogram()->bins[0][lifted], uint32_t(bw * bh) - blacks);
    EXPECT_EQ(viewer().histogram()->bins[0][200], 0u);
}

TEST_F(ViewerJudging, PickSetsTheNeutralFromThePixelEnteringWhiteBalanceAsOneStep)
{
    auto* wb = static_cast<nodes::OperationNode*>(pipeline("white-balance"));
    ASSERT_NE(wb, nullptr);
    const size_t neutral = 0;
    ASSERT_STREQ(wb->kind().params[neutral].name, "neutral");
    const int steps = doc().undoSteps();
    wb->startPick(neutral + 1);
    EXPECT_FALSE(wb->picking()) << "no such colour parameter: nothing waits";

    // The orange pixel at (6, 1): its colour becomes the neutral.
    auto pickAt = [&](int x, int y) {
        wb->startPick(neutral);
        EXPECT_TRUE(wb->picking());
        viewer().hover(x, y);
        frame(2);
        ASSERT_TRUE(viewer().hasPixel());
        EXPECT_TRUE(viewer().pickAt(x, y));
        EXPECT_FALSE(wb->picking());
        frame(3);
    };
    pickAt(6, 1);
    EXPECT_EQ(wb->params().color("neutral"), (core::Color{200, 100, 50, 255}));
    EXPECT_EQ(doc().undoSteps(), steps + 1);
    // The Viewer now shows the balanced pixel; a second pick still reads what enters the node, so
    // it does not undo the balance.
    pickAt(4, 2);
    EXPECT_EQ(wb->params().color("neutral"), (core::Color{10, 20, 30, 255}));
    EXPECT_EQ(doc().undoSteps(), steps + 2);
    ASSERT_TRUE(doc().undo());
    EXPECT_EQ(wb->params().color("neutral"), (core::Color{200, 100, 50, 255})) << "undone in place";

    // Escape calls the pick off: nothing changes, the Viewer stays open.
    wb->startPick(neutral);
    h->host.keyDown(ImGuiKey_Escape);
    frame();
    h->host.keyUp(ImGuiKey_Escape);
    frame();
    EXPECT_FALSE(wb->picking());
    EXPECT_TRUE(viewer().isOpen());
    viewer().hover(0, 0);
    frame(2);
    EXPECT_FALSE(viewer().pickAt(0, 0));
    EXPECT_EQ(wb->params().color("neutral"), (core::Color{200, 100, 50, 255}));

    // A node deleted while it waits ends its pick.
    wb->startPick(neutral);
    wb->setSelected(true);
    doc().deleteSelection();
    frame(2);
    EXPECT_FALSE(nodes::pick::active());
}

TEST_F(ViewerJudging, DraggingTheCropRectangleChangesTheCropAsOneUndoStep)
{
    auto* crop = static_cast<nodes::OperationNode*>(pipeline("crop"));
    ASSERT_NE(crop, nullptr);
    EXPECT_EQ(viewer().crop(), nullptr) << "not selected";
    crop->setSelected(true);
    frame(3);
    ASSERT_EQ(viewer().crop(), crop);
    EXPECT_EQ(viewer().shown(), app::Viewer::Shown::CropInput);
    EXPECT_EQ(viewer().imageWidth(), W) << "the whole input is shown";
    EXPECT_EQ(viewer().cropRect(), (app::PixelRect{0, 0, W, H}));
    const int steps = doc().undoSteps();
    EXPECT_FALSE(viewer().beginCropDrag(ImVec2(4.0f, 2.0f))) << "the whole image cannot move: a press there pans";

    // The top-left corner in by (3, 1), over several frames: one step once it ends.
    ASSERT_TRUE(viewer().beginCropDrag(ImVec2(0.01f, 0.01f)));
    EXPECT_TRUE(viewer().gestureUnderWay());
    for (float t : {0.25f, 0.5f, 0.75f, 1.0f})
    {
        viewer().dragCropTo(ImVec2(0.01f + 3.0f * t, 0.01f + 1.0f * t));
        frame();
    }
    EXPECT_EQ(doc().undoSteps(), steps) << "no step while the drag goes on";
    viewer().endCropDrag();
    frame(2);
    EXPECT_EQ(doc().undoSteps(), steps + 1);
    const core::Params& p = crop->params();
    EXPECT_EQ(p.integer("x"), 3);
    EXPECT_EQ(p.integer("y"), 1);
    EXPECT_EQ(p.integer("width"), 0) << "the right edge stays at the image's edge";
    EXPECT_EQ(p.integer("height"), 0);
    EXPECT_EQ(viewer().cropRect(), (app::PixelRect{3, 1, W, H}));
    EXPECT_EQ(crop->output(0).width, W - 3);

    // The inside, far beyond the image: the rectangle stops at the edge, whole pixels.
    ASSERT_TRUE(viewer().beginCropDrag(ImVec2(5.0f, 2.0f)));
    viewer().dragCropTo(ImVec2(-40.6f, -30.0f));
    frame();
    viewer().endCropDrag();
    frame(2);
    EXPECT_EQ(doc().undoSteps(), steps + 2);
    EXPECT_EQ(viewer().cropRect(), (app::PixelRect{0, 0, W - 3, H - 1}));
    EXPECT_EQ(crop->params().integer("width"), W - 3);
    EXPECT_EQ(crop->params().integer("height"), H - 1);

    ASSERT_TRUE(doc().undo());
    frame(2);
    EXPECT_EQ(viewer().cropRect(), (app::PixelRect{3, 1, W, H}));
    // Deselected: the result again, no rectangle, nothing to drag.
    for (const auto& e : h->editor.nodes())
        e.second->setSelected(false);
    frame(2);
    EXPECT_EQ(viewer().crop(), nullptr);
    EXPECT_EQ(viewer().shown(), app::Viewer::Shown::Result);
    EXPECT_FALSE(viewer().beginCropDrag(ImVec2(4.0f, 2.0f)));
}

TEST_F(ViewerJudging, APreviewsPictureAnswersAPickAndOnlyWhileOneWaits)
{
    // One colour all over: whichever pixel the click lands on, this is it.
    const std::vector<uint8_t> flat = [] {
        std::vector<uint8_t> px;
        for (int i = 0; i < W * H; ++i)
            px.insert(px.end(), {90, 120, 200, 255});
        return px;
    }();
    ASSERT_TRUE(stbi_write_png(file.c_str(), W, H, 4, flat.data(), W * 4));
    auto* wb = static_cast<nodes::OperationNode*>(pipeline("white-balance", false));
    auto* preview = static_cast<nodes::PreviewImage*>(last);
    ASSERT_TRUE(preview->hasTexture());
    const int steps = doc().undoSteps();
    const NodeGraph::ContainedContext& c = h->editor.context();
    const ImVec2 grid(preview->pos().x + preview->size().x / 2, preview->pos().y + preview->size().y / 2 + 8);
    const ImVec2 onPicture(c.origin().x + (grid.x + c.scroll().x) * c.scale(),
                           c.origin().y + (grid.y + c.scroll().y) * c.scale());
    auto click = [&] {
        h->host.mouseMove(onPicture);
        frame();
        h->host.mouseDown();
        frame();
        h->host.mouseUp();
        frame(3);
    };
    click();  // no pick waits: a click selects, nothing else
    frame(30);  // beyond the double-click time: the next click is a click of its own
    EXPECT_EQ(wb->params().color("neutral"), (core::Color{128, 128, 128, 255}));
    EXPECT_EQ(doc().undoSteps(), steps);

    wb->startPick(0);
    click();
    EXPECT_FALSE(wb->picking());
    EXPECT_EQ(wb->params().color("neutral"), (core::Color{90, 120, 200, 255}));
    EXPECT_EQ(doc().undoSteps(), steps + 1);
    // The node's picture keeps its own filtering after the Viewer drew it magnified.
    GLint filter = 0;
    glBindTexture(GL_TEXTURE_2D, preview->texture());
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(filter, GL_LINEAR);
}

TEST_F(ViewerJudging, ItsKeysWorkOverItAndNeverWhileATextFieldTakesThem)
{
    auto* crop = static_cast<nodes::OperationNode*>(pipeline("crop"));
    // The Viewer out of the way of the nodes.
    ImGui::SetCurrentContext(h->host.context());
    ImGui::NewFrame();
    ImGui::SetWindowPos("Viewer", ImVec2(500, 300));
    app->frame(now);
    ImGui::Render();
    frame(2);
    const ImGuiWindow* w = ImGui::FindWindowByName("Viewer");
    ASSERT_NE(w, nullptr);
    const ImVec2 overViewer(w->Pos.x + w->Size.x / 2, w->Pos.y + w->Size.y / 2);
    auto press = [&](ImGuiKey k) {
        h->host.keyDown(k);
        frame();
        h->host.keyUp(k);
        frame();
    };
    h->host.mouseMove(overViewer);
    frame(2);
    press(ImGuiKey_H);
    press(ImGuiKey_B);
    press(ImGuiKey_J);
    EXPECT_TRUE(viewer().histogramShown());
    EXPECT_TRUE(viewer().beforeShown());
    EXPECT_TRUE(viewer().clippingShown());
    press(ImGuiKey_B);
    EXPECT_FALSE(viewer().beforeShown());

    // Over the canvas, the Viewer not focused: the keys are not its.
    h->host.mouseMove(ImVec2(60, 650));
    frame();
    h->host.mouseDown();
    frame();
    h->host.mouseUp();
    frame(2);
    press(ImGuiKey_H);
    EXPECT_TRUE(viewer().histogramShown());

    // A node's field taking typed text, the mouse over the Viewer: still not its.
    const NodeGraph::ContainedContext& c = h->editor.context();
    const auto row = crop->paramRow(0);
    const ImVec2 field(c.origin().x + (row.second.x - 20) * c.scale(),
                       c.origin().y + (row.first.y + row.second.y) / 2 * c.scale());
    frame(30);  // past the double-click time of the clicks before
    for (int i = 0; i < 2; ++i)
    {
        h->host.mouseMove(field);
        frame();
        h->host.mouseDown();
        frame();
        h->host.mouseUp();
        frame();
    }
    ASSERT_TRUE(h->editor.wantsTextInput());
    h->host.mouseMove(overViewer);
    frame();
    press(ImGuiKey_J);
    EXPECT_TRUE(viewer().clippingShown());
    press(ImGuiKey_Escape);
}
