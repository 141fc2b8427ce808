// The "Viewer": a window of the application that shows one Preview's image at full size,
// following its input live. Fit to window, 1:1, wheel zoom around the mouse, drag to pan, the
// image size and the value of the pixel under the mouse; the histogram, the image before the
// pipeline (the Load Image's), the clipped pixels; the crop rectangle of a selected Crop, dragged
// by its edges, corners or inside; the pixel clicked for a pick under way. Needs the GL context
// current in feed(), draw(), close() and at destruction.
//
// The Previews know nothing of it: attach() installs their hooks, so that a double-click on a
// picture opens the viewer on that Preview and each draw of it feeds the viewer what it shows.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/ViewerOverlays.h"
#include "core/ImageBundle.h"
#include "core/ops/Histogram.h"
#include "nodes/NodeEngine.h"

namespace NodeGraph
{
class BaseNode;
class NodeEditor;
class Pin;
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

// The Crop whose rectangle the Viewer draws over what `viewed` (a Preview) shows: the one Crop
// selected, when it lies up viewed's first inputs; null otherwise (none or several selected, or
// the Crop on another branch).
std::shared_ptr<NodeGraph::BaseNode> selectedCropUpstream(const NodeGraph::NodeEditor& editor,
                                                          const NodeGraph::BaseNode& viewed);

class Viewer
{
public:
    Viewer() = default;
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;
    // Detaches, and drops the viewer's own textures.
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

    // Once per host frame, outside any window. Escape or the close button closes it (Escape calls
    // off a pick under way first). With the window focused or hovered and no text field taking
    // keys: H the histogram, B before/after, J the clipping marks.
    void draw();

    // Drops the viewer's own textures. Call before the GL context goes.
    void releaseTexture();

    //-------------------------------------------------------------------------
    // What it shows besides the result
    //-------------------------------------------------------------------------

    enum class Shown
    {
        Result,     // what the Preview shows
        Before,     // the image of the Load Image up the Preview's first inputs
        CropInput,  // the image entering the selected Crop up the Preview's first inputs
    };
    // The histogram of the image shown (R, G, B, luminance), logarithmic or linear.
    void showHistogram(bool on) { m_histogramOn = on; }
    bool histogramShown() const { return m_histogramOn; }
    void setLogarithmic(bool on) { m_logarithmic = on; }
    bool logarithmic() const { return m_logarithmic; }
    // In place of the result, the image at the Load Image up the first inputs, at the same zoom and
    // position; the result again when off, or when there is no such Load Image.
    void showBefore(bool on) { m_before = on; }
    bool beforeShown() const { return m_before; }
    // Pure black pixels marked blue, pure white ones red (ViewerOverlays.h says which count).
    void showClipping(bool on) { m_clipping = on; }
    bool clippingShown() const { return m_clipping; }

    // As of the last draw: what was shown, and where it came from (the output whose image it is;
    // null when nothing is shown).
    Shown shown() const { return m_shown; }
    const NodeGraph::Pin* shownFrom() const { return m_shownFrom; }
    // The histogram of the image shown, once counted (null while off or before the first count).
    const core::Histogram* histogram() const { return m_histogramOn ? m_histogram.get() : nullptr; }
    // The clipping marks' texture, 0 while off or when there is nothing to mark with.
    uint32_t clippingTexture() const { return m_clipping ? m_clipTexture.name : 0; }

    //-------------------------------------------------------------------------
    // The crop rectangle
    //-------------------------------------------------------------------------

    // The Crop whose rectangle is drawn (exactly one Crop selected, on the Preview's first-input
    // chain: the viewer then shows the Crop's input), or null; as of the last draw.
    const NodeGraph::BaseNode* crop() const { return m_cropShown ? m_cropNode.lock().get() : nullptr; }
    // Its rectangle on the input, in the input's pixels; empty while none is drawn.
    PixelRect cropRect() const { return m_cropShown ? m_cropRect : PixelRect(); }
    // A drag of the rectangle, in the input's pixels (the window does this for the mouse):
    // begin at image point p, taking the part there (false when p takes none), move to p, end.
    bool beginCropDrag(ImVec2 p);
    void dragCropTo(ImVec2 p);
    void endCropDrag();
    // Whether a gesture that changes the graph is under way (a crop drag): the document makes one
    // undo step of it once it ends.
    bool gestureUnderWay() const { return m_cropDrag.part != CropPart_None; }

    //-------------------------------------------------------------------------
    // For tests
    //-------------------------------------------------------------------------

    int imageWidth() const { return m_width; }
    int imageHeight() const { return m_height; }
    uint32_t shownTexture() const;
    bool hasPixel() const { return m_hasPixel; }
    int pixelX() const { return m_pixelX; }
    int pixelY() const { return m_pixelY; }
    const uint8_t* pixelValue() const { return m_pixel; }  // R, G, B, A of the hovered pixel
    const ViewerTransform& transform() const { return m_view; }
    // Image pixel (x, y) becomes the hovered one from the next record on, until the mouse comes
    // over the picture (the window does this for the mouse).
    void hover(int x, int y);
    // Waits for a count under way in the background and takes it (what draw() does once it is done).
    void finishCounting();
    // A click on image pixel (x, y): hands it to a pick under way (White Balance's "Pick"); false
    // when no pick waits or the pixel is not the one last read.
    bool pickAt(int x, int y);

private:
    // A texture of the viewer's own for one record, remade when its tag changes.
    struct OwnTexture
    {
        uint32_t name = 0;
        int width = 0, height = 0;
        std::string uuid;
        void release();
        // Uploads img (shown in sRGB) unless it holds it already; false when it cannot (too large
        // for a texture, or the GL refused), leaving no texture.
        bool hold(const core::ImageBundle& img, bool nearest);
    };
    // The hovered pixel, the histogram and the clipping marks of the record shown, while its
    // pixels are readable; each counted again only when the record's tag changes.
    void examine(const core::ImageBundle& img);
    // Histogram and marks of one record, counted on any thread.
    struct Counted
    {
        std::string key;
        int width = 0, height = 0;
        std::unique_ptr<core::Histogram> histogram;       // when asked for
        std::unique_ptr<std::vector<uint8_t>> marks;      // when asked for
    };
    static Counted count(const core::ImageBundle& img, const std::string& key, bool histogram, bool marks);
    void take(Counted&& counted);
    // A background count that has finished becomes what is shown.
    void collectCount();
    // Which image to show this frame, and from where; fetches the other records.
    void choose();
    // The image entering the Crop at full resolution (from the engine when it comes from there);
    // *exact false while only a reduced copy is there.
    core::ImageBundle cropInput(const NodeGraph::BaseNode& crop, bool* exact);
    void dropCropSink();
    void applyCrop(const PixelRect& r);
    void drawToolbar();
    void drawView();
    void handleKeys();

    NodeGraph::NodeEditor* m_editor = nullptr;
    const void* m_source = nullptr;
    std::weak_ptr<NodeGraph::BaseNode> m_sourceNode;  // m_source's owner: the window closes once it is gone

    // The Preview's result.
    uint32_t m_texture = 0;  // the source's
    OwnTexture m_own;        // ours, when the source's is reduced
    int m_resultWidth = 0, m_resultHeight = 0;
    // What is shown this frame.
    Shown m_shown = Shown::Result;
    const NodeGraph::Pin* m_shownFrom = nullptr;
    OwnTexture m_other;      // the Before or the Crop's input
    int m_width = 0, m_height = 0;

    bool m_histogramOn = false;
    bool m_logarithmic = false;
    bool m_before = false;
    bool m_clipping = false;
    bool m_hasBefore = false;  // a Load Image lies up the first inputs
    // Pixels below this many are counted in the frame (a millisecond or two), more in the background.
    static constexpr size_t kCountInFrame = size_t(1) << 20;
    std::unique_ptr<core::Histogram> m_histogram;
    std::string m_histogramOf;  // the tag of the record counted
    std::string m_shownKey;     // the record shown now
    std::future<Counted> m_counting;
    std::string m_countingOf;
    core::ImageBundle m_countNext;  // the newest record waiting for a count (its pixels kept alive)
    OwnTexture m_clipTexture;   // the marks, for the record m_clipOf
    std::string m_clipOf;

    std::weak_ptr<NodeGraph::BaseNode> m_cropNode;
    bool m_cropShown = false;   // the rectangle is drawn (the input is there at full resolution)
    PixelRect m_cropRect;
    struct CropDrag
    {
        int part = CropPart_None;
        PixelRect start;
        ImVec2 from = ImVec2(0.0f, 0.0f);
        bool byMouse = false;  // ends when the mouse lets go
    } m_cropDrag;
    nodes::EngineRecord m_cropFull;  // the Crop's input at full resolution, when from the engine
    bool m_cropSink = false;

    bool m_fit = true;          // refit whenever the window or the image changes size
    bool m_fitPending = true;
    ViewerTransform m_view;
    int m_hoverX = -1, m_hoverY = -1;  // asked for
    bool m_hoverPinned = false;        // by hover(), not by the mouse
    bool m_hasPixel = false;           // the value below is for (m_pixelX, m_pixelY)
    int m_pixelX = 0, m_pixelY = 0;
    uint8_t m_pixel[4] = {0, 0, 0, 0};
    bool m_focusNext = false;
    ImVec2 m_lastView = ImVec2(0.0f, 0.0f);  // the view's size in the last frame, to refit on a change
};

} // namespace app
