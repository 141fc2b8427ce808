// Varn Node: build small image-adjustment pipelines as a node graph.
// The shell: window and GL context, Dear ImGui with its SDL2 and OpenGL3 backends, the "Add" menu,
// the frame loop and the shutdown order.

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl2.h>

#include <cstdio>
#include <memory>

#include "BackgroundWork.h"
#include "Contrast.h"
#include "Exposure.h"
#include "FramePacing.h"
#include "LoadImage.h"
#include "NodeEditor.h"
#include "PreviewImage.h"
#include "SimpleBrightness.h"

int main()
{
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0)
    {
        printf("Error: %s\n", SDL_GetError());
        return -1;
    }

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);

    const SDL_WindowFlags windowFlags =
        (SDL_WindowFlags)(SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    SDL_Window* window =
        SDL_CreateWindow("Varn Node", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720, windowFlags);
    if (window == nullptr)
    {
        printf("Error: SDL_CreateWindow(): %s\n", SDL_GetError());
        return -1;
    }

    // Without a current context the renderer backend would crash on its first GL call.
    SDL_GLContext glContext = SDL_GL_CreateContext(window);
    if (glContext == nullptr || SDL_GL_MakeCurrent(window, glContext) != 0)
    {
        printf("Error: SDL_GL_CreateContext(): %s\n", SDL_GetError());
        return -1;
    }
    SDL_GL_SetSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;

    ImGui::StyleColorsDark();

    ImGui_ImplSDL2_InitForOpenGL(window, glContext);
    ImGui_ImplOpenGL3_Init("#version 150");

    auto editor = std::make_unique<NodeGraph::NodeEditor>("Nodes");

    const ImVec4 clearColor(0.45f, 0.55f, 0.60f, 1.00f);
    const ImGuiWindowFlags hostFlags =
        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse;
    bool done = false;
    SDL_Event event;

    // Idle costs nothing: the loop sleeps in SDL_WaitEventTimeout while nothing moves. A job that
    // finishes on another thread wakes it with an event of its own (SDL_PushEvent is thread-safe).
    const Uint32 registered = SDL_RegisterEvents(1);
    const Uint32 wakeEvent = registered == (Uint32)-1 ? (Uint32)SDL_USEREVENT : registered;
    imagecore::setWakeHandler([wakeEvent] {
        SDL_Event wake{};
        wake.type = wakeEvent;
        SDL_PushEvent(&wake);
    });
    app::FramePacer pacer;
    const auto seconds = [] { return (double)SDL_GetPerformanceCounter() / (double)SDL_GetPerformanceFrequency(); };

    while (!done)
    {
        const int waitMs = pacer.waitMs(seconds());
        if (waitMs != 0 && SDL_WaitEventTimeout(nullptr, waitMs) == 0)
            pacer.timerExpired(seconds());
        while (SDL_PollEvent(&event))
        {
            pacer.event(seconds());
            ImGui_ImplSDL2_ProcessEvent(&event);
            if (event.type == SDL_QUIT)
                done = true;
            if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
                event.window.windowID == SDL_GetWindowID(window))
                done = true;
        }

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();

        // "Main" covers the window below the menu bar; "Editor" fills all of it.
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->WorkPos, ImGuiCond_Always, ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(viewport->WorkSize, ImGuiCond_Always);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
        ImGui::Begin("Main", nullptr, hostFlags);

        if (ImGui::BeginMainMenuBar())
        {
            if (ImGui::BeginMenu("Add", true))
            {
                const ImVec2 at(10.0f, 10.0f);
                if (ImGui::MenuItem("Load image", nullptr, false, true))
                    editor->addNode<LoadImage>(at);
                if (ImGui::MenuItem("Preview", nullptr, false, true))
                    editor->addNode<PreviewImage>(at);
                if (ImGui::MenuItem("Simple Brightness", nullptr, false, true))
                    editor->addNode<SimpleBrightness>(at);
                if (ImGui::MenuItem("Contrast", nullptr, false, true))
                    editor->addNode<Contrast>(at);
                if (ImGui::MenuItem("Exposure", nullptr, false, true))
                    editor->addNode<Exposure>(at);
                ImGui::EndMenu();
            }
            ImGui::EndMainMenuBar();
        }

        ImGui::BeginChild("Editor", ImVec2(0.0f, 0.0f), ImGuiChildFlags_None, hostFlags);
        editor->update();
        ImGui::EndChild();
        ImGui::End();
        ImGui::PopStyleVar();

        ImGui::Render();
        glViewport(0, 0, (int)io.DisplaySize.x, (int)io.DisplaySize.y);
        glClearColor(clearColor.x, clearColor.y, clearColor.z, clearColor.w);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        SDL_GL_SwapWindow(window);
        pacer.frameDrawn(app::frameActivity(*editor));
    }
    imagecore::setWakeHandler(nullptr);

    // The editor goes first: preview nodes delete their textures while the GL context is current.
    editor.reset();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();

    SDL_GL_DeleteContext(glContext);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
