// The adjustment kernels on one 3840 x 2160 RGBA image (33,177,600 bytes), single-threaded:
//   Reference/*   the adjustment nodes' apply loop as written: copy the input, then evaluate the formula
//                 for every colour sample (core::brightnessSample and friends)
//   NewInput/*    the shipped path for a new input: table built once, then one pass that copies
//                 and adjusts (core::buildLut + core::applyLut, as AdjustmentNode::rebuild)
//   Slider/*      the shipped path for a slider change (as AdjustmentNode::draw, step 6)
//   Memcpy        memcpy of the same bytes: the physical limit for copy plus adjust
//   StreamCopy    the same copy with streaming (cache-bypassing) stores
//   CvLut/threads:1, CvLut/threads:all
//                 OpenCV's cv::LUT with a 4-channel table whose alpha column is the identity
//   NodeFrame/*   one whole editor frame of a Contrast node fed by a source whose tag changes
//                 every frame (new input), or whose slider changes every frame (wall clock: the
//                 pass runs on the thread pool)
//   Threads/slider/<w>x<h>/threads:N
//                 the slider pass split over a pool of N threads (1, 2, 4 and all cores), on
//                 3840 x 2160 and on 16384 x 8192 (536 MB), timed by the clock on the wall
//   Downscale/16384x8192/threads:N
//                 the preview's reduction of a 16384 x 8192 image to 2048 x 1024 (area average)
// Reference, NewInput, Slider, Memcpy, StreamCopy and CvLut read the same source and write the
// same destination (warm_images.h).
// Throughput is bytes of the image per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Adjust.h"
#include "core/ImageBundle.h"
#include "core/Resample.h"
#include "core/ThreadPool.h"
#include "core/uuid.h"
#include "harness.h"
#include "NodeEditor.h"
#include "nodes/Contrast.h"
#include "random_bytes.h"
#include "warm_images.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#ifdef VARN_BENCH_OPENCV
#include <opencv2/core.hpp>
#endif

using namespace core;
using namespace nodes;

namespace
{

using bench::kBytes;
using bench::kHeight;
using bench::kWidth;
constexpr int kChannels = 4;

bench::WarmImages& images() { return bench::warmImages(); }

struct Formula
{
    const char* name;
    core::SampleFn fn;
    int value;
};
const Formula kFormulas[] = {{"brightness", core::brightnessSample, 40},
                             {"contrast", core::contrastSample, 40},
                             {"exposure", core::exposureSample, 40}};

void finish(benchmark::State& state)
{
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBytes);
}

void BM_Reference(benchmark::State& state, Formula f)
{
    bench::WarmImages& img = images();
    for (auto _ : state)
    {
        const uint8_t* src = img.src();
        uint8_t* dst = img.dst();
        std::memcpy(dst, src, kBytes);
        for (size_t i = 0; i < kBytes; i += kChannels)
            for (size_t k = 0; k < 3; ++k)
                dst[i + k] = (uint8_t)f.fn(src[i + k], f.value);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BM_NewInput(benchmark::State& state, Formula f)
{
    bench::WarmImages& img = images();
    for (auto _ : state)
    {
        const core::Lut lut = core::buildLut(f.fn, f.value);
        core::detail::applyLutWith(core::detail::defaultKernel(), lut, img.src(), img.dst(), kBytes,
                                     kChannels, true);
        benchmark::DoNotOptimize(img.dst());
        benchmark::ClobberMemory();
    }
    finish(state);
}

void BM_Slider(benchmark::State& state, Formula f)
{
    bench::WarmImages& img = images();
    std::memcpy(img.dst(), img.src(), kBytes);
    int value = f.value;
    for (auto _ : state)
    {
        value = value == f.value ? f.value + 1 : f.value;
        const core::Lut lut = core::buildLut(f.fn, value);
        // As the node's slider step: alpha written again from the input, the same bytes.
        core::detail::applyLutWith(core::detail::defaultKernel(), lut, img.src(), img.dst(), kBytes,
                                     kChannels, true);
        benchmark::DoNotOptimize(img.dst());
        benchmark::ClobberMemory();
    }
    finish(state);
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

#if defined(__x86_64__) && defined(__GNUC__)
// A copy with streaming stores of whole cache lines, which bypass the caches as the shipped
// kernel does for large images: about what the memory itself allows for reading and writing these
// bytes once each. 64-byte stores where the processor has them, else 16-byte ones.
__attribute__((target("avx512f"))) void streamCopy64(const uint8_t* src, uint8_t* dst, size_t n)
{
    size_t i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(dst + i) & 63) != 0; ++i)
        dst[i] = src[i];
    for (; i + 64 <= n; i += 64)
        _mm512_stream_si512(reinterpret_cast<__m512i*>(dst + i), _mm512_loadu_si512(src + i));
    _mm_sfence();
    for (; i < n; ++i)
        dst[i] = src[i];
}

void streamCopy16(const uint8_t* src, uint8_t* dst, size_t n)
{
    size_t i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(dst + i) & 15) != 0; ++i)
        dst[i] = src[i];
    for (; i + 16 <= n; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    _mm_sfence();
    for (; i < n; ++i)
        dst[i] = src[i];
}

void BM_StreamCopy(benchmark::State& state)
{
    bench::WarmImages& img = images();
    const bool wide = __builtin_cpu_supports("avx512f");
    for (auto _ : state)
    {
        (wide ? streamCopy64 : streamCopy16)(img.src(), img.dst(), kBytes);
        benchmark::DoNotOptimize(img.dst());
        benchmark::ClobberMemory();
    }
    state.counters["store_bytes"] = wide ? 64 : 16;
    finish(state);
}
#define VARN_BENCH_STREAM 1
#endif

#ifdef VARN_BENCH_OPENCV
void BM_CvLut(benchmark::State& state)
{
    bench::WarmImages& img = images();
    const int threads = (int)state.range(0);
    const int previous = cv::getNumThreads();
    cv::setNumThreads(threads);
    const core::Lut lut = core::buildLut(core::contrastSample, 40);
    cv::Mat table(1, 256, CV_8UC4);
    for (int x = 0; x < 256; ++x)
        table.at<cv::Vec4b>(0, x) = cv::Vec4b(lut.v[x], lut.v[x], lut.v[x], (uint8_t)x);
    const cv::Mat src(kHeight, kWidth, CV_8UC4, img.image->data());
    cv::Mat dst(kHeight, kWidth, CV_8UC4, img.dst());
    for (auto _ : state)
    {
        cv::LUT(src, table, dst);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = (double)cv::getNumThreads();
    cv::setNumThreads(previous);
    finish(state);
}
#endif

// A source whose record the benchmark controls: the whole image, a new tag on request.
class Source : public NodeGraph::BaseNode
{
public:
    Source()
    {
        setTitle("Source");
        addOUT_uid<ImageBundle>("Image", "Image")->behaviour([this] { return img; });
        img.width = kWidth;
        img.height = kHeight;
        img.channels = kChannels;
        img.data = images().image->data();
        img.loaded = true;
        img.uuid = uuid::generate_uuid_v4();
    }
    ImageBundle img;
};

// One editor frame with Source -> Contrast; `newInput` renews the source's tag every frame,
// otherwise the slider moves every frame.
void BM_NodeFrame(benchmark::State& state, bool newInput)
{
    harness::EditorHost h;
    auto src = h.editor.addNode<Source>(ImVec2(10, 10));
    auto node = h.editor.addNode<Contrast>(ImVec2(300, 10));
    h.step();
    node->ins()[0]->createLink(src->outs()[0].get());
    h.step(3);
    if (node->image().data == nullptr)
    {
        state.SkipWithError("the Contrast node did not take the image");
        return;
    }
    int value = 40;
    for (auto _ : state)
    {
        if (newInput)
            src->img.uuid = uuid::generate_uuid_v4();
        else
            node->setValue(value = value == 40 ? 41 : 40);
        h.step();
        benchmark::ClobberMemory();
    }
    finish(state);
}

// A w x h RGBA image and a destination for it, made once per size for the whole run.
struct BigImage
{
    BigImage(int w, int h) : width(w), height(h), src(support::randomBytes((size_t)w * h * 4, 1)), dst(src) {}
    int width, height;
    std::vector<uint8_t> src, dst;
};

BigImage& bigImage(int w, int h)
{
    static std::vector<std::unique_ptr<BigImage>> made;
    for (auto& b : made)
        if (b->width == w && b->height == h)
            return *b;
    made.push_back(std::make_unique<BigImage>(w, h));
    return *made.back();
}

int allThreads() { return (int)std::max(1u, std::thread::hardware_concurrency()); }

// The slider pass on a pool of state.range(0) threads.
void BM_Threads(benchmark::State& state, int w, int h)
{
    BigImage& img = bigImage(w, h);
    core::ThreadPool pool((int)state.range(0));
    const size_t n = img.src.size();
    int value = 40;
    for (auto _ : state)
    {
        value = value == 40 ? 41 : 40;
        const core::Lut lut = core::buildLut(core::contrastSample, value);
        core::detail::applyLutOn(pool, core::detail::defaultKernel(), lut, img.src.data(), img.dst.data(), n, 4,
                                   true);
        benchmark::DoNotOptimize(img.dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

// The preview's reduction to 2048 on the long side, on a pool of state.range(0) threads.
void BM_Downscale(benchmark::State& state, int w, int h)
{
    BigImage& img = bigImage(w, h);
    core::ThreadPool pool((int)state.range(0));
    const core::ImageSize to = core::fitWithin(img.width, img.height, 2048);
    std::vector<uint8_t> out((size_t)to.width * to.height * 4);
    for (auto _ : state)
    {
        core::downscaleArea(img.src.data(), img.width, img.height, 4, out.data(), to.width, to.height, pool);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)img.src.size());
}

double best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

benchmark::internal::Benchmark* common(benchmark::internal::Benchmark* b)
{
    // The best of several runs is the figure least disturbed by other work on the machine.
    return b->Unit(benchmark::kMillisecond)->ComputeStatistics("min", best);
}

void registerAll()
{
    for (const Formula& f : kFormulas)
        common(benchmark::RegisterBenchmark((std::string("Reference/") + f.name).c_str(), BM_Reference, f));
    for (const Formula& f : kFormulas)
        common(benchmark::RegisterBenchmark((std::string("NewInput/") + f.name).c_str(), BM_NewInput, f));
    for (const Formula& f : kFormulas)
        common(benchmark::RegisterBenchmark((std::string("Slider/") + f.name).c_str(), BM_Slider, f));
    common(benchmark::RegisterBenchmark("Memcpy", BM_Memcpy));
#ifdef VARN_BENCH_STREAM
    common(benchmark::RegisterBenchmark("StreamCopy", BM_StreamCopy));
#endif
#ifdef VARN_BENCH_OPENCV
    const int all = (int)std::max(1u, std::thread::hardware_concurrency());
    common(benchmark::RegisterBenchmark("CvLut", BM_CvLut))->ArgName("threads")->Arg(1);
    // Several threads: only the wall-clock time says how long the image took.
    if (all > 1)
        common(benchmark::RegisterBenchmark("CvLut", BM_CvLut))->ArgName("threads")->Arg(all)->UseRealTime();
#endif
    // The node's pass runs on the thread pool for an image this size: the wall clock tells.
    common(benchmark::RegisterBenchmark("NodeFrame/new_input", BM_NodeFrame, true))->UseRealTime();
    common(benchmark::RegisterBenchmark("NodeFrame/slider", BM_NodeFrame, false))->UseRealTime();

    // Scaling over threads: counts 1, 2, 4 and all cores, each once.
    std::vector<int> counts = {1, 2, 4, allThreads()};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    const int sizes[][2] = {{kWidth, kHeight}, {16384, 8192}};
    for (const auto& size : sizes)
        for (int t : counts)
            common(benchmark::RegisterBenchmark(
                       ("Threads/slider/" + std::to_string(size[0]) + "x" + std::to_string(size[1])).c_str(),
                       BM_Threads, size[0], size[1]))
                ->ArgName("threads")
                ->Arg(t)
                ->UseRealTime();
    for (int t : counts)
        common(benchmark::RegisterBenchmark("Downscale/16384x8192", BM_Downscale, 16384, 8192))
            ->ArgName("threads")
            ->Arg(t)
            ->UseRealTime();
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
