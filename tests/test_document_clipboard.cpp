// Copy, paste, cut, duplicate and select all through the document, and where "Add" puts a node.
#include <gtest/gtest.h>

#include <cmath>

#include "app/Document.h"
#include "document_support.h"
#include "nodes/Contrast.h"
#include "nodes/LoadImage.h"
#include "nodes/SimpleBrightness.h"

using namespace core;
using namespace nodes;
using namespace app;

using doctest::copyText;
using doctest::DocHost;
using doctest::pinOf;

namespace
{
// The pointers are borrowed: the editor's node map keeps ownership, so a result goes stale once
// one of its nodes leaves the graph. They come in the map's order, not by position, so a test that
// cares which copy is which sorts them first.
std::vector<NodeGraph::BaseNode*> selected(DocHost& h)
{
    std::vector<NodeGraph::BaseNode*> out;
    for (const auto& entry : h.editor().nodes())
        if (entry.second->selected())
            out.push_back(entry.second.get());
    return out;
}

int liveLinks(DocHost& h) { return harness::liveLinks(h.editor()); }
} // namespace

// Of three chained nodes the first two are copied, so the text must hold one link and drop the
// other, whose far end was not selected. Pasting moves the selection from the originals to the
// copies, which is how the test finds them.
TEST(DocumentClipboard, CopyPasteKeepsArrangementLinksAndSelectsOnlyTheCopies)
{
    DocHost h;
    auto* load = static_cast<LoadImage*>(h.doc.addNode("load-image", ImVec2(10, 10)));
    load->setPath("/nonexistent/varn/x.png");
    auto* bright = static_cast<SimpleBrightness*>(h.doc.addNode("brightness", ImVec2(250, 40)));
    bright->setValue(33);
    auto* contrast = h.doc.addNode("contrast", ImVec2(500, 40));
    pinOf(load, "Image", true)->createLink(pinOf(bright, "Image", false));
    pinOf(bright, "Image Out", true)->createLink(pinOf(contrast, "Image", false));
    h.frame(2);

    load->setSelected(true);
    bright->setSelected(true);
    const std::string text = copyText(h.doc);
    EXPECT_NE(text.find("\"format\": \"varn-node-graph\""), std::string::npos) << text;
    EXPECT_EQ(text.find("contrast"), std::string::npos) << "only selected nodes: " << text;

    ASSERT_TRUE(h.doc.paste(text, ImVec2(100, 300)));
    h.frame(2);
    std::vector<NodeGraph::BaseNode*> copies = selected(h);
    ASSERT_EQ(copies.size(), 2u);
    // Three originals and two copies.
    EXPECT_EQ(h.editor().nodes().size(), 5u);
    EXPECT_EQ(liveLinks(h), 3);  // the link between the two came along; the one to contrast did not
    // Sorting by x puts the Load Image copy first, which the casts further down depend on.
    std::sort(copies.begin(), copies.end(), [](auto* a, auto* b) { return a->pos().x < b->pos().x; });
    // The paste point becomes the group's top left corner and the whole group shifts by one
    // offset. Load Image goes from (10, 10) to (100, 300), a shift of (90, 290), which takes
    // brightness from (250, 40) to (340, 330).
    EXPECT_EQ(copies[0]->pos().x, 100);
    EXPECT_EQ(copies[0]->pos().y, 300);
    EXPECT_EQ(copies[1]->pos().x, 340);  // 240 apart, 30 lower, as the originals
    EXPECT_EQ(copies[1]->pos().y, 330);
    EXPECT_EQ(static_cast<LoadImage*>(copies[0])->path(), "/nonexistent/varn/x.png");
    EXPECT_EQ(static_cast<SimpleBrightness*>(copies[1])->value(), 33);
    EXPECT_TRUE(pinOf(copies[1], "Image", false)->isConnected());
    EXPECT_FALSE(load->selected());

    // The same text again lands 20 units further.
    ASSERT_TRUE(h.doc.paste(text, ImVec2(100, 300)));
    // Two selected nodes, not four: the first pair of copies lost the selection to the second.
    std::vector<NodeGraph::BaseNode*> again = selected(h);
    ASSERT_EQ(again.size(), 2u);
    std::sort(again.begin(), again.end(), [](auto* a, auto* b) { return a->pos().x < b->pos().x; });
    EXPECT_EQ(again[0]->pos().x, 120);
    EXPECT_EQ(again[0]->pos().y, 320);
}

// The texts fail at different depths: empty, not JSON, JSON of the wrong shape, a well-formed
// graph without nodes, and a node that lacks its kind and position. A refused paste must leave
// graph, selection and history alone.
TEST(DocumentClipboard, TextThatIsNoGraphPastesNothing)
{
    DocHost h;
    h.doc.addNode("contrast", ImVec2(10, 10));
    h.frame();
    const int depth = doctest::undoDepth(h.doc);
    // With the one node selected beforehand, a paste that cleared the selection before it failed
    // would show up as a count of 0.
    h.doc.selectAll();
    const app::graphfile::Graph before = h.doc.snapshot();
    const std::string texts[] = {"", "hello", "{}", "[1,2,3]", R"({ "format": "varn-node-graph", "version": 1, "nodes": [], "links": [] })",
                                 R"({ "format": "varn-node-graph", "version": 1, "nodes": [ { "id": 1 } ], "links": [] })"};
    for (const std::string& text : texts)
    {
        EXPECT_FALSE(h.doc.paste(text, ImVec2(0, 0))) << text;
        EXPECT_TRUE(h.doc.snapshot().sameContent(before)) << text;
        EXPECT_EQ(selected(h).size(), 1u) << text;
        EXPECT_FALSE(h.doc.canRedo()) << text;
    }
    // Compared once after the loop, since a step added by any of the texts would still be there.
    EXPECT_EQ(doctest::undoDepth(h.doc), depth);
}

TEST(DocumentClipboard, CutDuplicateSelectAllAndDelete)
{
    DocHost h;
    auto* a = h.doc.addNode("brightness", ImVec2(10, 10));
    auto* b = h.doc.addNode("contrast", ImVec2(250, 10));
    pinOf(a, "Image Out", true)->createLink(pinOf(b, "Image", false));
    h.frame();

    h.doc.selectAll();
    EXPECT_EQ(selected(h).size(), 2u);
    h.doc.duplicateSelection();
    std::vector<NodeGraph::BaseNode*> dup = selected(h);
    ASSERT_EQ(dup.size(), 2u);
    // Duplicates land 20 units right and down: (10, 10) becomes (30, 30) and (250, 10) becomes
    // (270, 30). Either x is accepted because the order of the nodes is not fixed.
    for (NodeGraph::BaseNode* n : dup)
        EXPECT_TRUE(n->pos().y == 30 && (n->pos().x == 30 || n->pos().x == 270)) << n->pos().x << "," << n->pos().y;
    EXPECT_EQ(liveLinks(h), 2);

    std::string cut;
    // Duplicating left the copies selected, so the cut takes those two and the original pair
    // stays.
    ASSERT_TRUE(h.doc.cutSelection(&cut));
    h.frame();
    EXPECT_EQ(h.editor().nodes().size(), 2u);
    EXPECT_TRUE(selected(h).empty());
    ASSERT_TRUE(h.doc.paste(cut, ImVec2(30, 30)));
    h.frame();
    EXPECT_EQ(h.editor().nodes().size(), 4u);
    EXPECT_EQ(liveLinks(h), 2);

    h.doc.selectAll();
    h.doc.deleteSelection();
    h.frame();
    EXPECT_TRUE(h.editor().nodes().empty());
    // Deleting four nodes and their two links is a single step, so one undo has to bring all of it
    // back.
    h.doc.undo();
    h.frame();
    EXPECT_EQ(h.editor().nodes().size(), 4u);
    EXPECT_EQ(liveLinks(h), 2);
}

// The two nodes lie 6e38 apart, more than a float can hold (about 3.4e38), so a plain float
// difference between them is already infinite. Pasting and duplicating must keep every coordinate
// finite despite that.
TEST(DocumentClipboard, PositionsStayFiniteWhereverAGraphIsPastedOrMoved)
{
    // Nodes at the edge of the range, pasted far from it and again and again: the group stops at
    // the edge whole, and what is saved can be opened again.
    support::TempFolder dir;
    DocHost h;
    h.doc.addNode("contrast", ImVec2(-3e38f, -3e38f));
    h.doc.addNode("exposure", ImVec2(3e38f, 3e38f));
    h.frame();
    h.doc.selectAll();
    const std::string text = copyText(h.doc);
    // The repeated (0, 0) also brings in the extra shift for pasting the same text twice. Being
    // stopped at the edge is no reason for a paste to report failure.
    for (const ImVec2 at : {ImVec2(0, 0), ImVec2(0, 0), ImVec2(1e38f, -1e38f), ImVec2(3e38f, 3e38f)})
        ASSERT_TRUE(h.doc.paste(text, at));
    h.doc.selectAll();
    ASSERT_TRUE(h.doc.duplicateSelection());
    for (const auto& e : h.editor().nodes())
    {
        const ImVec2 p = e.second->pos();
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << p.x << ", " << p.y;
        EXPECT_LE(std::fabs(p.x), NodeGraph::kMaxGridCoordinate);
        EXPECT_LE(std::fabs(p.y), NodeGraph::kMaxGridCoordinate);
    }
    std::string error;
    ASSERT_TRUE(h.doc.save(dir / "far.varn", &error)) << error;
    // A second host, so that the nodes counted can have come from nowhere but the file.
    DocHost again;
    ASSERT_TRUE(again.doc.open(dir / "far.varn", &error)) << error;
    EXPECT_EQ(again.editor().nodes().size(), 20u);  // 2, four pastes of 2, all duplicated

    // setPos refuses what is not finite and clamps what lies beyond the range.
    NodeGraph::BaseNode* n = h.doc.addNode("preview", ImVec2(10, 10));
    n->setPos(ImVec2(std::nanf(""), 5));
    n->setPos(ImVec2(INFINITY, 5));
    // One check covers both calls: NaN or infinity taken from either would leave x different from
    // 10.
    EXPECT_EQ(n->pos().x, 10);
    // 3.4e38 is still just below the largest float, so this is a finite position and takes the
    // clamping path, not the refusing one.
    n->setPos(ImVec2(3.4e38f, -3.4e38f));
    EXPECT_EQ(n->pos().x, NodeGraph::kMaxGridCoordinate);
    EXPECT_EQ(n->pos().y, -NodeGraph::kMaxGridCoordinate);
}

// The byte 0xE9 followed by a dot is not valid UTF-8, so the path cannot be written as JSON text.
// Copy, cut and duplicate all have to fail on it.
TEST(DocumentClipboard, ACopyThatFailsChangesNothingAndSaysWhy)
{
    DocHost h;
    auto* load = static_cast<LoadImage*>(h.doc.addNode("load-image", ImVec2(10, 10)));
    load->setPath("/nonexistent/caf\xe9.png");
    h.doc.addNode("contrast", ImVec2(200, 10));
    h.frame(2);
    load->setSelected(true);
    // The starting value shows whether a failed call wrote to its output string.
    std::string text = "kept", error;
    EXPECT_FALSE(h.doc.copySelection(&text, &error));
    EXPECT_EQ(text, "kept");
    EXPECT_NE(error.find("UTF-8"), std::string::npos) << error;
    const int steps = h.doc.undoSteps();
    EXPECT_FALSE(h.doc.cutSelection(&text, &error));
    EXPECT_FALSE(h.doc.duplicateSelection(&error));
    // A removal that takes effect in the editor's next frame would otherwise be missed by the
    // count below.
    h.frame();
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(h.editor().nodes().size(), 2u) << "Cut removed the node it could not copy";
    EXPECT_EQ(h.doc.undoSteps(), steps);
}

TEST(DocumentPlacement, NewNodesGoToTheVisibleTopLeftBelowOtherHeaders)
{
    DocHost h;
    h.frame();
    // Two calls in a row give the same spot: asking for a place does not reserve it, adding a node
    // there does.
    EXPECT_EQ(placeNewNode(h.editor()).x, 10);
    EXPECT_EQ(placeNewNode(h.editor()).y, 10);
    h.doc.addNode("contrast", placeNewNode(h.editor()));
    const ImVec2 second = placeNewNode(h.editor());  // the first is not drawn yet: still taken
    EXPECT_EQ(second.x, 10);
    EXPECT_EQ(second.y, 30);
    h.doc.addNode("exposure", second);
    h.frame(2);
    const ImVec2 third = placeNewNode(h.editor());
    EXPECT_EQ(third.x, 10);
    EXPECT_EQ(third.y, 50);

    // After panning, the spot follows the view.
    h.editor().context().setView(1.0f, ImVec2(-300, -120));
    // At zoom 1 a scroll of (-300, -120) puts grid point (300, 120) in the view's corner. The
    // margin of 10 gives (310, 130), and no node is in the way there.
    const ImVec2 panned = placeNewNode(h.editor());
    EXPECT_EQ(panned.x, 310);
    EXPECT_EQ(panned.y, 130);
}
