// The Preview node with images beyond what it uploads as they are: reduced on the CPU before
// upload, and an upload the GL refuses reported in the node instead of a black box.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL_opengl.h>

#include <vector>

#include "core/Resample.h"
#include "gl_fixture.h"
#include "nodes/GpuTexture.h"
#include "nodes/PreviewImage.h"
#include "random_bytes.h"
#include "test_nodes_support.h"

using namespace core;
using namespace nodes;

using nodetest::FakeSource;

namespace
{
class PreviewReduced : public gltest::GLTest
{
protected:
    // The texture holds exactly the area-average reduction of the source to w x h.
    void expectReduced(const PreviewImage& node, const FakeSource& src, int w, int hgt)
    {
        ASSERT_TRUE(node.hasTexture());
        EXPECT_TRUE(node.failure().empty()) << node.failure();
        const gltest::Pixels p = texturePixels(node.texture());
        ASSERT_EQ(p.width, w);
        ASSERT_EQ(p.height, hgt);
        EXPECT_EQ(node.textureWidth(), w);
        EXPECT_EQ(node.textureHeight(), hgt);
        std::vector<uint8_t> want((size_t)w * hgt * 4);
        ASSERT_TRUE(core::downscaleArea(src.pixels().data(), src.img.width, src.img.height, 4, want.data(), w,
                                             hgt));
        EXPECT_TRUE(p.rgba == want);
    }
};
} // namespace

// Long sides above 2048 (a panorama beyond the GPU's own limit too) go up reduced to 2048 with
// the aspect ratio kept; a new image of the same size refreshes the same texture; an image of
// exactly 2048 goes up byte for byte.
TEST_F(PreviewReduced, LargeImagesAreReducedToTheLongSideLimit)
{
    auto src = h->editor.addNode<FakeSource>(ImVec2(10, 10));
    auto node = h->editor.addNode<PreviewImage>(ImVec2(300, 10));
    h->step();
    nodetest::connect(*h, *src, *node);

    struct Case
    {
        int w, h, texW, texH;
    };
    const Case cases[] = {{4100, 1000, 2048, 500}, {999, 3001, 682, 2048}, {17000, 1000, 2048, 120}};
    uint32_t seed = 1;
    for (const Case& c : cases)
    {
        src->set(c.w, c.h, 4, support::randomBytes((size_t)c.w * c.h * 4, seed++));
        h->step(2);
        expectReduced(*node, *src, c.texW, c.texH);
        const uint32_t name = node->texture();
        src->set(c.w, c.h, 4, support::randomBytes((size_t)c.w * c.h * 4, seed++));
        h->step(2);
        EXPECT_EQ(node->texture(), name) << "same size, refreshed in place";
        expectReduced(*node, *src, c.texW, c.texH);
    }
    EXPECT_GE(nodes::gpu::maxTextureSize(), 2048);

    src->set(2048, 16, 4, support::randomBytes(2048 * 16 * 4, seed++));
    h->step(2);
    ASSERT_TRUE(node->hasTexture());
    const gltest::Pixels p = texturePixels(node->texture());
    EXPECT_EQ(p.width, 2048);
    EXPECT_EQ(p.height, 16);
    EXPECT_TRUE(p.rgba == src->pixels());
}

// A record the GL refuses to take (a negative width) leaves no texture, shows "Preview failed:"
// with the GL's reason in the node, is not tried again while it stays, and the next good image
// shows as usual. No GL error is left pending.
TEST_F(PreviewReduced, ARefusedUploadShowsItsReason)
{
    auto src = h->editor.addNode<FakeSource>(ImVec2(10, 10));
    auto node = h->editor.addNode<nodetest::Probe<PreviewImage>>(ImVec2(300, 10));
    h->step();
    nodetest::connect(*h, *src, *node);
    src->set(4, 4, 4);
    h->step(2);
    ASSERT_TRUE(node->hasTexture());

    for (bool fresh : {true, false})
    {
        src->set(4, 4, 4);
        src->img.width = -4;  // 16 pixels, claimed -4 wide
        h->step(2);
        EXPECT_FALSE(node->hasTexture()) << (fresh ? "after a texture" : "from no texture");
        EXPECT_EQ(node->failure(), "Preview failed: GL_INVALID_VALUE uploading -4 \u00d7 4");
        EXPECT_EQ(node->shown, node->failure());
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        h->step(2);
        EXPECT_FALSE(node->hasTexture());
        EXPECT_EQ(node->shown, node->failure()) << "still shown while the record stays";
    }

    src->set(6, 3, 4);
    h->step(2);
    ASSERT_TRUE(node->hasTexture());
    EXPECT_TRUE(node->failure().empty());
    EXPECT_EQ(node->shown, "");
    EXPECT_TRUE(texturePixels(node->texture()).rgba == src->pixels());
}
