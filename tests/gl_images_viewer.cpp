// The Viewer window on a Preview: opened by a double-click on the picture, following the input
// live, the pixel under the mouse, its own full-size texture when the Preview's is reduced.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL_opengl.h>

#include "app/Viewer.h"
#include "gl_fixture.h"
#include "nodes/PreviewImage.h"
#include "test_nodes_support.h"

using namespace core;
using namespace nodes;

using nodetest::FakeSource;

namespace
{
class Viewer : public gltest::GLTest
{
protected:
    void TearDown() override
    {
        viewer.detach();
        viewer.close();
        src.reset();
        preview.reset();
        GLTest::TearDown();
    }
    // One host frame with the editor and, outside the editor's window, the viewer.
    void frame(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            h->host.frame([this] {
                h->editor.update();
                viewer.draw();
            });
    }
    ImGuiWindow* viewerWindow() { return ImGui::FindWindowByName("Viewer"); }
    // A source of a w x h image linked to a Preview that shows it, the viewer attached to the
    // Previews as the application attaches it.
    void linked(int w, int hgt)
    {
        viewer.attach(h->editor);
        src = h->editor.addNode<FakeSource>(ImVec2(10, 10));
        preview = h->editor.addNode<PreviewImage>(ImVec2(300, 10));
        src->set(w, hgt, 4);
        nodetest::connect(*h, *src, *preview);
        frame(3);
        ASSERT_TRUE(preview->hasTexture());
    }
    std::shared_ptr<FakeSource> src;
    std::shared_ptr<PreviewImage> preview;
    app::Viewer viewer;
};
} // namespace

TEST_F(Viewer, DoubleClickOpensItOnThePreviewsFullSizePicture)
{
    linked(40, 30);
    EXPECT_FALSE(viewer.isOpen());

    // The middle of the node is on its picture.
    const ImVec2 middle = h->toScreen(ImVec2(preview->pos().x + preview->size().x / 2, preview->pos().y + preview->size().y / 2 + 8));
    h->host.mouseMove(middle);
    frame();
    for (int i = 0; i < 2; ++i)
    {
        h->host.mouseDown();
        frame();
        h->host.mouseUp();
        frame();
    }
    ASSERT_TRUE(viewer.isOpen());
    EXPECT_EQ(viewer.source(), preview.get());
    frame(2);
    EXPECT_EQ(viewer.imageWidth(), 40);
    EXPECT_EQ(viewer.imageHeight(), 30);
    EXPECT_EQ(viewer.shownTexture(), preview->texture()) << "a full-size texture is reused";
    ASSERT_NE(viewerWindow(), nullptr);

    // The pixel under the mouse, fitted in the window: its value comes from the input.
    const app::ViewerTransform& t = viewer.transform();
    EXPECT_GT(t.zoom, 1.0f) << "a small image is fitted to the window";
    viewer.hover(7, 5);
    frame();
    ASSERT_TRUE(viewer.hasPixel());
    const uint8_t* want = &src->pixels()[(5 * 40 + 7) * 4];
    EXPECT_EQ(std::vector<uint8_t>(viewer.pixelValue(), viewer.pixelValue() + 4),
              std::vector<uint8_t>(want, want + 4));

    // Live: a new input content shows at once, a new size refits.
    src->set(80, 20, 4);
    frame(3);
    EXPECT_EQ(viewer.imageWidth(), 80);
    EXPECT_EQ(viewer.shownTexture(), preview->texture());

    // Escape closes it while it has the focus (a click inside gives it).
    const ImGuiWindow* w = viewerWindow();
    h->host.mouseMove(ImVec2(w->Pos.x + w->Size.x / 2, w->Pos.y + w->Size.y / 2));
    frame();
    h->host.mouseDown();
    frame();
    h->host.mouseUp();
    frame();
    ASSERT_TRUE(viewer.isOpen());
    h->host.keyDown(ImGuiKey_Escape);
    frame();
    h->host.keyUp(ImGuiKey_Escape);
    frame();
    EXPECT_FALSE(viewer.isOpen());
}

TEST_F(Viewer, ClosesWhenItsPreviewGoesAndKeepsAFullSizeTextureOfItsOwnForAReducedOne)
{
    linked(12, 9);
    viewer.show(preview);
    // As a Preview with a reduced texture would feed it: the viewer uploads every pixel itself.
    viewer.feed(preview.get(), src->img, preview->texture(), 6, 4);
    const uint32_t own = viewer.shownTexture();
    ASSERT_NE(own, 0u);
    EXPECT_NE(own, preview->texture());
    const gltest::Pixels p = texturePixels(own);
    EXPECT_EQ(p.width, 12);
    EXPECT_EQ(p.height, 9);
    EXPECT_EQ(p.rgba, src->pixels());
    // Another node's feed changes nothing.
    viewer.feed(src.get(), ImageBundle(), 0, 0, 0);
    EXPECT_EQ(viewer.shownTexture(), own);

    frame();  // the Preview's own full-size feed: back to its texture, ours deleted
    EXPECT_EQ(viewer.shownTexture(), preview->texture());
    EXPECT_FALSE(glIsTexture(own));

    const uint64_t id = preview->uid();
    preview.reset();
    h->editor.removeNode(id);
    frame(2);
    EXPECT_FALSE(viewer.isOpen()) << "a deleted Preview takes its viewer with it";
    EXPECT_EQ(viewer.shownTexture(), 0u);
}
