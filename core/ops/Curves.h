// Curves.h: tone curves through points, a master curve after one curve per channel.
#pragma once

#include <string>
#include <vector>

#include "core/Adjust.h"
#include "core/Kind.h"

namespace core
{

// Why a curve's points cannot define one ("needs at least 2 points", "x must increase from point
// to point", "points must lie in 0-255"), or empty when they can.
std::string curveProblem(const std::vector<Point>& points);

// The monotone cubic through the points (Fritsch-Carlson: secant slopes, averaged at inner points
// and zero where the data turns, one-sided at the ends, then limited so no segment overshoots),
// constant beyond the first and the last point. The points must pass curveProblem.
class MonotoneCurve
{
public:
    explicit MonotoneCurve(std::vector<Point> points);
    double operator()(double x) const;

private:
    std::vector<Point> m_points;
    std::vector<double> m_slopes;  // the tangent at each point
};

struct CurvesParams
{
    std::vector<Point> master = {{0, 0}, {255, 255}};
    std::vector<Point> red = {{0, 0}, {255, 255}};
    std::vector<Point> green = {{0, 0}, {255, 255}};
    std::vector<Point> blue = {{0, 0}, {255, 255}};
};

// Channel c's table: master(curve_c(v)), rounded once; false with *error set for a bad curve.
bool curvesTables(const CurvesParams& p, ChannelLuts* luts, std::string* error);
EvalResult curves(const ImagePtr& in, const CurvesParams& p, const EvalContext& ctx);

} // namespace core
