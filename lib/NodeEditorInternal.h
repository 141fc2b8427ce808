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

// The box of a curve's four control points, which holds the whole curve (and each piece of it
// the box of that piece's control points).
struct CurveBox
{
    ImVec2 min, max;
    CurveBox(ImVec2 p0, ImVec2 p1, ImVec2 p2, ImVec2 p3)
        : min(lesser(lesser(p0, p1), lesser(p2, p3))), max(greater(greater(p0, p1), greater(p2, p3)))
    {
    }
    explicit CurveBox(const LinkCurve& c) : CurveBox(c.p0, c.p1, c.p2, c.p3) {}
    // Whether m lies farther than rx, ry beyond the box on some axis; anything not finite says no.
    bool beyond(const ImVec2& m, float rx, float ry) const
    {
        return m.x < min.x - rx || m.x > max.x + rx || m.y < min.y - ry || m.y > max.y + ry;
    }
    // Dear ImGui's ImMin and ImMax, per axis.
    static ImVec2 lesser(ImVec2 a, ImVec2 b) { return ImVec2(a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y); }
    static ImVec2 greater(ImVec2 a, ImVec2 b) { return ImVec2(a.x >= b.x ? a.x : b.x, a.y >= b.y ? a.y : b.y); }
};

// The two halves of a cubic (de Casteljau at t = 1/2), with Dear ImGui's own arithmetic.
inline void halve(const ImVec2 p[4], ImVec2 left[4], ImVec2 right[4])
{
    auto mid = [](ImVec2 a, ImVec2 b) { return ImVec2((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f); };
    const ImVec2 p12 = mid(p[0], p[1]), p23 = mid(p[1], p[2]), p34 = mid(p[2], p[3]);
    const ImVec2 p123 = mid(p12, p23), p234 = mid(p23, p34), p1234 = mid(p123, p234);
    left[0] = p[0], left[1] = p12, left[2] = p123, left[3] = p1234;
    right[0] = p1234, right[1] = p234, right[2] = p34, right[3] = p[3];
}

// Closest point of a cubic Bezier curve to a point, by sampling (samples points, evenly in t) and
// local refinement around the best: (closest point, curve parameter t, distance). With fewer than
// 2 samples: (point, 0, sqrt(FLT_MAX)).
using ImProjectResult = std::tuple<ImVec2, float, float>;
ImProjectResult ImProjectOnCubicBezier(const ImVec2& point, const ImVec2& p0, const ImVec2& p1, const ImVec2& p2,
                                       const ImVec2& p3, int samples = 100);

} // namespace NodeGraph
