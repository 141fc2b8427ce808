// context_wrapper.h: a zoomable, pannable canvas that runs a private Dear ImGui context inside a
// child window of the host context. Content is built with ordinary ImGui calls in canvas
// coordinates; end() composites it into the host, scaled and offset.
#pragma once

#include <imgui.h>

#include <functional>

namespace NodeGraph
{

struct CanvasConfig
{
    bool wrapperWindow = true;                     // open a borderless full-size "viewport_container" for the content
    ImVec2 size = ImVec2(0.0f, 0.0f);              // host child size; (0, 0) fills the available space
    ImU32 backgroundColor = IM_COL32(33, 41, 45, 255);
    bool zoomEnabled = true;
    float zoomMin = 0.3f;                          // limits are used clamped: see ContainedContext::zoomLimits
    float zoomMax = 2.0f;
    float zoomDivisions = 10.0f;                   // wheel units per unit of zoom factor
    float zoomSmoothness = 5.0f;                   // 0 = jump at once; values below 1 (overshoot) jump too
    float defaultZoom = 1.0f;
    ImGuiKey resetZoomKey = ImGuiKey_R;
    ImGuiMouseButton panButton = ImGuiMouseButton_Middle;
    float lowDetailZoom = 0.45f;                   // below this zoom (13 px text under 6 px, unreadable) nodes are plain rectangles
    // A font of the host's atlas rasterised larger than the default one (twice its size covers the
    // default zoomMax), used for canvas text while the zoom is above 1 and drawn at the default
    // font's size in canvas units: magnified text then comes from texels no larger than a screen
    // pixel and stays sharp. Null: the default font, magnified.
    ImFont* magnifiedFont = nullptr;
    float frameMargin = 40.0f;                     // host pixels left around the graph by framing (F)
};

// Smallest zoom the canvas accepts, whatever the configuration says.
constexpr float CanvasMinZoom = 0.01f;

class ContainedContext
{
public:
    // No Dear ImGui call; the inner context is made by the first begin().
    ContainedContext() = default;
    // Destroys the inner context (it shares the host's fonts); the host context must still exist.
    ~ContainedContext();
    ContainedContext(const ContainedContext&) = delete;
    ContainedContext& operator=(const ContainedContext&) = delete;

    // Host context current, inside a host window, once per host frame: opens the host child
    // "view_port", makes the inner context current with this frame's host input (mouse in canvas
    // units; buttons and wheel held back while a host window or popup covers the canvas) and starts
    // its frame. Build the canvas content after it with ordinary Dear ImGui calls.
    void begin();
    // After begin() in the same host frame, with the inner context still current (every inner
    // Begin matched): composites the inner draw data into the child, makes the host current again,
    // then applies wheel zoom, smoothing, framing, the reset key and panning.
    void end();

    // Appends one inner draw list to the host's current window draw list, each vertex and clip
    // rectangle mapped by p * scale + origin. Commands keep their vertex offsets (moved into the
    // host list), and a command that 16-bit indices could not reach from the host's current offset
    // starts a new one, so neither list is limited to 65,536 vertices when the host's renderer
    // honours ImDrawCmd::VtxOffset (ImGuiBackendFlags_RendererHasVtxOffset, as the OpenGL 3 one).
    // The host list is left as Dear ImGui's own calls leave it (its last command matches the
    // current clip rectangle, texture and vertex offset), so whatever the host draws next joins a
    // command of its own state.
    static void AppendDrawData(ImDrawList* source, ImVec2 origin, float scale);

    // Jumps to a view (no smoothing): zoom clamped to the limits, scroll in grid units. Non-finite
    // values are ignored. Ends any framing under way.
    void setView(float zoom, ImVec2 scroll);
    // Starts a smoothed move (zoom within the limits, like the wheel) that shows the grid rectangle
    // [min, max] centred with frameMargin around it; resolved against the canvas size of the next
    // end(). Non-finite or inverted rectangles are ignored.
    void frameRect(ImVec2 min, ImVec2 max);
    // The zoom limits in use: zoomMin raised to CanvasMinZoom, zoomMax raised to zoomMin (both
    // finite).
    void zoomLimits(float& zmin, float& zmax) const;
    // The canvas's size in host pixels in the last frame.
    ImVec2 size() const { return m_size; }
    // Zoom smoothing or framing not settled: more frames will move the view without input.
    bool animating() const;
    // The pan button moved the view in the last frame.
    bool panning() const { return m_panning; }
    // In the last begin(): a host window other than the canvas was hovered, or a host popup was
    // open, so the canvas got no mouse buttons and no wheel.
    bool inputBlocked() const { return m_blocked; }
    // Whether key presses and text were kept from the canvas this frame (a host popup is open or a
    // host text field has the keyboard).
    bool keysBlocked() const { return m_keysBlocked; }

    // Read access: the zoom and its target, the pan offset (grid units), the canvas's top-left on
    // the host screen in the last frame, the inner context (null before the first begin()), and
    // whether the canvas itself was under the mouse in the last end().
    float scale() const { return m_scale; }
    float scaleTarget() const { return m_scaleTarget; }
    const ImVec2& scroll() const { return m_scroll; }
    const ImVec2& origin() const { return m_origin; }
    ImGuiContext* innerContext() const { return m_innerContext; }
    bool hovered() const { return m_hovered; }
    // Drawing over the canvas in host pixels, unscaled (a minimap, say): called by end() with the
    // host context current inside the canvas's child, after the canvas is composited and the
    // wheel, pan and framing are applied. An empty function removes it.
    void setOverlay(std::function<void()> draw) { m_overlay = std::move(draw); }
    // A host-screen rectangle the overlay covers, from the next begin() on: a press or the wheel
    // there is not the canvas's, nor is the pointer while no button is held (a drag that began
    // on the canvas goes on over it). min >= max clears it.
    void setCover(ImVec2 min, ImVec2 max)
    {
        m_coverMin = min;
        m_coverMax = max;
    }
    // Whether the pointer was over the cover in the last begin().
    bool covered() const { return m_covered; }

    // The configuration, read every frame; changes apply from the next frame.
    const CanvasConfig& config() const { return m_config; }
    CanvasConfig& config() { return m_config; }

private:
    void zoomAt(ImVec2 anchor, float newScale);
    float smoothness() const;
    void animateFraming();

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
    bool m_blocked = false;
    bool m_keysBlocked = false;  // key presses and text kept from the canvas this frame
    bool m_panning = false;
    bool m_frameRequested = false;                 // frameRect() waits for the next end()
    ImVec2 m_frameMin = ImVec2(0.0f, 0.0f), m_frameMax = ImVec2(0.0f, 0.0f);
    bool m_framing = false;                        // a framing move is under way
    ImVec2 m_focus = ImVec2(0.0f, 0.0f);           // grid point the framing brings to the centre
    std::function<void()> m_overlay;
    ImVec2 m_coverMin = ImVec2(0.0f, 0.0f), m_coverMax = ImVec2(0.0f, 0.0f);
    bool m_covered = false;                        // the pointer is over the cover this frame
    bool m_pressedOnCover[ImGuiMouseButton_COUNT] = {};  // each button's last press was over the cover
};

} // namespace NodeGraph
