// Insert on a link: a single dragged node over a link highlights it when the node can take it, and
// let go there goes into it through the link rules; every other case leaves the graph alone.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>

#include <functional>

#include "graph_kinds.h"
#include "harness.h"

using harness::EditorHost;
using harness::FloatNode;
using harness::in;
using harness::IntNode;
using harness::out;
using NodeGraph::BaseNode;
using NodeGraph::Link;
using NodeGraph::Pin;

namespace
{

// Two int inputs and two int outputs.
class TwoByTwo : public BaseNode
{
public:
    TwoByTwo()
    {
        setTitle("TwoByTwo");
        addIN<int>("A", 0);
        addIN<int>("B", 0);
        addOUT<int>("X")->behaviour([] { return 1; });
        addOUT<int>("Y")->behaviour([] { return 2; });
    }
};

// a -> b along a straight line at the top, and a node to drag below it.
struct LinkHost : EditorHost
{
    LinkHost()
    {
        a = editor.addNode<IntNode>(ImVec2(20, 100));
        b = editor.addNode<IntNode>(ImVec2(700, 100));
        step();
        editor.link(out(*a), in(*b));
        step();
    }
    Link* theLink() { return in(*b)->getLink().lock().get(); }
    bool linked(Pin* from, Pin* to)
    {
        const std::shared_ptr<Link> l = to->getLink().lock();
        return l && l->left() == from;
    }
    // Presses on the node's header and moves it until its body lies across the a -> b link; the
    // button stays down.
    void holdOverLink(BaseNode& node)
    {
        const ImVec2 grab = toScreen(harness::headerPoint(node));
        const float linkY = out(*a)->pinPoint().y;
        const ImVec2 target = grab + ImVec2(330.0f - node.pos().x, linkY - 20.0f - node.pos().y);
        move(grab);
        host.mouseDown();
        step();
        for (int i = 1; i <= 6; ++i)
            move(grab + (target - grab) * ((float)i / 6.0f));
    }
    void release()
    {
        host.mouseUp();
        step();
    }
    std::shared_ptr<IntNode> a, b;
};

} // namespace

TEST(LinkInsert, ADraggedNodeHighlightsTheLinkAndGoesIntoItWhenLetGo)
{
    LinkHost h;
    auto c = h.editor.addNode<IntNode>(ImVec2(300, 400));
    h.step();
    EXPECT_EQ(h.editor.linkUnderDraggedNode(), nullptr);
    h.holdOverLink(*c);
    ASSERT_EQ(h.editor.linkUnderDraggedNode(), h.theLink());
    // The glow under the curve, from one socket to the other.
    const ImRect glow = harness::boundsOfColor(h.host.drawData(), NodeGraph::LinkInsertHighlightColor);
    ASSERT_LT(glow.Min.x, glow.Max.x);
    EXPECT_NEAR(glow.Min.x, h.canvasToScreen(out(*h.a)->pinPoint()).x, 5.0f);
    EXPECT_NEAR(glow.Max.x, h.canvasToScreen(in(*h.b)->pinPoint()).x, 5.0f);

    const uint64_t before = h.editor.revision();
    h.release();
    EXPECT_TRUE(h.linked(out(*h.a), in(*c)));
    EXPECT_TRUE(h.linked(out(*c), in(*h.b)));
    EXPECT_EQ(harness::liveLinks(h.editor), 2);
    EXPECT_NE(h.editor.revision(), before);
    EXPECT_EQ(h.editor.linkUnderDraggedNode(), nullptr);
    EXPECT_EQ(harness::countColor(h.host.drawData(), NodeGraph::LinkInsertHighlightColor), 0);
    // Values flow through the inserted node.
    h.a->value = 7;
    c->value = 9;
    h.step(2);
    EXPECT_EQ(c->seen, 7);
    EXPECT_EQ(h.b->seen, 9);
}

TEST(LinkInsert, UsesTheFirstFreePinsThatTakeTheLink)
{
    LinkHost h;
    auto c = h.editor.addNode<TwoByTwo>(ImVec2(300, 400));
    auto feed = h.editor.addNode<IntNode>(ImVec2(20, 600));
    h.step();
    // A is taken: the link's output goes to B; X and Y are both free, X comes first.
    ASSERT_TRUE(h.editor.link(out(*feed), c->ins()[0].get()));
    h.step();
    h.holdOverLink(*c);
    ASSERT_NE(h.editor.linkUnderDraggedNode(), nullptr);
    h.release();
    EXPECT_TRUE(h.linked(out(*feed), c->ins()[0].get()));
    EXPECT_TRUE(h.linked(out(*h.a), c->ins()[1].get()));
    EXPECT_TRUE(h.linked(c->outs()[0].get(), in(*h.b)));
    EXPECT_EQ(harness::liveLinks(h.editor), 3);
}

TEST(LinkInsert, NodesThatCannotTakeTheLinkLeaveItAlone)
{
    struct Case
    {
        const char* what;
        std::function<BaseNode*(LinkHost&)> make;
    };
    const Case cases[] = {
        {"no free input",
         [](LinkHost& h) {
             auto c = h.editor.addNode<IntNode>(ImVec2(300, 400));
             auto feed = h.editor.addNode<IntNode>(ImVec2(20, 600));
             h.editor.link(out(*feed), in(*c));
             return c.get();
         }},
        {"no free output",
         [](LinkHost& h) {
             auto c = h.editor.addNode<IntNode>(ImVec2(300, 400));
             auto sink = h.editor.addNode<IntNode>(ImVec2(700, 600));
             h.editor.link(out(*c), in(*sink));
             return c.get();
         }},
        {"other value type", [](LinkHost& h) { return h.editor.addNode<FloatNode>(ImVec2(300, 400)).get(); }},
        {"a cycle: the node feeds the link's source",
         [](LinkHost& h) {
             auto c = h.editor.addNode<TwoByTwo>(ImVec2(300, 400));
             h.editor.link(c->outs()[0].get(), in(*h.a));
             return static_cast<BaseNode*>(c.get());
         }},
        {"a cycle: the link's input feeds the node",
         [](LinkHost& h) {
             auto c = h.editor.addNode<TwoByTwo>(ImVec2(300, 400));
             h.editor.link(out(*h.b), c->ins()[0].get());
             return static_cast<BaseNode*>(c.get());
         }},
        {"the link is the node's own",
         [](LinkHost& h) {
             // b has two free pins besides the link into its input: dragged along, the link
             // crosses its body, but it is never a candidate.
             auto c = h.editor.addNode<TwoByTwo>(ImVec2(300, 400));
             h.editor.unlink(in(*h.b));
             h.editor.link(out(*h.a), c->ins()[0].get());
             h.b->setPos(ImVec2(700, 700));  // out of the way
             return static_cast<BaseNode*>(c.get());
         }},
    };
    for (const Case& c : cases)
    {
        LinkHost h;
        BaseNode* node = c.make(h);
        h.step();
        std::vector<std::pair<Pin*, Pin*>> links;
        for (const auto& weak : h.editor.links())
            if (auto l = weak.lock())
                links.emplace_back(l->left(), l->right());
        h.holdOverLink(*node);
        EXPECT_EQ(h.editor.linkUnderDraggedNode(), nullptr) << c.what;
        EXPECT_EQ(harness::countColor(h.host.drawData(), NodeGraph::LinkInsertHighlightColor), 0) << c.what;
        h.release();
        EXPECT_EQ(harness::liveLinks(h.editor), (int)links.size()) << c.what;
        for (const auto& l : links)
            EXPECT_TRUE(h.linked(l.first, l.second)) << c.what;
    }
}

TEST(LinkInsert, OnlyASingleNodeMovedByTheMouseWithTheOptionOn)
{
    // Two nodes dragged together: neither goes into the link.
    {
        LinkHost h;
        auto c = h.editor.addNode<IntNode>(ImVec2(300, 400));
        auto d = h.editor.addNode<IntNode>(ImVec2(300, 600));
        h.step();
        c->setSelected(true);
        d->setSelected(true);
        h.holdOverLink(*c);
        EXPECT_EQ(h.editor.linkUnderDraggedNode(), nullptr);
        h.release();
        EXPECT_EQ(harness::liveLinks(h.editor), 1);
        EXPECT_TRUE(h.linked(out(*h.a), in(*h.b)));
    }
    // Switched off: no highlight, no insertion.
    {
        LinkHost h;
        auto c = h.editor.addNode<IntNode>(ImVec2(300, 400));
        h.editor.setInsertOnLink(false);
        h.step();
        h.holdOverLink(*c);
        EXPECT_EQ(h.editor.linkUnderDraggedNode(), nullptr);
        h.release();
        EXPECT_TRUE(h.linked(out(*h.a), in(*h.b)));
        EXPECT_FALSE(in(*c)->isConnected());
    }
    // A node already lying over the link and clicked without moving stays as it is.
    {
        LinkHost h;
        auto c = h.editor.addNode<IntNode>(ImVec2(330, out(*h.a)->pinPoint().y - 20.0f));
        h.step();
        h.click(h.toScreen(harness::headerPoint(*c)));
        EXPECT_TRUE(h.linked(out(*h.a), in(*h.b)));
        EXPECT_FALSE(in(*c)->isConnected());
    }
}

TEST(LinkInsert, InsertIntoLinkChecksEverythingFirst)
{
    LinkHost h;
    auto c = h.editor.addNode<IntNode>(ImVec2(300, 400));
    auto f = h.editor.addNode<FloatNode>(ImVec2(300, 600));
    h.step();
    // Refused: nothing changes.
    EXPECT_FALSE(h.editor.insertIntoLink(f.get(), h.theLink()));
    EXPECT_FALSE(h.editor.insertIntoLink(h.a.get(), h.theLink()));
    EXPECT_FALSE(h.editor.insertIntoLink(nullptr, h.theLink()));
    EXPECT_FALSE(h.editor.insertIntoLink(c.get(), nullptr));
    EXPECT_TRUE(h.linked(out(*h.a), in(*h.b)));
    EXPECT_EQ(harness::liveLinks(h.editor), 1);
    // Accepted outside a frame too.
    EXPECT_TRUE(h.editor.insertIntoLink(c.get(), h.theLink()));
    EXPECT_TRUE(h.linked(out(*h.a), in(*c)));
    EXPECT_TRUE(h.linked(out(*c), in(*h.b)));
    EXPECT_EQ(harness::liveLinks(h.editor), 2);

    // canLink answers as link() acts.
    EXPECT_FALSE(h.editor.canLink(out(*h.b), in(*h.a)));  // a -> c -> b: a cycle
    EXPECT_FALSE(h.editor.canLink(out(*f), in(*h.a)));    // float into int
    EXPECT_FALSE(h.editor.canLink(in(*h.a), out(*h.b)));  // the wrong way round
    EXPECT_FALSE(h.editor.canLink(out(*h.b), in(*c)));     // c -> b already: a cycle
    EXPECT_TRUE(h.editor.canLink(out(*h.a), in(*h.b)));  // replaces c -> b
}
