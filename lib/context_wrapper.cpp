#define IMGUI_DEFINE_MATH_OPERATORS
#include "context_wrapper.h"

#include <imgui_internal.h>

#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace NodeGraph
{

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

    m_hostContext = ImGui::GetCurrentContext();
    const ImGuiStyle& hostStyle = ImGui::GetStyle();
    const ImGuiIO& hostIO = ImGui::GetIO();

    if (!m_innerContext)
    {
        m_innerContext = ImGui::CreateContext(hostIO.Fonts);
        // One settings file for two contexts would let the inner windows overwrite the host's layout.
        m_innerContext->IO.IniFilename = nullptr;
        // Inner lists may then pass 65,536 vertices, split into commands with vertex offsets;
        // AppendDrawData carries those offsets into the host list.
        m_innerContext->IO.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    }

    ImGui::SetCurrentContext(m_innerContext);
    ImGui::GetStyle() = hostStyle;

    // Copied by hand: ImVector's assignment hands memcpy a null destination for an empty trail.
    const ImVector<ImGuiInputEvent>& trail = m_hostContext->InputEventsTrail;
    ImVector<ImGuiInputEvent>& queue = m_innerContext->InputEventsQueue;
    queue.resize(trail.Size);
    if (trail.Size > 0)
        memcpy(queue.Data, trail.Data, (size_t)trail.Size * sizeof(ImGuiInputEvent));
    for (ImGuiInputEvent& e : queue)
    {
        if (e.Type != ImGuiInputEventType_MousePos)
            continue;
        e.MousePos.PosX = (e.MousePos.PosX - m_origin.x) / m_scale;
        e.MousePos.PosY = (e.MousePos.PosY - m_origin.y) / m_scale;
    }

    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(m_size.x / m_scale, m_size.y / m_scale);
    io.ConfigInputTrickleEventQueue = false;
    io.DeltaTime = hostIO.DeltaTime;  // key repeat and widget timing follow real time
    ImGui::NewFrame();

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

void ContainedContext::setView(float zoom, ImVec2 scroll)
{
    m_scale = m_scaleTarget = ImClamp(zoom, m_config.zoomMin, m_config.zoomMax);
    m_scroll = scroll;
}

void ContainedContext::zoomAt(ImVec2 mouse, float newScale)
{
    // Keeps the grid point under the anchor at the same place on screen.
    const ImVec2 d = mouse - m_windowPos;
    m_scroll += d / newScale - d / m_scale;
    m_scale = newScale;
}

void ContainedContext::end()
{
    m_anyWindowHovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow);
    if (m_config.wrapperWindow && ImGui::IsWindowHovered())
        m_anyWindowHovered = false;
    m_anyItemActive = ImGui::IsAnyItemActive();

    if (m_config.wrapperWindow)
        ImGui::End();

    ImGui::Render();
    ImDrawData* drawData = ImGui::GetDrawData();

    ImGui::SetCurrentContext(m_hostContext);
    m_hostContext = nullptr;

    for (ImDrawList* list : drawData->CmdLists)
        AppendDrawData(list, m_origin, m_scale);

    const ImGuiIO& io = ImGui::GetIO();
    // A zoom step needs an anchor; with no valid mouse the far-negative marker would send the
    // scroll to infinity, so anchor at the canvas centre instead.
    const ImVec2 mouse = ImGui::IsMousePosValid() ? io.MousePos : m_origin + m_size * 0.5f;

    if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows))
    {
        m_hovered = !m_anyWindowHovered;
        if (m_config.zoomEnabled && !m_anyWindowHovered && io.MouseWheel != 0.0f)
        {
            m_scaleTarget = ImClamp(m_scaleTarget + io.MouseWheel / m_config.zoomDivisions,
                                    m_config.zoomMin, m_config.zoomMax);
            if (m_config.zoomSmoothness == 0.0f)
                zoomAt(mouse, m_scaleTarget);
        }
    }
    else
    {
        m_hovered = false;
    }

    if (m_config.zoomSmoothness != 0.0f)
    {
        const float eps = 0.015f / m_config.zoomSmoothness;
        if (std::fabs(m_scaleTarget - m_scale) >= eps)
        {
            zoomAt(mouse, m_scale + (m_scaleTarget - m_scale) / m_config.zoomSmoothness);
            if (std::fabs(m_scaleTarget - m_scale) < eps)
                zoomAt(mouse, m_scaleTarget);
        }
    }

    if (ImGui::IsKeyPressed(m_config.resetZoomKey, false))
        m_scaleTarget = m_config.defaultZoom;

    if (m_hovered && !m_anyItemActive && ImGui::IsMouseDragging(m_config.panButton, 0.0f))
        m_scroll += io.MouseDelta / m_scale;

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
    unsigned int base = dst->_CmdHeader.VtxOffset;
    for (const ImDrawCmd& cmd : src->CmdBuffer)
    {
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

    // Leave the host list as ImGui itself would: later primitives index from the last command's
    // offset. Where its reach ends before the last vertex, a fresh command starts after it.
    dst->_CmdHeader.VtxOffset = base;
    dst->_VtxCurrentIdx = (unsigned int)dst->VtxBuffer.Size - base;
    if (dst->_VtxCurrentIdx >= (1u << 16))
    {
        dst->_CmdHeader.VtxOffset = (unsigned int)dst->VtxBuffer.Size;
        dst->_VtxCurrentIdx = 0;
        dst->AddDrawCmd();
    }
    dst->_VtxWritePtr = dst->VtxBuffer.Data + dst->VtxBuffer.Size;
    dst->_IdxWritePtr = dst->IdxBuffer.Data + dst->IdxBuffer.Size;
}

} // namespace NodeGraph
