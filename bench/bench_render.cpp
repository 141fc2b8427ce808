// `varn-node --render` on a 3840 x 2160 JPEG through Simple Brightness, Contrast and Exposure into
// a PNG, and what the run is made of (the render's own clock, RenderStats):
//   full_ms      the whole call, from the arguments to the renamed PNG
//   decode_ms    decoding the JPEG (the Load Image node's evaluation on the engine)
//   encode_ms    the Save Image node encoding the PNG and replacing the file (write, fsync, rename)
//   graph_ms     everything else: reading the graph, building the engine's graph and evaluating
//                the three adjustments on it (no Dear ImGui, no editor)
//   graph_pct    100 * graph_ms / full_ms, with a goal of at most 2
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Render.h"
#include "core/ImageWrite.h"

using namespace core;
using namespace app;

namespace
{
constexpr int kW = 3840, kH = 2160;

struct Fixture
{
    std::string dir, jpeg, graph, png;

    Fixture()
    {
        dir = (std::filesystem::temp_directory_path() / ("varn-bench-render-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(dir);
        jpeg = dir + "/photo.jpg";
        png = dir + "/out.png";
        graph = dir + "/look.varn";
        // A photo-like picture: smooth gradients with some texture, so the JPEG is of a usual size.
        std::vector<uint8_t> rgba((size_t)kW * kH * 4);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
            {
                uint8_t* p = &rgba[((size_t)y * kW + x) * 4];
                p[0] = uint8_t(x * 255 / kW);
                p[1] = uint8_t(y * 255 / kH);
                p[2] = uint8_t(((x ^ y) & 31) * 4 + 64);
                p[3] = 255;
            }
        std::string error;
        if (!core::saveImage(jpeg, rgba.data(), kW, kH, 4, 92, &error))
            std::fprintf(stderr, "bench_render: %s\n", error.c_str());
        std::ofstream(graph) << R"({ "format": "varn-node-graph", "version": 1, "nodes": [
  { "id": 1, "kind": "load-image", "pos": [0, 0], "params": { "path": "photo.jpg" } },
  { "id": 2, "kind": "brightness", "pos": [250, 0], "params": { "value": 20 } },
  { "id": 3, "kind": "contrast", "pos": [500, 0], "params": { "value": 35 } },
  { "id": 4, "kind": "exposure", "pos": [750, 0], "params": { "value": -15 } },
  { "id": 5, "kind": "save-image", "pos": [1000, 0], "params": { "path": "out.png", "quality": 92 } } ],
  "links": [ { "from": [1, "Image"], "to": [2, "Image"] }, { "from": [2, "Image Out"], "to": [3, "Image"] },
             { "from": [3, "Image Out"], "to": [4, "Image"] }, { "from": [4, "Image Out"], "to": [5, "Image"] } ] })";
    }
    ~Fixture()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void RenderJpegThreeAdjustmentsPng(benchmark::State& state)
{
    static Fixture f;
    RenderStats sum;
    for (auto _ : state)
    {
        std::ostringstream out, err;
        RenderStats run;
        if (runRender({f.graph}, out, err, &run) != 0)
        {
            state.SkipWithError(("render failed: " + err.str()).c_str());
            return;
        }
        sum.totalMs += run.totalMs;
        sum.graphMs += run.graphMs;
        sum.decodeMs += run.decodeMs;
        sum.saveMs += run.saveMs;
    }
    const double n = double(state.iterations());
    state.counters["full_ms"] = sum.totalMs / n;
    state.counters["decode_ms"] = sum.decodeMs / n;
    state.counters["encode_ms"] = sum.saveMs / n;
    state.counters["graph_ms"] = sum.graphMs / n;
    state.counters["graph_pct"] = 100.0 * sum.graphMs / sum.totalMs;
}
BENCHMARK(RenderJpegThreeAdjustmentsPng)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace

BENCHMARK_MAIN();
