// The real `varn-node --render` of a 3840 x 2160 photo-like JPEG through Simple Brightness into a
// PNG and into a JPEG of quality 92, against libvips' `vips linear in.jpg out 1 40` doing the same,
// in the same run: each iteration runs both, in alternating order, so load on the machine falls
// on both alike. Reported per output:
//   (time)      the varn-node run, wall clock (manual time)
//   vips_ms     the vips run
//   ratio       varn-node time / vips time (the goal: at most 1.0)
//   bytes, vips_bytes, size_ratio   file sizes, and for PNG against `vips copy in.jpg out.png`
//               (libvips' default PNG), whose size ours may exceed by at most 10 %
// And the encoders alone on the decoded image (writeImageFile, in process).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/ImageFile.h"
#include "core/codecs/Codecs.h"

extern char** environ;

namespace
{
constexpr int kW = 3840, kH = 2160;

double runMs(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? ms : -1.0;
}

double fileBytes(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? double(st.st_size) : 0.0;
}

struct Fixture
{
    std::string dir, jpeg;
    core::Image decoded;

    Fixture()
    {
        dir = (std::filesystem::temp_directory_path() / ("varn-bench-codecs-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(dir);
        jpeg = dir + "/photo.jpg";
        // Photo-like: smooth shapes with sensor-like noise, so that both encoders work as on a photo.
        std::string error;
        std::shared_ptr<core::Image> img = core::makeImage(kW, kH, &error);
        std::mt19937 rng(1);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
            {
                uint8_t* p = img->row(y) + size_t(x) * 4;
                const int n = int(rng() % 9) - 4;
                const int r = 90 + x * 120 / kW + ((x / 300 + y / 200) % 3) * 20;
                const int g = 60 + y * 140 / kH + ((x * y) >> 16) % 24;
                const int b = 150 - x * 60 / kW + y * 40 / kH;
                p[0] = uint8_t(std::clamp(r + n, 0, 255));
                p[1] = uint8_t(std::clamp(g + n, 0, 255));
                p[2] = uint8_t(std::clamp(b + n, 0, 255));
                p[3] = 255;
            }
        if (!core::writeImageFile(jpeg, *img, core::SaveOptions(), &error))
            std::fprintf(stderr, "bench_codecs: %s\n", error.c_str());
        const core::Decoded d = core::load(jpeg.c_str());
        if (d.pixels)
            decoded = *core::adoptImage(d.width, d.height, d.pixels, core::release);
        for (const char* ext : {"png", "jpg"})
            std::ofstream(dir + "/to-" + ext + ".varn") << R"({ "format": "varn-node-graph", "version": 1, "nodes": [
  { "id": 1, "kind": "load-image", "pos": [0, 0], "params": { "path": "photo.jpg" } },
  { "id": 2, "kind": "brightness", "pos": [250, 0], "params": { "value": 40 } },
  { "id": 3, "kind": "save-image", "pos": [500, 0], "params": { "path": "varn.)" << ext << R"(", "quality": 92 } } ],
  "links": [ { "from": [1, "Image"], "to": [2, "Image"] }, { "from": [2, "Image Out"], "to": [3, "Image"] } ] })";
    }
    ~Fixture()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// vips's output argument for the format: its JPEG at quality 92.
void RenderVsVips(benchmark::State& state, const std::string& ext)
{
    Fixture& f = fixture();
    const std::string vipsOut = f.dir + "/vips." + ext + (ext == "jpg" ? "[Q=92]" : "");
    const std::vector<std::string> varn = {VARN_NODE_BINARY, "--render", f.dir + "/to-" + ext + ".varn"};
    const std::vector<std::string> vips = {"vips", "linear", f.jpeg, vipsOut, "1", "40"};
    double vipsSum = 0, oursSum = 0;
    int i = 0;
    for (auto _ : state)
    {
        double ours = 0, theirs = 0;
        if (i++ % 2 == 0)
            theirs = runMs(vips), ours = runMs(varn);
        else
            ours = runMs(varn), theirs = runMs(vips);
        if (ours < 0 || theirs < 0)
        {
            state.SkipWithError(ours < 0 ? "varn-node --render failed" : "vips failed (libvips-tools installed?)");
            return;
        }
        state.SetIterationTime(ours / 1000.0);
        vipsSum += theirs;
        oursSum += ours;
    }
    const double n = double(state.iterations());
    state.counters["vips_ms"] = vipsSum / n;
    state.counters["ratio"] = vipsSum > 0 ? oursSum / vipsSum : 0.0;
    state.counters["bytes"] = fileBytes(f.dir + "/varn." + ext);
    state.counters["vips_bytes"] = fileBytes(f.dir + "/vips." + ext);
    if (ext == "png")
    {
        if (runMs({"vips", "copy", f.jpeg, f.dir + "/vips-default.png"}) >= 0)
        {
            state.counters["vips_default_png_bytes"] = fileBytes(f.dir + "/vips-default.png");
            if (fileBytes(f.dir + "/vips-default.png") > 0)
                state.counters["size_ratio"] = fileBytes(f.dir + "/varn.png") / fileBytes(f.dir + "/vips-default.png");
        }
    }
}

void RenderVsVipsPng(benchmark::State& state) { RenderVsVips(state, "png"); }
void RenderVsVipsJpeg(benchmark::State& state) { RenderVsVips(state, "jpg"); }
BENCHMARK(RenderVsVipsPng)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(RenderVsVipsJpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

// The encoders alone, writing the decoded photo (PNG at each level around the default).
void Encode(benchmark::State& state, const std::string& ext, int level)
{
    Fixture& f = fixture();
    core::SaveOptions options;
    options.compression = level;
    const std::string path = f.dir + "/encoded." + ext;
    for (auto _ : state)
    {
        std::string error;
        if (!core::writeImageFile(path, f.decoded, options, &error))
        {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    state.counters["bytes"] = fileBytes(path);
}
BENCHMARK_CAPTURE(Encode, png_level1, std::string("png"), 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Encode, png_level3, std::string("png"), 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Encode, png_level6, std::string("png"), 6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Encode, jpeg_q92, std::string("jpg"), 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Encode, webp_q92, std::string("webp"), 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Encode, tiff, std::string("tif"), 3)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
