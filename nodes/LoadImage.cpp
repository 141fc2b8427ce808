#include "LoadImage.h"

#include <imgui.h>
#include <stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "ImageFile.h"
#include "uuid.h"

#ifndef VARN_SAMPLE_IMAGE
#error "VARN_SAMPLE_IMAGE must name the sample image (set by nodes/CMakeLists.txt)"
#endif

std::string LoadImage::imagePathSetting()
{
    const char* env = std::getenv("VARN_NODE_IMAGE");
    if (env && *env)
        return env;
#ifdef VARN_INSTALLED_SAMPLE_IMAGE
    // Prefer the source tree while it exists, so a build never picks up a stale installed copy.
    if (FILE* f = std::fopen(VARN_SAMPLE_IMAGE, "rb"))
    {
        std::fclose(f);
        return VARN_SAMPLE_IMAGE;
    }
    if (FILE* f = std::fopen(VARN_INSTALLED_SAMPLE_IMAGE, "rb"))
    {
        std::fclose(f);
        return VARN_INSTALLED_SAMPLE_IMAGE;
    }
#endif
    return VARN_SAMPLE_IMAGE;
}

LoadImage::LoadImage() : LoadImage(imagePathSetting()) {}

LoadImage::LoadImage(std::string path) : m_path(std::move(path))
{
    setTitle("Load Image");
    setStyle(NodeGraph::NodeStyle::brown());
    addOUT_uid<ImageBundle>("Image", "Image", 0, nullptr)->behaviour([this] { return m_image; });
}

LoadImage::~LoadImage()
{
    if (m_image.loaded)
        stbi_image_free(m_image.data);
}

void LoadImage::draw()
{
    if (m_image.uuid.empty())
        handle_upload_file_local(m_path, this);
    if (!m_image.uuid.empty())
    {
        m_image.loaded = true;
        ImGui::Text("File Loaded");
    }
    else
    {
        ImGui::Text("No image loaded");
    }
}

void LoadImage::handle_upload_file_local(const std::string& path, void* node)
{
    LoadImage* self = static_cast<LoadImage*>(node);
    const imagefile::Decoded d = imagefile::load(path.c_str());
    if (!d.pixels)
    {
        std::fprintf(stderr, "%s\nFailed to open %s\n", d.reason.c_str(), path.c_str());
        self->m_image.uuid.clear();
        return;
    }
    // Called again on a loaded node (only possible from outside draw), the old pixels must go.
    if (self->m_image.loaded)
        stbi_image_free(self->m_image.data);
    self->m_image.uuid = uuid::generate_uuid_v4();
    self->m_image.width = d.width;
    self->m_image.height = d.height;
    self->m_image.channels = 4;
    self->m_image.data = d.pixels;
    self->m_image.loaded = true;
}
