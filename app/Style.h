// The interface's look: Dear ImGui's dark theme with opaque windows. The theme's window, popup and
// collapsed title backgrounds are slightly transparent, which lets node text and links show
// through the Viewer, the file browser and every dialog that lies over the canvas.
#pragma once

#include <imgui.h>

namespace app
{

// The colours every window of the interface has as its background or title bar.
constexpr ImGuiCol kOpaqueColors[] = {ImGuiCol_WindowBg,     ImGuiCol_PopupBg,       ImGuiCol_MenuBarBg,
                                      ImGuiCol_TitleBg,      ImGuiCol_TitleBgActive, ImGuiCol_TitleBgCollapsed};

// Sets `style` to the dark theme with the colours above fully opaque.
void applyStyle(ImGuiStyle& style);

} // namespace app
