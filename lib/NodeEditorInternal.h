// NodeEditorInternal.h: helpers of the editor's own drawing, not part of its supported surface:
// neither NodeEditor.h nor the installed package carries them. The library's tests include this
// file to check the curve and the hit test; they may change with the library.
#pragma once

#include <imgui.h>

#include <tuple>

namespace NodeGraph
{

// Control points of the curve from an output socket A to an input socket B; shared by links and
// by the link being dragged out of a pin.
struct LinkCurve
{
    ImVec2 p0, p1, p2, p3;
};
// The curve of a link from a to b: leaves a to the right, enters b from the left, and bulges
// further the longer it is and the further b lies left of a.
LinkCurve linkCurve(ImVec2 a, ImVec2 b);

// Closest point of a cubic Bezier curve to a point, by sampling (samples points, evenly in t) and
// local refinement around the best: (closest point, curve parameter t, distance). With fewer than
// 2 samples: (point, 0, sqrt(FLT_MAX)).
using ImProjectResult = std::tuple<ImVec2, float, float>;
ImProjectResult ImProjectOnCubicBezier(const ImVec2& point, const ImVec2& p0, const ImVec2& p1, const ImVec2& p2,
                                       const ImVec2& p3, int samples = 100);

} // namespace NodeGraph
