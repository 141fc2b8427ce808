// Graph text at scale: reading is linear in the text, so a 200,000-node file (about 31 MB) opens
// in well under 2 s and a 300 KB paste does not hold up the window; removing every node of such
// a graph is linear too; the file browser's frame does not grow with the folder.
//   Parse/n              graphfile::parse of a chain of n adjustment nodes (the JSON and every check)
//   Open/n               Document::open of that file: read, check, build the editor's nodes
//   Paste/n              Document::paste of the chain's text (3,000 nodes: about 300 KB)
//   SelectAllDelete/n    Select All and Delete on the opened graph
//   OpenShape/SHAPE/n    Document::open and the first editor frame in a headless host, for graphs
//                        whose links once cost quadratic time: the chain with its links listed
//                        last to first (a cycle check walked the chain for each), one Contrast
//                        feeding n (fan_out), and a node of an unknown kind with n inputs, each fed
//                        by a Contrast of its own (wide); counter frame_ms, a later frame
//   BrowserFrame/n       one host frame with the file browser open on a folder of n files
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/Document.h"
#include "app/FileBrowser.h"
#include "app/GraphFile.h"
#include "harness.h"
#include "render_support.h"
#include "temp_folder.h"

using namespace app;

namespace
{
// n Contrast nodes, each linked to the next, as a saved file has them.
std::string chainText(int n)
{
    std::string s = "{\n  \"format\": \"varn-node-graph\",\n  \"version\": 1,\n  \"nodes\": [";
    for (int i = 1; i <= n; ++i)
        s += std::string(i > 1 ? ",\n    " : "\n    ") + "{ \"id\": " + std::to_string(i) +
             ", \"kind\": \"contrast\", \"pos\": [" + std::to_string((i % 40) * 150) + ", " + std::to_string((i / 40) * 80) +
             "], \"params\": { \"value\": " + std::to_string(i % 100) + " } }";
    s += "\n  ],\n  \"links\": [";
    for (int i = 1; i < n; ++i)
        s += std::string(i > 1 ? ",\n    " : "\n    ") + "{ \"from\": [" + std::to_string(i) + ", \"Image Out\"], \"to\": [" +
             std::to_string(i + 1) + ", \"Image\"] }";
    s += "\n  ]\n}\n";
    return s;
}

enum class Shape
{
    Backwards,
    FanOut,
    Wide,
};

std::string shapeText(Shape shape, int n)
{
    auto node = [](int id, const char* kind, int x, int y) {
        return "{ \"id\": " + std::to_string(id) + ", \"kind\": \"" + kind + "\", \"pos\": [" + std::to_string(x) + ", " +
               std::to_string(y) + "], \"params\": {} }";
    };
    auto link = [](int from, const std::string& out, int to, const std::string& in) {
        return "{ \"from\": [" + std::to_string(from) + ", \"" + out + "\"], \"to\": [" + std::to_string(to) + ", \"" + in +
               "\"] }";
    };
    std::vector<std::string> nodes, links;
    switch (shape)
    {
    case Shape::Backwards:
        for (int i = 1; i <= n; ++i)
            nodes.push_back(node(i, "contrast", (i % 40) * 150, (i / 40) * 80));
        for (int i = n - 1; i >= 1; --i)
            links.push_back(link(i, "Image Out", i + 1, "Image"));
        break;
    case Shape::FanOut:
        nodes.push_back(node(1, "contrast", 0, 0));
        for (int i = 0; i < n; ++i)
            nodes.push_back(node(i + 2, "contrast", 300 + (i % 40) * 150, (i / 40) * 80));
        for (int i = 0; i < n; ++i)
            links.push_back(link(1, "Image Out", i + 2, "Image"));
        break;
    case Shape::Wide:
        nodes.push_back(node(1, "a-kind-from-the-future", 600, 0));
        for (int i = 0; i < n; ++i)
            nodes.push_back(node(i + 2, "contrast", 0, i * 60));
        for (int i = 0; i < n; ++i)
            links.push_back(link(i + 2, "Image Out", 1, "In " + std::to_string(i)));
        break;
    }
    return support::graphText(nodes, links);
}

void OpenShape(benchmark::State& state, Shape shape)
{
    support::TempFolder dir;
    const std::string file = dir / "shape.varn";
    support::writeFile(file, shapeText(shape, int(state.range(0))));
    double frameMs = 0;
    for (auto _ : state)
    {
        harness::HeadlessHost host;
        NodeGraph::NodeEditor editor("Bench");
        Document doc(editor);
        std::string error;
        if (!doc.open(file, &error))
            state.SkipWithError(error.c_str());
        host.frame([&] { editor.update(); });
        state.PauseTiming();
        const auto begin = std::chrono::steady_clock::now();
        host.frame([&] { editor.update(); });
        frameMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        doc.clear();
        state.ResumeTiming();
    }
    state.counters["frame_ms"] = frameMs;
}
BENCHMARK_CAPTURE(OpenShape, backwards, Shape::Backwards)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(OpenShape, fan_out, Shape::FanOut)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(OpenShape, wide, Shape::Wide)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

void Parse(benchmark::State& state)
{
    const std::string text = chainText(int(state.range(0)));
    for (auto _ : state)
    {
        graphfile::Graph g;
        std::string error;
        if (!graphfile::parse(text, "", &g, &error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(g.nodes.data());
    }
    state.counters["text_MB"] = double(text.size()) / 1e6;
}
BENCHMARK(Parse)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

void Open(benchmark::State& state)
{
    support::TempFolder dir;
    const std::string file = dir / "chain.varn";
    support::writeFile(file, chainText(int(state.range(0))));
    for (auto _ : state)
    {
        NodeGraph::NodeEditor editor("Bench");
        Document doc(editor);
        std::string error;
        if (!doc.open(file, &error))
            state.SkipWithError(error.c_str());
        state.PauseTiming();  // the editor's teardown is not the open
        doc.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(Open)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);

void Paste(benchmark::State& state)
{
    const std::string text = chainText(int(state.range(0)));
    NodeGraph::NodeEditor editor("Bench");
    Document doc(editor);
    for (auto _ : state)
    {
        std::string error;
        if (!doc.paste(text, ImVec2(0, 0), &error))
            state.SkipWithError(error.c_str());
        state.PauseTiming();
        doc.clear();
        state.ResumeTiming();
    }
    state.counters["text_KB"] = double(text.size()) / 1e3;
}
BENCHMARK(Paste)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(5);

void SelectAllDelete(benchmark::State& state)
{
    support::TempFolder dir;
    const std::string file = dir / "chain.varn";
    support::writeFile(file, chainText(int(state.range(0))));
    NodeGraph::NodeEditor editor("Bench");
    Document doc(editor);
    for (auto _ : state)
    {
        state.PauseTiming();
        std::string error;
        if (!doc.open(file, &error))
            state.SkipWithError(error.c_str());
        state.ResumeTiming();
        doc.selectAll();
        doc.deleteSelection();
        benchmark::DoNotOptimize(editor.nodes().size());
    }
}
BENCHMARK(SelectAllDelete)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BrowserFrame(benchmark::State& state)
{
    support::TempFolder dir;
    for (int i = 0; i < state.range(0); ++i)
    {
        const std::string name = dir / ("image-" + std::to_string(i) + ".png");
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    harness::HeadlessHost host;
    FileBrowser browser;
    browser.open(FileBrowser::Mode::Open, "Open image", dir.path, {"png"}, [](const std::string&) {});
    host.frame([&] { browser.draw(); });
    for (auto _ : state)
        host.frame([&] { browser.draw(); });
    state.counters["entries"] = double(browser.listing().entries.size());
}
BENCHMARK(BrowserFrame)->Arg(100000)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
