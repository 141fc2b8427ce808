// The editor's programmatic surface: removing nodes, linking, selection, z-order, revision, view,
// and what the host asks to pace its frames. Driven through the headless host.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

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
struct ThreeNodeChain : EditorHost
{
    ThreeNodeChain()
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
    ThreeNodeChain h;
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

// Many nodes at once, named in any order, twice, or not at all: the others keep their links and
// their order, whether few of the graph go (each leaves a gap) or most of it (one sweep).
TEST(EditorApi, RemoveNodesTakesManyAtOnceAndKeepsTheRestInOrder)
{
    for (const size_t removed : {2u, 14u})
    {
        SCOPED_TRACE(removed);
        EditorHost h;
        std::vector<std::shared_ptr<IntNode>> n;
        for (int i = 0; i < 20; ++i)
            n.push_back(h.editor.addNode<IntNode>(ImVec2(10.0f + 200.0f * float(i % 5), 10.0f + 120.0f * float(i / 5)), "N", i));
        h.step();
        for (int i = 0; i + 1 < 20; ++i)
            ASSERT_TRUE(h.editor.link(out(*n[size_t(i)]), in(*n[size_t(i) + 1])));
        h.editor.bringToFront(n[3].get());  // the order is no longer the order of making
        std::vector<BaseNode*> expected;
        for (BaseNode* node : h.editor.zOrder())
            expected.push_back(node);

        // Odd places from the back, then even ones, then a repeat and an unknown identifier.
        std::vector<uint64_t> doomed;
        for (size_t k = 0; k < removed; ++k)
            doomed.push_back(n[19 - 2 * (k % 10) - (k >= 10 ? 1 : 0)]->uid());
        doomed.push_back(doomed.front());
        doomed.push_back(12345);
        std::shared_ptr<IntNode> held = n[19];  // named first, and kept by the host
        std::vector<bool> gone(20, false);
        for (size_t i = 0; i < 20; ++i)
            for (uint64_t uid : doomed)
                gone[i] = gone[i] || n[i]->uid() == uid;
        ASSERT_EQ(std::count(gone.begin(), gone.end(), true), (long)removed);
        const uint64_t before = h.editor.revision();
        h.editor.removeNodes(doomed);

        EXPECT_NE(h.editor.revision(), before);
        EXPECT_EQ(h.editor.nodes().size(), 20 - removed);
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [&](BaseNode* node) {
                                          for (size_t i = 0; i < 20; ++i)
                                              if (n[i].get() == node)
                                                  return bool(gone[i]);
                                          return true;
                                      }),
                       expected.end());
        EXPECT_EQ(h.editor.zOrder(), expected);
        EXPECT_EQ(held->editor(), nullptr);
        EXPECT_FALSE(in(*held)->isConnected());
        int links = 0;
        for (size_t i = 0; i + 1 < 20; ++i)
        {
            const bool both = !gone[i] && !gone[i + 1];
            EXPECT_EQ(in(*n[i + 1])->isConnected(), both) << i;
            links += both;
        }
        EXPECT_EQ(liveLinks(h.editor), links);
        EXPECT_EQ((int)h.editor.links().size(), links);

        // The places the survivors were given serve the next change of order.
        h.editor.bringToFront(h.editor.zOrder().front());
        EXPECT_EQ(h.editor.zOrder().back(), expected.front());
        h.step();
        for (size_t i = 0; i < 20; ++i)
            if (!gone[i])
            {
                EXPECT_EQ(n[i]->seen, (i > 0 && !gone[i - 1]) ? int(i) - 1 : -1) << i;
            }

        // The rest, at once.
        std::vector<uint64_t> rest;
        for (const auto& entry : h.editor.nodes())
            rest.push_back(entry.first);
        h.editor.removeNodes(rest);
        EXPECT_TRUE(h.editor.nodes().empty());
        EXPECT_TRUE(h.editor.zOrder().empty());
        EXPECT_TRUE(h.editor.links().empty());
        h.step();
    }
}

// The library's storage: blocks of any size (some beyond those it keeps itself) are aligned and
// stay whole while held, and what is given back serves the same graph again instead of growing.
TEST(EditorApi, StorageHandsOutWholeBlocksAndReusesThem)
{
    auto round = [] {
        std::mt19937 rng(7);
        std::vector<std::pair<unsigned char*, size_t>> blocks;
        for (int i = 0; i < 20000; ++i)
        {
            const size_t size = 1 + rng() % 5000;
            auto* p = static_cast<unsigned char*>(NodeGraph::detail::storageAllocate(size, 16));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
            std::memset(p, i & 0xFF, size);
            blocks.emplace_back(p, size);
        }
        for (size_t i = 0; i < blocks.size(); ++i)
        {
            const auto [p, size] = blocks[i];
            const unsigned char mark = (unsigned char)(i & 0xFF);
            EXPECT_TRUE(p[0] == mark && p[size / 2] == mark && p[size - 1] == mark) << "block " << i << " overlaps another";
        }
        const size_t held = NodeGraph::detail::storageReserved();
        std::shuffle(blocks.begin(), blocks.end(), rng);
        for (const auto& [p, size] : blocks)
            NodeGraph::detail::storageFree(p, size, 16);
        return held;
    };
    const size_t first = round();
    EXPECT_LE(round(), first);
}

TEST(EditorApi, LinkNeverTogglesAndUnlinkRemoves)
{
    ThreeNodeChain h;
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

// linkAll gives what link() pair by pair gives: the same links and, as its count, the place of
// the first refusal. Random graphs of 12 nodes (some pins of one node allowed to meet), pairs in
// random order and direction, some already linked or repeated, so that cycles, refusals and
// replacements all happen.
TEST(EditorApi, LinkAllLinksAsLinkDoesPairByPair)
{
    std::mt19937 random(20261220);
    int refusedSomewhere = 0, allLinked = 0, fellBack = 0;
    for (int round = 0; round < 300; ++round)
    {
        EditorHost one, all;
        std::vector<std::shared_ptr<IntNode>> a, b;
        const int n = 12;
        for (int i = 0; i < n; ++i)
        {
            const NodeGraph::ConnectionFilter filter = i % 5 == 0 ? NodeGraph::ConnectionFilter_SameNode : 0;
            a.push_back(one.editor.addNode<IntNode>(ImVec2(10.0f * (float)i, 0), "N", i, filter));
            b.push_back(all.editor.addNode<IntNode>(ImVec2(10.0f * (float)i, 0), "N", i, filter));
        }
        // A few links before the batch, made alike in both.
        for (int k = 0; k < 4; ++k)
        {
            const size_t from = random() % n, to = random() % n;
            one.editor.link(out(*a[from]), in(*a[to]));
            all.editor.link(out(*b[from]), in(*b[to]));
        }
        std::vector<std::pair<Pin*, Pin*>> pa, pb;
        const int pairs = 1 + (int)(random() % 14);
        for (int k = 0; k < pairs; ++k)
        {
            const size_t from = random() % n, to = random() % n;
            if (random() % 20 == 0)  // the wrong way round: refused
            {
                pa.emplace_back(in(*a[from]), out(*a[to]));
                pb.emplace_back(in(*b[from]), out(*b[to]));
                continue;
            }
            pa.emplace_back(out(*a[from]), in(*a[to]));
            pb.emplace_back(out(*b[from]), in(*b[to]));
        }
        size_t expected = 0;
        while (expected < pa.size() && one.editor.link(pa[expected].first, pa[expected].second))
            ++expected;
        bool replaces = false;
        for (size_t k = 0; k < pb.size(); ++k)
            replaces = replaces || (pb[k].second->type() == NodeGraph::PinType_Input && pb[k].second->isConnected());
        const size_t got = all.editor.linkAll(pb);
        ASSERT_EQ(got, expected) << "round " << round;
        for (int i = 0; i < n; ++i)
        {
            const auto la = in(*a[(size_t)i])->getLink().lock(), lb = in(*b[(size_t)i])->getLink().lock();
            ASSERT_EQ(la != nullptr, lb != nullptr) << "round " << round << ", node " << i;
            if (la)
            {
                ASSERT_EQ(static_cast<IntNode*>(la->left()->parent())->value, static_cast<IntNode*>(lb->left()->parent())->value);
            }
            ASSERT_EQ(out(*a[(size_t)i])->isConnected(), out(*b[(size_t)i])->isConnected());
        }
        refusedSomewhere += expected < pa.size() ? 1 : 0;
        allLinked += expected == pa.size() ? 1 : 0;
        fellBack += replaces ? 1 : 0;
    }
    // The rounds do reach every path.
    EXPECT_GT(refusedSomewhere, 30);
    EXPECT_GT(allLinked, 30);
    EXPECT_GT(fellBack, 30);
}

TEST(EditorApi, FirstEdgeClosingACycle)
{
    using Edges = std::vector<std::pair<uint32_t, uint32_t>>;
    struct Case
    {
        const char* what;
        size_t nodes;
        Edges edges;
        size_t first;
    } cases[] = {
        {"no edges", 3, {}, 0},
        {"a chain", 4, {{2, 3}, {0, 1}, {1, 2}}, 3},
        {"an edge to itself closes none", 2, {{0, 0}, {0, 1}, {1, 1}}, 3},
        {"two nodes each way", 2, {{0, 1}, {1, 0}, {0, 1}}, 1},
        {"a cycle of three, closed last", 4, {{0, 1}, {1, 2}, {3, 0}, {2, 0}}, 3},
        {"a diamond is no cycle", 4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, 4},
        {"two cycles: the first closed counts", 5, {{3, 4}, {0, 1}, {1, 0}, {4, 3}}, 2},
        {"a node that does not exist", 2, {{0, 1}, {1, 2}}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NodeGraph::firstEdgeClosingACycle(c.nodes, c.edges), c.first) << c.what;

    // A long chain given backwards, closed at the very end.
    const uint32_t n = 100000;
    Edges chain;
    for (uint32_t i = n - 1; i > 0; --i)
        chain.emplace_back(i - 1, i);
    EXPECT_EQ(NodeGraph::firstEdgeClosingACycle(n, chain), chain.size());
    chain.emplace_back(n - 1, 0);
    EXPECT_EQ(NodeGraph::firstEdgeClosingACycle(n, chain), chain.size() - 1);
}

// One output feeding many inputs loses them in any order; its list keeps the living links in the
// order they were made, and it counts as connected exactly while one lives.
TEST(EditorApi, AnOutputFeedingManyInputsLosesThemInAnyOrder)
{
    EditorHost h;
    auto source = h.editor.addNode<IntNode>(ImVec2(10, 10), "S", 5);
    std::vector<std::shared_ptr<IntNode>> targets;
    for (int i = 0; i < 300; ++i)
        targets.push_back(h.editor.addNode<IntNode>(ImVec2(300, 10.0f + 40.0f * (float)i), "T", i));
    h.step();
    for (auto& t : targets)
        ASSERT_TRUE(h.editor.link(out(*source), in(*t)));
    auto* output = static_cast<NodeGraph::OutPin<int>*>(out(*source));
    // Every third by unlinking, every third by removing its node, the rest stay.
    for (size_t i = 0; i < targets.size(); ++i)
    {
        if (i % 3 == 0)
            h.editor.unlink(in(*targets[i]));
        else if (i % 3 == 1)
            h.editor.removeNode(targets[i]->uid());
        if (i == 150)
        {
            ASSERT_TRUE(out(*source)->isConnected());
        }
    }
    std::vector<int> fed;
    for (const auto& weak : output->links())
    {
        const auto link = weak.lock();
        ASSERT_TRUE(link) << "a dead entry in the output's list";
        fed.push_back(static_cast<IntNode*>(link->right()->parent())->value);
    }
    ASSERT_EQ(fed.size(), 100u);
    for (size_t k = 0; k < fed.size(); ++k)
        EXPECT_EQ(fed[k], (int)(3 * k + 2));
    h.step();
    EXPECT_EQ(targets[2]->seen, 5);
    EXPECT_EQ(targets[0]->seen, -1);
    for (size_t i = 2; i < targets.size(); i += 3)
        h.editor.unlink(in(*targets[i]));
    EXPECT_FALSE(out(*source)->isConnected());
    EXPECT_TRUE(output->links().empty());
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
