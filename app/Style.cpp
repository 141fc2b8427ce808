/*
 * Loads the dark theme first, because it would overwrite the alphas.
 */
#include "app/Style.h"

namespace app
{

void applyStyle(ImGuiStyle& style)
{
    ImGui::StyleColorsDark(&style);
    for (ImGuiCol c : kOpaqueColors)
        style.Colors[c].w = 1.0f;
}

} // namespace app
