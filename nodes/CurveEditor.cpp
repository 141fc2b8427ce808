/*
 * Edits one of four curve point lists with the mouse and draws it. Each call submits the tabs and
 * an invisible button covering the plot, turns this frame's mouse state into an edit of the chosen
 * list, and draws afterwards, so a change shows in the frame that makes it. The dragged index and
 * whether the gesture changed anything are kept between frames in ImGui's state storage, keyed by
 * the caller's id; the lists and the tab belong to the caller.
 */
#include "nodes/CurveEditor.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "core/ops/Curves.h"

namespace nodes
{

namespace
{
constexpr float kPlot = 128.0f;     // the plot's side, in canvas units
constexpr float kGrab = 6.0f;       // how near a press must be to a point to take it
constexpr float kNearCurve = 6.0f;  // how near (vertically) to the curve a press adds a point
constexpr float kOffSide = 12.0f;   // how far past the plot's edge a dragged point is removed
// Kept apart from -1 so that, while the button is still held, a right click cannot remove a
// further point.
constexpr int kEnded = -2;          // drag state: the dragged point was removed, until release

const char* const kTabs[4] = {"Master", "Red", "Green", "Blue"};
const ImU32 kCurveColor[4] = {IM_COL32(230, 230, 230, 255), IM_COL32(235, 90, 90, 255), IM_COL32(90, 205, 90, 255),
                              IM_COL32(100, 140, 245, 255)};
// The histogram behind the curve: the tab's channel, luminance for the master.
const int kHistogramChannel[4] = {3, 0, 1, 2};
const ImU32 kHistogramColor[4] = {IM_COL32(255, 255, 255, 40), IM_COL32(255, 90, 90, 45), IM_COL32(90, 255, 90, 40),
                                  IM_COL32(110, 150, 255, 50)};

struct Plot
{
    ImVec2 min, max;
    ImVec2 toScreen(double x, double y) const
    {
        // Screen y grows downwards and curve values upwards, so y 0 lands on max.y and y 255 on
        // min.y.
        return ImVec2(min.x + float(x / 255.0) * (max.x - min.x), max.y - float(y / 255.0) * (max.y - min.y));
    }
    // Not limited to 0-255: 12 units left of a 128-unit plot gives about -23.9, so callers clamp
    // the result.
    double xAt(ImVec2 p) const { return double(p.x - min.x) / double(max.x - min.x) * 255.0; }
    double yAt(ImVec2 p) const { return double(max.y - p.y) / double(max.y - min.y) * 255.0; }
};

double clamp255(double v)
{
    return std::min(255.0, std::max(0.0, v));
}

// The point within grab distance of the mouse, the nearest of them; -1 when none is.
int pointAt(const Plot& plot, const std::vector<core::Point>& pts, ImVec2 mouse)
{
    int best = -1;
    float bestDistance = kGrab * kGrab;
    for (size_t i = 0; i < pts.size(); ++i)
    {
        const ImVec2 p = plot.toScreen(pts[i].x, pts[i].y);
        const float dx = p.x - mouse.x, dy = p.y - mouse.y, d = dx * dx + dy * dy;
        // Distances stay squared (36 for a reach of 6); on a tie the later point wins.
        if (d <= bestDistance)
        {
            best = int(i);
            bestDistance = d;
        }
    }
    return best;
}

bool validCurve(const std::vector<core::Point>& pts)
{
    // curveProblem answers with a text, and an empty one means the points define a curve.
    return core::curveProblem(pts).empty();
}

void drawTabs(int* tab)
{
    for (int i = 0; i < 4; ++i)
    {
        if (i > 0)
            ImGui::SameLine(0.0f, 2.0f);
        // Read before the button, which may change *tab, so that the push and the pop stay paired.
        const bool chosen = *tab == i;
        if (chosen)
            ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
        if (ImGui::SmallButton(kTabs[i]))
            *tab = i;
        if (chosen)
            ImGui::PopStyleColor();
    }
}

void drawPlot(const Plot& plot, const std::vector<core::Point>& pts, int tab, const uint32_t* histogram, int dragged)
{
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(plot.min, plot.max, IM_COL32(28, 28, 28, 255));
    if (histogram)
    {
        // Each channel takes 256 bins in a row: the master tab maps to channel 3 and starts at bin
        // 768.
        const uint32_t* bins = histogram + 256 * kHistogramChannel[tab];
        // Scaled to the fullest bin short of the two ends, which clipped pictures overfill.
        uint32_t top = *std::max_element(bins + 1, bins + 255);
        // With nothing between the ends, as in a purely black and white picture, the ends set the
        // scale; if they are empty too, nothing is drawn and nothing is divided by 0.
        if (top == 0)
            top = std::max(bins[0], bins[255]);
        if (top > 0)
            for (int col = 0; col < 128; ++col)
            {
                // Each column shows the larger of two bins (column 127 takes 254 and 255). The end
                // bins were left out of the scale and may exceed it, hence the cap at full height.
                const double n = double(std::max(bins[2 * col], bins[2 * col + 1])) / double(top);
                const float h = float(std::min(1.0, n)) * (plot.max.y - plot.min.y);
                const float x0 = plot.min.x + float(col) * (plot.max.x - plot.min.x) / 128.0f;
                const float x1 = plot.min.x + float(col + 1) * (plot.max.x - plot.min.x) / 128.0f;
                if (h > 0.0f)
                    draw->AddRectFilled(ImVec2(x0, plot.max.y - h), ImVec2(x1, plot.max.y), kHistogramColor[tab]);
            }
    }
    for (int q = 1; q < 4; ++q)
    {
        const float fx = plot.min.x + float(q) * (plot.max.x - plot.min.x) / 4.0f;
        const float fy = plot.min.y + float(q) * (plot.max.y - plot.min.y) / 4.0f;
        draw->AddLine(ImVec2(fx, plot.min.y), ImVec2(fx, plot.max.y), IM_COL32(255, 255, 255, 22));
        draw->AddLine(ImVec2(plot.min.x, fy), ImVec2(plot.max.x, fy), IM_COL32(255, 255, 255, 22));
    }
    draw->AddRect(plot.min, plot.max, IM_COL32(255, 255, 255, 60));
    // The curve is built only from points that passed the check; a refused list leaves just the
    // background, histogram and grid.
    if (!validCurve(pts))
        return;
    const core::MonotoneCurve curve(pts);
    ImVec2 line[129];
    for (int i = 0; i <= 128; ++i)
    {
        // Samples lie 2 apart, and the last, 256, is pulled back to 255 so the line ends at the
        // plot's edge.
        const double x = std::min(255.0, i * 2.0);
        line[i] = plot.toScreen(x, clamp255(curve(x)));
    }
    draw->AddPolyline(line, 129, kCurveColor[tab], ImDrawFlags_None, 1.5f);
    for (size_t i = 0; i < pts.size(); ++i)
    {
        const ImVec2 p = plot.toScreen(pts[i].x, pts[i].y);
        draw->AddCircleFilled(p, int(i) == dragged ? 4.0f : 3.0f, kCurveColor[tab]);
    }
}
} // namespace

bool curveEditor(const char* id, std::vector<core::Point>* points[4], int* tab, const uint32_t* histogram,
                 bool* editFinished)
{
    if (editFinished)
        *editFinished = false;
    ImGui::PushID(id);
    *tab = std::min(3, std::max(0, *tab));
    const int shownBefore = *tab;
    drawTabs(tab);
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID dragKey = ImGui::GetID("drag"), changedKey = ImGui::GetID("changed");
    // The stored index refers to the list of the tab just left, and would pick an unrelated point
    // in the new one.
    if (*tab != shownBefore)
        storage->SetInt(dragKey, -1);

    // Either mouse button activates this item, so the press and drag branches below test for the
    // left one themselves.
    ImGui::InvisibleButton("plot", ImVec2(kPlot, kPlot),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const Plot plot{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    if (!points[*tab])
    {
        ImGui::PopID();
        return false;
    }
    std::vector<core::Point>& pts = *points[*tab];
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    int dragged = storage->GetInt(dragKey, -1);
    bool changedInGesture = storage->GetBool(changedKey, false);
    bool changed = false;
    // Edits only a list that defines a curve: one that does not is the file checker's to refuse.
    const bool editable = validCurve(pts);

    if (editable && ImGui::IsItemActivated() && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
    {
        dragged = pointAt(plot, pts, mouse);
        changedInGesture = false;
        if (dragged < 0)
        {
            // A press on the curve adds a point there, on the curve, and drags it on.
            const double x = std::round(clamp255(plot.xAt(mouse)));
            const core::MonotoneCurve curve(pts);
            const double y = clamp255(curve(x));
            const bool taken =
                std::any_of(pts.begin(), pts.end(), [x](const core::Point& p) { return p.x == x; });
            // Two points may not share an x, so a press at a taken one adds nothing. Nearness is
            // measured on screen, in the same units as the mouse.
            if (!taken && std::abs(plot.toScreen(x, y).y - mouse.y) <= kNearCurve)
            {
                // Inserting before the first larger x keeps the list sorted: 64 goes to index 1
                // between 0 and 255. That index becomes the dragged one, so the next frames move
                // the new point.
                const auto at = std::upper_bound(pts.begin(), pts.end(), x,
                                                 [](double v, const core::Point& p) { return v < p.x; });
                dragged = int(pts.insert(at, core::Point{x, std::round(y)}) - pts.begin());
                changed = changedInGesture = true;
            }
        }
    }
    else if (editable && dragged >= 0 && dragged < int(pts.size()) && ImGui::IsItemActive() &&
             ImGui::IsMouseDown(ImGuiMouseButton_Left))
    {
        const size_t k = size_t(dragged);
        const bool end = k == 0 || k + 1 == pts.size();
        const bool offSide = mouse.x < plot.min.x - kOffSide || mouse.x > plot.max.x + kOffSide ||
                             mouse.y < plot.min.y - kOffSide || mouse.y > plot.max.y + kOffSide;
        if (offSide && !end)
        {
            pts.erase(pts.begin() + dragged);
            // Later points have moved down by one, so the old index would now drag a neighbour.
            dragged = kEnded;
            changed = changedInGesture = true;
        }
        else
        {
            core::Point p = pts[k];
            // x stays strictly between the neighbours (whole values where they leave room).
            const double lo = k > 0 ? pts[k - 1].x + 1.0 : 0.0;
            // Neighbours at 100 and 103 allow 101 to 102. Neighbours at 100 and 101.5 give 101 and
            // 100.5, no room, so x stays and only y follows the mouse.
            const double hi = k + 1 < pts.size() ? pts[k + 1].x - 1.0 : 255.0;
            if (lo <= hi)
                p.x = std::min(hi, std::max(lo, std::round(plot.xAt(mouse))));
            p.y = std::round(clamp255(plot.yAt(mouse)));
            // Holding the mouse still is no change, so a click that moves nothing does not report
            // a finished edit.
            if (!(p == pts[k]))
            {
                pts[k] = p;
                changed = changedInGesture = true;
            }
        }
    }
    // Comes after the drag branch and ends the gesture in either state, a live index or kEnded.
    if (ImGui::IsItemDeactivated())
    {
        if (changedInGesture && editFinished)
            *editFinished = true;
        dragged = -1;
        changedInGesture = false;
    }
    // Removal by right click is a whole gesture in one frame, so it reports its end at once and
    // leaves changedInGesture alone; otherwise the release would report it again. The index test
    // rules out -1, the first point and the last.
    if (editable && dragged == -1 && ImGui::IsItemClicked(ImGuiMouseButton_Right))
    {
        const int k = pointAt(plot, pts, mouse);
        if (k > 0 && k + 1 < int(pts.size()))
        {
            pts.erase(pts.begin() + k);
            changed = true;
            if (editFinished)
                *editFinished = true;
        }
    }
    storage->SetInt(dragKey, dragged);
    storage->SetBool(changedKey, changedInGesture);

    // Uses only the draw list, so the plot's button remains the last item submitted.
    drawPlot(plot, pts, *tab, histogram, dragged);
    ImGui::PopID();
    return changed;
}

} // namespace nodes
