#define IMGUI_DEFINE_MATH_OPERATORS
#include "CurveLayer.h"

#include "imgui_access.h"

#include <cmath>
#include <atomic>
#include <memory>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

namespace NodeGraph
{

void DeferredLayer::marker(const ImDrawList*, const ImDrawCmd*) {}

void CurveLayer::begin(ImDrawList* draw, float pixelsPerUnit)
{
    m_strokes.clear();
    m_data = ImGuiAccess::SharedData(draw);
    m_flags = draw->Flags;
    m_fringe = ImGuiAccess::FringeScale(draw);
    const float s = (std::isfinite(pixelsPerUnit) && pixelsPerUnit > 1e-3f) ? pixelsPerUnit : 1e-3f;
    m_tolerance = ImGui::GetStyle().CurveTessellationTol / (s * s);
    draw->AddCallback(&DeferredLayer::marker, static_cast<DeferredLayer*>(this));
}

void CurveLayer::add(const LinkCurve& c, ImU32 color, float thickness, float margin, bool coarse)
{
    if ((color & IM_COL32_A_MASK) == 0)
        return;
    m_strokes.push_back(Stroke{c, color, thickness, margin, coarse});
}

// Helper threads pay off only for much work: many curves that made many vertices in the last
// frame (a fan of long links across the screen, not a zoomed-out ring of short ones), or whose
// culling halved them many times (a zoomed-out fan: few vertices, but each curve is followed down
// to the part that shows). Each takes a contiguous share of the curves, so the vertices land in
// the same order as one thread's.
constexpr size_t ParallelCurves = 2000;
constexpr size_t ParallelPieces = 150000;
constexpr size_t CurvesPerThread = 1000;
constexpr unsigned int MaxThreads = 4;
constexpr size_t SharesPerThread = 4;

struct CurveLayer::Share
{
    size_t begin = 0, end = 0;  // the curves of this share
    // Standard containers: helper threads grow them, and Dear ImGui's allocator counts into the
    // current context.
    std::vector<ImVec2> points;
    std::vector<Run> runs;
    std::vector<ImVec2> normals;
    size_t pieces = 0;  // pieces of curve looked at while tessellating
    size_t index = 0;   // its place among the layer's shares
};

// Threads that run a step over the shares with the calling thread, each taking the next share
// not yet taken (the curves at the start of a fan show more of themselves than the rest, so
// shares of equal count are not equal work); made once, then they wait for the next step.
class CurveLayer::Helpers
{
public:
    ~Helpers()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }

    void run(CurveLayer* layer, void (CurveLayer::*step)(Share&), size_t shares, size_t threads)
    {
        while (m_threads.size() + 1 < threads)
        {
            const size_t k = m_threads.size() + 1;
            m_threads.emplace_back([this, k] { work(k); });
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_layer = layer;
            m_step = step;
            m_shares = shares;
            m_threadsInUse = threads;
            m_next.store(0);
            m_pending = threads - 1;
            ++m_generation;
        }
        m_wake.notify_all();
        drain(layer, step, shares);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [this] { return m_pending == 0; });
    }

private:
    void drain(CurveLayer* layer, void (CurveLayer::*step)(Share&), size_t shares)
    {
        for (size_t k = m_next.fetch_add(1); k < shares; k = m_next.fetch_add(1))
            (layer->*step)(*layer->m_shares[k]);
    }

    void work(size_t k)
    {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            m_wake.wait(lock, [&] { return m_stopping || m_generation != seen; });
            if (m_stopping)
                return;
            seen = m_generation;
            if (k >= m_threadsInUse)
                continue;
            CurveLayer* layer = m_layer;
            void (CurveLayer::*step)(Share&) = m_step;
            const size_t shares = m_shares;
            lock.unlock();
            drain(layer, step, shares);
            lock.lock();
            if (--m_pending == 0)
                m_done.notify_one();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::vector<std::thread> m_threads;
    CurveLayer* m_layer = nullptr;
    void (CurveLayer::*m_step)(Share&) = nullptr;
    size_t m_shares = 0, m_threadsInUse = 0, m_pending = 0;
    std::atomic<size_t> m_next{0};
    uint64_t m_generation = 0;
    bool m_stopping = false;
};

CurveLayer::CurveLayer() = default;
CurveLayer::~CurveLayer() = default;

bool CurveLayer::ownStroke(const Stroke& s) const
{
    return (m_flags & ImDrawListFlags_AntiAliasedLines) && s.thickness > m_fringe;
}

bool CurveLayer::textured(const Stroke& s) const
{
    const float thickness = ImMax(s.thickness, 1.0f);
    const int integerThickness = (int)thickness;
    return (m_flags & ImDrawListFlags_AntiAliasedLinesUseTex) && integerThickness < ImGuiAccess::LineTextureWidths &&
           thickness - (float)integerThickness <= 0.00001f && m_fringe == 1.0f;
}

void CurveLayer::emit(ImDrawList* host, const ImDrawCmd& at, ImVec2 origin, float scale)
{
    m_host = host;
    m_origin = origin;
    m_scale = scale;
    m_clip = at.ClipRect;
    m_hostClip = ImVec4(at.ClipRect.x * scale + origin.x, at.ClipRect.y * scale + origin.y,
                        at.ClipRect.z * scale + origin.x, at.ClipRect.w * scale + origin.y);
    m_texture = at.TextureId;
    m_commandOpen = false;
    m_base = ImGuiAccess::CurrentVtxOffset(host);
    m_vtxEnd = (unsigned int)host->VtxBuffer.Size;
    m_idxEnd = (unsigned int)host->IdxBuffer.Size;

    // A frame that changes nothing the curves depend on (the mouse moving over a still graph)
    // writes what the last one wrote.
    const bool same = sameAsLast();
    if (same && m_last.kept)
    {
        replay();
        m_last.strokes.swap(m_strokes);
        m_strokes.clear();
        m_host = nullptr;
        return;
    }
    const unsigned int idxStart = m_idxEnd, lead = m_vtxEnd - m_base, base = m_base;
    const int firstCommand = host->CmdBuffer.Size;

    bool own = true;
    for (const Stroke& s : m_strokes)
        own = own && ownStroke(s);
    const unsigned int cores = ImMax(1u, ImMin(MaxThreads, std::thread::hardware_concurrency()));
    const bool much =
        m_strokes.size() >= ParallelCurves && (m_lastVertices >= m_parallelVertices || m_lastPieces >= ParallelPieces);
    const size_t threads = (own && much) ? ImMin<size_t>(cores, m_strokes.size() / CurvesPerThread) : 1;
    const size_t shares = threads > 1 ? threads * SharesPerThread : 1;
    const unsigned int vertexStart = m_vtxEnd;
    // A curve that did not change since the last layer (nor the clip rectangle and the flatness)
    // takes its points from there: hover changes a few curves' widths, not their shapes.
    m_reuse = own && m_pointsKept && m_last.clip.x == m_clip.x && m_last.clip.y == m_clip.y &&
              m_last.clip.z == m_clip.z && m_last.clip.w == m_clip.w && m_last.tolerance == m_tolerance;
    // Every curve of the same shape as last time, in the same shares (the mouse moved over a still
    // graph and a few curves changed width): the last layer's points and runs stand as they are.
    bool samePoints = m_reuse && shares == m_sharesUsed && m_strokes.size() == m_last.strokes.size();
    for (size_t i = 0; samePoints && i < m_strokes.size(); ++i)
        samePoints = sameShape(m_strokes[i], m_last.strokes[i]);
    if (!samePoints)
    {
        m_shares.swap(m_lastShares);
        m_where.swap(m_lastWhere);
    }
    m_where.resize(m_strokes.size());
    while (m_shares.size() < shares)
        m_shares.push_back(std::make_unique<Share>());
    for (size_t k = 0; k < shares; ++k)
    {
        m_shares[k]->begin = m_strokes.size() * k / shares;
        m_shares[k]->end = m_strokes.size() * (k + 1) / shares;
        m_shares[k]->index = k;
    }

    if (!own)
    {
        // AddPolyline draws some: one curve after another, each written as soon as it is made.
        Share& one = *m_shares[0];
        one.pieces = 0;
        m_pointsKept = false;
        m_sharesUsed = 0;
        for (size_t i = 0; i < m_strokes.size(); ++i)
        {
            one.points.resize(0);
            one.runs.clear();
            tessellate(i, one);
            for (Run& run : one.runs)
            {
                if (ownStroke(m_strokes[i]))
                {
                    place(run);
                    host->VtxBuffer.resize((int)m_vtxEnd);
                    host->IdxBuffer.resize((int)m_idxEnd);
                    write(one, run);
                }
                else
                {
                    writeGeneric(one, run);
                }
            }
        }
    }
    else
    {
        // Curves to points (in parallel), then every run its place in order, then the vertices
        // and indices written (in parallel).
        auto inParallel = [&](void (CurveLayer::*step)(Share&)) {
            if (shares == 1)
            {
                (this->*step)(*m_shares[0]);
                return;
            }
            if (!m_helpers)
                m_helpers = std::make_unique<Helpers>();
            m_helpers->run(this, step, shares, threads);
        };
        if (!samePoints)
            inParallel(&CurveLayer::tessellateShare);
        m_pointsKept = true;
        for (size_t k = 0; k < shares; ++k)
            for (Run& run : m_shares[k]->runs)
                place(run);
        host->VtxBuffer.resize((int)m_vtxEnd);
        host->IdxBuffer.resize((int)m_idxEnd);
        inParallel(&CurveLayer::writeShare);
        m_sharesUsed = shares;
    }
    closeCommand();
    // The second frame alike keeps its output for the frames after it (a view that moves every
    // frame never pays for the copy).
    remember(same, vertexStart, idxStart, lead, base, firstCommand);
    m_lastVertices = m_vtxEnd - vertexStart;
    m_lastPieces = 0;
    for (size_t k = 0; k < shares; ++k)
        m_lastPieces += m_shares[k]->pieces;
    m_last.strokes.swap(m_strokes);
    m_strokes.clear();
    m_host = nullptr;
}

bool CurveLayer::sameAsLast() const
{
    const Last& l = m_last;
    const ImVec2 white = ImGuiAccess::WhitePixelUv(m_data);
    bool same = l.strokes.size() == m_strokes.size() && l.clip.x == m_clip.x && l.clip.y == m_clip.y &&
                l.clip.z == m_clip.z && l.clip.w == m_clip.w && l.origin.x == m_origin.x && l.origin.y == m_origin.y &&
                l.scale == m_scale && l.flags == m_flags && l.fringe == m_fringe && l.tolerance == m_tolerance &&
                l.texture == m_texture && l.data == m_data && l.white.x == white.x && l.white.y == white.y &&
                l.lead == m_vtxEnd - m_base;
    same = same && l.lines.size() == (size_t)ImGuiAccess::LineTextureWidths + 1;
    for (int w = 0; same && w <= ImGuiAccess::LineTextureWidths; ++w)
    {
        const ImVec4 uv = ImGuiAccess::LineUv(m_data, w);
        same = uv.x == l.lines[(size_t)w].x && uv.y == l.lines[(size_t)w].y && uv.z == l.lines[(size_t)w].z && uv.w == l.lines[(size_t)w].w;
    }
    for (size_t i = 0; same && i < m_strokes.size(); ++i)
    {
        const Stroke &a = m_strokes[i], &b = l.strokes[i];
        same = sameShape(a, b) && a.color == b.color && a.thickness == b.thickness;
    }
    return same;
}

void CurveLayer::remember(bool keep, unsigned int vtxStart, unsigned int idxStart, unsigned int lead, unsigned int base,
                          int firstCommand)
{
    Last& l = m_last;
    l.clip = m_clip;
    l.origin = m_origin;
    l.scale = m_scale;
    l.flags = m_flags;
    l.fringe = m_fringe;
    l.tolerance = m_tolerance;
    l.texture = m_texture;
    l.data = m_data;
    l.white = ImGuiAccess::WhitePixelUv(m_data);
    l.lines.resize((size_t)ImGuiAccess::LineTextureWidths + 1);
    for (int w = 0; w <= ImGuiAccess::LineTextureWidths; ++w)
        l.lines[(size_t)w] = ImGuiAccess::LineUv(m_data, w);
    l.lead = lead;
    l.kept = keep;
    l.vtx.clear();
    l.idx.clear();
    l.commands.clear();
    if (!keep)
        return;
    l.vtx.assign(m_host->VtxBuffer.Data + vtxStart, m_host->VtxBuffer.Data + m_vtxEnd);
    l.idx.assign(m_host->IdxBuffer.Data + idxStart, m_host->IdxBuffer.Data + m_idxEnd);
    for (int c = firstCommand; c < m_host->CmdBuffer.Size; ++c)
    {
        ImDrawCmd cmd = m_host->CmdBuffer[c];
        cmd.VtxOffset -= base;  // from the offset the host had when the layer began
        cmd.IdxOffset -= idxStart;
        l.commands.push_back(cmd);
    }
}

void CurveLayer::replay()
{
    const Last& l = m_last;
    const unsigned int vtxStart = m_vtxEnd, idxStart = m_idxEnd;
    m_host->VtxBuffer.resize((int)(vtxStart + l.vtx.size()));
    m_host->IdxBuffer.resize((int)(idxStart + l.idx.size()));
    if (!l.vtx.empty())
        std::memcpy(m_host->VtxBuffer.Data + vtxStart, l.vtx.data(), l.vtx.size() * sizeof(ImDrawVert));
    if (!l.idx.empty())
        std::memcpy(m_host->IdxBuffer.Data + idxStart, l.idx.data(), l.idx.size() * sizeof(ImDrawIdx));
    for (ImDrawCmd cmd : l.commands)
    {
        cmd.VtxOffset += m_base;
        cmd.IdxOffset += idxStart;
        m_host->CmdBuffer.push_back(cmd);
    }
    m_vtxEnd += (unsigned int)l.vtx.size();
    m_idxEnd += (unsigned int)l.idx.size();
}

void CurveLayer::tessellateShare(Share& share)
{
    share.points.resize(0);
    share.runs.clear();
    share.pieces = 0;
    for (size_t i = share.begin; i < share.end; ++i)
    {
        Where& where = m_where[i];
        const size_t runs = share.runs.size(), pieces = share.pieces;
        if (m_reuse && i < m_last.strokes.size() && m_lastWhere[i].share < m_lastShares.size() &&
            sameShape(m_strokes[i], m_last.strokes[i]))
        {
            const Where& was = m_lastWhere[i];
            const Share& from = *m_lastShares[was.share];
            for (size_t r = was.firstRun; r < was.firstRun + was.runs; ++r)
            {
                const Run& run = from.runs[r];
                const int first = (int)share.points.size();
                share.points.insert(share.points.end(), from.points.begin() + run.first,
                                    from.points.begin() + run.first + run.count);
                share.runs.push_back(Run{i, first, run.count});
            }
            share.pieces += was.pieces;
        }
        else
        {
            tessellate(i, share);
        }
        where.share = share.index;
        where.firstRun = (uint32_t)runs;
        where.runs = (uint32_t)(share.runs.size() - runs);
        where.pieces = (uint32_t)(share.pieces - pieces);
    }
}

bool CurveLayer::sameShape(const Stroke& a, const Stroke& b)
{
    return a.curve.p0.x == b.curve.p0.x && a.curve.p0.y == b.curve.p0.y && a.curve.p1.x == b.curve.p1.x &&
           a.curve.p1.y == b.curve.p1.y && a.curve.p2.x == b.curve.p2.x && a.curve.p2.y == b.curve.p2.y &&
           a.curve.p3.x == b.curve.p3.x && a.curve.p3.y == b.curve.p3.y && a.margin == b.margin && a.coarse == b.coarse;
}

void CurveLayer::writeShare(Share& share)
{
    for (const Run& run : share.runs)
        write(share, run);
}

// Dear ImGui's automatic tessellation of AddBezierCubic (the same halving and flatness rule), with
// flatness judged in screen pixels, so a zoomed-out curve takes fewer segments, and with the
// pieces that lie wholly outside the clip rectangle left out, so a long curve mostly off screen
// costs only the part that shows. The line breaks only outside the rectangle. Below the readable
// zoom a curve takes at most eight segments (three halvings).
void CurveLayer::tessellate(size_t index, Share& share) const
{
    const Stroke& s = m_strokes[index];
    const LinkCurve& c = s.curve;
    const ImVec2 lo = ImVec2(m_clip.x - s.margin, m_clip.y - s.margin), hi = ImVec2(m_clip.z + s.margin, m_clip.w + s.margin);
    const float tolerance = m_tolerance;
    const int maxLevel = s.coarse ? 3 : 10;
    std::vector<ImVec2>& points = share.points;
    int runStart = (int)points.size();
    // A run of two points or more is a line to draw; the next one starts after it.
    auto endRun = [&] {
        const int size = (int)points.size();
        if (size - runStart >= 2)
            share.runs.push_back(Run{index, runStart, size - runStart});
        else
            points.resize((size_t)runStart);
        runStart = (int)points.size();
    };
    // Depth first, the first half before the second, as the recursion Dear ImGui runs.
    struct Piece
    {
        ImVec2 p[4];
        int level;
        bool cull;
    };
    Piece stack[12];
    int top = 0;
    stack[top++] = Piece{{c.p0, c.p1, c.p2, c.p3}, 0, true};
    while (top > 0)
    {
        Piece piece = stack[--top];
        const ImVec2* p = piece.p;
        ++share.pieces;
        if (piece.cull)
        {
            const CurveBox b(p[0], p[1], p[2], p[3]);
            if (b.max.x < lo.x || b.min.x > hi.x || b.max.y < lo.y || b.min.y > hi.y)
            {
                endRun();  // the run that showed ends outside the rectangle
                continue;
            }
            // Wholly inside: nothing below can be left out.
            piece.cull = !(b.min.x >= lo.x && b.max.x <= hi.x && b.min.y >= lo.y && b.max.y <= hi.y);
        }
        // Dear ImGui's flatness test (PathBezierCubicCurveTo with 0 segments), term for term.
        const float dx = p[3].x - p[0].x, dy = p[3].y - p[0].y;
        float d2 = (p[1].x - p[3].x) * dy - (p[1].y - p[3].y) * dx;
        float d3 = (p[2].x - p[3].x) * dy - (p[2].y - p[3].y) * dx;
        d2 = (d2 >= 0) ? d2 : -d2;
        d3 = (d3 >= 0) ? d3 : -d3;
        // At the full depth Dear ImGui adds nothing for a piece still not flat; the coarse depth
        // ends every piece with a point.
        if ((d2 + d3) * (d2 + d3) < tolerance * (dx * dx + dy * dy) || (piece.level == maxLevel && maxLevel < 10))
        {
            if ((int)points.size() == runStart)
                points.push_back(p[0]);
            points.push_back(p[3]);
        }
        else if (piece.level < maxLevel)
        {
            Piece& right = stack[top];
            Piece& left = stack[top + 1];
            halve(p, left.p, right.p);
            left.level = right.level = piece.level + 1;
            left.cull = right.cull = piece.cull;
            top += 2;
        }
    }
    endRun();
}

void CurveLayer::place(Run& run)
{
    const Stroke& s = m_strokes[run.stroke];
    const bool texture = textured(s);
    const unsigned int vtx = (unsigned int)run.count * (texture ? 2u : 4u);
    const unsigned int idx = (unsigned int)(run.count - 1) * (texture ? 6u : 18u);
    run.firstIndex = open(vtx);
    run.vtx = m_vtxEnd;
    run.idx = m_idxEnd;
    m_vtxEnd += vtx;
    m_idxEnd += idx;
}

unsigned int CurveLayer::open(unsigned int vtx)
{
    // The host's vertex offset is kept while 16-bit indices reach (small graphs stay at offset 0
    // for renderers without offsets); past that a command of a fresh offset starts.
    if (m_vtxEnd + vtx - m_base > (1u << 16))
    {
        closeCommand();
        m_base = m_vtxEnd;
    }
    if (!m_commandOpen)
    {
        m_commandOpen = true;
        m_firstIndex = m_idxEnd;
    }
    return m_vtxEnd - m_base;
}

void CurveLayer::closeCommand()
{
    if (!m_commandOpen)
        return;
    m_commandOpen = false;
    const unsigned int count = m_idxEnd - m_firstIndex;
    if (count == 0)
        return;
    ImDrawCmd cmd;
    cmd.ClipRect = m_hostClip;
    cmd.TextureId = m_texture;
    cmd.VtxOffset = m_base;
    cmd.IdxOffset = m_firstIndex;
    cmd.ElemCount = count;
    m_host->CmdBuffer.push_back(cmd);
}

// AddPolyline's open anti-aliased stroke, term for term, for the widths it draws with a solid
// core (four vertices a point) or from the line texture (two), each vertex then mapped as the
// composite maps the canvas's: the same vertices, written once. Other strokes go through
// AddPolyline itself.
void CurveLayer::write(Share& share, const Run& run) const
{
    const Stroke& s = m_strokes[run.stroke];
    const ImVec2* points = share.points.data() + run.first;
    const int count = run.count;
    const float aa = m_fringe;
    const float thickness = ImMax(s.thickness, 1.0f);
    const int integerThickness = (int)thickness;
    const bool texture = textured(s);

    // Segment normals; the last point takes the last segment's.
    share.normals.resize((size_t)count);
    ImVec2* normals = share.normals.data();
    for (int i = 0; i + 1 < count; ++i)
    {
        float dx = points[i + 1].x - points[i].x, dy = points[i + 1].y - points[i].y;
        const float d2 = dx * dx + dy * dy;
        if (d2 > 0.0f)
        {
            const float inv = ImGuiAccess::Rsqrt(d2);
            dx *= inv;
            dy *= inv;
        }
        normals[i] = ImVec2(dy, -dx);
    }
    normals[count - 1] = normals[count - 2];

    const unsigned int first = run.firstIndex;
    ImDrawVert* v = m_host->VtxBuffer.Data + run.vtx;
    ImDrawIdx* ix = m_host->IdxBuffer.Data + run.idx;
    const float sc = m_scale;
    const ImVec2 o = m_origin;
    auto put = [sc, o](ImDrawVert& out, float x, float y, ImVec2 uv, ImU32 col) {
        out.pos.x = x * sc + o.x;
        out.pos.y = y * sc + o.y;
        out.uv = uv;
        out.col = col;
    };
    // The averaged normal at point i > 0 as AddPolyline fixes it (the first point uses its
    // segment's normal as it is).
    auto joint = [normals](int i, float& x, float& y) {
        x = (normals[i - 1].x + normals[i].x) * 0.5f;
        y = (normals[i - 1].y + normals[i].y) * 0.5f;
        const float d2 = x * x + y * y;
        if (d2 > 0.000001f)
        {
            float inv = 1.0f / d2;
            if (inv > 100.0f)
                inv = 100.0f;
            x *= inv;
            y *= inv;
        }
    };

    if (texture)
    {
        const float half = (thickness * 0.5f) + 1;
        const ImVec4 uvs = ImGuiAccess::LineUv(m_data, integerThickness);
        const ImVec2 uv0(uvs.x, uvs.y), uv1(uvs.z, uvs.w);
        for (int i = 0; i < count; ++i)
        {
            float mx, my;
            if (i == 0)
                mx = normals[0].x * half, my = normals[0].y * half;
            else
            {
                joint(i, mx, my);
                mx *= half;
                my *= half;
            }
            put(v[0], points[i].x + mx, points[i].y + my, uv0, s.color);
            put(v[1], points[i].x - mx, points[i].y - my, uv1, s.color);
            v += 2;
        }
        unsigned int i1 = first;
        for (int i = 0; i + 1 < count; ++i, i1 += 2)
        {
            const unsigned int i2 = i1 + 2;
            ix[0] = (ImDrawIdx)(i2 + 0), ix[1] = (ImDrawIdx)(i1 + 0), ix[2] = (ImDrawIdx)(i1 + 1);
            ix[3] = (ImDrawIdx)(i2 + 1), ix[4] = (ImDrawIdx)(i1 + 1), ix[5] = (ImDrawIdx)(i2 + 0);
            ix += 6;
        }
        return;
    }

    const float halfInner = (thickness - aa) * 0.5f;
    const float outer = halfInner + aa;
    const ImVec2 white = ImGuiAccess::WhitePixelUv(m_data);
    const ImU32 clear = s.color & ~IM_COL32_A_MASK;
    for (int i = 0; i < count; ++i)
    {
        const ImVec2 p = points[i];
        if (i == 0)
        {
            const ImVec2 n = normals[0];
            put(v[0], p.x + n.x * outer, p.y + n.y * outer, white, clear);
            put(v[1], p.x + n.x * halfInner, p.y + n.y * halfInner, white, s.color);
            put(v[2], p.x - n.x * halfInner, p.y - n.y * halfInner, white, s.color);
            put(v[3], p.x - n.x * outer, p.y - n.y * outer, white, clear);
        }
        else
        {
            float mx, my;
            joint(i, mx, my);
            const float ox = mx * outer, oy = my * outer, inx = mx * halfInner, iny = my * halfInner;
            put(v[0], p.x + ox, p.y + oy, white, clear);
            put(v[1], p.x + inx, p.y + iny, white, s.color);
            put(v[2], p.x - inx, p.y - iny, white, s.color);
            put(v[3], p.x - ox, p.y - oy, white, clear);
        }
        v += 4;
    }
    unsigned int i1 = first;
    for (int i = 0; i + 1 < count; ++i, i1 += 4)
    {
        const unsigned int i2 = i1 + 4;
        ix[0] = (ImDrawIdx)(i2 + 1), ix[1] = (ImDrawIdx)(i1 + 1), ix[2] = (ImDrawIdx)(i1 + 2);
        ix[3] = (ImDrawIdx)(i1 + 2), ix[4] = (ImDrawIdx)(i2 + 2), ix[5] = (ImDrawIdx)(i2 + 1);
        ix[6] = (ImDrawIdx)(i2 + 1), ix[7] = (ImDrawIdx)(i1 + 1), ix[8] = (ImDrawIdx)(i1 + 0);
        ix[9] = (ImDrawIdx)(i1 + 0), ix[10] = (ImDrawIdx)(i2 + 0), ix[11] = (ImDrawIdx)(i2 + 1);
        ix[12] = (ImDrawIdx)(i2 + 2), ix[13] = (ImDrawIdx)(i1 + 2), ix[14] = (ImDrawIdx)(i1 + 3);
        ix[15] = (ImDrawIdx)(i1 + 3), ix[16] = (ImDrawIdx)(i2 + 3), ix[17] = (ImDrawIdx)(i2 + 2);
        ix += 18;
    }
}

// Thin or aliased strokes: AddPolyline into a list of the canvas's own kind, then mapped across.
void CurveLayer::writeGeneric(Share& share, const Run& run)
{
    const Stroke& s = m_strokes[run.stroke];
    if (!m_scratch || ImGuiAccess::SharedData(m_scratch.get()) != m_data)
        m_scratch = std::make_unique<ImDrawList>(m_data);
    ImDrawList& scratch = *m_scratch;
    ImGuiAccess::ResetList(&scratch, m_flags, m_fringe);
    scratch.AddPolyline(share.points.data() + run.first, run.count, s.color, 0, s.thickness);
    const unsigned int vtx = (unsigned int)scratch.VtxBuffer.Size, idx = (unsigned int)scratch.IdxBuffer.Size;
    if (vtx == 0)
        return;
    const unsigned int first = open(vtx);
    ImDrawVert* v = m_host->VtxBuffer.Data + m_vtxEnd;
    ImDrawIdx* ix = m_host->IdxBuffer.Data + m_idxEnd;
    m_vtxEnd += vtx;
    m_idxEnd += idx;
    m_host->VtxBuffer.resize((int)m_vtxEnd);
    m_host->IdxBuffer.resize((int)m_idxEnd);
    v = m_host->VtxBuffer.Data + (m_vtxEnd - vtx);
    ix = m_host->IdxBuffer.Data + (m_idxEnd - idx);
    for (unsigned int k = 0; k < vtx; ++k)
    {
        v[k] = scratch.VtxBuffer[(int)k];
        v[k].pos.x = v[k].pos.x * m_scale + m_origin.x;
        v[k].pos.y = v[k].pos.y * m_scale + m_origin.y;
    }
    for (unsigned int k = 0; k < idx; ++k)
        ix[k] = (ImDrawIdx)(scratch.IdxBuffer[(int)k] + first);
}

} // namespace NodeGraph
