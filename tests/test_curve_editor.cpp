// The Curves node's editor inside a node of the zoomable canvas, driven by real input events:
// dragging, adding and removing points, the end points, the tabs and the histogram behind.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/ops/Histogram.h"
#include "harness.h"
#include "nodes/CurveEditor.h"

namespace
{

using Points = std::vector<core::Point>;

class CurvesNode : public NodeGraph::BaseNode
{
public:
    CurvesNode()
    {
        setTitle("Curves");
        for (Points& l : lists)
            l = {{0, 0}, {255, 255}};
    }
    void draw() override
    {
        Points* l[4] = {&lists[0], &lists[1], &lists[2], &lists[3]};
        bool finished = true;  // the widget must clear it
        if (nodes::curveEditor("curve", l, &tab, histogram, &finished))
            ++changedFrames;
        if (finished)
            ++gestures;
        plotMin = ImGui::GetItemRectMin();
        plotMax = ImGui::GetItemRectMax();
        // The tabs' row above the plot: small buttons of their labels' width, 2 units apart.
        const ImGuiStyle& st = ImGui::GetStyle();
        const float master = ImGui::CalcTextSize("Master").x + 2 * st.FramePadding.x;
        redTab = ImVec2(plotMin.x + master + 2.0f + ImGui::CalcTextSize("Red").x / 2 + st.FramePadding.x,
                        plotMin.y - st.ItemSpacing.y - ImGui::GetTextLineHeight() / 2);
    }

    Points lists[4];
    int tab = 0;
    const uint32_t* histogram = nullptr;
    int changedFrames = 0;
    int gestures = 0;
    ImVec2 plotMin, plotMax;  // canvas units
    ImVec2 redTab;
};

// Dear ImGui floors the mouse to whole screen pixels, and at zoom 1 a pixel of the 128-unit plot
// spans two steps of 0-255: a point lands within that of where it was dropped.
void expectNear(const Points& got, const Points& want, double slack = 2.0)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_NEAR(got[i].x, want[i].x, slack) << "point " << i;
        EXPECT_NEAR(got[i].y, want[i].y, slack) << "point " << i;
        if (i > 0)
        {
            EXPECT_LT(got[i - 1].x, got[i].x);
        }
    }
}

struct CurveEditorTest : ::testing::Test
{
    CurveEditorTest()
    {
        node = h.editor.addNode<CurvesNode>(ImVec2(60, 40));
        h.step(3);
    }

    // The screen point of a curve point (0-255 on both axes) as the widget maps it.
    ImVec2 at(double x, double y) const
    {
        const float cx = node->plotMin.x + float(x / 255.0) * (node->plotMax.x - node->plotMin.x);
        const float cy = node->plotMax.y - float(y / 255.0) * (node->plotMax.y - node->plotMin.y);
        return h.canvasToScreen(ImVec2(cx, cy));
    }
    Points& master() { return node->lists[0]; }

    harness::EditorHost h;
    std::shared_ptr<CurvesNode> node;
};

TEST_F(CurveEditorTest, PlotIs128UnitsSquareAndScalesWithTheCanvas)
{
    EXPECT_FLOAT_EQ(node->plotMax.x - node->plotMin.x, 128.0f);
    EXPECT_FLOAT_EQ(node->plotMax.y - node->plotMin.y, 128.0f);

    // Zoomed in, the same gesture in screen space lands on the same curve values.
    h.editor.context().setView(1.5f, ImVec2(0, 0));
    h.step(2);
    master() = {{0, 0}, {128, 128}, {255, 255}};
    h.drag(at(128, 128), at(96, 200));
    expectNear(master(), {{0, 0}, {96, 200}, {255, 255}});
    EXPECT_EQ(node->gestures, 1);
}

TEST_F(CurveEditorTest, DragMovesAPointAsOneGestureWithinItsNeighbours)
{
    master() = {{0, 0}, {128, 128}, {255, 255}};
    h.drag(at(128, 128), at(100, 180));
    expectNear(master(), {{0, 0}, {100, 180}, {255, 255}});
    EXPECT_GE(node->changedFrames, 1);
    EXPECT_EQ(node->gestures, 1);

    // Past the last point's x and the top (but not off the side): held one short of it, y clamped.
    h.drag(at(master()[1].x, master()[1].y), ImVec2(at(255, 255).x + 6.0f, at(255, 255).y - 6.0f));
    EXPECT_EQ(master(), (Points{{0, 0}, {254, 255}, {255, 255}}));
    EXPECT_EQ(node->gestures, 2);

    // A press and release without a move changes nothing and makes no undo step.
    const int before = node->gestures;
    h.click(ImVec2(at(0, 0).x + 1.0f, at(0, 0).y - 1.0f));
    EXPECT_EQ(master(), (Points{{0, 0}, {254, 255}, {255, 255}}));
    EXPECT_EQ(node->gestures, before);
}

TEST_F(CurveEditorTest, PressOnTheCurveAddsAPointInOrderAndAwayFromItNothing)
{
    h.click(at(64, 64));
    expectNear(master(), {{0, 0}, {64, 64}, {255, 255}});
    EXPECT_EQ(node->gestures, 1);

    h.click(at(192, 192));
    h.click(at(30, 30));
    expectNear(master(), {{0, 0}, {30, 30}, {64, 64}, {192, 192}, {255, 255}});
    // Added on the curve: each new point's y is the curve's at its x.
    for (const core::Point& p : master())
        EXPECT_EQ(p.x, p.y);

    // Far from the curve: nothing.
    h.click(at(128, 10));
    EXPECT_EQ(master().size(), 5u);

    // Added and dragged in one gesture: one undo step.
    const int before = node->gestures;
    h.drag(at(128, 128), at(140, 100));
    expectNear(master(), {{0, 0}, {30, 30}, {64, 64}, {140, 100}, {192, 192}, {255, 255}});
    EXPECT_EQ(node->gestures, before + 1);
}

TEST_F(CurveEditorTest, RightClickOrDraggingOffTheSideRemovesInnerPointsOnly)
{
    master() = {{0, 0}, {60, 90}, {128, 128}, {200, 150}, {255, 255}};
    h.click(at(60, 90), ImGuiMouseButton_Right);
    EXPECT_EQ(master(), (Points{{0, 0}, {128, 128}, {200, 150}, {255, 255}}));
    EXPECT_EQ(node->gestures, 1);

    // Dragged off the right side: gone, even if the mouse comes back before the release.
    const ImVec2 off(at(255, 0).x + 40.0f, at(0, 150).y);
    h.move(at(200, 150));
    h.host.mouseDown(ImGuiMouseButton_Left);
    h.step();
    h.move(off);
    h.move(at(180, 150));
    h.host.mouseUp(ImGuiMouseButton_Left);
    h.step();
    EXPECT_EQ(master(), (Points{{0, 0}, {128, 128}, {255, 255}}));
    EXPECT_EQ(node->gestures, 2);

    // The end points stay: right-clicked, or dragged off (they follow the mouse, clamped). They lie
    // on the plot's edge: taken from just inside it.
    const ImVec2 first(at(0, 0).x + 2.0f, at(0, 0).y - 2.0f), last(at(255, 255).x - 2.0f, at(255, 255).y + 2.0f);
    h.click(first, ImGuiMouseButton_Right);
    h.click(last, ImGuiMouseButton_Right);
    EXPECT_EQ(master(), (Points{{0, 0}, {128, 128}, {255, 255}}));
    h.drag(first, ImVec2(at(0, 0).x - 60.0f, at(0, 40).y));
    h.drag(last, ImVec2(at(255, 255).x + 60.0f, at(0, 300).y));
    EXPECT_EQ(master().size(), 3u);
    expectNear(master(), {{0, 40}, {128, 128}, {255, 255}});
    EXPECT_EQ(master()[0].x, 0.0);
    EXPECT_EQ(master()[2], (core::Point{255, 255}));
}

TEST_F(CurveEditorTest, TabsChooseTheListThatIsEdited)
{
    h.click(h.canvasToScreen(node->redTab));
    ASSERT_EQ(node->tab, 1);
    h.click(at(128, 128));
    EXPECT_EQ(node->lists[1], (Points{{0, 0}, {128, 128}, {255, 255}}));
    EXPECT_EQ(master(), (Points{{0, 0}, {255, 255}}));
    EXPECT_EQ(node->lists[2], (Points{{0, 0}, {255, 255}}));
}

TEST_F(CurveEditorTest, TheHistogramIsDrawnFaintlyBehindTheCurve)
{
    core::Histogram hist;
    for (int v = 2; v < 256; ++v)
        hist.bins[3][v] = uint32_t(v);
    const ImU32 faint = IM_COL32(255, 255, 255, 40);
    h.step();
    const int without = harness::countColor(h.host.drawData(), faint);
    node->histogram = hist.data();
    h.step();
    // 127 columns with pixels (the first has none), two triangles each.
    EXPECT_EQ(harness::countColor(h.host.drawData(), faint) - without, 127 * 4);
}

TEST(Histogram, CountsEveryChannelAndTheLuminanceOfEveryPixel)
{
    for (const auto& size : {std::pair<int, int>{1, 1}, {7, 3}, {1, 1300}, {1500, 700}})
    {
        std::string error;
        std::shared_ptr<core::Image> img = core::makeImage(size.first, size.second, &error);
        ASSERT_TRUE(img) << error;
        uint32_t s = 12345;
        for (int64_t i = 0; i < img->byteCount(); ++i)
        {
            s = s * 1103515245u + 12345u;
            img->data()[i] = uint8_t(s >> 16);
        }
        uint32_t want[4][256] = {};
        for (int64_t i = 0; i < img->byteCount(); i += 4)
        {
            const uint8_t* p = img->data() + i;
            for (int c = 0; c < 3; ++c)
                ++want[c][p[c]];
            ++want[3][int(std::floor((2126.0 * p[0] + 7152.0 * p[1] + 722.0 * p[2]) / 10000.0 + 0.5))];
        }
        core::ThreadPool pool(3);
        const core::Histogram got = core::histogram(*img, pool);
        EXPECT_EQ(std::memcmp(got.bins, want, sizeof want), 0) << size.first << "x" << size.second;
    }
    // No pixels: all bins empty.
    std::string error;
    const core::Histogram none = core::histogram(*core::makeImage(0, 5, &error));
    for (int c = 0; c < 4; ++c)
        for (int v = 0; v < 256; ++v)
            ASSERT_EQ(none.bins[c][v], 0u);
}

} // namespace
