// ViewerOverlays.h: what the Viewer draws over and beside the picture, apart from the window: the
// histogram panel, the clipping marks and the crop rectangle with its handles. The arithmetic is
// plain functions so that the tests check it without a window.
//
// [SECTION] Histogram   bar heights, linear or logarithmic, and the panel
// [SECTION] Clipping    which pixels are marked, in which colour
// [SECTION] Crop        the rectangle a Crop's parameters select, and dragging its parts
#pragma once

#include <imgui.h>

#include <cstdint>
#include <vector>

#include "core/ops/Histogram.h"

namespace app
{

//-----------------------------------------------------------------------------
// [SECTION] Histogram
//-----------------------------------------------------------------------------

// The panel: one column per value, 256 wide, this tall, inside a margin.
constexpr float kHistogramHeight = 100.0f;
constexpr float kHistogramMargin = 6.0f;

// The highest count of any bin of R, G, B and luminance: the bars share it, so that the channels
// compare.
uint32_t histogramPeak(const core::Histogram& h);
// A bin's bar as a fraction (0-1) of the panel's height: count / peak, or with logarithmic
// log(1 + count) / log(1 + peak), which lifts the small counts a spike would flatten. Any count
// above 0 gets at least one pixel of a panel this tall.
float histogramBar(uint32_t count, uint32_t peak, bool logarithmic, float panelHeight = kHistogramHeight);
// The panel at `topLeft` (host screen): a dark ground, luminance as grey columns, R, G and B as
// translucent coloured columns over it. Its size is histogramPanelSize().
void drawHistogram(ImDrawList* draw, ImVec2 topLeft, const core::Histogram& h, bool logarithmic);
ImVec2 histogramPanelSize();

//-----------------------------------------------------------------------------
// [SECTION] Clipping
//-----------------------------------------------------------------------------

// A pixel is clipped black when all of R, G and B are 0 and clipped white when all three are 255:
// one channel at its end is a saturated colour, not lost detail (the histogram's ends show those).
// Pixels of alpha 0 show nothing and are not marked.
constexpr uint8_t kClipBlackMark[4] = {0, 90, 255, 255};  // blue
constexpr uint8_t kClipWhiteMark[4] = {255, 0, 0, 255};   // red
// width x height RGBA marks for rgba: the mark colours where clipped, transparent elsewhere.
// Split over the program's pool for large images.
void clippingMarks(const uint8_t* rgba, int width, int height, std::vector<uint8_t>* marks);

//-----------------------------------------------------------------------------
// [SECTION] Crop
//-----------------------------------------------------------------------------

// Pixel bounds [x0, x1) x [y0, y1) on the input image.
struct PixelRect
{
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool operator==(const PixelRect& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
};

// What a Crop's x, y, width, height (0: to the edge) select on a width x height input, clipped to
// it exactly as the kind clips it; empty when the crop lies outside.
PixelRect cropSelection(int64_t x, int64_t y, int64_t width, int64_t height, int imageWidth, int imageHeight);

// The parts of the rectangle a drag can take: edges (combined at a corner) or the inside.
enum CropPart
{
    CropPart_None = 0,
    CropPart_Left = 1,
    CropPart_Right = 2,
    CropPart_Top = 4,
    CropPart_Bottom = 8,
    CropPart_Inside = 16,
};

// The part under image point p, with edges grabbed within `reach` image pixels of them (corners
// first, then edges, then the inside).
int cropPartAt(const PixelRect& r, ImVec2 p, float reach);
// The rectangle after dragging `part` of `start` by (dx, dy) whole pixels: edges stay inside the
// image and at least one pixel apart, the inside moves the whole rectangle and stops at the
// image's edges.
PixelRect dragCrop(const PixelRect& start, int part, int dx, int dy, int imageWidth, int imageHeight);

// The Crop parameters (x, y, width, height) that select r. A width or height given as 0 (to the
// edge) stays 0 while that edge still lies on the image's edge.
struct CropParams
{
    int64_t x = 0, y = 0, width = 0, height = 0;
    bool operator==(const CropParams& o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};
CropParams cropParamsFor(const PixelRect& r, const CropParams& before, int imageWidth, int imageHeight);

} // namespace app
