// Large graphs for the scale tests and the editor benchmarks: IntNodes (one int input, one int
// output) in rows, each linked to the next and the last back to the first, so n nodes carry n links.
#pragma once

#include <imgui.h>

#include <memory>
#include <vector>

#include "graph_kinds.h"
#include "harness.h"

namespace scale
{

struct Layout
{
    int perRow = 40;                        // nodes per row
    ImVec2 spacing = ImVec2(150.0f, 80.0f); // grid units between the origins of neighbours
    ImVec2 origin = ImVec2(20.0f, 20.0f);   // grid position of the first node
};

inline ImVec2 nodePosition(int i, const Layout& layout = Layout())
{
    return ImVec2(layout.origin.x + (float)(i % layout.perRow) * layout.spacing.x,
                  layout.origin.y + (float)(i / layout.perRow) * layout.spacing.y);
}

// Declares what the application's OpenGL 3 renderer declares, so the host's lists may hold more
// than 65,536 vertices (split by vertex offsets).
inline void allowVertexOffsets(harness::HeadlessHost& host)
{
    host.context()->IO.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
}

// How the nodes are linked.
enum class Wiring
{
    Ring,  // node i to node i + 1, and the last to the first: n links
    Rows,  // each row a chain of its own: no link crosses a row
};

// Adds n nodes, lays them out in one frame, links them (directly by the input pins, as a drop
// would), then runs one more frame.
inline std::vector<std::shared_ptr<harness::IntNode>> buildGraph(harness::EditorHost& h, int n,
                                                                 const Layout& layout = Layout(),
                                                                 Wiring wiring = Wiring::Ring)
{
    std::vector<std::shared_ptr<harness::IntNode>> nodes;
    nodes.reserve((size_t)n);
    for (int i = 0; i < n; ++i)
        nodes.push_back(h.editor.addNode<harness::IntNode>(nodePosition(i, layout), "Int", i));
    h.step();
    for (int i = 0; n > 1 && i < n; ++i)
    {
        const int next = (i + 1) % n;
        if (wiring == Wiring::Rows && (next == 0 || next % layout.perRow == 0))
            continue;
        nodes[(size_t)next]->ins()[0]->createLink(nodes[(size_t)i]->outs()[0].get());
    }
    h.step();
    return nodes;
}

inline std::vector<std::shared_ptr<harness::IntNode>> buildRing(harness::EditorHost& h, int n,
                                                                const Layout& layout = Layout())
{
    return buildGraph(h, n, layout, Wiring::Ring);
}

// Zooms straight to the smallest zoom around a point next to the canvas's top-left corner (the
// scroll moves by about two grid units).
inline void zoomOutFully(harness::EditorHost& h)
{
    const float smoothness = h.editor.context().config().zoomSmoothness;
    h.editor.context().config().zoomSmoothness = 0.0f;
    const ImVec2 origin = h.editor.context().origin();
    h.move(ImVec2(origin.x + 1.0f, origin.y + 1.0f));
    h.host.wheel(-100.0f);
    h.step();
    h.editor.context().config().zoomSmoothness = smoothness;
}

} // namespace scale
