#include "app/Viewer.h"

#include "NodeEditor.h"
#include "core/BackgroundWork.h"
#include "core/ops/Ops.h"
#include "nodes/GpuTexture.h"
#include "nodes/OperationNode.h"
#include "nodes/PixelPick.h"
#include "nodes/PreviewImage.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <cstring>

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

// Edges of the crop rectangle are taken this many screen pixels either side.
constexpr float kCropReach = 6.0f;

size_t paramIndex(const core::KindDecl& kind, const char* name)
{
    for (size_t i = 0; i < kind.params.size(); ++i)
        if (std::strcmp(kind.params[i].name, name) == 0)
            return i;
    return kind.params.size();
}

// Draw callbacks around a magnified picture: single pixels show as squares, not blurred into each
// other, whichever texture it is (the Preview's own is linear for its small picture in the node);
// the texture's filter is put back right after, so the node draws as before.
void magnifyNearest(const ImDrawList*, const ImDrawCmd* cmd)
{
    glBindTexture(GL_TEXTURE_2D, GLuint(intptr_t(cmd->UserCallbackData)));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
}
void magnifyLinear(const ImDrawList*, const ImDrawCmd* cmd)
{
    glBindTexture(GL_TEXTURE_2D, GLuint(intptr_t(cmd->UserCallbackData)));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

// A tag for what a record holds: its own, and its place and size for records without one.
std::string recordKey(const core::ImageBundle& img)
{
    char place[64];
    std::snprintf(place, sizeof place, "@%p:%dx%d", (const void*)img.data, img.width, img.height);
    return img.uuid + place;
}
} // namespace

std::shared_ptr<NodeGraph::BaseNode> selectedCropUpstream(const NodeGraph::NodeEditor& editor,
                                                          const NodeGraph::BaseNode& viewed)
{
    std::shared_ptr<NodeGraph::BaseNode> crop;
    for (const auto& entry : editor.nodes())
        if (entry.second->selected() && std::strcmp(nodes::kindId(*entry.second), "crop") == 0)
        {
            if (crop)
                return nullptr;  // which one would be meant?
            crop = entry.second;
        }
    if (!crop)
        return nullptr;
    for (const NodeGraph::Pin* out : nodes::firstInputChain(viewed))
        if (out->parent() == crop.get())
            return crop;
    return nullptr;
}

void Viewer::OwnTexture::release()
{
    if (name)
    {
        GLuint t = name;
        glDeleteTextures(1, &t);
    }
    name = 0;
    width = height = 0;
    uuid.clear();
}

bool Viewer::OwnTexture::hold(const core::ImageBundle& img, bool nearest)
{
    const std::string key = recordKey(img);
    if (name && key == uuid)
        return true;
    const int maxSize = nodes::gpu::maxTextureSize();
    if (img.width <= 0 || img.height <= 0 || img.width > maxSize || img.height > maxSize)
    {
        release();
        return false;
    }
    // Shown in sRGB, like the Preview's texture.
    std::vector<uint8_t> converted;
    const uint8_t* pixels =
        nodes::gpu::displayPixels(img.metadata.get(), img.data, (size_t)img.width * (size_t)img.height, converted);
    // Nearest when enlarged: at 1:1 and closer a person looks at single pixels.
    if (!nodes::gpu::putTexture(&name, &width, &height, img.width, img.height, pixels, nearest))
    {
        release();
        return false;
    }
    uuid = key;
    return true;
}

Viewer::~Viewer()
{
    detach();
    dropCropSink();
    releaseTexture();
}

void Viewer::attach(NodeGraph::NodeEditor& editor)
{
    m_editor = &editor;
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
    // Fitted to the window the Preview's display-sized picture is enough; at 1:1 or zoomed in, and
    // for the histogram and the clipping marks (they count every pixel), all of them.
    hooks.wantsFullSize = [this](const nodes::PreviewImage& preview) {
        return &preview == m_source && m_shown == Shown::Result && (!m_fit || m_histogramOn || m_clipping);
    };
    // Fitted to a window larger than the node, a picture made for the node's size while a slider
    // is held would show blurred: the display-sized one, as when nothing is held.
    hooks.showsLarger = [this](const nodes::PreviewImage& preview) { return &preview == m_source; };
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
        m_resultWidth = m_resultHeight = 0;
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
    endCropDrag();
    m_source = nullptr;
    m_sourceNode.reset();
    m_texture = 0;
    m_hasPixel = false;
    m_shown = Shown::Result;
    m_shownFrom = nullptr;
    m_cropShown = false;
    m_cropNode.reset();
    dropCropSink();
    releaseTexture();
}

void Viewer::releaseTexture()
{
    m_own.release();
    m_other.release();
    m_clipTexture.release();
    m_clipOf.clear();
}

uint32_t Viewer::shownTexture() const
{
    if (m_shown != Shown::Result)
        return m_other.name;
    return m_own.name ? m_own.name : m_texture;
}

void Viewer::hover(int x, int y)
{
    m_hoverX = x;
    m_hoverY = y;
    m_hoverPinned = true;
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
        m_resultWidth = m_resultHeight = 0;
        m_own.release();
        if (m_shown == Shown::Result)
            m_hasPixel = false;
        return;
    }
    m_resultWidth = img.width;
    m_resultHeight = img.height;
    m_texture = texture;
    // The source's texture has every pixel, or ours must; one too large for any texture leaves the
    // source's reduced one on show, and so does a failed upload (rather than a black one).
    if (textureWidth == img.width && textureHeight == img.height)
        m_own.release();
    else
        m_own.hold(img, true);
    // The pixel values come from the record, read here while its pixels are valid.
    if (m_shown == Shown::Result)
        examine(img);
}

void Viewer::examine(const core::ImageBundle& img)
{
    const bool readable = img.loaded && img.data && img.channels == 4 && img.width > 0 && img.height > 0;
    m_hasPixel = readable && m_hoverX >= 0 && m_hoverY >= 0 && m_hoverX < img.width && m_hoverY < img.height;
    if (m_hasPixel)
    {
        m_pixelX = m_hoverX;
        m_pixelY = m_hoverY;
        const uint8_t* p = img.data + ((size_t)m_hoverY * img.width + m_hoverX) * 4;
        std::copy(p, p + 4, m_pixel);
    }
    m_shownKey = readable ? recordKey(img) : std::string();
    if (!readable)
    {
        m_histogram.reset();
        m_histogramOf.clear();
        m_clipTexture.release();
        m_clipOf.clear();
        return;
    }
    const std::string key = recordKey(img);
    const bool wantHistogram = m_histogramOn && (key != m_histogramOf || !m_histogram);
    const bool wantMarks = m_clipping && key != m_clipOf;
    if (!wantHistogram && !wantMarks)
        return;
    // Counted when the image changes, never per frame. A large image whose pixels the record keeps
    // alive is counted off the UI thread (the last counts stay on show meanwhile); a small one, or
    // one whose pixels live only until its node's next draw, here and now.
    if (size_t(img.width) * size_t(img.height) < kCountInFrame || !img.keepAlive)
    {
        take(count(img, key, wantHistogram, wantMarks));
        return;
    }
    if (m_counting.valid())
    {
        // One count at a time: the newest image waits for its turn, the ones before it are skipped.
        if (key != m_countingOf)
            m_countNext = img;
        return;
    }
    m_countingOf = key;
    m_counting = std::async(std::launch::async, [img, key, wantHistogram, wantMarks] {
        const core::PendingWork pending;  // wakes the window when it is done
        return count(img, key, wantHistogram, wantMarks);
    });
}

Viewer::Counted Viewer::count(const core::ImageBundle& img, const std::string& key, bool histogram, bool marks)
{
    Counted c;
    c.key = key;
    c.width = img.width;
    c.height = img.height;
    if (histogram)
    {
        core::Image view;
        view.width = img.width;
        view.height = img.height;
        view.pixels = std::shared_ptr<uint8_t>(std::shared_ptr<uint8_t>(), img.data);  // not owned
        c.histogram = std::make_unique<core::Histogram>(core::histogram(view));
    }
    if (marks)
    {
        c.marks = std::make_unique<std::vector<uint8_t>>();
        clippingMarks(img.data, img.width, img.height, c.marks.get());
    }
    return c;
}

void Viewer::take(Counted&& c)
{
    if (c.histogram)
    {
        m_histogram = std::move(c.histogram);
        m_histogramOf = c.key;
    }
    if (c.marks)
    {
        core::ImageBundle marks;
        marks.width = c.width;
        marks.height = c.height;
        marks.channels = 4;
        marks.data = c.marks->data();
        marks.loaded = true;
        marks.uuid = c.key;
        m_clipTexture.hold(marks, true);
        m_clipOf = c.key;
    }
}

void Viewer::finishCounting()
{
    if (m_counting.valid())
        m_counting.wait();
    collectCount();
}

void Viewer::collectCount()
{
    if (!m_counting.valid() || m_counting.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    Counted c = m_counting.get();
    m_countingOf.clear();
    // Counts of an image no longer shown are dropped; the newest one waiting is counted next.
    if (c.key == m_shownKey)
        take(std::move(c));
    core::ImageBundle next = std::move(m_countNext);
    m_countNext = core::ImageBundle();
    if (next.loaded && recordKey(next) == m_shownKey)
        examine(next);
}

void Viewer::dropCropSink()
{
    if (!m_cropSink)
        return;
    nodes::engine().removeNode(core::NodeId(reinterpret_cast<uintptr_t>(&m_cropFull)));
    m_cropFull.clear();
    m_cropSink = false;
}

core::ImageBundle Viewer::cropInput(const NodeGraph::BaseNode& crop, bool* exact)
{
    const core::ImageBundle in = nodes::recordOf(nodes::feedingOutput(crop));
    *exact = true;
    if (!in.loaded || in.engineNode == 0)
    {
        // Made outside the engine: the record is the whole image.
        dropCropSink();
        return in;
    }
    // From the engine the record may be a display-sized copy, and the rectangle is in the full
    // image's pixels: a sink of our own asks for the full resolution.
    const core::NodeId id = core::NodeId(reinterpret_cast<uintptr_t>(&m_cropFull));
    nodes::engine().setNode(id, core::previewKind(), core::defaultParams(core::previewKind()),
                            {core::EngineInput{in.engineNode, in.engineOutput}});
    m_cropSink = true;
    const core::NodeState* state = nodes::engine().pull(id, core::Want::Full);
    if (state && !state->busy)
        m_cropFull.take(state, id);
    if (m_cropFull.record().loaded)
        return m_cropFull.record();
    *exact = false;
    return in;
}

void Viewer::choose()
{
    const std::shared_ptr<NodeGraph::BaseNode> source = m_sourceNode.lock();

    NodeGraph::Pin* load = source ? nodes::upstreamOfKind(*source, "load-image") : nullptr;
    m_hasBefore = load != nullptr;
    const std::shared_ptr<NodeGraph::BaseNode> crop =
        source && m_editor ? selectedCropUpstream(*m_editor, *source) : nullptr;
    if (crop != m_cropNode.lock())
        endCropDrag();
    m_cropNode = crop;
    m_cropShown = false;

    const int oldWidth = m_width, oldHeight = m_height;
    const Shown oldShown = m_shown;
    core::ImageBundle other;
    bool exact = true;
    if (m_before && load)
    {
        m_shown = Shown::Before;
        m_shownFrom = load;
        other = nodes::recordOf(load);
    }
    else if (crop)
    {
        m_shown = Shown::CropInput;
        m_shownFrom = nodes::feedingOutput(*crop);
        other = cropInput(*crop, &exact);
    }
    else
    {
        m_shown = Shown::Result;
        m_shownFrom = source ? nodes::feedingOutput(*source) : nullptr;
    }
    // The full-resolution input is wanted only while it is on show.
    if (m_shown != Shown::CropInput)
        dropCropSink();

    if (m_shown == Shown::Result)
    {
        m_other.release();
        m_width = m_resultWidth;
        m_height = m_resultHeight;
        if (oldShown != Shown::Result)
        {
            // Counted again from the result's next feed.
            m_histogramOf.clear();
            m_clipOf.clear();
            m_shownKey.clear();
            m_hasPixel = false;
        }
    }
    else
    {
        const bool usable = other.loaded && other.data && other.channels == 4;
        if (!usable || !m_other.hold(other, false))
        {
            m_other.release();
            m_width = m_height = 0;
            m_hasPixel = false;
        }
        else
        {
            m_width = other.width;
            m_height = other.height;
        }
        // These records keep their pixels (or live until their node's next draw): readable now.
        examine(usable ? other : core::ImageBundle());
        if (crop && exact && usable)
        {
            const auto* op = dynamic_cast<const nodes::OperationNode*>(crop.get());
            if (op)
            {
                const core::Params& p = op->params();
                m_cropRect = cropSelection(p.integer("x"), p.integer("y"), p.integer("width"), p.integer("height"),
                                           m_width, m_height);
                m_cropShown = true;
            }
        }
    }
    if (m_width != oldWidth || m_height != oldHeight)
        m_fitPending = m_fit;
    if (!m_cropShown)
        endCropDrag();
}

bool Viewer::pickAt(int x, int y)
{
    if (!nodes::pick::active() || !m_hasPixel || m_pixelX != x || m_pixelY != y)
        return false;
    nodes::pick::Sample sample;
    sample.from = m_shownFrom;
    sample.x = x;
    sample.y = y;
    sample.width = m_width;
    sample.height = m_height;
    std::copy(m_pixel, m_pixel + 4, sample.rgba);
    return nodes::pick::deliver(sample);
}

//-----------------------------------------------------------------------------
// Crop rectangle
//-----------------------------------------------------------------------------

bool Viewer::beginCropDrag(ImVec2 p)
{
    if (!crop())
        return false;
    const int part = cropPartAt(m_cropRect, p, kCropReach / std::max(m_view.zoom, 1e-3f));
    // A rectangle over the whole image cannot move: a press inside it pans the view instead.
    const bool whole = m_cropRect == PixelRect{0, 0, m_width, m_height};
    if (part == CropPart_None || (part == CropPart_Inside && whole))
        return false;
    m_cropDrag.part = part;
    m_cropDrag.start = m_cropRect;
    m_cropDrag.from = p;
    return true;
}

void Viewer::dragCropTo(ImVec2 p)
{
    if (m_cropDrag.part == CropPart_None || !crop())
        return;
    const int dx = (int)std::lround(p.x - m_cropDrag.from.x), dy = (int)std::lround(p.y - m_cropDrag.from.y);
    applyCrop(dragCrop(m_cropDrag.start, m_cropDrag.part, dx, dy, m_width, m_height));
}

void Viewer::endCropDrag()
{
    m_cropDrag = CropDrag();
}

void Viewer::applyCrop(const PixelRect& r)
{
    const std::shared_ptr<NodeGraph::BaseNode> node = m_cropNode.lock();
    auto* op = dynamic_cast<nodes::OperationNode*>(node.get());
    if (!op || r.empty())
        return;
    core::Params p = op->params();
    const CropParams before{p.integer("x"), p.integer("y"), p.integer("width"), p.integer("height")};
    const CropParams after = cropParamsFor(r, before, m_width, m_height);
    if (after == before)
        return;
    const core::KindDecl& kind = op->kind();
    const std::pair<const char*, int64_t> values[] = {
        {"x", after.x}, {"y", after.y}, {"width", after.width}, {"height", after.height}};
    for (const auto& v : values)
    {
        const size_t i = paramIndex(kind, v.first);
        if (i < p.values.size())
            p.values[i] = v.second;
    }
    // As a typed value would: the document makes the step once the drag ends.
    op->setParams(p);
    m_cropRect = r;
}

//-----------------------------------------------------------------------------
// The window
//-----------------------------------------------------------------------------

void Viewer::handleKeys()
{
    // Only for this window, and never while a text field (here or in a node) takes the keys.
    if (!ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
        !ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows))
        return;
    if (ImGui::GetIO().WantTextInput || (m_editor && m_editor->wantsTextInput()))
        return;
    const ImGuiIO& io = ImGui::GetIO();
    if (io.KeyCtrl || io.KeyAlt || io.KeySuper)
        return;
    if (ImGui::IsKeyPressed(ImGuiKey_H, false))
        m_histogramOn = !m_histogramOn;
    if (ImGui::IsKeyPressed(ImGuiKey_B, false))
        m_before = !m_before;
    if (ImGui::IsKeyPressed(ImGuiKey_J, false))
        m_clipping = !m_clipping;
}

namespace
{
// A button that stays lit while its setting is on.
bool toggleButton(const char* label, bool on, const char* tip)
{
    if (on)
        ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    const bool pressed = ImGui::Button(label);
    if (on)
        ImGui::PopStyleColor();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal | ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", tip);
    return pressed;
}
} // namespace

void Viewer::drawToolbar()
{
    const bool fitNow = ImGui::Button("Fit");
    ImGui::SameLine();
    if (ImGui::Button("1:1"))
    {
        m_fit = false;
        m_view.actualSize(m_lastView, m_width, m_height);
    }
    if (fitNow)
        m_fit = true, m_fitPending = true;
    ImGui::SameLine();
    if (toggleButton("Histogram", m_histogramOn, "Histogram of R, G, B and luminance (H)"))
        m_histogramOn = !m_histogramOn;
    if (m_histogramOn)
    {
        ImGui::SameLine();
        ImGui::Checkbox("Log", &m_logarithmic);
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(!m_hasBefore);
    if (toggleButton("Before", m_before && m_hasBefore,
                     m_hasBefore ? "The image at the Load Image, in place of the result (B)"
                                 : "No Load Image up this Preview's first inputs"))
        m_before = !m_before;
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (toggleButton("Clipping", m_clipping, "Pure black pixels in blue, pure white ones in red (J)"))
        m_clipping = !m_clipping;
    ImGui::SameLine();
    if (m_width > 0)
        ImGui::Text("%d \xC3\x97 %d", m_width, m_height);
    else
        ImGui::TextUnformatted("No image");
    ImGui::SameLine();
    if (nodes::pick::active())
        ImGui::TextUnformatted("  Click a pixel for the neutral colour (Escape cancels)");
    else if (m_hasPixel)
        ImGui::Text("  (%d, %d)  R %u G %u B %u A %u", m_pixelX, m_pixelY, m_pixel[0], m_pixel[1], m_pixel[2], m_pixel[3]);
    else
        ImGui::TextUnformatted(" ");
}

void Viewer::drawView()
{
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 view = ImGui::GetContentRegionAvail();
    if (view.x <= 0.0f || view.y <= 0.0f)
        return;
    ImGui::InvisibleButton("##view", view, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle);
    const bool hovered = ImGui::IsItemHovered();
    if (m_fit && (m_fitPending || view.x != m_lastView.x || view.y != m_lastView.y))
    {
        m_view.fit(view, m_width, m_height);
        m_fitPending = false;
    }
    m_lastView = view;

    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse(io.MousePos.x - origin.x, io.MousePos.y - origin.y);
    const ImVec2 imagePoint = m_view.toImage(mouse);
    if (hovered && io.MouseWheel != 0.0f)
    {
        m_fit = false;
        m_view.zoomAt(mouse, std::pow(1.2f, io.MouseWheel));
    }
    // A left press: the pick under way takes it, else the crop rectangle under it, else it pans.
    bool panning = ImGui::IsItemActive();
    if (ImGui::IsItemActivated() && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
    {
        if (nodes::pick::active())
            pickAt((int)std::floor(imagePoint.x), (int)std::floor(imagePoint.y));
        else if (beginCropDrag(imagePoint))
            m_cropDrag.byMouse = true;
    }
    if (m_cropDrag.part != CropPart_None && m_cropDrag.byMouse)
    {
        panning = false;
        if (ImGui::IsItemActive())
            dragCropTo(imagePoint);
        else
            endCropDrag();
    }
    if (panning && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f))
    {
        m_fit = false;
        m_view.offset = ImVec2(m_view.offset.x + io.MouseDelta.x, m_view.offset.y + io.MouseDelta.y);
    }
    // The mouse's pixel, read from the next record; one given by hover() stays until the mouse
    // comes over the picture.
    if (hovered && m_width > 0)
    {
        m_hoverX = (int)std::floor(imagePoint.x);
        m_hoverY = (int)std::floor(imagePoint.y);
        m_hoverPinned = false;
    }
    else if (!m_hoverPinned)
    {
        m_hoverX = m_hoverY = -1;
        m_hasPixel = false;
    }
    // The crop's parts show by the cursor: the edges resize, the inside moves.
    if (hovered && m_cropShown)
    {
        const int part = m_cropDrag.part != CropPart_None
                             ? m_cropDrag.part
                             : cropPartAt(m_cropRect, imagePoint, kCropReach / std::max(m_view.zoom, 1e-3f));
        const bool h = (part & (CropPart_Left | CropPart_Right)) != 0, v = (part & (CropPart_Top | CropPart_Bottom)) != 0;
        if (part == CropPart_Inside)
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
        else if (h && v)
            ImGui::SetMouseCursor(((part & CropPart_Left) != 0) == ((part & CropPart_Top) != 0) ? ImGuiMouseCursor_ResizeNWSE
                                                                                                 : ImGuiMouseCursor_ResizeNESW);
        else if (h)
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        else if (v)
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
    }

    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 end(origin.x + view.x, origin.y + view.y);
    dl->PushClipRect(origin, end, true);
    const uint32_t texture = shownTexture();
    if (texture && m_width > 0)
    {
        const ImVec2 a = m_view.toView(ImVec2(0.0f, 0.0f));
        const ImVec2 b = m_view.toView(ImVec2((float)m_width, (float)m_height));
        // Transparency shows against a checkerboard, never against what lies behind.
        dl->AddRectFilled(origin, end, IM_COL32(24, 24, 24, 255));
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
        const ImVec2 sa(origin.x + a.x, origin.y + a.y), sb(origin.x + b.x, origin.y + b.y);
        void* name = reinterpret_cast<void*>(intptr_t(texture));
        dl->AddCallback(&magnifyNearest, name);
        dl->AddImage((ImTextureID)(intptr_t)texture, sa, sb);
        dl->AddCallback(&magnifyLinear, name);
        if (clippingTexture())
            dl->AddImage((ImTextureID)(intptr_t)clippingTexture(), sa, sb);
        if (m_cropShown && !m_cropRect.empty())
        {
            // What is cut away is dimmed; the rectangle has a light frame and handles at the corners.
            const ImVec2 ra(origin.x + m_view.toView(ImVec2((float)m_cropRect.x0, (float)m_cropRect.y0)).x,
                            origin.y + m_view.toView(ImVec2((float)m_cropRect.x0, (float)m_cropRect.y0)).y);
            const ImVec2 rb(origin.x + m_view.toView(ImVec2((float)m_cropRect.x1, (float)m_cropRect.y1)).x,
                            origin.y + m_view.toView(ImVec2((float)m_cropRect.x1, (float)m_cropRect.y1)).y);
            const ImU32 dim = IM_COL32(0, 0, 0, 140);
            dl->AddRectFilled(sa, ImVec2(sb.x, ra.y), dim);
            dl->AddRectFilled(ImVec2(sa.x, rb.y), sb, dim);
            dl->AddRectFilled(ImVec2(sa.x, ra.y), ImVec2(ra.x, rb.y), dim);
            dl->AddRectFilled(ImVec2(rb.x, ra.y), ImVec2(sb.x, rb.y), dim);
            dl->AddRect(ra, rb, IM_COL32(255, 255, 255, 230), 0.0f, 0, 1.5f);
            const float k = 4.0f;
            for (const ImVec2& c : {ra, rb, ImVec2(ra.x, rb.y), ImVec2(rb.x, ra.y)})
                dl->AddRectFilled(ImVec2(c.x - k, c.y - k), ImVec2(c.x + k, c.y + k), IM_COL32(255, 255, 255, 240));
        }
    }
    if (m_histogramOn && m_histogram && m_width > 0)
    {
        const ImVec2 size = histogramPanelSize();
        drawHistogram(dl, ImVec2(end.x - size.x - 8.0f, origin.y + 8.0f), *m_histogram, m_logarithmic);
    }
    dl->PopClipRect();
}

void Viewer::draw()
{
    // Escape calls off a pick under way wherever the keys are, before it closes anything.
    bool escapeTaken = false;
    if (nodes::pick::active() && ImGui::IsKeyPressed(ImGuiKey_Escape, false))
    {
        nodes::pick::cancel();
        escapeTaken = true;
    }
    if (m_source && m_sourceNode.expired())
        close();  // its Preview is gone
    if (!m_source)
        return;
    collectCount();
    choose();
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
        handleKeys();
        drawToolbar();
        drawView();
        if (!escapeTaken && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
            ImGui::IsKeyPressed(ImGuiKey_Escape, false))
            open = false;
    }
    ImGui::End();
    if (!open)
        close();
}

} // namespace app
