// Sink node "Output": shows the image on its input as an OpenGL texture, 256 units on the
// longer side. Needs the GL context of the window current in draw() and at destruction.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>

#include "ImageBundle.h"
#include "NodeEditor.h"

class PreviewImage : public NodeGraph::BaseNode
{
public:
    PreviewImage();
    ~PreviewImage();

    void draw() override;

    // On-screen size of a w x h image: 256 on the longer side, the other side truncated. Inline,
    // so the decoder fuzzer checks it without linking GL or ImGui.
    static ImVec2 displaySize(int w, int h)
    {
        // 0 / 0 has no size, and converting its NaN to int is undefined.
        if (w <= 0 || h <= 0)
            return ImVec2(0.0f, 0.0f);
        if (h < w)
        {
            const float ratio = (float)w / (float)h;
            return ImVec2(256.0f, (float)(int)(256.0 / (double)ratio));
        }
        return ImVec2((float)(int)((float)w * 256.0f / (float)h), 256.0f);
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
