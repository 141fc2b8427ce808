#include "nodes/SaveImage.h"

#include <imgui.h>

#include <algorithm>
#include <utility>

#include "core/ImageFile.h"
#include "core/ImageWrite.h"
#include "core/PrintableText.h"
#include "nodes/FileRequest.h"

namespace nodes
{

SaveImage::SaveImage() : SaveImage(std::string()) {}

SaveImage::SaveImage(std::string path) : m_path(std::move(path)), m_quality(core::kDefaultJpegQuality)
{
    setTitle("Save Image");
    setStyle(NodeGraph::NodeStyle::blue());
    addIN<core::ImageBundle>("Image", core::ImageBundle(), 0, nullptr);
}

void SaveImage::setPath(const std::string& path)
{
    if (path != m_path)
        m_status.clear();
    m_path = path;
}

void SaveImage::setQuality(int quality) { m_quality = std::clamp(quality, 1, 100); }

bool SaveImage::save()
{
    const core::ImageBundle img = getInVal<core::ImageBundle>("Image");
    if (m_path.empty())
    {
        m_status = "no file chosen";
        return false;
    }
    if (!img.loaded || !img.data)
    {
        m_status = "no image on the input";
        return false;
    }
    std::string error;
    if (!core::saveImage(m_path, img.data, img.width, img.height, img.channels, m_quality, &error))
    {
        m_status = core::printableText(error);
        return false;
    }
    m_status = "Saved " + core::displayName(m_path);
    m_confirmedPath = m_path;  // our own file now: saving again does not ask
    return true;
}

void SaveImage::saveFromButton()
{
    if (m_confirmedPath != m_path && ReplaceQuestion::needed(m_path))
    {
        m_replace.ask(m_path, [this] { save(); });
        return;
    }
    save();
}

void SaveImage::draw()
{
    const core::ImageBundle img = getInVal<core::ImageBundle>("Image");
    ImGui::TextUnformatted(m_path.empty() ? "No file chosen" : core::displayName(m_path).c_str());
    if (core::saveFormatOf(m_path) == core::SaveFormat::Jpeg)
    {
        ImGui::SetNextItemWidth(100.0f);
        int quality = m_quality;
        if (ImGui::SliderInt("Quality", &quality, 1, 100, "%d", ImGuiSliderFlags_AlwaysClamp))
            setQuality(quality);
    }
    if (ImGui::Button("Save As\xE2\x80\xA6"))
    {
        filerequest::Request request;
        request.kind = filerequest::Kind::SaveImage;
        request.current = m_path;
        request.chosen = filerequest::guard(m_alive, [this](const std::string& chosen) {
            setPath(chosen);
            // Choosing a file in the browser's save mode is not yet agreeing to replace it.
        });
        filerequest::post(std::move(request));
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(!img.loaded || m_path.empty());
    if (ImGui::Button("Save"))
        saveFromButton();
    ImGui::EndDisabled();
    if (!m_status.empty())
        ImGui::TextUnformatted(m_status.c_str());

    m_replace.draw(false);
}

} // namespace nodes
