// Sink node "Output": shows the image on its input as an OpenGL texture, 256 units on the
// longer side. Needs the GL context of the window current in draw() and at destruction.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>

#include "ImageBundle.h"
#include "NodeEditor.h"
#include "PreviewSize.h"

class PreviewImage : public NodeGraph::BaseNode
{
public:
    PreviewImage();
    ~PreviewImage();

    void draw() override;

    // On-screen size of a w x h image: 256 on the longer side, the other side truncated.
    static ImVec2 displaySize(int w, int h)
    {
        const imagecore::Extent e = imagecore::previewDisplaySize(w, h);
        return ImVec2(e.w, e.h);
    }

    bool hasTexture() const { return m_hasTexture; }
    uint32_t texture() const { return m_texture; }

private:
    void createTexture(const ImageBundle& img);

    int32_t m_height = 0;
    int32_t m_width = 0;
    bool m_hasTexture = false;
    uint32_t m_texture = 0;
    std::string m_uuid;
};
