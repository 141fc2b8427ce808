// Where new nodes land, at scale: `varn-node` with n images on its command line, each placed in
// a column clear of every other node. The goal: 10,000 images open (nodes made and placed, no
// frame drawn yet) in under 2 s.
//   CommandLineImages/n   Application::openCommandLine with n image paths on an empty graph
//   FreeSpotInCrowd/n     one free-spot search beside a block of n placed nodes
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/Placement.h"
#include "harness.h"

namespace
{
void CommandLineImages(benchmark::State& state)
{
    app::CommandLine cmd;
    for (int i = 0; i < state.range(0); ++i)
        cmd.images.push_back("/nonexistent/varn-bench/photo-" + std::to_string(i) + ".jpg");
    harness::HeadlessHost host;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto editor = std::make_unique<NodeGraph::NodeEditor>("Bench");
        app::ApplicationConfig config;
        config.recentFile.clear();
        config.recoveryFolder.clear();
        auto application = std::make_unique<app::Application>(*editor, config);
        host.frame([&] { application->frame(0.0); });
        state.ResumeTiming();

        application->openCommandLine(cmd);

        state.PauseTiming();
        application.reset();
        editor.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(CommandLineImages)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

void FreeSpotInCrowd(benchmark::State& state)
{
    // A square block of n bodies, 230 × 160 apart (gaps narrower than a node); the search starts at its top-left corner.
    app::FreeSpots spots;
    const int n = (int)state.range(0);
    int columns = 1;
    while (columns * columns < n)
        ++columns;
    for (int i = 0; i < n; ++i)
    {
        const ImVec2 p(float(i % columns) * 230.0f, float(i / columns) * 160.0f);
        spots.occupy(app::newNodeBody(p));
    }
    ImVec2 found;
    for (auto _ : state)
    {
        found = spots.find(ImVec2(0, 0), app::GridRect());
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(FreeSpotInCrowd)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
