/*
 * Holds one pending question at a time and the callback that runs if it is agreed to. ask() only
 * records the path and callback; draw(), called each frame, opens the popup, shows it and passes
 * the choice to answer(), which clears the state before it runs the callback.
 */
#include "nodes/ReplaceQuestion.h"

#include <imgui.h>

#include <utility>

#include "core/ImageFile.h"
#include "core/PrintableText.h"

namespace nodes
{

namespace
{
const char* const kTitle = "Replace file?";
}

bool ReplaceQuestion::needed(const std::string& path)
{
    return !path.empty() && core::stampOf(path.c_str()).exists;
}

void ReplaceQuestion::ask(const std::string& path, std::function<void()> replace)
{
    m_path = path;
    m_replace = std::move(replace);
    m_open = true;
    // ImGui ties a popup to the window and ID stack where it is opened, so opening waits for
    // draw(), which also begins it there.
    m_openPopup = true;
}

void ReplaceQuestion::answer(bool replace)
{
    // The callback may ask again: take it out first.
    std::function<void()> then = std::move(m_replace);
    m_replace = nullptr;
    m_open = false;
    if (replace && then)
        then();
}

void ReplaceQuestion::draw(bool modal)
{
    if (!m_open)
        return;
    if (m_openPopup)
    {
        ImGui::OpenPopup(kTitle);
        m_openPopup = false;
    }
    if (modal)
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    const bool shown = modal ? ImGui::BeginPopupModal(kTitle, nullptr,
                                                      ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)
                             : ImGui::BeginPopup(kTitle);
    if (!shown)
    {
        // Closed from outside (a click beside the popup): that is no agreement.
        answer(false);
        return;
    }
    ImGui::Text("%s already exists. Replace it?", core::displayName(m_path).c_str());
    int chosen = -1;
    if (ImGui::Button("Replace"))
        chosen = 1;
    ImGui::SameLine();
    if (ImGui::Button("Cancel") || (modal && ImGui::IsKeyPressed(ImGuiKey_Escape, false)))
        chosen = 0;
    if (chosen >= 0)
        ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    // Answered only after EndPopup(), so the callback runs outside the popup and may call ask()
    // again.
    if (chosen >= 0)
        answer(chosen == 1);
}

} // namespace nodes
