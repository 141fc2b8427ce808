// Nodes, pins and links in the editor, driven by real input events through the headless host.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "graph_kinds.h"
#include "harness.h"

using harness::EditorHost;
using harness::FloatNode;
using harness::IntNode;
using harness::SliderNode;
using NodeGraph::BaseNode;
using NodeGraph::NodeStyle;
using NodeGraph::Pin;
using NodeGraph::PinStyle;

namespace
{

// Screen points of a node, at zoom 1 and scroll (0, 0) where screen and grid coincide.
using harness::headerPoint;
using harness::bodyPoint;
ImVec2 emptyPoint() { return ImVec2(1000, 650); }

using harness::in;
using harness::out;

using harness::liveLinks;

} // namespace

TEST(Styles, DefaultsAndPresets)
{
    const NodeStyle n;
    EXPECT_EQ(n.bodyColor, 0xFF4B4037u);
    EXPECT_EQ(n.borderColor, 0x8029261Eu);
    EXPECT_EQ(n.selectedBorderColor, 0xFFCDBEAAu);
    EXPECT_FLOAT_EQ(n.titleColor.x, 233.0f / 255.0f);
    EXPECT_FLOAT_EQ(n.padding.x, 13.7f);
    EXPECT_FLOAT_EQ(n.padding.w, 2.0f);
    EXPECT_FLOAT_EQ(n.borderThickness, -1.35f);

    const struct
    {
        std::shared_ptr<NodeStyle> style;
        ImU32 header;
    } presets[] = {
        {NodeStyle::blue(), 0xFFAD8E47u},
        {NodeStyle::brown(), 0xFF5A86BFu},
        {NodeStyle::green(), 0xFF5DBF5Au},
    };
    for (const auto& p : presets)
    {
        EXPECT_EQ(p.style->headerColor, p.header);
        EXPECT_EQ(p.style->bodyColor, n.bodyColor);  // a preset changes only the header
        EXPECT_EQ(p.style.use_count(), 1);
    }
    EXPECT_NE(NodeStyle::blue(), NodeStyle::blue());  // each call makes a new object

    const PinStyle p;
    EXPECT_EQ(p.color, 0xFFB99B57u);
    EXPECT_EQ(p.decorationHoverColor, 0x46FF6464u);
    EXPECT_EQ(p.linkSelectedOutlineColor, 0xC8FF1450u);
    EXPECT_FLOAT_EQ(p.socketSpacing, 6.6f);
    EXPECT_EQ(PinStyle::blue()->socketHoverRadius, 4.67f);
}

TEST(Nodes, FactoryRegistersAndDrawsInStyle)
{
    EditorHost h;
    auto a = h.editor.addNode<harness::BareNode>(ImVec2(10, 10));
    auto b = h.editor.addNode<IntNode>(ImVec2(300, 200));
    b->setStyle(NodeStyle::green());
    h.step();

    ASSERT_EQ(h.editor.nodes().size(), 2u);
    for (const auto& n : {std::static_pointer_cast<BaseNode>(a), std::static_pointer_cast<BaseNode>(b)})
    {
        EXPECT_EQ(n->uid(), reinterpret_cast<uint64_t>(n.get()));
        EXPECT_EQ(h.editor.nodes().at(n->uid()), n);
        EXPECT_EQ(n->editor(), &h.editor);
    }
    EXPECT_EQ(a->style()->headerColor, NodeStyle::blue()->headerColor);  // no style of its own
    EXPECT_FLOAT_EQ(a->pos().x, 10.0f);

    // Header band and title in the style's colours, from the padded corner.
    const ImRect band = harness::boundsOfColor(h.host.drawData(), b->style()->headerColor);
    EXPECT_NEAR(band.Min.x, 300.0f - 13.7f + 0.5f, 0.01f);
    EXPECT_NEAR(band.Min.y, 200.0f - 6.0f + 0.5f, 0.01f);
    EXPECT_GT(harness::countColor(h.host.drawData(), ImGui::ColorConvertFloat4ToU32(b->style()->titleColor)), 0);
    // The input label sits at the left edge of the content.
    EXPECT_FLOAT_EQ(in(*b)->pos().x, 300.0f);
    EXPECT_GT(in(*b)->pos().y, 200.0f);
}

TEST(Nodes, OutputLabelsAlignOnTheTitleEndOrTheWidestLabel)
{
    EditorHost h;
    auto wide = h.editor.addNode<IntNode>(ImVec2(10, 10), "A title much wider than the pins");
    auto narrow = h.editor.addNode<IntNode>(ImVec2(10, 300), "T");
    narrow->addOUT<int>("a much longer output")->behaviour([] { return 0; });
    h.step();

    const float titleEnd = 10.0f + ImGui::CalcTextSize("A title much wider than the pins").x;
    EXPECT_NEAR(out(*wide)->pos().x + out(*wide)->size().x, titleEnd, 0.01f);

    Pin* shortOut = narrow->outs()[0].get();
    Pin* longOut = narrow->outs()[1].get();
    const float rightEdge = longOut->pos().x + longOut->size().x;
    EXPECT_GT(rightEdge, 10.0f + ImGui::CalcTextSize("T").x);
    EXPECT_NEAR(shortOut->pos().x + shortOut->size().x, rightEdge, 0.01f);
}

TEST(Nodes, ClickSelectionWithAndWithoutLeftCtrl)
{
    EditorHost h;
    auto a = h.editor.addNode<IntNode>(ImVec2(10, 10));
    auto b = h.editor.addNode<IntNode>(ImVec2(300, 10));
    auto c = h.editor.addNode<IntNode>(ImVec2(600, 10));
    h.step();

    h.click(bodyPoint(*a));
    EXPECT_TRUE(a->selected());
    EXPECT_FALSE(b->selected());

    h.click(bodyPoint(*b));  // an unselected node: only it
    EXPECT_FALSE(a->selected());
    EXPECT_TRUE(b->selected());

    h.host.ctrl(true);
    h.click(bodyPoint(*a));
    h.click(bodyPoint(*c));
    h.click(bodyPoint(*a));  // Ctrl never removes
    h.click(emptyPoint());   // and keeps every selection on empty canvas
    h.host.ctrl(false);
    EXPECT_TRUE(a->selected() && b->selected() && c->selected());

    h.click(bodyPoint(*b));  // a member of the selection keeps the whole selection
    EXPECT_TRUE(a->selected() && b->selected() && c->selected());

    h.click(emptyPoint());
    EXPECT_FALSE(a->selected() || b->selected() || c->selected());
    EXPECT_EQ(h.editor.hoveredNode(), nullptr);
}

TEST(Nodes, OverlappingNodesGiveOneClickToOneNode)
{
    EditorHost h;
    auto a = h.editor.addNode<IntNode>(ImVec2(10, 10));
    auto b = h.editor.addNode<IntNode>(ImVec2(10, 10));
    h.step();
    h.drag(headerPoint(*a), headerPoint(*a) + ImVec2(100, 50));
    EXPECT_NE(a->selected(), b->selected());
    EXPECT_NE(a->pos().x == 10.0f, b->pos().x == 10.0f);  // exactly one of them moved
}

TEST(Nodes, HeaderDragMovesEverySelectedNodeWithSnapping)
{
    EditorHost h;
    auto a = h.editor.addNode<IntNode>(ImVec2(10, 10));
    auto b = h.editor.addNode<IntNode>(ImVec2(300, 100));
    auto c = h.editor.addNode<IntNode>(ImVec2(600, 200));
    h.step();
    h.click(bodyPoint(*a));
    h.host.ctrl(true);
    h.click(bodyPoint(*b));
    h.host.ctrl(false);
    h.step();

    h.drag(headerPoint(*a), headerPoint(*a) + ImVec2(47, 23), ImGuiMouseButton_Left, 5);
    EXPECT_FLOAT_EQ(a->pos().x, 60.0f);  // 10 + 47 snapped to the next 10
    EXPECT_FLOAT_EQ(a->pos().y, 30.0f);
    // b followed from the frame after the grab, missing the first step's movement.
    EXPECT_EQ(std::fmod(b->pos().x, 10.0f), 0.0f);
    EXPECT_EQ(std::fmod(b->pos().y, 10.0f), 0.0f);
    EXPECT_GT(b->pos().x, 300.0f);
    EXPECT_GT(b->pos().y, 100.0f);
    EXPECT_FLOAT_EQ(c->pos().x, 600.0f);
    h.move(ImVec2(900, 500));  // released: nothing follows the mouse any more
    EXPECT_FALSE(h.editor.draggingNode());
    EXPECT_FLOAT_EQ(a->pos().x, 60.0f);

    // A drag that starts on the body selects without moving.
    const ImVec2 before = c->pos();
    h.drag(bodyPoint(*c), bodyPoint(*c) + ImVec2(80, 80));
    EXPECT_TRUE(c->selected());
    EXPECT_FLOAT_EQ(c->pos().x, before.x);
    EXPECT_FLOAT_EQ(c->pos().y, before.y);
}

TEST(Nodes, DeleteWaitsWhileAWidgetIsActive)
{
    EditorHost h;
    auto s = h.editor.addNode<SliderNode>(ImVec2(10, 10));
    h.step();
    h.click(bodyPoint(*s));
    ASSERT_TRUE(s->selected());

    // Grab the slider (right of the input label) and hold it.
    const ImVec2 slider(in(*s)->pos().x + in(*s)->size().x + 60, in(*s)->pos().y + in(*s)->size().y / 2);
    h.move(slider);
    h.host.mouseDown();
    h.step();
    h.press(ImGuiKey_Delete);
    EXPECT_EQ(h.editor.nodes().size(), 1u);
    h.host.mouseUp();
    h.step();

    std::weak_ptr<SliderNode> weak = s;
    s.reset();
    h.press(ImGuiKey_Delete);
    EXPECT_TRUE(h.editor.nodes().empty());
    EXPECT_TRUE(weak.expired());
}

// A host that still holds a deleted node sees that it was asked to go, and that it left.
TEST(Nodes, ADeletedNodeAHostHoldsStaysMarked)
{
    EditorHost h;
    auto s = h.editor.addNode<SliderNode>(ImVec2(10, 10));
    h.step();
    h.click(bodyPoint(*s));
    ASSERT_FALSE(s->toDelete());
    h.press(ImGuiKey_Delete);
    EXPECT_TRUE(h.editor.nodes().empty());
    EXPECT_TRUE(s->toDelete());
    EXPECT_EQ(s->editor(), nullptr);
}
// Each row drags from one pin to another; the pins decide.
TEST(Pins, LinkRules)
{
    enum Kind { Plain, SameNodeBit, Filter1, Filter3, Filter4, Float };
    // Upstream: links made before the drag, by node index (0 = a, 1 = b, 2 = c).
    struct Pre
    {
        int from, to;
    };
    struct Row
    {
        const char* what;
        Kind fromKind, toKind;
        bool sameNode, fromOutput, toInput;
        bool linked;
        std::vector<Pre> before = {};
    } rows[] = {
        {"output to input", Plain, Plain, false, true, true, true},
        {"input to output", Plain, Plain, false, false, false, true},
        {"output to output", Plain, Plain, false, true, false, false},
        {"input to input", Plain, Plain, false, false, true, false},
        {"same node without bit 2", Plain, Plain, true, true, true, false},
        {"same node with bit 2", SameNodeBit, SameNodeBit, true, true, true, true},
        {"disjoint filters", Filter1, Filter4, false, true, true, false},
        {"shared filter bit", Filter3, Filter1, false, true, true, true},
        {"zero filter accepts", Filter4, Plain, false, true, true, true},
        {"other value type", Float, Plain, false, true, true, false},
        {"closing a cycle of two", Plain, Plain, false, true, true, false, {{1, 0}}},
        {"closing a cycle of two, dragged from the input", Plain, Plain, false, false, false, false, {{0, 1}}},
        {"closing a cycle of three", Plain, Plain, false, true, true, false, {{1, 2}, {2, 0}}},
        {"a chain growing downstream", Plain, Plain, false, true, true, true, {{2, 0}}},
        {"a branch beside the new link", Plain, Plain, false, true, true, true, {{0, 2}}},
    };
    auto make = [](EditorHost& h, Kind k, ImVec2 pos) -> std::shared_ptr<BaseNode> {
        switch (k)
        {
        case SameNodeBit: return h.editor.addNode<IntNode>(pos, "S", 0, 2);
        case Filter1: return h.editor.addNode<IntNode>(pos, "F", 0, 1);
        case Filter3: return h.editor.addNode<IntNode>(pos, "F", 0, 3);
        case Filter4: return h.editor.addNode<IntNode>(pos, "F", 0, 4);
        case Float: return h.editor.addNode<FloatNode>(pos);
        default: return h.editor.addNode<IntNode>(pos);
        }
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        EditorHost h;
        auto a = make(h, r.fromKind, ImVec2(10, 10));
        auto b = r.sameNode ? a : make(h, r.toKind, ImVec2(400, 60));
        auto c = h.editor.addNode<IntNode>(ImVec2(200, 400));
        h.step();
        BaseNode* byIndex[] = {a.get(), b.get(), c.get()};
        for (const Pre& p : r.before)
            ASSERT_TRUE(h.editor.link(out(*byIndex[p.from]), in(*byIndex[p.to])));
        const int links = liveLinks(h.editor);
        Pin* from = r.fromOutput ? out(*a) : in(*a);
        Pin* to = r.toInput ? in(*b) : out(*b);
        h.link(from, to);
        EXPECT_EQ(liveLinks(h.editor), links + (r.linked ? 1 : 0));
        EXPECT_EQ(h.editor.dragOutPin(), nullptr);
        if (r.linked)
        {
            Pin* input = from->type() == NodeGraph::PinType_Input ? from : to;
            Pin* output = input == from ? to : from;
            auto link = input->getLink().lock();
            ASSERT_TRUE(link);
            EXPECT_EQ(link->left(), output);
            EXPECT_EQ(link->right(), input);
            EXPECT_TRUE(output->isConnected());
        }
    }
}

TEST(Pins, RelinkingRemovesAndMovesLinks)
{
    EditorHost h;
    auto a = h.editor.addNode<IntNode>(ImVec2(10, 10), "A", 1);
    auto b = h.editor.addNode<IntNode>(ImVec2(10, 200), "B", 2);
    auto c = h.editor.addNode<IntNode>(ImVec2(400, 100), "C");
    h.step();

    h.link(out(*a), in(*c));
    ASSERT_EQ(liveLinks(h.editor), 1);
    h.step();
    EXPECT_EQ(c->seen, 1);

    h.link(in(*c), out(*a));  // the same link again removes it
    EXPECT_EQ(liveLinks(h.editor), 0);
    EXPECT_FALSE(out(*a)->isConnected());
    EXPECT_FALSE(in(*c)->isConnected());
    h.step();
    EXPECT_EQ(c->seen, -1);  // the default value

    h.link(out(*a), in(*c));
    h.link(in(*c), out(*b));  // to another output: the link moves
    EXPECT_EQ(liveLinks(h.editor), 1);
    EXPECT_FALSE(out(*a)->isConnected());
    EXPECT_TRUE(out(*b)->isConnected());
    h.step(2);
    EXPECT_EQ(c->seen, 2);
}

TEST(Pins, DeletingAnOutputsNodeDisconnectsEveryInput)
{
    EditorHost h;
    auto src = h.editor.addNode<IntNode>(ImVec2(10, 10), "Src", 7);
    std::shared_ptr<IntNode> sinks[3] = {
        h.editor.addNode<IntNode>(ImVec2(400, 10)),
        h.editor.addNode<IntNode>(ImVec2(400, 150)),
        h.editor.addNode<IntNode>(ImVec2(400, 300)),
    };
    h.step();
    for (auto& s : sinks)
        h.link(out(*src), in(*s));
    h.step(2);
    ASSERT_EQ(liveLinks(h.editor), 3);
    for (auto& s : sinks)
        EXPECT_EQ(s->seen, 7);

    h.click(headerPoint(*src));
    src.reset();
    h.press(ImGuiKey_Delete);
    EXPECT_EQ(h.editor.nodes().size(), 3u);
    EXPECT_TRUE(h.editor.links().empty());  // purged at the end of the frame
    h.step();
    for (auto& s : sinks)
    {
        EXPECT_FALSE(in(*s)->isConnected());
        EXPECT_EQ(s->seen, -1);
    }
}

TEST(Pins, DestroyingTheInputSideReleasesItsLink)
{
    EditorHost h;
    auto src = h.editor.addNode<IntNode>(ImVec2(10, 10));
    auto dst = h.editor.addNode<IntNode>(ImVec2(400, 10));
    h.step();
    h.link(out(*src), in(*dst));
    ASSERT_TRUE(out(*src)->isConnected());
    h.click(headerPoint(*dst));
    dst.reset();
    h.press(ImGuiKey_Delete);
    EXPECT_FALSE(out(*src)->isConnected());
    EXPECT_EQ(liveLinks(h.editor), 0);
}

TEST(Pins, SocketsShowHoverAndConnection)
{
    EditorHost h;
    auto a = h.editor.addNode<IntNode>(ImVec2(10, 10));
    auto b = h.editor.addNode<IntNode>(ImVec2(400, 10));
    h.move(emptyPoint());
    Pin* i = in(*b);
    Pin* o = out(*a);
    // The socket centre sits 6.6 outside the label, centred vertically.
    EXPECT_FLOAT_EQ(i->pinPoint().x, i->pos().x - 6.6f);
    EXPECT_FLOAT_EQ(i->pinPoint().y, i->pos().y + i->size().y / 2);
    EXPECT_FLOAT_EQ(o->pinPoint().x, o->pos().x + o->size().x + 6.6f);

    out(*a)->style()->color = IM_COL32(1, 2, 3, 255);  // keep the link's colour apart from the socket's

    // Mean distance of a circle's solid vertices from its centre. The toolkit strokes an
    // outline at radius - 0.5, and a filled disc's fringe starts 0.5 inside its radius.
    auto radiusAt = [&](ImVec2 centre) {
        double sum = 0;
        int n = 0;
        for (const ImDrawVert& v : harness::vertices(h.host.drawData()))
            if (v.col == PinStyle().color && ImLengthSqr(v.pos - centre) < 49.0f)
            {
                sum += std::sqrt(ImLengthSqr(v.pos - centre));
                ++n;
            }
        return n ? sum / n : 0.0;
    };
    EXPECT_NEAR(radiusAt(i->pinPoint()), 4.0 - 0.5, 0.05);
    h.move(i->pinPoint() + ImVec2(3, 3));  // inside the 8 by 8 hover square
    EXPECT_EQ(h.editor.hoveredPin(), i);
    EXPECT_NEAR(radiusAt(i->pinPoint()), 4.67 - 0.5, 0.05);
    h.move(i->pos() + i->size() * 0.5f);  // over the label
    EXPECT_EQ(h.editor.hoveredPin(), i);
    EXPECT_NEAR(radiusAt(i->pinPoint()), 4.67 - 0.5, 0.05);
    // The label highlight: a translucent box 3 wider and 1 taller than the label on each side.
    const ImRect box = harness::boundsOfColor(h.host.drawData(), PinStyle().decorationHoverColor);
    EXPECT_NEAR(box.GetWidth(), i->size().x + 6.0f - 1.0f, 0.05f);  // solid vertices: 0.5 inside
    EXPECT_NEAR(box.GetHeight(), i->size().y + 2.0f - 1.0f, 0.05f);
    h.move(emptyPoint());
    EXPECT_EQ(harness::countColor(h.host.drawData(), PinStyle().decorationHoverColor), 0);

    h.link(o, i);
    h.move(emptyPoint());
    EXPECT_NEAR(radiusAt(i->pinPoint()), 3.7 - 0.5, 0.05);  // connected: a filled disc of 3.7
}

TEST(Links, DragReleasedOverEmptyCanvasLeavesNothing)
{
    EditorHost h;
    auto a = h.editor.addNode<IntNode>(ImVec2(10, 10));
    h.move(ImVec2(600, 400));
    const int idle = harness::countColor(h.host.drawData(), PinStyle().color);  // the two sockets
    const ImVec2 from = out(*a)->pinPoint();
    h.move(from);
    h.host.mouseDown();
    h.step();
    EXPECT_EQ(h.editor.dragOutPin(), out(*a));
    EXPECT_TRUE(a->selected());  // the click on the pin also went to its node
    h.move(ImVec2(600, 400));
    // The preview curve is drawn in the pin's colour while dragging.
    EXPECT_GT(harness::countColor(h.host.drawData(), PinStyle().color), idle + 20);
    h.host.mouseUp();
    h.step();
    EXPECT_EQ(h.editor.dragOutPin(), nullptr);
    h.step();
    EXPECT_TRUE(h.editor.links().empty());
    EXPECT_FALSE(out(*a)->isConnected());
    EXPECT_EQ(harness::countColor(h.host.drawData(), PinStyle().color), idle);  // the curve is gone
}
