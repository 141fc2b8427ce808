// GL test fixture: a hidden SDL window with an OpenGL 3.2 core context (forward compatible, as in
// the application), current for the whole test, and an EditorHost for the ImGui side.
//
//   class MyGL : public gltest::GLTest {};
//   TEST_F(MyGL, Something) { auto n = h->editor.addNode<PreviewImage>(ImVec2(10, 10)); h->step(); }
//
// renderHost() draws the host's last frame with ImGui's OpenGL3 renderer into an offscreen
// framebuffer and reads it back. Tests need a display (DISPLAY, e.g. Xvfb).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "harness.h"

struct SDL_Window;

namespace gltest
{

// RGBA8 pixels, top row first.
struct Pixels
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    const uint8_t* at(int x, int y) const { return &rgba[((size_t)y * width + x) * 4]; }
};

class GLTest : public ::testing::Test
{
public:
    // The window and context live for one test suite.
    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    void SetUp() override;
    void TearDown() override;

    // Level 0 of a 2D texture, read with glGetTexImage.
    static Pixels texturePixels(uint32_t texture);
    // The host's last frame (h->host.drawData()), rendered into a w x h framebuffer; empty before
    // the first frame.
    Pixels renderHost(int width = 1280, int height = 720);

    std::unique_ptr<harness::EditorHost> h;  // destroyed while the context is current

private:
    static SDL_Window* s_window;
    static void* s_context;
    bool m_rendererReady = false;
};

} // namespace gltest
