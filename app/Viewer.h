// The "Viewer": a window of the application that shows one Preview's image at full size,
// following its input live. Fit to window, 1:1, wheel zoom around the mouse, drag to pan, the
// image size and the value of the pixel under the mouse. Needs the GL context current in feed(),
// draw(), close() and at destruction.
//
// The Previews know nothing of it: attach() installs their hooks, so that a double-click on a
// picture opens the viewer on that Preview and each draw of it feeds the viewer what it shows.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/ImageBundle.h"

namespace NodeGraph
{
class BaseNode;
class NodeEditor;
} // namespace NodeGraph

namespace app
{

// Where the image lies in the view: a screen point p shows image point (p - origin) / zoom.
struct ViewerTransform
{
    float zoom = 1.0f;
    ImVec2 offset = ImVec2(0.0f, 0.0f);  // image origin, relative to the view's top left

    // The whole image, centred, as large as fits (never below one screen pixel per image pixel
    // beyond what the view allows).
    void fit(ImVec2 view, int width, int height);
    // One image pixel per screen pixel, centred.
    void actualSize(ImVec2 view, int width, int height);
    // Multiplies the zoom by factor, keeping the image point under `at` (view coordinates) still.
    void zoomAt(ImVec2 at, float factor);
    ImVec2 toImage(ImVec2 view) const;
    ImVec2 toView(ImVec2 image) const;
};

class Viewer
{
public:
    Viewer() = default;
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;
    // Detaches, and drops the viewer's own texture.
    ~Viewer();

    // Installs the Previews' hooks (one set for all Previews, so one viewer at a time): a
    // double-click on the picture of a Preview of `editor` shows it, and every draw of the Preview
    // shown feeds it. Replaces the hooks of any other viewer.
    void attach(NodeGraph::NodeEditor& editor);
    // Removes the hooks when they are this viewer's.
    void detach();

    // Opens the window on `source` (a Preview node), replacing any source it showed. The window
    // closes by itself in the first draw() after the node is gone.
    void show(const std::shared_ptr<NodeGraph::BaseNode>& source);
    void close();
    bool isOpen() const { return m_source != nullptr; }
    const void* source() const { return m_source; }

    // What `source` shows, given while its pixels are readable (in its draw): the record, the
    // texture it drew it with (0 for none) and that texture's size; ignored unless it is the
    // node shown. A texture of the image's own size is shown as it is; otherwise the viewer keeps
    // a full-size texture of its own.
    void feed(const void* source, const core::ImageBundle& img, uint32_t texture, int textureWidth, int textureHeight);

    // Once per host frame, outside any window. Escape or the close button closes it.
    void draw();

    // Drops the viewer's own texture. Call before the GL context goes.
    void releaseTexture();

    // What the window shows, for tests.
    int imageWidth() const { return m_width; }
    int imageHeight() const { return m_height; }
    uint32_t shownTexture() const { return m_ownTexture ? m_ownTexture : m_texture; }
    bool hasPixel() const { return m_hasPixel; }
    int pixelX() const { return m_pixelX; }
    int pixelY() const { return m_pixelY; }
    const uint8_t* pixelValue() const { return m_pixel; }  // R, G, B, A of the hovered pixel
    const ViewerTransform& transform() const { return m_view; }
    // The image pixel shown at host screen position `screen` becomes the hovered one from the next
    // feed on (the window does this for the mouse).
    void hover(int x, int y);

private:
    const void* m_source = nullptr;
    std::weak_ptr<NodeGraph::BaseNode> m_sourceNode;  // m_source's owner: the window closes once it is gone
    uint32_t m_texture = 0;     // the source's
    uint32_t m_ownTexture = 0;  // ours, when the source's is reduced
    int m_ownWidth = 0, m_ownHeight = 0;
    std::string m_ownUuid;
    int m_width = 0, m_height = 0;
    bool m_fit = true;          // refit whenever the window or the image changes size
    bool m_fitPending = true;
    ViewerTransform m_view;
    int m_hoverX = -1, m_hoverY = -1;  // asked for
    bool m_hasPixel = false;           // the value below is for (m_pixelX, m_pixelY)
    int m_pixelX = 0, m_pixelY = 0;
    uint8_t m_pixel[4] = {0, 0, 0, 0};
    bool m_focusNext = false;
    ImVec2 m_lastView = ImVec2(0.0f, 0.0f);  // the view's size in the last frame, to refit on a change
};

} // namespace app
