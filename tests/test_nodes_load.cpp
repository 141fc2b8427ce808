// The Load Image node, driven through the editor, on files the tests write.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <cstdlib>
#include <fstream>

#include "nodes/LoadImage.h"
#include "test_nodes_support.h"

using namespace core;
using namespace nodes;

using nodetest::lines;
using nodetest::Probe;

namespace
{
// A w x h PNG with `channels` samples per pixel; sample k of pixel i is (i * 10 + k * 60) & 255.
std::string writePng(const std::string& name, int w, int h, int channels)
{
    // The cast comes first so that the whole product is computed in size_t.
    std::vector<uint8_t> px((size_t)w * h * channels);
    for (int i = 0; i < w * h; ++i)
        for (int k = 0; k < channels; ++k)
            px[(size_t)i * channels + k] = (uint8_t)(i * 10 + k * 60);
    const std::string path = nodetest::dataPath(name);
    // The last argument is the row stride in bytes; the rows are packed without padding. A failed
    // write is reported, but the path is still returned.
    EXPECT_TRUE(stbi_write_png(path.c_str(), w, h, channels, px.data(), w * channels));
    return path;
}
} // namespace

TEST(LoadImageNode, DecodesAnyChannelCountToFourOnTheFirstFrame)
{
    for (int channels = 1; channels <= 4; ++channels)
    {
        SCOPED_TRACE(channels);
        // A file name for each channel count keeps the four decodes apart, as nodes on the same
        // unchanged file share one.
        const std::string path = writePng("load_" + std::to_string(channels) + ".png", 5, 3, channels);
        harness::EditorHost h;
        auto node = h.editor.addNode<Probe<LoadImage>>(ImVec2(10, 10), path);
        // One frame has to be enough: the status line and the image are checked without any
        // further wait.
        h.step();
        EXPECT_EQ(lines(node->shown).at(0), "File Loaded");
        const ImageBundle& img = node->image();
        ASSERT_TRUE(img.loaded);
        EXPECT_EQ(img.width, 5);
        EXPECT_EQ(img.height, 3);
        EXPECT_EQ(img.channels, 4);
        EXPECT_EQ(img.uuid.size(), 36u);
        // Grey expands to RGB; a missing alpha is opaque.
        const int i = 7;  // pixel (2, 1): rows are top first
        const uint8_t g = (uint8_t)(i * 10);
        // Indexed by the file's channel count less one. With g = 70 the rows are 70 70 70 255,
        // then 70 70 70 130 (grey with alpha), then 70 130 190 255, then 70 130 190 250.
        const uint8_t expect[4][4] = {{g, g, g, 255},
                                      {g, g, g, (uint8_t)(g + 60)},
                                      {g, (uint8_t)(g + 60), (uint8_t)(g + 120), 255},
                                      {g, (uint8_t)(g + 60), (uint8_t)(g + 120), (uint8_t)(g + 180)}};
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(img.data[i * 4 + k], expect[channels - 1][k]) << "sample " << k;

        // The output pin hands out the same pixels, and the tag never changes.
        const std::string tag = img.uuid;
        h.step(5);
        EXPECT_EQ(node->image().uuid, tag);
        const auto* pin = static_cast<NodeGraph::OutPin<ImageBundle>*>(nodetest::out(*node));
        EXPECT_EQ(pin->val().data, img.data);
        EXPECT_EQ(pin->val().uuid, tag);
    }
}

TEST(LoadImageNode, UnreadableFileReportsEveryFrameAndStaysEmpty)
{
    const std::string garbage = nodetest::dataPath("garbage.png");
    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // node opens the file.
    std::ofstream(garbage) << "this is not an image";
    const std::string empty = nodetest::dataPath("empty.jpg");
    std::ofstream{empty};
    // Three ways to fail: no file at all, a file that is not an image, and a file of zero bytes.
    // All must end in the same empty state.
    for (const std::string& path : {nodetest::dataPath("does-not-exist.jpg"), garbage, empty})
    {
        SCOPED_TRACE(path);
        harness::EditorHost h;
        auto node = h.editor.addNode<Probe<LoadImage>>(ImVec2(10, 10), path);
        // Starts after the node is added, so what is counted below comes from the three frames.
        testing::internal::CaptureStderr();
        h.step(3);
        const std::vector<std::string> err = lines(testing::internal::GetCapturedStderr());
        // Each frame prints two lines, the reason and then the path, which makes six. It is an
        // ASSERT because the loop below indexes up to err[5].
        ASSERT_EQ(err.size(), 6u);
        for (int f = 0; f < 3; ++f)
        {
            EXPECT_FALSE(err[f * 2].empty());
            // The reason must not vary from frame to frame, so each one is compared with the
            // first.
            EXPECT_EQ(err[f * 2], err[0]);
            EXPECT_EQ(err[f * 2 + 1], "Failed to open " + path);
        }
        EXPECT_EQ(lines(node->shown).at(0), "No image loaded");
        EXPECT_EQ(node->frames, 3);
        EXPECT_FALSE(node->image().loaded);
        EXPECT_TRUE(node->image().uuid.empty());
        const auto* pin = static_cast<NodeGraph::OutPin<ImageBundle>*>(nodetest::out(*node));
        EXPECT_FALSE(pin->val().loaded);
    }
}

TEST(LoadImageNode, PathSettingComesFromTheEnvironmentOrTheSampleImage)
{
    const char* before = std::getenv("VARN_NODE_IMAGE");
    // Copied at once, because the text getenv points to may change with the setenv calls below.
    // Afterwards the pointer serves only to tell whether the variable was set.
    const std::string saved = before ? before : "";
    const std::string png = writePng("env.png", 4, 2, 3);
    ASSERT_EQ(setenv("VARN_NODE_IMAGE", png.c_str(), 1), 0);
    // Each check builds a new node after changing the variable, so the path is looked up afresh.
    EXPECT_EQ(LoadImage().path(), png);
    // An empty value has to count as not set: the path it gives is compared below with the one for
    // a removed variable.
    ASSERT_EQ(setenv("VARN_NODE_IMAGE", "", 1), 0);
    const std::string fallback = LoadImage().path();
    ASSERT_EQ(unsetenv("VARN_NODE_IMAGE"), 0);
    EXPECT_EQ(LoadImage().path(), fallback);
    ASSERT_EQ(fallback.front(), '/') << "the default must not depend on the working directory";

    // The built-in default is the project's own sample image, and it decodes.
    harness::EditorHost h;
    auto node = h.editor.addNode<LoadImage>(ImVec2(10, 10));
    h.step();
    ASSERT_TRUE(node->image().loaded) << fallback;
    EXPECT_EQ(node->image().width, 1280);
    EXPECT_EQ(node->image().height, 720);
    // Nothing to put back when the variable was unset at the start, since it was removed above.
    if (before)
        setenv("VARN_NODE_IMAGE", saved.c_str(), 1);
}

TEST(LoadImageNode, NodesOnTheSameUnchangedFileShareOneDecode)
{
    const std::string path = writePng("twice.png", 3, 3, 4);
    harness::EditorHost h;
    auto a = h.editor.addNode<LoadImage>(ImVec2(10, 10), path);
    auto b = h.editor.addNode<LoadImage>(ImVec2(10, 200), path);
    h.step();
    ASSERT_TRUE(a->image().loaded && b->image().loaded);
    // Equal pointers prove that the decode is shared. Writing through one node's pointer would
    // therefore change the other node's image as well.
    EXPECT_EQ(a->image().data, b->image().data);
    // Each node stamps its own content; the tags only say that something new arrived.
    EXPECT_NE(a->image().uuid, b->image().uuid);
    EXPECT_EQ(nodetest::bytes(a->image()), nodetest::bytes(b->image()));
}
