// A program of its own with the nodegraph editor inside: an SDL2 window, Dear ImGui with its SDL2
// and OpenGL3 backends, and an editor with two small node kinds that add numbers.
//   embed [--frames N]   ends by itself after N frames (for checks under Xvfb), with status 0 when
//                        the links carried the numbers into the sum

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "NodeEditor.h"

// A number set with a slider in the node's body.
class NumberNode : public NodeGraph::BaseNode
{
public:
    explicit NumberNode(int v = 0) : value(v)
    {
        setTitle("Number");
        setStyle(NodeGraph::NodeStyle::green());
        addOUT<int>("Value")->behaviour([this] { return value; });
    }
    void draw() override
    {
        ImGui::SetNextItemWidth(100.0f);
        ImGui::SliderInt("##value", &value, -100, 100);
    }
    int value;
};

// The sum of its two inputs; an unlinked input counts as 0.
class SumNode : public NodeGraph::BaseNode
{
public:
    SumNode()
    {
        setTitle("Sum");
        setStyle(NodeGraph::NodeStyle::blue());
        addIN<int>("A", 0);
        addIN<int>("B", 0);
        addOUT<int>("Sum")->behaviour([this] { return getInVal<int>("A") + getInVal<int>("B"); });
    }
    void draw() override { ImGui::Text("= %d", getInVal<int>("A") + getInVal<int>("B")); }
};

int main(int argc, char** argv)
{
    long frames = -1;  // until the window closes
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
            frames = std::strtol(argv[++i], nullptr, 10);
        else
        {
            std::fprintf(stderr, "usage: %s [--frames N]\n", argv[0]);
            return 2;
        }
    }

    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0)
    {
        std::printf("Error: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* window = SDL_CreateWindow("nodegraph embedded", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960,
                                          600, (SDL_WindowFlags)(SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE));
    SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!gl)
    {
        std::printf("Error: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_MakeCurrent(window, gl);
    SDL_GL_SetSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui_ImplSDL2_InitForOpenGL(window, gl);
    ImGui_ImplOpenGL3_Init("#version 150");

    // The editor owns its nodes and links; the handles here only set up the first graph.
    auto editor = std::make_unique<NodeGraph::NodeEditor>("Numbers");
    auto a = editor->addNode<NumberNode>(ImVec2(40, 40), 2);
    auto b = editor->addNode<NumberNode>(ImVec2(40, 160), 3);
    auto sum = editor->addNode<SumNode>(ImVec2(300, 90));
    bool linked = false;

    bool done = false;
    for (long frame = 0; !done && frame != frames; ++frame)
    {
        SDL_Event event;
        while (SDL_PollEvent(&event))
        {
            ImGui_ImplSDL2_ProcessEvent(&event);
            if (event.type == SDL_QUIT)
                done = true;
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();

        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->WorkPos);
        ImGui::SetNextWindowSize(viewport->WorkSize);
        ImGui::Begin("Host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        editor->update();
        ImGui::End();

        // Pins know their places once a frame has laid them out: link the numbers to the sum then.
        if (!linked)
        {
            sum->ins()[0]->createLink(a->outs()[0].get());
            sum->ins()[1]->createLink(b->outs()[0].get());
            linked = true;
        }

        ImGui::Render();
        const ImGuiIO& io = ImGui::GetIO();
        glViewport(0, 0, (int)io.DisplaySize.x, (int)io.DisplaySize.y);
        glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        SDL_GL_SwapWindow(window);
    }
    // The links carry the numbers: the sum's inputs hold them.
    const int result = sum->getInVal<int>("A") + sum->getInVal<int>("B");
    const bool carried = result == a->value + b->value;
    std::printf("embed: %d + %d = %d\n", a->value, b->value, result);

    a.reset(), b.reset(), sum.reset();
    editor.reset();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return carried ? 0 : 1;
}
