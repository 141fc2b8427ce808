// context_wrapper.h: a zoomable, pannable canvas that runs a private Dear ImGui context inside a
// child window of the host context. Content is built with ordinary ImGui calls in canvas
// coordinates; end() composites it into the host, scaled and offset.
#pragma once

#include <imgui.h>

namespace NodeGraph
{

struct CanvasConfig
{
    bool wrapperWindow = true;                     // open a borderless full-size "viewport_container" for the content
    ImVec2 size = ImVec2(0.0f, 0.0f);              // host child size; (0, 0) fills the available space
    ImU32 backgroundColor = IM_COL32(33, 41, 45, 255);
    bool zoomEnabled = true;
    float zoomMin = 0.3f;
    float zoomMax = 2.0f;
    float zoomDivisions = 10.0f;                   // wheel units per unit of zoom factor
    float zoomSmoothness = 5.0f;                   // 0 = jump at once
    float defaultZoom = 1.0f;
    ImGuiKey resetZoomKey = ImGuiKey_R;
    ImGuiMouseButton panButton = ImGuiMouseButton_Middle;
};

class ContainedContext
{
public:
    ContainedContext() = default;
    ~ContainedContext();
    ContainedContext(const ContainedContext&) = delete;
    ContainedContext& operator=(const ContainedContext&) = delete;

    // Host context current, inside a host window, once per host frame.
    void begin();
    // After begin() in the same host frame, with the inner context still current.
    void end();

    // Appends one inner draw list to the host's current window draw list, each vertex and clip
    // rectangle mapped by p * scale + origin. Commands keep their vertex offsets (moved into the
    // host list), and a command that 16-bit indices could not reach from the host's current offset
    // starts a new one, so neither list is limited to 65,536 vertices when the host's renderer
    // honours ImDrawCmd::VtxOffset (ImGuiBackendFlags_RendererHasVtxOffset, as the OpenGL 3 one).
    static void AppendDrawData(ImDrawList* source, ImVec2 origin, float scale);

    float scale() const { return m_scale; }
    float scaleTarget() const { return m_scaleTarget; }
    const ImVec2& scroll() const { return m_scroll; }
    // Sets zoom (clamped to the configured range) and scroll at once, without animation.
    void setView(float zoom, ImVec2 scroll);
    const ImVec2& origin() const { return m_origin; }
    ImGuiContext* innerContext() const { return m_innerContext; }
    bool hovered() const { return m_hovered; }
    const CanvasConfig& config() const { return m_config; }
    CanvasConfig& config() { return m_config; }

private:
    void zoomAt(ImVec2 anchor, float newScale);

    CanvasConfig m_config;

    ImVec2 m_origin = ImVec2(0.0f, 0.0f);          // host screen position of the canvas's top-left corner
    ImVec2 m_windowPos = ImVec2(0.0f, 0.0f);       // host screen position of the child (== m_origin: no border)
    ImVec2 m_size = ImVec2(0.0f, 0.0f);            // available size of the child in this frame (host units)
    ImGuiContext* m_innerContext = nullptr;
    ImGuiContext* m_hostContext = nullptr;         // non-null only between begin() and end()
    bool m_anyWindowHovered = false;               // an inner window other than the wrapper was hovered
    bool m_anyItemActive = false;
    bool m_hovered = false;
    float m_scale = 1.0f;
    float m_scaleTarget = 1.0f;
    ImVec2 m_scroll = ImVec2(0.0f, 0.0f);          // pan offset, in grid units
};

} // namespace NodeGraph
