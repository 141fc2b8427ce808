#include "nodes/PreviewImage.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <utility>

#include "core/Resample.h"
#include "nodes/GpuTexture.h"

namespace nodes
{

static_assert(sizeof(GLuint) == sizeof(uint32_t), "texture names are 32-bit");

namespace
{
PreviewImage::Hooks& hooks()
{
    static PreviewImage::Hooks installed;
    return installed;
}
} // namespace

void PreviewImage::setHooks(Hooks h) { hooks() = std::move(h); }

PreviewImage::PreviewImage()
{
    setTitle("Output");
    setStyle(NodeGraph::NodeStyle::blue());
    addIN<core::ImageBundle>("Image", core::ImageBundle(), 0, nullptr);
}

PreviewImage::~PreviewImage()
{
    if (m_hasTexture)
        glDeleteTextures(1, &m_texture);
}

void PreviewImage::createTexture(int w, int h, const uint8_t* pixels)
{
    m_texture = gpu::createTexture(w, h, pixels);
    m_hasTexture = true;
}

void PreviewImage::fail(const std::string& reason)
{
    if (m_hasTexture)
        glDeleteTextures(1, &m_texture);
    m_hasTexture = false;
    m_reduced = std::vector<uint8_t>();
    m_failure = "Preview failed: " + reason;
    std::fprintf(stderr, "Output: %s\n", m_failure.c_str());
}

void PreviewImage::upload(const core::ImageBundle& img, bool create)
{
    m_failure.clear();
    const core::ImageSize size =
        core::fitWithin(img.width, img.height, std::min(kMaxTextureSide, gpu::maxTextureSize()));
    const uint8_t* pixels = img.data;
    if (size.width != img.width || size.height != img.height)
    {
        try
        {
            m_reduced.resize((size_t)size.width * (size_t)size.height * 4);
        }
        catch (const std::bad_alloc&)
        {
            fail("out of memory reducing the image");
            return;
        }
        if (!core::downscaleArea(img.data, img.width, img.height, 4, m_reduced.data(), size.width,
                                      size.height))
        {
            fail("the image could not be reduced");
            return;
        }
        pixels = m_reduced.data();
    }
    else
    {
        m_reduced = std::vector<uint8_t>();
    }

    gpu::clearErrors();
    if (create)
    {
        createTexture(size.width, size.height, pixels);
    }
    else
    {
        glBindTexture(GL_TEXTURE_2D, m_texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.width, size.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
    {
        char what[64];
        std::snprintf(what, sizeof what, " uploading %d \u00d7 %d", size.width, size.height);
        fail(gpu::errorName(error) + what);
        return;
    }
    m_textureWidth = size.width;
    m_textureHeight = size.height;
}

void PreviewImage::draw()
{
    const core::ImageBundle img = getInVal<core::ImageBundle>("Image");
    // The upload reads width x height x 4 bytes: any other layout would be read past its end.
    const bool usable = img.loaded && img.channels == 4;

    // A refused image is not tried again: only a new one (another tag, or after a disconnect).
    const bool refused = !m_failure.empty() && img.uuid == m_uuid;
    if (usable && !m_hasTexture && !refused)
    {
        upload(img, true);
        m_uuid = img.uuid;
        m_width = img.width;
        m_height = img.height;
    }
    if (!usable)
    {
        if (m_hasTexture)
            glDeleteTextures(1, &m_texture);
        m_hasTexture = false;
        m_failure.clear();
        m_reduced = std::vector<uint8_t>();
    }
    if (usable && img.uuid != m_uuid)
    {
        // Only a live texture gets here: without one the image was just uploaded or refused.
        const bool sameSize = m_width == img.width && m_height == img.height;
        if (!sameSize)
        {
            glDeleteTextures(1, &m_texture);
            m_hasTexture = false;
        }
        upload(img, !sameSize);
        m_width = img.width;
        m_height = img.height;
        m_uuid = img.uuid;
    }
    if (m_hasTexture)
    {
        ImGui::Image((ImTextureID)(intptr_t)m_texture, displaySize(img.width, img.height), ImVec2(0.0f, 0.0f),
                     ImVec2(1.0f, 1.0f), ImVec4(1.0f, 1.0f, 1.0f, 1.0f), ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
        if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && hooks().showRequested)
            hooks().showRequested(*this);
    }
    else if (!m_failure.empty())
    {
        ImGui::TextUnformatted(m_failure.c_str());
    }
    // Here the input's pixels are readable: a window showing this Preview takes what it shows now.
    if (hooks().drawn)
        hooks().drawn(*this, img);
}

} // namespace nodes
