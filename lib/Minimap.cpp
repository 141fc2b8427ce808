// Minimap.cpp: the editor's minimap, drawn over the canvas in host pixels.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "NodeEditor.h"

#include "imgui_access.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace NodeGraph
{

namespace
{
// Host pixels between the minimap and the canvas's edges, and inside its border around the map.
constexpr float kEdgeMargin = 10.0f;
constexpr float kInnerMargin = 4.0f;
// Below this many pixels on a side a map shows nothing useful.
constexpr float kSmallest = 16.0f;
// Without vertex offsets in the host's renderer a draw list holds 65,536 vertices at most.
constexpr int kVertexBudget = 60000;
constexpr ImU32 kBorderColor = IM_COL32(255, 255, 255, 60);
// Host pixels a graph may reach past the canvas's edges and still count as in view.
constexpr float kFitSlack = 16.0f;
} // namespace

void NodeEditor::setMinimapSize(float fraction)
{
    if (std::isfinite(fraction))
        m_minimap.size = ImClamp(fraction, MinimapMinSize, MinimapMaxSize);
}

void NodeEditor::drawMinimap()
{
    MinimapState& mm = m_minimap;
    mm.rect = ImVec4(0, 0, 0, 0);
    auto hide = [&] {
        mm.dragging = false;
        mm.extentKnown = false;
        m_context.setCover(ImVec2(0, 0), ImVec2(0, 0));
    };
    compactZOrder();
    const ImVec2 canvas = m_context.size(), origin = m_context.origin();
    const float zoom = m_context.scale();
    // A canvas popup (the right-click menu) may open where the map lies: the map gives way.
    if (!mm.enabled || m_zOrder.empty() || !(zoom > 0.0f) || mm.underPopup)
        return hide();

    // The map's place in the chosen corner.
    const ImVec2 size(std::floor(canvas.x * mm.size), std::floor(canvas.y * mm.size));
    if (size.x < kSmallest || size.y < kSmallest || size.x + 2.0f * kEdgeMargin > canvas.x ||
        size.y + 2.0f * kEdgeMargin > canvas.y)
        return hide();
    const bool right = mm.corner == MinimapCorner_BottomRight || mm.corner == MinimapCorner_TopRight;
    const bool bottom = mm.corner == MinimapCorner_BottomRight || mm.corner == MinimapCorner_BottomLeft;
    const ImVec2 min(std::floor(right ? origin.x + canvas.x - kEdgeMargin - size.x : origin.x + kEdgeMargin),
                     std::floor(bottom ? origin.y + canvas.y - kEdgeMargin - size.y : origin.y + kEdgeMargin));
    const ImVec2 max = min + size;

    // The graph's extent and the visible area, in grid units (doubles: positions reach +-3e38,
    // whose differences a float cannot hold). While the map shows, the extent is the one its
    // drawing measured in the last frame: one walk over the nodes a frame, not two.
    if (!mm.extentKnown)
    {
        mm.lo[0] = mm.lo[1] = DBL_MAX;
        mm.hi[0] = mm.hi[1] = -DBL_MAX;
        for (const BaseNode* node : m_zOrder)
        {
            ImVec2 tl, br;
            node->bodyRect(node->m_pos, tl, br);
            mm.lo[0] = std::min(mm.lo[0], (double)tl.x);
            mm.lo[1] = std::min(mm.lo[1], (double)tl.y);
            mm.hi[0] = std::max(mm.hi[0], (double)br.x);
            mm.hi[1] = std::max(mm.hi[1], (double)br.y);
        }
    }
    mm.extentKnown = false;
    const double lox = mm.lo[0], loy = mm.lo[1], hix = mm.hi[0], hiy = mm.hi[1];
    auto viewArea = [&](double& x0, double& y0, double& x1, double& y1) {
        x0 = -(double)m_context.scroll().x;
        y0 = -(double)m_context.scroll().y;
        x1 = x0 + (double)canvas.x / zoom;
        y1 = y0 + (double)canvas.y / zoom;
    };
    double vx0, vy0, vx1, vy1;
    viewArea(vx0, vy0, vx1, vy1);
    // A node whose padding the canvas's edge cuts (one at x 10, say) still counts as in view; a
    // drag in the map keeps it, whatever it shows.
    const double slack = kFitSlack / zoom;
    if (!mm.dragging && lox >= vx0 - slack && loy >= vy0 - slack && hix <= vx1 + slack && hiy <= vy1 + slack)
        return hide();

    // The map shows the graph and the visible area together; while a drag in it is held it keeps
    // its scale and place, so the point under the mouse does not run away.
    if (!mm.dragging)
    {
        const double wx0 = std::min(lox, vx0), wy0 = std::min(loy, vy0);
        const double ex = std::max(std::max(hix, vx1) - wx0, 1.0), ey = std::max(std::max(hiy, vy1) - wy0, 1.0);
        const double inner_x = size.x - 2.0 * kInnerMargin, inner_y = size.y - 2.0 * kInnerMargin;
        mm.scale = std::min(inner_x / ex, inner_y / ey);
        mm.worldX = wx0;
        mm.worldY = wy0;
        mm.mapMin = ImVec2((float)(min.x + (size.x - ex * mm.scale) * 0.5), (float)(min.y + (size.y - ey * mm.scale) * 0.5));
    }
    auto toMapX = [&](double x) { return (double)mm.mapMin.x + (x - mm.worldX) * mm.scale; };
    auto toMapY = [&](double y) { return (double)mm.mapMin.y + (y - mm.worldY) * mm.scale; };

    // A press in the map (covered for the canvas since the last frame) centres the view on the
    // point under the mouse, and goes on doing so while held.
    const ImGuiIO& io = ImGui::GetIO();
    if (m_context.covered() && !m_context.inputBlocked() && ImGui::IsMouseClicked(ImGuiMouseButton_Left, false))
        mm.dragging = true;
    if (mm.dragging && ImGui::IsMousePosValid(&io.MousePos) && mm.scale > 0.0)
    {
        const ImVec2 at = ImClamp(io.MousePos, min, max);
        const double gx = mm.worldX + (at.x - mm.mapMin.x) / mm.scale;
        const double gy = mm.worldY + (at.y - mm.mapMin.y) / mm.scale;
        // Within the editor's range before it becomes a float (a map of a graph spread over the
        // whole range reaches beyond a float).
        const double range = (double)kMaxGridCoordinate;
        const ImVec2 scroll((float)std::clamp(canvas.x / (2.0 * zoom) - gx, -range, range),
                            (float)std::clamp(canvas.y / (2.0 * zoom) - gy, -range, range));
        m_context.setView(zoom, scroll);
        viewArea(vx0, vy0, vx1, vy1);
    }
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left))
        mm.dragging = false;

    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PushClipRect(min, max, true);
    draw->AddRectFilled(min, max, MinimapBackgroundColor);

    // One rectangle per node, back to front, at least a pixel on each side. Nodes smaller than a
    // pixel share one dot per pixel: the first drawn there stands for them all.
    const int w = (int)size.x, h = (int)size.y;
    if (w != mm.stampWidth || h != mm.stampHeight)
    {
        mm.stamps.assign((size_t)w * (size_t)h, 0u);
        mm.stampWidth = w;
        mm.stampHeight = h;
        mm.stamp = 0;
    }
    if (++mm.stamp == 0)
    {
        std::fill(mm.stamps.begin(), mm.stamps.end(), 0u);
        mm.stamp = 1;
    }
    const bool manyVertices = (io.BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset) != 0;
    const int firstVertex = draw->VtxBuffer.Size;
    double lo[2] = {DBL_MAX, DBL_MAX}, hi[2] = {-DBL_MAX, -DBL_MAX};
    for (const BaseNode* node : m_zOrder)
    {
        ImVec2 tl, br;
        node->bodyRect(node->m_pos, tl, br);
        lo[0] = std::min(lo[0], (double)tl.x);
        lo[1] = std::min(lo[1], (double)tl.y);
        hi[0] = std::max(hi[0], (double)br.x);
        hi[1] = std::max(hi[1], (double)br.y);
        if (!manyVertices && draw->VtxBuffer.Size - firstVertex > kVertexBudget)
            continue;  // measured, not drawn
        // Kept to the map: a node moved since the extent was measured may lie far beyond it.
        const double x0 = std::clamp(toMapX(tl.x), (double)min.x - 1.0, (double)max.x);
        const double y0 = std::clamp(toMapY(tl.y), (double)min.y - 1.0, (double)max.y);
        const double x1 = std::clamp(toMapX(br.x), x0, (double)max.x + 1.0);
        const double y1 = std::clamp(toMapY(br.y), y0, (double)max.y + 1.0);
        const ImU32 color = node->m_style->headerColor;
        if (x1 - x0 < 1.0 && y1 - y0 < 1.0)
        {
            const int cx = (int)std::clamp(std::floor(x0 - min.x), 0.0, (double)(w - 1));
            const int cy = (int)std::clamp(std::floor(y0 - min.y), 0.0, (double)(h - 1));
            uint32_t& seen = mm.stamps[(size_t)cy * (size_t)w + (size_t)cx];
            if (seen == mm.stamp)
                continue;
            seen = mm.stamp;
            const ImVec2 dot(min.x + (float)cx, min.y + (float)cy);
            draw->AddRectFilled(dot, dot + ImVec2(1.0f, 1.0f), color);
            continue;
        }
        const ImVec2 a((float)x0, (float)y0);
        draw->AddRectFilled(a, ImMax(ImVec2((float)x1, (float)y1), a + ImVec2(1.0f, 1.0f)), color);
    }

    mm.lo[0] = lo[0];
    mm.lo[1] = lo[1];
    mm.hi[0] = hi[0];
    mm.hi[1] = hi[1];
    mm.extentKnown = true;

    // The visible area, clipped to the map, and the map's border over everything.
    auto onMap = [&](double v, float lo, float hi) { return (float)std::clamp(v, (double)lo - 1.0, (double)hi + 1.0); };
    const ImVec2 v0(onMap(toMapX(vx0), min.x, max.x), onMap(toMapY(vy0), min.y, max.y));
    const ImVec2 v1(onMap(toMapX(vx1), min.x, max.x), onMap(toMapY(vy1), min.y, max.y));
    draw->AddRect(ImMax(v0, min), ImMin(v1, max), MinimapViewColor, 0.0f, 0, 1.0f);
    draw->AddRect(min, max, kBorderColor, 0.0f, 0, 1.0f);
    draw->PopClipRect();

    mm.rect = ImVec4(min.x, min.y, max.x, max.y);
    m_context.setCover(min, max);
}

} // namespace NodeGraph
