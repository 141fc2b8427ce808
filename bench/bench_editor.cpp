// The editor at scale, in a headless host (no GPU): rings of n IntNodes with n links, the mouse
// over the canvas. One iteration is one whole host frame: NewFrame, the host window, the editor's
// update() (which composites the canvas into the host) and ImGui::Render().
//
// Counters: nodes, links, vertices and draw commands of the host's draw data per frame.
#include <benchmark/benchmark.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "harness.h"
#include "scale_graph.h"

namespace
{

// How the ring lies on the canvas.
enum class View
{
    Spread,      // 40 nodes a row, 150 x 80 grid units apart, zoom 1: a few dozen nodes on screen
    ZoomedOut,   // the same at the smallest zoom, 0.3: up to some 840 nodes on screen
    AllVisible,  // 70 a row, 60 x 32 apart (overlapping), zoom 0.3: all of 5,000 nodes on screen
};

struct Scene
{
    Scene(int n, View view)
    {
        scale::allowVertexOffsets(h.host);
        scale::Layout layout;
        if (view == View::AllVisible)
        {
            layout.perRow = 70;
            layout.spacing = ImVec2(60.0f, 32.0f);
        }
        nodes = scale::buildRing(h, n, layout);
        if (view != View::Spread)
        {
            scale::zoomOutFully(h);
            if (h.editor.context().scale() != h.editor.context().config().zoomMin)
                std::abort();
        }
        // Over free canvas between the nodes of the first columns, near links.
        mouse = view == View::Spread ? h.toScreen(ImVec2(130.0f, 70.0f)) : ImVec2(641.0f, 361.0f);
        h.move(mouse);
        h.step(3);
    }

    void frame() { h.host.frame([this] { h.editor.update(); }); }

    // Moves the mouse by one pixel each frame, as a hand on the mouse does.
    void jitter(int64_t i) { h.host.mouseMove(ImVec2(mouse.x + (float)(i & 1), mouse.y)); }

    void count(benchmark::State& state) const
    {
        const ImDrawData* data = h.host.drawData();
        int commands = 0;
        for (const ImDrawList* list : data->CmdLists)
            commands += list->CmdBuffer.Size;
        state.counters["nodes"] = (double)h.editor.nodes().size();
        state.counters["links"] = (double)h.editor.links().size();
        state.counters["zoom"] = h.editor.context().scale();
        state.counters["vertices"] = (double)data->TotalVtxCount;
        state.counters["commands"] = (double)commands;
    }

    harness::EditorHost h;
    std::vector<std::shared_ptr<harness::IntNode>> nodes;
    ImVec2 mouse;
};

// An ordinary frame: the mouse moves, nothing is clicked.
void BM_EditorFrame(benchmark::State& state, View view)
{
    Scene scene((int)state.range(0), view);
    int64_t i = 0;
    for (auto _ : state)
    {
        scene.jitter(i++);
        scene.frame();
    }
    scene.count(state);
}

// The frame of a left click on free canvas (every node and link runs its deselection logic);
// the release frame that follows is not timed.
void BM_EditorClickFrame(benchmark::State& state)
{
    Scene scene((int)state.range(0), View::Spread);
    for (auto _ : state)
    {
        scene.h.host.mouseDown();
        scene.frame();
        state.PauseTiming();
        scene.h.host.mouseUp();
        scene.frame();
        state.ResumeTiming();
    }
    scene.count(state);
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
    // The best of several runs is the figure least disturbed by other work on the machine.
    b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

} // namespace

BENCHMARK_CAPTURE(BM_EditorFrame, spread, View::Spread)->Apply(sizes);
BENCHMARK_CAPTURE(BM_EditorFrame, zoomed_out, View::ZoomedOut)->Apply(sizes);
BENCHMARK_CAPTURE(BM_EditorFrame, all_visible, View::AllVisible)->Apply(sizes);
BENCHMARK(BM_EditorClickFrame)->Apply(sizes);

// For a profiler: `bench_editor --profile VIEW NODES FRAMES [click]` builds the scene, then runs
// exactly FRAMES frames in the function profileFrames (every second one a click's press when
// asked), e.g. valgrind --tool=callgrind --toggle-collect='*profileFrames*' bench_editor --profile
// spread 5000 10.
namespace
{
__attribute__((noinline)) void profileFrames(Scene& scene, int frames, bool click)
{
    for (int i = 0; i < frames; ++i)
    {
        if (click)
            (i % 2 == 0 ? scene.h.host.mouseDown() : scene.h.host.mouseUp());
        else
            scene.jitter(i);
        scene.frame();
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc >= 5 && std::strcmp(argv[1], "--profile") == 0)
    {
        const std::string view = argv[2];
        const View v = view == "all_visible" ? View::AllVisible : view == "zoomed_out" ? View::ZoomedOut : View::Spread;
        Scene scene(std::atoi(argv[3]), v);
        profileFrames(scene, std::atoi(argv[4]), argc >= 6 && std::strcmp(argv[5], "click") == 0);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
