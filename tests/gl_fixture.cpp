// Gives a test suite one hidden window with an OpenGL context, and each test its own editor host
// with ImGui's OpenGL renderer on top. Suite setup reports no failure itself: it leaves the
// context null, and SetUp() fails the test on that. Renderer calls run with the host's ImGui
// context current, and the previous one is put back afterwards. Pixels come either from a texture
// or from the host's last draw data, rendered offscreen.
#define GL_GLEXT_PROTOTYPES 1
#include "gl_fixture.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui_impl_opengl3.h>

#include <string>

namespace gltest
{

SDL_Window* GLTest::s_window = nullptr;
void* GLTest::s_context = nullptr;

void GLTest::SetUpTestSuite()
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return;
    // Attributes affect only windows and contexts created later, so they are set before the
    // window.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    s_window = SDL_CreateWindow("varn gl tests", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 64, 64,
                                SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (s_window)
        s_context = SDL_GL_CreateContext(s_window);
}

void GLTest::TearDownTestSuite()
{
    if (s_context)
        SDL_GL_DeleteContext(s_context);
    if (s_window)
        SDL_DestroyWindow(s_window);
    // The handles are static, so a later suite whose setup fails must find null here, not a
    // dangling pointer.
    s_context = nullptr;
    s_window = nullptr;
    SDL_Quit();
}

void GLTest::SetUp()
{
    ASSERT_NE(s_context, nullptr) << "no OpenGL 3.2 core context (is DISPLAY set?): " << SDL_GetError();
    ASSERT_EQ(SDL_GL_MakeCurrent(s_window, s_context), 0) << SDL_GetError();
    h = std::make_unique<harness::EditorHost>();
    // The real renderer, so renderHost() can draw; it replaces the host's dummy font texture.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(h->host.context());
    m_rendererReady = ImGui_ImplOpenGL3_Init("#version 150");
    // The first NewFrame builds the shaders and the font texture; renderHost() goes straight to
    // drawing and needs them.
    if (m_rendererReady)
        ImGui_ImplOpenGL3_NewFrame();
    ImGui::SetCurrentContext(previous);
    ASSERT_TRUE(m_rendererReady);
}

void GLTest::TearDown()
{
    // GoogleTest runs TearDown() even after a fatal failure in SetUp(), so h may not exist yet.
    if (!h)
        return;
    if (m_rendererReady)
    {
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(h->host.context());
        ImGui_ImplOpenGL3_Shutdown();
        ImGui::SetCurrentContext(previous);
    }
    h.reset();
    // GL keeps an error flagged until it is read, so this also catches one raised earlier in the
    // test or while the host was destroyed.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

Pixels GLTest::texturePixels(uint32_t texture)
{
    Pixels p;
    // The current binding is saved and put back, so reading a texture does not disturb the code
    // under test.
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &p.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &p.height);
    p.rgba.resize((size_t)p.width * p.height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // A texture without storage reports 0 x 0 and yields empty pixels.
    if (!p.rgba.empty())
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, p.rgba.data());
    glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
    return p;
}

Pixels GLTest::renderHost(int width, int height)
{
    Pixels p;
    ImDrawData* data = h->host.drawData();
    if (!data || !m_rendererReady)
        return p;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(h->host.context());

    GLuint fbo = 0, colour = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    // If the framebuffer is incomplete, p stays 0 x 0, which callers can tell by its width.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
    {
        // The renderer takes its viewport and projection from DisplaySize, so it must match the
        // target; this changes the host's own draw data.
        data->DisplaySize = ImVec2((float)width, (float)height);
        glViewport(0, 0, width, height);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(data);
        p.width = width;
        p.height = height;
        p.rgba.resize((size_t)width * height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, p.rgba.data());
        // GL's rows run bottom to top.
        const size_t row = (size_t)width * 4;
        // Swaps each row with its mirror: at height 720, row 0 trades with row 719 and the last
        // swap is 359 with 360. An odd middle row stays where it is.
        for (int y = 0; y < height / 2; ++y)
            std::swap_ranges(p.rgba.begin() + y * row, p.rgba.begin() + (y + 1) * row,
                             p.rgba.begin() + (height - 1 - y) * row);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteRenderbuffers(1, &colour);
    glDeleteFramebuffers(1, &fbo);
    ImGui::SetCurrentContext(previous);
    return p;
}

} // namespace gltest
