// Whole frames of a slider drag on a big image, with a real OpenGL 3.2 core context (a hidden SDL
// window; under Xvfb the GL is Mesa's llvmpipe, on the CPU):
//   SliderFrame/<w>x<h>   a source of w x h RGBA -> Contrast -> Preview; every iteration moves the
//                         slider, held as the application holds it (Engine::setContinuous for the
//                         whole drag), and runs one editor frame (for an image that fits the
//                         display the Contrast pass and the upload, in the frame; for a larger one
//                         the 512-pixel picture from the source's reduced copy, in the background
//                         while frames go on, and its upload), renders the host's draw data with
//                         Dear ImGui's OpenGL 3 renderer and waits for the GL (glFinish);
//                         shown_ms and frames_to_show: after the last move and the release,
//                         until the preview shows that move's exact result; pictures_per_frame: how often the preview
//                         showed a new picture while the slider moved (1: every frame);
//                         update_ms: median of the editor's update alone (the frame's own work:
//                         the engine's in-frame part and the preview's upload), the rest of
//                         median_ms is the GL drawing the window
//   Upload/<w>x<h>        glTexSubImage2D of a w x h RGBA texture alone, then glFinish
// Times are wall-clock: the pass and the reduction run on the thread pool.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL.h>
#include <SDL_opengl.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/ImageBundle.h"
#include "core/uuid.h"
#include "harness.h"
#include "NodeEditor.h"
#include "nodes/Contrast.h"
#include "nodes/NodeEngine.h"
#include "nodes/PreviewImage.h"
#include "random_bytes.h"

using namespace core;
using namespace nodes;

namespace
{

SDL_Window* g_window = nullptr;
SDL_GLContext g_context = nullptr;

bool openGL()
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return false;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    g_window = SDL_CreateWindow("varn bench", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1280, 720,
                                SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!g_window)
        return false;
    g_context = SDL_GL_CreateContext(g_window);
    return g_context && SDL_GL_MakeCurrent(g_window, g_context) == 0;
}

void closeGL()
{
    if (g_context)
        SDL_GL_DeleteContext(g_context);
    if (g_window)
        SDL_DestroyWindow(g_window);
    SDL_Quit();
}

// The same noise for every run of a size: google benchmark calls each benchmark several times,
// and making 512 MB of noise takes longer than the runs.
const std::vector<uint8_t>& pixels(int w, int h)
{
    static int madeW = 0, madeH = 0;
    static std::vector<uint8_t> made;
    if (madeW != w || madeH != h)
    {
        made = std::vector<uint8_t>();
        made = support::randomBytes((size_t)w * h * 4, 2);
        madeW = w;
        madeH = h;
    }
    return made;
}

// A source on the engine, as Load Image is once its file is decoded: its own pixels, one tag.
class Source : public NodeGraph::BaseNode
{
public:
    Source(int w, int h)
    {
        setTitle("Source");
        addOUT_uid<ImageBundle>("Image", "Image")->behaviour([this] { return img; });
        auto made = std::make_shared<Image>(*makeImage(w, h, nullptr));
        const std::vector<uint8_t>& px = pixels(w, h);
        std::copy(px.begin(), px.end(), made->data());
        m_image = made;
        img = nodes::bundleOf(m_image, 0, 0);
    }
    ~Source() { nodes::engine().removeNode(uid()); }
    void draw() override
    {
        if (img.engineNode == 0)
        {
            nodes::engine().setImage(uid(), m_image);
            img.engineNode = uid();
        }
    }
    ImageBundle img;

private:
    ImagePtr m_image;
};

// The editor host with Dear ImGui's OpenGL 3 renderer on its context.
struct RenderedHost
{
    RenderedHost()
    {
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(h.host.context());
        ready = ImGui_ImplOpenGL3_Init("#version 150");
        if (ready)
            ImGui_ImplOpenGL3_NewFrame();
        ImGui::SetCurrentContext(previous);
    }
    ~RenderedHost()
    {
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(h.host.context());
        if (ready)
            ImGui_ImplOpenGL3_Shutdown();
        ImGui::SetCurrentContext(previous);
    }
    // One frame as the application makes it: update, render, present (here: wait for the GL).
    // updateMs: the editor's update (the engine's work in the frame, the preview's upload);
    // the rest is the GL drawing the window.
    void frame(double* updateMs = nullptr)
    {
        const auto t = std::chrono::steady_clock::now();
        h.step();
        if (updateMs)
            *updateMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(h.host.context());
        glViewport(0, 0, 1280, 720);
        glClearColor(0.45f, 0.55f, 0.60f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(h.host.drawData());
        glFinish();
        ImGui::SetCurrentContext(previous);
    }
    harness::EditorHost h;
    bool ready = false;
};

void BM_SliderFrame(benchmark::State& state, int w, int h)
{
    auto host = std::make_unique<RenderedHost>();
    if (!host->ready)
    {
        state.SkipWithError("the OpenGL 3 renderer did not start");
        return;
    }
    NodeGraph::NodeEditor& editor = host->h.editor;
    auto src = editor.addNode<Source>(ImVec2(10, 10), w, h);
    auto contrast = editor.addNode<Contrast>(ImVec2(300, 10));
    auto preview = editor.addNode<PreviewImage>(ImVec2(550, 10));
    host->h.step();
    contrast->ins()[0]->createLink(src->outs()[0].get());
    preview->ins()[0]->createLink(contrast->outs()[0].get());
    host->frame();
    // The first reduced copy of a large source is made in the background, once.
    nodes::engine().finish(preview->uid(), core::Want::Display);
    for (int i = 0; i < 3; ++i)
        host->frame();
    if (!preview->hasTexture())
    {
        state.SkipWithError(("the preview shows no picture: " + preview->failure()).c_str());
        return;
    }
    // Each picture the preview draws, to count how often it changes while the slider moves.
    std::string shownTag;
    int pictures = 0;
    PreviewImage::Hooks hooks;
    hooks.drawn = [&](PreviewImage&, const ImageBundle& shown) {
        if (shown.loaded && shown.uuid != shownTag)
        {
            shownTag = shown.uuid;
            ++pictures;
        }
    };
    PreviewImage::setHooks(hooks);
    // The application says so each frame while a slider is held.
    nodes::engine().setContinuous(true);
    int value = 40;
    std::vector<double> frames, updates;
    frames.reserve(1 << 16);
    updates.reserve(1 << 16);
    for (auto _ : state)
    {
        const auto t = std::chrono::steady_clock::now();
        contrast->setValue(value = value == 40 ? 41 : 40);
        double update = 0;
        host->frame(&update);
        frames.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
        updates.push_back(update);
    }
    PreviewImage::setHooks(PreviewImage::Hooks());
    nodes::engine().setContinuous(false);
    std::sort(frames.begin(), frames.end());
    std::sort(updates.begin(), updates.end());
    state.counters["median_ms"] = frames[frames.size() / 2];
    state.counters["update_ms"] = updates[updates.size() / 2];
    state.counters["max_ms"] = frames.back();
    // 1: the picture follows the slider every frame; near 0: it waits until the slider stops.
    state.counters["pictures_per_frame"] = double(pictures) / double(frames.size());
    // After the last move, frames until the preview shows its result (at once for work done in
    // the frame, a few frames later for work done in the background).
    {
        const auto t = std::chrono::steady_clock::now();
        int more = 0;
        for (; preview->busy() && more < 1000; ++more)
        {
            nodes::engine().finish(preview->uid(), core::Want::Display);
            host->frame();
        }
        state.counters["shown_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
        state.counters["frames_to_show"] = more;
    }
    state.counters["texture_w"] = preview->textureWidth();
    state.counters["texture_h"] = preview->textureHeight();
    // What Save Image waits for after the last change: the full-resolution result.
    const auto t = std::chrono::steady_clock::now();
    nodes::engine().finish(contrast->uid(), core::Want::Full);
    state.counters["full_ready_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
    nodes::engine().pull(contrast->uid(), core::Want::Display);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)w * h * 4);
    // The preview deletes its texture with the editor, while the context is current.
    src.reset();
    contrast.reset();
    preview.reset();
    host.reset();
}

void BM_Upload(benchmark::State& state, int w, int h)
{
    const std::vector<uint8_t>& px = pixels(w, h);
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    for (auto _ : state)
    {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        glFinish();
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &t);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)w * h * 4);
}

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void registerAll()
{
    // 256 x 128: the floor, what drawing the window costs.
    const int sizes[][2] = {{256, 128}, {3840, 2160}, {16384, 8192}};
    for (const auto& s : sizes)
    {
        const std::string size = std::to_string(s[0]) + "x" + std::to_string(s[1]);
        benchmark::RegisterBenchmark(("SliderFrame/" + size).c_str(), BM_SliderFrame, s[0], s[1])
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ComputeStatistics("min", best);
    }
    const int uploads[][2] = {{2048, 1024}, {3840, 2160}};
    for (const auto& s : uploads)
        benchmark::RegisterBenchmark(("Upload/" + std::to_string(s[0]) + "x" + std::to_string(s[1])).c_str(),
                                     BM_Upload, s[0], s[1])
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ComputeStatistics("min", best);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!openGL())
    {
        std::fprintf(stderr, "bench_frame: no OpenGL 3.2 core context (is DISPLAY set?): %s\n", SDL_GetError());
        closeGL();
        return 1;
    }
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    closeGL();
    return 0;
}
