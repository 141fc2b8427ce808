#define IMGUI_DEFINE_MATH_OPERATORS
#include "context_wrapper.h"

#include "CurveLayer.h"
#include "imgui_access.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace NodeGraph
{

static bool isModifierKey(ImGuiKey key)
{
    return (key & ImGuiMod_Mask_) != 0 || key == ImGuiKey_LeftCtrl || key == ImGuiKey_RightCtrl ||
           key == ImGuiKey_LeftShift || key == ImGuiKey_RightShift || key == ImGuiKey_LeftAlt ||
           key == ImGuiKey_RightAlt || key == ImGuiKey_LeftSuper || key == ImGuiKey_RightSuper;
}

ContainedContext::~ContainedContext()
{
    if (m_innerContext)
        ImGui::DestroyContext(m_innerContext);
}

void ContainedContext::begin()
{
    ImGui::PushID(this);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, m_config.backgroundColor);
    ImGui::BeginChild("view_port", m_config.size, ImGuiChildFlags_None, ImGuiWindowFlags_NoMove);
    ImGui::PopStyleColor();

    m_windowPos = ImGui::GetWindowPos();
    m_size = ImMax(ImGui::GetContentRegionAvail(), ImVec2(0.0f, 0.0f));
    m_origin = ImGui::GetCursorScreenPos();

    // A host menu, popup or window over the canvas keeps the mouse buttons and the wheel: a click
    // on a menu item must not also select or drag what lies under it. Releases still pass, so a
    // button held when the block began does not stay down in the canvas.
    const bool hostPopup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    m_blocked = !ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) || hostPopup;
    // Keys and text typed into a host popup (a file dialog, a question) or a host text field are
    // theirs: Enter must not also press the button the canvas has focused. Releases and modifiers
    // still pass, so nothing stays held in the canvas.
    m_keysBlocked = hostPopup || ImGui::GetIO().WantTextInput;
    const ImVec2 hostMouse = ImGui::GetIO().MousePos;
    auto overCover = [this](float x, float y) {
        return x >= m_coverMin.x && y >= m_coverMin.y && x < m_coverMax.x && y < m_coverMax.y;
    };
    m_covered = ImGui::IsMousePosValid(&hostMouse) && overCover(hostMouse.x, hostMouse.y);
    // A button pressed over the cover is the overlay's for as long as it is held.
    bool heldOnCanvas = false;
    for (int b = 0; b < ImGuiMouseButton_COUNT; ++b)
    {
        if (ImGui::IsMouseClicked(b))
            m_pressedOnCover[b] = m_covered;
        heldOnCanvas |= ImGui::IsMouseDown(b) && !m_pressedOnCover[b];
    }

    m_hostContext = ImGui::GetCurrentContext();
    const ImGuiStyle& hostStyle = ImGui::GetStyle();
    const ImGuiIO& hostIO = ImGui::GetIO();

    const bool fresh = !m_innerContext;
    if (fresh)
        m_innerContext = ImGui::CreateContext(hostIO.Fonts);

    ImGui::SetCurrentContext(m_innerContext);
    ImGui::GetStyle() = hostStyle;
    if (fresh)
    {
        // One settings file for two contexts would let the inner windows overwrite the host's layout.
        ImGui::GetIO().IniFilename = nullptr;
        // Inner lists may then pass 65,536 vertices, split into commands with vertex offsets;
        // AppendDrawData carries those offsets into the host list.
        ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    }

    // Copied by hand: ImVector's assignment hands memcpy a null destination for an empty trail.
    const ImVector<ImGuiInputEvent>& trail = ImGuiAccess::InputEventsTrail(m_hostContext);
    ImVector<ImGuiInputEvent>& queue = ImGuiAccess::InputEventsQueue(m_innerContext);
    queue.resize(0);
    for (const ImGuiInputEvent& in : trail)
    {
        ImGuiInputEvent e = in;
        if (e.Type == ImGuiInputEventType_MousePos)
        {
            // Not-a-number or infinite positions would stick in the inner context: no mouse instead.
            if (!std::isfinite(e.MousePos.PosX) || !std::isfinite(e.MousePos.PosY) ||
                (!heldOnCanvas && overCover(e.MousePos.PosX, e.MousePos.PosY)))
                e.MousePos.PosX = e.MousePos.PosY = -FLT_MAX;
            else if (e.MousePos.PosX > -FLT_MAX && e.MousePos.PosY > -FLT_MAX)
            {
                e.MousePos.PosX = (e.MousePos.PosX - m_origin.x) / m_scale;
                e.MousePos.PosY = (e.MousePos.PosY - m_origin.y) / m_scale;
            }
        }
        else if (e.Type == ImGuiInputEventType_MouseWheel)
        {
            if (m_blocked || m_covered || !std::isfinite(e.MouseWheel.WheelX) || !std::isfinite(e.MouseWheel.WheelY))
                continue;
        }
        else if (e.Type == ImGuiInputEventType_MouseButton)
        {
            if ((m_blocked || m_covered) && e.MouseButton.Down)
                continue;
        }
        else if (e.Type == ImGuiInputEventType_Key)
        {
            if (m_keysBlocked && e.Key.Down && !isModifierKey(e.Key.Key))
                continue;
        }
        else if (e.Type == ImGuiInputEventType_Text)
        {
            if (m_keysBlocked)
                continue;
        }
        queue.push_back(e);
    }

    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(m_size.x / m_scale, m_size.y / m_scale);
    io.ConfigInputTrickleEventQueue = false;
    io.DeltaTime = hostIO.DeltaTime;  // key repeat and widget timing follow real time
    // Same line heights and advances either way: the magnified font is drawn scaled to the
    // default's size.
    ImFont* base = hostIO.FontDefault ? hostIO.FontDefault : (hostIO.Fonts->Fonts.Size ? hostIO.Fonts->Fonts[0] : nullptr);
    ImFont* big = m_config.magnifiedFont;
    const bool magnify = big && base && m_scale > 1.0f && big->ContainerAtlas == hostIO.Fonts && big->FontSize > base->FontSize;
    io.FontDefault = magnify ? big : hostIO.FontDefault;
    io.FontGlobalScale = magnify ? hostIO.FontGlobalScale * base->FontSize / big->FontSize : hostIO.FontGlobalScale;
    ImGui::NewFrame();
    // Tab over the canvas is the host's key (it opens the node search): it must not also move the
    // keyboard focus into a node's slider, which would then hold the keyboard as a text field.
    ImGui::PushTabStop(false);

    if (m_config.wrapperWindow)
    {
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), ImGuiCond_Appearing, ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImGui::GetMainViewport()->WorkSize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
        // A window border insets the clip rectangle: the grid lines on the canvas's left and top
        // edges would be clipped away.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::Begin("viewport_container", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground);
        ImGui::PopStyleVar(2);
    }
}

void ContainedContext::zoomAt(ImVec2 mouse, float newScale)
{
    // Keeps the grid point under the anchor at the same place on screen.
    const ImVec2 d = mouse - m_windowPos;
    m_scroll += d / newScale - d / m_scale;
    m_scale = newScale;
}

void ContainedContext::zoomLimits(float& zmin, float& zmax) const
{
    zmin = std::isfinite(m_config.zoomMin) ? ImMax(m_config.zoomMin, CanvasMinZoom) : CanvasMinZoom;
    zmax = std::isfinite(m_config.zoomMax) ? ImMax(m_config.zoomMax, zmin) : zmin;
}

float ContainedContext::smoothness() const
{
    // Below 1 each step would overshoot the target by more than it closes: jump instead.
    const float k = m_config.zoomSmoothness;
    return (std::isfinite(k) && k >= 1.0f) ? k : 0.0f;
}

void ContainedContext::setView(float zoom, ImVec2 scroll)
{
    float zmin, zmax;
    zoomLimits(zmin, zmax);
    if (std::isfinite(zoom))
        m_scale = m_scaleTarget = ImClamp(zoom, zmin, zmax);
    if (std::isfinite(scroll.x) && std::isfinite(scroll.y))
        m_scroll = scroll;
    m_framing = m_frameRequested = false;
}

void ContainedContext::frameRect(ImVec2 min, ImVec2 max)
{
    if (!(std::isfinite(min.x) && std::isfinite(min.y) && std::isfinite(max.x) && std::isfinite(max.y)) ||
        max.x < min.x || max.y < min.y)
        return;
    m_frameMin = min;
    m_frameMax = max;
    m_frameRequested = true;
}

bool ContainedContext::animating() const
{
    const float k = smoothness();
    return m_frameRequested || m_framing || (k != 0.0f && std::fabs(m_scaleTarget - m_scale) >= 0.015f / k);
}

void ContainedContext::animateFraming()
{
    // Resolve a request against this frame's size: the zoom that fits the rectangle inside the
    // margin, and the grid point to bring to the centre.
    if (m_frameRequested && m_size.x > 0.0f && m_size.y > 0.0f)
    {
        m_frameRequested = false;
        const float margin = ImClamp(std::isfinite(m_config.frameMargin) ? m_config.frameMargin : 0.0f, 0.0f,
                                     0.25f * ImMin(m_size.x, m_size.y));
        const ImVec2 extent = ImMax(m_frameMax - m_frameMin, ImVec2(1.0f, 1.0f));
        float zmin, zmax;
        zoomLimits(zmin, zmax);
        m_scaleTarget = ImClamp(ImMin((m_size.x - 2.0f * margin) / extent.x, (m_size.y - 2.0f * margin) / extent.y),
                                zmin, zmax);
        m_focus = (m_frameMin + m_frameMax) * 0.5f;
        m_framing = true;
    }
    if (!m_framing)
        return;

    // The zoom approaches its target as the wheel's does, and the focus point's place on screen
    // approaches the centre by the same fraction, so both settle together.
    const float k = smoothness();
    const ImVec2 centre = m_size * 0.5f;
    float scale = m_scaleTarget;
    ImVec2 at = centre;
    if (k != 0.0f)
    {
        const float eps = 0.015f / k;
        scale = m_scale + (m_scaleTarget - m_scale) / k;
        if (std::fabs(m_scaleTarget - scale) < eps)
            scale = m_scaleTarget;
        const ImVec2 now = (m_focus + m_scroll) * m_scale;
        at = now + (centre - now) / k;
        if (scale == m_scaleTarget && ImLengthSqr(centre - at) < 0.25f)
            at = centre;
    }
    m_scale = scale;
    m_scroll = at / m_scale - m_focus;
    if (m_scale == m_scaleTarget && at.x == centre.x && at.y == centre.y)
        m_framing = false;
}

void ContainedContext::end()
{
    m_anyWindowHovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow);
    if (m_config.wrapperWindow && ImGui::IsWindowHovered())
        m_anyWindowHovered = false;
    m_anyItemActive = ImGui::IsAnyItemActive();

    if (m_config.wrapperWindow)
        ImGui::End();
    ImGui::PopTabStop();

    ImGui::Render();
    ImDrawData* drawData = ImGui::GetDrawData();

    ImGui::SetCurrentContext(m_hostContext);
    m_hostContext = nullptr;

    for (ImDrawList* list : drawData->CmdLists)
        AppendDrawData(list, m_origin, m_scale);

    const ImGuiIO& io = ImGui::GetIO();
    // A zoom step needs an anchor; with no valid mouse the far-negative marker would send the
    // scroll to infinity, so anchor at the canvas centre instead.
    const bool mouseValid = ImGui::IsMousePosValid() && std::isfinite(io.MousePos.x) && std::isfinite(io.MousePos.y);
    const ImVec2 mouse = mouseValid ? io.MousePos : m_origin + m_size * 0.5f;
    float zmin, zmax;
    zoomLimits(zmin, zmax);
    const float k = smoothness();

    if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows))
    {
        m_hovered = !m_anyWindowHovered && !m_blocked;
        const float step = io.MouseWheel / m_config.zoomDivisions;
        if (m_config.zoomEnabled && m_hovered && !m_covered && io.MouseWheel != 0.0f && std::isfinite(step))
        {
            m_framing = m_frameRequested = false;
            m_scaleTarget = ImClamp(m_scaleTarget + step, zmin, zmax);
            if (k == 0.0f)
                zoomAt(mouse, m_scaleTarget);
        }
    }
    else
    {
        m_hovered = false;
    }

    // Limits changed since the target was set are honoured at once.
    m_scaleTarget = ImClamp(m_scaleTarget, zmin, zmax);
    if (m_framing || m_frameRequested)
    {
        animateFraming();
    }
    else if (k == 0.0f)
    {
        if (m_scale != m_scaleTarget)
            zoomAt(mouse, m_scaleTarget);
    }
    else
    {
        const float eps = 0.015f / k;
        if (std::fabs(m_scaleTarget - m_scale) >= eps)
        {
            zoomAt(mouse, m_scale + (m_scaleTarget - m_scale) / k);
            if (std::fabs(m_scaleTarget - m_scale) < eps)
                zoomAt(mouse, m_scaleTarget);
        }
    }

    if (ImGui::IsKeyPressed(m_config.resetZoomKey, false))
    {
        m_framing = m_frameRequested = false;
        m_scaleTarget = ImClamp(std::isfinite(m_config.defaultZoom) ? m_config.defaultZoom : 1.0f, zmin, zmax);
    }

    m_panning = false;
    const bool panFromCover = m_config.panButton >= 0 && m_config.panButton < ImGuiMouseButton_COUNT &&
                              m_pressedOnCover[m_config.panButton];
    if (m_hovered && !panFromCover && !m_anyItemActive && ImGui::IsMouseDragging(m_config.panButton, 0.0f) &&
        std::isfinite(io.MouseDelta.x) && std::isfinite(io.MouseDelta.y))
    {
        m_panning = true;
        if (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)
        {
            m_framing = m_frameRequested = false;
            m_scroll += io.MouseDelta / m_scale;
        }
    }

    if (m_overlay)
        m_overlay();
    ImGui::EndChild();
    ImGui::PopID();
}

void ContainedContext::AppendDrawData(ImDrawList* src, ImVec2 origin, float scale)
{
    ImDrawList* dst = ImGui::GetWindowDrawList();
    const unsigned int vtxStart = (unsigned int)dst->VtxBuffer.Size;
    const int idxStart = dst->IdxBuffer.Size;
    const unsigned int vtxCount = (unsigned int)src->VtxBuffer.Size;

    dst->VtxBuffer.resize((int)(vtxStart + vtxCount));
    dst->IdxBuffer.resize(idxStart + src->IdxBuffer.Size);
    dst->CmdBuffer.reserve(dst->CmdBuffer.Size + src->CmdBuffer.Size);
    const ImDrawVert* in = src->VtxBuffer.Data;
    ImDrawVert* moved = dst->VtxBuffer.Data + vtxStart;
    unsigned int k = 0;
#if defined(__SSE2__)
    // Position and texture coordinates in one register: the same products and sums as below for
    // the position, the coordinates taken over bit for bit.
    if (offsetof(ImDrawVert, pos) == 0 && offsetof(ImDrawVert, uv) == 8)
    {
        const __m128 mul = _mm_setr_ps(scale, scale, 1.0f, 1.0f);
        const __m128 add = _mm_setr_ps(origin.x, origin.y, 0.0f, 0.0f);
        for (; k < vtxCount; ++k)
        {
            const __m128 v = _mm_loadu_ps(&in[k].pos.x);
            const __m128 p = _mm_add_ps(_mm_mul_ps(v, mul), add);
            _mm_storeu_ps(&moved[k].pos.x, _mm_castpd_ps(_mm_move_sd(_mm_castps_pd(v), _mm_castps_pd(p))));
            moved[k].col = in[k].col;
        }
    }
#endif
    for (; k < vtxCount; ++k)
    {
        moved[k].pos.x = in[k].pos.x * scale + origin.x;
        moved[k].pos.y = in[k].pos.y * scale + origin.y;
        moved[k].uv = in[k].uv;
        moved[k].col = in[k].col;
    }
    if (src->IdxBuffer.Size > 0)
        memcpy(dst->IdxBuffer.Data + idxStart, src->IdxBuffer.Data,
               (size_t)src->IdxBuffer.Size * sizeof(ImDrawIdx));

    // Every source command addresses the vertices from its own offset on with 16-bit indices. In
    // the host they lie vtxStart further on; a command keeps the host's current vertex offset
    // (indices moved by the difference) while all it may address stays within 16-bit reach of it,
    // and otherwise starts a new offset at its own first vertex (indices unchanged). Commands never
    // split: each addresses fewer than 65,536 vertices.
    unsigned int base = ImGuiAccess::CurrentVtxOffset(dst);
    for (const ImDrawCmd& cmd : src->CmdBuffer)
    {
        if (cmd.UserCallback == &DeferredLayer::marker)
        {
            // Its geometry goes straight into the host list here (after the vertices copied
            // above, with offsets of its own); the commands after it keep theirs.
            if (cmd.UserCallbackData)
                static_cast<DeferredLayer*>(cmd.UserCallbackData)->emit(dst, cmd, origin, scale);
            continue;
        }
        const unsigned int first = vtxStart + cmd.VtxOffset;
        const unsigned int reach = ImMin(vtxCount - ImMin(cmd.VtxOffset, vtxCount), 1u << 16);
        if (first < base || first - base + reach > (1u << 16))
            base = first;
        const unsigned int shift = first - base;
        if (shift != 0)
        {
            ImDrawIdx* idx = dst->IdxBuffer.Data + idxStart + cmd.IdxOffset;
            for (unsigned int e = 0; e < cmd.ElemCount; ++e)
                idx[e] = (ImDrawIdx)(idx[e] + shift);
        }

        ImDrawCmd out;
        out.ClipRect = ImVec4(cmd.ClipRect.x * scale + origin.x, cmd.ClipRect.y * scale + origin.y,
                              cmd.ClipRect.z * scale + origin.x, cmd.ClipRect.w * scale + origin.y);
        out.TextureId = cmd.TextureId;
        out.VtxOffset = base;
        out.IdxOffset = cmd.IdxOffset + idxStart;
        out.ElemCount = cmd.ElemCount;
        out.UserCallback = cmd.UserCallback;
        out.UserCallbackData = cmd.UserCallbackData;
        dst->CmdBuffer.push_back(out);
    }

    // Leave the host list as Dear ImGui itself would: later primitives index from the last
    // command's offset (or a fresh one where its 16-bit reach ends before the last vertex), and
    // the last command carries the host's own clip rectangle and texture again, so that what the
    // host draws next does not join a canvas command. An empty last command is dropped at render.
    ImGuiAccess::SetVertexState(dst, base);
    if ((unsigned int)dst->VtxBuffer.Size - base >= (1u << 16))
        ImGuiAccess::SetVertexState(dst, (unsigned int)dst->VtxBuffer.Size);
    if (src->CmdBuffer.Size > 0)
        dst->AddDrawCmd();
    ImGuiAccess::SyncWritePointers(dst);
}

} // namespace NodeGraph
