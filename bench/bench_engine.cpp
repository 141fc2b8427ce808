// The engine on a 12-megapixel image (4000 x 3000 RGBA, 48 MB) through five Contrast nodes to a
// full-resolution sink, in the background as --render and Save Image have it:
//   Chain5/12MP        one evaluation after the first node's parameter changed (all five
//                      recomputed), as Save Image asks for it (wanted until written, then let go);
//                      peak_buffers is the most pixel memory held at once beyond the source, in
//                      image-sized buffers (sampled every 0.2 ms), with a goal of about 2
//   Reduced/16384x8192 the display of a 16384 x 8192 source: its reduced copy (2048 x 1024) made
//                      once, in the background
//   Display/3840x2160/{held,let_go}
//                      one change of Contrast -> Preview on a 3840 x 2160 source until the
//                      Preview's picture is current: while a slider is held (the drag picture,
//                      from the reduced copy at the drag level) and once it is let go (the exact
//                      picture: the full-resolution pass folded into the reduction to 2048)
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/Engine.h"
#include "core/LargeBuffers.h"
#include "core/codecs/Codecs.h"
#include "core/ops/Ops.h"

using namespace core;

namespace
{

ImagePtr sourceImage(int w, int h)
{
    auto img = makeImage(w, h, nullptr);
    for (int64_t i = 0; i < img->byteCount(); ++i)
        img->data()[i] = uint8_t(i * 7 + (i >> 12));
    return img;
}

// Pixel memory in use: the large buffers are mapped blocks of their own; those kept for reuse
// (LargeBuffers) hold no image and are not counted.
size_t mappedBytes() { return mallinfo2().hblkhd - std::min(mallinfo2().hblkhd, core::largeKeptBytes()); }

void BM_Chain5(benchmark::State& state)
{
    const int w = 4000, h = 3000;
    const double buffer = double(w) * h * 4;
    Engine engine;
    engine.setInFrameCost(0);
    engine.setImage(1, sourceImage(w, h));
    Params p = defaultParams(contrastKind());
    for (NodeId id = 2; id <= 6; ++id)
        engine.setNode(id, contrastKind(), p, {{id - 1, 0}});
    engine.setNode(7, saveImageKind(), defaultParams(saveImageKind()), {{6, 0}});
    double peak = 0;
    int value = 1;
    for (auto _ : state)
    {
        p.values[0] = int64_t(value++ % 200);
        engine.setNode(2, contrastKind(), p, {{1, 0}});
        const size_t base = mappedBytes();
        engine.want(7, Want::Full);
        std::atomic<bool> done{false};
        size_t most = base;
        std::thread sampler([&] {
            while (!done.load())
            {
                most = std::max(most, mappedBytes());
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        engine.wait();
        done = true;
        sampler.join();
        peak = std::max(peak, double(most - base) / buffer);
        engine.want(7, Want::Nothing);  // written: the result goes
    }
    state.counters["peak_buffers"] = peak;
    state.counters["peak_MiB"] = peak * buffer / (1 << 20);
    state.SetBytesProcessed(int64_t(state.iterations()) * 5 * int64_t(buffer));
}

void BM_Reduced(benchmark::State& state)
{
    const ImagePtr src = sourceImage(16384, 8192);
    for (auto _ : state)
    {
        Engine engine;
        engine.setImage(1, src);
        engine.setNode(2, previewKind(), defaultParams(previewKind()), {{1, 0}});
        const NodeState* s = engine.finish(2, Want::Display);
        if (!s || s->outputs.empty() || !s->outputs[0] || s->outputs[0]->width != 2048)
            state.SkipWithError("no reduced copy");
    }
}

void BM_Display(benchmark::State& state, bool held)
{
    const int w = 3840, h = 2160;
    Engine engine;
    engine.setImage(1, sourceImage(w, h));
    Params p = defaultParams(contrastKind());
    engine.setNode(2, contrastKind(), p, {{1, 0}});
    engine.setNode(3, previewKind(), defaultParams(previewKind()), {{2, 0}});
    engine.setContinuous(held);
    engine.finish(3, Want::Display);  // the reduced copy, made once
    int value = 1;
    for (auto _ : state)
    {
        p.values[0] = int64_t(value++ % 200);
        engine.setNode(2, contrastKind(), p, {{1, 0}});
        const NodeState* s = engine.finish(3, Want::Display);
        if (!s || s->outputs.size() < 2 || !s->outputs[1] || s->dragSized != held)
        {
            state.SkipWithError("no picture at the expected size");
            break;
        }
    }
    state.counters["picture_w"] = engine.state(3, Want::Display)->outputs[1]->width;
}

} // namespace

BENCHMARK_CAPTURE(BM_Display, held, true)->Name("Display/3840x2160/held")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Display, let_go, false)
    ->Name("Display/3840x2160/let_go")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Chain5)->Name("Chain5/12MP")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Reduced)->Name("Reduced/16384x8192")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
