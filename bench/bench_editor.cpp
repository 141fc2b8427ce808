// The editor at scale, in a headless host (no GPU): rings of n IntNodes (each linked to the next;
// the link that would close the ring is refused as a cycle), the mouse over the canvas. One
// iteration is one whole host frame: NewFrame, the host window, the editor's update() (which
// composites the canvas into the host) and ImGui::Render().
//
// Counters: nodes, links, vertices and draw commands of the host's draw data per frame; peak_MiB,
// the most heap in use (operator new, Dear ImGui's allocator and the editor's storage) from the
// start of the case's scene to its end, above what was in use before; allocs_per_frame, heap allocations per timed
// frame (0 in steady state). BM_ChainSliderChange: frames from a value change at the head of a
// chain until its end shows it (goal: 1, the same frame). BM_FanOutFrame: one output feeding n
// inputs, most of the links running far off screen (goal at 20,000: under 16 ms and 300 MB);
// BM_WideNodeFrame: one node with n input pins, each fed by a node of its own.
#include <benchmark/benchmark.h>

#include <imgui.h>
#include "imgui_access.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "chain_kinds.h"
#include "harness.h"
#include "scale_graph.h"

//-----------------------------------------------------------------------------
// Heap accounting: every operator new and every Dear ImGui allocation, with its size.
//-----------------------------------------------------------------------------

// The replaced operator new hands out malloc's blocks, so free is the matching release.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace heap
{
std::atomic<long long> live{0}, peak{0}, count{0};

inline void added(size_t n)
{
    const long long now = live.fetch_add((long long)n) + (long long)n;
    long long p = peak.load();
    while (now > p && !peak.compare_exchange_weak(p, now))
    {
    }
    count.fetch_add(1);
}
inline void* take(size_t n)
{
    void* p = std::malloc(n ? n : 1);
    if (p)
        added(malloc_usable_size(p));
    return p;
}
inline void give(void* p)
{
    if (!p)
        return;
    live.fetch_sub((long long)malloc_usable_size(p));
    std::free(p);
}
void* imguiAlloc(size_t n, void*) { return take(n); }
void imguiFree(void* p, void*) { give(p); }

// Peak above the level at construction, for one case; with the runs the editor's own storage took
// for its nodes, pins and links meanwhile (outside operator new, and kept while they live).
struct Window
{
    Window() : base(live.load()), storageBase(NodeGraph::detail::storageReserved()) { peak.store(base); }
    double peakMiB() const
    {
        const size_t storage = NodeGraph::detail::storageReserved();
        const long long runs = storage > storageBase ? (long long)(storage - storageBase) : 0;
        return (double)(peak.load() - base + runs) / (1024.0 * 1024.0);
    }
    long long base;
    size_t storageBase;
};
} // namespace heap

void* operator new(size_t n)
{
    if (void* p = heap::take(n))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return heap::take(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return heap::take(n); }
void operator delete(void* p) noexcept { heap::give(p); }
void operator delete[](void* p) noexcept { heap::give(p); }
void operator delete(void* p, size_t) noexcept { heap::give(p); }
void operator delete[](void* p, size_t) noexcept { heap::give(p); }

namespace
{

// How the ring lies on the canvas.
enum class View
{
    Spread,      // 40 nodes a row, 150 x 80 grid units apart, zoom 1: a few dozen nodes on screen
    ZoomedOut,   // the same at the smallest zoom, 0.3: up to some 840 nodes on screen
    AllVisible,  // 70 a row, 60 x 32 apart (overlapping), zoom 0.3: all of 5,000 nodes on screen;
                 // beyond 5,000 packed closer so that all still show
    AllVisibleFullDetail,  // the same drawn in full detail (no plain rectangles): the cost of
                           // drawing every node whole in z-order against the earlier figures
    SpreadMinimap,         // Spread with the minimap on: a rectangle (or a shared dot) per node
};

struct Scene
{
    Scene(int n, View view)
    {
        scale::allowVertexOffsets(h.host);
        scale::Layout layout;
        if (view == View::AllVisible || view == View::AllVisibleFullDetail)
        {
            layout.perRow = 70;
            layout.spacing = ImVec2(60.0f, 32.0f);
            if (n > 5000)
            {
                // The canvas at zoom 0.3 shows about 4,260 x 2,400 grid units.
                layout.perRow = (int)std::ceil(std::sqrt((double)n * 4000.0 / 2200.0));
                const int rows = (n + layout.perRow - 1) / layout.perRow;
                layout.spacing = ImVec2(4000.0f / (float)layout.perRow, 2200.0f / (float)rows);
            }
        }
        if (view == View::AllVisibleFullDetail)
            h.editor.context().config().lowDetailZoom = 0.0f;
        if (view == View::SpreadMinimap)
            h.editor.showMinimap(true);
        const bool spread = view == View::Spread || view == View::SpreadMinimap;
        nodes = scale::buildRing(h, n, layout);
        if (!spread)
        {
            scale::zoomOutFully(h);
            if (h.editor.context().scale() != h.editor.context().config().zoomMin)
                std::abort();
        }
        // Over free canvas between the nodes of the first columns, near links.
        mouse = spread ? h.toScreen(ImVec2(130.0f, 70.0f)) : ImVec2(641.0f, 361.0f);
        h.move(mouse);
        h.step(3);
    }

    void frame() { h.host.frame([this] { h.editor.update(); }); }

    // Moves the mouse by one pixel each frame, as a hand on the mouse does.
    void jitter(int64_t i) { h.host.mouseMove(ImVec2(mouse.x + (float)(i & 1), mouse.y)); }

    void count(benchmark::State& state, long long allocations = -1) const
    {
        state.counters["peak_MiB"] = memory.peakMiB();
        if (allocations >= 0)
            state.counters["allocs_per_frame"] = (double)allocations / (double)std::max<int64_t>(1, state.iterations());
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

    heap::Window memory;  // before the host: counts everything the scene makes
    harness::EditorHost h;
    std::vector<std::shared_ptr<harness::IntNode>> nodes;
    ImVec2 mouse;
};

// An ordinary frame: the mouse moves, nothing is clicked.
void BM_EditorFrame(benchmark::State& state, View view)
{
    Scene scene((int)state.range(0), view);
    int64_t i = 0;
    scene.jitter(i++);
    scene.frame();  // both jitter positions seen once
    const long long allocations = heap::count.load();
    for (auto _ : state)
    {
        scene.jitter(i++);
        scene.frame();
    }
    scene.count(state, heap::count.load() - allocations);
}

// A value change at the head of a chain of n links, whose nodes are drawn end first (the order
// in which a change used to travel one link per frame). One iteration: change, then frames until
// the end of the chain shows the new value; counter frames per change (goal 1).
void BM_ChainSliderChange(benchmark::State& state)
{
    harness::EditorHost h;
    const int n = (int)state.range(0);
    auto head = h.editor.addNode<chain::HeadNode>(ImVec2(20, 20));
    std::vector<std::shared_ptr<chain::StepNode>> steps;
    for (int i = 0; i < n; ++i)
        steps.push_back(h.editor.addNode<chain::StepNode>(
            ImVec2(200.0f + (float)(i % 20) * 50.0f, 60.0f + (float)(i / 20) * 30.0f)));
    for (int i = n - 1; i >= 0; --i)
        h.editor.bringToFront(steps[(size_t)i].get());  // the end drawn first
    h.step();
    h.editor.link(head->outs()[0].get(), steps[0]->ins()[0].get());
    for (int i = 1; i < n; ++i)
        h.editor.link(steps[(size_t)i - 1]->outs()[0].get(), steps[(size_t)i]->ins()[0].get());
    h.step(2);
    int64_t frames = 0, changes = 0;
    for (auto _ : state)
    {
        head->value = (head->value + 1) % 1000;
        do
        {
            h.host.frame([&] { h.editor.update(); });
            ++frames;
        } while (steps.back()->result != head->value + n && frames < 100000);
        ++changes;
    }
    state.counters["links"] = (double)n;
    state.counters["frames"] = (double)frames / (double)std::max<int64_t>(1, changes);
}

// One IntNode's output feeding n IntNodes laid out in rows to its right (40 a row, 150 x 80
// apart, as `spread`), at zoom 1 (`near`: a few dozen nodes and the start of every link on
// screen) or at the smallest zoom (`far`). Counters as for BM_EditorFrame; setup_ms is the time
// from the first node to the first frame that drew everything (the links made one by one).
void BM_FanOutFrame(benchmark::State& state, bool zoomedOut)
{
    heap::Window memory;
    const auto begin = std::chrono::steady_clock::now();
    harness::EditorHost h;
    scale::allowVertexOffsets(h.host);
    const int n = (int)state.range(0);
    auto source = h.editor.addNode<harness::IntNode>(ImVec2(20.0f, 20.0f), "Source", 7);
    std::vector<std::shared_ptr<harness::IntNode>> targets;
    scale::Layout layout;
    layout.origin = ImVec2(300.0f, 20.0f);
    for (int i = 0; i < n; ++i)
        targets.push_back(h.editor.addNode<harness::IntNode>(scale::nodePosition(i, layout), "Int", i));
    h.step();
    for (const auto& t : targets)
        h.editor.link(source->outs()[0].get(), t->ins()[0].get());
    if (zoomedOut)
        scale::zoomOutFully(h);
    const ImVec2 mouse = h.toScreen(ImVec2(230.0f, 70.0f));  // right of the source, among the links
    h.move(mouse);
    h.step(2);
    const double setup = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    const long long allocations = heap::count.load();
    int64_t i = 0;
    for (auto _ : state)
    {
        h.host.mouseMove(ImVec2(mouse.x + (float)(i++ & 1), mouse.y));
        h.host.frame([&] { h.editor.update(); });
    }
    if (targets.back()->seen != 7)
        state.SkipWithError("the last input does not read the source");
    const ImDrawData* data = h.host.drawData();
    state.counters["setup_ms"] = setup;
    state.counters["peak_MiB"] = memory.peakMiB();
    state.counters["allocs_per_frame"] =
        (double)(heap::count.load() - allocations) / (double)std::max<int64_t>(1, state.iterations());
    state.counters["links"] = (double)h.editor.links().size();
    state.counters["vertices"] = (double)data->TotalVtxCount;
}

// A node with n input pins, each linked from an IntNode of its own in a column to its left; the
// view at rest shows the wide node's top and the first sources. setup_ms as for BM_FanOutFrame.
class WideNode : public NodeGraph::BaseNode
{
public:
    explicit WideNode(int n)
    {
        setTitle("Wide");
        for (int i = 0; i < n; ++i)
            addIN<int>("In " + std::to_string(i), -1);
    }
};

void BM_WideNodeFrame(benchmark::State& state)
{
    heap::Window memory;
    const auto begin = std::chrono::steady_clock::now();
    harness::EditorHost h;
    scale::allowVertexOffsets(h.host);
    const int n = (int)state.range(0);
    auto wide = h.editor.addNode<WideNode>(ImVec2(600.0f, 20.0f), n);
    std::vector<std::shared_ptr<harness::IntNode>> sources;
    for (int i = 0; i < n; ++i)
        sources.push_back(h.editor.addNode<harness::IntNode>(ImVec2(20.0f, 20.0f + 60.0f * (float)i), "Int", i));
    h.step();
    std::vector<std::pair<NodeGraph::Pin*, NodeGraph::Pin*>> pairs;
    for (int i = 0; i < n; ++i)
        pairs.emplace_back(sources[(size_t)i]->outs()[0].get(), wide->ins()[(size_t)i].get());
    if (h.editor.linkAll(pairs) != pairs.size())
        state.SkipWithError("links refused");
    const ImVec2 mouse = h.toScreen(ImVec2(400.0f, 70.0f));
    h.move(mouse);
    h.step(2);
    const double setup = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    int64_t i = 0;
    for (auto _ : state)
    {
        h.host.mouseMove(ImVec2(mouse.x + (float)(i++ & 1), mouse.y));
        h.host.frame([&] { h.editor.update(); });
    }
    const ImDrawData* data = h.host.drawData();
    state.counters["setup_ms"] = setup;
    state.counters["peak_MiB"] = memory.peakMiB();
    state.counters["links"] = (double)h.editor.links().size();
    state.counters["vertices"] = (double)data->TotalVtxCount;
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
    b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

// The goals' sizes: 5,000 and 20,000 nodes.
void large(benchmark::internal::Benchmark* b)
{
    b->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
    // The best of several runs is the figure least disturbed by other work on the machine.
    b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

} // namespace

BENCHMARK_CAPTURE(BM_EditorFrame, spread, View::Spread)->Apply(sizes);
BENCHMARK_CAPTURE(BM_EditorFrame, zoomed_out, View::ZoomedOut)->Apply(sizes);
BENCHMARK_CAPTURE(BM_EditorFrame, all_visible, View::AllVisible)->Apply(sizes);
BENCHMARK_CAPTURE(BM_EditorFrame, all_visible_full_detail, View::AllVisibleFullDetail)->Apply(sizes);
BENCHMARK_CAPTURE(BM_EditorFrame, spread_large, View::Spread)->Apply(large);
BENCHMARK_CAPTURE(BM_EditorFrame, all_visible_large, View::AllVisible)->Apply(large);
BENCHMARK_CAPTURE(BM_EditorFrame, spread_minimap_large, View::SpreadMinimap)->Apply(large);
BENCHMARK(BM_EditorClickFrame)->Apply(sizes);
BENCHMARK(BM_ChainSliderChange)->Arg(400)->Unit(benchmark::kMillisecond);
// Wall clock: helper threads draw a share of the links.
BENCHMARK_CAPTURE(BM_FanOutFrame, near, false)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_FanOutFrame, far, true)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WideNodeFrame)->Arg(20000)->Unit(benchmark::kMillisecond);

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
    ImGui::SetAllocatorFunctions(heap::imguiAlloc, heap::imguiFree, nullptr);
    if (argc >= 5 && std::strcmp(argv[1], "--profile") == 0)
    {
        const std::string view = argv[2];
        const View v = view == "all_visible"               ? View::AllVisible
                       : view == "all_visible_full_detail" ? View::AllVisibleFullDetail
                       : view == "zoomed_out"              ? View::ZoomedOut
                                                           : View::Spread;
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
