// The Preview node with images beyond what it uploads as they are: reduced on the CPU before
// upload, and an upload the GL refuses reported in the node instead of a black box.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL_opengl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/Engine.h"
#include "core/Resample.h"
#include "gl_fixture.h"
#include "nodes/Contrast.h"
#include "nodes/NodeEngine.h"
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

namespace
{
// A source on the engine, as Load Image is once its file is decoded.
class EngineSource : public NodeGraph::BaseNode
{
public:
    EngineSource()
    {
        setTitle("Source");
        addOUT_uid<core::ImageBundle>("Image", "Image")->behaviour([this] { return img; });
    }
    ~EngineSource() { nodes::engine().removeNode(uid()); }
    void set(const core::ImagePtr& image)
    {
        m_image = image;
        img = nodes::bundleOf(image, 0, 0);
    }
    void draw() override
    {
        if (m_image && img.engineNode == 0)
        {
            nodes::engine().setImage(uid(), m_image);
            img.engineNode = uid();
        }
    }
    core::ImageBundle img;

private:
    core::ImagePtr m_image;
};

std::vector<uint8_t> bytesOf(const core::ImagePtr& img)
{
    return img ? std::vector<uint8_t>(img->data(), img->data() + img->byteCount()) : std::vector<uint8_t>();
}

struct HeldSlider
{
    HeldSlider() { nodes::engine().setContinuous(true); }
    ~HeldSlider() { nodes::engine().setContinuous(false); }
};
} // namespace

// While a slider is held, a new picture of an image larger than the display goes up into a
// texture of its own at 512 on its long side (the area average of the picture); once the slider
// is let go, the full texture (unchanged meanwhile) holds the newest picture. An image that fits
// the display goes up whole as usual.
TEST_F(PreviewReduced, WhileASliderIsHeldALargePictureGoesUpSmall)
{
    struct Case
    {
        int w, h, dragW, dragH;
    };
    for (const Case& c : {Case{3000, 1000, 512, 171}, Case{1500, 1000, 1500, 1000}})
    {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        auto src = h->editor.addNode<EngineSource>(ImVec2(10, 10));
        auto contrast = h->editor.addNode<Contrast>(ImVec2(250, 10));
        auto node = h->editor.addNode<PreviewImage>(ImVec2(600, 10));
        auto made = core::makeImage(c.w, c.h, nullptr);
        ASSERT_TRUE(made);
        const std::vector<uint8_t> noise = support::randomBytes(size_t(c.w) * c.h * 4, 5);
        std::copy(noise.begin(), noise.end(), made->data());
        src->set(made);
        h->step();
        nodetest::connect(*h, *src, *contrast);
        nodetest::connect(*h, *contrast, *node);
        // The picture the engine makes for the Preview, once it is current.
        auto picture = [&] {
            h->step();
            const core::NodeState* s = nodes::engine().finish(node->uid(), core::Want::Display);
            h->step(2);
            return s && s->outputs.size() >= 2 ? s->outputs[1] : nullptr;
        };
        const core::ImagePtr first = picture();
        ASSERT_TRUE(first);
        ASSERT_TRUE(node->hasTexture());
        const uint32_t full = node->texture();
        const int fullW = node->textureWidth(), fullH = node->textureHeight();
        EXPECT_EQ(fullW, first->width);

        core::ImagePtr held;
        {
            HeldSlider slider;
            contrast->setValue(60);
            held = picture();
            ASSERT_TRUE(held);
            ASSERT_TRUE(node->hasTexture());
            EXPECT_EQ(node->textureWidth(), c.dragW);
            EXPECT_EQ(node->textureHeight(), c.dragH);
            std::vector<uint8_t> want(size_t(c.dragW) * c.dragH * 4);
            ASSERT_TRUE(core::downscaleArea(held->data(), held->width, held->height, 4, want.data(), c.dragW, c.dragH));
            EXPECT_TRUE(texturePixels(node->texture()).rgba == want);
            if (c.dragW != fullW)
            {
                EXPECT_NE(node->texture(), full);
                EXPECT_TRUE(texturePixels(full).rgba == bytesOf(first)) << "the full texture waits for the release";
            }
        }
        h->step(2);
        EXPECT_EQ(node->texture(), full);
        EXPECT_EQ(node->textureWidth(), fullW);
        EXPECT_EQ(node->textureHeight(), fullH);
        EXPECT_TRUE(texturePixels(full).rgba == bytesOf(held));
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        for (const uint64_t id : {node->uid(), contrast->uid(), src->uid()})
            h->editor.removeNode(id);
        node.reset();
        contrast.reset();
        src.reset();
        h->step();
    }
}
