// The toolbox's Filter and Transform kinds against OpenCV on one 3840 x 2160 RGBA image
// (opaque noise), measured in the same run, wall clock:
//   Toolbox/<case>/ours     the kind as the engine calls it: its evaluate, a new output image,
//                           row blocks on the program's thread pool
//   Toolbox/<case>/opencv   OpenCV's equivalent with its own threading, into a new matrix each
//                           time as ours is
// Cases: gaussian-blur (sigma 5; GaussianBlur with ksize 31, BORDER_REFLECT_101), sharpen
// (defaults; the unsharp mask of GaussianBlur ksize 7, sigma 1 and addWeighted), median
// (radius 2; medianBlur ksize 5), resize to 1920 x 1080 with area and lanczos (resize with
// INTER_AREA and INTER_LANCZOS4). scripts/bench prints them side by side with the ratio.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/Image.h"
#include "core/Kinds.h"

namespace
{

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

core::ImagePtr source()
{
    static const core::ImagePtr img = [] {
        std::string error;
        std::shared_ptr<core::Image> p = core::makeImage(kWidth, kHeight, &error);
        uint32_t s = 0x9E3779B9u;
        for (int64_t i = 0; i < p->byteCount(); ++i)
        {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            p->data()[i] = (i & 3) == 3 ? 255 : uint8_t(s >> 24);
        }
        return core::ImagePtr(p);
    }();
    return img;
}

cv::Mat sourceMat()
{
    const core::ImagePtr& img = source();
    return cv::Mat(img->height, img->width, CV_8UC4, img->data());
}

struct Case
{
    const char* name;
    const char* kind;
    std::vector<std::pair<const char*, core::ParamValue>> params;
    std::function<void(const cv::Mat&, cv::Mat&)> opencv;
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        {"gaussian-blur", "gaussian-blur", {{"sigma", 5.0}},
         [](const cv::Mat& s, cv::Mat& d) { cv::GaussianBlur(s, d, cv::Size(31, 31), 5, 5, cv::BORDER_REFLECT_101); }},
        {"sharpen", "sharpen", {},
         [](const cv::Mat& s, cv::Mat& d) {
             cv::Mat blurred;
             cv::GaussianBlur(s, blurred, cv::Size(7, 7), 1, 1, cv::BORDER_REFLECT_101);
             cv::addWeighted(s, 2.0, blurred, -1.0, 0, d);
         }},
        {"median", "median", {{"radius", int64_t(2)}}, [](const cv::Mat& s, cv::Mat& d) { cv::medianBlur(s, d, 5); }},
        {"resize-area", "resize", {{"width", int64_t(1920)}, {"height", int64_t(1080)}, {"filter", std::string("area")}},
         [](const cv::Mat& s, cv::Mat& d) { cv::resize(s, d, cv::Size(1920, 1080), 0, 0, cv::INTER_AREA); }},
        {"resize-lanczos", "resize",
         {{"width", int64_t(1920)}, {"height", int64_t(1080)}, {"filter", std::string("lanczos")}},
         [](const cv::Mat& s, cv::Mat& d) { cv::resize(s, d, cv::Size(1920, 1080), 0, 0, cv::INTER_LANCZOS4); }},
    };
    return all;
}

void BM_Ours(benchmark::State& state, const Case* c)
{
    const core::KindDecl* kind = core::findKind(c->kind);
    core::Params p = core::defaultParams(*kind);
    for (const auto& [name, value] : c->params)
        p.values[size_t(kind->paramIndex(name))] = value;
    const std::vector<core::ImagePtr> in = {source()};
    const core::EvalContext ctx;
    for (auto _ : state)
    {
        core::EvalResult r = kind->evaluate(in, p, ctx);
        if (r.outputs.empty())
            state.SkipWithError(r.error.c_str());
        benchmark::DoNotOptimize(r.outputs);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * source()->byteCount());
}

void BM_OpenCv(benchmark::State& state, const Case* c)
{
    const cv::Mat src = sourceMat();
    for (auto _ : state)
    {
        cv::Mat dst;
        c->opencv(src, dst);
        benchmark::DoNotOptimize(dst.data);
    }
    state.counters["threads"] = cv::getNumThreads();
    state.SetBytesProcessed(int64_t(state.iterations()) * source()->byteCount());
}

} // namespace

int main(int argc, char** argv)
{
    for (const Case& c : cases())
    {
        benchmark::RegisterBenchmark((std::string("Toolbox/") + c.name + "/ours").c_str(), BM_Ours, &c)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("Toolbox/") + c.name + "/opencv").c_str(), BM_OpenCv, &c)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
