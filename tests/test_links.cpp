// Links: curve, hover, selection and deletion; the closest-point search; values through links.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "graph_kinds.h"
#include "CurveLayer.h"
#include "NodeEditorInternal.h"
#include "imgui_access.h"
#include "harness.h"

using harness::EditorHost;
using harness::IntNode;
using NodeGraph::BaseNode;
using NodeGraph::Link;
using NodeGraph::Pin;
using NodeGraph::PinStyle;

namespace
{

using harness::in;
using harness::out;

// Two nodes whose sockets lie on one horizontal line, so their link is a straight segment.
struct StraightLink : EditorHost
{
    StraightLink()
    {
        a = editor.addNode<IntNode>(ImVec2(10, 100));
        b = editor.addNode<IntNode>(ImVec2(400, 100));
        in(*b)->style()->color = IM_COL32(9, 9, 9, 255);  // keep the input socket apart from the link
        step();
        link(out(*a), in(*b));
        move(ImVec2(1000, 650));
        y = out(*a)->pinPoint().y;
        x0 = out(*a)->pinPoint().x;
        x1 = in(*b)->pinPoint().x;
    }
    std::shared_ptr<Link> theLink() { return in(*b)->getLink().lock(); }
    // Vertical spread of the solid vertices drawn in this colour at the input end of the link
    // (a straight link is tessellated into its two end points).
    float spread(ImU32 color)
    {
        float lo = FLT_MAX, hi = -FLT_MAX;
        for (const ImDrawVert& v : harness::vertices(host.drawData()))
            if (v.col == color && std::fabs(v.pos.x - x1) < 0.01f)
            {
                lo = std::min(lo, v.pos.y);
                hi = std::max(hi, v.pos.y);
            }
        return hi - lo;
    }
    std::shared_ptr<IntNode> a, b;
    float y = 0, x0 = 0, x1 = 0;
};

} // namespace

TEST(LinkCurve, BendsByTheRule)
{
    // Input to the right: an S-curve leaving rightwards and arriving from the left.
    NodeGraph::LinkCurve c = NodeGraph::linkCurve(ImVec2(0, 0), ImVec2(100, 0));
    EXPECT_FLOAT_EQ(c.p1.x, 45.0f);
    EXPECT_FLOAT_EQ(c.p2.x, 55.0f);
    // Input 30 to the left: d grows by 0.2 * 30, the first control point still goes right.
    c = NodeGraph::linkCurve(ImVec2(0, 0), ImVec2(-30, 40));
    EXPECT_FLOAT_EQ(c.p1.x, 0.45f * 50.0f + 6.0f);
    EXPECT_FLOAT_EQ(c.p2.x, -30.0f - (0.45f * 50.0f + 6.0f));
    // More than 50 to the left: the curve loops back.
    c = NodeGraph::linkCurve(ImVec2(0, 0), ImVec2(-60, 80));
    const float d = 0.45f * 100.0f + 0.2f * 60.0f;
    EXPECT_FLOAT_EQ(c.p1.x, -d);
    EXPECT_FLOAT_EQ(c.p1.y, 0.0f);
    EXPECT_FLOAT_EQ(c.p2.x, -60.0f - d);
    EXPECT_FLOAT_EQ(c.p2.y, 80.0f);
}

TEST(Links, HoverWidthsAndSelectionOutline)
{
    StraightLink h;
    auto link = h.theLink();
    ASSERT_TRUE(link);
    const PinStyle style;
    // The toolkit keeps solid vertices half a unit inside each edge of a thick line.
    EXPECT_NEAR(h.spread(style.color), style.linkThickness - 1.0f, 0.02f);
    EXPECT_FALSE(link->hovered());

    // The mouse is floored to whole canvas units; the socket line lies half-way between two.
    ASSERT_EQ(h.y - std::floor(h.y), 0.5f);
    const float midX = std::floor((h.x0 + h.x1) / 2);
    h.move(ImVec2(midX, h.y + 2.5f));  // exactly 2.5 away: not hovered
    EXPECT_FALSE(link->hovered());
    EXPECT_TRUE(h.editor.on_free_space());
    h.move(ImVec2(midX, h.y + 1.5f));
    EXPECT_TRUE(link->hovered());
    EXPECT_FALSE(h.editor.on_free_space());
    EXPECT_NEAR(h.spread(style.color), style.linkHoverThickness - 1.0f, 0.02f);

    h.click(ImVec2(midX, h.y + 1.5f));
    EXPECT_TRUE(link->selected());
    // The outline under a hovered link is 4.0 wide: a whole width, which the toolkit draws as a
    // textured line whose vertices lie one unit outside each edge.
    EXPECT_NEAR(h.spread(style.linkSelectedOutlineColor), 3.5f + 0.5f + 2.0f, 0.02f);
    h.move(ImVec2(midX, h.y + 40));
    EXPECT_NEAR(h.spread(style.linkSelectedOutlineColor), 2.6f + 0.5f - 1.0f, 0.02f);

    h.click(ImVec2(midX, h.y + 40));  // a click elsewhere deselects
    EXPECT_FALSE(link->selected());
    EXPECT_EQ(harness::countColor(h.host.drawData(), style.linkSelectedOutlineColor), 0);
}

TEST(Links, NodeOverALinkTakesTheClick)
{
    StraightLink h;
    auto cover = h.editor.addNode<IntNode>(ImVec2(150, 100));
    h.step();
    const ImVec2 p(cover->pos().x + cover->size().x / 2, std::floor(h.y) + 1);
    h.move(p);
    ASSERT_TRUE(h.theLink()->hovered());  // the point lies on both
    ASSERT_EQ(h.editor.hoveredNode(), cover.get());
    h.click(p);
    EXPECT_TRUE(cover->selected());
    EXPECT_FALSE(h.theLink()->selected());
}

TEST(Links, OneDeleteRemovesEverySelectedLinkAndNode)
{
    EditorHost h;
    auto a = h.editor.addNode<IntNode>(ImVec2(10, 100));
    auto b = h.editor.addNode<IntNode>(ImVec2(400, 100));
    auto c = h.editor.addNode<IntNode>(ImVec2(10, 300));
    auto d = h.editor.addNode<IntNode>(ImVec2(400, 300));
    auto lone = h.editor.addNode<IntNode>(ImVec2(800, 500));
    h.step();
    h.link(out(*a), in(*b));
    h.link(out(*c), in(*d));
    ASSERT_EQ(h.editor.links().size(), 2u);

    auto onLink = [&](const BaseNode& from, const BaseNode& to) {
        const ImVec2 p0 = out(from)->pinPoint(), p1 = in(to)->pinPoint();
        return ImVec2(std::floor((p0.x + p1.x) / 2), std::floor(p0.y) + 1);
    };
    h.click(onLink(*a, *b));
    h.host.ctrl(true);
    h.click(onLink(*c, *d));
    h.click(ImVec2(lone->pos().x + 2, lone->pos().y + 2));
    h.host.ctrl(false);
    h.step();
    std::weak_ptr<IntNode> gone = lone;
    lone.reset();

    h.host.keyDown(ImGuiKey_Delete);
    h.step();
    EXPECT_TRUE(h.editor.links().empty());
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(h.editor.nodes().size(), 4u);
    EXPECT_FALSE(out(*a)->isConnected() || out(*c)->isConnected());
    h.host.keyUp(ImGuiKey_Delete);
    h.step();
}

TEST(Values, GetInValReadsTheDefaultOrTheLinkedOutput)
{
    EditorHost h;
    auto src = h.editor.addNode<IntNode>(ImVec2(10, 10), "Src", 5);
    auto dst = h.editor.addNode<IntNode>(ImVec2(400, 10));
    h.step();
    EXPECT_EQ(dst->getInVal<int>("In"), -1);
    EXPECT_EQ(dst->seen, -1);

    h.link(out(*src), in(*dst));
    h.step();
    EXPECT_EQ(dst->getInVal<int>("In"), 5);

    // The value read is the output's value of this frame, whichever node is drawn first.
    src->value = 9;
    h.step();
    EXPECT_EQ(dst->seen, 9);
    h.editor.bringToFront(src.get());  // now drawn after its reader
    src->value = 11;
    h.step();
    EXPECT_EQ(dst->seen, 11);
}

TEST(Values, PinsWithTheSameNameAnswerWithTheFirst)
{
    struct Twin : BaseNode
    {
        Twin()
        {
            addIN<int>("Same", 1);
            addIN<int>("Same", 2);
        }
    };
    EditorHost h;
    auto t = h.editor.addNode<Twin>(ImVec2(10, 10));
    ASSERT_EQ(t->ins().size(), 2u);
    EXPECT_EQ(t->ins()[0]->uid(), t->ins()[1]->uid());
    EXPECT_EQ(t->ins()[0]->uid(), std::hash<std::string>{}("Same"));
    EXPECT_EQ(t->getInVal<int>("Same"), 1);
}

TEST(ValuesDeathTest, UnknownPinOrOtherTypeEndsTheProcess)
{
    EditorHost h;
    auto n = h.editor.addNode<IntNode>(ImVec2(10, 10));
    EXPECT_DEATH(n->getInVal<int>("Nope"), "Pin UID not found!");
    EXPECT_DEATH(n->getInVal<float>("In"), "type");
}

TEST(TransientPins, LiveOnlyWhileAskedFor)
{
    struct Flexible : BaseNode
    {
        void draw() override
        {
            if (wantIn)
                showIN<int>("Extra", 42);
            if (wantOut)
                showOUT<int>("Temp", [] { return 3; });
        }
        bool wantIn = false, wantOut = false;
    };
    EditorHost h;
    auto n = h.editor.addNode<Flexible>(ImVec2(10, 10));
    auto sink = h.editor.addNode<IntNode>(ImVec2(400, 10));
    h.step();
    n->wantIn = n->wantOut = true;
    h.step();
    ASSERT_EQ(n->transientIns().size(), 1u);
    ASSERT_EQ(n->transientOuts().size(), 1u);
    Pin* temp = n->transientOuts()[0].second.get();
    h.step(2);
    EXPECT_EQ(n->transientOuts()[0].second.get(), temp);  // refreshed, not re-made
    EXPECT_EQ(n->transientIns().size(), 1u);

    h.link(temp, in(*sink));
    h.step();
    EXPECT_EQ(sink->seen, 3);

    n->wantIn = n->wantOut = false;
    h.move(temp->pinPoint());  // hovered in its last frame
    h.step(2);
    EXPECT_TRUE(n->transientIns().empty());
    EXPECT_TRUE(n->transientOuts().empty());
    EXPECT_EQ(h.editor.hoveredPin(), nullptr);
    EXPECT_FALSE(in(*sink)->isConnected());
    EXPECT_EQ(sink->seen, -1);
}

TEST(Popups, OnlyInstalledPopupsOpen)
{
    EditorHost h;
    auto a = h.editor.addNode<IntNode>(ImVec2(10, 10));
    h.step();
    h.click(ImVec2(600, 400), ImGuiMouseButton_Right);
    EXPECT_EQ(h.editor.context().innerContext()->OpenPopupStack.Size, 0);

    BaseNode* clicked = reinterpret_cast<BaseNode*>(1);
    h.editor.setRightClickPopUp([&](BaseNode* n) { clicked = n; });
    h.click(ImVec2(a->pos().x + 2, a->pos().y + 2), ImGuiMouseButton_Right);
    EXPECT_EQ(clicked, a.get());
    h.click(ImVec2(900, 600));  // closes it
    h.click(ImVec2(600, 400), ImGuiMouseButton_Right);
    EXPECT_EQ(clicked, nullptr);  // over empty canvas
    h.click(ImVec2(900, 600));

    // A link dropped on empty canvas opens the dropped-link popup only while its key is held.
    Pin* source = nullptr;
    h.editor.setDroppedLinkPopUp([&](Pin* p) { source = p; }, ImGuiKey_LeftShift);
    h.drag(out(*a)->pinPoint(), ImVec2(700, 500));
    h.step();
    EXPECT_EQ(source, nullptr);
    h.host.keyDown(ImGuiKey_LeftShift);
    h.drag(out(*a)->pinPoint(), ImVec2(700, 500));
    h.host.keyUp(ImGuiKey_LeftShift);
    h.step();
    EXPECT_EQ(source, out(*a));
    EXPECT_TRUE(h.editor.links().empty());
}

// Drawing: a curve on the canvas at zoom 1 is drawn vertex for vertex as the toolkit's own
// AddBezierCubic with automatic segments draws it; the parts of a curve outside the canvas cost
// no vertices, while the part on it still shows and still takes the mouse; zoomed out, a curve
// takes fewer segments.
namespace
{
// The positions of the vertices drawn in exactly this colour, in draw order.
std::vector<ImVec2> positionsOf(const ImDrawData* data, ImU32 color)
{
    std::vector<ImVec2> out;
    for (const ImDrawVert& v : harness::vertices(data))
        if (v.col == color)
            out.push_back(v.pos);
    return out;
}

// What the toolkit's own automatic tessellation makes of the curve, in the canvas's context.
std::vector<ImVec2> toolkitCurve(EditorHost& h, const NodeGraph::LinkCurve& c, ImU32 color, float width)
{
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(h.editor.context().innerContext());
    ImDrawList list(ImGui::GetDrawListSharedData());
    list._ResetForNewFrame();
    list.Flags = ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedLinesUseTex | ImDrawListFlags_AntiAliasedFill;
    list.PushClipRectFullScreen();
    list.AddBezierCubic(c.p0, c.p1, c.p2, c.p3, color, width, 0);
    ImGui::SetCurrentContext(previous);
    std::vector<ImVec2> out;
    for (const ImDrawVert& v : list.VtxBuffer)
        if (v.col == color)  // the line's core; its fringe fades to transparent
            out.push_back(v.pos);
    return out;
}
} // namespace

TEST(LinkDrawing, OnTheCanvasAtZoomOneACurveIsTheToolkitsOwn)
{
    const ImU32 colour = IM_COL32(3, 201, 77, 255);
    // An S-curve, one that loops back, and a short one.
    const std::pair<ImVec2, ImVec2> places[] = {{{40, 60}, {500, 400}}, {{700, 300}, {300, 80}}, {{60, 500}, {160, 520}}};
    for (const auto& [from, to] : places)
    {
        EditorHost g;
        auto a = g.editor.addNode<IntNode>(from);
        auto b = g.editor.addNode<IntNode>(to);
        out(*a)->style()->color = colour;
        g.step();
        g.link(out(*a), in(*b));
        g.move(ImVec2(1200, 700));
        g.step();
        const NodeGraph::LinkCurve c = NodeGraph::linkCurve(out(*a)->pinPoint(), in(*b)->pinPoint());
        const std::vector<ImVec2> drawn = positionsOf(g.host.drawData(), colour);
        const std::vector<ImVec2> own = toolkitCurve(g, c, colour, PinStyle().linkThickness);
        ASSERT_GT(own.size(), 8u);

        // The output socket is drawn in the same colour, before the link.
        ASSERT_GE(drawn.size(), own.size());
        const std::vector<ImVec2> link(drawn.end() - (long)own.size(), drawn.end());
        for (size_t i = 0; i < own.size(); ++i)
        {
            ASSERT_EQ(link[i].x, own[i].x) << "vertex " << i;
            ASSERT_EQ(link[i].y, own[i].y) << "vertex " << i;
        }
    }
}

TEST(LinkDrawing, OnlyThePartOnTheCanvasCostsVerticesAndItStillTakesTheMouse)
{
    EditorHost h;
    const ImU32 colour = IM_COL32(201, 3, 77, 255), farColour = IM_COL32(77, 3, 201, 255);
    auto a = h.editor.addNode<IntNode>(ImVec2(100, 100));
    auto b = h.editor.addNode<IntNode>(ImVec2(6000, 40000));   // far off the canvas
    auto c = h.editor.addNode<IntNode>(ImVec2(9000, 20000));
    auto d = h.editor.addNode<IntNode>(ImVec2(12000, 26000));  // c -> d lies wholly off it
    out(*a)->style()->color = colour;
    out(*c)->style()->color = farColour;
    h.step();
    ASSERT_TRUE(h.editor.link(out(*a), in(*b)));
    ASSERT_TRUE(h.editor.link(out(*c), in(*d)));
    h.move(ImVec2(1200, 700));
    h.step();
    const auto link = in(*b)->getLink().lock();
    ASSERT_TRUE(link);
    const NodeGraph::LinkCurve curve = NodeGraph::linkCurve(out(*a)->pinPoint(), in(*b)->pinPoint());
    const size_t whole = toolkitCurve(h, curve, colour, PinStyle().linkThickness).size();
    const std::vector<ImVec2> drawn = positionsOf(h.host.drawData(), colour);
    EXPECT_GT(drawn.size(), 8u);
    EXPECT_LT(drawn.size() * 4, whole) << "the part off the canvas is not tessellated";
    EXPECT_EQ(positionsOf(h.host.drawData(), farColour).size(), 0u);

    // The part on the canvas is there to be pointed at: the curve's second sample of the 100 the
    // hover test takes.
    const float t = 1.0f / 99.0f, u = 1 - t;
    const ImVec2 onCurve = curve.p0 * (u * u * u) + curve.p1 * (3 * t * u * u) + curve.p2 * (3 * t * t * u) + curve.p3 * (t * t * t);
    ASSERT_LT(onCurve.x, 1200.0f);
    ASSERT_LT(onCurve.y, 700.0f);
    h.click(h.canvasToScreen(onCurve));
    EXPECT_TRUE(link->hovered());
    EXPECT_TRUE(link->selected());

    // Brought onto the canvas, the far link is drawn.
    h.editor.context().setView(1.0f, ImVec2(-8800, -19900));
    h.step(2);
    EXPECT_GT(positionsOf(h.host.drawData(), farColour).size(), 8u);
}

// A link lying wholly off the canvas, whose pins stay put, skips its update: still, whatever
// brings it back shows it in that very frame (an end moved onto the canvas, the view zoomed out
// or panned to it), and a selected one still goes with Delete and is deselected by a click.
TEST(LinkDrawing, ALinkOffTheCanvasComesBackInTheFrameItShows)
{
    const ImU32 colour = IM_COL32(201, 77, 3, 255);
    enum class Back
    {
        EndMoved,
        ZoomedOut,
        Panned,
        DeletedWhileAway,
        DeselectedWhileAway,
    };
    for (const Back back : {Back::EndMoved, Back::ZoomedOut, Back::Panned, Back::DeletedWhileAway, Back::DeselectedWhileAway})
    {
        SCOPED_TRACE((int)back);
        EditorHost h;
        auto a = h.editor.addNode<IntNode>(ImVec2(100, 100));
        auto b = h.editor.addNode<IntNode>(ImVec2(500, 300));
        out(*a)->style()->color = colour;
        h.step();
        ASSERT_TRUE(h.editor.link(out(*a), in(*b)));
        auto link = in(*b)->getLink().lock();
        h.move(ImVec2(1200, 700));
        h.step();
        ASSERT_GT(positionsOf(h.host.drawData(), colour).size(), 8u);
        const bool select = back == Back::DeletedWhileAway || back == Back::DeselectedWhileAway;
        if (select)
        {
            const NodeGraph::LinkCurve c = NodeGraph::linkCurve(out(*a)->pinPoint(), in(*b)->pinPoint());
            h.click(h.canvasToScreen((c.p0 + c.p3) * 0.5f + (c.p1 + c.p2 - c.p0 - c.p3) * 0.375f));
            ASSERT_TRUE(link->selected());
        }

        // Both ends far off the canvas, then frames in which nothing moves.
        a->setPos(ImVec2(9000, 7000));
        b->setPos(ImVec2(9400, 7200));
        h.step(4);
        ASSERT_EQ(positionsOf(h.host.drawData(), colour).size(), 0u);
        ASSERT_FALSE(link->hovered());

        switch (back)
        {
        case Back::EndMoved:
            b->setPos(ImVec2(500, 300));
            h.step();
            break;
        case Back::ZoomedOut:
            h.editor.context().setView(h.editor.context().config().zoomMin, ImVec2(-8000, -6500));
            h.step();
            break;
        case Back::Panned:
            h.editor.context().setView(1.0f, ImVec2(-8900, -6900));
            h.step();
            break;
        case Back::DeletedWhileAway:
            h.host.keyDown(ImGuiKey_Delete);
            h.step();
            h.host.keyUp(ImGuiKey_Delete);
            h.step();
            EXPECT_FALSE(in(*b)->isConnected());
            link.reset();
            EXPECT_EQ(harness::liveLinks(h.editor), 0);
            continue;
        case Back::DeselectedWhileAway:
            h.click(ImVec2(600, 40));  // free canvas
            EXPECT_FALSE(link->selected());
            continue;
        }
        EXPECT_GT(positionsOf(h.host.drawData(), colour).size(), 8u) << "drawn in the frame it shows";
    }
}

// Frames in which nothing moves keep what earlier ones worked out: where each link ends, each
// node's place and draw channel. Past the links' own periodic look (60 still frames), whatever
// changes between two frames shows in the next one: an end moved, links gone with their nodes
// (the others still draw, take the click and Delete), nodes brought to the front by a click.
TEST(LinkDrawing, AfterStillFramesAChangeShowsInTheNextFrame)
{
    EditorHost h;
    const ImU32 single = IM_COL32(201, 77, 3, 255);
    auto colour = [](size_t i) { return IM_COL32(3, 77, 201 - (int)i, 255); };
    auto a = h.editor.addNode<IntNode>(ImVec2(60, 60));
    auto b = h.editor.addNode<IntNode>(ImVec2(400, 60));
    std::vector<std::shared_ptr<IntNode>> sources, targets;
    for (int i = 0; i < 6; ++i)
    {
        sources.push_back(h.editor.addNode<IntNode>(ImVec2(60, 150 + 60 * (float)i)));
        targets.push_back(h.editor.addNode<IntNode>(ImVec2(700, 150 + 60 * (float)i)));
    }
    // Two nodes that overlap, the second on top, away from every link.
    auto under = h.editor.addNode<IntNode>(ImVec2(200, 560), "Under");
    auto over = h.editor.addNode<IntNode>(ImVec2(240, 580), "Over");
    out(*a)->style()->color = single;
    for (size_t i = 0; i < sources.size(); ++i)
        out(*sources[i])->style()->color = colour(i);
    h.step();
    ASSERT_TRUE(h.editor.link(out(*a), in(*b)));
    for (size_t i = 0; i < sources.size(); ++i)
        ASSERT_TRUE(h.editor.link(out(*sources[i]), in(*targets[i])));
    h.move(ImVec2(1200, 20));
    h.step(60);

    b->setPos(ImVec2(600, 40));
    h.step();
    const ImVec2 end = h.canvasToScreen(in(*b)->pinPoint());
    EXPECT_NEAR(harness::boundsOfColor(h.host.drawData(), single).Max.x, end.x, 1.0f) << "the curve ends at the moved socket";

    h.editor.removeNode(targets[1]->uid());
    h.editor.removeNode(targets[3]->uid());
    h.step(60);
    EXPECT_EQ(harness::liveLinks(h.editor), 5);
    // The sources' sockets keep their colour; only a link reaches across to the targets.
    const float across = h.toScreen(ImVec2(600, 0)).x;
    for (size_t i = 0; i < sources.size(); ++i)
        EXPECT_EQ(harness::boundsOfColor(h.host.drawData(), colour(i)).Max.x > across, i != 1 && i != 3)
            << "the link from source " << i;
    const NodeGraph::LinkCurve c = NodeGraph::linkCurve(out(*sources[4])->pinPoint(), in(*targets[4])->pinPoint());
    h.click(h.canvasToScreen(NodeGraph::ImGuiAccess::BezierPoint(c.p0, c.p1, c.p2, c.p3, 0.5f)));
    for (const size_t kept : {0u, 2u, 4u, 5u})
        EXPECT_EQ(in(*targets[kept])->getLink().lock()->selected(), kept == 4) << "target " << kept;
    h.press(ImGuiKey_Delete);
    EXPECT_FALSE(in(*targets[4])->isConnected());
    EXPECT_EQ(harness::liveLinks(h.editor), 4);
    h.step(60);

    // A click on the lower node's own corner brings it to the front (the graph is unchanged): from
    // the next frame on, the release's, it is the node the mouse finds, there and over the two.
    h.move(h.toScreen(harness::headerPoint(*under)));
    h.host.mouseDown();
    h.step();
    h.host.mouseUp();
    h.step();
    EXPECT_EQ(h.editor.hoveredNode(), under.get()) << "in the frame after the press";
    h.move(ImVec2(1200, 20));
    h.step(60);
    for (const ImVec2 at : {ImVec2(over->pos().x + 4.0f, over->pos().y + 4.0f), harness::headerPoint(*under)})
    {
        h.move(h.toScreen(at));
        h.step();
        EXPECT_EQ(h.editor.hoveredNode(), under.get()) << at.x << ", " << at.y;
    }
}

TEST(LinkDrawing, ZoomedOutACurveTakesFewerSegments)
{
    EditorHost h;
    const ImU32 colour = IM_COL32(3, 77, 201, 255);
    auto a = h.editor.addNode<IntNode>(ImVec2(40, 60));
    auto b = h.editor.addNode<IntNode>(ImVec2(700, 500));
    out(*a)->style()->color = colour;
    h.step();
    h.link(out(*a), in(*b));
    h.move(ImVec2(1200, 700));
    h.step();
    const size_t atOne = positionsOf(h.host.drawData(), colour).size();
    h.editor.context().setView(0.5f, ImVec2(0, 0));
    h.step(2);
    const size_t atHalf = positionsOf(h.host.drawData(), colour).size();
    EXPECT_GT(atHalf, 4u);
    EXPECT_LT(atHalf, atOne);
}

// The link layer writes a curve into the host list as the canvas list would have drawn it with
// AddBezierCubic (flatness judged in screen pixels) and the composite would have mapped it: every
// vertex, colour, texture coordinate and triangle the same, for the widths drawn with a solid
// core, from the line texture, as thin lines and without anti-aliasing, at several zooms and
// origins.
TEST(CurveLayer, WritesWhatTheCanvasListAndTheCompositeWould)
{
    harness::HeadlessHost host;
    struct Case
    {
        float width, scale;
        ImVec2 origin;
        bool antiAliased;
    };
    const Case cases[] = {{2.6f, 1.0f, {0, 0}, true},       {3.5f, 1.0f, {37.5f, 12.25f}, true},
                          {4.0f, 1.0f, {3, 5}, true},       {3.0f, 0.5f, {101.75f, -3.5f}, true},
                          {2.6f, 0.3f, {8, 9}, true},       {2.6f, 1.7f, {-20.25f, 40}, true},
                          {0.8f, 1.0f, {11, 13}, true},     {2.6f, 1.0f, {11, 13}, false}};
    const NodeGraph::LinkCurve curves[] = {NodeGraph::linkCurve(ImVec2(40, 60), ImVec2(500, 400)),
                                           NodeGraph::linkCurve(ImVec2(700, 300), ImVec2(300, 80)),
                                           NodeGraph::linkCurve(ImVec2(60, 500), ImVec2(160, 520))};
    const ImU32 colour = IM_COL32(3, 201, 77, 250);
    for (const Case& k : cases)
        for (const NodeGraph::LinkCurve& c : curves)
            host.frame([&] {
                ImDrawListSharedData* shared = ImGui::GetDrawListSharedData();
                auto fresh = [&](ImDrawList& list) {
                    list._ResetForNewFrame();
                    list.Flags = k.antiAliased ? (ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedLinesUseTex)
                                               : ImDrawListFlags_None;
                    list.PushClipRect(ImVec2(-50, -50), ImVec2(1500, 1000));
                };
                ImDrawList canvas(shared), into(shared), own(shared);
                fresh(canvas);
                fresh(own);
                into._ResetForNewFrame();
                into.PushClipRectFullScreen();
                NodeGraph::CurveLayer layer;
                layer.begin(&canvas, k.scale);
                layer.add(c, colour, k.width, 8.0f, false);
                const ImDrawCmd* marker = nullptr;
                for (const ImDrawCmd& cmd : canvas.CmdBuffer)
                    if (cmd.UserCallback == &NodeGraph::DeferredLayer::marker)
                        marker = &cmd;
                ASSERT_NE(marker, nullptr);
                const int first = into.CmdBuffer.Size;
                layer.emit(&into, *marker, k.origin, k.scale);

                // The toolkit's own, with its flatness tolerance in canvas units for this zoom.
                const float tolerance = shared->CurveTessellationTol;
                shared->CurveTessellationTol = ImGui::GetStyle().CurveTessellationTol / (k.scale * k.scale);
                own.AddBezierCubic(c.p0, c.p1, c.p2, c.p3, colour, k.width, 0);
                shared->CurveTessellationTol = tolerance;

                ASSERT_GT(own.VtxBuffer.Size, 8);
                std::vector<ImDrawVert> want, got;
                for (unsigned int e = 0; e < own.CmdBuffer[0].ElemCount; ++e)
                {
                    ImDrawVert v = own.VtxBuffer[own.IdxBuffer[(int)e]];
                    v.pos = ImVec2(v.pos.x * k.scale + k.origin.x, v.pos.y * k.scale + k.origin.y);
                    want.push_back(v);
                }
                for (int i = first; i < into.CmdBuffer.Size; ++i)
                {
                    const ImDrawCmd& cmd = into.CmdBuffer[i];
                    for (unsigned int e = 0; e < cmd.ElemCount; ++e)
                        got.push_back(into.VtxBuffer[(int)(into.IdxBuffer[(int)(cmd.IdxOffset + e)] + cmd.VtxOffset)]);
                    if (cmd.ElemCount > 0)
                    {
                        EXPECT_EQ(cmd.TextureId, marker->TextureId);
                        EXPECT_EQ(cmd.ClipRect.x, marker->ClipRect.x * k.scale + k.origin.x);
                        EXPECT_EQ(cmd.ClipRect.w, marker->ClipRect.w * k.scale + k.origin.y);
                    }
                }
                ASSERT_EQ(got.size(), want.size()) << "width " << k.width << " scale " << k.scale;
                for (size_t i = 0; i < want.size(); ++i)
                {
                    ASSERT_EQ(got[i].pos.x, want[i].pos.x) << "corner " << i << ", width " << k.width;
                    ASSERT_EQ(got[i].pos.y, want[i].pos.y) << "corner " << i << ", width " << k.width;
                    ASSERT_EQ(got[i].uv.x, want[i].uv.x) << "corner " << i;
                    ASSERT_EQ(got[i].uv.y, want[i].uv.y) << "corner " << i;
                    ASSERT_EQ(got[i].col, want[i].col) << "corner " << i;
                }
            });
}

// Past 65,536 vertices the layer starts commands of their own vertex offset, each addressing
// only vertices it wrote; a curve of no opacity adds nothing. Many curves are made by several
// threads, a thin one among them sends all through one: either way the host list draws the very
// corners that the curves written one layer at a time draw, in the same order.
TEST(CurveLayer, ManyCurvesSpanSeveralVertexRangesInTheirOrder)
{
    harness::HeadlessHost host;
    for (const bool withThin : {false, true})
        host.frame([&] {
            ImDrawListSharedData* shared = ImGui::GetDrawListSharedData();
            ImDrawList canvas(shared), into(shared), one(shared);
            auto fresh = [&](ImDrawList& list) {
                list._ResetForNewFrame();
                list.Flags = ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedLinesUseTex;
                list.PushClipRect(ImVec2(0, 0), ImVec2(1280, 720));
            };
            fresh(canvas);
            into._ResetForNewFrame();
            into.PushClipRectFullScreen();
            one._ResetForNewFrame();
            one.PushClipRectFullScreen();
            auto curve = [](int i) {
                return NodeGraph::linkCurve(ImVec2(10, 10 + (float)(i % 7)), ImVec2(1200, 20 + (float)i * 0.3f));
            };
            auto width = [&](int i) { return withThin && i == 1234 ? 0.8f : (i % 3 == 0 ? 4.0f : 2.6f); };
            auto colour = [](int i) { return IM_COL32(200, 100, (i % 200), 255); };
            const int n = 4000;
            NodeGraph::CurveLayer layer;
            layer.parallelFrom(0);
            layer.begin(&canvas, 1.0f);
            for (int i = 0; i < n; ++i)
                layer.add(curve(i), colour(i), width(i), 8.0f, false);
            layer.add(NodeGraph::linkCurve(ImVec2(10, 10), ImVec2(1200, 700)), IM_COL32(1, 2, 3, 0), 2.6f, 8.0f, false);
            EXPECT_EQ(layer.size(), (size_t)n);
            const ImDrawCmd marker = canvas.CmdBuffer[canvas.CmdBuffer.Size - 2];
            ASSERT_EQ(marker.UserCallback, &NodeGraph::DeferredLayer::marker);
            const int first = into.CmdBuffer.Size;
            layer.emit(&into, marker, ImVec2(0, 0), 1.0f);
            ASSERT_GT(into.VtxBuffer.Size, 2 * 65536);
            EXPECT_GE(into.CmdBuffer.Size - first, 3);
            unsigned int covered = 0, previousEnd = 0;
            std::vector<ImDrawVert> got;
            for (int i = first; i < into.CmdBuffer.Size; ++i)
            {
                const ImDrawCmd& cmd = into.CmdBuffer[i];
                EXPECT_GE(cmd.VtxOffset, previousEnd) << "command " << i << " reaches back into another's vertices";
                unsigned int top = 0;
                for (unsigned int e = 0; e < cmd.ElemCount; ++e)
                {
                    const unsigned int idx = into.IdxBuffer[(int)(cmd.IdxOffset + e)];
                    top = std::max(top, idx);
                    got.push_back(into.VtxBuffer[(int)(cmd.VtxOffset + idx)]);
                }
                EXPECT_LT(cmd.VtxOffset + top, (unsigned int)into.VtxBuffer.Size);
                previousEnd = cmd.VtxOffset + top + 1;
                covered += cmd.ElemCount;
            }
            EXPECT_EQ(covered, (unsigned int)into.IdxBuffer.Size);

            // One curve a layer.
            std::vector<ImDrawVert> want;
            for (int i = 0; i < n; ++i)
            {
                canvas._ResetForNewFrame();
                fresh(canvas);
                layer.begin(&canvas, 1.0f);
                layer.add(curve(i), colour(i), width(i), 8.0f, false);
                one._ResetForNewFrame();
                one.PushClipRectFullScreen();
                layer.emit(&one, canvas.CmdBuffer[canvas.CmdBuffer.Size - 2], ImVec2(0, 0), 1.0f);
                for (const ImDrawCmd& cmd : one.CmdBuffer)
                    for (unsigned int e = 0; e < cmd.ElemCount; ++e)
                        want.push_back(one.VtxBuffer[(int)(cmd.VtxOffset + one.IdxBuffer[(int)(cmd.IdxOffset + e)])]);
            }
            ASSERT_EQ(got.size(), want.size()) << "with a thin curve: " << withThin;
            size_t differ = 0;
            for (size_t i = 0; i < got.size(); ++i)
                differ += (got[i].pos.x != want[i].pos.x || got[i].pos.y != want[i].pos.y || got[i].col != want[i].col ||
                           got[i].uv.x != want[i].uv.x)
                              ? 1
                              : 0;
            EXPECT_EQ(differ, 0u) << "with a thin curve: " << withThin;
        });
}

// A layer keeps what the last one tessellated and wrote: a frame alike writes it again, and one
// where a few curves changed width or colour takes the other curves' points from the last (all of
// them as they stand when no curve changed shape, as when hover leaves the margins alone). Over a
// run of layers that stay alike, change a few curves, move one, move the clip rectangle, the
// origin, or what the host holds before the layer, each writes the very triangles a fresh layer
// writes for the same curves.
TEST(CurveLayer, WhatItKeepsFromTheLastLayerIsWhatAFreshOneWouldWrite)
{
    harness::HeadlessHost host;
    struct Frame
    {
        const char* what;
        std::vector<int> wider, recoloured;  // curves drawn wider (hovered) or in another colour
        int moved = -1;                      // a curve whose end moved
        float clipShift = 0.0f;
        ImVec2 origin = ImVec2(0, 0);
        int before = 0;  // squares the host list holds before the layer
        float margin = 0.0f;  // when set, every curve's (hover then changes no curve's shape)
    };
    const Frame frames[] = {
        {"first", {}, {}},
        {"alike", {}, {}},
        {"alike again", {}, {}},
        {"a few hovered", {5, 1500, 2999}, {700}},
        {"the same few", {5, 1500, 2999}, {700}},
        {"and again", {5, 1500, 2999}, {700}},
        {"one recoloured", {}, {700}},
        {"others recoloured", {}, {800, 1300}},
        {"hovered, one margin", {5, 1500}, {}, -1, 0.0f, ImVec2(0, 0), 0, 6.0f},
        {"others hovered, one margin", {7, 2000, 2999}, {}, -1, 0.0f, ImVec2(0, 0), 0, 6.0f},
        {"alike, one margin", {7, 2000, 2999}, {}, -1, 0.0f, ImVec2(0, 0), 0, 6.0f},
        {"one end moved", {}, {}, 10},
        {"clip moved", {}, {}, -1, 40.0f},
        {"clip moved, alike", {}, {}, -1, 40.0f},
        {"host holds more", {}, {}, -1, 40.0f, ImVec2(0, 0), 100},
        {"alike", {}, {}, -1, 40.0f, ImVec2(0, 0), 100},
        {"alike again", {}, {}, -1, 40.0f, ImVec2(0, 0), 100},
        // Past 16-bit reach: the host list addresses its vertices from an offset of its own.
        {"host past 65,536 vertices", {}, {}, -1, 40.0f, ImVec2(0, 0), 17000},
        {"alike", {}, {}, -1, 40.0f, ImVec2(0, 0), 17000},
        {"alike again", {}, {}, -1, 40.0f, ImVec2(0, 0), 17000},
        {"origin moved", {}, {}, -1, 40.0f, ImVec2(3.5f, -2.0f), 17000},
    };
    NodeGraph::CurveLayer kept;
    kept.parallelFrom(0);
    for (const bool many : {false, true})
        for (const Frame& f : frames)
            host.frame([&] {
                SCOPED_TRACE(std::string(f.what) + (many ? ", many curves" : ", a few"));
                const int n = many ? 3000 : 12;
                ImDrawListSharedData* shared = ImGui::GetDrawListSharedData();
                // The written triangles' corners, as a renderer reads them.
                auto draw = [&](NodeGraph::CurveLayer& layer) {
                    ImDrawList canvas(shared), into(shared);
                    canvas._ResetForNewFrame();
                    canvas.Flags = ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedLinesUseTex;
                    canvas.PushClipRect(ImVec2(f.clipShift, 0), ImVec2(1280 + f.clipShift, 720));
                    into._ResetForNewFrame();
                    into.Flags |= ImDrawListFlags_AllowVtxOffset;
                    into.PushClipRectFullScreen();
                    for (int k = 0; k < f.before; ++k)
                        into.AddRectFilled(ImVec2(0, 0), ImVec2(1, 1), IM_COL32(1, 1, 1, 255));
                    layer.begin(&canvas, 1.0f);
                    for (int i = 0; i < n; ++i)
                    {
                        const bool wider = std::count(f.wider.begin(), f.wider.end(), i) > 0;
                        const bool other = std::count(f.recoloured.begin(), f.recoloured.end(), i) > 0;
                        const float dy = i == f.moved ? 7.0f : 0.0f;
                        layer.add(NodeGraph::linkCurve(ImVec2(30, 40), ImVec2(300 + (float)(i % 40) * 150,
                                                                               60 + (float)(i / 40) * 80 + dy)),
                                  other ? IM_COL32(200, 30, 30, 255) : IM_COL32(87, 155, 185, 255), wider ? 3.5f : 2.6f,
                                  f.margin > 0.0f ? f.margin : wider ? 6.0f : 5.1f, false);
                    }
                    const ImDrawCmd marker = canvas.CmdBuffer[canvas.CmdBuffer.Size - 2];
                    EXPECT_EQ(marker.UserCallback, &NodeGraph::DeferredLayer::marker);
                    const int first = into.CmdBuffer.Size;
                    layer.emit(&into, marker, f.origin, 1.0f);
                    std::vector<ImDrawVert> corners;
                    for (int c = first; c < into.CmdBuffer.Size; ++c)
                    {
                        const ImDrawCmd& cmd = into.CmdBuffer[c];
                        for (unsigned int e = 0; e < cmd.ElemCount; ++e)
                            corners.push_back(into.VtxBuffer[(int)(cmd.VtxOffset + into.IdxBuffer[(int)(cmd.IdxOffset + e)])]);
                    }
                    EXPECT_EQ((unsigned int)into.IdxBuffer.Size, (unsigned int)(f.before * 6) + [&] {
                        unsigned int e = 0;
                        for (int c = first; c < into.CmdBuffer.Size; ++c)
                            e += into.CmdBuffer[c].ElemCount;
                        return e;
                    }()) << "every index written belongs to a command";
                    return corners;
                };
                NodeGraph::CurveLayer fresh;
                fresh.parallelFrom(0);
                const std::vector<ImDrawVert> want = draw(fresh), got = draw(kept);
                ASSERT_GT(want.size(), 100u);
                ASSERT_EQ(got.size(), want.size());
                size_t differ = 0;
                for (size_t i = 0; i < want.size(); ++i)
                    differ += std::memcmp(&got[i], &want[i], sizeof(ImDrawVert)) != 0;
                EXPECT_EQ(differ, 0u);
            });
}

// The links keep their place in draw order: over the nodes, under the curve of a link being
// dragged out; and a link whose end moves under a mouse that stays put is hovered at once.
TEST(LinkDrawing, LinksDrawBetweenTheNodesAndTheDraggedCurve)
{
    EditorHost h;
    const ImU32 linkColour = IM_COL32(201, 3, 77, 255), dragColour = IM_COL32(5, 6, 207, 255);
    auto a = h.editor.addNode<IntNode>(ImVec2(40, 60));
    auto b = h.editor.addNode<IntNode>(ImVec2(400, 90));
    auto c = h.editor.addNode<IntNode>(ImVec2(40, 300));
    out(*a)->style()->color = linkColour;
    out(*c)->style()->color = dragColour;
    h.step();
    h.link(out(*a), in(*b));
    ASSERT_TRUE(in(*b)->getLink().lock());
    // Drag out of c's output, held over free canvas.
    h.move(h.canvasToScreen(out(*c)->pinPoint()));
    h.host.mouseDown();
    h.step();
    h.move(ImVec2(900, 600));
    h.step(2);

    // The command drawing each colour's last triangle, in the canvas's host list.
    auto lastCommandOf = [&](ImU32 colour, ImU32 alsoOf = 0) {
        const ImDrawData* data = h.host.drawData();
        int at = -1, index = 0;
        for (const ImDrawList* list : data->CmdLists)
            for (const ImDrawCmd& cmd : list->CmdBuffer)
            {
                for (unsigned int e = 0; e < cmd.ElemCount; ++e)
                {
                    const ImU32 col = list->VtxBuffer[(int)(list->IdxBuffer[(int)(cmd.IdxOffset + e)] + cmd.VtxOffset)].col;
                    if (col == colour || (alsoOf && col == alsoOf))
                        at = index;
                }
                ++index;
            }
        return at;
    };
    const ImU32 body = a->style()->bodyColor;
    const int node = lastCommandOf(body), link = lastCommandOf(linkColour), drag = lastCommandOf(dragColour);
    ASSERT_GE(node, 0);
    ASSERT_GE(link, 0);
    ASSERT_GE(drag, 0);
    EXPECT_LT(node, link);
    EXPECT_LT(link, drag);
    h.host.mouseUp();
    h.step();

    // The mouse stays on free canvas; the link's input node moves so that the curve passes under it.
    const auto theLink = in(*b)->getLink().lock();
    ASSERT_TRUE(theLink);
    const ImVec2 mouse(700, 500);
    h.move(h.canvasToScreen(mouse));
    h.step(2);
    EXPECT_FALSE(theLink->hovered());
    const ImVec2 socket = in(*b)->pinPoint();
    b->setPos(b->pos() + (mouse - socket) + ImVec2(-1.0f, 0.0f));
    h.step(2);
    const NodeGraph::LinkCurve curve = NodeGraph::linkCurve(out(*a)->pinPoint(), in(*b)->pinPoint());
    ASSERT_LT(std::get<2>(NodeGraph::ImProjectOnCubicBezier(mouse, curve.p0, curve.p1, curve.p2, curve.p3, 100)), 2.5f);
    EXPECT_TRUE(theLink->hovered());
}

TEST(ImProjectOnCubicBezier, MatchesABruteForceSearch)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> coord(-300.0f, 300.0f);
    auto bez = [](float t, ImVec2 p0, ImVec2 p1, ImVec2 p2, ImVec2 p3) {
        const float u = 1 - t;
        return p0 * (u * u * u) + p1 * (3 * t * u * u) + p2 * (3 * t * t * u) + p3 * (t * t * t);
    };
    for (int i = 0; i < 200; ++i)
    {
        const ImVec2 p0(coord(rng), coord(rng)), p1(coord(rng), coord(rng)), p2(coord(rng), coord(rng)),
            p3(coord(rng), coord(rng)), q(coord(rng), coord(rng));
        const auto [point, t, dist] = NodeGraph::ImProjectOnCubicBezier(q, p0, p1, p2, p3, 100);
        float best = FLT_MAX;
        for (int k = 0; k <= 20000; ++k)
            best = std::min(best, std::sqrt(ImLengthSqr(q - bez(k / 20000.0f, p0, p1, p2, p3))));
        // Sampling and refinement may miss the true minimum by a little, never undercut it.
        EXPECT_GE(dist, best - 1e-2f);
        EXPECT_LE(dist, best + 0.5f);
        const ImVec2 onCurve = bez(t, p0, p1, p2, p3);
        EXPECT_NEAR(onCurve.x, point.x, 1e-2f);
        EXPECT_NEAR(onCurve.y, point.y, 1e-2f);
        EXPECT_NEAR(dist, std::sqrt(ImLengthSqr(q - point)), 1e-3f);
    }
}

// The search as its rule reads, one sample after another: the fast one gives the very same
// point, t and distance, ties and refinement included, for curves large and small, with sample
// counts below, at and above the block it works in.
TEST(ImProjectOnCubicBezier, IsTheRuleToTheLastBit)
{
    auto reference = [](ImVec2 q, ImVec2 p0, ImVec2 p1, ImVec2 p2, ImVec2 p3, int samples) {
        ImVec2 bestPoint = q;
        float bestT = 0.0f, best = FLT_MAX;
        auto consider = [&](float t) {
            const float u = 1.0f - t;
            const float w0 = u * u * u, w1 = 3.0f * t * u * u, w2 = 3.0f * t * t * u, w3 = t * t * t;
            const ImVec2 p(w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x, w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y);
            const float d = ImLengthSqr(q - p);
            if (d < best)
            {
                bestPoint = p;
                bestT = t;
                best = d;
            }
        };
        const float step = 1.0f / (float)(samples - 1);
        for (int i = 0; i < samples; ++i)
            consider(step * (float)i);
        if (bestT != 0.0f && std::fabs(1.0f - bestT) > 0.00001f)
        {
            const float center = bestT;
            float t = center - step;
            do
            {
                consider(t);
                t += 0.1f * step;
            } while (t < center + 1.1f * step);
        }
        return std::make_tuple(bestPoint, bestT, std::sqrt(best));
    };
    std::mt19937 rng(99);
    for (int i = 0; i < 3000; ++i)
    {
        const float scale = i % 3 == 0 ? 3.0f : i % 3 == 1 ? 400.0f : 40000.0f;
        std::uniform_real_distribution<float> coord(-scale, scale);
        const ImVec2 p0(coord(rng), coord(rng)), p1(coord(rng), coord(rng)), p2(coord(rng), coord(rng)),
            p3(coord(rng), coord(rng));
        // Points near the curve as well as anywhere.
        const float t = (float)(i % 97) / 96.0f, u = 1 - t;
        const ImVec2 on = p0 * (u * u * u) + p1 * (3 * t * u * u) + p2 * (3 * t * t * u) + p3 * (t * t * t);
        const ImVec2 q = i % 2 ? on + ImVec2(coord(rng), coord(rng)) * 0.001f : ImVec2(coord(rng), coord(rng));
        const int samples = i % 5 == 0 ? 2 + (int)(rng() % 200) : 100;
        const auto [wantPoint, wantT, wantDist] = reference(q, p0, p1, p2, p3, samples);
        const auto [point, gotT, dist] = NodeGraph::ImProjectOnCubicBezier(q, p0, p1, p2, p3, samples);
        ASSERT_EQ(point.x, wantPoint.x) << i;
        ASSERT_EQ(point.y, wantPoint.y) << i;
        ASSERT_EQ(gotT, wantT) << i;
        ASSERT_EQ(dist, wantDist) << i;
    }
}

TEST(ImProjectOnCubicBezier, EdgeCases)
{
    const ImVec2 q(3, 4);
    // Fewer than two samples: nothing can be taken.
    for (int samples : {-5, 0, 1})
    {
        const auto [point, t, dist] = NodeGraph::ImProjectOnCubicBezier(q, ImVec2(0, 0), ImVec2(1, 0), ImVec2(2, 0), ImVec2(3, 0), samples);
        EXPECT_EQ(point.x, q.x);
        EXPECT_EQ(point.y, q.y);
        EXPECT_EQ(t, 0.0f);
        EXPECT_FLOAT_EQ(dist, std::sqrt(FLT_MAX));
    }
    // A curve of length zero is a point.
    const ImVec2 p(10, 10);
    ImVec2 point;
    float t = 0, dist = 0;
    std::tie(point, t, dist) = NodeGraph::ImProjectOnCubicBezier(ImVec2(12, 10), p, p, p, p, 100);
    EXPECT_NEAR(dist, 2.0f, 1e-4f);
    // Two samples at equal distance: the earlier one is kept.
    std::tie(point, t, dist) = NodeGraph::ImProjectOnCubicBezier(ImVec2(0, 5), ImVec2(-1, 0), ImVec2(-0.5f, 0), ImVec2(0.5f, 0), ImVec2(1, 0), 2);
    EXPECT_EQ(t, 0.0f);
    EXPECT_EQ(point.x, -1.0f);
    // Closest to the end point: t = 1 and no refinement beyond it.
    std::tie(point, t, dist) = NodeGraph::ImProjectOnCubicBezier(ImVec2(200, 0), ImVec2(0, 0), ImVec2(30, 0), ImVec2(60, 0), ImVec2(90, 0), 100);
    EXPECT_EQ(t, 1.0f);
    EXPECT_FLOAT_EQ(dist, 110.0f);
    // Refinement: on x = 90 t, three coarse samples find t = 0.5 (x = 45); the finer samples
    // every 0.05 around it find x = 54.
    std::tie(point, t, dist) = NodeGraph::ImProjectOnCubicBezier(ImVec2(52, 5), ImVec2(0, 0), ImVec2(30, 0), ImVec2(60, 0), ImVec2(90, 0), 3);
    EXPECT_NEAR(point.x, 54.0f, 1e-3f);
    EXPECT_NEAR(t, 0.6f, 1e-5f);
    EXPECT_NEAR(dist, std::sqrt(29.0f), 1e-4f);
}

TEST(Editor, DestructionReleasesEverything)
{
    std::weak_ptr<IntNode> a, b;
    std::weak_ptr<Link> link;
    const int before = NodeGraph::NodeEditor::instances();
    {
        EditorHost h;
        EXPECT_EQ(NodeGraph::NodeEditor::instances(), before + 1);
        auto sa = h.editor.addNode<IntNode>(ImVec2(10, 10));
        auto sb = h.editor.addNode<IntNode>(ImVec2(400, 10));
        h.step();
        h.link(out(*sa), in(*sb));
        a = sa;
        b = sb;
        link = in(*sb)->getLink();
        ASSERT_FALSE(link.expired());
    }
    EXPECT_TRUE(a.expired());
    EXPECT_TRUE(b.expired());
    EXPECT_TRUE(link.expired());
    EXPECT_EQ(NodeGraph::NodeEditor::instances(), before + 1);  // never decreased
}
