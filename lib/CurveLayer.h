// CurveLayer.h: the links' curves of one canvas frame, recorded while the links update and
// tessellated straight into the host's draw list when the canvas is composited. Written once, in
// host pixels, instead of into the canvas list and then copied and mapped vertex by vertex: with
// many thousands of links on screen that copy was a third of the frame.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "NodeEditorInternal.h"

namespace NodeGraph
{

// Geometry a canvas list leaves to compositing. A command whose callback is marker() stands for
// it: ContainedContext::AppendDrawData calls emit() in the command's place, so what the layer
// writes keeps its place in draw order among the canvas's other commands.
class DeferredLayer
{
public:
    // Never called by a renderer: AppendDrawData replaces the command.
    static void marker(const ImDrawList* list, const ImDrawCmd* cmd);
    // Appends the layer to the host list `host` (current window's list, host context current):
    // canvas coordinates p map to p * scale + origin, `at` is the marker command (its clip
    // rectangle and texture in canvas coordinates).
    virtual void emit(ImDrawList* host, const ImDrawCmd& at, ImVec2 origin, float scale) = 0;

protected:
    ~DeferredLayer() = default;
};

class CurveLayer final : public DeferredLayer
{
public:
    CurveLayer();
    ~CurveLayer();
    CurveLayer(const CurveLayer&) = delete;
    CurveLayer& operator=(const CurveLayer&) = delete;

    // Opens this frame's layer at the current end of the canvas list `draw` (whose clip rectangle
    // and texture the curves take), with flatness judged in screen pixels; forgets the last
    // frame's curves.
    void begin(ImDrawList* draw, float pixelsPerUnit);
    // One curve, drawn as AddBezierCubic(c, color, thickness, 0) on the canvas list would draw it
    // (vertex for vertex when it lies wholly on the canvas at zoom 1), leaving out the pieces
    // farther than `margin` outside the clip rectangle; `coarse`: at most eight segments.
    void add(const LinkCurve& c, ImU32 color, float thickness, float margin, bool coarse);
    void emit(ImDrawList* host, const ImDrawCmd& at, ImVec2 origin, float scale) override;

    // The curves recorded since begin().
    size_t size() const { return m_strokes.size(); }
    // Helper threads share the work of a layer of many curves once the last layer made at least
    // this many vertices (tests lower it).
    void parallelFrom(size_t vertices) { m_parallelVertices = vertices; }

private:
    struct Stroke
    {
        LinkCurve curve;
        ImU32 color;
        float thickness;
        float margin;
        bool coarse;
    };
    // A line of `count` points from `first` on in its share's points, of curve `stroke`: where its
    // vertices and indices go in the host list, and the index of its first vertex in its command.
    struct Run
    {
        size_t stroke;
        int first, count;
        unsigned int vtx = 0, idx = 0, firstIndex = 0;
    };
    struct Share;  // a share of the curves and what they were tessellated into
    class Helpers;

    // Whether the layer writes the stroke itself (anti-aliased with a solid core or from the
    // line texture) rather than through AddPolyline; whether from the line texture.
    bool ownStroke(const Stroke& s) const;
    bool textured(const Stroke& s) const;
    void tessellate(size_t index, Share& share) const;
    void tessellateShare(Share& share);
    // Whether two curves tessellate alike (same control points, margin and detail).
    static bool sameShape(const Stroke& a, const Stroke& b);
    // Whether this layer's curves and everything their vertices depend on equal the last one's.
    bool sameAsLast() const;
    // Takes note of this layer's inputs, and when `keep`, of what it wrote (the host list's
    // vertices and indices from vtxStart and idxStart, its commands from firstCommand on; `lead`
    // vertices lay past the host's offset `base` when the layer began).
    void remember(bool keep, unsigned int vtxStart, unsigned int idxStart, unsigned int lead, unsigned int base,
                  int firstCommand);
    // Writes what was kept, at the end of the host list.
    void replay();
    void writeShare(Share& share);
    // The run's place in the host list, after the runs placed before it.
    void place(Run& run);
    // The run's vertices and indices, at their place; through AddPolyline, placed as they come.
    void write(Share& share, const Run& run) const;
    void writeGeneric(Share& share, const Run& run);
    // Starts a command of a fresh vertex offset when vtx more vertices would pass 16-bit reach;
    // the index the next vertex has in its command.
    unsigned int open(unsigned int vtx);
    void closeCommand();

    std::vector<Stroke> m_strokes;
    // The last layer's inputs, and its output once two layers in a row were alike.
    struct Last
    {
        std::vector<Stroke> strokes;
        ImVec4 clip = ImVec4(0, 0, 0, 0);
        ImVec2 origin = ImVec2(0, 0), white = ImVec2(0, 0);
        float scale = 0.0f, fringe = 0.0f, tolerance = 0.0f;
        ImDrawListFlags flags = 0;
        ImTextureID texture = nullptr;
        const ImDrawListSharedData* data = nullptr;
        std::vector<ImVec4> lines;  // the line texture's coordinates by width
        unsigned int lead = ~0u;
        bool kept = false;
        std::vector<ImDrawVert> vtx;
        std::vector<ImDrawIdx> idx;
        std::vector<ImDrawCmd> commands;
    } m_last;
    std::vector<std::unique_ptr<Share>> m_shares;
    // Where each curve's runs lie among the shares, and how many pieces its tessellation took.
    struct Where
    {
        size_t share = ~(size_t)0;
        uint32_t firstRun = 0, runs = 0, pieces = 0;
    };
    std::vector<Where> m_where;
    // The last tessellation, kept for the curves that did not change.
    std::vector<std::unique_ptr<Share>> m_lastShares;
    std::vector<Where> m_lastWhere;
    bool m_pointsKept = false;  // m_lastShares and m_lastWhere describe m_last.strokes
    bool m_reuse = false;       // this layer may take points from them
    size_t m_sharesUsed = 0;    // shares of the last layer's curves (none: not kept)
    ImDrawListSharedData* m_data = nullptr;
    ImDrawListFlags m_flags = 0;
    float m_fringe = 1.0f;
    float m_tolerance = 1.25f;

    // While emitting.
    ImDrawList* m_host = nullptr;
    ImVec2 m_origin;
    float m_scale = 1.0f;
    ImVec4 m_clip, m_hostClip;
    ImTextureID m_texture = nullptr;
    bool m_commandOpen = false;
    unsigned int m_base = 0;        // the vertex offset new indices count from
    unsigned int m_firstIndex = 0;  // the open command's first index
    unsigned int m_vtxEnd = 0, m_idxEnd = 0;  // the host list's sizes once every run placed so far is in
    std::unique_ptr<ImDrawList> m_scratch;    // for strokes AddPolyline draws itself
    std::unique_ptr<Helpers> m_helpers;       // made for the first layer large enough
    size_t m_parallelVertices = 600000;
    size_t m_lastVertices = 0;                // what the last emit wrote
    size_t m_lastPieces = 0;                  // and how many pieces of curve it looked at
};

} // namespace NodeGraph
