// CurveEditor.h: the Curves node's editor: tabs for the master curve and one per channel above a
// 128 x 128 plot of the chosen curve, with the input's histogram faintly behind it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Kind.h"

namespace nodes
{

// Drawn at the cursor with Dear ImGui's items and draw list only, so it works inside the zoomed
// canvas; the plot is the last item submitted (ImGui::GetItemRectMin/Max after the call).
// points: the master, red, green and blue lists; *tab: the one shown (0-3). histogram: 4 x 256
// bins (red, green, blue, luminance, as core::Histogram), or null for none; the master tab shows
// luminance.
// - Drag a point to move it: it stays within 0-255 and strictly between its neighbours' x.
// - Press on the curve away from the points to add one there (and drag it on at once).
// - Right-click a point, or drag it off the plot's side, to remove it; the first and the last
//   point stay (they move, but are never removed).
// Returns true in every frame in which it changed the points; *editFinished (when given) is set
// true in the frame a gesture that changed them ends, so a caller makes one undo step of it.
bool curveEditor(const char* id, std::vector<core::Point>* points[4], int* tab, const uint32_t* histogram,
                 bool* editFinished);

} // namespace nodes
