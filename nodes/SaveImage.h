// Sink node "Save Image": writes the full-resolution image arriving on its input "Image" to a
// file, in the format the file's extension names, replacing the file atomically.
#pragma once

#include <memory>
#include <string>

#include "core/Engine.h"
#include "core/ImageBundle.h"
#include "NodeEditor.h"
#include "nodes/ReplaceQuestion.h"

namespace nodes
{

class SaveImage : public NodeGraph::BaseNode
{
public:
    SaveImage();
    explicit SaveImage(std::string path);
    ~SaveImage();

    void draw() override;

    // The file to write; an empty path disables saving.
    void setPath(const std::string& path);
    const std::string& path() const { return m_path; }

    // JPEG quality, 1 to 100 (values beyond are clamped); other formats ignore it.
    void setQuality(int quality);
    int quality() const { return m_quality; }

    // Every parameter of the Save Image kind (the file's format options among them), and setting
    // them all at once.
    core::Params params() const;
    void setParams(const core::Params& params);

    // Writes the input as it is now, at full resolution, without asking, even over an existing
    // file; an input from the engine is waited for when its full-size result is still being
    // computed. False (and the reason in status()) when the input is not loaded, no path is set,
    // or writing fails; an existing file is then left as it was.
    bool save();
    // A save under way from the node's buttons, waiting for a large full-size result.
    bool saving() const { return m_saving; }

    // What the node shows about the last save: "Saved <name>", the reason it failed, or empty.
    const std::string& status() const { return m_status; }

private:
    // The node's own "Save" button: asks before replacing an existing file, once per path.
    void saveFromButton();
    // Saves now when the result is ready, else starts computing it (progressSave goes on).
    void startSave();
    void progressSave();
    // Sets the engine node for an input from the engine (true), or gives it back.
    bool followInput(const core::ImageBundle& input);
    // Writes the engine's full-size result.
    bool write(const core::NodeState* state);
    bool saved();  // the status after a written file

    std::string m_path;
    int m_quality = 92;
    core::Params m_options;  // the kind's other parameters, at their defaults until set
    std::string m_status;
    std::string m_confirmedPath;  // the path the person agreed to overwrite (or that we wrote)
    ReplaceQuestion m_replace;
    bool m_onEngine = false;
    bool m_saving = false;
    float m_progress = 0.0f;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // guards "Save As…" callbacks
};

} // namespace nodes
