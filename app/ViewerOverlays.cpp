/*
 * Computes and draws what is laid over an image: a four-channel histogram, marks on clipped pixels
 * and a crop rectangle's geometry. For a histogram, one peak is found first and each bin is then
 * scaled against it. The crop functions form a round trip: parameters become a rectangle in image
 * pixels, a point picks the part to drag, the drag yields a new rectangle, and that becomes
 * parameters again. Rectangles are half-open, so x1 - x0 is the width and x1 may equal the image
 * width. Nothing is remembered between calls; the caller keeps the rectangle a drag started from.
 */
#include "app/ViewerOverlays.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ThreadPool.h"
#include "core/ops/Crop.h"

namespace app
{

//-----------------------------------------------------------------------------
// [SECTION] Histogram
//-----------------------------------------------------------------------------

uint32_t histogramPeak(const core::Histogram& h)
{
    // One peak for all four channels keeps their bar heights comparable.
    uint32_t peak = 0;
    for (int c = 0; c < 4; ++c)
        for (int v = 0; v < 256; ++v)
            peak = std::max(peak, h.bins[c][v]);
    return peak;
}

float histogramBar(uint32_t count, uint32_t peak, bool logarithmic, float panelHeight)
{
    // Past this test the peak is at least 1, so neither division below is by zero.
    if (count == 0 || peak == 0)
        return 0.0f;
    // With count 9 and peak 99, linear gives 0.09 and logarithmic ln 10 / ln 100 = 0.5.
    const double f = logarithmic ? std::log1p(double(count)) / std::log1p(double(peak)) : double(count) / double(peak);
    // A bin that holds anything gets at least one pixel of height: at panel height 100, 1 of 1000
    // is raised from 0.001 to 0.01.
    return std::clamp(float(f), panelHeight > 0.0f ? 1.0f / panelHeight : 0.0f, 1.0f);
}

ImVec2 histogramPanelSize()
{
    return ImVec2(256.0f + 2.0f * kHistogramMargin, kHistogramHeight + 2.0f * kHistogramMargin);
}

void drawHistogram(ImDrawList* draw, ImVec2 topLeft, const core::Histogram& h, bool logarithmic)
{
    const ImVec2 size = histogramPanelSize();
    draw->AddRectFilled(topLeft, ImVec2(topLeft.x + size.x, topLeft.y + size.y), IM_COL32(12, 14, 20, 255), 3.0f);
    const float left = topLeft.x + kHistogramMargin;
    const float bottom = topLeft.y + kHistogramMargin + kHistogramHeight;
    const uint32_t peak = histogramPeak(h);
    // Luminance behind, the channels over it; where two channels meet their colours mix.
    const ImU32 colors[4] = {IM_COL32(255, 60, 60, 150), IM_COL32(60, 230, 60, 150), IM_COL32(70, 110, 255, 150),
                             IM_COL32(150, 150, 150, 255)};
    // Channel 3 is opaque and would hide the others if drawn after them.
    for (int c : {3, 0, 1, 2})
        for (int v = 0; v < 256; ++v)
        {
            const float bar = histogramBar(h.bins[c][v], peak, logarithmic);
            if (bar <= 0.0f)
                continue;
            const float top = std::round(bottom - bar * kHistogramHeight);
            draw->AddRectFilled(ImVec2(left + float(v), top), ImVec2(left + float(v) + 1.0f, bottom), colors[c]);
        }
}

//-----------------------------------------------------------------------------
// [SECTION] Clipping
//-----------------------------------------------------------------------------

void clippingMarks(const uint8_t* rgba, int width, int height, std::vector<uint8_t>* marks)
{
    const size_t pixels = width > 0 && height > 0 ? size_t(width) * size_t(height) : 0;
    // Unmarked pixels stay all zero, hence transparent; this also clears marks left from an
    // earlier image.
    marks->assign(pixels * 4, 0);
    if (!pixels || !rgba)
        return;
    const auto mark = [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
        {
            const uint8_t* p = rgba + 4 * i;
            // Fully transparent pixels get no mark, whatever their colour.
            if (p[3] == 0)
                continue;
            if (p[0] == 0 && p[1] == 0 && p[2] == 0)
                std::memcpy(marks->data() + 4 * i, kClipBlackMark, 4);
            else if (p[0] == 255 && p[1] == 255 && p[2] == 255)
                std::memcpy(marks->data() + 4 * i, kClipWhiteMark, 4);
        }
    };
    core::ThreadPool& pool = core::threadPool();
    const int parts = pixels >= (size_t(1) << 20) ? pool.size() : 1;
    if (parts <= 1)
    {
        mark(0, pixels);
        return;
    }
    // Rounded up so that the parts cover every pixel; their ranges don't overlap, so the writes
    // need no lock.
    const size_t chunk = (pixels + size_t(parts) - 1) / size_t(parts);
    pool.run(parts, [&](int i) {
        const size_t begin = size_t(i) * chunk;
        // Rounding up can leave late parts empty: 9 pixels in 4 parts give chunks of 3, and the
        // last would begin at 9.
        if (begin < pixels)
            mark(begin, std::min(pixels, begin + chunk));
    });
}

//-----------------------------------------------------------------------------
// [SECTION] Crop
//-----------------------------------------------------------------------------

PixelRect cropSelection(int64_t x, int64_t y, int64_t width, int64_t height, int imageWidth, int imageHeight)
{
    // The kind's own clipping: the rectangle shown is what the node cuts out.
    const core::CropBounds b = core::cropBounds(x, y, width, height, imageWidth, imageHeight);
    PixelRect r;
    if (b.empty())
        return r;
    r.x0 = int(b.x0);
    r.y0 = int(b.y0);
    r.x1 = int(b.x1);
    r.y1 = int(b.y1);
    return r;
}

int cropPartAt(const PixelRect& r, ImVec2 p, float reach)
{
    if (r.empty())
        return CropPart_None;
    // Without this band, a point far above the rectangle but level with its left edge would take
    // that edge.
    const bool rows = p.y >= r.y0 - reach && p.y <= r.y1 + reach;
    const bool cols = p.x >= r.x0 - reach && p.x <= r.x1 + reach;
    if (!rows || !cols)
        return CropPart_None;
    // On a rectangle narrower than two reaches the nearer edge wins.
    int part = CropPart_None;
    const float dl = std::fabs(p.x - r.x0), dr = std::fabs(p.x - r.x1);
    const float dt = std::fabs(p.y - r.y0), db = std::fabs(p.y - r.y1);
    // For edges at 10 and 14 with reach 5, x = 11 takes the left; a tie goes left or top. A
    // horizontal and a vertical hit combine into a corner.
    if (std::min(dl, dr) <= reach)
        part |= dl <= dr ? CropPart_Left : CropPart_Right;
    if (std::min(dt, db) <= reach)
        part |= dt <= db ? CropPart_Top : CropPart_Bottom;
    if (part != CropPart_None)
        return part;
    return p.x > r.x0 && p.x < r.x1 && p.y > r.y0 && p.y < r.y1 ? CropPart_Inside : CropPart_None;
}

// dx and dy count from the start of the drag, not from the previous call, so clamping at a border
// doesn't accumulate.
PixelRect dragCrop(const PixelRect& start, int part, int dx, int dy, int imageWidth, int imageHeight)
{
    PixelRect r = start;
    if (start.empty() || imageWidth <= 0 || imageHeight <= 0)
        return r;
    if (part & CropPart_Inside)
    {
        // The shift is clamped, not the edges, so the size is kept: 10..30 in a width of 100 moved
        // by 90 stops at 80..100.
        const int mx = std::clamp(dx, -start.x0, imageWidth - start.x1);
        const int my = std::clamp(dy, -start.y0, imageHeight - start.y1);
        r.x0 += mx;
        r.x1 += mx;
        r.y0 += my;
        r.y1 += my;
        return r;
    }
    // An edge stops one pixel short of its opposite, so the result is never empty: the left of
    // 10..30 moved by 50 stops at 29.
    if (part & CropPart_Left)
        r.x0 = std::clamp(start.x0 + dx, 0, start.x1 - 1);
    if (part & CropPart_Right)
        r.x1 = std::clamp(start.x1 + dx, start.x0 + 1, imageWidth);
    if (part & CropPart_Top)
        r.y0 = std::clamp(start.y0 + dy, 0, start.y1 - 1);
    if (part & CropPart_Bottom)
        r.y1 = std::clamp(start.y1 + dy, start.y0 + 1, imageHeight);
    return r;
}

CropParams cropParamsFor(const PixelRect& r, const CropParams& before, int imageWidth, int imageHeight)
{
    CropParams p;
    p.x = r.x0;
    p.y = r.y0;
    // A zero width survives only while the rectangle still ends at the image's right border:
    // 20..100 of 100 stays 0 if it was 0, and otherwise becomes 80.
    p.width = before.width == 0 && r.x1 == imageWidth ? 0 : r.x1 - r.x0;
    p.height = before.height == 0 && r.y1 == imageHeight ? 0 : r.y1 - r.y0;
    return p;
}

} // namespace app
