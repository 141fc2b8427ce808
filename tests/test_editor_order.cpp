// Drawing order, hit order, host windows over the canvas, drags from the press, deletion in the
// middle of a gesture, and framing the graph: all through real input events in the headless host.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "graph_kinds.h"
#include "harness.h"

using harness::EditorHost;
using harness::IntNode;
using NodeGraph::BaseNode;
using NodeGraph::NodeStyle;
using NodeGraph::Pin;

namespace
{

using harness::in;
using harness::out;
using harness::headerPoint;

// Colours in the order the renderer draws them: the index buffer, command by command.
std::vector<ImU32> drawnColours(const ImDrawData* data)
{
    std::vector<ImU32> out;
    for (const ImDrawList* list : data->CmdLists)
        for (const ImDrawCmd& cmd : list->CmdBuffer)
            for (unsigned int e = 0; e < cmd.ElemCount; ++e)
                out.push_back(list->VtxBuffer[(int)(cmd.VtxOffset + list->IdxBuffer[(int)(cmd.IdxOffset + e)])].col);
    return out;
}

// First and last place at which a colour is drawn; (-1, -1) when it is not.
std::pair<long, long> drawSpan(const std::vector<ImU32>& seq, ImU32 colour)
{
    long first = -1, last = -1;
    for (size_t i = 0; i < seq.size(); ++i)
        if (seq[i] == colour)
        {
            if (first < 0)
                first = (long)i;
            last = (long)i;
        }
    return {first, last};
}

std::shared_ptr<NodeStyle> styleWith(ImU32 body, ImU32 header, ImU32 title)
{
    auto s = NodeStyle::blue();
    s->bodyColor = body;
    s->headerColor = header;
    s->titleColor = ImGui::ColorConvertU32ToFloat4(title);
    return s;
}

// An editor whose host frame also draws something over the canvas after the editor.
struct HostOverlay : EditorHost
{
    void frame() { host.frame([this] { editor.update(); if (overlay) overlay(); }); }
    void move(ImVec2 p) { host.mouseMove(p); frame(); }
    void click(ImVec2 p)
    {
        move(p);
        host.mouseDown();
        frame();
        host.mouseUp();
        frame();
    }
    std::function<void()> overlay;
};

} // namespace

// Two overlapping nodes: each is drawn whole over the one below it, the click goes to the one on
// top, a clicked node comes to the front, and links stay over every node.
TEST(ZOrder, NodesDrawWholeInOrderAndTheTopOneTakesTheClick)
{
    EditorHost h;
    const ImU32 bodyA = IM_COL32(200, 1, 1, 255), titleA = IM_COL32(201, 2, 2, 255);
    const ImU32 bodyB = IM_COL32(1, 200, 1, 255), titleB = IM_COL32(2, 201, 2, 255);
    auto a = h.editor.addNode<IntNode>(ImVec2(100, 100), "A node title");
    auto b = h.editor.addNode<IntNode>(ImVec2(130, 110), "B node title");  // added later: on top
    auto c = h.editor.addNode<IntNode>(ImVec2(500, 300), "C");
    a->setStyle(styleWith(bodyA, IM_COL32(202, 3, 3, 255), titleA));
    b->setStyle(styleWith(bodyB, IM_COL32(3, 202, 3, 255), titleB));
    const ImU32 linkColour = IM_COL32(9, 9, 250, 255);
    out(*a)->style()->color = linkColour;
    h.step();
    ASSERT_TRUE(h.editor.link(out(*a), in(*c)));
    h.move(ImVec2(900, 650));

    auto seq = drawnColours(h.host.drawData());
    EXPECT_LT(drawSpan(seq, titleA).second, drawSpan(seq, bodyB).first) << "A's title shows through B";
    // (The output socket has the link's colour and lies in A.)
    EXPECT_GT(drawSpan(seq, linkColour).second, drawSpan(seq, titleB).second) << "links lie over the nodes";

    // A point on both nodes: B, drawn on top, gets the click.
    const ImVec2 both = b->pos() + ImVec2(5, b->size().y / 2);
    ASSERT_LT(both.x, a->pos().x + a->size().x);
    ASSERT_LT(both.y, a->pos().y + a->size().y);
    h.click(both);
    EXPECT_TRUE(b->selected());
    EXPECT_FALSE(a->selected());
    EXPECT_EQ(h.editor.hoveredNode(), b.get());

    // A point on A only brings A to the front: now A is drawn over B.
    h.click(a->pos() + ImVec2(2, a->size().y / 2));
    EXPECT_TRUE(a->selected());
    EXPECT_EQ(h.editor.zOrder().back(), a.get());
    h.move(ImVec2(900, 650));
    seq = drawnColours(h.host.drawData());
    EXPECT_LT(drawSpan(seq, titleB).second, drawSpan(seq, bodyA).first);
    EXPECT_GT(drawSpan(seq, linkColour).second, drawSpan(seq, titleA).second);

    // The same point on both now selects A, and a header drag there moves only A.
    const ImVec2 bBefore = b->pos();
    h.drag(both, both + ImVec2(0, 60));
    EXPECT_TRUE(a->selected());
    EXPECT_FALSE(b->selected());
    EXPECT_FLOAT_EQ(b->pos().x, bBefore.x);
    EXPECT_FLOAT_EQ(b->pos().y, bBefore.y);
}

// A socket of the node underneath, covered by the node on top, does not start a link drag.
TEST(ZOrder, CoveredSocketsAndWidgetsTakeNoInput)
{
    EditorHost h;
    auto s = h.editor.addNode<harness::SliderNode>(ImVec2(100, 100));
    h.step();
    auto top = h.editor.addNode<IntNode>(ImVec2(60, 110), "A wide title over the slider");
    h.step(2);
    const ImVec2 socket = in(*s)->pinPoint();
    const ImVec2 slider(in(*s)->pos().x + in(*s)->size().x + 40, in(*s)->pos().y + in(*s)->size().y / 2);
    ASSERT_LT(slider.x, top->pos().x + top->size().x);
    h.move(socket);
    EXPECT_NE(h.editor.hoveredPin(), in(*s));
    h.drag(slider, slider + ImVec2(80, 0));
    EXPECT_EQ(s->value, 0) << "the covered slider moved";
    EXPECT_TRUE(top->selected());
}

// A host window and a host popup over a node keep the node's clicks, drags and the wheel.
TEST(HostOverlay, MenuOverTheCanvasKeepsButtonsAndWheel)
{
    HostOverlay h;
    auto a = h.editor.addNode<IntNode>(ImVec2(100, 100), "Exposure");
    h.frame();
    int clicks = 0;
    h.overlay = [&] {
        ImGui::SetNextWindowPos(ImVec2(80, 90));
        ImGui::SetNextWindowSize(ImVec2(200, 120));
        ImGui::Begin("Add", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        if (ImGui::Button("Exposure", ImVec2(180, 100)))
            ++clicks;
        ImGui::End();
    };
    h.frame();
    const ImVec2 onBoth = headerPoint(*a) + ImVec2(10, 0);
    h.click(onBoth);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(a->selected());

    // A press on the window, dragged out over the canvas, moves nothing.
    const ImVec2 before = a->pos();
    h.move(onBoth);
    h.host.mouseDown();
    h.frame();
    for (int i = 1; i <= 4; ++i)
        h.move(onBoth + ImVec2(0, 40.0f * (float)i));
    EXPECT_FALSE(h.editor.draggingNode());
    EXPECT_FLOAT_EQ(a->pos().y, before.y);
    h.host.mouseUp();
    h.frame();

    h.move(onBoth);
    h.host.wheel(3.0f);
    h.frame();
    EXPECT_FLOAT_EQ(h.editor.context().scaleTarget(), 1.0f);

    // A host popup (the "Add" menu) open elsewhere: the click that closes it reaches nothing.
    bool open = true;
    h.overlay = [&] {
        if (open)
        {
            ImGui::OpenPopup("AddMenu");
            open = false;
        }
        ImGui::SetNextWindowPos(ImVec2(700, 500));
        if (ImGui::BeginPopup("AddMenu"))
        {
            ImGui::MenuItem("Simple Brightness");
            ImGui::EndPopup();
        }
    };
    h.frame();
    h.frame();
    h.click(headerPoint(*a));
    EXPECT_FALSE(a->selected());
    EXPECT_FALSE(h.editor.dragOutPin());

    // With nothing over it the canvas works as before.
    h.overlay = nullptr;
    h.click(headerPoint(*a));
    EXPECT_TRUE(a->selected());
}

// Keys typed into a host popup (a file dialog's name field) stay there: Delete does not also
// delete the selected node, and the canvas gets no text. Once the popup closes, keys work again.
TEST(HostWindows, KeysTypedIntoAHostPopupStayThere)
{
    HostOverlay h;
    auto a = h.editor.addNode<IntNode>(ImVec2(100, 100));
    h.frame();
    h.click(headerPoint(*a));
    ASSERT_TRUE(a->selected());
    std::weak_ptr<IntNode> node = a;
    a.reset();

    bool open = true, showing = true;
    char name[32] = "";
    h.overlay = [&] {
        if (open)
        {
            ImGui::OpenPopup("Save As");
            open = false;
        }
        ImGui::SetNextWindowPos(ImVec2(700, 500));
        if (ImGui::BeginPopupModal("Save As", nullptr, ImGuiWindowFlags_AlwaysAutoResize))
        {
            if (ImGui::IsWindowAppearing())
                ImGui::SetKeyboardFocusHere();
            ImGui::InputText("name", name, sizeof name);
            if (!showing)
                ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
    };
    h.frame();
    h.frame();
    h.host.text("out");
    h.frame();
    h.host.keyDown(ImGuiKey_Delete);
    h.frame();
    h.host.keyUp(ImGuiKey_Delete);
    h.frame();
    EXPECT_FALSE(node.expired()) << "Delete in the popup deleted the selected node";
    EXPECT_STREQ(name, "out");
    EXPECT_TRUE(h.editor.context().keysBlocked());

    showing = false;
    h.frame();
    h.overlay = nullptr;
    h.frame();
    h.frame();  // the host's text field lets go of the keyboard a frame after the popup closes
    EXPECT_FALSE(h.editor.context().keysBlocked());
    h.host.keyDown(ImGuiKey_Delete);
    h.frame();
    h.host.keyUp(ImGuiKey_Delete);
    h.frame();
    EXPECT_TRUE(node.expired()) << "Delete on the canvas no longer works after the popup";
}

// A press that comes with a fast move: the node does not jump by the move; it stays under the
// pointer where it was grabbed, and the selected nodes that follow move exactly as far.
TEST(Drag, MovesFromThePressPositionAndFollowersMoveAsFar)
{
    EditorHost h;
    auto a = h.editor.addNode<IntNode>(ImVec2(100, 100));
    auto b = h.editor.addNode<IntNode>(ImVec2(400, 300));
    h.step();
    b->setSelected(true);
    a->setSelected(true);
    h.move(ImVec2(900, 650));

    const ImVec2 grab = headerPoint(*a) + ImVec2(4, 1);
    h.host.mouseMove(grab);  // 100 px and more in the press frame
    h.host.mouseDown();
    h.step();
    h.step();  // the trickled press
    EXPECT_FLOAT_EQ(a->pos().x, 100.0f);
    EXPECT_FLOAT_EQ(a->pos().y, 100.0f);

    for (int i = 1; i <= 5; ++i)
        h.move(grab + ImVec2(30.0f * (float)i, 20.0f * (float)i));
    h.host.mouseUp();
    h.step();
    EXPECT_FLOAT_EQ(a->pos().x, 250.0f);
    EXPECT_FLOAT_EQ(a->pos().y, 200.0f);
    EXPECT_FLOAT_EQ(b->pos().x - a->pos().x, 300.0f) << "the follower moved by another amount";
    EXPECT_FLOAT_EQ(b->pos().y - a->pos().y, 200.0f);
}

// Delete in the frame in which a selected node's header is grabbed: the node goes and so does the
// drag; the next press on a socket drags a link and moves no node.
TEST(Deletion, DeleteDuringTheGrabEndsTheDrag)
{
    EditorHost h;
    auto a = h.editor.addNode<IntNode>(ImVec2(100, 100));
    auto b = h.editor.addNode<IntNode>(ImVec2(400, 300));
    auto c = h.editor.addNode<IntNode>(ImVec2(700, 100));
    h.step();
    h.click(headerPoint(*a));
    ASSERT_TRUE(a->selected());

    std::weak_ptr<IntNode> gone = a;
    a.reset();
    h.move(headerPoint(*gone.lock()));
    h.host.keyDown(ImGuiKey_Delete);  // a key first: the press is not held back behind it
    h.host.mouseDown();
    h.step();
    EXPECT_TRUE(gone.expired()) << "deleted in the frame of the grab";
    h.host.keyUp(ImGuiKey_Delete);
    h.host.mouseUp();
    h.step(2);
    EXPECT_TRUE(gone.expired());
    EXPECT_FALSE(h.editor.draggingNode());
    EXPECT_FALSE(h.editor.interacting());

    const ImVec2 bBefore = b->pos();
    h.link(out(*b), in(*c));
    EXPECT_TRUE(in(*c)->isConnected());
    EXPECT_FLOAT_EQ(b->pos().x, bBefore.x);
    EXPECT_FLOAT_EQ(b->pos().y, bBefore.y);
}

// A node deleted with the Delete key while its embedding code keeps the shared_ptr loses every
// link at once: nothing downstream reads it any more.
TEST(Deletion, HeldNodeLosesItsLinks)
{
    EditorHost h;
    auto src = h.editor.addNode<IntNode>(ImVec2(10, 10), "Src", 7);
    auto mid = h.editor.addNode<IntNode>(ImVec2(300, 10), "Mid", 8);
    auto dst = h.editor.addNode<IntNode>(ImVec2(600, 10));
    h.step();
    h.link(out(*src), in(*mid));
    h.link(out(*mid), in(*dst));
    h.step();
    ASSERT_EQ(dst->seen, 8);
    h.click(headerPoint(*mid));
    h.press(ImGuiKey_Delete);
    EXPECT_EQ(h.editor.nodes().size(), 2u);
    EXPECT_FALSE(out(*mid)->isConnected());
    EXPECT_FALSE(in(*mid)->isConnected());
    EXPECT_FALSE(out(*src)->isConnected());
    h.step();
    EXPECT_EQ(dst->seen, -1);
}

// F: the whole graph comes into view, smoothed, within the limits and with a margin.
TEST(Frame, FKeyShowsEveryNode)
{
    EditorHost h;
    std::shared_ptr<IntNode> nodes[] = {
        h.editor.addNode<IntNode>(ImVec2(-2000, -900)),
        h.editor.addNode<IntNode>(ImVec2(2600, 1800)),
        h.editor.addNode<IntNode>(ImVec2(300, 200)),
    };
    h.step();
    h.move(ImVec2(100, 100));
    h.press(ImGuiKey_F);
    EXPECT_TRUE(h.editor.animating());
    const float early = h.editor.context().scale();
    int frames = 0;
    while (h.editor.animating() && frames < 200)
    {
        h.step();
        ++frames;
    }
    EXPECT_GT(frames, 3) << "smoothed, not a jump";
    EXPECT_LT(frames, 200);
    const float z = h.editor.context().scale();
    EXPECT_NE(early, z);
    EXPECT_GE(z, 0.3f);
    EXPECT_LE(z, 2.0f);
    // The graph is 4,600 units wide: at the smallest zoom it does not fit, and it is centred.
    const ImVec2 lo = h.toScreen(ImVec2(-2000 - 13.7f, -900 - 6.0f));
    const ImVec2 hi = h.toScreen(nodes[1]->pos() + nodes[1]->size() + ImVec2(13.7f, 2.0f));
    EXPECT_NEAR((lo.x + hi.x) / 2, 640.0f, 1.0f);
    EXPECT_NEAR((lo.y + hi.y) / 2, 360.0f, 1.0f);
    EXPECT_FLOAT_EQ(z, 0.3f);

    // A graph that fits: every node inside the canvas with the margin, zoom at most 2.
    nodes[0]->setPos(ImVec2(100, 100));
    nodes[1]->setPos(ImVec2(900, 500));
    h.press(ImGuiKey_F);
    h.step(120);
    for (auto& n : nodes)
    {
        const ImVec2 tl = h.toScreen(n->pos() - ImVec2(13.7f, 6.0f));
        const ImVec2 br = h.toScreen(n->pos() + n->size() + ImVec2(13.7f, 2.0f));
        EXPECT_GE(tl.x, 39.0f);
        EXPECT_GE(tl.y, 39.0f);
        EXPECT_LE(br.x, 1241.0f);
        EXPECT_LE(br.y, 681.0f);
    }
    EXPECT_FALSE(h.editor.animating());
}

TEST(Frame, NothingOnAnEmptyGraphOrWhileTyping)
{
    EditorHost empty;
    empty.step();
    empty.editor.context().setView(0.7f, ImVec2(33, -12));
    empty.press(ImGuiKey_F);
    EXPECT_FALSE(empty.editor.animating());
    EXPECT_FLOAT_EQ(empty.editor.context().scale(), 0.7f);
    EXPECT_FLOAT_EQ(empty.editor.context().scroll().x, 33.0f);

    // A host text field has the keyboard: F is a letter there.
    HostOverlay h;
    h.editor.addNode<IntNode>(ImVec2(3000, 3000));
    char text[32] = "";
    h.overlay = [&] {
        ImGui::SetNextWindowPos(ImVec2(900, 600));
        ImGui::Begin("Search", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::InputText("##q", text, sizeof text);
        ImGui::End();
    };
    h.frame();
    h.click(ImVec2(920, 610));
    h.host.keyDown(ImGuiKey_F);
    h.host.text("f");
    h.frame();
    h.host.keyUp(ImGuiKey_F);
    h.frame();
    EXPECT_STREQ(text, "f");
    EXPECT_FALSE(h.editor.animating());
    EXPECT_FLOAT_EQ(h.editor.context().scroll().x, 0.0f);
}
