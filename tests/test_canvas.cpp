// The zoomable canvas and the editor's grid and coordinate conversions, driven by real input events.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>

#include <cmath>

#include "graph_kinds.h"
#include "harness.h"

using harness::EditorHost;
using NodeGraph::GridStyle;

namespace
{

// Mouse, wheel and key events go into an EditorHost, frames are stepped, and the drawn vertices,
// scroll, scale and coordinate conversions are compared with values worked out by hand. Events
// queued on h.host take effect once h.step() runs a frame, and a zoom is spread over several
// frames unless smoothing is off, hence the long runs of steps before a scale is checked. The
// helpers at the top recover line positions from vertices for the grid test. Every test builds its
// own host, so no canvas state carries over.
struct Lines
{
    std::vector<float> vertical;    // x of each vertical line
    std::vector<float> horizontal;  // y of each horizontal line
};

// One-pixel lines are drawn as textured quads of four vertices around the line's centre, which
// is offset by half a pixel.
Lines linesOfColor(const ImDrawData* data, ImU32 color)
{
    // Filtering keeps the draw order, so the four vertices of a line stay adjacent. This holds
    // only while nothing else is drawn in the same colour.
    std::vector<ImDrawVert> vs;
    for (const ImDrawVert& v : harness::vertices(data))
        if (v.col == color)
            vs.push_back(v);
    Lines out;
    // Only full groups of four are read. Writing i + 3 on the left also avoids the unsigned
    // wraparound that size() - 3 would give for an empty list.
    for (size_t i = 0; i + 3 < vs.size(); i += 4)
    {
        // Starts as an empty rectangle on the first vertex and grows to hold the other three.
        ImRect r(vs[i].pos, vs[i].pos);
        for (size_t k = 1; k < 4; ++k)
            r.Add(vs[i + k].pos);
        // A quad taller than wide is a vertical line. Taking off 0.5 undoes the half-pixel offset:
        // a centre at 50.5 is reported as 50.
        if (r.GetHeight() > r.GetWidth())
            out.vertical.push_back(r.GetCenter().x - 0.5f);
        else
            out.horizontal.push_back(r.GetCenter().y - 0.5f);
    }
    return out;
}

// Includes start but not extent: (0, 50, 1280) gives 0, 50, ... 1250, which is 26 lines. The step
// must be positive or the loop does not end as intended.
std::vector<float> expectedLines(float start, float step, float extent)
{
    std::vector<float> v;
    for (float x = start; x < extent; x += step)
        v.push_back(x);
    return v;
}

void expectNear(const std::vector<float>& got, const std::vector<float>& want)
{
    // A failed ASSERT leaves only this helper, which keeps the indexing below in range; the
    // calling test carries on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 0.01f) << "line " << i;
}

} // namespace

TEST(Grid, LinesFollowTheScroll)
{
    EditorHost h;
    h.step();
    const GridStyle g;
    Lines major = linesOfColor(h.host.drawData(), g.gridColor);
    Lines minor = linesOfColor(h.host.drawData(), g.subGridColor);
    expectNear(major.vertical, expectedLines(0, 50, 1280));
    expectNear(major.horizontal, expectedLines(0, 50, 720));
    expectNear(minor.vertical, expectedLines(0, 10, 1280));
    expectNear(minor.horizontal, expectedLines(0, 10, 720));
    // ...and the lines on the left and top edges are not clipped away.
    int gridCommands = 0;
    for (const ImDrawList* list : h.host.drawData()->CmdLists)
        for (const ImDrawCmd& cmd : list->CmdBuffer)
            for (unsigned i = 0; i < cmd.ElemCount; ++i)
                if (list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + i]].col == g.gridColor)
                {
                    // Each command is counted and checked once, at its first vertex in the grid
                    // colour; the break then moves on to the next command.
                    ++gridCommands;
                    EXPECT_LE(cmd.ClipRect.x, 0.0f);
                    EXPECT_LE(cmd.ClipRect.y, 0.0f);
                    break;
                }
    // Without a match the clip checks above would never have run, and the test would pass for
    // nothing.
    EXPECT_GT(gridCommands, 0);

    // Pan 7 units left: the remainder keeps the scroll's sign, so the first line starts outside.
    h.drag(ImVec2(300, 300), ImVec2(293, 300), ImGuiMouseButton_Middle, 1);
    EXPECT_FLOAT_EQ(h.editor.context().scroll().x, -7.0f);
    EXPECT_FLOAT_EQ(h.editor.context().scroll().y, 0.0f);
    major = linesOfColor(h.host.drawData(), g.gridColor);
    minor = linesOfColor(h.host.drawData(), g.subGridColor);
    expectNear(major.vertical, expectedLines(-7, 50, 1280));
    expectNear(minor.vertical, expectedLines(-7, 10, 1280));
    // Entry 0 is the line at -7, outside the view; the next one lies at -7 + 50 = 43.
    EXPECT_NEAR(major.vertical[1], 43.0f, 0.01f);
    expectNear(major.horizontal, expectedLines(0, 50, 720));
}

TEST(Canvas, ConversionsAndNodePlacementAtZoomOneAndHalf)
{
    EditorHost h;
    auto node = h.editor.addNode<harness::BareNode>(ImVec2(10, 10));
    const NodeGraph::NodeStyle& style = *node->style();
    h.move(ImVec2(2, 2));

    for (float zoom : {1.0f, 0.5f})
    {
        if (zoom != 1.0f)
        {
            // Five notches down at 0.1 each take the zoom from 1.0 to 0.5, and the steps that
            // follow let the smoothing finish.
            h.host.wheel(-5.0f);
            h.step(40);
        }
        const NodeGraph::ContainedContext& c = h.editor.context();
        ASSERT_FLOAT_EQ(c.scale(), zoom);
        const ImVec2 scroll = c.scroll();  // zooming around the mouse moved it a little

        // Outside the canvas context: host screen = origin + (grid + scroll) * zoom, and back.
        const ImVec2 g(37.0f, -12.0f);
        const ImVec2 s = h.editor.grid2screen(g);
        // With origin and scroll at zero, (37, -12) would land on (37, -12) at zoom 1 and on
        // (18.5, -6) at zoom 0.5.
        EXPECT_FLOAT_EQ(s.x, c.origin().x + (g.x + scroll.x) * zoom);
        EXPECT_FLOAT_EQ(s.y, c.origin().y + (g.y + scroll.y) * zoom);
        const ImVec2 back = h.editor.screen2grid(s);
        EXPECT_FLOAT_EQ(back.x, g.x);
        EXPECT_FLOAT_EQ(back.y, g.y);

        // The header band starts at the node's content corner minus the padding, scaled; its
        // solid vertices sit half a canvas unit inside the anti-aliasing fringe.
        const ImRect header = harness::boundsOfColor(h.host.drawData(), style.headerColor);
        // 10 is the node's position given to addNode. The half unit is added before scaling, so it
        // shrinks to a quarter pixel at zoom 0.5.
        EXPECT_NEAR(header.Min.x, c.origin().x + (10.0f - style.padding.x + scroll.x + 0.5f) * zoom, 0.01f);
        EXPECT_NEAR(header.Min.y, c.origin().y + (10.0f - style.padding.y + scroll.y + 0.5f) * zoom, 0.01f);
    }
}

TEST(Canvas, ConversionsInsideTheInnerContextUseTheScrollOnly)
{
    EditorHost h;
    h.drag(ImVec2(400, 400), ImVec2(430, 380), ImGuiMouseButton_Middle, 2);
    const ImVec2 scroll = h.editor.context().scroll();
    ASSERT_FLOAT_EQ(scroll.x, 30.0f);
    ASSERT_FLOAT_EQ(scroll.y, -20.0f);
    ImVec2 inner(0, 0), back(0, 0);
    h.host.frame([&] {
        // The conversions depend on whether the canvas context is active, so both calls must sit
        // between begin and end, inside a host frame. The results are kept and checked afterwards.
        h.editor.context().begin();
        inner = h.editor.grid2screen(ImVec2(5, 5));
        back = h.editor.screen2grid(inner);
        h.editor.context().end();
    });
    // Neither origin nor zoom enters here: 5 + 30 = 35 and 5 - 20 = -15.
    EXPECT_FLOAT_EQ(inner.x, 35.0f);
    EXPECT_FLOAT_EQ(inner.y, -15.0f);
    EXPECT_FLOAT_EQ(back.x, 5.0f);
    EXPECT_FLOAT_EQ(back.y, 5.0f);
}

TEST(Canvas, OneWheelNotchReachesTheTargetInTheSixteenthFrameAroundTheMouse)
{
    EditorHost h;
    const ImVec2 mouse(420, 260);
    h.move(mouse);
    // Taken before the wheel turns. Zooming around the mouse means this grid point stays under the
    // cursor in every intermediate frame, not just at the end.
    const ImVec2 gridUnderMouse = h.editor.screen2grid(mouse);

    h.host.wheel(1.0f);
    for (int frame = 1; frame <= 16; ++frame)
    {
        h.step();
        // The target changes in the first frame, while the scale catches up over the following
        // ones.
        EXPECT_FLOAT_EQ(h.editor.context().scaleTarget(), 1.1f);
        if (frame < 16)
        {
            EXPECT_NE(h.editor.context().scale(), 1.1f) << "frame " << frame;
        }
        const ImVec2 g = h.editor.screen2grid(mouse);
        EXPECT_NEAR(g.x, gridUnderMouse.x, 1e-3f) << "frame " << frame;
        EXPECT_NEAR(g.y, gridUnderMouse.y, 1e-3f) << "frame " << frame;
    }
    // An exact comparison on purpose: the scale must arrive at the target value, not merely come
    // close to it.
    EXPECT_EQ(h.editor.context().scale(), 1.1f);
}

TEST(Canvas, ZoomStaysWithinItsLimitsAndResetsWithR)
{
    EditorHost h;
    h.move(ImVec2(640, 360));
    // Thirty notches would lead to 1 + 3 = 4, so the upper limit of 2 has to cut in; the -50
    // further down does the same for the lower limit.
    h.host.wheel(30.0f);
    h.step(60);
    EXPECT_FLOAT_EQ(h.editor.context().scaleTarget(), 2.0f);
    EXPECT_FLOAT_EQ(h.editor.context().scale(), 2.0f);
    h.host.wheel(-50.0f);
    h.step(60);
    EXPECT_FLOAT_EQ(h.editor.context().scaleTarget(), 0.3f);
    EXPECT_FLOAT_EQ(h.editor.context().scale(), 0.3f);

    // R acts wherever the mouse is, even outside the application's canvas.
    h.move(ImVec2(5000, 5000));
    h.press(ImGuiKey_R);
    EXPECT_FLOAT_EQ(h.editor.context().scaleTarget(), 1.0f);
    h.step(40);
    EXPECT_FLOAT_EQ(h.editor.context().scale(), 1.0f);
}

TEST(Canvas, ZoomJumpsAtOnceWithoutSmoothing)
{
    EditorHost h;
    h.editor.context().config().zoomSmoothness = 0.0f;
    const ImVec2 mouse(300, 200);
    h.move(mouse);
    const ImVec2 g = h.editor.screen2grid(mouse);
    // Two notches at 0.1 each make 1.2, reached after a single step because smoothing is off.
    h.host.wheel(2.0f);
    h.step();
    EXPECT_FLOAT_EQ(h.editor.context().scale(), 1.2f);
    EXPECT_NEAR(h.editor.screen2grid(mouse).x, g.x, 1e-3f);
    EXPECT_NEAR(h.editor.screen2grid(mouse).y, g.y, 1e-3f);
}

TEST(Canvas, PanFollowsTheMouseOneToOneOnlyOverTheCanvas)
{
    EditorHost h;
    h.editor.context().config().size = ImVec2(600, 400);  // leave host space outside the canvas
    h.step();

    for (float zoom : {1.0f, 2.0f})
    {
        if (zoom != 1.0f)
        {
            h.move(ImVec2(300, 200));
            h.host.wheel(10.0f);
            h.step(40);
            ASSERT_FLOAT_EQ(h.editor.context().scale(), zoom);
        }
        // The pan is measured on screen, not in scroll units, since at zoom 2 a drag of 60 pixels
        // changes the scroll by only 30.
        const ImVec2 probe = h.editor.grid2screen(ImVec2(0, 0));
        h.drag(ImVec2(200, 150), ImVec2(260, 110), ImGuiMouseButton_Middle, 3);
        const ImVec2 moved = h.editor.grid2screen(ImVec2(0, 0));
        EXPECT_NEAR(moved.x - probe.x, 60.0f, 1e-3f);
        EXPECT_NEAR(moved.y - probe.y, -40.0f, 1e-3f);
    }

    // Outside the canvas neither the middle button nor the wheel acts.
    const ImVec2 scroll = h.editor.context().scroll();
    // The drag starts and ends beyond the 600 by 400 canvas on both axes.
    h.drag(ImVec2(900, 600), ImVec2(950, 650), ImGuiMouseButton_Middle, 2);
    h.host.wheel(-3.0f);
    h.step();
    EXPECT_EQ(h.editor.context().scroll().x, scroll.x);
    EXPECT_EQ(h.editor.context().scroll().y, scroll.y);
    // Still the 2.0 left by the second pass of the loop.
    EXPECT_FLOAT_EQ(h.editor.context().scaleTarget(), 2.0f);
}

TEST(Canvas, InnerPopupBlocksZoomAndPan)
{
    EditorHost h;
    h.editor.setRightClickPopUp([](NodeGraph::BaseNode*) { ImGui::Text("popup content"); });
    h.click(ImVec2(300, 300), ImGuiMouseButton_Right);
    h.move(ImVec2(310, 305));  // over the popup, which opens at the mouse
    // Confirms that the popup is really open, and in the inner context, before anything is
    // concluded from the blocked gestures.
    ASSERT_EQ(h.editor.context().innerContext()->OpenPopupStack.Size, 1);
    const ImVec2 scroll = h.editor.context().scroll();
    h.host.wheel(2.0f);
    h.step();
    h.drag(ImVec2(310, 305), ImVec2(330, 320), ImGuiMouseButton_Middle, 2);  // stays on the popup
    EXPECT_FALSE(h.editor.context().hovered());
    EXPECT_FLOAT_EQ(h.editor.context().scaleTarget(), 1.0f);
    EXPECT_EQ(h.editor.context().scroll().x, scroll.x);
    EXPECT_EQ(h.editor.context().scroll().y, scroll.y);

    // Away from the popup the same gestures act again.
    h.move(ImVec2(800, 600));
    EXPECT_TRUE(h.editor.context().hovered());
}

TEST(Canvas, UnavailableMouseKeepsTheScrollFinite)
{
    EditorHost h;
    h.move(ImVec2(500, 300));
    h.host.wheel(5.0f);
    h.step();
    // The mouse leaves while the zoom is still under way. Dear ImGui stores a missing mouse as
    // -FLT_MAX, and zooming around that point would ruin the scroll.
    h.host.mouseLeave();
    h.step(40);
    const NodeGraph::ContainedContext& c = h.editor.context();
    EXPECT_FLOAT_EQ(c.scale(), 1.5f);
    EXPECT_TRUE(std::isfinite(c.scroll().x));
    EXPECT_TRUE(std::isfinite(c.scroll().y));
    // Also catches a scroll that is finite but absurdly large.
    EXPECT_LT(std::fabs(c.scroll().x), 10000.0f);
}

TEST(Canvas, InnerContextSharesFontsWritesNoSettingsAndFollowsHostTime)
{
    EditorHost h;
    EXPECT_EQ(h.editor.context().innerContext(), nullptr);  // created lazily
    h.host.context()->IO.DeltaTime = 0.25f;
    h.step();
    ImGuiContext* inner = h.editor.context().innerContext();
    ASSERT_NE(inner, nullptr);
    // A null name turns off Dear ImGui's own loading and saving of settings for this context.
    EXPECT_EQ(inner->IO.IniFilename, nullptr);
    // Sharing one atlas keeps the glyph texture coordinates of the inner draw data valid for the
    // host's font texture.
    EXPECT_EQ(inner->IO.Fonts, h.host.context()->IO.Fonts);
    EXPECT_FLOAT_EQ(inner->IO.DeltaTime, 0.25f);
    // The editor must hand the host's context back, or the application's next ImGui calls would go
    // to the inner one.
    EXPECT_EQ(ImGui::GetCurrentContext(), h.host.context());
    h.step();
    EXPECT_EQ(h.editor.context().innerContext(), inner);  // reused, not rebuilt
}

TEST(Canvas, MouseEventsReachTheInnerContextInCanvasCoordinates)
{
    EditorHost h;
    h.move(ImVec2(640, 360));
    h.host.wheel(-5.0f);
    h.step(40);
    ASSERT_FLOAT_EQ(h.editor.context().scale(), 0.5f);
    const ImVec2 screen(300, 200);
    h.move(screen);
    const NodeGraph::ContainedContext& c = h.editor.context();
    const ImVec2 innerMouse = h.editor.context().innerContext()->IO.MousePos;
    // With the origin at zero, x = 300 at zoom 0.5 becomes 600. The scroll takes no part, and the
    // tolerance of one unit allows for rounding to whole units.
    EXPECT_NEAR(innerMouse.x, std::floor((screen.x - c.origin().x) / c.scale()), 1.0f);
    EXPECT_NEAR(innerMouse.y, std::floor((screen.y - c.origin().y) / c.scale()), 1.0f);

    h.host.mouseLeave();
    h.step();
    // A missing mouse has to arrive as missing; scaled like an ordinary position, it could pass
    // for a real one.
    EXPECT_FALSE(ImGui::IsMousePosValid(&h.editor.context().innerContext()->IO.MousePos));
}
