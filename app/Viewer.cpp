#include "app/Viewer.h"

#include "NodeEditor.h"
#include "nodes/GpuTexture.h"
#include "nodes/PreviewImage.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace app
{


//-----------------------------------------------------------------------------
// [SECTION] ViewerTransform
//-----------------------------------------------------------------------------

void ViewerTransform::fit(ImVec2 view, int width, int height)
{
    if (width <= 0 || height <= 0 || view.x <= 0.0f || view.y <= 0.0f)
        return;
    zoom = std::min(view.x / (float)width, view.y / (float)height);
    offset = ImVec2((view.x - width * zoom) * 0.5f, (view.y - height * zoom) * 0.5f);
}

void ViewerTransform::actualSize(ImVec2 view, int width, int height)
{
    zoom = 1.0f;
    offset = ImVec2(std::floor((view.x - (float)width) * 0.5f), std::floor((view.y - (float)height) * 0.5f));
}

void ViewerTransform::zoomAt(ImVec2 at, float factor)
{
    // Between 1/64 and 64 screen pixels per image pixel: beyond that nothing useful is shown.
    const float next = std::clamp(zoom * factor, 1.0f / 64.0f, 64.0f);
    const ImVec2 p = toImage(at);
    zoom = next;
    offset = ImVec2(at.x - p.x * zoom, at.y - p.y * zoom);
}

ImVec2 ViewerTransform::toImage(ImVec2 view) const
{
    return ImVec2((view.x - offset.x) / zoom, (view.y - offset.y) / zoom);
}

ImVec2 ViewerTransform::toView(ImVec2 image) const
{
    return ImVec2(offset.x + image.x * zoom, offset.y + image.y * zoom);
}

//-----------------------------------------------------------------------------
// [SECTION] Viewer
//-----------------------------------------------------------------------------

namespace
{
const Viewer* attachedViewer = nullptr;  // whose hooks the Previews have
} // namespace

Viewer::~Viewer()
{
    detach();
    releaseTexture();
}

void Viewer::attach(NodeGraph::NodeEditor& editor)
{
    nodes::PreviewImage::Hooks hooks;
    hooks.showRequested = [this, &editor](nodes::PreviewImage& preview) {
        const auto it = editor.nodes().find(preview.uid());
        if (it != editor.nodes().end() && it->second.get() == &preview)
            show(it->second);
    };
    hooks.drawn = [this](nodes::PreviewImage& preview, const core::ImageBundle& img) {
        feed(&preview, img, preview.hasTexture() ? preview.texture() : 0, preview.textureWidth(),
             preview.textureHeight());
    };
    // Fitted to the window the Preview's display-sized picture is enough; at 1:1 or zoomed in,
    // every pixel.
    hooks.wantsFullSize = [this](const nodes::PreviewImage& preview) { return &preview == m_source && !m_fit; };
    nodes::PreviewImage::setHooks(std::move(hooks));
    attachedViewer = this;
}

void Viewer::detach()
{
    if (attachedViewer != this)
        return;
    nodes::PreviewImage::setHooks({});
    attachedViewer = nullptr;
}

void Viewer::show(const std::shared_ptr<NodeGraph::BaseNode>& source)
{
    if (source.get() != m_source)
    {
        m_texture = 0;
        m_width = m_height = 0;
        m_hasPixel = false;
        m_hoverX = m_hoverY = -1;
    }
    m_source = source.get();
    m_sourceNode = source;
    m_fit = true;
    m_fitPending = true;
    m_focusNext = true;
}

void Viewer::close()
{
    m_source = nullptr;
    m_sourceNode.reset();
    m_texture = 0;
    m_hasPixel = false;
    releaseTexture();
}

void Viewer::releaseTexture()
{
    if (m_ownTexture)
    {
        GLuint t = m_ownTexture;
        glDeleteTextures(1, &t);
    }
    m_ownTexture = 0;
    m_ownWidth = m_ownHeight = 0;
    m_ownUuid.clear();
}

void Viewer::hover(int x, int y)
{
    m_hoverX = x;
    m_hoverY = y;
}

void Viewer::feed(const void* source, const core::ImageBundle& img, uint32_t texture, int textureWidth,
                       int textureHeight)
{
    // A node made where a deleted one lay is another node.
    if (source != m_source || !m_source || m_sourceNode.expired())
        return;
    const bool usable = img.loaded && img.data && img.channels == 4 && texture != 0;
    if (!usable)
    {
        m_texture = 0;
        m_width = m_height = 0;
        m_hasPixel = false;
        releaseTexture();
        return;
    }
    if (img.width != m_width || img.height != m_height)
        m_fitPending = m_fit;
    m_width = img.width;
    m_height = img.height;
    m_texture = texture;
    if (textureWidth == img.width && textureHeight == img.height)
    {
        releaseTexture();  // the source's texture has every pixel
    }
    else if (img.uuid != m_ownUuid || !m_ownTexture)
    {
        const int maxSize = nodes::gpu::maxTextureSize();
        if (img.width <= maxSize && img.height <= maxSize)
        {
            // Shown in sRGB, like the Preview's texture.
            std::vector<uint8_t> converted;
            const uint8_t* pixels = nodes::gpu::displayPixels(img.metadata.get(), img.data,
                                                              (size_t)img.width * (size_t)img.height, converted);
            nodes::gpu::clearErrors();
            if (!m_ownTexture || m_ownWidth != img.width || m_ownHeight != img.height)
            {
                releaseTexture();
                // Nearest when enlarged: at 1:1 and closer a person looks at single pixels.
                m_ownTexture = nodes::gpu::createTexture(img.width, img.height, pixels, true);
                m_ownWidth = img.width;
                m_ownHeight = img.height;
            }
            else
            {
                glBindTexture(GL_TEXTURE_2D, m_ownTexture);
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, img.width, img.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
            }
            glBindTexture(GL_TEXTURE_2D, 0);
            // A failed upload leaves the source's reduced texture on show rather than a black one.
            if (glGetError() != GL_NO_ERROR)
                releaseTexture();
            else
                m_ownUuid = img.uuid;
        }
        else
        {
            releaseTexture();  // larger than any texture: the source's reduced one it is
        }
    }
    // The pixel values come from the record, read here while its pixels are valid.
    m_hasPixel = m_hoverX >= 0 && m_hoverY >= 0 && m_hoverX < img.width && m_hoverY < img.height;
    if (m_hasPixel)
    {
        m_pixelX = m_hoverX;
        m_pixelY = m_hoverY;
        const uint8_t* p = img.data + ((size_t)m_hoverY * img.width + m_hoverX) * 4;
        std::copy(p, p + 4, m_pixel);
    }
}

void Viewer::draw()
{
    if (m_source && m_sourceNode.expired())
        close();  // its Preview is gone
    if (!m_source)
        return;
    bool open = true;
    ImGui::SetNextWindowSize(ImVec2(800.0f, 600.0f), ImGuiCond_FirstUseEver);
    if (m_focusNext)
    {
        ImGui::SetNextWindowFocus();
        m_focusNext = false;
    }
    const bool visible = ImGui::Begin("Viewer", &open, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    if (visible)
    {
        const bool fitNow = ImGui::Button("Fit");
        ImGui::SameLine();
        const bool actualNow = ImGui::Button("1:1");
        ImGui::SameLine();
        if (m_width > 0)
            ImGui::Text("%d \xC3\x97 %d", m_width, m_height);
        else
            ImGui::TextUnformatted("No image");
        ImGui::SameLine();
        if (m_hasPixel)
            ImGui::Text("  (%d, %d)  R %u G %u B %u A %u", m_pixelX, m_pixelY, m_pixel[0], m_pixel[1], m_pixel[2], m_pixel[3]);
        else
            ImGui::TextUnformatted(" ");

        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const ImVec2 view = ImGui::GetContentRegionAvail();
        if (view.x > 0.0f && view.y > 0.0f)
        {
            ImGui::InvisibleButton("##view", view, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle);
            const bool hovered = ImGui::IsItemHovered();
            if (fitNow)
                m_fit = true, m_fitPending = true;
            if (actualNow)
            {
                m_fit = false;
                m_view.actualSize(view, m_width, m_height);
            }
            if (m_fit && (m_fitPending || view.x != m_lastView.x || view.y != m_lastView.y))
            {
                m_view.fit(view, m_width, m_height);
                m_fitPending = false;
            }
            m_lastView = view;

            const ImGuiIO& io = ImGui::GetIO();
            const ImVec2 mouse(io.MousePos.x - origin.x, io.MousePos.y - origin.y);
            if (hovered && io.MouseWheel != 0.0f)
            {
                m_fit = false;
                m_view.zoomAt(mouse, std::pow(1.2f, io.MouseWheel));
            }
            if (ImGui::IsItemActive() && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f))
            {
                m_fit = false;
                m_view.offset = ImVec2(m_view.offset.x + io.MouseDelta.x, m_view.offset.y + io.MouseDelta.y);
            }
            if (hovered && m_width > 0)
            {
                const ImVec2 p = m_view.toImage(mouse);
                hover((int)std::floor(p.x), (int)std::floor(p.y));
            }
            else
            {
                hover(-1, -1);
                m_hasPixel = false;
            }

            const uint32_t texture = shownTexture();
            if (texture && m_width > 0)
            {
                ImDrawList* dl = ImGui::GetWindowDrawList();
                dl->PushClipRect(origin, ImVec2(origin.x + view.x, origin.y + view.y), true);
                const ImVec2 a = m_view.toView(ImVec2(0.0f, 0.0f));
                const ImVec2 b = m_view.toView(ImVec2((float)m_width, (float)m_height));
                // Transparency shows against a checkerboard, never against what lies behind.
                dl->AddRectFilled(origin, ImVec2(origin.x + view.x, origin.y + view.y), IM_COL32(24, 24, 24, 255));
                const float cell = 8.0f;
                const float x0 = std::max(a.x, 0.0f), y0 = std::max(a.y, 0.0f);
                const float x1 = std::min(b.x, view.x), y1 = std::min(b.y, view.y);
                for (float y = y0; y < y1; y += cell)
                    for (float x = x0; x < x1; x += cell)
                    {
                        const bool light = (((int)((x - a.x) / cell) + (int)((y - a.y) / cell)) & 1) != 0;
                        dl->AddRectFilled(ImVec2(origin.x + x, origin.y + y),
                                          ImVec2(origin.x + std::min(x + cell, x1), origin.y + std::min(y + cell, y1)),
                                          light ? IM_COL32(160, 160, 160, 255) : IM_COL32(110, 110, 110, 255));
                    }
                dl->AddImage((ImTextureID)(intptr_t)texture, ImVec2(origin.x + a.x, origin.y + a.y),
                             ImVec2(origin.x + b.x, origin.y + b.y));
                dl->PopClipRect();
            }
        }
        if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && ImGui::IsKeyPressed(ImGuiKey_Escape, false))
            open = false;
    }
    ImGui::End();
    if (!open)
        close();
}

} // namespace app
