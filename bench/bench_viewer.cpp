// The Viewer's work when the image it shows changes (never per frame): the histogram of every
// pixel and the clipping marks, on a 4000 x 3000 picture with the program's pool, against a memcpy
// of the same bytes for scale.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "app/ViewerOverlays.h"
#include "core/ops/Histogram.h"

namespace
{
constexpr int W = 4000, H = 3000;

std::shared_ptr<core::Image> picture()
{
    std::string error;
    std::shared_ptr<core::Image> img = core::makeImage(W, H, &error);
    uint32_t s = 7;
    for (int64_t i = 0; i < img->byteCount(); ++i)
    {
        s = s * 1103515245u + 12345u;
        img->data()[i] = uint8_t(s >> 16);
    }
    return img;
}

void BM_ViewerHistogram12MP(benchmark::State& state)
{
    const auto img = picture();
    for (auto _ : state)
    {
        core::Histogram h = core::histogram(*img);
        benchmark::DoNotOptimize(h.bins[3][128]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * img->byteCount());
}
BENCHMARK(BM_ViewerHistogram12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ViewerClippingMarks12MP(benchmark::State& state)
{
    const auto img = picture();
    std::vector<uint8_t> marks;
    for (auto _ : state)
    {
        app::clippingMarks(img->data(), W, H, &marks);
        benchmark::DoNotOptimize(marks.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * img->byteCount());
}
BENCHMARK(BM_ViewerClippingMarks12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy12MP(benchmark::State& state)
{
    const auto img = picture();
    std::vector<uint8_t> copy(size_t(img->byteCount()));
    for (auto _ : state)
    {
        std::memcpy(copy.data(), img->data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * img->byteCount());
}
BENCHMARK(BM_Memcpy12MP)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
