#include "app/Placement.h"

#include <algorithm>
#include <cmath>
#include <queue>
#include <set>
#include <utility>

#include "NodeEditor.h"

namespace app
{

namespace
{
constexpr float CellSize = 256.0f;  // grid units; about one node
// A node not laid out yet: about the size of a Load Image node with a short file name.
const ImVec2 NewNodeSize = ImVec2(180.0f, 110.0f);
// Candidate spots looked at per search before giving up on a region.
constexpr int MaxCandidates = 4096;

int cell(float v)
{
    // Far-off coordinates share the outermost cells rather than overflow.
    return (int)std::floor(std::clamp(v / CellSize, -1.0e6f, 1.0e6f));
}

GridRect grown(const GridRect& r, float by)
{
    return GridRect{ImVec2(r.min.x - by, r.min.y - by), ImVec2(r.max.x + by, r.max.y + by)};
}

bool meets(const GridRect& a, const GridRect& b)
{
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

// The node's content corner at p inside the view and its body's far edges too (the padding before
// the corner may reach past the view's edge, as at (10, 10) with the view at rest).
bool inView(const GridRect& view, ImVec2 p, const GridRect& body)
{
    return p.x >= view.min.x && p.y >= view.min.y && body.max.x <= view.max.x && body.max.y <= view.max.y;
}

ImVec4 defaultPadding()
{
    return NodeGraph::NodeStyle().padding;
}
} // namespace

GridRect nodeBody(const NodeGraph::BaseNode& node)
{
    const ImVec4 pad = node.style() ? node.style()->padding : defaultPadding();
    const ImVec2 size(std::max(node.size().x, node.size().x > 0 ? 0.0f : NewNodeSize.x),
                      std::max(node.size().y, node.size().y > 0 ? 0.0f : NewNodeSize.y));
    return GridRect{ImVec2(node.pos().x - pad.x, node.pos().y - pad.y),
                    ImVec2(node.pos().x + size.x + pad.z, node.pos().y + size.y + pad.w)};
}

GridRect newNodeBody(ImVec2 pos)
{
    const ImVec4 pad = defaultPadding();
    return GridRect{ImVec2(pos.x - pad.x, pos.y - pad.y),
                    ImVec2(pos.x + NewNodeSize.x + pad.z, pos.y + NewNodeSize.y + pad.w)};
}

GridRect visibleCanvas(const NodeGraph::NodeEditor& editor)
{
    const NodeGraph::ContainedContext& c = editor.context();
    if (c.scale() <= 0.0f)
        return GridRect();
    const ImVec2 corner(-c.scroll().x, -c.scroll().y);
    return GridRect{corner, ImVec2(corner.x + c.size().x / c.scale(), corner.y + c.size().y / c.scale())};
}

FreeSpots::FreeSpots(const NodeGraph::NodeEditor& editor)
{
    for (const auto& entry : editor.nodes())
        occupy(nodeBody(*entry.second));
}

void FreeSpots::occupy(const GridRect& body)
{
    if (body.empty() || !std::isfinite(body.min.x) || !std::isfinite(body.min.y) || !std::isfinite(body.max.x) ||
        !std::isfinite(body.max.y))
        return;
    const int index = (int)m_bodies.size();
    m_bodies.push_back(body);
    m_bottom = std::max(m_bottom, body.max.y);
    // A body covering very many cells is looked at by every search instead.
    const double cells = ((double)cell(body.max.x) - cell(body.min.x) + 1) * ((double)cell(body.max.y) - cell(body.min.y) + 1);
    if (cells > 64.0)
    {
        m_large.push_back(index);
        return;
    }
    for (int cy = cell(body.min.y); cy <= cell(body.max.y); ++cy)
        for (int cx = cell(body.min.x); cx <= cell(body.max.x); ++cx)
            m_cells[key(cx, cy)].push_back(index);
}

int FreeSpots::blocker(const GridRect& body) const
{
    const GridRect g = grown(body, PlacementMargin);
    int found = -1;
    for (int i : m_large)
        if (meets(g, m_bodies[(size_t)i]) && (found < 0 || i < found))
            found = i;
    for (int cy = cell(g.min.y); cy <= cell(g.max.y); ++cy)
        for (int cx = cell(g.min.x); cx <= cell(g.max.x); ++cx)
        {
            const auto it = m_cells.find(key(cx, cy));
            if (it == m_cells.end())
                continue;
            for (int i : it->second)
                if (meets(g, m_bodies[(size_t)i]) && (found < 0 || i < found))
                    found = i;
        }
    return found;
}

bool FreeSpots::free(const GridRect& body) const
{
    return blocker(body) < 0;
}

bool FreeSpots::findIn(ImVec2 want, const GridRect* inside, ImVec2& found) const
{
    // Nearest first: every blocked spot offers the spots just past its blocker, to the right and
    // below, so the search jumps over bodies instead of stepping through them.
    using Spot = std::pair<float, std::pair<float, float>>;
    std::priority_queue<Spot, std::vector<Spot>, std::greater<Spot>> queue;
    std::set<std::pair<float, float>> seen;
    auto offer = [&](ImVec2 p) {
        if (!seen.insert({p.x, p.y}).second)
            return;
        if (inside && !inView(*inside, p, newNodeBody(p)))
            return;  // spots only move right and down: none beyond this one comes back inside
        const float dx = p.x - want.x, dy = p.y - want.y;
        queue.push({dx * dx + dy * dy, {p.x, p.y}});
    };
    offer(want);
    for (int n = 0; n < MaxCandidates && !queue.empty(); ++n)
    {
        const ImVec2 p(queue.top().second.first, queue.top().second.second);
        queue.pop();
        const GridRect body = newNodeBody(p);
        const int b = blocker(body);
        if (b < 0)
        {
            found = p;
            return true;
        }
        const GridRect& r = m_bodies[(size_t)b];
        offer(ImVec2(r.max.x + PlacementMargin + (p.x - body.min.x), p.y));
        offer(ImVec2(p.x, r.max.y + PlacementMargin + (p.y - body.min.y)));
    }
    return false;
}

ImVec2 FreeSpots::find(ImVec2 want, const GridRect& visible) const
{
    if (!std::isfinite(want.x) || !std::isfinite(want.y))
        want = ImVec2(0, 0);
    ImVec2 found;
    if (!visible.empty() && findIn(want, &visible, found))
        return found;
    if (findIn(want, nullptr, found))
        return found;
    // A region crowded past the search's bound: below everything there is.
    return ImVec2(want.x, std::max(want.y, m_bottom + PlacementMargin + defaultPadding().y));
}

} // namespace app
