/*
 * Reads a context's fields straight into a snapshot, so the context need not be current.
 */
#include "context_state.h"

#include "imgui_access.h"

namespace NodeGraph
{

ContextState contextState(const ImGuiContext* ctx)
{
    ContextState s;
    if (!ctx)
        return s;
    const ImGuiIO& io = ImGuiAccess::IO(ctx);
    s.itemActive = ImGuiAccess::ActiveId(ctx) != 0;
    s.wantsTextInput = io.WantTextInput;
    for (bool down : io.MouseDown)
        s.inputHeld = s.inputHeld || down;
    // The body assigns rather than ors, so the !s.inputHeld condition also keeps a held mouse
    // button from being overwritten.
    for (int key = ImGuiKey_NamedKey_BEGIN; key < ImGuiKey_NamedKey_END && !s.inputHeld; ++key)
        s.inputHeld = io.KeysData[key - ImGuiKey_KeysData_OFFSET].Down;
    const float timer = ImGuiAccess::SettingsDirtyTimer(ctx);
    // A timer at 0 leaves the default -1, which means nothing is pending.
    if (timer > 0.0f)
        s.settingsSaveIn = timer;
    return s;
}

} // namespace NodeGraph
