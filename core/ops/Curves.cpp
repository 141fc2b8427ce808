/*
 * Turns lists of curve points into 256-entry lookup tables, one per colour channel, and applies
 * them to an image. The point lists are checked first, then each becomes a monotone cubic whose
 * tangents are computed once at construction and reused for every evaluation. A channel's table
 * runs a sample through that channel's curve and then through the master. Direct calls and the
 * registered kind both build their tables in curvesTables, so they give the same results.
 */
#include "core/ops/Curves.h"

#include <algorithm>
#include <cmath>

#include "core/ops/Ops.h"
#include "core/ops/Pixelwise.h"

namespace core
{

std::string curveProblem(const std::vector<Point>& points)
{
    if (points.size() < 2)
        return "needs at least 2 points";
    for (size_t i = 0; i < points.size(); ++i)
    {
        const Point& p = points[i];
        // Written as a negated range test so that NaN, which fails every comparison, is refused as
        // well.
        if (!(p.x >= 0 && p.x <= 255 && p.y >= 0 && p.y <= 255))
            return "points must lie in 0-255";
        // Equal x is refused too: the secants divide by the difference of neighbouring x.
        if (i > 0 && !(p.x > points[i - 1].x))
            return "x must increase from point to point";
    }
    return {};
}

MonotoneCurve::MonotoneCurve(std::vector<Point> points) : m_points(std::move(points))
{
    const size_t n = m_points.size();
    m_slopes.assign(n, 0.0);
    // No segment exists. Evaluation then returns x itself for no points and the single y for one
    // point.
    if (n < 2)
        return;
    std::vector<double> secant(n - 1);
    for (size_t k = 0; k + 1 < n; ++k)
        secant[k] = (m_points[k + 1].y - m_points[k].y) / (m_points[k + 1].x - m_points[k].x);
    m_slopes[0] = secant[0];
    m_slopes[n - 1] = secant[n - 2];
    // A product of zero or less means the data turns or is flat at this point; a zero tangent
    // keeps the curve from passing beyond it.
    for (size_t k = 1; k + 1 < n; ++k)
        m_slopes[k] = secant[k - 1] * secant[k] <= 0 ? 0.0 : (secant[k - 1] + secant[k]) / 2;
    for (size_t k = 0; k + 1 < n; ++k)
    {
        // Both ends of a flat segment need zero tangents to stay flat; this also avoids dividing
        // by zero below.
        if (secant[k] == 0)
        {
            m_slopes[k] = m_slopes[k + 1] = 0;
            continue;
        }
        const double a = m_slopes[k] / secant[k], b = m_slopes[k + 1] / secant[k];
        const double r = a * a + b * b;
        // Tangents are limited to a circle of radius 3, measured in units of the secant. With
        // secants 7, 1 and 5 the middle segment has a = 4 and b = 3, so r = 25 and tau = 0.6, and
        // the tangents become 2.4 and 1.8. The next segment starts from the reduced value.
        if (r > 9)
        {
            const double tau = 3 / std::sqrt(r);
            m_slopes[k] = tau * a * secant[k];
            m_slopes[k + 1] = tau * b * secant[k];
        }
    }
}

double MonotoneCurve::operator()(double x) const
{
    if (m_points.empty())
        return x;
    // These two returns also guarantee that the search below finds a point on each side of x.
    if (x <= m_points.front().x)
        return m_points.front().y;
    if (x >= m_points.back().x)
        return m_points.back().y;
    // The segment [k, k + 1] holding x.
    const size_t k = size_t(std::upper_bound(m_points.begin(), m_points.end(), x,
                                             [](double v, const Point& p) { return v < p.x; }) -
                            m_points.begin()) - 1;
    const Point& p0 = m_points[k];
    const Point& p1 = m_points[k + 1];
    // t is the position within the segment, 0 to 1. Tangents are per unit of x, so the cubic
    // Hermite sum multiplies them by h; it gives p0.y at t = 0 and p1.y at t = 1.
    const double h = p1.x - p0.x, t = (x - p0.x) / h, t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * p0.y + (t3 - 2 * t2 + t) * h * m_slopes[k] + (-2 * t3 + 3 * t2) * p1.y +
           (t3 - t2) * h * m_slopes[k + 1];
}

bool curvesTables(const CurvesParams& p, ChannelLuts* luts, std::string* error)
{
    const std::vector<Point>* lists[4] = {&p.master, &p.red, &p.green, &p.blue};
    const char* names[4] = {"master", "red", "green", "blue"};
    // All four lists are checked before any table is written, so a bad curve leaves *luts
    // untouched.
    for (int i = 0; i < 4; ++i)
    {
        const std::string why = curveProblem(*lists[i]);
        if (!why.empty())
        {
            if (error)
                *error = std::string("the ") + names[i] + " curve " + why;
            return false;
        }
    }
    const MonotoneCurve master(p.master);
    for (int c = 0; c < 3; ++c)
    {
        // lists[0] is the master, hence the offset of one.
        const MonotoneCurve curve(*lists[c + 1]);
        for (int v = 0; v < 256; ++v)
            luts->c[c].v[v] = roundSample(master(curve(v)));
    }
    return true;
}

EvalResult curves(const ImagePtr& in, const CurvesParams& p, const EvalContext& ctx)
{
    ChannelLuts luts;
    std::string error;
    const bool made = curvesTables(p, &luts, &error);
    return tablesResult(in, made, luts, error, ctx);
}

namespace
{
// Adapts the node's parameters to curvesTables. The kind hands it out for its tables and
// evaluateCurves uses it too, so both follow the same path.
bool curvesParamTables(const Params& params, ChannelLuts* luts, std::string* error)
{
    CurvesParams p;
    p.master = params.points("master");
    p.red = params.points("red");
    p.green = params.points("green");
    p.blue = params.points("blue");
    return curvesTables(p, luts, error);
}

EvalResult evaluateCurves(const std::vector<ImagePtr>& inputs, const Params& params, const EvalContext& ctx)
{
    return evaluateTables(&curvesParamTables, inputs, params, ctx);
}
} // namespace

const KindDecl& curvesKind()
{
    // Two points on the diagonal give tangents of 1 and so y = x: the default curves change
    // nothing.
    static const std::vector<Point> identity = {{0, 0}, {255, 255}};
    static const KindDecl kind = tableKind("curves", "Curves",
                                              {
                                                  ParamDecl::Points("master", "Master", identity),
                                                  ParamDecl::Points("red", "Red", identity),
                                                  ParamDecl::Points("green", "Green", identity),
                                                  ParamDecl::Points("blue", "Blue", identity),
                                              },
                                              &evaluateCurves, &curvesParamTables);
    return kind;
}

} // namespace core
