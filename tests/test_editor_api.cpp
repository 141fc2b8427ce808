// The editor's programmatic surface: removing nodes, linking, selection, z-order, revision, view,
// and what the host asks to pace its frames. Driven through the headless host.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>

#include <memory>

#include "graph_kinds.h"
#include "harness.h"

using harness::EditorHost;
using harness::IntNode;
using NodeGraph::BaseNode;
using NodeGraph::Pin;

namespace
{

using harness::in;
using harness::out;
using harness::headerPoint;
using harness::bodyPoint;

using harness::liveLinks;

// a -> b -> c, laid out and linked.
struct Chain : EditorHost
{
    Chain()
    {
        a = editor.addNode<IntNode>(ImVec2(10, 10), "A", 1);
        b = editor.addNode<IntNode>(ImVec2(300, 10), "B", 2);
        c = editor.addNode<IntNode>(ImVec2(600, 10), "C", 3);
        step();
        EXPECT_TRUE(editor.link(out(*a), in(*b)));
        EXPECT_TRUE(editor.link(out(*b), in(*c)));
        step();
    }
    std::shared_ptr<IntNode> a, b, c;
};

} // namespace

TEST(EditorApi, RemoveNodeBreaksAllItsLinksWhoeverHoldsIt)
{
    Chain h;
    const uint64_t before = h.editor.revision();
    std::shared_ptr<IntNode> held = h.b;  // the embedding code keeps the node
    h.editor.removeNode(h.b->uid());

    EXPECT_EQ(h.editor.nodes().count(held->uid()), 0u);
    EXPECT_EQ(h.editor.zOrder().size(), 2u);
    EXPECT_FALSE(in(*held)->isConnected());
    EXPECT_FALSE(out(*held)->isConnected());
    EXPECT_FALSE(out(*h.a)->isConnected());
    EXPECT_FALSE(in(*h.c)->isConnected());
    EXPECT_EQ(liveLinks(h.editor), 0);
    EXPECT_TRUE(h.editor.links().empty());  // purged at once outside update()
    EXPECT_EQ(held->editor(), nullptr);
    EXPECT_NE(h.editor.revision(), before);
    h.step();
    EXPECT_EQ(h.c->seen, -1);  // downstream reads its default from now on

    // A removed node takes no new link, and an unknown identifier changes nothing.
    EXPECT_FALSE(h.editor.link(out(*h.a), in(*held)));
    const uint64_t r = h.editor.revision();
    h.editor.removeNode(12345);
    EXPECT_EQ(h.editor.revision(), r);
    EXPECT_EQ(h.editor.nodes().size(), 2u);
}

// A node that removes another from inside its draw(): the removal waits for the end of the pass.
TEST(EditorApi, RemoveNodeInsideTheNodePassTakesEffectAtItsEnd)
{
    struct Remover : IntNode
    {
        void draw() override
        {
            IntNode::draw();
            if (victim)
            {
                editor()->removeNode(victim);
                victim = 0;
            }
        }
        uint64_t victim = 0;
    };
    EditorHost h;
    auto r = h.editor.addNode<Remover>(ImVec2(10, 10));
    auto v = h.editor.addNode<IntNode>(ImVec2(300, 10));
    h.step();
    std::weak_ptr<IntNode> gone = v;
    r->victim = v->uid();
    v.reset();
    h.step();
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(h.editor.nodes().size(), 1u);
    EXPECT_EQ(h.editor.zOrder().size(), 1u);
}

TEST(EditorApi, RemoveNodeEndsADragAndAHoverOnIt)
{
    EditorHost h;
    auto a = h.editor.addNode<IntNode>(ImVec2(10, 10));
    auto b = h.editor.addNode<IntNode>(ImVec2(300, 200));
    h.step();
    h.move(headerPoint(*a));
    h.host.mouseDown();
    h.step();
    h.move(headerPoint(*a) + ImVec2(20, 0));
    ASSERT_TRUE(h.editor.draggingNode());
    ASSERT_TRUE(h.editor.interacting());
    h.editor.removeNode(a->uid());
    EXPECT_FALSE(h.editor.draggingNode());
    EXPECT_FALSE(h.editor.interacting());
    EXPECT_EQ(h.editor.hoveredNode(), nullptr);
    h.host.mouseUp();
    h.step();
    EXPECT_FLOAT_EQ(b->pos().x, 300.0f);
}

TEST(EditorApi, LinkNeverTogglesAndUnlinkRemoves)
{
    Chain h;
    EXPECT_TRUE(h.editor.link(out(*h.a), in(*h.b)));  // already linked: stays linked
    EXPECT_TRUE(in(*h.b)->isConnected());
    EXPECT_EQ(liveLinks(h.editor), 2);

    // The link rules hold: wrong directions, and a link that would close the cycle c -> a.
    EXPECT_FALSE(h.editor.link(in(*h.a), out(*h.c)));
    EXPECT_FALSE(h.editor.link(out(*h.a), out(*h.c)));
    EXPECT_FALSE(h.editor.link(nullptr, in(*h.a)));
    EXPECT_FALSE(h.editor.link(out(*h.c), in(*h.a)));
    EXPECT_FALSE(in(*h.a)->isConnected());

    const uint64_t r = h.editor.revision();
    h.editor.unlink(in(*h.b));
    EXPECT_FALSE(in(*h.b)->isConnected());
    EXPECT_FALSE(out(*h.a)->isConnected());
    EXPECT_NE(h.editor.revision(), r);
    h.editor.unlink(in(*h.b));  // nothing left to remove
    h.editor.unlink(out(*h.a)); // not an input
    EXPECT_TRUE(out(*h.b)->isConnected());
}

TEST(EditorApi, SelectionAndZOrder)
{
    EditorHost h;
    auto a = h.editor.addNode<IntNode>(ImVec2(10, 10));
    auto b = h.editor.addNode<IntNode>(ImVec2(300, 10));
    auto c = h.editor.addNode<IntNode>(ImVec2(600, 10));
    ASSERT_EQ(h.editor.zOrder(), (std::vector<BaseNode*>{a.get(), b.get(), c.get()}));  // new on top
    h.step();

    c->setSelected(true);
    a->setSelected(true);
    EXPECT_TRUE(a->selected());  // at once
    EXPECT_EQ(h.editor.selectedNodes(), (std::vector<BaseNode*>{a.get(), c.get()}));
    h.step();
    EXPECT_TRUE(a->selected() && c->selected());  // survives the frame

    h.editor.bringToFront(a.get());
    EXPECT_EQ(h.editor.zOrder(), (std::vector<BaseNode*>{b.get(), c.get(), a.get()}));
    EXPECT_EQ(h.editor.selectedNodes(), (std::vector<BaseNode*>{c.get(), a.get()}));

    h.editor.clearSelection();
    EXPECT_TRUE(h.editor.selectedNodes().empty());
    h.step();
    EXPECT_FALSE(a->selected() || b->selected() || c->selected());

    // A click brings the clicked node to the front.
    h.click(bodyPoint(*b));
    EXPECT_EQ(h.editor.zOrder().back(), b.get());
}

TEST(EditorApi, SetPosResetsTheDragTargetAndRevisionCountsMovesOnce)
{
    EditorHost h;
    auto a = h.editor.addNode<IntNode>(ImVec2(10, 10));
    h.step();
    uint64_t r = h.editor.revision();
    a->setPos(ImVec2(100, 50));
    EXPECT_NE(h.editor.revision(), r);
    h.step();
    EXPECT_FLOAT_EQ(a->pos().x, 100.0f);

    // A drag from there moves by the mouse only, from the new place; the revision changes once,
    // when the drag ends.
    r = h.editor.revision();
    const ImVec2 from = headerPoint(*a);
    h.move(from);
    h.host.mouseDown();
    h.step();
    for (int i = 1; i <= 4; ++i)
    {
        h.move(from + ImVec2(10.0f * (float)i, 0));
        EXPECT_EQ(h.editor.revision(), r) << "during the drag, step " << i;
    }
    h.host.mouseUp();
    h.step();
    EXPECT_FLOAT_EQ(a->pos().x, 140.0f);
    EXPECT_FLOAT_EQ(a->pos().y, 50.0f);
    EXPECT_NE(h.editor.revision(), r);

    // A click without movement is no move.
    r = h.editor.revision();
    h.click(headerPoint(*a));
    EXPECT_EQ(h.editor.revision(), r);
}

TEST(EditorApi, SetViewJumpsWithinTheLimitsAndSizeIsTheCanvas)
{
    EditorHost h;
    h.step();
    NodeGraph::ContainedContext& c = h.editor.context();
    EXPECT_FLOAT_EQ(c.size().x, 1280.0f);
    EXPECT_FLOAT_EQ(c.size().y, 720.0f);
    c.setView(1.5f, ImVec2(-20, 30));
    EXPECT_FLOAT_EQ(c.scale(), 1.5f);
    EXPECT_FLOAT_EQ(c.scaleTarget(), 1.5f);
    EXPECT_FALSE(h.editor.animating());
    h.step();
    EXPECT_FLOAT_EQ(c.scale(), 1.5f);
    EXPECT_FLOAT_EQ(c.scroll().x, -20.0f);
    const ImVec2 p = h.editor.grid2screen(ImVec2(20, -30));
    EXPECT_FLOAT_EQ(p.x, 0.0f);
    EXPECT_FLOAT_EQ(p.y, 0.0f);

    c.setView(50.0f, ImVec2(0, 0));
    EXPECT_FLOAT_EQ(c.scale(), 2.0f);
    c.setView(0.0f, ImVec2(0, 0));
    EXPECT_FLOAT_EQ(c.scale(), 0.3f);
    c.setView(NAN, ImVec2(INFINITY, 0));  // ignored
    EXPECT_FLOAT_EQ(c.scale(), 0.3f);
    EXPECT_FLOAT_EQ(c.scroll().x, 0.0f);
}

TEST(EditorApi, AnimatingAndInteractingTellTheHostWhenFramesMatter)
{
    EditorHost h;
    auto a = h.editor.addNode<IntNode>(ImVec2(10, 10));
    auto b = h.editor.addNode<IntNode>(ImVec2(400, 10));
    h.move(ImVec2(600, 400));
    h.step(2);
    EXPECT_FALSE(h.editor.animating());
    EXPECT_FALSE(h.editor.interacting());

    h.host.wheel(1.0f);
    h.step();
    EXPECT_TRUE(h.editor.animating());
    int frames = 1;
    while (h.editor.animating() && frames < 100)
    {
        h.step();
        ++frames;
    }
    EXPECT_EQ(frames, 16);  // the zoom settles in the sixteenth frame
    EXPECT_FLOAT_EQ(h.editor.context().scale(), 1.1f);

    // Pan, node drag and link drag each count as interaction while under way.
    h.move(ImVec2(600, 400));
    h.host.mouseDown(ImGuiMouseButton_Middle);
    h.step();
    h.move(ImVec2(620, 400));
    EXPECT_TRUE(h.editor.interacting());
    h.host.mouseUp(ImGuiMouseButton_Middle);
    h.step();
    EXPECT_FALSE(h.editor.interacting());

    h.move(h.editor.grid2screen(out(*a)->pinPoint() - h.editor.context().scroll()));
    h.host.mouseDown();
    h.step();
    EXPECT_EQ(h.editor.dragOutPin(), out(*a));
    EXPECT_TRUE(h.editor.interacting());
    h.host.mouseUp();
    h.step();
    EXPECT_FALSE(h.editor.interacting());
    (void)b;
}
