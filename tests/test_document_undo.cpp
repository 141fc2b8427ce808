// Undo and redo through the document: each kind of change is one step and is restored exactly,
// drags and typed entries are one step each, unchanged nodes (and their decoded images) are kept.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>

#include <functional>

#include "app/Document.h"
#include "document_support.h"
#include "image_files.h"
#include "nodes/Contrast.h"
#include "nodes/Exposure.h"
#include "nodes/LoadImage.h"
#include "nodes/NodeKinds.h"
#include "nodes/SimpleBrightness.h"

using namespace core;
using namespace nodes;
using namespace app;

using doctest::DocHost;
using doctest::pinOf;
using NodeGraph::Pin;
using doctest::TempFolder;

namespace
{
// Plain pointers to nodes the editor owns. After a node has been deleted its pointer must not be
// used again, even if undo brings the node back; look it up with nodeOfKind instead.
struct Chain
{
    LoadImage* load;
    SimpleBrightness* bright;
    Contrast* contrast;
    std::shared_ptr<NodeGraph::BaseNode> held;  // kept by the host, as a node may be
};

// Contrast is left unlinked so that tests have free pins to connect. The path and the link are set
// on the nodes themselves, not through the document, so the frames at the end let it record them
// before a test measures its undo depth.
Chain buildChain(DocHost& h)
{
    Chain c;
    c.load = static_cast<LoadImage*>(h.doc.addNode("load-image", ImVec2(10, 10)));
    c.load->setPath("/nonexistent/varn/a.png");
    c.bright = static_cast<SimpleBrightness*>(h.doc.addNode("brightness", ImVec2(250, 10)));
    c.contrast = static_cast<Contrast*>(h.doc.addNode("contrast", ImVec2(500, 10)));
    pinOf(c.load, "Image", true)->createLink(pinOf(c.bright, "Image", false));
    h.frame(2);
    return c;
}

// Matches the title shown on the node, such as "Load Image", not the kind string given to addNode.
// It returns the first match or null, so it suits graphs with one node of each kind.
NodeGraph::BaseNode* nodeOfKind(DocHost& h, const char* title)
{
    for (const auto& entry : h.editor().nodes())
        if (entry.second->title() == title)
            return entry.second.get();
    return nullptr;
}
} // namespace

// Every case runs the same round: snapshot, change, a few frames, exactly one more undo step, then
// undo back to the first snapshot and redo to the second.
TEST(DocumentUndo, EachKindOfChangeIsOneStepRestoredExactly)
{
    struct Case
    {
        const char* what;
        std::function<void(DocHost&, Chain&)> change;
    };
    // Some changes go through the document, others act directly on a node, a pin or the editor.
    // The direct ones are made behind the document's back, so they can become a step only once it
    // looks at the graph again.
    const Case cases[] = {
        {"add", [](DocHost& h, Chain&) { h.doc.addNode("exposure", ImVec2(40, 300)); }},
        {"add outside the document", [](DocHost& h, Chain&) { nodes::findKind("preview")->create(h.editor(), ImVec2(0, 500)); }},
        {"add outside the document, tagged as a tracked node is", [](DocHost& h, Chain&) {
             nodes::findKind("preview")->create(h.editor(), ImVec2(0, 500))->setHostTag(1);
         }},
        {"delete", [](DocHost& h, Chain& c) { c.bright->setSelected(true), h.doc.deleteSelection(); }},
        {"link", [](DocHost&, Chain& c) { pinOf(c.bright, "Image Out", true)->createLink(pinOf(c.contrast, "Image", false)); }},
        {"unlink", [](DocHost&, Chain& c) { pinOf(c.bright, "Image", false)->deleteLink(); }},
        {"relink elsewhere", [](DocHost&, Chain& c) { pinOf(c.load, "Image", true)->createLink(pinOf(c.contrast, "Image", false)); }},
        {"move", [](DocHost&, Chain& c) { c.contrast->setPos(ImVec2(520, 70)); }},
        {"value", [](DocHost&, Chain& c) { c.bright->setValue(-123); }},
        {"path", [](DocHost&, Chain& c) { c.load->setPath("/nonexistent/varn/b.png"); }},
        {"paste", [](DocHost& h, Chain& c) { c.load->setSelected(true), h.doc.paste(doctest::copyText(h.doc), ImVec2(0, 400)); }},
        {"cut", [](DocHost& h, Chain& c) {
             std::string text;
             c.load->setSelected(true), h.doc.cutSelection(&text);
         }},
        {"duplicate", [](DocHost& h, Chain& c) { c.bright->setSelected(true), c.load->setSelected(true), h.doc.duplicateSelection(); }},
        {"removed by the editor while the host holds it", [](DocHost& h, Chain& c) {
             // The extra reference keeps the node object alive after the editor drops it, so
             // whether the object still exists says nothing about whether it is in the graph.
             // Contrast goes in the same call, and both removals must share one step.
             c.held = h.editor().nodes().at(c.bright->uid());
             h.editor().removeNodes({c.bright->uid(), c.contrast->uid()});
         }},
    };
    for (const Case& c : cases)
    {
        // A fresh host for each case, so that no history or selection carries over to the next.
        DocHost h;
        Chain chain = buildChain(h);
        const app::graphfile::Graph before = h.doc.snapshot();
        const int depth = doctest::undoDepth(h.doc);
        c.change(h, chain);
        h.frame(3);
        const app::graphfile::Graph after = h.doc.snapshot();
        // A change that did nothing would let the comparison after undo pass without proving
        // anything.
        ASSERT_FALSE(after.sameContent(before)) << c.what;
        EXPECT_EQ(doctest::undoDepth(h.doc), depth + 1) << c.what;

        ASSERT_TRUE(h.doc.undo()) << c.what;
        h.frame(3);
        EXPECT_TRUE(h.doc.snapshot().sameContent(before)) << c.what;
        // Checked after three more frames: if the document took its own restoring for a new
        // change, that would have dropped the redo step.
        EXPECT_TRUE(h.doc.canRedo()) << c.what;
        ASSERT_TRUE(h.doc.redo()) << c.what;
        h.frame(3);
        EXPECT_TRUE(h.doc.snapshot().sameContent(after)) << c.what;
        EXPECT_FALSE(h.doc.canRedo()) << c.what;
    }
}

// Two changes in separate frames make two steps, so the undo takes back contrast's 9 and leaves
// brightness at 50. Comparing pointers proves that undo edits the nodes in place instead of
// rebuilding the graph.
TEST(DocumentUndo, UndoKeepsUnchangedNodesAndTheirLinks)
{
    DocHost h;
    Chain c = buildChain(h);
    c.bright->setValue(50);
    h.frame();
    c.contrast->setValue(9);
    h.frame();
    ASSERT_TRUE(h.doc.undo());
    h.frame();
    // The very same node objects: nothing was remade.
    EXPECT_EQ(nodeOfKind(h, "Load Image"), c.load);
    EXPECT_EQ(nodeOfKind(h, "Simple Brightness"), c.bright);
    EXPECT_EQ(nodeOfKind(h, "Contrast"), c.contrast);
    EXPECT_EQ(c.contrast->value(), 0);
    EXPECT_EQ(c.bright->value(), 50);
    EXPECT_TRUE(pinOf(c.bright, "Image", false)->isConnected());
}

TEST(DocumentUndo, UndoingADeleteBringsBackTheNodeLinksAndDecodedImage)
{
    TempFolder dir;
    const std::string image = dir / "pic.png";
    imagefiles::writeFile(image, imagefiles::png(8, 6, 4, imagefiles::pattern(8, 6, 4)));
    DocHost h;
    Chain c = buildChain(h);
    c.load->setPath(image);
    h.frame(4);
    ASSERT_EQ(c.load->state(), LoadImage::State::Ready);
    // A weak reference, so that the test does not keep the decoded image alive. If it can still be
    // locked after the delete, something other than this test held the image.
    const std::weak_ptr<const void> decode = c.load->retainImage();
    ASSERT_FALSE(decode.expired());
    const app::graphfile::Graph before = h.doc.snapshot();

    // Deleted with the Delete key, inside the editor's frame.
    c.load->setSelected(true);
    // Press and release fall in different frames, so that the editor runs one frame with the key
    // down.
    h.host.host.keyDown(ImGuiKey_Delete);
    h.frame();
    h.host.host.keyUp(ImGuiKey_Delete);
    h.frame(2);
    ASSERT_EQ(nodeOfKind(h, "Load Image"), nullptr);
    EXPECT_FALSE(pinOf(c.bright, "Image", false)->isConnected());

    ASSERT_TRUE(h.doc.undo());
    h.frame(2);
    // Found again by title, because c.load may point to a node that no longer exists.
    auto* back = static_cast<LoadImage*>(nodeOfKind(h, "Load Image"));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(h.doc.snapshot().sameContent(before));
    EXPECT_TRUE(pinOf(c.bright, "Image", false)->isConnected());
    EXPECT_EQ(back->state(), LoadImage::State::Ready);
    EXPECT_EQ(back->retainImage(), decode.lock());  // the same decode: the file was not read again
}

// The node gets its first path from the environment variable, not from setPath, so no separate
// path change follows its creation. The images differ in size, and a width of 5 tells that the
// second one is showing.
TEST(DocumentUndo, UndoingAPathChangeFindsTheEarlierDecode)
{
    TempFolder dir;
    imagefiles::writeFile(dir / "a.png", imagefiles::png(8, 6, 4, imagefiles::pattern(8, 6, 4)));
    imagefiles::writeFile(dir / "b.png", imagefiles::png(5, 5, 4, imagefiles::pattern(5, 5, 4, 7)));
    const std::string a = dir / "a.png";
    setenv("VARN_NODE_IMAGE", a.c_str(), 1);
    DocHost h;
    // The new node's step is recorded at once, before its decode starts; the decode still
    // belongs to that step.
    auto* load = static_cast<LoadImage*>(h.doc.addNode("load-image", ImVec2(10, 10)));
    // Cleared as soon as the node exists, so that Load Image nodes made later do not pick the path
    // up.
    unsetenv("VARN_NODE_IMAGE");
    h.frame(4);
    ASSERT_EQ(load->state(), LoadImage::State::Ready);
    const std::weak_ptr<const void> first = load->retainImage();
    load->setPath(dir / "b.png");
    h.frame(4);
    ASSERT_EQ(load->image().width, 5);
    EXPECT_FALSE(first.expired()) << "the history let the first decode go";
    // One undo reverts the path and stops short of the step that added the node, so load stays
    // valid.
    ASSERT_TRUE(h.doc.undo());
    h.frame(2);
    EXPECT_EQ(load->path(), a);
    EXPECT_EQ(load->state(), LoadImage::State::Ready);
    EXPECT_EQ(load->retainImage(), first.lock());  // the same decode: not read again
    EXPECT_EQ(nodeOfKind(h, "Load Image"), load);  // the node itself was kept
}

TEST(DocumentUndo, AWholeNodeDragIsOneStep)
{
    DocHost h;
    Chain c = buildChain(h);
    const ImVec2 start = c.contrast->pos();
    const int depth = doctest::undoDepth(h.doc);
    // 10 right and 2 down from the node's corner is inside its header, where a drag moves the
    // node.
    const ImVec2 header = h.host.toScreen(start + ImVec2(10, 2));
    doctest::drag(h, header, header + ImVec2(80, 45), 8);
    ASSERT_NE(c.contrast->pos().x, start.x);
    EXPECT_EQ(doctest::undoDepth(h.doc), depth + 1);
    ASSERT_TRUE(h.doc.undo());
    h.frame();
    EXPECT_EQ(c.contrast->pos().x, start.x);
    EXPECT_EQ(c.contrast->pos().y, start.y);

    // A click that moves nothing is no step.
    h.doc.redo();
    const int now = doctest::undoDepth(h.doc);
    doctest::drag(h, h.host.toScreen(c.contrast->pos() + ImVec2(10, 2)), h.host.toScreen(c.contrast->pos() + ImVec2(10, 2)), 2);
    EXPECT_EQ(doctest::undoDepth(h.doc), now);
}

// The drop moves the node, removes the load to brightness link and makes two new ones. All of that
// has to be one step, undone and redone together.
TEST(DocumentUndo, ANodeDroppedIntoALinkIsOneStep)
{
    DocHost h;
    Chain c = buildChain(h);
    // Takes contrast well away from the link. The frames record this move as a step of its own
    // before the depth is read.
    c.contrast->setPos(ImVec2(300, 300));
    h.frame(2);
    const int depth = doctest::undoDepth(h.doc);
    Pin* loadOut = pinOf(c.load, "Image", true);
    Pin* brightIn = pinOf(c.bright, "Image", false);
    // Onto the load -> brightness link, which runs between the two nodes' sockets.
    const ImVec2 grab = h.host.toScreen(c.contrast->pos() + ImVec2(10, 2));
    const ImVec2 over = h.host.canvasToScreen((loadOut->pinPoint() + brightIn->pinPoint()) * 0.5f);
    // Adding the distance from the node's corner to the link's middle would put the corner exactly
    // on the link. Stopping (40, 20) short of that leaves the link's middle 40 right of and 20
    // below the corner, inside the node.
    doctest::drag(h, grab, grab + (over - h.host.toScreen(c.contrast->pos())) - ImVec2(40, 20), 8);
    // True when the input's link starts at the given output. An unconnected input has no link to
    // lock, which gives false and not a crash.
    auto linked = [](Pin* from, Pin* to) {
        const auto l = to->getLink().lock();
        return l && l->left() == from;
    };
    ASSERT_TRUE(linked(loadOut, pinOf(c.contrast, "Image", false)));
    ASSERT_TRUE(linked(pinOf(c.contrast, "Image Out", true), brightIn));
    EXPECT_EQ(doctest::undoDepth(h.doc), depth + 1);

    ASSERT_TRUE(h.doc.undo());
    h.frame();
    EXPECT_TRUE(linked(loadOut, brightIn));
    EXPECT_FALSE(pinOf(c.contrast, "Image", false)->isConnected());
    EXPECT_FALSE(pinOf(c.contrast, "Image Out", true)->isConnected());
    EXPECT_EQ(c.contrast->pos().x, 300.0f);
    EXPECT_EQ(c.contrast->pos().y, 300.0f);
    ASSERT_TRUE(h.doc.redo());
    h.frame();
    EXPECT_TRUE(linked(loadOut, pinOf(c.contrast, "Image", false)));
    EXPECT_TRUE(linked(pinOf(c.contrast, "Image Out", true), brightIn));
}

TEST(DocumentUndo, ASliderDragAndATypedEntryAreOneStepEach)
{
    DocHost h;
    Chain c = buildChain(h);
    h.frame(2);
    const NodeGraph::Pin* in = pinOf(c.bright, "Image", false);
    const NodeGraph::Pin* out = pinOf(c.bright, "Image Out", true);
    // The slider lies between the two pin columns, level with them.
    const ImVec2 slider((in->pos().x + in->size().x + out->pos().x) / 2.0f, in->pos().y + in->size().y / 2.0f);
    const ImVec2 at = h.host.canvasToScreen(slider);
    const int depth = doctest::undoDepth(h.doc);
    // The value changes on the way through the eight moves, yet the whole drag must count once.
    doctest::drag(h, at, at + ImVec2(40, 0), 8);
    ASSERT_NE(c.bright->value(), 0) << "the drag missed the slider";
    EXPECT_EQ(doctest::undoDepth(h.doc), depth + 1);

    // Ctrl+click turns the slider into a text field; the typed value is one step when entered.
    h.host.host.mouseMove(at);
    h.frame();
    h.host.host.ctrl(true);
    h.host.host.mouseDown();
    h.frame();
    h.host.host.mouseUp();
    h.frame();
    h.host.host.ctrl(false);
    h.frame();
    // Ctrl+A selects the old number in the field, so that the digits replace it instead of being
    // added to it.
    h.host.host.keyDown(ImGuiKey_A);
    h.host.host.ctrl(true);
    h.frame();
    h.host.host.keyUp(ImGuiKey_A);
    h.host.host.ctrl(false);
    h.frame();
    // One character per frame, so the document gets to see the field half typed. Neither 1 nor 17
    // may become a step.
    for (const char* ch : {"1", "7", "3"})
    {
        h.host.host.text(ch);
        h.frame();
    }
    h.host.host.keyDown(ImGuiKey_Enter);
    h.frame();
    h.host.host.keyUp(ImGuiKey_Enter);
    h.frame(3);
    EXPECT_EQ(c.bright->value(), 173);
    EXPECT_EQ(doctest::undoDepth(h.doc), depth + 2);
    ASSERT_TRUE(h.doc.undo());
    // Undo goes back to the value the drag had set, which is neither the typed 173 nor the initial
    // 0.
    EXPECT_NE(c.bright->value(), 173);
    EXPECT_NE(c.bright->value(), 0);
}

TEST(DocumentUndo, HistoryHoldsAtLeastAHundredStepsAndANewChangeDropsRedo)
{
    DocHost h;
    auto* e = static_cast<Exposure*>(h.doc.addNode("exposure", ImVec2(10, 10)));
    // More changes than the history keeps, so that undoing all of them never removes the node.
    const int changes = Document::kMaxSteps + 50;
    // A frame after each value keeps the changes apart; without it several could merge into one
    // step.
    for (int v = 1; v <= changes; ++v)
    {
        e->setValue(v);
        h.frame();
    }
    int undone = 0;
    while (h.doc.undo())
        ++undone;
    // The fixed 100 is a floor for kMaxSteps itself, while the next check ties the history to the
    // exact constant.
    EXPECT_GE(undone, 100);
    EXPECT_EQ(undone, Document::kMaxSteps);
    // With kMaxSteps + 50 changes, undoing kMaxSteps of them leaves the value at 50. The step that
    // added the node is among those dropped, so e stays valid throughout.
    EXPECT_EQ(e->value(), changes - undone);
    EXPECT_EQ(h.doc.redoSteps(), undone);

    for (int i = 0; i < 10; ++i)
        h.doc.redo();
    const int value = e->value();
    // Ten redo steps from 50 give 60. The new value of -7 then drops the rest of the redo steps,
    // and one undo returns to 60.
    EXPECT_EQ(value, changes - undone + 10);
    e->setValue(-7);
    h.frame();
    EXPECT_FALSE(h.doc.canRedo());
    ASSERT_TRUE(h.doc.undo());
    EXPECT_EQ(e->value(), value);
}

// The saved state is a place in the history, not a flag: undo and redo can walk away from it in
// either direction and back. The asterisk in the title follows the same state.
TEST(DocumentUndo, ModifiedFollowsTheSavedStepThroughUndoAndRedo)
{
    TempFolder dir;
    DocHost h;
    EXPECT_EQ(h.doc.windowTitle(), "Untitled \xE2\x80\x94 Varn Node");
    EXPECT_FALSE(h.doc.modified());
    auto* e = static_cast<Exposure*>(h.doc.addNode("exposure", ImVec2(10, 10)));
    EXPECT_EQ(h.doc.windowTitle(), "*Untitled \xE2\x80\x94 Varn Node");
    std::string error;
    ASSERT_TRUE(h.doc.save(dir / "g.varn", &error)) << error;
    EXPECT_EQ(h.doc.windowTitle(), "g.varn \xE2\x80\x94 Varn Node");
    e->setValue(3);
    h.frame();
    EXPECT_TRUE(h.doc.modified());
    h.doc.undo();
    EXPECT_FALSE(h.doc.modified());
    // This takes back the adding of the node itself. The graph is as empty as at the start, yet
    // modified, because the saved file holds the node. From here on e is not used again.
    h.doc.undo();
    EXPECT_TRUE(h.doc.modified());
    h.doc.redo();
    EXPECT_FALSE(h.doc.modified());

    // Once the saved step is dropped by a new change, no undo gets back to it.
    h.doc.undo();
    h.doc.addNode("preview", ImVec2(10, 200));
    // Every state still reachable has to report itself as modified, down to the empty graph.
    while (h.doc.undo())
        EXPECT_TRUE(h.doc.modified());

    // Clearing forgets the history, the path and the saved step, so the empty graph counts as
    // unmodified again.
    h.doc.clear();
    EXPECT_FALSE(h.doc.modified());
    EXPECT_FALSE(h.doc.canUndo());
    EXPECT_EQ(h.doc.path(), "");
    EXPECT_TRUE(h.editor().nodes().empty());
}

TEST(DocumentUndo, ImagesOnlyOlderStepsHoldAreReleasedBeyondTheBudgetAndDecodedAgain)
{
    // Six images of 16 KiB each (64 x 64 RGBA), one Load Image node switched through them; the
    // history may hold 40 KiB: the two steps nearest the present keep theirs, older ones let go.
    TempFolder dir;
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i)
    {
        files.push_back(dir / ("img" + std::to_string(i) + ".png"));
        imagefiles::writeFile(files.back(), imagefiles::png(64, 64, 4, imagefiles::pattern(64, 64, 4, i)));
    }
    DocHost h;
    // 40 KiB has room for two images, 32 KiB, but not for a third, which would make 48.
    h.doc.setHistoryBudget(40 << 10);
    EXPECT_LE(app::Document::defaultHistoryBudget(), size_t(1) << 30);
    EXPECT_GT(app::Document::defaultHistoryBudget(), size_t(0));
    auto* load = static_cast<LoadImage*>(h.doc.addNode("load-image", ImVec2(10, 10)));
    // Weak references, so that the list shows which images are released without holding any of
    // them itself.
    std::vector<std::weak_ptr<const void>> decodes;
    for (const std::string& f : files)
    {
        load->setPath(f);
        h.frame(3);
        ASSERT_EQ(load->state(), LoadImage::State::Ready) << f;
        decodes.push_back(load->retainImage());
    }
    // Just images 4 and 3 are counted. The one on screen is in use by the node and does not count
    // against the history.
    EXPECT_EQ(h.doc.historyBytes(), size_t(32) << 10);
    for (size_t i = 0; i < decodes.size(); ++i)
        EXPECT_EQ(decodes[i].expired(), i < 3) << "image " << i;  // 5 on screen, 4 and 3 kept

    // Back to a step whose image was let go: the node decodes its file again ("Loading…" while a
    // large one does), and shows it.
    core::setInFrameLimits({0, 0});  // every decode on the worker, so that the wait shows
    core::holdDecodes(true);         // and the worker waits until the node has been seen waiting
    // From image 5, four undos pass 4, 3 and 2 and end on 1, which was released earlier.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(h.doc.undo());
    h.frame();
    EXPECT_EQ(load->path(), files[1]);
    EXPECT_EQ(load->state(), LoadImage::State::Loading);
    // The worker has to be let go before the wait, since held decodes would never finish.
    core::holdDecodes(false);
    core::waitForDecodes();
    h.frame(2);
    // The limits are set through a free function, not on this host, so they are put back for
    // whatever runs next.
    core::setInFrameLimits({});
    ASSERT_EQ(load->state(), LoadImage::State::Ready);
    EXPECT_EQ(load->image().width, 64);
    // Redo steps count by their distance too: 3 and 4 are near enough, 5 is now the farthest.
    EXPECT_FALSE(decodes[3].expired());
    EXPECT_FALSE(decodes[4].expired());
    // From image 1 the steps for 3 and 4 are two and three away, and together they fill 32 KiB.
    // Image 5, four away, would bring the total to 48 KiB and has to go, although it was on screen
    // a moment ago.
    EXPECT_TRUE(decodes[5].expired());
    EXPECT_EQ(h.doc.historyBytes(), size_t(32) << 10);
}
