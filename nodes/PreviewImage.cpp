#include "PreviewImage.h"

#include <GL/gl.h>

#include <cstdint>

#include "ImageViewer.h"

static_assert(sizeof(GLuint) == sizeof(uint32_t), "texture names are 32-bit");

PreviewImage::PreviewImage()
{
    setTitle("Output");
    setStyle(NodeGraph::NodeStyle::blue());
    addIN<ImageBundle>("Image", ImageBundle(), 0, nullptr);
}

PreviewImage::~PreviewImage()
{
    imageViewer().forget(this);
    if (m_hasTexture)
        glDeleteTextures(1, &m_texture);
}

void PreviewImage::createTexture(const ImageBundle& img)
{
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, img.data);
    m_texture = t;
}

void PreviewImage::draw()
{
    const ImageBundle img = getInVal<ImageBundle>("Image");
    // The upload reads width x height x 4 bytes: any other layout would be read past its end.
    const bool usable = img.loaded && img.channels == 4;

    if (usable && !m_hasTexture)
    {
        createTexture(img);
        m_uuid = img.uuid;
        m_hasTexture = true;
        m_width = img.width;
        m_height = img.height;
    }
    if (!usable && m_hasTexture)
    {
        glDeleteTextures(1, &m_texture);
        m_hasTexture = false;
    }
    if (usable && img.uuid != m_uuid)
    {
        if (m_width == img.width && m_height == img.height)
        {
            glBindTexture(GL_TEXTURE_2D, m_texture);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, img.width, img.height, GL_RGBA, GL_UNSIGNED_BYTE, img.data);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        else
        {
            glDeleteTextures(1, &m_texture);
            createTexture(img);
        }
        m_width = img.width;
        m_height = img.height;
        m_uuid = img.uuid;
    }
    if (m_hasTexture)
    {
        ImGui::Image((ImTextureID)(intptr_t)m_texture, displaySize(img.width, img.height), ImVec2(0.0f, 0.0f),
                     ImVec2(1.0f, 1.0f), ImVec4(1.0f, 1.0f, 1.0f, 1.0f), ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
        if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
            imageViewer().show(this);
    }
    // Here the input's pixels are readable: the viewer takes what it shows of them now.
    imageViewer().feed(this, img, m_hasTexture ? m_texture : 0, m_width, m_height);
}
