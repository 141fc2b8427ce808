// Load Image under the two loads that used to stall the window: a broken file (decoded again in
// every frame before) and an 8000 x 8000 JPEG (decoded inside one frame before).
//
//   BM_Frame/...          one editor frame with one Load Image node on a file, against an empty
//                         graph: with a broken file the node only stats it and writes its two
//                         error lines (caught and dropped here).
//   BM_DecodeBrokenFileAgain  reading and decoding the broken PNG once: what every frame cost
//                         before a failure was remembered.
//   BM_DecodeWhileDrawing the editor drawn frame after frame while the worker decodes an 8000 x
//                         8000 JPEG: the counter max_frame_ms is the longest frame seen.
//   BM_DecodeInFrame      the same file decoded inside one frame (the synchronous load the node
//                         still offers as handle_upload_file_local): what a frame cost before.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <stb/stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/ImageCache.h"
#include "harness.h"
#include "image_files.h"
#include "nodes/LoadImage.h"
#include "stderr_capture.h"

using namespace core;
using namespace nodes;

namespace
{
namespace fs = std::filesystem;

std::string benchFile(const std::string& name)
{
    const fs::path dir = fs::path(VARN_TEST_DATA_DIR) / "bench";
    fs::create_directories(dir);
    return (dir / name).string();
}

void appendBytes(void* ctx, void* data, int size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(ctx);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// A photo-like 8000 x 8000 JPEG (smooth gradients with fine noise), written once and kept.
const std::string& bigJpeg()
{
    static const std::string path = [] {
        const std::string p = benchFile("8000x8000.jpg");
        if (!fs::exists(p))
        {
            const int w = 8000, h = 8000;
            std::vector<uint8_t> px((size_t)w * h * 3);
            uint32_t seed = 12345;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    seed = seed * 1664525u + 1013904223u;
                    uint8_t* q = &px[((size_t)y * w + x) * 3];
                    q[0] = (uint8_t)((x * 255 / w + (seed >> 28)) & 255);
                    q[1] = (uint8_t)((y * 255 / h + (seed >> 24 & 15)) & 255);
                    q[2] = (uint8_t)(((x + y) * 127 / w) & 255);
                }
            std::vector<uint8_t> jpeg;
            stbi_write_jpg_to_func(appendBytes, &jpeg, w, h, 3, px.data(), 90);
            FILE* f = std::fopen(p.c_str(), "wb");
            std::fwrite(jpeg.data(), 1, jpeg.size(), f);
            std::fclose(f);
        }
        return p;
    }();
    return path;
}

// About half a megabyte of PNG whose last row is missing from its image data: the decoder
// inflates all the rest before it fails.
std::string corruptPng()
{
    using namespace imagefiles::detail;
    const std::string p = benchFile("corrupt.png");
    const int w = 420, h = 420;
    imagefiles::Bytes raw;
    uint32_t seed = 7;
    for (int y = 0; y < h - 1; ++y)
    {
        raw.push_back(0);  // filter: none
        for (int i = 0; i < w * 3; ++i)
            raw.push_back((uint8_t)((seed = seed * 1664525u + 1013904223u) >> 24));
    }
    imagefiles::Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    imagefiles::Bytes ihdr(13, 0);
    be32(&ihdr[0], (uint32_t)w);
    be32(&ihdr[4], (uint32_t)h);
    ihdr[8] = 8;  // bits
    ihdr[9] = 2;  // RGB
    pngChunk(png, "IHDR", ihdr);
    pngChunk(png, "IDAT", zlibStored(raw));
    pngChunk(png, "IEND", {});
    imagefiles::writeFile(p, png);
    return p;
}

// A sparse file of zeros: no disk space, any size.
std::string sparseFile(const char* name, off_t size)
{
    const std::string p = benchFile(name);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0)
    {
        if (::ftruncate(fd, size) != 0)
            std::perror("ftruncate");
        ::close(fd);
    }
    return p;
}

enum Graph
{
    Empty,
    CorruptPng,
    Sparse2GiB,
    SmallGoodPng,
    SparseJustUnder2GiB,
};

void BM_Frame(benchmark::State& state)
{
    const Graph which = (Graph)state.range(0);
    std::string path;
    if (which == CorruptPng)
        path = corruptPng();
    else if (which == Sparse2GiB)
        path = sparseFile("sparse-2g.png", off_t(2) << 30);
    else if (which == SparseJustUnder2GiB)
        path = sparseFile("sparse-under-2g.png", (off_t(2) << 30) - 1);
    else if (which == SmallGoodPng)
    {
        path = benchFile("good.png");
        std::vector<uint8_t> px(64 * 64 * 4, 128);
        stbi_write_png(path.c_str(), 64, 64, 4, px.data(), 64 * 4);
    }
    long errorLines = 0;
    support::StderrCapture capture([&](const std::string&) { ++errorLines; });
    harness::EditorHost h;
    std::shared_ptr<LoadImage> node;
    if (which != Empty)
        node = h.editor.addNode<LoadImage>(ImVec2(10, 10), path);
    h.step(3);
    if (node)
        core::waitForDecodes();  // a file too large for the frame fails on the worker
    h.step(3);
    for (auto _ : state)
        h.step();
    if (node)
        state.SetLabel(node->state() == LoadImage::State::Failed ? "failed: " + node->reason() : "loaded");
    state.counters["error_lines_per_frame"] = benchmark::Counter((double)errorLines / (double)(state.iterations() + 6));
}
BENCHMARK(BM_Frame)->ArgName("graph")->Arg(Empty)->Arg(CorruptPng)->Arg(Sparse2GiB)->Arg(SmallGoodPng)->Arg(SparseJustUnder2GiB)->Unit(benchmark::kMicrosecond);

// What each frame paid before for the broken file: reading and decoding it again.
void BM_DecodeBrokenFileAgain(benchmark::State& state)
{
    const std::string path = corruptPng();
    for (auto _ : state)
    {
        core::Decoded d = core::load(path.c_str());
        benchmark::DoNotOptimize(d.pixels);
        core::release(d.pixels);
    }
}
BENCHMARK(BM_DecodeBrokenFileAgain)->Unit(benchmark::kMicrosecond);

void BM_DecodeWhileDrawing(benchmark::State& state)
{
    const std::string& path = bigJpeg();
    double worst = 0.0, decode = 0.0;
    long frames = 0;
    for (auto _ : state)
    {
        harness::EditorHost h;
        auto node = h.editor.addNode<LoadImage>(ImVec2(10, 10), path);
        const auto start = std::chrono::steady_clock::now();
        do
        {
            const auto t0 = std::chrono::steady_clock::now();
            h.step();
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            worst = std::max(worst, ms);
            ++frames;
            // About a 60 Hz display's pace: the editor waits for vertical sync between frames.
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        } while (node->state() == LoadImage::State::Loading);
        decode = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (node->state() != LoadImage::State::Ready)
            state.SkipWithError(("decode failed: " + node->reason()).c_str());
    }
    state.counters["max_frame_ms"] = worst;
    state.counters["frames"] = (double)frames / (double)state.iterations();
    state.counters["until_ready_s"] = decode;
}
BENCHMARK(BM_DecodeWhileDrawing)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_DecodeInFrame(benchmark::State& state)
{
    const std::string& path = bigJpeg();
    double worst = 0.0;
    for (auto _ : state)
    {
        harness::EditorHost h;
        auto node = h.editor.addNode<LoadImage>(ImVec2(10, 10), std::string());
        h.step();
        const auto t0 = std::chrono::steady_clock::now();
        LoadImage::handle_upload_file_local(path, node.get());
        h.step();
        worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["max_frame_ms"] = worst;
}
BENCHMARK(BM_DecodeInFrame)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
