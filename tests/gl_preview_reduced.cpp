// The Preview node with images beyond what it uploads as they are: reduced on the CPU before
// upload, and an upload the GL refuses reported in the node instead of a black box.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL_opengl.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/Viewer.h"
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

// A source of w x h noise -> Contrast -> Preview, linked as a person links them; removed with
// the object (while the GL context is current).
struct DragChain
{
    DragChain(harness::EditorHost& host, int w, int hgt, uint32_t seed) : h(host)
    {
        src = h.editor.addNode<EngineSource>(ImVec2(10, 10));
        contrast = h.editor.addNode<Contrast>(ImVec2(250, 10));
        node = h.editor.addNode<PreviewImage>(ImVec2(600, 10));
        if (auto made = core::makeImage(w, hgt, nullptr))
        {
            const std::vector<uint8_t> noise = support::randomBytes(size_t(w) * hgt * 4, seed);
            std::copy(noise.begin(), noise.end(), made->data());
            src->set(made);
        }
        h.step();
        nodetest::connect(h, *src, *contrast);
        nodetest::connect(h, *contrast, *node);
    }
    ~DragChain()
    {
        for (const uint64_t id : {node->uid(), contrast->uid(), src->uid()})
            h.editor.removeNode(id);
        node.reset();
        contrast.reset();
        src.reset();
        h.step();
    }
    // The picture the engine makes for the Preview, once it is current and drawn.
    core::ImagePtr picture()
    {
        h.step();
        const core::NodeState* s = nodes::engine().finish(node->uid(), core::Want::Display);
        h.step(2);
        return s && s->outputs.size() >= 2 ? s->outputs[1] : nullptr;
    }

    harness::EditorHost& h;
    std::shared_ptr<EngineSource> src;
    std::shared_ptr<Contrast> contrast;
    std::shared_ptr<PreviewImage> node;
};
} // namespace

// While a slider is held, a new picture of an image larger than the display goes up into a
// texture of its own at 512 on its long side (the area average of the picture, which the engine
// made from the source's reduced copy); once the slider is let go, the full texture (unchanged
// meanwhile) holds the newest exact picture. An image that fits the display goes up whole as
// usual.
TEST_F(PreviewReduced, WhileASliderIsHeldALargePictureGoesUpSmall)
{
    struct Case
    {
        int w, h, dragW, dragH;
        int pictureW;  // of the picture made while held: the drag level's 750 x 250, or all of it
    };
    for (const Case& c : {Case{3000, 1000, 512, 171, 750}, Case{1500, 1000, 1500, 1000, 1500}})
    {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        DragChain chain(*h, c.w, c.h, 5);
        const std::shared_ptr<PreviewImage>& node = chain.node;
        auto picture = [&] { return chain.picture(); };
        const core::ImagePtr first = picture();
        ASSERT_TRUE(first);
        ASSERT_TRUE(node->hasTexture());
        const uint32_t full = node->texture();
        const int fullW = node->textureWidth(), fullH = node->textureHeight();
        EXPECT_EQ(fullW, first->width);

        core::ImagePtr held;
        {
            HeldSlider slider;
            chain.contrast->setValue(60);
            held = picture();
            ASSERT_TRUE(held);
            EXPECT_EQ(held->width, c.pictureW);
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
        const core::ImagePtr exact = picture();
        ASSERT_TRUE(exact);
        EXPECT_EQ(node->texture(), full);
        EXPECT_EQ(node->textureWidth(), fullW);
        EXPECT_EQ(node->textureHeight(), fullH);
        EXPECT_TRUE(texturePixels(full).rgba == bytesOf(exact));
        if (c.pictureW == c.w)
        {
            EXPECT_EQ(exact, held) << "an image that fits is exact while held";
        }
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
}

namespace
{
// A kind whose work waits until the test opens it: a job of it that runs keeps the engine's
// background thread, so the jobs posted after it wait as long as the test likes.
struct Barrier
{
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;

    void let()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};
Barrier* g_barrier = nullptr;

core::EvalResult waitingKernel(const std::vector<core::ImagePtr>& in, const core::Params&, const core::EvalContext&)
{
    {
        std::unique_lock<std::mutex> lock(g_barrier->mutex);
        g_barrier->entered = true;
        g_barrier->cv.notify_all();
        g_barrier->cv.wait(lock, [] { return g_barrier->open; });
    }
    core::EvalResult r;
    r.outputs.push_back(in.at(0));
    return r;
}

const core::KindDecl& waitingKind()
{
    static const core::KindDecl k = [] {
        core::KindDecl d;
        d.id = "waiting";
        d.label = "Waiting";
        d.inputs = {{"Image"}};
        d.outputs = {{"Image Out"}};
        d.evaluate = waitingKernel;
        return d;
    }();
    return k;
}

// Holds the engine's background thread from construction to open() (or the end of the scope).
class BusyEngine
{
public:
    BusyEngine()
    {
        g_barrier = &m_barrier;
        core::Engine& e = nodes::engine();
        e.setImage(sourceId(), core::makeImage(4, 4, nullptr));
        e.setNode(nodeId(), waitingKind(), core::defaultParams(waitingKind()), {{sourceId(), 0}});
        e.setInFrameCost(0);
        e.pull(nodeId(), core::Want::Full);
        e.setInFrameCost(core::Engine::kInFrameCost);
        std::unique_lock<std::mutex> lock(m_barrier.mutex);
        m_barrier.cv.wait(lock, [&] { return m_barrier.entered; });
    }
    ~BusyEngine()
    {
        open();
        nodes::engine().finish(nodeId(), core::Want::Full);
        nodes::engine().removeNode(nodeId());
        nodes::engine().removeNode(sourceId());
        g_barrier = nullptr;
    }
    void open() { m_barrier.let(); }

private:
    core::NodeId sourceId() const { return core::NodeId(reinterpret_cast<uintptr_t>(&m_barrier.open)); }
    core::NodeId nodeId() const { return core::NodeId(reinterpret_cast<uintptr_t>(&m_barrier.entered)); }
    Barrier m_barrier;
};
} // namespace

// Let go of a slider on a large image: until the exact picture of the newest value is ready (the
// engine's thread is kept busy here so that frames pass meanwhile), every frame draws the last
// small picture, never the one from before the drag; then the full texture holds the exact one.
TEST_F(PreviewReduced, AfterTheReleaseTheSmallPictureStaysUntilTheExactOneIsReady)
{
    DragChain chain(*h, 3000, 1000, 9);
    const std::shared_ptr<PreviewImage>& node = chain.node;
    ASSERT_TRUE(chain.picture());
    ASSERT_TRUE(node->hasTexture());
    const uint32_t full = node->texture();
    const std::vector<uint8_t> before = texturePixels(full).rgba;

    nodes::engine().setContinuous(true);
    chain.contrast->setValue(70);
    ASSERT_TRUE(chain.picture());
    ASSERT_NE(node->texture(), full);
    const std::vector<uint8_t> small = texturePixels(node->texture()).rgba;
    ASSERT_EQ(node->textureWidth(), 512);

    {
        BusyEngine busy;
        nodes::engine().setContinuous(false);
        for (int frame = 0; frame < 3; ++frame)
        {
            SCOPED_TRACE("frame " + std::to_string(frame) + " after the release");
            h->step();
            EXPECT_TRUE(node->busy());
            ASSERT_TRUE(node->hasTexture());
            EXPECT_NE(node->texture(), full) << "the full texture shows before its picture is ready";
            EXPECT_EQ(node->textureWidth(), 512);
            EXPECT_TRUE(texturePixels(node->texture()).rgba == small);
            EXPECT_TRUE(texturePixels(full).rgba == before);
        }
        busy.open();
    }
    const core::NodeState* s = nodes::engine().finish(node->uid(), core::Want::Display);
    ASSERT_TRUE(s && s->outputs.size() >= 2 && s->outputs[1]);
    h->step(2);
    EXPECT_FALSE(node->busy());
    EXPECT_EQ(node->texture(), full);
    EXPECT_EQ(node->textureWidth(), 2048);
    EXPECT_TRUE(texturePixels(full).rgba == bytesOf(s->outputs[1]));
    EXPECT_FALSE(texturePixels(full).rgba == before);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A Preview the Viewer shows (fitted to a window larger than the node) keeps its display-sized
// picture while a slider is held; once the Viewer is closed the held drag is computed small again.
TEST_F(PreviewReduced, APreviewTheViewerShowsKeepsItsFullPictureWhileHeld)
{
    DragChain chain(*h, 3000, 1000, 11);
    app::Viewer viewer;
    viewer.attach(h->editor);
    viewer.show(chain.node);
    ASSERT_TRUE(chain.picture());
    {
        HeldSlider slider;
        int value = 50;
        for (const bool shown : {true, false})
        {
            SCOPED_TRACE(shown ? "the Viewer shows it" : "the Viewer closed");
            if (!shown)
                viewer.close();
            chain.contrast->setValue(value++);
            const core::ImagePtr picture = chain.picture();
            ASSERT_TRUE(picture);
            const core::NodeState* s = nodes::engine().state(chain.node->uid(), core::Want::Display);
            ASSERT_TRUE(s);
            EXPECT_EQ(s->dragSized, !shown);
            EXPECT_EQ(picture->width, shown ? 2048 : 750);
        }
    }
    viewer.detach();
    viewer.close();
}
