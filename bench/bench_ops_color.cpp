// The Color kinds on one 3840 x 2160 RGBA image (33,177,600 bytes of random pixels):
//   Color/memcpy                 memcpy of the same bytes, one thread: the yardstick of the
//                                per-sample kinds
//   Color/pass/<kind>            the kind's table built and its pass over the image, one thread
//                                (as the engine's row blocks run it)
// memcpy and the passes read the same source and write the same destination (warm_images.h); the
// whole-kind rows below make a new output image every run, as the engine does.
//   Color/kind/<kind>            the whole kind as the engine calls it: a new output image, row
//                                blocks on the program's thread pool (wall clock)
//   Color/hue-saturation         the whole hue-saturation kind (program's pool, wall clock)
//   Color/opencv-hls             OpenCV's cvtColor RGBA to HLS and back to RGBA, with its own
//                                threading (wall clock), outputs allocated once
// Throughput is bytes of the image per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/Adjust.h"
#include "core/Image.h"
#include "core/ThreadPool.h"
#include "core/ops/Curves.h"
#include "core/ops/ExposureEv.h"
#include "core/ops/Gamma.h"
#include "core/ops/HueSaturation.h"
#include "core/ops/Invert.h"
#include "core/ops/Levels.h"
#include "core/ops/Pixelwise.h"
#include "core/ops/WhiteBalance.h"
#include "warm_images.h"

#ifdef VARN_BENCH_OPENCV_IMGPROC
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace
{

using bench::kBytes;
using bench::kHeight;
using bench::kPixels;
using bench::kWidth;

bench::WarmImages& images() { return bench::warmImages(); }

void finish(benchmark::State& state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_Memcpy(benchmark::State& state)
{
    bench::WarmImages& img = images();
    for (auto _ : state)
    {
        std::memcpy(img.dst(), img.src(), kBytes);
        benchmark::DoNotOptimize(img.dst());
        benchmark::ClobberMemory();
    }
    finish(state);
}

// The per-sample kinds at typical settings: their tables as the kernels build them.
struct TableKind
{
    const char* id;
    std::function<core::ChannelLuts()> tables;
    std::function<core::EvalResult(const core::ImagePtr&, const core::EvalContext&)> run;
};

const core::CurvesParams& sCurve()
{
    static const core::CurvesParams p = [] {
        core::CurvesParams c;
        c.master = {{0, 0}, {64, 50}, {192, 210}, {255, 255}};
        c.red = {{0, 10}, {255, 240}};
        return c;
    }();
    return p;
}

const std::vector<TableKind>& tableKinds()
{
    static const std::vector<TableKind> kinds = {
        {"levels", [] { return core::sameLuts(core::levelsTable({10, 240, 1.2, 5, 250})); },
         [](const core::ImagePtr& in, const core::EvalContext& c) { return core::levels(in, {10, 240, 1.2, 5, 250}, c); }},
        {"curves",
         [] {
             core::ChannelLuts l;
             core::curvesTables(sCurve(), &l, nullptr);
             return l;
         },
         [](const core::ImagePtr& in, const core::EvalContext& c) { return core::curves(in, sCurve(), c); }},
        {"gamma", [] { return core::sameLuts(core::gammaTable(2.2)); },
         [](const core::ImagePtr& in, const core::EvalContext& c) { return core::gamma(in, 2.2, c); }},
        {"invert", [] { return core::sameLuts(core::invertTable()); },
         [](const core::ImagePtr& in, const core::EvalContext& c) { return core::invert(in, c); }},
        {"exposure-ev", [] { return core::sameLuts(core::exposureEvTable(0.5)); },
         [](const core::ImagePtr& in, const core::EvalContext& c) { return core::exposureEv(in, 0.5, c); }},
        {"white-balance", [] { return core::whiteBalanceTables({200, 150, 100, 255}); },
         [](const core::ImagePtr& in, const core::EvalContext& c) {
             return core::whiteBalance(in, {200, 150, 100, 255}, c);
         }},
    };
    return kinds;
}

void BM_Pass(benchmark::State& state, const TableKind* k)
{
    bench::WarmImages& img = images();
    for (auto _ : state)
    {
        const core::ChannelLuts luts = k->tables();
        core::detail::applyLutsWith(core::detail::defaultKernel(), luts, img.src(), img.dst(), kBytes, 4,
                                    true);
        benchmark::DoNotOptimize(img.dst());
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BM_Kind(benchmark::State& state, const std::function<core::EvalResult(const core::ImagePtr&, const core::EvalContext&)>* run)
{
    bench::WarmImages& img = images();
    const core::EvalContext ctx;
    for (auto _ : state)
    {
        core::EvalResult r = (*run)(img.image, ctx);
        if (r.outputs.empty())
        {
            state.SkipWithError(r.error.c_str());
            break;
        }
        benchmark::DoNotOptimize(r.outputs[0]->data());
    }
    finish(state);
}

void BM_PixelsPass(benchmark::State& state, core::PixelsFn fn)
{
    bench::WarmImages& img = images();
    for (auto _ : state)
    {
        fn(img.src(), img.dst(), kPixels);
        benchmark::DoNotOptimize(img.dst());
        benchmark::ClobberMemory();
    }
    finish(state);
}

#ifdef VARN_BENCH_OPENCV_IMGPROC
void BM_OpenCvHls(benchmark::State& state)
{
    bench::WarmImages& img = images();
    const cv::Mat src(kHeight, kWidth, CV_8UC4, img.image->data());
    cv::Mat hls, out;
    for (auto _ : state)
    {
        cv::cvtColor(src, hls, cv::COLOR_RGB2HLS);
        cv::cvtColor(hls, out, cv::COLOR_HLS2RGB, 4);
        benchmark::DoNotOptimize(out.data);
    }
    state.counters["threads"] = double(cv::getNumThreads());
    finish(state);
}
#endif

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

benchmark::internal::Benchmark* common(benchmark::internal::Benchmark* b)
{
    // The best of several runs is the figure least disturbed by other work on the machine.
    return b->Unit(benchmark::kMillisecond)->ComputeStatistics("min", best);
}

const std::function<core::EvalResult(const core::ImagePtr&, const core::EvalContext&)> kHueSaturation =
    [](const core::ImagePtr& in, const core::EvalContext& c) { return core::hueSaturation(in, {30, 20, 10}, c); };

void registerAll()
{
    common(benchmark::RegisterBenchmark("Color/memcpy", BM_Memcpy));
    for (const TableKind& k : tableKinds())
        common(benchmark::RegisterBenchmark((std::string("Color/pass/") + k.id).c_str(), BM_Pass, &k));
    common(benchmark::RegisterBenchmark("Color/pass/hue-saturation", BM_PixelsPass,
                                        [](const uint8_t* s, uint8_t* d, size_t n) {
                                            core::detail::hueSaturationPixels({30, 20, 10}, s, d, n);
                                        }));
    for (const TableKind& k : tableKinds())
        common(benchmark::RegisterBenchmark((std::string("Color/kind/") + k.id).c_str(), BM_Kind, &k.run))
            ->UseRealTime();
    common(benchmark::RegisterBenchmark("Color/hue-saturation", BM_Kind, &kHueSaturation))->UseRealTime();
#ifdef VARN_BENCH_OPENCV_IMGPROC
    common(benchmark::RegisterBenchmark("Color/opencv-hls", BM_OpenCvHls))->UseRealTime();
#endif
}

} // namespace

int main(int argc, char** argv)
{
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    images();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
