// The Preview node's texture, and whole pipelines, in a real OpenGL 3.2 core context.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL_opengl.h>

#include "gl_fixture.h"
#include "nodes/Contrast.h"
#include "nodes/LoadImage.h"
#include "nodes/PreviewImage.h"
#include "test_nodes_support.h"

using namespace core;
using namespace nodes;

using nodetest::FakeSource;

namespace
{
// Follows the texture through the node's life by changing a fake source and reading the texture
// back from GL.
class Preview : public gltest::GLTest
{
protected:
    // A failed ASSERT returns from this helper only; the calling test carries on.
    void expectTexture(const PreviewImage& node, const FakeSource& src)
    {
        ASSERT_TRUE(node.hasTexture());
        ASSERT_TRUE(glIsTexture(node.texture()));
        const gltest::Pixels p = texturePixels(node.texture());
        EXPECT_EQ(p.width, src.img.width);
        EXPECT_EQ(p.height, src.img.height);
        EXPECT_EQ(p.rgba, src.pixels());
    }
};
} // namespace

TEST_F(Preview, TextureIsCreatedRefreshedReplacedAndDeletedWithTheInput)
{
    auto src = h->editor.addNode<FakeSource>(ImVec2(10, 10));
    auto node = h->editor.addNode<PreviewImage>(ImVec2(300, 10));
    h->step(2);
    EXPECT_FALSE(node->hasTexture());

    src->set(3, 2, 4);
    nodetest::connect(*h, *src, *node);
    h->step();
    expectTexture(*node, *src);
    const uint32_t first = node->texture();

    // Same size, new content: refreshed in place.
    std::vector<uint8_t> other(src->pixels().rbegin(), src->pixels().rend());
    // The reversed bytes have the same length, 3 * 2 * 4 = 24, so size gives no reason to replace
    // the texture.
    src->set(3, 2, 4, other);
    h->step(2);
    EXPECT_EQ(node->texture(), first);
    expectTexture(*node, *src);

    // New size: a new texture with the new storage.
    src->set(5, 4, 4);
    h->step(2);
    expectTexture(*node, *src);
    const uint32_t second = node->texture();
    // GL may hand a deleted name straight to the new texture, so the old name can be checked only
    // when the two differ.
    if (second != first)
    {
        EXPECT_FALSE(glIsTexture(first));
    }

    // Disconnected: gone in the first frame without input.
    nodetest::connect(*h, *src, *node);
    // Connecting the already linked pair a second time took the link away, so this frame runs
    // without input.
    h->step();
    EXPECT_FALSE(node->hasTexture());
    EXPECT_FALSE(glIsTexture(second));

    // The same, unchanged source again: uploaded again although its tag is the same.
    nodetest::connect(*h, *src, *node);
    h->step();
    expectTexture(*node, *src);

    // Deleted with the node: select it, press Delete, let go of our handle.
    const uint32_t last = node->texture();
    // The point is 20 right of and 5 below the node's corner at (300, 10), in canvas coordinates.
    h->click(h->toScreen(ImVec2(320, 15)));
    h->press(ImGuiKey_Delete);
    h->step();
    // The editor must have dropped its reference first, or the reset below would not destroy the
    // node.
    ASSERT_EQ(h->editor.nodes().count(node->uid()), 0u);
    node.reset();
    EXPECT_FALSE(glIsTexture(last));
}

TEST_F(Preview, BlankNodeNeverDeletesATextureAgain)
{
    // A's stale name may be handed to B's texture; destroying A must leave it alone.
    auto src = h->editor.addNode<FakeSource>(ImVec2(10, 10));
    auto a = h->editor.addNode<PreviewImage>(ImVec2(300, 10));
    // Placed far below a, so that the later click at (320, 15) selects a alone.
    auto b = h->editor.addNode<PreviewImage>(ImVec2(300, 400));
    src->set(4, 4, 4);
    nodetest::connect(*h, *src, *a);
    h->step();
    ASSERT_TRUE(a->hasTexture());
    // Connecting the pair again unlinks it: a loses its texture while the node itself lives on.
    nodetest::connect(*h, *src, *a);
    h->step();
    ASSERT_FALSE(a->hasTexture());
    // b gets its texture only after a's was deleted, which is when GL can reuse the name.
    nodetest::connect(*h, *src, *b);
    h->step();
    ASSERT_TRUE(b->hasTexture());

    h->click(h->toScreen(ImVec2(320, 15)));
    h->press(ImGuiKey_Delete);
    h->step();
    ASSERT_EQ(h->editor.nodes().count(a->uid()), 0u);
    a.reset();
    EXPECT_TRUE(glIsTexture(b->texture()));
    expectTexture(*b, *src);
}

// Goes through 3, 4 and 1 channels, so it covers both a record refused from the start and a
// texture dropped when its input becomes unsuitable.
TEST_F(Preview, OnlyFourChannelRecordsAreUploaded)
{
    auto src = h->editor.addNode<FakeSource>(ImVec2(10, 10));
    auto node = h->editor.addNode<PreviewImage>(ImVec2(300, 10));
    src->set(3, 2, 3);
    nodetest::connect(*h, *src, *node);
    h->step(2);
    EXPECT_FALSE(node->hasTexture());
    src->set(3, 2, 4);
    h->step(2);
    expectTexture(*node, *src);
    src->set(3, 2, 1);
    h->step(2);
    EXPECT_FALSE(node->hasTexture());
}

TEST_F(Preview, ShowsThePictureOnScreenAt256)
{
    auto src = h->editor.addNode<FakeSource>(ImVec2(10, 10));
    auto node = h->editor.addNode<PreviewImage>(ImVec2(300, 10));
    std::vector<uint8_t> red(40 * 20 * 4);
    // The vector starts zeroed, so setting bytes 0 and 3 of each pixel makes it opaque red.
    for (size_t i = 0; i < red.size(); i += 4)
        red[i] = red[i + 3] = 255;
    src->set(40, 20, 4, red);
    nodetest::connect(*h, *src, *node);
    h->step(2);
    const gltest::Pixels frame = renderHost();
    ASSERT_EQ(frame.width, 1280);
    // The bounds start inverted: with no red pixel found, the width would be -1 - 1280 + 1 = -1280
    // and the check below fails.
    int minX = frame.width, maxX = -1, minY = frame.height, maxY = -1;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
        {
            const uint8_t* p = frame.at(x, y);
            // Only exact red counts, so the bounding box ignores blended pixels and the other
            // colours of the editor.
            if (p[0] == 255 && p[1] == 0 && p[2] == 0)
            {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        }
    // The 40 x 20 picture is scaled by 256 / 40 = 6.4, which makes its height 20 * 6.4 = 128.
    EXPECT_EQ(maxX - minX + 1, 256);
    EXPECT_EQ(maxY - minY + 1, 128);
    EXPECT_GT(minX, (int)h->toScreen(ImVec2(300, 10)).x);  // inside the node body
}

TEST_F(Preview, PipelineFromFileShowsTheAdjustedPixels)
{
    auto load = h->editor.addNode<LoadImage>(ImVec2(10, 10), std::string(VARN_SOURCE_DIR "/assets/sample.jpg"));
    auto contrast = h->editor.addNode<Contrast>(ImVec2(250, 10));
    auto node = h->editor.addNode<PreviewImage>(ImVec2(600, 10));
    nodetest::connect(*h, *load, *contrast);
    nodetest::connect(*h, *contrast, *node);
    contrast->setValue(120);
    h->step(3);
    ASSERT_TRUE(node->hasTexture());
    const gltest::Pixels p = texturePixels(node->texture());
    EXPECT_EQ(p.width, 1280);
    EXPECT_EQ(p.height, 720);
    // The expected bytes are the contrast node's own output, so this checks the hand-over to the
    // texture, not the contrast formula.
    EXPECT_EQ(p.rgba, nodetest::bytes(contrast->image()));
    // Shows that the contrast changed the picture; otherwise the comparison above would also hold
    // for an unadjusted one.
    EXPECT_NE(p.rgba, nodetest::bytes(load->image()));
}
