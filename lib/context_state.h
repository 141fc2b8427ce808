// context_state.h: what a Dear ImGui context is doing, for a host that draws frames only while
// something moves and lets its shortcuts wait while a field has the keyboard. Works on any
// context: the host's own, or an editor's canvas (NodeEditor::canvasState()), without the host
// reading Dear ImGui's internals.
#pragma once

#include <imgui.h>

namespace NodeGraph
{

struct ContextState
{
    // A widget is held: a slider dragged or typed into, a button pressed, a text field being edited.
    bool itemActive = false;
    // A text field has the keyboard (io.WantTextInput): typed keys are text, not shortcuts.
    bool wantsTextInput = false;
    // A mouse button or a named key is down: drags and key repeat go on without new events.
    bool inputHeld = false;
    // Seconds until the context saves its changed window settings (io.WantSaveIniSettings comes
    // up, in a frame), or negative when nothing waits to be saved.
    float settingsSaveIn = -1.0f;
};

// The state `ctx` was left in by its last frame; all clear for null. Does not change the current
// context.
ContextState contextState(const ImGuiContext* ctx);

} // namespace NodeGraph
