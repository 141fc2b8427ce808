// Headless test harness: a host Dear ImGui context with no renderer, and input helpers that queue
// real input events into it, so the canvas sees them exactly as in the application.
#pragma once

#include <imgui.h>
#include "imgui_access.h"

#include <functional>
#include <vector>

#include "NodeEditor.h"

namespace harness
{

class HeadlessHost
{
public:
    HeadlessHost();
    ~HeadlessHost();
    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;

    // One host frame: a full-window host window "Host" without padding (so the canvas origin is
    // (0, 0)) around fn, then ImGui::Render(). The draw data stays readable until the next frame.
    void frame(const std::function<void()>& fn);

    // Input, queued for the next frame. The host trickles events, so give one action a frame.
    void mouseMove(ImVec2 pos);
    void mouseDown(int button = ImGuiMouseButton_Left);
    void mouseUp(int button = ImGuiMouseButton_Left);
    void mouseLeave();  // the mouse leaves the application: position unavailable
    void wheel(float dy);
    void keyDown(ImGuiKey key);
    void keyUp(ImGuiKey key);
    void ctrl(bool down);  // left Ctrl, with the Ctrl modifier
    void text(const char* utf8);

    ImGuiContext* context() const { return m_context; }
    ImDrawData* drawData() const;

private:
    ImGuiContext* m_context = nullptr;
    ImGuiContext* m_previous = nullptr;
};

// A node's first input and first output pin (std::out_of_range when it has none).
inline NodeGraph::Pin* in(const NodeGraph::BaseNode& n) { return n.ins().at(0).get(); }
inline NodeGraph::Pin* out(const NodeGraph::BaseNode& n) { return n.outs().at(0).get(); }

// Grid points of a node to click: just inside its header's top-left corner, and one unit below
// the middle of its size box (on the body's bottom padding). At zoom 1 and scroll (0, 0) they are
// also its screen points.
inline ImVec2 headerPoint(const NodeGraph::BaseNode& n) { return ImVec2(n.pos().x + 2.0f, n.pos().y + 2.0f); }
inline ImVec2 bodyPoint(const NodeGraph::BaseNode& n)
{
    return ImVec2(n.pos().x + n.size().x / 2.0f, n.pos().y + n.size().y + 1.0f);
}

// The links of the editor's list that are still alive (the list keeps dead entries until its purge).
inline int liveLinks(const NodeGraph::NodeEditor& e)
{
    int n = 0;
    for (const auto& l : e.links())
        n += !l.expired();
    return n;
}

// Every vertex of the last frame's draw data, in draw order.
std::vector<ImDrawVert> vertices(const ImDrawData* data);
// Bounding box of the vertices drawn in exactly this colour; empty (Min > Max) when there are none.
ImRect boundsOfColor(const ImDrawData* data, ImU32 color);
int countColor(const ImDrawData* data, ImU32 color);

// An editor inside the host window, with helpers that act in one frame each.
class EditorHost
{
public:
    explicit EditorHost(const char* name = "Nodes") : editor(name) {}

    void step(int frames = 1);
    // Host screen position of a grid point, as the editor draws it right now.
    ImVec2 toScreen(ImVec2 grid) const;
    // Host screen position of a canvas point (pin positions and socket points are canvas points).
    ImVec2 canvasToScreen(ImVec2 canvas) const;
    void move(ImVec2 screen);
    void click(ImVec2 screen, int button = ImGuiMouseButton_Left);
    // Press at from, move in steps to to, release there.
    void drag(ImVec2 from, ImVec2 to, int button = ImGuiMouseButton_Left, int steps = 4);
    void press(ImGuiKey key);
    // Drag from one pin's socket to another's.
    void link(NodeGraph::Pin* from, NodeGraph::Pin* to);

    HeadlessHost host;              // destroyed after the editor
    NodeGraph::NodeEditor editor;
};

} // namespace harness
