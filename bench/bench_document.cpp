// The document's bookkeeping on large graphs, without drawing: chains of n adjustment nodes made
// through the registry, linked one to the next.
//   IdleFrame/n    Document::afterFrame() when nothing changed (every frame the user is not
//                  dragging: it must cost little next to the editor's own frame)
//   ValueStep/n    one slider value changed and recorded as an undo step
//   Undo/n         undoing and redoing that step (two steps applied as differences)
//   Save/n         the graph as file text (no disk)
// Steps share the records of unchanged nodes, so a step costs a pointer per node.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/Document.h"
#include "nodes/NodeKinds.h"
#include "nodes/SimpleBrightness.h"

using namespace core;
using namespace nodes;
using namespace app;

namespace
{
struct Chain
{
    NodeGraph::NodeEditor editor{"Bench"};
    Document doc{editor};
    std::vector<NodeGraph::BaseNode*> nodes;

    explicit Chain(int n)
    {
        const char* kinds[] = {"brightness", "contrast", "exposure"};
        for (int i = 0; i < n; ++i)
        {
            const nodes::Kind* k = nodes::findKind(kinds[i % 3]);
            nodes.push_back(k->create(editor, ImVec2(float(i % 40) * 150.0f, float(i / 40) * 80.0f)).get());
            if (i > 0)
                editor.link(nodes[i - 1]->outs().front().get(), nodes[i]->ins().front().get());
        }
        doc.afterFrame();  // adopts them as one step
    }
};

void IdleFrame(benchmark::State& state)
{
    Chain c(int(state.range(0)));
    for (auto _ : state)
        c.doc.afterFrame();
}
BENCHMARK(IdleFrame)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

void ValueStep(benchmark::State& state)
{
    Chain c(int(state.range(0)));
    auto* b = static_cast<SimpleBrightness*>(c.nodes[0]);
    int v = 0;
    for (auto _ : state)
    {
        b->setValue(++v % 200);
        c.doc.afterFrame();
    }
}
BENCHMARK(ValueStep)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

void Undo(benchmark::State& state)
{
    Chain c(int(state.range(0)));
    static_cast<SimpleBrightness*>(c.nodes[0])->setValue(7);
    c.doc.afterFrame();
    for (auto _ : state)
    {
        c.doc.undo();
        c.doc.redo();
    }
}
BENCHMARK(Undo)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

void Save(benchmark::State& state)
{
    Chain c(int(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state)
    {
        std::string text, error;
        app::graphfile::write(c.doc.snapshot(), "", &text, &error);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["file_bytes"] = double(bytes);
}
BENCHMARK(Save)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
