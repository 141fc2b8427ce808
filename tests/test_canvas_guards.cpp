// Guard rails: settings that would stop the canvas (zoom limits, grid steps), input that is not a
// number, the host's settings file, and the state AppendDrawData leaves the host list in.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "graph_kinds.h"
#include "harness.h"
#include "ini_settings.h"
#include "temp_folder.h"

using harness::EditorHost;

namespace
{

bool finite(ImVec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

using support::readFile;
using support::TempFolder;

} // namespace

// Zoom limits of every kind leave a positive, finite zoom within min <= max, through the wheel and
// through R.
TEST(Guards, ZoomLimitsAreClampedPositiveAndOrdered)
{
    const struct
    {
        float zmin, zmax, defaultZoom;
        float low, high;  // the zoom range that results
    } rows[] = {
        {0.0f, 2.0f, 1.0f, NodeGraph::CanvasMinZoom, 2.0f},
        {-5.0f, 2.0f, 1.0f, NodeGraph::CanvasMinZoom, 2.0f},
        {3.0f, 1.0f, 1.0f, 3.0f, 3.0f},
        {NAN, NAN, NAN, NodeGraph::CanvasMinZoom, NodeGraph::CanvasMinZoom},
        {0.3f, INFINITY, 0.0f, 0.3f, 0.3f},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.zmin);
        EditorHost h;
        NodeGraph::CanvasConfig& c = h.editor.context().config();
        c.zoomMin = r.zmin;
        c.zoomMax = r.zmax;
        c.defaultZoom = r.defaultZoom;
        h.move(ImVec2(640, 360));
        for (float wheel : {-200.0f, 300.0f})
        {
            h.host.wheel(wheel);
            h.step(120);
            const float s = h.editor.context().scale();
            EXPECT_GT(s, 0.0f);
            EXPECT_GE(s, r.low);
            EXPECT_LE(s, r.high);
            EXPECT_TRUE(finite(h.editor.context().scroll()));
        }
        h.press(ImGuiKey_R);
        h.step(120);
        EXPECT_GE(h.editor.context().scale(), r.low);
        EXPECT_LE(h.editor.context().scale(), r.high);
        EXPECT_TRUE(finite(h.editor.context().scroll()));
        EXPECT_TRUE(finite(h.editor.grid2screen(ImVec2(10, 10))));
    }
}

// Every grid setting ends the frame; steps too fine for the screen draw no lines, the others still do.
TEST(Guards, GridLoopEndsForEverySetting)
{
    const struct
    {
        float size, subdivisions;
        bool majorLines, minorLines;
    } rows[] = {
        {50.0f, 1e9f, true, false},
        {50.0f, 5.0f, true, true},
        {1e-6f, 5.0f, false, false},
        {0.0f, 5.0f, false, false},
        {-50.0f, 5.0f, false, false},
        {50.0f, 0.0f, true, false},
        {NAN, 5.0f, false, false},
        {INFINITY, 5.0f, false, false},
        {50.0f, -5.0f, true, false},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(std::to_string(r.size) + " / " + std::to_string(r.subdivisions));
        EditorHost h;
        h.editor.gridStyle().gridSize = r.size;
        h.editor.gridStyle().gridSubdivisions = r.subdivisions;
        auto node = h.editor.addNode<harness::IntNode>(ImVec2(100, 100));
        h.step();
        h.drag(node->pos() + ImVec2(2, 2), node->pos() + ImVec2(60, 40));  // snapping uses the step too
        EXPECT_TRUE(finite(node->pos()));
        const NodeGraph::GridStyle& g = h.editor.gridStyle();
        EXPECT_EQ(harness::countColor(h.host.drawData(), g.gridColor) > 0, r.majorLines);
        EXPECT_EQ(harness::countColor(h.host.drawData(), g.subGridColor) > 0, r.minorLines);
    }
}

// Not-a-number and infinite wheel values and mouse positions are ignored; input after them works.
TEST(Guards, NonFiniteWheelAndMouseAreIgnored)
{
    EditorHost h;
    auto node = h.editor.addNode<harness::IntNode>(ImVec2(100, 100));
    h.move(ImVec2(640, 360));
    for (float bad : {NAN, INFINITY, -INFINITY})
    {
        h.host.wheel(bad);
        h.step(3);
        EXPECT_FLOAT_EQ(h.editor.context().scaleTarget(), 1.0f);
        EXPECT_FLOAT_EQ(h.editor.context().scale(), 1.0f);
        h.host.mouseMove(ImVec2(bad, 200));
        h.step();
        h.host.mouseDown(ImGuiMouseButton_Middle);
        h.step();
        h.host.mouseMove(ImVec2(300, bad));
        h.step();
        h.host.mouseUp(ImGuiMouseButton_Middle);
        h.step();
        EXPECT_TRUE(finite(h.editor.context().scroll()));
        EXPECT_TRUE(finite(node->pos()));
    }
    h.move(ImVec2(640, 360));
    h.host.wheel(1.0f);
    h.step(30);
    EXPECT_FLOAT_EQ(h.editor.context().scale(), 1.1f);
    // A node drag still follows the mouse.
    const ImVec2 grab = h.toScreen(node->pos() + ImVec2(2, 2));
    h.drag(grab, grab + ImVec2(55, 0));
    EXPECT_TRUE(finite(node->pos()));
    EXPECT_GT(node->pos().x, 100.0f);
}

// The settings file is read only when it is a regular file; a FIFO of that name neither blocks
// nor is opened later by Dear ImGui itself.
TEST(IniSettings, LoadsRegularFilesOnly)
{
    TempFolder dir("varn-ini");
    ASSERT_FALSE(dir.path.empty());
    const std::string ini = dir / "imgui.ini";
    {
        std::ofstream f(ini);
        f << "[Window][Kept]\nPos=123,45\nSize=200,100\nCollapsed=0\n";
    }
    {
        harness::HeadlessHost host;
        ImGui::GetIO().IniFilename = ini.c_str();
        EXPECT_TRUE(NodeGraph::LoadIniSettingsIfRegularFile(ini.c_str()));
        ImVec2 pos;
        host.frame([&] {
            ImGui::Begin("Kept");
            pos = ImGui::GetWindowPos();
            ImGui::End();
        });
        EXPECT_FLOAT_EQ(pos.x, 123.0f);
        EXPECT_FLOAT_EQ(pos.y, 45.0f);
        EXPECT_EQ(ImGui::GetIO().IniFilename, ini.c_str());  // still written by the context
        ImGui::GetIO().IniFilename = nullptr;
    }

    const std::string fifo = dir / "fifo.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = dir / "big.ini";
    {
        std::ofstream f(big);
        f << std::string((size_t)NodeGraph::IniSettingsMaxBytes + 1, ';');
    }
    for (const std::string& path : {fifo, dir.path, big, dir / "missing.ini"})
    {
        SCOPED_TRACE(path);
        harness::HeadlessHost host;
        ImGui::GetIO().IniFilename = path.c_str();
        EXPECT_FALSE(NodeGraph::LoadIniSettingsIfRegularFile(path.c_str()));
        host.frame(nullptr);  // would block on the FIFO if the context opened it itself
        ImGui::GetIO().IniFilename = nullptr;
    }
}

TEST(IniSettings, SavesAtomicallyAndLeavesSpecialFilesAlone)
{
    TempFolder dir("varn-ini");
    ASSERT_FALSE(dir.path.empty());
    harness::HeadlessHost host;
    host.frame([] {
        ImGui::SetNextWindowPos(ImVec2(77, 66));
        ImGui::Begin("Saved");
        ImGui::End();
    });
    const std::string ini = dir / "imgui.ini";
    {
        std::ofstream f(ini);
        f << "old";
    }
    ImGui::GetIO().WantSaveIniSettings = true;
    EXPECT_TRUE(NodeGraph::SaveIniSettingsAtomically(ini.c_str()));
    EXPECT_FALSE(ImGui::GetIO().WantSaveIniSettings);
    const std::string text = readFile(ini);
    EXPECT_NE(text.find("[Window][Saved]"), std::string::npos);
    EXPECT_NE(text.find("Pos=77,66"), std::string::npos);
    // Only the file itself: no temporary left beside it.
    EXPECT_EQ(support::entries(dir.path), std::vector<std::string>{"imgui.ini"});

    const std::string fifo = dir / "fifo.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(NodeGraph::SaveIniSettingsAtomically(fifo.c_str()));
    struct stat st;
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(NodeGraph::SaveIniSettingsAtomically((dir / "no/such/folder.ini").c_str()));
}

// After the canvas is composited, what the host draws next lands in a command with the host's
// own clip rectangle and texture, not the canvas's.
TEST(Guards, AppendDrawDataLeavesTheHostListInItsOwnState)
{
    harness::HeadlessHost host;
    ImGuiContext* ctx = host.context();
    ImDrawList src(&ctx->DrawListSharedData);
    src._ResetForNewFrame();
    src.PushClipRect(ImVec2(10, 10), ImVec2(50, 50));
    src.PushTextureID((ImTextureID)(intptr_t)7);
    src.AddRectFilled(ImVec2(12, 12), ImVec2(40, 40), IM_COL32(1, 2, 3, 255));
    src.PopTextureID();
    src.PopClipRect();

    const ImU32 after = IM_COL32(200, 100, 50, 255);
    ImVec4 hostClip;
    ImTextureID hostTexture = 0;
    host.frame([&] {
        ImDrawList* dst = ImGui::GetWindowDrawList();
        hostClip = dst->CmdBuffer.back().ClipRect;
        hostTexture = dst->CmdBuffer.back().TextureId;
        NodeGraph::ContainedContext::AppendDrawData(&src, ImVec2(100, 100), 2.0f);
        const ImDrawCmd& last = dst->CmdBuffer.back();
        EXPECT_EQ(last.ClipRect.x, hostClip.x);
        EXPECT_EQ(last.ClipRect.w, hostClip.w);
        EXPECT_EQ(last.TextureId, hostTexture);
        dst->AddRectFilled(ImVec2(300, 300), ImVec2(320, 320), after);
    });

    const ImDrawData* data = host.drawData();
    int found = 0;
    for (const ImDrawList* list : data->CmdLists)
        for (const ImDrawCmd& cmd : list->CmdBuffer)
            for (unsigned int e = 0; e < cmd.ElemCount; ++e)
                if (list->VtxBuffer[(int)(cmd.VtxOffset + list->IdxBuffer[(int)(cmd.IdxOffset + e)])].col == after)
                {
                    ++found;
                    EXPECT_EQ(cmd.ClipRect.x, hostClip.x);
                    EXPECT_EQ(cmd.ClipRect.y, hostClip.y);
                    EXPECT_EQ(cmd.ClipRect.z, hostClip.z);
                    EXPECT_EQ(cmd.ClipRect.w, hostClip.w);
                    EXPECT_EQ(cmd.TextureId, hostTexture);
                }
    EXPECT_GT(found, 0);
}
