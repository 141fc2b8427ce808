// A graph far beyond 65,536 vertices, rendered by the OpenGL 3 renderer: every node shows.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui.h>
#include "imgui_access.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "graph_kinds.h"
#include "scale_graph.h"

namespace
{
class Scale : public gltest::GLTest
{
};

// A header colour of its own for node i.
ImU32 headerColour(int i) { return IM_COL32(40 + (i % 50) * 4, 40 + (i / 50) * 6, 230 - (i % 7) * 20, 255); }
} // namespace

// 1,292 nodes in 38 rows of 34 (each row a chain), all on screen at the smallest zoom and apart
// from each other, each with its own header colour. Their geometry runs to several times 65,536
// vertices in one list; the pixel in the middle of every node's header band, right of its title,
// has that node's colour: the nodes drawn last, far beyond the first 16-bit range, included.
TEST_F(Scale, EveryNodeOfAGraphBeyond65536VerticesIsDrawn)
{
    ASSERT_TRUE(h->host.context()->IO.BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset)
        << "the OpenGL 3 renderer honours vertex offsets";
    scale::Layout layout;
    layout.perRow = 34;
    layout.spacing = ImVec2(120.0f, 60.0f);
    const int n = 34 * 38;
    const auto nodes = scale::buildGraph(*h, n, layout, scale::Wiring::Rows);
    for (int i = 0; i < n; ++i)
    {
        auto style = NodeGraph::NodeStyle::blue();
        style->headerColor = headerColour(i);
        nodes[(size_t)i]->setStyle(style);
    }
    h->editor.context().config().lowDetailZoom = 0.0f;  // full detail: the most vertices
    scale::zoomOutFully(*h);
    ASSERT_FLOAT_EQ(h->editor.context().scale(), 0.3f);
    h->move(ImVec2(1279, 719));
    h->step();

    const ImDrawData* data = h->host.drawData();
    ASSERT_NE(data, nullptr);
    int biggest = 0;
    bool offsets = false;
    for (const ImDrawList* list : data->CmdLists)
    {
        biggest = std::max(biggest, list->VtxBuffer.Size);
        for (const ImDrawCmd& cmd : list->CmdBuffer)
            offsets = offsets || cmd.VtxOffset != 0;
    }
    ASSERT_GT(biggest, 3 * 65536);
    ASSERT_TRUE(offsets);

    const gltest::Pixels p = renderHost();
    ASSERT_EQ(p.width, 1280);
    int missing = 0;
    std::string first;
    for (int i = 0; i < n; ++i)
    {
        const NodeGraph::BaseNode& node = *nodes[(size_t)i];
        // The header band runs from 6 units above the node's position to the bottom of its title
        // line; sample it below the top edge, at 70% of the node's width (past the title).
        const ImVec2 s = h->toScreen(node.pos() + ImVec2(node.size().x * 0.7f, 5.0f));
        const int x = (int)s.x, y = (int)s.y;
        ASSERT_TRUE(x >= 0 && x < p.width && y >= 0 && y < p.height) << "node " << i << " is off screen";
        const uint8_t* px = p.at(x, y);
        const ImU32 c = headerColour(i);
        const int want[3] = {(int)(c & 0xFF), (int)((c >> 8) & 0xFF), (int)((c >> 16) & 0xFF)};
        bool ok = true;
        for (int k = 0; k < 3; ++k)
            ok = ok && std::abs(px[k] - want[k]) <= 2;
        if (!ok)
        {
            if (missing++ == 0)
                first = "node " + std::to_string(i) + " at (" + std::to_string(x) + ", " + std::to_string(y) +
                        "): got " + std::to_string(px[0]) + "," + std::to_string(px[1]) + "," + std::to_string(px[2]);
        }
    }
    EXPECT_EQ(missing, 0) << first;
}
