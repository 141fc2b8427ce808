// Performance work that must not change results: the adjustment kernels against the literal
// formulas, draw lists beyond 65,536 vertices, the link-hover shortcut, the once-per-frame
// deselection test, and the drawing of geometry at the edge of the canvas.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>

#include <imgui.h>
#include "imgui_access.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

#include "core/Adjust.h"
#include "graph_kinds.h"
#include "NodeEditorInternal.h"
#include "harness.h"
#include "random_bytes.h"
#include "scale_graph.h"

using namespace core;

using core::detail::Kernel;
using harness::EditorHost;
using harness::IntNode;

namespace
{

const Kernel kKernels[] = {Kernel::Scalar, Kernel::Avx2, Kernel::Avx512Vbmi};

const char* name(Kernel k)
{
    switch (k)
    {
    case Kernel::Scalar:
        return "scalar";
    case Kernel::Avx2:
        return "avx2";
    case Kernel::Avx512Vbmi:
        return "avx512vbmi";
    }
    return "?";
}

using support::randomBytes;

} // namespace

//-----------------------------------------------------------------------------
// Adjustment kernels
//-----------------------------------------------------------------------------

// The fastest kernel whose instructions the processor has, as the compiler's own detection says
// (on the first Zen cores, whose 256-bit operations are split in two, the scalar one).
TEST(AdjustKernels, TheDefaultIsTheBestThisProcessorHas)
{
    Kernel want = Kernel::Scalar;
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw"))
        want = Kernel::Avx512Vbmi;
    else if (__builtin_cpu_supports("avx2"))
        want = __builtin_cpu_is("znver1") ? Kernel::Scalar : Kernel::Avx2;
#endif
    EXPECT_EQ(core::detail::defaultKernel(), want) << name(core::detail::defaultKernel());
    std::printf("adjustment kernel on this processor: %s\n", name(core::detail::defaultKernel()));
}

// Every kernel, every sample value in every channel position, slider values -1000..1000 and a few
// extremes, all three formulas: red, green and blue are the literal formula of the input sample;
// alpha is the input's (new input) or stays as it was (slider change).
TEST(AdjustKernels, EveryKernelEqualsTheLiteralFormula)
{
    struct Formula
    {
        const char* name;
        core::SampleFn fn;
    };
    const Formula formulas[] = {{"brightness", core::brightnessSample},
                                {"contrast", core::contrastSample},
                                {"exposure", core::exposureSample}};
    std::vector<int> values;
    for (int v = -1000; v <= 1000; ++v)
        values.push_back(v);
    values.insert(values.end(), {INT_MIN, INT_MIN + 1, -100000, 100000, INT_MAX - 1, INT_MAX});

    // 256 pixels: sample x in red, x + 85 in green, x + 170 in blue, 255 - x in alpha; then the
    // same shifted by one byte, so every value meets every lane of a vector at least once.
    std::vector<uint8_t> src(256 * 4 * 2);
    for (int x = 0; x < 512; ++x)
        for (int k = 0; k < 4; ++k)
            src[x * 4 + k] = (uint8_t)(k < 3 ? (x + 85 * k + x / 256) % 256 : 255 - x % 256);
    std::vector<uint8_t> want(src.size()), got(src.size()), before(src.size());
    for (size_t i = 0; i < before.size(); ++i)
        before[i] = (uint8_t)(i * 7 + 3);

    for (Kernel kernel : kKernels)
    {
        if (!core::detail::kernelSupported(kernel))
            continue;
        for (const Formula& f : formulas)
            for (int v : values)
            {
                for (size_t i = 0; i < src.size(); ++i)
                    want[i] = i % 4 == 3 ? src[i] : (uint8_t)f.fn(src[i], v);
                const core::Lut lut = core::buildLut(f.fn, v);

                got = before;
                core::detail::applyLutWith(kernel, lut, src.data(), got.data(), got.size(), 4, true);
                ASSERT_EQ(got, want) << name(kernel) << " " << f.name << " v=" << v << " (new input)";

                got = before;
                core::detail::applyLutWith(kernel, lut, src.data(), got.data(), got.size(), 4, false);
                for (size_t i = 3; i < src.size(); i += 4)
                    want[i] = before[i];
                ASSERT_EQ(got, want) << name(kernel) << " " << f.name << " v=" << v << " (slider change)";
            }
    }
}

// Lengths 0..300 (ragged last pixels included), every alignment of source and destination, in
// place too, and images large enough for the streaming path: every kernel writes exactly the
// table's bytes.
TEST(AdjustKernels, LengthsAlignmentsAndLargeImagesGiveTheTablesBytes)
{
    core::Lut lut;
    const std::vector<uint8_t> table = randomBytes(256, 7);
    std::memcpy(lut.v, table.data(), 256);

    auto check = [&](size_t n, size_t srcOffset, size_t dstOffset, bool copyRest, uint32_t seed,
                     bool inPlaceToo = true) {
        const std::vector<uint8_t> src = randomBytes(n + srcOffset + 64, seed);
        const std::vector<uint8_t> start = randomBytes(n + dstOffset + 64, seed + 1);
        // Written plainly: colour through the table, alpha copied or left, a ragged last pixel left.
        std::vector<uint8_t> want = start;
        for (size_t i = 0; i + 4 <= n; i += 4)
            for (size_t k = 0; k < 4; ++k)
                if (k < 3 || copyRest)
                    want[dstOffset + i + k] = k < 3 ? lut.v[src[srcOffset + i + k]] : src[srcOffset + i + k];
        // In place at dst's offset: colour through the table, alpha and a ragged last pixel as they were.
        std::vector<uint8_t> before = start;
        std::copy(src.begin() + srcOffset, src.begin() + srcOffset + n, before.begin() + dstOffset);
        std::vector<uint8_t> wantInPlace = before;
        for (size_t i = 0; i + 4 <= n; i += 4)
            for (size_t k = 0; k < 3; ++k)
                wantInPlace[dstOffset + i + k] = lut.v[before[dstOffset + i + k]];
        for (Kernel kernel : kKernels)
        {
            if (!core::detail::kernelSupported(kernel))
                continue;
            std::vector<uint8_t> got = start;
            core::detail::applyLutWith(kernel, lut, src.data() + srcOffset, got.data() + dstOffset, n, 4, copyRest);
            ASSERT_TRUE(got == want) << name(kernel) << " n=" << n << " src+" << srcOffset << " dst+" << dstOffset
                                     << (copyRest ? " new input" : " slider change");
            if (!inPlaceToo)
                continue;
            got = before;
            core::detail::applyLutWith(kernel, lut, got.data() + dstOffset, got.data() + dstOffset, n, 4, copyRest);
            ASSERT_TRUE(got == wantInPlace) << name(kernel) << " in place, n=" << n << " at +" << dstOffset
                                            << (copyRest ? " new input" : " slider change");
        }
    };
    uint32_t seed = 1;
    for (size_t n = 0; n <= 300; ++n)
        for (bool copyRest : {true, false})
            check(n, n % 5, (n * 3) % 7, copyRest, seed++);
    for (size_t srcOffset = 0; srcOffset < 8; ++srcOffset)
        for (size_t dstOffset = 0; dstOffset < 68; dstOffset += (dstOffset < 8 ? 1 : 12))
            for (bool copyRest : {true, false})
                check(1000, srcOffset, dstOffset, copyRest, seed++);
    // From kStreamingBytes on a kernel may stream its output past the caches, after a head up to
    // the next cache line (destinations at odd addresses do without).
    for (size_t dstOffset : {0, 4, 60, 1})
        check(core::detail::kStreamingBytes + 4 * 37 + 2, dstOffset % 3, dstOffset, true, seed++, dstOffset == 4);
    check(core::detail::kStreamingBytes + 4 * 37 + 2, 1, 16, false, seed++, false);
}

//-----------------------------------------------------------------------------
// More than 65,536 vertices
//-----------------------------------------------------------------------------

namespace
{

// One drawn corner of a triangle, with everything that decides how it looks.
struct Corner
{
    ImVec2 pos, uv;
    ImU32 col;
    ImVec4 clip;
    ImTextureID tex;
    bool operator==(const Corner& o) const
    {
        return pos.x == o.pos.x && pos.y == o.pos.y && uv.x == o.uv.x && uv.y == o.uv.y && col == o.col &&
               clip.x == o.clip.x && clip.y == o.clip.y && clip.z == o.clip.z && clip.w == o.clip.w && tex == o.tex;
    }
};

// Every index of every command must address a vertex of its list: index + VtxOffset below the
// vertex count, within the command's 16-bit reach. Returns the number of bad indices.
int badIndices(const ImDrawList& list)
{
    int bad = 0;
    for (const ImDrawCmd& cmd : list.CmdBuffer)
    {
        if (cmd.UserCallback)
            continue;
        if ((int)(cmd.IdxOffset + cmd.ElemCount) > list.IdxBuffer.Size)
            return INT_MAX;
        for (unsigned int k = 0; k < cmd.ElemCount; ++k)
        {
            const unsigned int idx = list.IdxBuffer[(int)(cmd.IdxOffset + k)];
            bad += idx + cmd.VtxOffset >= (unsigned int)list.VtxBuffer.Size ? 1 : 0;
        }
    }
    return bad;
}

// The corners a list's commands draw, in order, optionally mapped by p * scale + origin as the
// canvas maps the inner context into the host.
std::vector<Corner> corners(const ImDrawList& list, int firstCmd = 0, bool map = false, ImVec2 origin = ImVec2(),
                            float scale = 1.0f)
{
    std::vector<Corner> out;
    for (int c = firstCmd; c < list.CmdBuffer.Size; ++c)
    {
        const ImDrawCmd& cmd = list.CmdBuffer[c];
        ImVec4 clip = cmd.ClipRect;
        if (map)
            clip = ImVec4(clip.x * scale + origin.x, clip.y * scale + origin.y, clip.z * scale + origin.x,
                          clip.w * scale + origin.y);
        for (unsigned int k = 0; k < cmd.ElemCount; ++k)
        {
            const ImDrawVert& v = list.VtxBuffer[(int)(list.IdxBuffer[(int)(cmd.IdxOffset + k)] + cmd.VtxOffset)];
            ImVec2 pos = v.pos;
            if (map)
                pos = ImVec2(v.pos.x * scale + origin.x, v.pos.y * scale + origin.y);
            out.push_back({pos, v.uv, v.col, clip, cmd.TextureId});
        }
    }
    return out;
}

ImDrawData* innerDrawData(const EditorHost& h)
{
    ImGuiViewportP* viewport = h.editor.context().innerContext()->Viewports[0];
    return viewport->DrawDataP.Valid ? &viewport->DrawDataP : nullptr;
}

// The host list the canvas composited into: the one holding the most vertices.
const ImDrawList* canvasList(const ImDrawData* data)
{
    const ImDrawList* best = nullptr;
    for (const ImDrawList* list : data->CmdLists)
        if (!best || list->VtxBuffer.Size > best->VtxBuffer.Size)
            best = list;
    return best;
}

bool anyOffset(const ImDrawList& list)
{
    for (const ImDrawCmd& cmd : list.CmdBuffer)
        if (cmd.VtxOffset != 0)
            return true;
    return false;
}

} // namespace

// 3,000 nodes, all on screen at the smallest zoom: both the inner list and the host list pass
// 65,536 vertices, every index lands on a real vertex, and the host draws exactly the triangles
// of the inner lists, mapped into the host.
TEST(VertexLift, ThreeThousandNodesIndexOnlyRealVerticesAndDrawWhatTheCanvasDrew)
{
    EditorHost h;
    scale::allowVertexOffsets(h.host);
    scale::Layout layout;
    layout.perRow = 60;
    layout.spacing = ImVec2(70.0f, 46.0f);
    const auto nodes = scale::buildGraph(h, 3000, layout);
    h.editor.context().config().lowDetailZoom = 0.0f;  // full detail: the most vertices
    scale::zoomOutFully(h);
    ASSERT_FLOAT_EQ(h.editor.context().scale(), 0.3f);
    h.move(ImVec2(640, 360));
    h.step();

    const ImDrawData* host = h.host.drawData();
    const ImDrawData* inner = innerDrawData(h);
    ASSERT_NE(host, nullptr);
    ASSERT_NE(inner, nullptr);
    const ImDrawList* canvas = canvasList(host);
    ASSERT_GT(canvas->VtxBuffer.Size, 4 * 65536) << "the graph should be far beyond one 16-bit range";
    EXPECT_TRUE(anyOffset(*canvas));
    for (const ImDrawList* list : host->CmdLists)
        EXPECT_EQ(badIndices(*list), 0);
    for (const ImDrawList* list : inner->CmdLists)
    {
        EXPECT_EQ(badIndices(*list), 0);
        EXPECT_TRUE(list->VtxBuffer.Size <= 65536 || anyOffset(*list));
    }

    // The canvas's commands are the last ones of the host list, one for one.
    std::vector<Corner> want;
    int innerCmds = 0;
    for (const ImDrawList* list : inner->CmdLists)
    {
        const std::vector<Corner> c =
            corners(*list, 0, true, h.editor.context().origin(), h.editor.context().scale());
        want.insert(want.end(), c.begin(), c.end());
        innerCmds += list->CmdBuffer.Size;
    }
    ASSERT_GE(canvas->CmdBuffer.Size, innerCmds);
    const std::vector<Corner> got = corners(*canvas, canvas->CmdBuffer.Size - innerCmds);
    ASSERT_EQ(got.size(), want.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < got.size(); ++i)
        mismatches += got[i] == want[i] ? 0 : 1;
    EXPECT_EQ(mismatches, 0u);
}

// Small graphs keep every command at vertex offset 0, as before the lift.
TEST(VertexLift, SmallGraphsKeepOffsetZero)
{
    EditorHost h;
    scale::allowVertexOffsets(h.host);
    scale::buildGraph(h, 20);
    h.move(ImVec2(300, 200));
    for (const ImDrawList* list : h.host.drawData()->CmdLists)
    {
        EXPECT_FALSE(anyOffset(*list));
        EXPECT_EQ(badIndices(*list), 0);
    }
}

// AppendDrawData on hand-made lists: commands with offsets in any order (as channel merging
// leaves them), a host list already close to the limit, and drawing that continues afterwards.
TEST(VertexLift, AppendDrawDataMapsEveryCommandWhateverItsOffset)
{
    harness::HeadlessHost host;
    scale::allowVertexOffsets(host);
    ImGuiContext* ctx = host.context();

    // Source: 140,000 vertices, vertex i at (i % 1000, i / 1000) with colour i.
    ImDrawList src(&ctx->DrawListSharedData);
    const int n = 140000;
    src.VtxBuffer.resize(n);
    for (int i = 0; i < n; ++i)
        src.VtxBuffer[i] = ImDrawVert{ImVec2((float)(i % 1000), (float)(i / 1000)), ImVec2(0.5f, 0.25f), (ImU32)i};
    struct Piece
    {
        unsigned int vtxOffset, first, count;  // indices first, first + 1, ... relative to vtxOffset
    };
    const Piece pieces[] = {
        {0, 0, 65535},           // the whole first range, up to the last 16-bit index
        {70000, 0, 3000},        // a later range
        {0, 100, 900},           // back to the first range (channel merging does this)
        {70000, 60000, 5535},    // the end of the later range
        {139000, 0, 1000},       // the last vertices
        {5, 10, 30},             // an odd offset
    };
    int idx = 0;
    for (const Piece& p : pieces)
    {
        ImDrawCmd cmd;
        cmd.ClipRect = ImVec4(1, 2, 300, 400);
        cmd.TextureId = (ImTextureID)(intptr_t)7;  // not the host's, to tell them apart
        cmd.VtxOffset = p.vtxOffset;
        cmd.IdxOffset = (unsigned int)idx;
        cmd.ElemCount = p.count;
        src.CmdBuffer.push_back(cmd);
        for (unsigned int k = 0; k < p.count; ++k, ++idx)
            src.IdxBuffer.push_back((ImDrawIdx)(p.first + k));
    }

    const ImVec2 origin(10.0f, 20.0f);
    const float scale = 0.5f;
    int before = 0, afterVtx = 0;
    ImVec4 hostClip;
    ImTextureID hostTexture = 0;
    for (int already : {0, 4, 60000, 65532})
    {
        host.frame([&] {
            ImDrawList* dst = ImGui::GetWindowDrawList();
            // Fill the host list first with `already` vertices of its own (quads of one colour).
            for (int q = 0; q < already / 4; ++q)
                dst->AddRectFilled(ImVec2(0, 0), ImVec2(1, 1), IM_COL32(1, 2, 3, 255));
            before = dst->CmdBuffer.Size;
            hostClip = dst->CmdBuffer.back().ClipRect;
            hostTexture = dst->CmdBuffer.back().TextureId;
            NodeGraph::ContainedContext::AppendDrawData(&src, origin, scale);
            afterVtx = dst->VtxBuffer.Size;
            // And draw on afterwards, as ImGui may: one more quad.
            dst->AddRectFilled(ImVec2(5, 5), ImVec2(6, 6), IM_COL32(9, 8, 7, 255));
        });
        const ImDrawData* data = host.drawData();
        ASSERT_NE(data, nullptr);
        const ImDrawList* list = canvasList(data);
        EXPECT_EQ(badIndices(*list), 0) << "already " << already;

        const std::vector<Corner> want = corners(src, 0, true, origin, scale);
        std::vector<Corner> got = corners(*list, before);
        ASSERT_EQ(got.size(), want.size() + 6) << "already " << already;
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_TRUE(got[i] == want[i]) << "already " << already << " corner " << i;
        // The quad drawn afterwards addresses its own vertices, the last four of the list, in a
        // command with the host's clip rectangle and texture.
        for (size_t i = want.size(); i < got.size(); ++i)
        {
            EXPECT_EQ(got[i].col, IM_COL32(9, 8, 7, 255)) << "already " << already;
            EXPECT_TRUE(got[i].clip.x == hostClip.x && got[i].clip.y == hostClip.y && got[i].clip.z == hostClip.z &&
                        got[i].clip.w == hostClip.w)
                << "already " << already;
            EXPECT_EQ(got[i].tex, hostTexture) << "already " << already;
        }
        EXPECT_EQ(list->VtxBuffer.Size, afterVtx + 4);
    }
}

//-----------------------------------------------------------------------------
// Link hover: the shortcut agrees with the projection
//-----------------------------------------------------------------------------

// Links of many shapes (S-curves, loops back, vertical, nearly straight, long); the mouse at
// every point of a grid around each, finer near the ends where the projection's refinement
// overshoots the curve. Hover is what the 100-sample projection says, to the last sample.
TEST(LinkHover, AgreesWithTheProjectionEverywhere)
{
    EditorHost h;
    struct Pair
    {
        ImVec2 a, b;
    };
    const Pair pairs[] = {{{40, 40}, {300, 60}},   {{400, 300}, {60, 200}}, {{600, 80}, {610, 500}},
                          {{100, 600}, {900, 610}}, {{800, 200}, {790, 210}}, {{50, 400}, {1100, 420}}};
    std::vector<std::pair<std::shared_ptr<IntNode>, std::shared_ptr<IntNode>>> nodes;
    for (const Pair& p : pairs)
        nodes.emplace_back(h.editor.addNode<IntNode>(p.a), h.editor.addNode<IntNode>(p.b));
    h.step();
    for (auto& n : nodes)
        n.second->ins()[0]->createLink(n.first->outs()[0].get());
    h.step(2);

    std::vector<ImVec2> points;
    for (auto& n : nodes)
    {
        const auto c = NodeGraph::linkCurve(n.first->outs()[0]->pinPoint(), n.second->ins()[0]->pinPoint());
        const ImVec2 lo = ImMin(ImMin(c.p0, c.p1), ImMin(c.p2, c.p3)) - ImVec2(12, 12);
        const ImVec2 hi = ImMax(ImMax(c.p0, c.p1), ImMax(c.p2, c.p3)) + ImVec2(12, 12);
        for (float x = lo.x; x <= hi.x; x += 23.0f)
            for (float y = lo.y; y <= hi.y; y += 17.0f)
                points.emplace_back(x, y);
        for (const ImVec2& end : {c.p0, c.p3})
            for (float dx = -6.0f; dx <= 6.0f; dx += 0.25f)
                for (float dy = -4.0f; dy <= 4.0f; dy += 0.5f)
                    points.emplace_back(end.x + dx, end.y + dy);
    }

    int hovered = 0, checked = 0;
    for (const ImVec2& p : points)
    {
        h.move(h.canvasToScreen(p));
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(h.editor.context().innerContext());
        const ImVec2 mouse = ImGui::GetMousePos();  // as the links saw it
        ImGui::SetCurrentContext(previous);
        for (auto& n : nodes)
        {
            const auto link = n.second->ins()[0]->getLink().lock();
            ASSERT_TRUE(link);
            const NodeGraph::LinkCurve c = NodeGraph::linkCurve(link->left()->pinPoint(), link->right()->pinPoint());
            const bool want = std::get<2>(NodeGraph::ImProjectOnCubicBezier(mouse, c.p0, c.p1, c.p2, c.p3, 100)) < 2.5f;
            ASSERT_EQ(link->hovered(), want) << "mouse " << mouse.x << ", " << mouse.y;
            hovered += want ? 1 : 0;
            ++checked;
        }
    }
    EXPECT_GT(hovered, 100);  // the test does reach the curves
    EXPECT_GT(checked, 10000);
}

//-----------------------------------------------------------------------------
// Deselection, once per frame
//-----------------------------------------------------------------------------

// 600 nodes, some selected; clicks on a selected node, on an unselected one, on free canvas,
// with and without left Ctrl; and a press that lands together with a long mouse move on a
// selected node's header: the node does not jump by the move, and every node sees the press on a
// selected node, so the whole selection stays.
TEST(DeselectionAtScale, OneClickDecidesForEveryNodeAsBefore)
{
    EditorHost h;
    scale::Layout layout;
    layout.perRow = 30;
    layout.spacing = ImVec2(120.0f, 70.0f);
    const auto nodes = scale::buildGraph(h, 600, layout, scale::Wiring::Rows);
    auto selected = [&] {
        std::vector<int> s;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i]->selected())
                s.push_back((int)i);
        return s;
    };
    // Between the input and the output label, below the header; and on the header band.
    auto body = [&](int i) { return h.toScreen(nodes[(size_t)i]->pos() + ImVec2(22, 24)); };
    auto header = [&](int i) { return h.toScreen(nodes[(size_t)i]->pos() + ImVec2(30, 2)); };
    const ImVec2 freeCanvas = h.toScreen(ImVec2(5, 60));

    h.click(body(3));
    EXPECT_EQ(selected(), std::vector<int>({3}));
    h.host.ctrl(true);
    h.click(body(5));
    h.click(body(31));
    h.click(body(64));
    h.host.ctrl(false);
    h.step();
    EXPECT_EQ(selected(), std::vector<int>({3, 5, 31, 64}));

    // On a selected node: the selection stays.
    h.click(body(5));
    EXPECT_EQ(selected(), std::vector<int>({3, 5, 31, 64}));
    // With Ctrl on free canvas: it stays too.
    h.host.ctrl(true);
    h.click(freeCanvas);
    h.host.ctrl(false);
    h.step();
    EXPECT_EQ(selected(), std::vector<int>({3, 5, 31, 64}));

    // The press that comes with a long move onto node 31's header.
    const ImVec2 before = nodes[31]->pos();
    h.move(freeCanvas);
    h.host.mouseMove(header(31));
    h.host.mouseDown();
    h.step();
    EXPECT_EQ(nodes[31]->pos().x, before.x) << "the press frame's movement happened before the press";
    EXPECT_EQ(nodes[31]->pos().y, before.y);
    EXPECT_EQ(selected(), std::vector<int>({3, 5, 31, 64}));
    h.host.mouseUp();
    h.step();

    // On an unselected node: only it.
    h.click(body(95));
    EXPECT_EQ(selected(), std::vector<int>({95}));
    // On free canvas: none.
    h.click(freeCanvas);
    EXPECT_TRUE(selected().empty());
}

//-----------------------------------------------------------------------------
// Drawing at the edge of the canvas
//-----------------------------------------------------------------------------

// A node and a link that only partly lie on the canvas are drawn whole; the part outside is
// clipped when rendered, not left out.
TEST(CanvasEdge, PartlyVisibleNodesAndLinksAreDrawnWhole)
{
    EditorHost h;
    auto a = h.editor.addNode<IntNode>(ImVec2(-60, 100));   // straddles the left edge
    auto b = h.editor.addNode<IntNode>(ImVec2(300, 100));
    auto c = h.editor.addNode<IntNode>(ImVec2(1240, 64));  // straddles the right edge (1280)
    const ImU32 header = IM_COL32(201, 11, 22, 255);
    for (auto* n : {a.get(), c.get()})
    {
        auto style = NodeGraph::NodeStyle::blue();
        style->headerColor = header;
        n->setStyle(style);
    }
    const ImU32 linkColour = IM_COL32(12, 222, 13, 255);
    a->outs()[0]->style()->color = linkColour;
    h.step();
    b->ins()[0]->createLink(a->outs()[0].get());
    h.move(ImVec2(600, 600));
    h.step();

    const ImRect headers = harness::boundsOfColor(h.host.drawData(), header);
    ASSERT_LE(headers.Min.x, headers.Max.x);
    EXPECT_LT(headers.Min.x, h.toScreen(ImVec2(-60, 100)).x - 10.0f);  // a's band starts off screen
    EXPECT_GT(headers.Max.x, 1280.0f);                                  // c's band runs past the edge
    EXPECT_GT(harness::countColor(h.host.drawData(), linkColour), 4);
}
