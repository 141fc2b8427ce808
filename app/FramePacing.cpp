#include "app/FramePacing.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "core/BackgroundWork.h"
#include "NodeEditor.h"

namespace app
{

FrameActivity frameActivity(const NodeGraph::NodeEditor& editor)
{
    FrameActivity a;
    a.animating = editor.animating();
    a.interacting = editor.interacting();
    a.pendingWork = core::pendingWork();
    const NodeGraph::ContextState host = NodeGraph::contextState(ImGui::GetCurrentContext());
    const NodeGraph::ContextState canvas = editor.canvasState();
    a.itemActive = host.itemActive || canvas.itemActive;
    a.textInput = host.wantsTextInput || canvas.wantsTextInput;
    a.inputHeld = host.inputHeld || canvas.inputHeld;
    // A changed layout is saved IniSavingRate seconds later, in a frame (by Dear ImGui itself, or
    // by the shell when io.WantSaveIniSettings comes up): one must come by then.
    a.settingsSaveIn = host.settingsSaveIn;
    return a;
}

bool inMotion(const FrameActivity& a)
{
    // A text field keeps its item active while it has the keyboard; its blink has a timer of its own.
    return a.animating || a.interacting || a.pendingWork > 0 || a.inputHeld || (a.itemActive && !a.textInput);
}

bool framesWanted(const FrameActivity& a, int framesSinceEvent)
{
    return inMotion(a) || framesSinceEvent < kSettleFrames;
}

namespace
{
// The sooner of two waits in milliseconds, negative meaning none.
int sooner(int a, int b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); }

int ms(double seconds) { return std::max(1, (int)std::ceil(seconds * 1000.0)); }
} // namespace

int FramePacer::waitMs(double now, double secondsUntilTimer) const
{
    if (framesWanted(m_last, m_framesSinceEvent) || now < m_lastEvent + kSettleSeconds)
        return 0;
    int wait = -1;
    if (!m_lateSettleDone)
        wait = ms(m_lastEvent + kLateSettleSeconds - now);
    if (m_last.textInput)
        wait = sooner(wait, kBlinkMs);
    if (secondsUntilTimer >= 0.0)
        wait = sooner(wait, ms(secondsUntilTimer));
    if (m_last.settingsSaveIn >= 0.0f && m_lastFrame >= 0.0)
        wait = sooner(wait, ms(m_lastFrame + m_last.settingsSaveIn - now));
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
    if (!m_lateSettleDone && now >= m_lastEvent + kLateSettleSeconds)
    {
        m_lateSettleDone = true;
        m_framesSinceEvent = 0;
    }
    else
    {
        m_framesSinceEvent = std::min(m_framesSinceEvent, kSettleFrames - 1);
    }
}

void FramePacer::frameDrawn(const FrameActivity& activity, double now)
{
    m_lastFrame = now;
    // The frame in which motion ended was drawn from the state before its last step (the canvas
    // zooms after compositing, a finished job's result shows in the next frame): settle once more.
    if (inMotion(m_last) && !inMotion(activity))
        m_framesSinceEvent = 0;
    m_last = activity;
    if (m_framesSinceEvent < (1 << 30))
        ++m_framesSinceEvent;
}

} // namespace app
