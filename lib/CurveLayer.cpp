#define IMGUI_DEFINE_MATH_OPERATORS
#include "CurveLayer.h"

#include "imgui_access.h"

#include <cmath>
#include <memory>
#include <condition_variable>
#include <cstdint>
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
// frame (a fan of long links across the screen, not a zoomed-out ring of short ones). Each takes
// a contiguous share of the curves, so the vertices land in the same order as one thread's.
constexpr size_t ParallelCurves = 2000;
constexpr size_t CurvesPerThread = 1000;
constexpr unsigned int MaxThreads = 4;

struct CurveLayer::Share
{
    size_t begin = 0, end = 0;  // the curves of this share
    // Standard containers: helper threads grow them, and Dear ImGui's allocator counts into the
    // current context.
    std::vector<ImVec2> points;
    std::vector<Run> runs;
    std::vector<ImVec2> normals;
};

// Threads that run shares 1.. of a step while the calling thread runs share 0; made once, then
// they wait for the next step.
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

    void run(CurveLayer* layer, void (CurveLayer::*step)(Share&), size_t shares)
    {
        while (m_threads.size() + 1 < shares)
        {
            const size_t k = m_threads.size() + 1;
            m_threads.emplace_back([this, k] { work(k); });
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_layer = layer;
            m_step = step;
            m_shares = shares;
            m_pending = shares - 1;
            ++m_generation;
        }
        m_wake.notify_all();
        (layer->*step)(*layer->m_shares[0]);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [this] { return m_pending == 0; });
    }

private:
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
            if (k >= m_shares)
                continue;
            CurveLayer* layer = m_layer;
            void (CurveLayer::*step)(Share&) = m_step;
            lock.unlock();
            (layer->*step)(*layer->m_shares[k]);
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
    size_t m_shares = 0, m_pending = 0;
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

    bool own = true;
    for (const Stroke& s : m_strokes)
        own = own && ownStroke(s);
    const unsigned int cores = ImMax(1u, ImMin(MaxThreads, std::thread::hardware_concurrency()));
    const bool much = m_strokes.size() >= ParallelCurves && m_lastVertices >= m_parallelVertices;
    const size_t shares = (own && much) ? ImMin<size_t>(cores, m_strokes.size() / CurvesPerThread) : 1;
    const unsigned int vertexStart = m_vtxEnd;
    while (m_shares.size() < shares)
        m_shares.push_back(std::make_unique<Share>());
    for (size_t k = 0; k < shares; ++k)
    {
        m_shares[k]->begin = m_strokes.size() * k / shares;
        m_shares[k]->end = m_strokes.size() * (k + 1) / shares;
    }

    if (!own)
    {
        // AddPolyline draws some: one curve after another, each written as soon as it is made.
        Share& one = *m_shares[0];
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
            m_helpers->run(this, step, shares);
        };
        inParallel(&CurveLayer::tessellateShare);
        for (size_t k = 0; k < shares; ++k)
            for (Run& run : m_shares[k]->runs)
                place(run);
        host->VtxBuffer.resize((int)m_vtxEnd);
        host->IdxBuffer.resize((int)m_idxEnd);
        inParallel(&CurveLayer::writeShare);
    }
    closeCommand();
    m_lastVertices = m_vtxEnd - vertexStart;
    m_strokes.clear();
    m_host = nullptr;
}

void CurveLayer::tessellateShare(Share& share)
{
    share.points.resize(0);
    share.runs.clear();
    for (size_t i = share.begin; i < share.end; ++i)
        tessellate(i, share);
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
