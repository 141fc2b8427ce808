// Graph text at scale: reading is linear in the text, so a 200,000-node file (about 22 MB) opens
// in well under 2 s and a 300 KB paste does not hold up the window; removing every node of such
// a graph is linear too; the file browser's frame does not grow with the folder.
//   Parse/n              graphfile::parse of a chain of n adjustment nodes (the JSON and every check)
//   Open/n               Document::open of that file: read, check, build the editor's nodes
//   Paste/n              Document::paste of the chain's text (3,000 nodes: about 300 KB)
//   SelectAllDelete/n    Select All and Delete on the opened graph
//   BrowserFrame/n       one host frame with the file browser open on a folder of n files
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "app/Document.h"
#include "app/FileBrowser.h"
#include "app/GraphFile.h"
#include "harness.h"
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
