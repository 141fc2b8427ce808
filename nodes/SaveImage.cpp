/*
 * Writes the image on the node's input to a file, either straight from the input's pixels or, for
 * an input from the engine, from a full-size result of a node kept there. save() waits for that
 * result; the buttons go through saveFromButton() and startSave() to progressSave(), which draw()
 * repeats each frame until the engine is no longer busy. Both engine routes end in write().
 * followInput() has to run first, because it sets m_onEngine and hands the engine the current
 * parameters.
 */
#include "nodes/SaveImage.h"

#include <imgui.h>

#include <algorithm>
#include <utility>

#include "core/ImageFile.h"
#include "core/ImageWrite.h"
#include "core/PrintableText.h"
#include "core/codecs/Codecs.h"
#include "nodes/FileRequest.h"
#include "nodes/NodeEngine.h"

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
    // Setting the same path again keeps the last status. m_confirmedPath is left alone: it is
    // compared with m_path at the next button save, so a different path needs a new agreement.
    if (path != m_path)
        m_status.clear();
    m_path = path;
}

void SaveImage::setQuality(int quality) { m_quality = std::clamp(quality, 1, 100); }

SaveImage::~SaveImage()
{
    if (m_onEngine)
        engine().removeNode(uid());
}

core::Params SaveImage::params() const
{
    // m_options has no kind until setParams() is called, hence the defaults. Path and quality are
    // then written over whatever it holds, since m_path and m_quality are the current values.
    core::Params p = m_options.kind ? m_options : core::defaultParams(core::saveImageKind());
    p.values[size_t(p.kind->paramIndex("path"))] = m_path;
    p.values[size_t(p.kind->paramIndex("quality"))] = int64_t(m_quality);
    return p;
}

void SaveImage::setParams(const core::Params& params)
{
    if (params.kind != &core::saveImageKind())
        return;
    m_options = params;
    setPath(params.text("path"));
    setQuality(int(params.integer("quality")));
}

bool SaveImage::followInput(const core::ImageBundle& input)
{
    const bool fromEngine = input.engineNode != 0;
    if (fromEngine)
        engine().setNode(uid(), core::saveImageKind(), params(),
                         {core::EngineInput{input.engineNode, input.engineOutput}});
    else if (m_onEngine)
    {
        engine().removeNode(uid());
        // The awaited result goes with the engine node, so a save under way ends here; otherwise
        // draw() would go on pulling for it.
        m_saving = false;
    }
    m_onEngine = fromEngine;
    return fromEngine;
}

bool SaveImage::save()
{
    const core::ImageBundle img = getInVal<core::ImageBundle>("Image");
    const bool fromEngine = followInput(img);
    if (m_path.empty())
    {
        m_status = "no file chosen";
        return false;
    }
    if (fromEngine)
        return write(engine().finish(uid(), core::Want::Full));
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
    return saved();
}

bool SaveImage::write(const core::NodeState* state)
{
    // The full-size result is not kept once written: a large one is hundreds of megabytes.
    const core::ImagePtr image = state && !state->outputs.empty() ? state->outputs[0] : nullptr;
    engine().want(uid(), core::Want::Nothing);
    // Cleared before the checks below, so a failed save ends too instead of being tried again
    // every frame.
    m_saving = false;
    if (m_path.empty())
    {
        m_status = "no file chosen";
        return false;
    }
    if (!image)
    {
        m_status = state && !state->error.empty() ? core::printableText(state->error) : "no image on the input";
        return false;
    }
    std::string error;
    const core::Params p = params();
    if (!core::writeImageFile(m_path, *image, core::saveOptionsFrom(p), &error))
    {
        m_status = core::printableText(error);
        return false;
    }
    return saved();
}

bool SaveImage::saved()
{
    m_status = "Saved " + core::displayName(m_path);
    m_confirmedPath = m_path;  // our own file now: saving again does not ask
    return true;
}

void SaveImage::saveFromButton()
{
    // With "a.png" just written, a second Save goes ahead without asking; after changing to an
    // existing "b.png" the paths differ and the question opens.
    if (m_confirmedPath != m_path && ReplaceQuestion::needed(m_path))
    {
        m_replace.ask(m_path, [this] {
            m_confirmedPath = m_path;
            startSave();
        });
        return;
    }
    startSave();
}

void SaveImage::startSave()
{
    if (!m_onEngine)
    {
        save();
        return;
    }
    // The full-size result is computed in the background when it is large; the file is written
    // in the frame it is ready.
    m_saving = true;
    m_status.clear();
    // Called at once so that a result already there is written in this frame; a busy one is picked
    // up by the following draw() calls.
    progressSave();
}

void SaveImage::progressSave()
{
    const core::NodeState* state = engine().pull(uid(), core::Want::Full);
    // A null state is not waited for: it falls through to write(), which reports that there is no
    // image.
    if (state && state->busy)
    {
        m_progress = state->progress;
        return;
    }
    write(state);
}

void SaveImage::draw()
{
    const core::ImageBundle img = getInVal<core::ImageBundle>("Image");
    // Comes before progressSave(), so a disconnected input has already cleared m_saving and a
    // changed parameter has reached the engine before the result is pulled.
    followInput(img);
    if (m_saving)
        progressSave();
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
            // Written at once; replacing a file that exists is asked first (choosing it in the
            // browser is not yet agreeing to that).
            saveFromButton();
        });
        filerequest::post(std::move(request));
    }
    ImGui::SameLine();
    // Disabled during a save as well, so the button cannot start a second one while the first
    // waits.
    ImGui::BeginDisabled(!img.loaded || m_path.empty() || m_saving);
    if (ImGui::Button("Save"))
        saveFromButton();
    ImGui::EndDisabled();
    if (m_saving)
        ImGui::ProgressBar(m_progress, ImVec2(100.0f, 0.0f));
    else if (!m_status.empty())
        ImGui::TextUnformatted(m_status.c_str());

    m_replace.draw(false);
}

} // namespace nodes
