// The "Viewer": a window of the host that shows one Preview's image at full size, following its
// input live. Fit to window, 1:1, wheel zoom around the mouse, drag to pan, the image size and
// the value of the pixel under the mouse. Needs the GL context current in feed(), draw() and at
// shutdown.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>

#include "core/ImageBundle.h"

namespace nodes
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

class ImageViewer
{
public:
    ~ImageViewer();

    // Opens the window on `source` (a Preview node), replacing any source it showed.
    void show(const void* source);
    void close();
    bool isOpen() const { return m_source != nullptr; }
    const void* source() const { return m_source; }

    // Called by each Preview in its draw with the record it shows (its pixels readable now), the
    // texture it drew it with (0 for none) and that texture's size; ignored unless it is the
    // source. A texture of the image's own size is shown as it is; otherwise the viewer keeps a
    // full-size texture of its own.
    void feed(const void* source, const core::ImageBundle& img, uint32_t texture, int textureWidth, int textureHeight);
    // Called by a Preview as it is destroyed: a viewer showing it closes.
    void forget(const void* source);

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

// The application's one viewer.
ImageViewer& imageViewer();

} // namespace nodes
