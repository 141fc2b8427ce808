// The minimap: where and when it shows, what it draws, and how a click or drag in it moves the view
// while the canvas under it takes nothing.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>

#include <cmath>

#include "graph_kinds.h"
#include "harness.h"

using harness::EditorHost;
using harness::IntNode;
using NodeGraph::NodeStyle;

namespace
{

// Header colours of their own, so that each node's rectangle can be told apart in the draw data.
const ImU32 kLeftColor = IM_COL32(201, 11, 12, 255);
const ImU32 kRightColor = IM_COL32(13, 202, 14, 255);

struct MinimapHost : EditorHost
{
    MinimapHost()
    {
        left = editor.addNode<IntNode>(ImVec2(100, 100));
        right = editor.addNode<IntNode>(ImVec2(3000, 1500));
        left->setStyle(styled(kLeftColor));
        right->setStyle(styled(kRightColor));
        editor.showMinimap(true);
        move(ImVec2(640, 300));
        step(2);
    }
    static std::shared_ptr<NodeStyle> styled(ImU32 header)
    {
        auto s = NodeStyle::blue();
        s->headerColor = header;
        return s;
    }
    ImRect map() const
    {
        const ImVec4 r = editor.minimapRect();
        return ImRect(r.x, r.y, r.z, r.w);
    }
    // The box of the vertices in this colour inside the minimap.
    ImRect inMap(ImU32 color) const
    {
        ImRect box(ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX));
        const ImRect m = map();
        for (const ImDrawVert& v : harness::vertices(host.drawData()))
            if (v.col == color && m.Contains(v.pos))
                box.Add(v.pos);
        return box;
    }
    // The grid point at the centre of the visible canvas.
    ImVec2 viewCentre() const
    {
        const NodeGraph::ContainedContext& c = editor.context();
        return c.size() / (2.0f * c.scale()) - c.scroll();
    }
    std::shared_ptr<IntNode> left, right;
};

} // namespace

TEST(Minimap, ShowsOnlyWhenEnabledAndTheGraphDoesNotFit)
{
    MinimapHost h;
    // The right node lies far outside the 1280 x 720 view.
    ASSERT_TRUE(h.editor.minimapVisible());
    EXPECT_GT(harness::countColor(h.host.drawData(), NodeGraph::MinimapBackgroundColor), 0);

    h.editor.showMinimap(false);
    h.step();
    EXPECT_FALSE(h.editor.minimapVisible());
    EXPECT_EQ(harness::countColor(h.host.drawData(), NodeGraph::MinimapBackgroundColor), 0);

    // A canvas popup may open where the map lies: the map gives way while it is open.
    h.editor.showMinimap(true);
    h.editor.setRightClickPopUp([](NodeGraph::BaseNode*) { ImGui::MenuItem("Something"); });
    h.click(ImVec2(900, 500), ImGuiMouseButton_Right);
    EXPECT_FALSE(h.editor.minimapVisible());
    h.click(ImVec2(100, 650));  // away from the popup: it closes
    EXPECT_TRUE(h.editor.minimapVisible());
    h.editor.showMinimap(false);
    h.step();

    // Enabled again, but with the whole graph in view there is nothing to find (a node at x 10,
    // whose padding the canvas's edge cuts, counts as in view).
    h.editor.showMinimap(true);
    h.left->setPos(ImVec2(10, 10));
    h.right->setPos(ImVec2(600, 300));
    h.step(2);
    EXPECT_FALSE(h.editor.minimapVisible());
    EXPECT_EQ(harness::countColor(h.host.drawData(), NodeGraph::MinimapBackgroundColor), 0);
    // Panned so that part of the graph leaves the view, it comes back.
    h.editor.context().setView(1.0f, ImVec2(-400, 0));
    h.step();
    EXPECT_TRUE(h.editor.minimapVisible());

    // No nodes, no map.
    h.editor.removeNode(h.left->uid());
    h.editor.removeNode(h.right->uid());
    h.step();
    EXPECT_FALSE(h.editor.minimapVisible());
}

TEST(Minimap, DrawsEachNodeInItsHeaderColourAndTheViewAsAFrame)
{
    MinimapHost h;
    const ImRect map = h.map();
    // Bottom right by default, a fifth of the canvas.
    EXPECT_NEAR(map.Max.x, 1280.0f - 10.0f, 1.0f);
    EXPECT_NEAR(map.Max.y, 720.0f - 10.0f, 1.0f);
    EXPECT_NEAR(map.GetWidth(), 256.0f, 1.0f);

    const ImRect a = h.inMap(kLeftColor), b = h.inMap(kRightColor);
    ASSERT_LT(a.Min.x, a.Max.x);
    ASSERT_LT(b.Min.x, b.Max.x);
    // Laid out as on the grid: the right node right of and below the left one, both the same size.
    EXPECT_LT(a.Max.x, b.Min.x);
    EXPECT_LT(a.Max.y, b.Min.y);
    EXPECT_NEAR(a.GetWidth(), b.GetWidth(), 1.0f);
    EXPECT_NEAR(a.GetHeight(), b.GetHeight(), 1.0f);
    // The two nodes lie 2900 grid units apart; the map keeps the grid's proportions.
    const float perUnit = (b.Min.x - a.Min.x) / 2900.0f;
    EXPECT_NEAR((b.Min.y - a.Min.y) / 1400.0f, perUnit, 0.02f * perUnit);

    // The frame of the visible area starts at the grid's origin (the view at rest), the same
    // proportions as the canvas, and holds the left node.
    const ImRect view = h.inMap(NodeGraph::MinimapViewColor);
    ASSERT_LT(view.Min.x, view.Max.x);
    // (The outline's vertices reach a pixel beyond its line on each side.)
    EXPECT_NEAR(view.GetWidth(), 1280.0f * perUnit, 3.0f);
    EXPECT_NEAR(view.GetHeight(), 720.0f * perUnit, 3.0f);
    EXPECT_TRUE(view.Contains(a));
    EXPECT_FALSE(view.Overlaps(b));
}

TEST(Minimap, CornerAndSizeOptions)
{
    MinimapHost h;
    struct Case
    {
        NodeGraph::MinimapCorner corner;
        bool right, bottom;
    } cases[] = {
        {NodeGraph::MinimapCorner_BottomRight, true, true},
        {NodeGraph::MinimapCorner_BottomLeft, false, true},
        {NodeGraph::MinimapCorner_TopRight, true, false},
        {NodeGraph::MinimapCorner_TopLeft, false, false},
    };
    for (const Case& c : cases)
    {
        h.editor.setMinimapCorner(c.corner);
        h.step();
        const ImRect m = h.map();
        EXPECT_NEAR(c.right ? 1280.0f - m.Max.x : m.Min.x, 10.0f, 1.0f) << c.corner;
        EXPECT_NEAR(c.bottom ? 720.0f - m.Max.y : m.Min.y, 10.0f, 1.0f) << c.corner;
    }

    struct Size
    {
        float asked, kept;
    } sizes[] = {{0.3f, 0.3f}, {2.0f, NodeGraph::MinimapMaxSize}, {0.0f, NodeGraph::MinimapMinSize},
                 {-1.0f, NodeGraph::MinimapMinSize}, {NAN, NodeGraph::MinimapMinSize}, {INFINITY, NodeGraph::MinimapMinSize}};
    for (const Size& s : sizes)
    {
        h.editor.setMinimapSize(s.asked);
        EXPECT_FLOAT_EQ(h.editor.minimapSize(), s.kept) << s.asked;
    }
    h.editor.setMinimapSize(0.5f);
    h.step();
    EXPECT_NEAR(h.map().GetWidth(), 640.0f, 1.0f);
    EXPECT_NEAR(h.map().GetHeight(), 360.0f, 1.0f);
}

TEST(Minimap, AClickCentresTheViewThereAndADragFollows)
{
    MinimapHost h;
    h.left->setSelected(true);
    const ImRect b = h.inMap(kRightColor);
    ASSERT_LT(b.Min.x, b.Max.x);
    const float perUnit = b.GetWidth() / (h.right->size().x + 13.7f * 2.0f);

    h.click(b.GetCenter());
    // The right node's middle is now the view's middle, as closely as a map pixel tells.
    const ImVec2 want = h.right->pos() + h.right->size() * 0.5f;
    EXPECT_NEAR(h.viewCentre().x, want.x, 1.5f / perUnit);
    EXPECT_NEAR(h.viewCentre().y, want.y, 1.5f / perUnit);
    // The canvas under the map took nothing: the selection stands and no node is being dragged.
    EXPECT_TRUE(h.left->selected());
    EXPECT_FALSE(h.editor.interacting());
    // The map now spans the moved view as well: its scale is measured again.
    h.step();
    const float perUnitNow = h.inMap(kRightColor).GetWidth() / (h.right->size().x + 13.7f * 2.0f);

    // A drag keeps the point under the mouse in the middle of the view, at the scale the map had
    // when the press began.
    const ImRect m = h.map();
    const ImVec2 from = m.GetCenter(), to = m.GetCenter() + ImVec2(-60, -30);
    h.move(from);
    h.host.mouseDown();
    h.step();
    const ImVec2 atPress = h.viewCentre();
    h.move(to);
    EXPECT_NEAR(h.viewCentre().x - atPress.x, -60.0f / perUnitNow, 2.0f / perUnitNow);
    EXPECT_NEAR(h.viewCentre().y - atPress.y, -30.0f / perUnitNow, 2.0f / perUnitNow);
    h.host.mouseUp();
    h.step();
    // Released, the mouse moves freely again.
    const ImVec2 after = h.viewCentre();
    h.move(to + ImVec2(20, 10));
    EXPECT_EQ(h.viewCentre().x, after.x);
    EXPECT_EQ(h.viewCentre().y, after.y);
    EXPECT_TRUE(h.left->selected());
}

TEST(Minimap, TheCanvasUnderItTakesNoWheelNoPanAndNoHover)
{
    MinimapHost h;
    // A node under the map: the pointer over the map does not hover it.
    const ImRect m = h.map();
    h.right->setPos(h.editor.screen2grid(m.GetCenter()) - ImVec2(20, 20));
    h.left->setPos(ImVec2(-5000, 0));  // keeps the graph too big for the view
    h.step(2);
    ASSERT_TRUE(h.editor.minimapVisible());
    h.move(h.map().GetCenter());
    EXPECT_EQ(h.editor.hoveredNode(), nullptr);

    const float zoom = h.editor.context().scaleTarget();
    h.host.wheel(3.0f);
    h.step(3);
    EXPECT_EQ(h.editor.context().scaleTarget(), zoom);

    // A middle-button drag begun over the map does not pan the canvas.
    const ImVec2 scroll = h.editor.context().scroll();
    h.drag(h.map().GetCenter(), h.map().GetCenter() + ImVec2(-300, -200), ImGuiMouseButton_Middle);
    EXPECT_EQ(h.editor.context().scroll().x, scroll.x);
    EXPECT_EQ(h.editor.context().scroll().y, scroll.y);

    // A node drag begun on the canvas goes on over the map.
    h.left->setPos(ImVec2(200, 200));
    h.right->setPos(ImVec2(5000, 3000));
    h.step(2);
    ASSERT_TRUE(h.editor.minimapVisible());
    const ImVec2 start = h.left->pos();
    h.drag(h.toScreen(harness::headerPoint(*h.left)), h.map().GetCenter(), ImGuiMouseButton_Left, 8);
    EXPECT_GT(h.left->pos().x - start.x, 500.0f);
}

TEST(Minimap, ManyNodesSmallerThanAPixelShareOneDotEach)
{
    EditorHost h;
    h.editor.showMinimap(true);
    // 20,000 nodes on a 1000 x 20 lattice 200 units apart: each is far below a map pixel, and a
    // pixel holds several. The view looks at empty canvas, so no node is drawn under the map.
    for (int i = 0; i < 20000; ++i)
        h.editor.addNode<IntNode>(ImVec2((float)(i % 1000) * 200.0f, (float)(i / 1000) * 200.0f));
    h.editor.context().setView(1.0f, ImVec2(0.0f, -10000.0f));
    h.step(2);
    ASSERT_TRUE(h.editor.minimapVisible());
    const ImVec4 r = h.editor.minimapRect();
    const ImRect map(r.x, r.y, r.z, r.w);
    const ImU32 header = NodeStyle::blue()->headerColor;
    int inMap = 0;
    for (const ImDrawVert& v : harness::vertices(h.host.drawData()))
        inMap += v.col == header && map.Contains(v.pos);
    // Four vertices a dot, one dot per pixel the lattice covers on the map (about 250 x 5).
    EXPECT_GT(inMap, 0);
    EXPECT_EQ(inMap % 4, 0);
    EXPECT_LE(inMap / 4, 2000);
}

TEST(Minimap, OptionsAreKeptInTheHostsSettingsUnderTheEditorsName)
{
    std::string saved;
    {
        EditorHost h("MinimapSettingsA");
        NodeGraph::NodeEditor::registerSettings();
        ImGui::LoadIniSettingsFromMemory("");
        h.editor.showMinimap(true);
        h.step();
        h.editor.showMinimap(false);
        h.editor.setMinimapCorner(NodeGraph::MinimapCorner_TopLeft);
        h.editor.setMinimapSize(0.3f);
        h.step();
        // A change asks the host to save.
        EXPECT_GT(NodeGraph::ImGuiAccess::SettingsDirtyTimer(h.host.context()), 0.0f);
        saved = ImGui::SaveIniSettingsToMemory();
    }
    EXPECT_NE(saved.find("[NodeGraph][MinimapSettingsA]\nMinimap=0\nMinimapCorner=3\nMinimapSize=0.300\n"),
              std::string::npos)
        << saved;

    // Read back under another name, it is that editor's: the file wins over what the host set
    // before the first frame; lines that make no sense leave the option as it was.
    std::string text = saved;
    const std::string from = "[MinimapSettingsA]";
    text.replace(text.find(from), from.size(), "[MinimapSettingsB]");
    text += "[NodeGraph][MinimapSettingsC]\nMinimap=1\nMinimapCorner=9\nMinimapSize=nan\n";
    EditorHost b("MinimapSettingsB"), c("MinimapSettingsC");
    ImGui::SetCurrentContext(b.host.context());
    NodeGraph::NodeEditor::registerSettings();
    ImGui::LoadIniSettingsFromMemory(text.c_str());
    b.editor.showMinimap(true);
    b.step();
    EXPECT_FALSE(b.editor.minimapEnabled());
    EXPECT_EQ(b.editor.minimapCorner(), NodeGraph::MinimapCorner_TopLeft);
    EXPECT_FLOAT_EQ(b.editor.minimapSize(), 0.3f);
    ImGui::SetCurrentContext(c.host.context());
    NodeGraph::NodeEditor::registerSettings();
    ImGui::LoadIniSettingsFromMemory(text.c_str());
    c.step();
    EXPECT_TRUE(c.editor.minimapEnabled());
    EXPECT_EQ(c.editor.minimapCorner(), NodeGraph::MinimapCorner_BottomRight);
    EXPECT_FLOAT_EQ(c.editor.minimapSize(), NodeGraph::MinimapDefaultSize);
}

TEST(Minimap, AGraphAcrossTheWholeRangeStaysOnTheMapAndTheViewFinite)
{
    MinimapHost h;
    const float far = NodeGraph::kMaxGridCoordinate;
    h.left->setPos(ImVec2(-far, -far));
    h.right->setPos(ImVec2(far, far));
    h.step(2);
    ASSERT_TRUE(h.editor.minimapVisible());
    const ImRect map = h.map();
    for (ImU32 color : {kLeftColor, kRightColor})
    {
        const ImRect r = h.inMap(color);
        ASSERT_LT(r.Min.x, r.Max.x) << color;
    }
    // Every vertex drawn is finite, on the map or not.
    for (const ImDrawVert& v : harness::vertices(h.host.drawData()))
        ASSERT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y));
    // Clicks in the map's corners send the view to the ends of the range, no further.
    for (ImVec2 at : {map.Min + ImVec2(1, 1), map.Max - ImVec2(2, 2)})
    {
        h.click(at);
        const ImVec2 s = h.editor.context().scroll();
        EXPECT_TRUE(std::isfinite(s.x) && std::isfinite(s.y));
        EXPECT_LE(std::fabs(s.x), far);
        EXPECT_LE(std::fabs(s.y), far);
    }
    // A node moved far beyond what the map measured in the last frame still lands on it.
    h.left->setPos(ImVec2(0, 0));
    h.right->setPos(ImVec2(3000, 1500));
    h.step(2);
    h.right->setPos(ImVec2(far, far));
    h.step();
    const ImRect r = h.inMap(kRightColor);
    EXPECT_TRUE(h.map().Contains(r)) << r.Min.x << "," << r.Min.y;
}
