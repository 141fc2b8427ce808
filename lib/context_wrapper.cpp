#define IMGUI_DEFINE_MATH_OPERATORS
#include "context_wrapper.h"

#include <imgui_internal.h>

#include <cmath>
#include <cstring>

#include "ng_assert.h"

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
        ImGui::Begin("viewport_container", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground);
        ImGui::PopStyleVar();
    }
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
    const int vtxStart = dst->VtxBuffer.Size;
    const int idxStart = dst->IdxBuffer.Size;

    dst->VtxBuffer.resize(vtxStart + src->VtxBuffer.Size);
    dst->IdxBuffer.resize(idxStart + src->IdxBuffer.Size);
    dst->CmdBuffer.reserve(dst->CmdBuffer.Size + src->CmdBuffer.Size);
    dst->_VtxWritePtr = dst->VtxBuffer.Data + vtxStart;
    dst->_IdxWritePtr = dst->IdxBuffer.Data + idxStart;

    for (const ImDrawVert& v : src->VtxBuffer)
    {
        ImDrawVert out = v;
        out.pos = ImVec2(v.pos.x * scale + origin.x, v.pos.y * scale + origin.y);
        *dst->_VtxWritePtr++ = out;
    }
    for (ImDrawIdx idx : src->IdxBuffer)
        *dst->_IdxWritePtr++ = (ImDrawIdx)(idx + vtxStart);

    for (const ImDrawCmd& cmd : src->CmdBuffer)
    {
        NG_ASSERT(cmd.VtxOffset == 0);
        ImDrawCmd out;
        out.ClipRect = ImVec4(cmd.ClipRect.x * scale + origin.x, cmd.ClipRect.y * scale + origin.y,
                              cmd.ClipRect.z * scale + origin.x, cmd.ClipRect.w * scale + origin.y);
        out.TextureId = cmd.TextureId;
        out.VtxOffset = 0;
        out.IdxOffset = cmd.IdxOffset + idxStart;
        out.ElemCount = cmd.ElemCount;
        out.UserCallback = cmd.UserCallback;
        out.UserCallbackData = cmd.UserCallbackData;
        dst->CmdBuffer.push_back(out);
    }

    dst->_VtxCurrentIdx += src->VtxBuffer.Size;
    dst->_VtxWritePtr = dst->VtxBuffer.Data + dst->VtxBuffer.Size;
    dst->_IdxWritePtr = dst->IdxBuffer.Data + dst->IdxBuffer.Size;
}

} // namespace NodeGraph
