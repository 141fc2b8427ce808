// Sink node "Save Image": writes the full-resolution image arriving on its input "Image" to a
// file, in the format the file's extension names, replacing the file atomically.
#pragma once

#include <memory>
#include <string>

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

    void draw() override;

    // The file to write; an empty path disables saving.
    void setPath(const std::string& path);
    const std::string& path() const { return m_path; }

    // JPEG quality, 1 to 100 (values beyond are clamped); other formats ignore it.
    void setQuality(int quality);
    int quality() const { return m_quality; }

    // Writes the input as it is now, without asking, even over an existing file. False (and the
    // reason in status()) when the input is not loaded, no path is set, or writing fails; an
    // existing file is then left as it was.
    bool save();

    // What the node shows about the last save: "Saved <name>", the reason it failed, or empty.
    const std::string& status() const { return m_status; }

private:
    // The node's own "Save" button: asks before replacing an existing file, once per path.
    void saveFromButton();

    std::string m_path;
    int m_quality = 92;
    std::string m_status;
    std::string m_confirmedPath;  // the path the person agreed to overwrite (or that we wrote)
    ReplaceQuestion m_replace;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // guards "Save As…" callbacks
};

} // namespace nodes
