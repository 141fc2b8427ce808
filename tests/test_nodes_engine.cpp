// The node kinds on the engine: Load Image feeds it, an adjustment changes in the frame its slider
// moves, a large image is previewed from its reduced copy while Save Image writes every pixel, and
// "Save As…" writes as soon as a name is chosen.
#include <gtest/gtest.h>

#include "core/Adjust.h"
#include "core/ImageFile.h"
#include "document_support.h"
#include "image_files.h"
#include "nodes/Contrast.h"
#include "nodes/FileRequest.h"
#include "nodes/LoadImage.h"
#include "nodes/NodeEngine.h"
#include "nodes/SaveImage.h"
#include "test_nodes_support.h"

using doctest::TempFolder;

namespace
{

const core::ImageBundle& outValue(const NodeGraph::BaseNode& n)
{
    return static_cast<NodeGraph::OutPin<core::ImageBundle>*>(nodetest::out(n))->val();
}

// Load Image (a file of w x h) -> Contrast -> Save Image, in the headless host.
struct Chain
{
    explicit Chain(const std::string& file) : load(h.editor.addNode<nodes::LoadImage>(ImVec2(10, 10), file))
    {
        nodetest::connect(h, *load, *contrast);
        nodetest::connect(h, *contrast, *save);
        h.step();
        core::waitForDecodes();
        h.step(2);
    }
    harness::EditorHost h;
    std::shared_ptr<nodes::LoadImage> load;
    std::shared_ptr<nodes::Contrast> contrast = h.editor.addNode<nodes::Contrast>(ImVec2(300, 10));
    std::shared_ptr<nodetest::Probe<nodes::SaveImage>> save =
        h.editor.addNode<nodetest::Probe<nodes::SaveImage>>(ImVec2(600, 10));
};

std::vector<uint8_t> contrasted(const imagefiles::Bytes& px, int value)
{
    std::vector<uint8_t> out(px.begin(), px.end());
    for (size_t i = 0; i < out.size(); ++i)
        if (i % 4 != 3)
            out[i] = uint8_t(core::contrastSample(out[i], value));
    return out;
}

} // namespace

TEST(NodesOnEngine, AnAdjustmentOfALoadedFileChangesInTheFrameItsSliderMoves)
{
    TempFolder dir;
    const imagefiles::Bytes px = imagefiles::pattern(40, 30, 4);
    imagefiles::writeFile(dir / "in.png", imagefiles::png(40, 30, 4, px));
    Chain c(dir / "in.png");
    const core::ImageBundle first = c.contrast->image();
    ASSERT_TRUE(first.loaded);
    EXPECT_NE(first.engineNode, 0u);
    EXPECT_EQ(nodetest::bytes(first), contrasted(px, 0));
    EXPECT_NE(first.uuid, c.load->image().uuid);

    for (int v : {60, -200, 60, 1000})
    {
        const std::string before = c.contrast->image().uuid;
        c.contrast->setValue(v);
        c.h.step();
        EXPECT_NE(c.contrast->image().uuid, before) << v;
        EXPECT_EQ(outValue(*c.contrast).uuid, c.contrast->image().uuid) << "the pin has it in the same frame";
        EXPECT_EQ(nodetest::bytes(c.contrast->image()), contrasted(px, v)) << v;
        const std::string tag = c.contrast->image().uuid;
        c.h.step(2);
        EXPECT_EQ(c.contrast->image().uuid, tag) << "a frame without a change made a tag";
    }
    // A failed file empties the chain; disconnecting empties the adjustment at once.
    nodetest::connect(c.h, *c.load, *c.contrast);
    c.h.step();
    EXPECT_FALSE(c.contrast->image().loaded);
}

TEST(NodesOnEngine, ALargeImageIsShownReducedAndSavedWhole)
{
    TempFolder dir;
    const int w = 4100, h = 6;
    const imagefiles::Bytes px = imagefiles::pattern(w, h, 4);
    imagefiles::writeFile(dir / "wide.png", imagefiles::png(w, h, 4, px));
    Chain c(dir / "wide.png");
    c.contrast->setValue(90);
    c.h.step();
    // The node's own record is its display: the reduced copy, adjusted.
    ASSERT_TRUE(c.contrast->image().loaded);
    EXPECT_EQ(c.contrast->image().width, 2050);
    EXPECT_EQ(c.contrast->image().height, 3);

    c.save->setPath(dir / "out.png");
    ASSERT_TRUE(c.save->save()) << c.save->status();
    core::Decoded d = core::load((dir / "out.png").c_str());
    ASSERT_NE(d.pixels, nullptr) << d.reason;
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    EXPECT_EQ(std::vector<uint8_t>(d.pixels, d.pixels + size_t(w) * h * 4), contrasted(px, 90));
    core::release(d.pixels);
}

TEST(NodesOnEngine, SaveAsWritesAsSoonAsANameIsChosenAndAsksBeforeReplacing)
{
    TempFolder dir;
    imagefiles::writeFile(dir / "in.png", imagefiles::png(8, 8, 4, imagefiles::pattern(8, 8, 4)));
    Chain c(dir / "in.png");
    std::string chosen = dir / "first.png";
    nodes::filerequest::setHandler([&](nodes::filerequest::Request r) { r.chosen(chosen); });
    // With no status line the node's last item is "Save"; "Save As…" ends just left of it.
    ASSERT_TRUE(c.save->status().empty());
    const ImRect saveButton = c.save->lastItem;
    auto pressSaveAs = [&] {
        c.h.click(c.h.canvasToScreen(ImVec2(saveButton.Min.x - 12.0f, saveButton.GetCenter().y)));
        c.h.step(2);
    };
    pressSaveAs();
    EXPECT_TRUE(std::filesystem::exists(dir / "first.png")) << c.save->status();
    EXPECT_EQ(c.save->status(), "Saved first.png");

    // An existing file chosen: nothing is written until the person agrees.
    chosen = dir / "in.png";
    const std::string original = doctest::readFile(dir / "in.png");
    pressSaveAs();
    EXPECT_EQ(doctest::readFile(dir / "in.png"), original);
    EXPECT_NE(c.save->status(), "Saved in.png");
    nodes::filerequest::setHandler(nullptr);
}
