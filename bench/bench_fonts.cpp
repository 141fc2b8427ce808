// The interface fonts' cost: the scan of a frame's draw data for characters drawn without a glyph
// (every frame the window draws), and a rebuild of the atlas with n code points rasterised on
// demand (between frames, when text shows new characters), with the atlas's size as a counter.
//   Collect/n   Fonts::collect over a frame of n lines of Latin text (about 110 vertices a line)
//   Rebuild/n   Fonts::rebuild after n new CJK code points were drawn; counters: atlas texels, MiB
//               of its RGBA copy (the texture uploaded)
//   Build       the atlas at start: both fonts, their character maps read, the placeholders made
#include <benchmark/benchmark.h>

#include <string>

#include "app/Fonts.h"
#include "font_host.h"

namespace
{
struct FontHost : harness::FontHost
{
    FontHost()
    {
        // Tall and wide enough that no line is clipped away.
        ImGui::GetIO().DisplaySize = ImVec2(4096.0f, 1.0e6f);
    }
};

void Collect(benchmark::State& state)
{
    FontHost f;
    const int lines = (int)state.range(0);
    f.host.frame([&] {
        for (int i = 0; i < lines; ++i)
            ImGui::Text("Gaussian Blur %d  sigma 2.00 px", i);
    });
    size_t vertices = 0;
    for (const ImDrawList* list : f.host.drawData()->CmdLists)
        vertices += (size_t)list->VtxBuffer.Size;
    for (auto _ : state)
        f.fonts.collect(f.host.drawData());
    state.counters["vertices"] = (double)vertices;
}
BENCHMARK(Collect)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void Rebuild(benchmark::State& state)
{
    const int n = (int)state.range(0);
    std::string text;
    for (int i = 0; i < n; ++i)
    {
        char utf8[5] = {};
        ImTextCharToUtf8(utf8, 0x4E00 + (unsigned)i);
        text += utf8;
    }
    int texels = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        FontHost f;
        f.host.frame([&] { ImGui::TextWrapped("%s", text.c_str()); });
        f.fonts.collect(f.host.drawData());
        state.ResumeTiming();
        f.fonts.rebuild();
        state.PauseTiming();
        texels = ImGui::GetIO().Fonts->TexWidth * ImGui::GetIO().Fonts->TexHeight;
        state.ResumeTiming();
    }
    state.counters["texels"] = texels;
    state.counters["rgba MiB"] = texels * 4.0 / (1 << 20);
}
BENCHMARK(Rebuild)->Arg(0)->Arg(100)->Arg(app::Fonts::kDefaultCap)->Unit(benchmark::kMillisecond)->Iterations(3);

void Build(benchmark::State& state)
{
    for (auto _ : state)
    {
        FontHost f;
        benchmark::DoNotOptimize(f.fonts.interfaceFont());
    }
}
BENCHMARK(Build)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace

BENCHMARK_MAIN();
