#include "FramePacing.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "BackgroundWork.h"
#include "NodeEditor.h"

namespace app
{

namespace
{
bool anyInputHeld(const ImGuiContext& g)
{
    const ImGuiIO& io = g.IO;
    for (bool down : io.MouseDown)
        if (down)
            return true;
    for (int key = ImGuiKey_NamedKey_BEGIN; key < ImGuiKey_NamedKey_END; ++key)
        if (io.KeysData[key - ImGuiKey_KeysData_OFFSET].Down)
            return true;
    return false;
}
} // namespace

FrameActivity frameActivity(const NodeGraph::NodeEditor& editor)
{
    FrameActivity a;
    const NodeGraph::ContainedContext& canvas = editor.context();
    a.zoomMoving = canvas.scale() != canvas.scaleTarget();
    a.pendingWork = imagecore::pendingWork();
    a.nodes = (int)editor.nodes().size();
    const ImGuiContext* contexts[] = {ImGui::GetCurrentContext(), canvas.innerContext()};
    for (const ImGuiContext* g : contexts)
    {
        if (!g)
            continue;
        a.itemActive = a.itemActive || g->ActiveId != 0;
        a.textInput = a.textInput || g->IO.WantTextInput;
        a.inputHeld = a.inputHeld || anyInputHeld(*g);
    }
    return a;
}

int settleFrames(const FrameActivity& activity)
{
    return kSettleFrames + std::min(std::max(activity.nodes, 0), kMaxPropagationFrames);
}

bool inMotion(const FrameActivity& a)
{
    // A text field keeps its item active while it has the keyboard; its blink has a timer of its own.
    return a.zoomMoving || a.pendingWork > 0 || a.inputHeld || (a.itemActive && !a.textInput);
}

bool framesWanted(const FrameActivity& a, int framesSinceEvent)
{
    return inMotion(a) || framesSinceEvent < settleFrames(a);
}

int FramePacer::waitMs(double now) const
{
    if (framesWanted(m_last, m_framesSinceEvent))
        return 0;
    int wait = -1;
    if (!m_lateSettleDone)
        wait = std::max(1, (int)std::ceil((m_lastEvent + kLateSettleSeconds - now) * 1000.0));
    if (m_last.textInput)
        wait = wait < 0 ? kBlinkMs : std::min(wait, kBlinkMs);
    return wait;
}

void FramePacer::event(double now)
{
    m_framesSinceEvent = 0;
    m_lastEvent = now;
    m_lateSettleDone = false;
}

void FramePacer::timerExpired(double now)
{
    // Hover effects that waited need the toolkit's few settling frames; a cursor blink needs one.
    const int settle = settleFrames(m_last);
    if (!m_lateSettleDone && now >= m_lastEvent + kLateSettleSeconds)
    {
        m_lateSettleDone = true;
        m_framesSinceEvent = settle - kSettleFrames;
    }
    else
    {
        m_framesSinceEvent = std::min(m_framesSinceEvent, settle - 1);
    }
}

void FramePacer::frameDrawn(const FrameActivity& activity)
{
    // The frame in which motion ended was drawn from the state before its last step (the canvas
    // zooms after compositing, a finished job's result shows in the next frame): settle once more.
    if (inMotion(m_last) && !inMotion(activity))
        m_framesSinceEvent = std::min(m_framesSinceEvent, settleFrames(activity) - kSettleFrames);
    m_last = activity;
    if (m_framesSinceEvent < (1 << 30))
        ++m_framesSinceEvent;
}

} // namespace app
