#include "nodes/PreviewImage.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <utility>

#include "core/Resample.h"
#include "core/ops/Ops.h"
#include "nodes/NodeEngine.h"
#include "nodes/GpuTexture.h"
#include "nodes/PixelPick.h"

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
    if (m_onEngine)
        engine().removeNode(uid());
    dropFullImage();
    dropDragPicture();
    if (m_hasTexture)
        glDeleteTextures(1, &m_texture);
}

void PreviewImage::createTexture(int w, int h, const uint8_t* pixels)
{
    m_texture = gpu::createTexture(w, h, pixels);
    m_hasTexture = true;
}

void PreviewImage::dropDragPicture()
{
    if (m_dragTexture != 0)
        glDeleteTextures(1, &m_dragTexture);
    m_dragTexture = 0;
    m_dragWidth = m_dragHeight = 0;
    m_dragUuid.clear();
    m_dragShown = false;
}

bool PreviewImage::drawnSmall() const
{
    // Drawn larger than the smaller picture (a canvas allowed to zoom further): the full one.
    const NodeGraph::NodeEditor* ed = editor();
    const float zoom = ed ? ed->context().scale() : 1.0f;
    const ImVec2 shown = displaySize(1, 1);
    return std::max(shown.x, shown.y) * zoom <= float(kDragSide);
}

bool PreviewImage::wantsDragPicture(const core::ImageBundle& img) const
{
    if (!m_onEngine || !m_largeSource || !engine().continuous())
        return false;
    const core::ImageSize full = core::fitWithin(img.width, img.height, std::min(kMaxTextureSide, gpu::maxTextureSize()));
    if (std::max(full.width, full.height) <= kDragSide)
        return false;
    return drawnSmall();
}

bool PreviewImage::uploadDragPicture(const core::ImageBundle& img)
{
    const core::ImageSize size = core::fitWithin(img.width, img.height, kDragSide);
    const bool ofThis = m_onEngine && m_record.record().uuid == img.uuid;
    const uint8_t* pixels = nullptr;
    // Made by the engine with the picture (in the background for long work), or reduced here
    // from the engine's picture, or from the image itself.
    const core::ImageBundle& small = m_dragMade.record();
    if (ofThis && small.loaded && small.data && small.width == size.width && small.height == size.height)
        pixels = small.data;
    else if (img.data && img.width == size.width && img.height == size.height)
        pixels = img.data;  // made at that size (from a reduced copy as small)
    else
    {
        const core::ImageBundle& made = m_shown.record();
        const bool fromEngine = ofThis && made.loaded && made.data && made.width >= size.width && made.height >= size.height;
        const core::ImageBundle& from = fromEngine ? made : img;
        try
        {
            m_dragPixels.resize((size_t)size.width * (size_t)size.height * 4);
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
        if (!core::downscaleArea(from.data, from.width, from.height, 4, m_dragPixels.data(), size.width, size.height))
            return false;
        pixels = m_dragPixels.data();
    }
    pixels = gpu::displayPixels(img.metadata.get(), pixels, (size_t)size.width * (size_t)size.height, m_dragPixels);
    if (!gpu::putTexture(&m_dragTexture, &m_dragWidth, &m_dragHeight, size.width, size.height, pixels))
    {
        dropDragPicture();
        return false;
    }
    m_dragUuid = img.uuid;
    return true;
}

void PreviewImage::fail(const std::string& reason)
{
    dropDragPicture();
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
    // The engine reduced it already, in the background when that is long work.
    const core::ImageBundle& made = m_shown.record();
    const bool reducedByEngine = m_onEngine && made.loaded && made.data && made.width == size.width &&
                                 made.height == size.height && m_record.record().uuid == img.uuid;
    if (reducedByEngine)
    {
        pixels = made.data;
        m_reduced = std::vector<uint8_t>();
    }
    else if (size.width != img.width || size.height != img.height)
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
    // Shown in sRGB; converted in place when reduced, into m_reduced otherwise.
    pixels = gpu::displayPixels(img.metadata.get(), pixels, (size_t)size.width * (size_t)size.height, m_reduced);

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

core::ImageBundle PreviewImage::shownImage()
{
    const core::ImageBundle input = getInVal<core::ImageBundle>("Image");
    m_busy = false;
    if (input.engineNode == 0)
    {
        if (m_onEngine)
        {
            engine().removeNode(uid());
            m_onEngine = false;
            m_record.clear();
            m_shown.clear();
            m_dragMade.clear();
            m_largeSource = false;
            m_dragSized = false;
            m_held = core::ImageBundle();
        }
        dropFullImage();
        return input;
    }
    // From the engine: its display result of the input, a large image already reduced.
    core::Engine& e = engine();
    e.setNode(uid(), core::previewKind(), core::defaultParams(core::previewKind()),
              {core::EngineInput{input.engineNode, input.engineOutput}});
    m_onEngine = true;
    m_input = core::EngineInput{input.engineNode, input.engineOutput};
    // A window that shows the picture larger needs it display-sized while a slider is held too.
    e.setDrawnSmall(uid(), drawnSmall() && !(hooks().showsLarger && hooks().showsLarger(*this)));
    const core::NodeState* state = e.pull(uid(), core::Want::Display);
    m_record.take(state, uid());
    m_shown.take(state, uid(), 1);
    m_dragMade.take(state, uid(), 2);
    m_largeSource = state && state->scale < 1.0;
    if (state && state->busy)
    {
        m_busy = true;
        m_progress = state->progress;
    }
    m_dragSized = state && state->dragSized;
    if (m_dragSized)
    {
        m_held = m_record.record();
        m_heldVersion = state->version;
    }
    else if (m_held.loaded && m_hasTexture && state && state->version < m_heldVersion &&
             !e.current(uid(), core::Want::Display))
    {
        // Let go (or drawn larger now): the display's state is older than the last small picture
        // (the picture from before the drag) until a newer one is published, so the small one
        // stays on show until then.
        m_dragSized = true;
        return m_held;
    }
    else
        m_held = core::ImageBundle();
    return m_record.record();
}

core::ImageBundle PreviewImage::fullImage(const core::ImageBundle& shown)
{
    if (!m_onEngine || !hooks().wantsFullSize || !hooks().wantsFullSize(*this))
    {
        dropFullImage();
        return shown;
    }
    // A sink of its own, wanted at full resolution: the display above stays as it is.
    const core::NodeId id = core::NodeId(reinterpret_cast<uintptr_t>(&m_fullRecord));
    engine().setNode(id, core::previewKind(), core::defaultParams(core::previewKind()), {m_input});
    m_wantsFull = true;
    const core::NodeState* state = engine().pull(id, core::Want::Full);
    if (state && !state->busy)
        m_fullRecord.take(state, id);
    return m_fullRecord.record().loaded ? m_fullRecord.record() : shown;
}

void PreviewImage::dropFullImage()
{
    if (!m_wantsFull)
        return;
    engine().removeNode(core::NodeId(reinterpret_cast<uintptr_t>(&m_fullRecord)));
    m_fullRecord.clear();
    m_wantsFull = false;
}

void PreviewImage::draw()
{
    const core::ImageBundle img = shownImage();
    if (m_busy)
    {
        // Over the bottom edge of the header: the picture keeps its place while a result is made.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(at.x, at.y - 4.0f), ImVec2(at.x + 64.0f, at.y - 1.0f),
                                                  IM_COL32(0, 0, 0, 90));
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(at.x, at.y - 4.0f),
                                                  ImVec2(at.x + 64.0f * std::clamp(m_progress, 0.0f, 1.0f), at.y - 1.0f),
                                                  IM_COL32(240, 240, 240, 220));
    }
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
        dropDragPicture();
    }
    // A slider held: the new picture goes up small, the full texture waits for the slider's
    // release (its tag stays the older one's, so that it is refreshed then). A picture made for
    // the small texture alone goes nowhere else while it can go there.
    m_dragShown = false;
    if (usable && m_hasTexture && (m_dragSized || (img.uuid != m_uuid && wantsDragPicture(img))))
        m_dragShown = img.uuid == m_dragUuid || uploadDragPicture(img);
    if (usable && img.uuid != m_uuid && !m_dragShown)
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
        // The small picture is drawn where the full one is: a reduced copy's rounding must not
        // move the node's edges by a unit while the slider is held.
        const ImVec2 size = m_dragShown ? displaySize(m_width, m_height) : displaySize(img.width, img.height);
        ImGui::Image((ImTextureID)(intptr_t)texture(), size, ImVec2(0.0f, 0.0f),
                     ImVec2(1.0f, 1.0f), ImVec4(1.0f, 1.0f, 1.0f, 1.0f), ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
        if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && hooks().showRequested)
            hooks().showRequested(*this);
        else if (pick::active() && ImGui::IsItemClicked(ImGuiMouseButton_Left))
        {
            // A pick waiting for a pixel: the one under the mouse, of the picture as shown.
            const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax(), m = ImGui::GetMousePos();
            const int x = int((m.x - a.x) / std::max(1.0f, b.x - a.x) * float(img.width));
            const int y = int((m.y - a.y) / std::max(1.0f, b.y - a.y) * float(img.height));
            pick::Sample sample;
            if (pick::sampleAt(feedingOutput(*this), img, std::min(x, img.width - 1), std::min(y, img.height - 1),
                               &sample))
                pick::deliver(sample);
        }
    }
    else if (!m_failure.empty())
    {
        ImGui::TextUnformatted(m_failure.c_str());
    }
    // Here the input's pixels are readable: a window showing this Preview takes what it shows now.
    if (hooks().drawn)
        hooks().drawn(*this, fullImage(img));
}

} // namespace nodes
