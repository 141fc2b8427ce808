// Placement.h: where a new node goes so that it covers no other node's body. The editor places a
// node exactly where it is told; the application asks here first.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace NodeGraph
{
class BaseNode;
class NodeEditor;
}

namespace app
{

// Grid units kept free around every node body.
constexpr float PlacementMargin = 20.0f;

// A grid rectangle, min inclusive, max exclusive.
struct GridRect
{
    ImVec2 min = ImVec2(0, 0), max = ImVec2(0, 0);
    bool empty() const { return max.x <= min.x || max.y <= min.y; }
};

// A node's body (padding included) in grid units: its last layout, or the size a new node is
// given before its first (so a node just added is never treated as taking no room).
GridRect nodeBody(const NodeGraph::BaseNode& node);
// The body a node not yet drawn will be given if its content corner is at pos.
GridRect newNodeBody(ImVec2 pos);

// The occupied bodies of a graph in a uniform grid of cells, so that a look-up touches only the
// bodies near it: placing n nodes takes time linear in n, not quadratic.
class FreeSpots
{
public:
    FreeSpots() = default;
    explicit FreeSpots(const NodeGraph::NodeEditor& editor);

    void occupy(const GridRect& body);
    // Whether body, grown by the margin on every side, meets no occupied body.
    bool free(const GridRect& body) const;
    // The nearest content corner at or to the right of / below want whose new-node body is free,
    // preferring spots whose body lies inside visible (when visible is not empty and any does).
    ImVec2 find(ImVec2 want, const GridRect& visible) const;

private:
    static int64_t key(int cx, int cy) { return (int64_t)(((uint64_t)(uint32_t)cx << 32) | (uint32_t)cy); }
    // The first occupied body that body (grown by the margin) meets, or -1.
    int blocker(const GridRect& body) const;
    bool findIn(ImVec2 want, const GridRect* inside, ImVec2& found) const;

    std::vector<GridRect> m_bodies;
    std::unordered_map<int64_t, std::vector<int>> m_cells;
    std::vector<int> m_large;  // bodies too large to file by cell
    float m_bottom = 0.0f;
};

// The visible canvas in grid units (empty before the canvas is first drawn).
GridRect visibleCanvas(const NodeGraph::NodeEditor& editor);

} // namespace app
