// Destroying the editor with nodes and links in every state releases every buffer once: the heap
// is back where it was (exactly, in the sanitizer build, whose LeakSanitizer also checks at exit;
// buffers here are larger than glibc's margin otherwise), and nothing is freed twice (the
// sanitizer, or glibc's own checks, would stop the process).
#include <gtest/gtest.h>

#include "allocator_swap.h"
#include "image_files.h"
#include "nodes/Contrast.h"
#include "nodes/Exposure.h"
#include "nodes/LoadImage.h"
#include "nodes/SimpleBrightness.h"
#include "test_nodes_support.h"

using namespace core;
using namespace nodes;

namespace
{

void* failingAlloc(size_t) { return nullptr; }

enum class Ending
{
    Idle,
    LinkBeingDragged,  // the mouse holds a link out of a socket
    NodeBeingDragged,  // the mouse holds a node by its header
};

// Builds a graph holding every state of every headless node kind, ends it as asked, and returns
// weak handles to all its nodes.
std::vector<std::weak_ptr<NodeGraph::BaseNode>> buildAndEnd(harness::EditorHost& h, const std::string& big, Ending ending)
{
    using nodetest::connect;
    auto loaded = h.editor.addNode<LoadImage>(ImVec2(10, 10), big);
    auto empty = h.editor.addNode<LoadImage>(ImVec2(10, 400), nodetest::dataPath("shutdown-missing.png"));
    auto ready = h.editor.addNode<SimpleBrightness>(ImVec2(300, 10));
    auto chained = h.editor.addNode<Contrast>(ImVec2(600, 10));
    auto unlinked = h.editor.addNode<Exposure>(ImVec2(300, 200));
    auto lost = h.editor.addNode<Exposure>(ImVec2(600, 200));
    auto starved = h.editor.addNode<Contrast>(ImVec2(900, 200));
    auto fromEmpty = h.editor.addNode<SimpleBrightness>(ImVec2(300, 400));

    support::StderrCapture quiet;  // the unreadable file's lines, and the failed allocation's
    connect(h, *loaded, *ready);
    connect(h, *ready, *chained);
    connect(h, *loaded, *lost);
    connect(h, *empty, *fromEmpty);
    chained->setValue(40);
    h.step(2);
    connect(h, *loaded, *lost);  // the same link again: removed, so the buffer was dropped
    {
        support::AllocatorSwap failing(&failingAlloc);
        connect(h, *loaded, *starved);
        h.step(2);
    }
    h.step();  // allocation works again: a retry succeeds
    EXPECT_TRUE(starved->image().loaded);
    // A selected link and a selected node.
    h.click(h.canvasToScreen(ImVec2((nodetest::out(*ready)->pinPoint().x + nodetest::in(*chained)->pinPoint().x) / 2,
                                    (nodetest::out(*ready)->pinPoint().y + nodetest::in(*chained)->pinPoint().y) / 2)));
    h.host.ctrl(true);
    h.step();  // apart from the click: a move in the frame of a press would drag the node along
    h.click(h.toScreen(ImVec2(15, 15)));
    h.host.ctrl(false);
    h.step();
    // Then its link goes, and comes back to a failure that lasts until the end.
    support::AllocatorSwap failing(&failingAlloc);
    connect(h, *loaded, *starved);
    connect(h, *loaded, *starved);
    h.step(2);

    EXPECT_TRUE(loaded->image().loaded);
    EXPECT_FALSE(empty->image().loaded);
    EXPECT_TRUE(ready->image().loaded);
    EXPECT_TRUE(chained->image().loaded);
    EXPECT_FALSE(unlinked->image().loaded);
    EXPECT_FALSE(lost->image().loaded);
    EXPECT_FALSE(starved->image().loaded);
    EXPECT_TRUE(nodetest::in(*starved)->isConnected());
    EXPECT_FALSE(fromEmpty->image().loaded);
    EXPECT_TRUE(loaded->selected());

    if (ending == Ending::LinkBeingDragged)
    {
        h.move(h.canvasToScreen(nodetest::out(*chained)->pinPoint()));
        h.host.mouseDown();
        h.step();
        h.move(ImVec2(1000, 600));
        EXPECT_NE(h.editor.dragOutPin(), nullptr);
    }
    else if (ending == Ending::NodeBeingDragged)
    {
        h.move(h.toScreen(ImVec2(610, 15)));
        h.host.mouseDown();
        h.step();
        h.move(h.toScreen(ImVec2(700, 100)));
        EXPECT_TRUE(chained->dragged());
    }

    std::vector<std::weak_ptr<NodeGraph::BaseNode>> all;
    for (const auto& entry : h.editor.nodes())
        all.push_back(entry.second);
    return all;
}

} // namespace

TEST(Shutdown, DestroyingTheEditorReleasesEveryBufferOnce)
{
    // 640 x 640 pixels: each buffer is 1.6 MB, beyond glibc's margin below.
    const std::string big = nodetest::dataPath("shutdown-big.png");
    imagefiles::writeFile(big, imagefiles::png(640, 640, 3, imagefiles::pattern(640, 640, 3)));
    const size_t margin = support::liveHeapMargin();
    for (Ending ending : {Ending::Idle, Ending::LinkBeingDragged, Ending::NodeBeingDragged})
    {
        SCOPED_TRACE((int)ending);
        const size_t before = imagefiles::liveHeapBytes();
        std::vector<std::weak_ptr<NodeGraph::BaseNode>> nodes;
        {
            harness::EditorHost h;
            nodes = buildAndEnd(h, big, ending);
            EXPECT_EQ(nodes.size(), 8u);
            EXPECT_GT(imagefiles::liveHeapBytes(), before + 3 * 640 * 640 * 4) << "the graph holds its three buffers";
        }
        for (const auto& n : nodes)
            EXPECT_TRUE(n.expired());
        nodes.clear();  // a weak handle keeps the node's block
        const size_t after = imagefiles::liveHeapBytes();
        EXPECT_LT(after, before + margin) << "the heap kept " << (after - before) << " bytes";
    }
}
