// Source node "Load Image": decodes one image file into a 4-channel record, once per node.
#pragma once

#include <string>

#include "ImageBundle.h"
#include "NodeEditor.h"

class LoadImage : public NodeGraph::BaseNode
{
public:
    // Reads the image path setting (imagePathSetting()).
    LoadImage();
    explicit LoadImage(std::string path);
    ~LoadImage();

    void draw() override;

    // Decodes path into node's record (node is a LoadImage*); on failure writes the decoder's
    // reason and "Failed to open <path>" to stderr and clears the record's tag.
    static void handle_upload_file_local(const std::string& path, void* node);

    // VARN_NODE_IMAGE when set and not empty, else the project's sample image.
    static std::string imagePathSetting();

    const ImageBundle& image() const { return m_image; }
    const std::string& path() const { return m_path; }

private:
    ImageBundle m_image;
    std::string m_path;
};
