// What one frame does with a big graph: values travel every link in the frame of a change, each
// node works once, nodes off screen skip their layout and come back laid out, and below the
// readable zoom nodes are plain rectangles.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "chain_kinds.h"
#include "graph_kinds.h"
#include "harness.h"

using harness::EditorHost;
using NodeGraph::BaseNode;
using NodeGraph::Pin;
using chain::HeadNode;
using chain::StepNode;

namespace
{

using harness::in;
using harness::out;

// A node that reports whether its widgets were laid out in the last frame.
class ProbeNode : public harness::IntNode
{
public:
    void draw() override
    {
        IntNode::draw();
        laidOut = !ImGui::GetCurrentWindow()->SkipItems;
        ++draws;
    }
    bool laidOut = false;
    int draws = 0;
};

struct Chain400
{
    // The chain's nodes in link order, placed on screen in the given z-order.
    explicit Chain400(unsigned seed)
    {
        const int n = 400;
        std::vector<int> place(n);
        for (int i = 0; i < n; ++i)
            place[(size_t)i] = i;
        if (seed == 0)
            std::reverse(place.begin(), place.end());  // the end of the chain is drawn first
        else
            std::shuffle(place.begin(), place.end(), std::mt19937(seed));
        std::vector<BaseNode*> byPlace(n);
        head = h.editor.addNode<HeadNode>(ImVec2(20, 20));
        for (int i = 1; i < n; ++i)
            steps.push_back(h.editor.addNode<StepNode>(ImVec2(200.0f + (float)(i % 20) * 50.0f, 60.0f + (float)(i / 20) * 30.0f)));
        // Reorder the z-order as asked by bringing nodes to the front in that order.
        for (int i : place)
            h.editor.bringToFront(i == 0 ? (BaseNode*)head.get() : (BaseNode*)steps[(size_t)i - 1].get());
        h.step();
        EXPECT_TRUE(h.editor.link(out(*head), in(*steps[0])));
        for (size_t i = 1; i < steps.size(); ++i)
            EXPECT_TRUE(h.editor.link(out(*steps[i - 1]), in(*steps[i])));
        h.move(ImVec2(1200, 700));
        h.step(2);
    }
    EditorHost h;
    std::shared_ptr<HeadNode> head;
    std::vector<std::shared_ptr<StepNode>> steps;
};

} // namespace

// A slider change at the head shows at the end of 399 links in the frame of the change, whatever
// the drawing order, and each node downstream works exactly once for it.
TEST(SameFrame, SliderChangeReachesTheEndOfA400NodeChainAtOnce)
{
    for (unsigned seed : {0u, 1u, 2u})
    {
        SCOPED_TRACE(seed);
        Chain400 c(seed);
        ASSERT_EQ(c.steps.back()->result, 399);
        std::vector<int> passes, runs;
        for (auto& s : c.steps)
        {
            passes.push_back(s->passes);
            runs.push_back(s->behaviourRuns);
        }

        // Drag the slider: the press frame changes the value.
        const ImVec2 slider = c.h.toScreen(c.head->pos()) + ImVec2(60, c.head->size().y - 8);
        c.h.move(slider);
        c.h.host.mouseDown();
        c.h.step();
        c.h.step();  // the trickled press
        const int v = c.head->value;
        ASSERT_GT(v, 0) << "the slider did not move";
        EXPECT_EQ(c.steps.back()->result, v + 399) << "the end of the chain lags";
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            EXPECT_EQ(c.steps[i]->passes, passes[i] + 1) << "node " << i;
            // Three frames since the count (move, press, trickled press): once in each, however
            // many read it.
            EXPECT_EQ(c.steps[i]->behaviourRuns, runs[i] + 3) << "node " << i;
        }
        c.h.host.mouseUp();
        c.h.step();
    }
}

// Off screen a node lays out nothing, yet its value still flows, its links still end at its pins,
// and it is laid out before it is drawn when it comes back.
TEST(Offscreen, NodesSkipLayoutButKeepFlowingAndComeBackLaidOut)
{
    EditorHost h;
    auto a = h.editor.addNode<harness::IntNode>(ImVec2(100, 100), "A", 5);
    auto far = h.editor.addNode<ProbeNode>(ImVec2(300, 100));
    auto c = h.editor.addNode<harness::IntNode>(ImVec2(500, 100));
    far->setTitle("Far");
    h.step();
    ASSERT_TRUE(h.editor.link(out(*a), in(*far)));
    ASSERT_TRUE(h.editor.link(out(*far), in(*c)));
    h.step();
    EXPECT_TRUE(far->laidOut);
    const ImVec2 size = far->size();

    far->setPos(ImVec2(4000, 3000));
    h.step(2);
    EXPECT_FALSE(far->laidOut);
    EXPECT_FLOAT_EQ(far->size().x, size.x);  // keeps its last size
    a->value = 42;
    h.step();
    EXPECT_EQ(far->seen, 42);
    far->value = 43;
    h.step();
    EXPECT_EQ(c->seen, 43);
    // Its sockets moved with it: the link ends where the input now is.
    const ImVec2 socket = in(*far)->pinPoint();
    EXPECT_NEAR(socket.x, h.editor.grid2screen(ImVec2(4000, 3000)).x - 6.6f, 0.01f);

    // While off screen its title grows; back on screen, the first frame drawn has the new width.
    const ImU32 header = IM_COL32(1, 130, 250, 255);
    auto style = NodeGraph::NodeStyle::blue();
    style->headerColor = header;
    far->setStyle(style);
    far->setTitle("A much longer title than before");
    h.step();
    EXPECT_FLOAT_EQ(far->size().x, size.x);
    far->setPos(ImVec2(300, 300));
    h.step();
    EXPECT_TRUE(far->laidOut);
    const float want = ImGui::CalcTextSize("A much longer title than before").x;
    const ImRect band = harness::boundsOfColor(h.host.drawData(), header);
    EXPECT_GE(band.GetWidth(), want);
}

// Below the readable zoom: plain rectangles, no title, no socket rings; above it the full node.
TEST(LowDetail, BelowTheReadableZoomNodesArePlainRectangles)
{
    EditorHost h;
    const ImU32 title = IM_COL32(250, 251, 1, 255), body = IM_COL32(7, 77, 177, 255);
    const ImU32 socket = IM_COL32(1, 250, 120, 255);
    auto a = h.editor.addNode<harness::IntNode>(ImVec2(100, 100));
    auto style = NodeGraph::NodeStyle::blue();
    style->titleColor = ImGui::ColorConvertU32ToFloat4(title);
    style->bodyColor = body;
    a->setStyle(style);
    in(*a)->style()->color = socket;
    h.move(ImVec2(1200, 700));
    const int fullBody = harness::countColor(h.host.drawData(), body);
    EXPECT_GT(harness::countColor(h.host.drawData(), title), 0);
    EXPECT_GT(harness::countColor(h.host.drawData(), socket), 0);

    const float threshold = h.editor.context().config().lowDetailZoom;
    h.editor.context().setView(threshold - 0.05f, ImVec2(0, 0));
    h.step();
    const ImDrawData* d = h.host.drawData();
    EXPECT_EQ(harness::countColor(d, title), 0);
    EXPECT_EQ(harness::countColor(d, socket), 0);
    EXPECT_EQ(harness::countColor(d, body), 4) << "one plain rectangle: four corners";
    EXPECT_LT(harness::countColor(d, body), fullBody);
    const ImRect r = harness::boundsOfColor(d, body);
    const ImVec2 tl = h.toScreen(a->pos() - ImVec2(13.7f, 6.0f));
    EXPECT_NEAR(r.Min.x, tl.x, 0.01f);
    EXPECT_NEAR(r.Min.y, tl.y, 0.01f);

    // Clicks, drags and link drags still work there.
    h.click(h.toScreen(a->pos() + ImVec2(2, 2)));
    EXPECT_TRUE(a->selected());

    h.editor.context().setView(threshold + 0.05f, ImVec2(0, 0));
    h.step();
    EXPECT_GT(harness::countColor(h.host.drawData(), title), 0);
}
