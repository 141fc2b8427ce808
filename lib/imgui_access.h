// imgui_access.h: every use of Dear ImGui internals by the editor library, in one place.
//
// The canvas needs a few things that Dear ImGui has no public call for: the trail of input events
// the host processed this frame and the inner context's input queue, the draw list's running
// vertex state, and two item switches (skip, disable) for nodes that must not lay out or take
// input. A Dear ImGui upgrade is a change to this file only; the check below says which versions
// these fields were checked against.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#if !defined(IMGUI_VERSION_NUM) || IMGUI_VERSION_NUM < 19000 || IMGUI_VERSION_NUM >= 19100
#error "lib/imgui_access.h was written against Dear ImGui 1.90.x: check these internals against the new version"
#endif

namespace NodeGraph
{
namespace ImGuiAccess
{

// Input events the context applied in its last NewFrame(), in order.
inline const ImVector<ImGuiInputEvent>& InputEventsTrail(const ImGuiContext* ctx) { return ctx->InputEventsTrail; }
// Input events waiting for the context's next NewFrame().
inline ImVector<ImGuiInputEvent>& InputEventsQueue(ImGuiContext* ctx) { return ctx->InputEventsQueue; }

// The context's IO, its active widget (0 for none) and the seconds left before it saves changed
// settings (0 or less: nothing to save), for contexts other than the current one.
inline const ImGuiIO& IO(const ImGuiContext* ctx) { return ctx->IO; }
inline ImGuiID ActiveId(const ImGuiContext* ctx) { return ctx->ActiveId; }
inline float SettingsDirtyTimer(const ImGuiContext* ctx) { return ctx->SettingsDirtyTimer; }

// Whether a window is being built in the current context (queries between frames have none).
inline bool HasCurrentWindow() { return ImGui::GetCurrentContext()->CurrentWindow != nullptr; }

// While set, every widget of the current window returns at once: no layout, no drawing, no
// input. Code around the widgets still runs. Returns the previous value for RestoreSkipItems.
inline bool SkipItems()
{
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const bool previous = window->SkipItems;
    window->SkipItems = true;
    return previous;
}
inline void RestoreSkipItems(bool previous) { ImGui::GetCurrentWindow()->SkipItems = previous; }

// Items submitted in between take no hover, click or keyboard input; they look the same.
inline void PushNoInput() { ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true); }
inline void PopNoInput() { ImGui::PopItemFlag(); }

// The top of the current window's ID stack (what PushID and GetID combine with), and pushing an
// ID as it is: PushID(p) pushes GetID(p).
inline ImGuiID IdSeed() { return ImGui::GetCurrentWindow()->IDStack.back(); }
inline void PushId(ImGuiID id) { ImGui::PushOverrideID(id); }

// The vertex offset of the command being recorded, and the index of the next vertex relative to
// it: what later primitives index from.
inline unsigned int CurrentVtxOffset(const ImDrawList* list) { return list->_CmdHeader.VtxOffset; }
inline void SetVertexState(ImDrawList* list, unsigned int vtxOffset)
{
    list->_CmdHeader.VtxOffset = vtxOffset;
    list->_VtxCurrentIdx = (unsigned int)list->VtxBuffer.Size - vtxOffset;
}
// Points the list's write positions after the last vertex and index it holds.
inline void SyncWritePointers(ImDrawList* list)
{
    list->_VtxWritePtr = list->VtxBuffer.Data + list->VtxBuffer.Size;
    list->_IdxWritePtr = list->IdxBuffer.Data + list->IdxBuffer.Size;
}

// What a draw list strokes with: its shared data (white pixel, line textures), the width of its
// anti-aliased fringe, and the approximate reciprocal square root AddPolyline normalises with.
inline ImDrawListSharedData* SharedData(const ImDrawList* list) { return list->_Data; }
inline float FringeScale(const ImDrawList* list) { return list->_FringeScale; }
inline ImVec2 WhitePixelUv(const ImDrawListSharedData* data) { return data->TexUvWhitePixel; }
inline ImVec4 LineUv(const ImDrawListSharedData* data, int width) { return data->TexUvLines[width]; }
constexpr int LineTextureWidths = IM_DRAWLIST_TEX_LINES_WIDTH_MAX;
inline float Rsqrt(float x) { return ImRsqrt(x); }
// Empties a list of one's own for a new use, with these flags and fringe, clipped to nothing less
// than the whole screen.
inline void ResetList(ImDrawList* list, ImDrawListFlags flags, float fringe)
{
    list->_ResetForNewFrame();
    list->Flags = flags;
    list->_FringeScale = fringe;
    list->PushClipRectFullScreen();
}

// A point of the cubic Bezier curve p0..p3 at t.
inline ImVec2 BezierPoint(ImVec2 p0, ImVec2 p1, ImVec2 p2, ImVec2 p3, float t) { return ImBezierCubicCalc(p0, p1, p2, p3, t); }

// A section type of the current context's settings file: read back by name, written by writeAll.
// Registered once per context (a second call for the type is ignored); call before the file is read.
// The library has one such type: the functions are kept in one place for every context.
inline void AddSettingsType(const char* type, void* (*readOpen)(const char* name),
                            void (*readLine)(void* entry, const char* line), void (*writeAll)(ImGuiTextBuffer* out))
{
    if (ImGui::FindSettingsHandler(type))
        return;
    // Dear ImGui copies the handler; the functions are reached through its user data.
    struct Fns
    {
        void* (*readOpen)(const char*);
        void (*readLine)(void*, const char*);
        void (*writeAll)(ImGuiTextBuffer*);
    };
    static Fns fns;
    fns = Fns{readOpen, readLine, writeAll};
    ImGuiSettingsHandler h;
    h.TypeName = type;
    h.TypeHash = ImHashStr(type);
    h.UserData = &fns;
    h.ReadOpenFn = [](ImGuiContext*, ImGuiSettingsHandler* self, const char* name) {
        return static_cast<Fns*>(self->UserData)->readOpen(name);
    };
    h.ReadLineFn = [](ImGuiContext*, ImGuiSettingsHandler* self, void* entry, const char* line) {
        static_cast<Fns*>(self->UserData)->readLine(entry, line);
    };
    h.WriteAllFn = [](ImGuiContext*, ImGuiSettingsHandler* self, ImGuiTextBuffer* out) {
        static_cast<Fns*>(self->UserData)->writeAll(out);
    };
    ImGui::AddSettingsHandler(&h);
}
inline bool HasSettingsType(const char* type) { return ImGui::FindSettingsHandler(type) != nullptr; }
// Asks the current context to save its settings soon (io.WantSaveIniSettings when it does).
inline void MarkSettingsChanged() { ImGui::MarkIniSettingsDirty(); }

} // namespace ImGuiAccess
} // namespace NodeGraph
