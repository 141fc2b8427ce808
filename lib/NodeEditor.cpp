#define IMGUI_DEFINE_MATH_OPERATORS
#include "NodeEditor.h"

#include "CurveLayer.h"
#include "NodeEditorInternal.h"
#include "imgui_access.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <new>
#include <thread>

#if defined(__unix__)
#include <sys/mman.h>
#endif

namespace NodeGraph
{

// Each pass of a frame walks every node or every link, and in a large graph each of them lies a
// few cache misses away from the last. Asking for an object's memory a few steps before it is
// used lets those misses overlap instead of coming one after another. A prefetch never faults,
// so an address that is only a hint is safe to give.
static inline void prefetchBytes(const void* p, size_t before, size_t bytes)
{
    const char* c = static_cast<const char*>(p) - before;
    for (size_t k = 0; k < before + bytes; k += 64)
        __builtin_prefetch(c + k);
}

// Whether geometry inside the box [min, max] could show. Every command is clipped to the clip
// rectangle it was recorded with, so what lies wholly outside it never reaches the screen and is
// not made at all. Not-a-number boxes count as showing.
static bool mayShow(const ImDrawList* draw, ImVec2 min, ImVec2 max)
{
    const ImVec2 cmin = draw->GetClipRectMin(), cmax = draw->GetClipRectMax();
    return !(max.x < cmin.x || min.x > cmax.x || max.y < cmin.y || min.y > cmax.y);
}

//-----------------------------------------------------------------------------
// [SECTION] Storage
//-----------------------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
#define NODEGRAPH_PLAIN_STORAGE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NODEGRAPH_PLAIN_STORAGE 1
#endif
#endif

namespace detail
{
namespace
{
constexpr size_t kStorageGrain = 16;                    // block sizes are multiples of this
constexpr size_t kStorageLargest = 4096;                // larger blocks come from operator new
constexpr size_t kStorageRun = size_t(4) << 20;         // memory is taken from the system in runs of this

struct Storage
{
    std::atomic<bool> busy{false};
    void* freeBlocks[kStorageLargest / kStorageGrain + 1] = {};  // by size class: a list threaded through them
    char* next = nullptr;                                       // the unused rest of the newest run
    char* end = nullptr;
    std::vector<char*> runs;
    size_t live = 0;  // blocks handed out and not given back

    void lock()
    {
        // Held for a few instructions, and almost always by the one thread that draws.
        while (busy.exchange(true, std::memory_order_acquire))
            std::this_thread::yield();
    }
    void unlock() { busy.store(false, std::memory_order_release); }
};

// Never destroyed: a node held by a static may be freed after the other statics have gone.
Storage& storage()
{
    static Storage* s = new Storage;
    return *s;
}

// The first runs go on large pages where the system has them: every frame walks every node, pin
// and link, and on 4 KiB pages each few nodes cost a miss in the address translation caches,
// which took more time than the rest of the walk (above all in a virtual machine). A graph larger
// than those runs gets plain pages for the rest, so that opening it never waits long for the
// system to gather large pages.
constexpr size_t kStorageLargePageRuns = 16;

char* takeRun(bool largePages)
{
#if defined(__unix__)
    // Its pages made at once: one call to the system instead of a fault on each first touch.
    void* p = ::mmap(nullptr, kStorageRun, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | (largePages ? 0 : MAP_POPULATE), -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    if (!largePages)
        return static_cast<char*>(p);
#if defined(MADV_HUGEPAGE)
    ::madvise(p, kStorageRun, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
    if (::madvise(p, kStorageRun, MADV_POPULATE_WRITE) == 0)
        return static_cast<char*>(p);
#endif
    for (size_t k = 0; k < kStorageRun; k += 4096)
        static_cast<volatile char*>(p)[k] = 0;
    return static_cast<char*>(p);
#else
    (void)largePages;
    return static_cast<char*>(::operator new(kStorageRun, std::nothrow));
#endif
}

void giveBackRun(char* run)
{
#if defined(__unix__)
    ::munmap(run, kStorageRun);
#else
    ::operator delete(run);
#endif
}

bool pooled(size_t bytes, size_t alignment)
{
#if defined(NODEGRAPH_PLAIN_STORAGE)
    (void)bytes, (void)alignment;
    return false;
#else
    return bytes <= kStorageLargest && alignment <= kStorageGrain;
#endif
}
} // namespace

void* storageAllocate(size_t bytes, size_t alignment)
{
    if (!pooled(bytes, alignment))
        return alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__ ? ::operator new(bytes, std::align_val_t(alignment))
                                                            : ::operator new(bytes);
    const size_t size = bytes == 0 ? kStorageGrain : (bytes + kStorageGrain - 1) / kStorageGrain * kStorageGrain;
    Storage& s = storage();
    s.lock();
    void*& head = s.freeBlocks[size / kStorageGrain];
    void* block = head;
    if (block)
        head = *static_cast<void**>(block);
    else
    {
        if (size_t(s.end - s.next) < size)
        {
            char* run = takeRun(s.runs.size() < kStorageLargePageRuns);
            if (run)
                try
                {
                    s.runs.push_back(run);
                }
                catch (...)
                {
                    giveBackRun(run);
                    run = nullptr;
                }
            if (!run)
            {
                s.unlock();
                throw std::bad_alloc();
            }
            s.next = run;
            s.end = run + kStorageRun;
        }
        block = s.next;
        s.next += size;
    }
    ++s.live;
    s.unlock();
    return block;
}

void storageFree(void* block, size_t bytes, size_t alignment) noexcept
{
    if (!block)
        return;
    if (!pooled(bytes, alignment))
    {
        if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
            ::operator delete(block, std::align_val_t(alignment));
        else
            ::operator delete(block);
        return;
    }
    const size_t size = bytes == 0 ? kStorageGrain : (bytes + kStorageGrain - 1) / kStorageGrain * kStorageGrain;
    Storage& s = storage();
    s.lock();
    void*& head = s.freeBlocks[size / kStorageGrain];
    *static_cast<void**>(block) = head;
    head = block;
    if (--s.live == 0 && !s.runs.empty())
    {
        // Nothing in use: every run but the first goes back, and the first starts afresh.
        for (size_t i = 1; i < s.runs.size(); ++i)
            giveBackRun(s.runs[i]);
        s.runs.resize(1);
        std::fill(std::begin(s.freeBlocks), std::end(s.freeBlocks), nullptr);
        s.next = s.runs[0];
        s.end = s.runs[0] + kStorageRun;
    }
    s.unlock();
}

size_t storageReserved()
{
    Storage& s = storage();
    s.lock();
    const size_t bytes = s.runs.size() * kStorageRun;
    s.unlock();
    return bytes;
}
} // namespace detail

//-----------------------------------------------------------------------------
// [SECTION] Styles
//-----------------------------------------------------------------------------

static std::shared_ptr<NodeStyle> nodeStyleWithHeader(ImU32 header)
{
    auto style = detail::makeShared<NodeStyle>();
    style->headerColor = header;
    return style;
}

std::shared_ptr<NodeStyle> NodeStyle::blue() { return nodeStyleWithHeader(IM_COL32(71, 142, 173, 255)); }
std::shared_ptr<NodeStyle> NodeStyle::brown() { return nodeStyleWithHeader(IM_COL32(191, 134, 90, 255)); }
std::shared_ptr<NodeStyle> NodeStyle::green() { return nodeStyleWithHeader(IM_COL32(90, 191, 93, 255)); }
std::shared_ptr<PinStyle> PinStyle::blue() { return detail::makeShared<PinStyle>(); }

//-----------------------------------------------------------------------------
// [SECTION] Pins
//-----------------------------------------------------------------------------

// The default pin style, never edited: pins made without a style draw with it until style()
// gives them a copy. Never destroyed, as a pin held by a static may outlive the other statics;
// outside the library's storage, which gives its memory back once it holds no block.
static const std::shared_ptr<PinStyle>& sharedPinStyle()
{
    static const std::shared_ptr<PinStyle>* style = new std::shared_ptr<PinStyle>(std::make_shared<PinStyle>());
    return *style;
}

Pin::Pin(uint64_t uid, std::string name, ConnectionFilter filter, PinType type, BaseNode* parent,
         NodeEditor** editor, std::shared_ptr<PinStyle> style, const std::type_info& valueType)
    : m_uid(uid), m_name(std::move(name)), m_type(type), m_sharedStyle(!style), m_filter(filter),
      m_style(style ? std::move(style) : sharedPinStyle()), m_parent(parent), m_editor(editor),
      m_valueType(&valueType)
{
}

void Pin::ownStyle() const
{
    m_style = detail::makeShared<PinStyle>(*m_style);
    m_sharedStyle = false;
}

bool Pin::acceptsLinkFrom(const Pin* output) const
{
    if (output->m_parent == m_parent && !(m_filter & ConnectionFilter_SameNode))
        return false;
    if (m_filter != 0 && output->m_filter != 0 && !(m_filter & output->m_filter))
        return false;
    // Reading one value type as another would be undefined behaviour.
    return *output->m_valueType == *m_valueType;
}

void Pin::update()
{
    NodeEditor* editor = *m_editor;
    if (m_customDraw)
    {
        ImGui::BeginGroup();
        m_customDraw(this);
        ImGui::EndGroup();
        setSize(ImGui::GetItemRectSize());
        if (ImGui::IsItemHovered(0) && editor->pinHoverAllowed(this))
            editor->m_hoveredPin = this;
        return;
    }

    ImGui::SetCursorPos(m_pos);
    ImGui::TextUnformatted(m_name.c_str());
    setSize(ImGui::GetItemRectSize());
    drawDecoration();
    drawSocket();
    if (ImGui::IsItemHovered(0) && editor->pinHoverAllowed(this))
        editor->m_hoveredPin = this;
}

void Pin::setPos(ImVec2 pos)
{
    if (pos.x == m_pos.x && pos.y == m_pos.y)
        return;
    m_pos = pos;
    moved();
}

void Pin::setSize(ImVec2 size)
{
    if (size.x == m_size.x && size.y == m_size.y)
        return;
    m_size = size;
    moved();
}

void Pin::moved()
{
    if (m_editor && *m_editor)
        ++(*m_editor)->m_pinEpoch;
}

void Pin::drawDecoration()
{
    const PinStyle& s = *m_style;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 a = m_pos - s.decorationPadding;
    const ImVec2 b = m_pos + m_size + s.decorationPadding;
    draw->AddRectFilled(a, b, ImGui::IsItemHovered() ? s.decorationHoverColor : s.decorationColor,
                        s.decorationRounding, 0);
    draw->AddRect(a, b, s.decorationBorderColor, s.decorationRounding, 0, s.decorationBorderThickness);
}

void Pin::drawSocket()
{
    const PinStyle& s = *m_style;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 center = pinPoint();
    const ImVec2 r(s.socketRadius, s.socketRadius);
    const bool inSquare = ImGui::IsMouseHoveringRect(center - r, center + r);

    // The largest circle, its line and the anti-aliasing fringe.
    const float reach = ImMax(ImMax(s.socketRadius, s.socketHoverRadius), s.socketConnectedRadius) +
                        ImFabs(s.socketThickness) + 2.0f;
    if (mayShow(draw, center - ImVec2(reach, reach), center + ImVec2(reach, reach)))
    {
        if (isConnected())
            draw->AddCircleFilled(center, s.socketConnectedRadius, s.color, s.socketShape);
        else
            draw->AddCircle(center, (ImGui::IsItemHovered() || inSquare) ? s.socketHoverRadius : s.socketRadius,
                            s.color, s.socketShape, s.socketThickness);
    }

    if (inSquare && (*m_editor)->pinHoverAllowed(this))
        (*m_editor)->m_hoveredPin = this;
}

void Pin::outLinkDied()
{
    ++m_deadOutLinks;
    if (m_deadOutLinks * 2 > m_outLinks->size())
        purgeOutLinks();
}

void Pin::purgeOutLinks() const
{
    m_deadOutLinks = 0;
    if (!m_outLinks)
        return;
    m_outLinks->erase(std::remove_if(m_outLinks->begin(), m_outLinks->end(),
                                     [](const std::weak_ptr<Link>& l) { return l.expired(); }),
                      m_outLinks->end());
}

bool Pin::hoversSocket() const
{
    const ImVec2 r(m_style->socketRadius, m_style->socketRadius);
    const ImVec2 c = const_cast<Pin*>(this)->pinPoint();
    return ImGui::IsMouseHoveringRect(c - r, c + r);
}

//-----------------------------------------------------------------------------
// [SECTION] Links
//-----------------------------------------------------------------------------

LinkCurve linkCurve(ImVec2 a, ImVec2 b)
{
    float d = 0.45f * std::sqrt(ImLengthSqr(b - a));
    if (b.x < a.x)
        d += 0.2f * (a.x - b.x);
    LinkCurve c;
    c.p0 = a;
    c.p1 = (b.x < a.x - 50.0f) ? ImVec2(a.x - d, a.y) : ImVec2(a.x + d, a.y);
    c.p2 = ImVec2(b.x - d, b.y);
    c.p3 = b;
    return c;
}

namespace
{
// How far m lies beyond the box b grown by rx, ry, on the axis where it lies farthest: positive
// exactly when b.beyond(m, rx, ry).
float excess(const CurveBox& b, const ImVec2& m, float rx, float ry)
{
    return ImMax(ImMax((b.min.x - rx) - m.x, m.x - (b.max.x + rx)), ImMax((b.min.y - ry) - m.y, m.y - (b.max.y + ry)));
}

// Whether a sample of the 100-sample projection (ImProjectOnCubicBezier, samples 100) could lie
// within `reach` of m; when not, the projection would say the mouse is beyond reach too. The
// samples lie on the curve (t in [0, 1]), and the refinement steps past its end by at most
// about 0.0011 in t, which stays within 0.4% of the box's extent of p3. Halving the curve a few
// times leaves only a thin band along it in which the projection has to run, so a link passing
// near the mouse's corner of the screen but not under it costs a handful of boxes.
// On a no, *room is how far (on each axis) m may move with every box that said no still saying
// it, so that the answer stays no for the same curve.
bool mayReach(const ImVec2& m, const LinkCurve& c, float reach, float* room)
{
    const CurveBox box(c);
    const ImVec2 extent = box.max - box.min;
    const float magnitude =
        ImMax(ImMax(ImFabs(box.min.x), ImFabs(box.max.x)), ImMax(ImFabs(box.min.y), ImFabs(box.max.y)));
    // Rounding in the samples and in the halving, far below this allowance.
    const float margin = reach + 0.01f + 1e-5f * magnitude;
    float least = excess(box, m, margin + 0.01f * extent.x, margin + 0.01f * extent.y);
    if (least > 0.0f)
    {
        *room = least;
        return false;
    }
    const float past = margin + 0.005f * (extent.x + extent.y);
    least = excess(CurveBox(c.p3, c.p3, c.p3, c.p3), m, past, past);
    if (!(least > 0.0f))
        return true;
    // Depth first over the halves whose box the point is near; a piece smaller than the reach,
    // or eight halvings deep, ends the search with a yes.
    struct Piece
    {
        ImVec2 p[4];
        int level;
    };
    Piece stack[2 * 8 + 2];
    int top = 0;
    stack[top++] = Piece{{c.p0, c.p1, c.p2, c.p3}, 0};
    while (top > 0)
    {
        const Piece piece = stack[--top];
        const CurveBox b(piece.p[0], piece.p[1], piece.p[2], piece.p[3]);
        const float out = excess(b, m, margin, margin);
        if (out > 0.0f)
        {
            least = ImMin(least, out);
            continue;
        }
        const ImVec2 size = b.max - b.min;
        if (piece.level == 8 || (size.x <= reach && size.y <= reach))
            return true;
        Piece left, right;
        halve(piece.p, left.p, right.p);
        left.level = right.level = piece.level + 1;
        stack[top++] = right;
        stack[top++] = left;
    }
    *room = least;
    return false;
}

} // namespace

Link::Link(Pin* left, Pin* right, NodeEditor* editor) : m_editor(editor), m_left(left), m_right(right)
{
    ++m_editor->m_revision;
}

Link::~Link()
{
    ++m_editor->m_revision;  // the editor breaks every link before it goes
    m_editor->m_linksDied = true;
    // The output forgets dead links, this one among them (an output of the library's own kind
    // lets a few gather before it sweeps).
    if (m_left->m_outLinks)
        m_left->outLinkDied();
    else
        m_left->deleteLink();
}

bool Link::endsKept() const
{
    // While no pin of the editor moved, the ends are where they were. Every few dozen frames the
    // link looks again, so that a change the editor cannot see (a style edited in place) reaches it.
    return m_keptAge > 0 && m_keptEpoch == m_editor->m_pinEpoch;
}

bool Link::stillOffCanvas(const ImVec2& clipMin, const ImVec2& clipMax, const ImVec2& mouse) const
{
    // The box kept from the last full update lies off the canvas, with room to spare for a hover
    // width or an in-place change of the style.
    return endsKept() && m_editor->m_insertNow != this &&
           mouse.x >= clipMin.x && mouse.y >= clipMin.y && mouse.x <= clipMax.x && mouse.y <= clipMax.y &&
           (m_keptMax.x < clipMin.x || m_keptMin.x > clipMax.x || m_keptMax.y < clipMin.y || m_keptMin.y > clipMax.y);
}

void Link::update()
{
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 mouse = m_editor->m_inLinkPass ? m_editor->m_passMouse : ImGui::GetMousePos();
    if (m_keptAge > 0)
    {
        if (stillOffCanvas(draw->GetClipRectMin(), draw->GetClipRectMax(), mouse))
        {
            // Nothing to draw, and the mouse on the canvas is far from it.
            --m_keptAge;
            if (m_editor->m_input.deselectClick)
                m_selected = false;
            m_hovered = false;
            if (m_selected && m_editor->m_input.deletePressed)
                m_right->deleteLink();  // may destroy this link: nothing below may touch it
            return;
        }
    }

    // A still graph: the ends need not be asked of the pins (whose memory lies with their nodes).
    const bool kept = endsKept();
    const ImVec2 from = kept ? m_keptFrom : m_left->pinPoint(), to = kept ? m_keptTo : m_right->pinPoint();
    const LinkCurve c = linkCurve(from, to);
    const PinStyle& style = *m_left->m_style;
    float width = style.linkThickness;
    const bool clickAvailable = m_editor->m_clickAvailable;

    if (m_editor->m_input.deselectClick)
        m_selected = false;

    // A mouse that stayed within the room the last search left, over the same curve, is still
    // beyond reach: most links cost no search in a frame.
    bool near = false;
    if (!(m_farRoom > 0.0f && from.x == m_farFrom.x && from.y == m_farFrom.y && to.x == m_farTo.x &&
          to.y == m_farTo.y && ImFabs(mouse.x - m_farMouse.x) < m_farRoom && ImFabs(mouse.y - m_farMouse.y) < m_farRoom))
    {
        float room = 0.0f;
        near = mayReach(mouse, c, 2.5f, &room);
        // Kept a little short of the room, for the rounding of the distances it was measured as.
        m_farRoom = (!near && std::isfinite(room)) ? room * 0.99f : 0.0f;
        m_farFrom = from;
        m_farTo = to;
        m_farMouse = mouse;
    }
    m_hovered = near && std::get<2>(ImProjectOnCubicBezier(mouse, c.p0, c.p1, c.p2, c.p3, 100)) < 2.5f;
    if (m_hovered)
    {
        width = style.linkHoverThickness;
        if (clickAvailable)
        {
            m_editor->m_clickAvailable = false;
            m_selected = true;
        }
    }

    // The tessellated curve keeps to the box; the widest line, half of it and the fringe beyond.
    // Whether hovered or not: a curve whose hover comes or goes keeps the shape the link layer
    // tessellated it to, so the layer need not tessellate it again.
    const float reach = ImMax(ImFabs(style.linkThickness), ImFabs(style.linkHoverThickness)) +
                        ImFabs(style.linkSelectedOutlineThickness) + 2.0f;
    const CurveBox box(c);
    if (mayShow(draw, box.min - ImVec2(reach, reach), box.max + ImVec2(reach, reach)))
    {
        const bool coarse = m_editor->m_lowDetail;
        auto stroke = [&](ImU32 color, float thickness, float margin) {
            if (m_editor->m_inLinkPass)
                m_editor->m_curves->add(c, color, thickness, margin, coarse);
            else  // updated outside the editor's pass: no layer to join
                draw->AddBezierCubic(c.p0, c.p1, c.p2, c.p3, color, thickness, 0);
        };
        if (m_editor->m_insertNow == this)
            stroke(LinkInsertHighlightColor, width + 4.0f, reach + 2.0f);
        if (m_selected)
            stroke(style.linkSelectedOutlineColor, width + style.linkSelectedOutlineThickness, reach);
        stroke(style.color, width, reach);
    }
    // A margin far beyond any hover distance and line width the style gives.
    const float room = reach + ImFabs(style.linkHoverThickness) + 64.0f;
    m_keptMin = box.min - ImVec2(room, room);
    m_keptMax = box.max + ImVec2(room, room);
    if (kept)
    {
        --m_keptAge;
    }
    else
    {
        m_keptFrom = from;
        m_keptTo = to;
        m_keptEpoch = m_editor->m_pinEpoch;
        // Links made together look again in different frames.
        m_keptAge = 24u + (unsigned int)((reinterpret_cast<uintptr_t>(this) >> 4) & 15u);
    }

    if (m_selected && m_editor->m_input.deletePressed)
        m_right->deleteLink();  // may destroy this link: nothing below may touch it
}

ImProjectResult ImProjectOnCubicBezier(const ImVec2& point, const ImVec2& p0, const ImVec2& p1, const ImVec2& p2,
                                       const ImVec2& p3, int samples)
{
    if (samples < 2)
        return {point, 0.0f, std::sqrt(FLT_MAX)};

    ImVec2 bestPoint = point;
    float bestT = 0.0f;
    float bestDistSq = FLT_MAX;
    auto consider = [&](float t) {
        const float u = 1.0f - t;
        const float w0 = u * u * u, w1 = 3.0f * t * u * u, w2 = 3.0f * t * t * u, w3 = t * t * t;
        const ImVec2 p(w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x, w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y);
        const float distSq = ImLengthSqr(point - p);
        if (distSq < bestDistSq)  // ties keep the earlier sample
        {
            bestPoint = p;
            bestT = t;
            bestDistSq = distSq;
        }
    };

    const float step = 1.0f / (float)(samples - 1);
    // The even samples a block at a time, in a loop the compiler can vectorise (each distance
    // computed as consider() computes it), then the first smallest of the block.
    constexpr int kBlock = 64;
    float distances[kBlock];
    int bestIndex = -1;
    for (int base = 0; base < samples; base += kBlock)
    {
        const int count = ImMin(kBlock, samples - base);
        for (int k = 0; k < count; ++k)
        {
            const float t = step * (float)(base + k);
            const float u = 1.0f - t;
            const float w0 = u * u * u, w1 = 3.0f * t * u * u, w2 = 3.0f * t * t * u, w3 = t * t * t;
            const float dx = point.x - (w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x);
            const float dy = point.y - (w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y);
            distances[k] = dx * dx + dy * dy;
        }
        for (int k = 0; k < count; ++k)
            if (distances[k] < bestDistSq)  // ties keep the earlier sample
            {
                bestDistSq = distances[k];
                bestIndex = base + k;
            }
    }
    if (bestIndex >= 0)
    {
        bestDistSq = FLT_MAX;
        consider(step * (float)bestIndex);  // the same sample again, for its point
    }

    if (bestT != 0.0f && std::fabs(1.0f - bestT) > 0.00001f)
    {
        const float center = bestT;
        float t = center - step;
        do
        {
            consider(t);
            t += 0.1f * step;
        } while (t < center + 1.1f * step);
    }

    return {bestPoint, bestT, std::sqrt(bestDistSq)};
}

//-----------------------------------------------------------------------------
// [SECTION] Nodes
//-----------------------------------------------------------------------------

void BaseNode::bodyRect(ImVec2 p, ImVec2& tl, ImVec2& br) const
{
    tl = p - ImVec2(m_padding.x, m_padding.y);
    br = p + m_size + ImVec2(m_padding.z, m_padding.w);
}

bool BaseNode::isHovered()
{
    const ImVec4& pad = m_style->padding;
    // Outside a window (a query between frames) there is no clip rectangle to test against.
    const bool clip = ImGuiAccess::HasCurrentWindow();
    return ImGui::IsMouseHoveringRect(m_editor->grid2screen(m_pos - ImVec2(pad.x, pad.y)),
                                      m_editor->grid2screen(m_pos + ImVec2(pad.z, pad.w) + m_size), clip);
}

ImVec2 clampToGrid(const ImVec2& p)
{
    auto axis = [](float v) { return std::isfinite(v) ? ImClamp(v, -kMaxGridCoordinate, kMaxGridCoordinate) : 0.0f; };
    return ImVec2(axis(p.x), axis(p.y));
}

void BaseNode::setPos(const ImVec2& requested)
{
    if (!std::isfinite(requested.x) || !std::isfinite(requested.y))
        return;
    const ImVec2 gridPos = clampToGrid(requested);
    if (m_editor && (gridPos.x != m_pos.x || gridPos.y != m_pos.y))
        ++m_editor->m_revision;
    m_pos = gridPos;
    m_posTarget = gridPos;
}

void BaseNode::setSelected(bool selected)
{
    m_selected = selected;
    m_selectedNext = selected;
}

template <typename F>
void BaseNode::forEachPin(F&& f)
{
    for (const std::shared_ptr<Pin>& pin : m_ins)
        f(*pin);
    for (auto& entry : m_transientIns)
        f(*entry.second);
    for (const std::shared_ptr<Pin>& pin : m_outs)
        f(*pin);
    for (auto& entry : m_transientOuts)
        f(*entry.second);
}

void BaseNode::layoutPin(Pin& pin, ImVec2 pos)
{
    pin.setPos(pos);
    pin.update();
}

void BaseNode::update()
{
    NodeEditor& editor = *m_editor;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImGuiID seed = ImGuiAccess::IdSeed();
    if (!m_pushedKnown || m_pushedSeed != seed)
    {
        m_pushedId = ImGui::GetID(this);
        m_pushedSeed = seed;
        m_pushedKnown = true;
    }
    ImGuiAccess::PushId(m_pushedId);  // PushID(this)
    // Taken before this node may clear it; the click and drag tests below use this value.
    const bool clickAvailable = editor.m_clickAvailable;
    const ImVec2 p = editor.grid2screen(m_pos);
    const bool visible = m_channel >= 0;
    // A node never laid out has no size yet: it is laid out once whatever the zoom.
    const bool detail = visible && (!editor.m_lowDetail || !m_laidOut);

    if (visible)
        draw->ChannelsSetCurrent(m_channel + 1);
    else if (editor.m_split)
        draw->ChannelsSetCurrent(0);
    // Widgets of a node lying under another one at the mouse must not take the click meant for
    // the node on top (unless one of them is already being used).
    const bool covered = m_underMouse && editor.m_topNode != this && !editor.m_anyItemActive;
    if (covered)
        ImGuiAccess::PushNoInput();
    float headerHeight = m_headerHeight;
    if (detail)
        layout(p, headerHeight);
    else
        skipLayout(p);
    if (covered)
        ImGuiAccess::PopNoInput();

    if (visible)
    {
        draw->ChannelsSetCurrent(m_channel);
        if (detail)
            drawFrame(p, headerHeight);
        else
            drawPlainFrame(p);
    }
    handleInput(p, headerHeight, clickAvailable);
    ImGui::PopID();

    resolveOutputs();
    dropTransientPins();
    if (m_zIndex < editor.m_placements.size())
        editor.m_placements[m_zIndex] = NodeEditor::Placement{this,     m_pos,      m_size,      m_padding,
                                                              m_channel, m_laidOut, m_dragged, m_underMouse};
}

void BaseNode::layout(ImVec2 p, float& headerHeight)
{
    m_padding = m_style->padding;  // the style may have been edited in place
    ImGui::SetCursorScreenPos(p);
    ImGui::BeginGroup();

    // Header.
    ImGui::BeginGroup();
    ImGui::TextColored(m_style->titleColor, "%s", m_title.c_str());
    ImGui::Spacing();
    ImGui::EndGroup();
    const ImVec2 header = ImGui::GetItemRectSize();

    // Input column.
    ImGui::BeginGroup();
    for (const std::shared_ptr<Pin>& pin : m_ins)
        layoutPin(*pin, ImGui::GetCursorPos());
    for (auto& entry : m_transientIns)
        if (entry.first == 1)
        {
            layoutPin(*entry.second, ImGui::GetCursorPos());
            entry.first = 0;
        }
    ImGui::EndGroup();
    ImGui::SameLine(0, -1);

    // Body.
    ImGui::BeginGroup();
    this->draw();
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
    ImGui::EndGroup();
    ImGui::SameLine(0, -1);

    // Output column: labels right-aligned on the title's end or on the widest label.
    float labelWidth = 0.0f;
    for (const std::shared_ptr<Pin>& pin : m_outs)
        labelWidth = std::max(labelWidth, ImGui::CalcTextSize(pin->name().c_str()).x);
    for (auto& entry : m_transientOuts)
        labelWidth = std::max(labelWidth, ImGui::CalcTextSize(entry.second->name().c_str()).x);
    auto layoutOutput = [&](Pin& pin) {
        const float a = p.x + header.x;
        const float b = ImGui::GetCursorPos().x + ImGui::GetWindowPos().x + labelWidth;
        const float right = a >= b ? a : b;
        layoutPin(pin, ImVec2(right - ImGui::CalcTextSize(pin.name().c_str()).x, ImGui::GetCursorScreenPos().y));
    };
    ImGui::BeginGroup();
    for (const std::shared_ptr<Pin>& pin : m_outs)
        layoutOutput(*pin);
    for (auto& entry : m_transientOuts)
    {
        layoutOutput(*entry.second);
        entry.first -= 1;
    }
    ImGui::EndGroup();

    ImGui::EndGroup();
    m_size = ImGui::GetItemRectSize();
    headerHeight = header.y;
    m_headerHeight = header.y;
    m_layoutOrigin = p;
    m_laidOut = true;
}

void BaseNode::skipLayout(ImVec2 p)
{
    // The pins keep their places on the node: links to them still draw where they end.
    const ImVec2 d = p - m_layoutOrigin;
    if (d.x != 0.0f || d.y != 0.0f)
        forEachPin([d](Pin& pin) { pin.setPos(pin.pos() + d); });
    m_layoutOrigin = p;

    const bool previous = ImGuiAccess::SkipItems();
    this->draw();
    ImGuiAccess::RestoreSkipItems(previous);

    // Transient pins count down as if laid out.
    for (auto& entry : m_transientIns)
        if (entry.first == 1)
            entry.first = 0;
    for (auto& entry : m_transientOuts)
        entry.first -= 1;

    // Sockets still take link drags below the readable zoom.
    if (m_channel >= 0)
        forEachPin([this](Pin& pin) {
            if (pin.hoversSocket() && m_editor->pinHoverAllowed(&pin))
                m_editor->m_hoveredPin = &pin;
        });
}

void BaseNode::drawFrame(ImVec2 p, float headerHeight)
{
    const NodeStyle& s = *m_style;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImVec2 tl, br;
    bodyRect(p, tl, br);
    const ImU32 color = m_selected ? s.selectedBorderColor : s.borderColor;
    float width = m_selected ? s.selectedBorderThickness : s.borderThickness;

    // Body and header band lie within [tl, br]; the border reaches |width| beyond it at most.
    const float reach = ImFabs(width) + 2.0f;
    if (!mayShow(draw, tl - ImVec2(reach, reach), br + ImVec2(reach, reach)))
        return;

    draw->AddRectFilled(tl, br, s.bodyColor, s.rounding, 0);
    draw->AddRectFilled(tl, ImVec2(p.x + m_size.x + s.padding.z, p.y + headerHeight), s.headerColor, s.rounding,
                        ImDrawFlags_RoundCornersTop);

    if (width < 0.0f)
    {
        // Negative: the line lies wholly outside the body.
        width = -width;
        tl -= ImVec2(width / 2.0f, width / 2.0f);
        br += ImVec2(width / 2.0f, width / 2.0f);
    }
    draw->AddRect(tl, br, color, s.rounding, 0, width);
}

void BaseNode::drawPlainFrame(ImVec2 p)
{
    // Below the readable zoom: body and header band as plain rectangles, the selection as a
    // plain outline; no rounding, no text.
    const NodeStyle& s = *m_style;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImVec2 tl, br;
    bodyRect(p, tl, br);
    const float reach = ImFabs(s.selectedBorderThickness) + 2.0f;
    if (!mayShow(draw, tl - ImVec2(reach, reach), br + ImVec2(reach, reach)))
        return;
    draw->AddRectFilled(tl, br, s.bodyColor);
    draw->AddRectFilled(tl, ImVec2(br.x, p.y + m_headerHeight), s.headerColor);
    if (m_selected)
        draw->AddRect(tl, br, s.selectedBorderColor, 0.0f, 0, ImFabs(s.selectedBorderThickness));
}

void BaseNode::handleInput(ImVec2 p, float headerHeight, bool clickAvailable)
{
    NodeEditor& editor = *m_editor;
    const bool onTop = editor.m_topNode == this;

    // Deselection: a click anywhere but on an already selected node, unless left Ctrl is held.
    if (editor.m_input.deselectClick && !(editor.m_topNode && editor.m_topNode->m_selected))
        m_selectedNext = false;

    if (onTop)
    {
        editor.m_hoveredNode = this;
        if (clickAvailable)
        {
            m_selectedNext = true;
            editor.m_clickAvailable = false;
            editor.m_toFront = this;
        }
    }

    if (editor.m_input.deleteRepeated && m_selected && !ImGui::IsAnyItemActive())
    {
        m_toDelete = true;
        editor.m_anyToDelete = true;
    }

    bool dragStarted = false;
    if (onTop && clickAvailable &&
        ImGui::IsMouseHoveringRect(p - ImVec2(m_padding.x, m_padding.y),
                                   ImVec2(p.x + m_size.x + m_padding.z, p.y + headerHeight)))
    {
        editor.m_clickAvailable = false;
        m_dragged = true;
        editor.m_draggingNodeNext = true;
        editor.m_grabbedNode = this;
        dragStarted = true;
    }

    if (dragStarted || m_dragged || (m_selected && editor.m_draggingNode))
    {
        ++editor.m_movingNodes;
        // Every moving node follows the mouse's movement since the last frame, measured in grid
        // units; in the frame of the press that is nothing, whatever the mouse did before it.
        const float step = editor.snapStep();
        if (!dragStarted)
            m_posTarget = clampToGrid(m_posTarget + editor.m_dragStep);
        const ImVec2 before = m_pos;
        m_pos = clampToGrid(ImVec2(std::round(m_posTarget.x / step) * step, std::round(m_posTarget.y / step) * step));
        if (m_pos.x != before.x || m_pos.y != before.y)
            editor.m_dragMoved = true;
        if (ImGui::IsMouseReleased(0))
        {
            m_dragged = false;
            editor.m_draggingNodeNext = false;
            m_posTarget = m_pos;
        }
    }
    if (m_selectedNext != m_selected)
        editor.m_selectionChanged = true;
}

void BaseNode::resolveOutputs()
{
    for (const std::shared_ptr<Pin>& pin : m_outs)
        pin->resolve();
    for (auto& entry : m_transientOuts)
        entry.second->resolve();
}

void BaseNode::dropTransientPins()
{
    auto drop = [this](std::vector<std::pair<int, std::shared_ptr<Pin>>>& list) {
        auto keep = std::stable_partition(list.begin(), list.end(), [](const auto& e) { return e.first != 0; });
        for (auto it = keep; it != list.end(); ++it)
            m_editor->forgetPin(it->second.get());
        list.erase(keep, list.end());
    };
    drop(m_transientIns);
    drop(m_transientOuts);
}

//-----------------------------------------------------------------------------
// [SECTION] Editor
//-----------------------------------------------------------------------------

namespace
{
// Every output pin of a node (its outputs, then its transient ones), for walks along links.
template <typename F>
void forEachOutput(const std::vector<std::shared_ptr<Pin>>& outs,
                   const std::vector<std::pair<int, std::shared_ptr<Pin>>>& transient, F&& f)
{
    for (const std::shared_ptr<Pin>& pin : outs)
        f(*pin);
    for (const auto& entry : transient)
        f(*entry.second);
}

// Whether the first `count` edges leave the graph without a cycle through two or more nodes:
// Kahn's algorithm, edges grouped by their start with a counting sort.
bool acyclic(size_t nodes, const std::vector<std::pair<uint32_t, uint32_t>>& edges, size_t count)
{
    std::vector<uint32_t> start(nodes + 1, 0), targets, incoming(nodes, 0);
    size_t kept = 0;
    for (size_t e = 0; e < count; ++e)
        if (edges[e].first != edges[e].second)
        {
            ++start[edges[e].first + 1];
            ++incoming[edges[e].second];
            ++kept;
        }
    for (size_t i = 0; i < nodes; ++i)
        start[i + 1] += start[i];
    targets.resize(kept);
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t e = 0; e < count; ++e)
        if (edges[e].first != edges[e].second)
            targets[fill[edges[e].first]++] = edges[e].second;
    std::vector<uint32_t>& ready = fill;  // reused: the nodes whose every incoming edge is gone
    ready.clear();
    for (size_t i = 0; i < nodes; ++i)
        if (incoming[i] == 0)
            ready.push_back((uint32_t)i);
    size_t peeled = 0;
    while (!ready.empty())
    {
        const uint32_t i = ready.back();
        ready.pop_back();
        ++peeled;
        for (uint32_t k = start[i]; k < start[i + 1]; ++k)
            if (--incoming[targets[k]] == 0)
                ready.push_back(targets[k]);
    }
    return peeled == nodes;
}
} // namespace

size_t firstEdgeClosingACycle(size_t nodes, const std::vector<std::pair<uint32_t, uint32_t>>& edges)
{
    for (const auto& e : edges)
        if (e.first >= nodes || e.second >= nodes)
            return 0;  // not a graph of these nodes
    if (acyclic(nodes, edges, edges.size()))
        return edges.size();
    // A cycle, once closed, stays as edges are added: the first prefix holding one is found by
    // halving, each try one linear pass.
    size_t lo = 0, hi = edges.size() - 1;  // the first lo edges are acyclic; the first hi + 1 are not
    while (lo < hi)
    {
        const size_t mid = lo + (hi - lo) / 2;
        if (acyclic(nodes, edges, mid + 1))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int NodeEditor::m_instances = 0;

NodeEditor::NodeEditor(std::string name) : m_name(std::move(name))
{
    ++m_instances;
    m_context.setOverlay([this] { drawMinimap(); });
}

NodeEditor::~NodeEditor()
{
    // Nodes held elsewhere outlive the editor: they keep no link (a link refers to the editor)
    // and no editor.
    for (size_t i = 0; i < m_links.size(); ++i)
        if (std::shared_ptr<Link> link = m_links[i].lock())
            link->right()->deleteLink();
    for (auto& entry : m_nodes)
        entry.second->m_editor = nullptr;
}

float NodeEditor::snapStep() const
{
    const float step = m_gridStyle.gridSize / m_gridStyle.gridSubdivisions;
    return (std::isfinite(step) && step > 0.0f) ? step : 1.0f;
}

void NodeEditor::addLink(std::shared_ptr<Link>& link)
{
    m_links.emplace_back(link);
    m_linkObjects.push_back(link.get());
}

bool NodeEditor::link(Pin* output, Pin* input)
{
    if (!output || !input || output->type() != PinType_Output || input->type() != PinType_Input ||
        output->editor() != this || input->editor() != this)
        return false;
    auto linkedNow = [&] {
        std::shared_ptr<Link> l = input->getLink().lock();
        return l && l->left() == output;
    };
    if (!linkedNow())
        input->createLink(output);
    return linkedNow();
}

size_t NodeEditor::linkAll(const std::vector<std::pair<Pin*, Pin*>>& pairs)
{
    // Where a pair would replace a link (its input is linked already, or comes twice) the graph
    // does not only grow, and link() one by one is the rule itself.
    size_t usable = 0;
    bool onlyNew = true;
    for (const auto& [output, input] : pairs)
    {
        if (!output || !input || output->type() != PinType_Output || input->type() != PinType_Input ||
            output->editor() != this || input->editor() != this || !input->acceptsLinkFrom(output))
            break;
        if (input->isConnected())
        {
            onlyNew = false;
            break;
        }
        ++usable;
    }
    if (onlyNew)
    {
        // An input named twice among the usable pairs would be replaced: sorted, repeats meet.
        std::vector<const Pin*> inputs(usable);
        for (size_t i = 0; i < usable; ++i)
            inputs[i] = pairs[i].second;
        std::sort(inputs.begin(), inputs.end());
        onlyNew = std::adjacent_find(inputs.begin(), inputs.end()) == inputs.end();
    }
    if (!onlyNew)
    {
        size_t linked = 0;
        while (linked < pairs.size() && link(pairs[linked].first, pairs[linked].second))
            ++linked;
        return linked;
    }
    // The graph only grows, so the pairs before the first that closes a cycle are all linked.
    const size_t accepted = firstPairClosingACycle(pairs, usable);
    if (m_links.size() + accepted > m_links.capacity())
        m_links.reserve(std::max(m_links.size() + accepted, m_links.capacity() * 2));  // still growing geometrically
    m_cycleChecked = true;
    for (size_t i = 0; i < accepted; ++i)
        pairs[i].second->createLink(pairs[i].first);
    m_cycleChecked = false;
    return accepted;
}

size_t NodeEditor::firstPairClosingACycle(const std::vector<std::pair<Pin*, Pin*>>& pairs, size_t count)
{
    // The live links first (they close no cycle), then the pairs, as edges between places in z-order.
    compactZOrder();
    const size_t n = m_zOrder.size();
    auto indexOf = [&](const Pin* pin) -> uint32_t {
        const BaseNode* node = pin->parent();
        return node && node->m_editor == this && node->m_zIndex < n && m_zOrder[node->m_zIndex] == node
                   ? (uint32_t)node->m_zIndex
                   : (uint32_t)n;  // no node of this editor
    };
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    for (BaseNode* node : m_zOrder)
        forEachOutput(node->m_outs, node->m_transientOuts, [&](Pin& pin) {
            if (pin.m_outLinks)
                for (const std::weak_ptr<Link>& weak : *pin.m_outLinks)
                    if (std::shared_ptr<Link> link = weak.lock())
                        if (indexOf(link->left()) < n && indexOf(link->right()) < n)
                            edges.emplace_back(indexOf(link->left()), indexOf(link->right()));
        });
    const size_t existing = edges.size();
    for (size_t i = 0; i < count; ++i)
        edges.emplace_back(indexOf(pairs[i].first), indexOf(pairs[i].second));
    // linkAll has checked that every pair joins two nodes of this editor.
    const size_t first = firstEdgeClosingACycle(n, edges);
    return first < existing ? 0 : first - existing;
}

void NodeEditor::unlink(Pin* input)
{
    if (input && input->type() == PinType_Input)
        input->deleteLink();
}

void NodeEditor::removeNode(uint64_t uid)
{
    removeNodes(&uid, 1);
}

void NodeEditor::reserveNodes(size_t count)
{
    if (count <= m_nodes.size())
        return;
    m_nodes.reserve(count);
    m_zOrder.reserve(count);
}

void NodeEditor::removeNodes(const std::vector<uint64_t>& uids)
{
    removeNodes(uids.data(), uids.size());
}

void NodeEditor::removeNodes(const uint64_t* uids, size_t count)
{
    std::vector<BaseNode*> doomed;
    doomed.reserve(count);
    for (size_t i = 0; i < count; ++i)
    {
        const auto it = m_nodes.find(uids[i]);
        if (it == m_nodes.end() || it->second->m_toDelete)
            continue;  // unknown, or named twice
        // Inside the pass, which walks the nodes, they go with the others marked at its end.
        it->second->m_toDelete = true;
        m_anyToDelete = m_anyToDelete || m_inNodePass;
        doomed.push_back(it->second.get());
    }
    if (!m_inNodePass && !doomed.empty())
        eraseMarked(doomed);
}

void NodeEditor::disconnect(BaseNode* node)
{
    // Each input lets go of its link; each output has the inputs it feeds let go of theirs. The
    // output's list shrinks as its links die, so walk a copy.
    node->forEachPin([this](Pin& pin) {
        if (pin.type() == PinType_Input)
        {
            pin.deleteLink();
            return;
        }
        if (!pin.m_outLinks || pin.m_outLinks->empty())
            return;
        m_linkScratch.assign(pin.m_outLinks->begin(), pin.m_outLinks->end());
        for (const std::weak_ptr<Link>& weak : m_linkScratch)
            if (std::shared_ptr<Link> link = weak.lock())
                link->right()->deleteLink();
        m_linkScratch.clear();
    });
}

void NodeEditor::eraseMarked(std::vector<BaseNode*>& doomed)
{
    // Back to front, which is the order nodes were made in unless brought forward: their memory
    // is then visited, and given back, mostly in the order it was taken.
    const size_t n = m_zOrder.size();
    if (doomed.size() * 8 >= n)
    {
        // Many: one walk over the order finds them in it and closes the gaps they leave.
        doomed.clear();
        size_t kept = 0;
        for (size_t i = 0; i < n; ++i)
            if (BaseNode* node = m_zOrder[i]; node && node->m_toDelete)
                doomed.push_back(node);
            else if (node)
            {
                node->m_zIndex = kept;
                m_zOrder[kept++] = node;
            }
        m_zOrder.resize(kept);
        m_zOrderHoles = 0;
    }
    else
    {
        // A few: each leaves a hole, squeezed out before the order is next read.
        std::sort(doomed.begin(), doomed.end(), [](const BaseNode* a, const BaseNode* b) { return a->m_zIndex < b->m_zIndex; });
        for (BaseNode* node : doomed)
            if (node->m_zIndex < n && m_zOrder[node->m_zIndex] == node)
            {
                m_zOrder[node->m_zIndex] = nullptr;
                ++m_zOrderHoles;
            }
    }
    for (BaseNode* node : doomed)
    {
        forgetNode(node);
        disconnect(node);
    }
    // Each node is destroyed after the map lets go of it (a destructor may look at the map).
    std::vector<std::shared_ptr<BaseNode>> keep;
    keep.reserve(doomed.size());
    for (BaseNode* node : doomed)
    {
        node->m_editor = nullptr;
        node->m_selected = node->m_selectedNext = node->m_dragged = false;
        const auto it = m_nodes.find(node->m_uid);
        keep.push_back(std::move(it->second));
        m_nodes.erase(it);
    }
    ++m_revision;
    m_passOrderDirty = true;
    for (std::shared_ptr<BaseNode>& node : keep)
        node.reset();
}

void NodeEditor::compactZOrder() const
{
    if (m_zOrderHoles == 0)
        return;
    m_zOrder.erase(std::remove(m_zOrder.begin(), m_zOrder.end(), nullptr), m_zOrder.end());
    for (size_t i = 0; i < m_zOrder.size(); ++i)
        m_zOrder[i]->m_zIndex = i;
    m_zOrderHoles = 0;
}

void NodeEditor::clearSelection()
{
    for (auto& entry : m_nodes)
        entry.second->setSelected(false);
    for (const std::weak_ptr<Link>& weak : m_links)
        if (std::shared_ptr<Link> link = weak.lock())
            link->m_selected = false;
}

std::vector<BaseNode*> NodeEditor::selectedNodes() const
{
    compactZOrder();
    std::vector<BaseNode*> out;
    for (BaseNode* node : m_zOrder)
        if (node->m_selected)
            out.push_back(node);
    return out;
}

void NodeEditor::bringToFront(BaseNode* node)
{
    compactZOrder();
    if (!node || node->m_zIndex >= m_zOrder.size() || m_zOrder[node->m_zIndex] != node ||
        node->m_zIndex + 1 == m_zOrder.size())
        return;
    const size_t from = node->m_zIndex;
    std::rotate(m_zOrder.begin() + (long)from, m_zOrder.begin() + (long)from + 1, m_zOrder.end());
    for (size_t i = from; i < m_zOrder.size(); ++i)
        m_zOrder[i]->m_zIndex = i;
    m_passOrderDirty = true;
}

void NodeEditor::frameAll()
{
    compactZOrder();
    if (m_zOrder.empty())
        return;
    ImVec2 lo(FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX);
    for (const BaseNode* node : m_zOrder)
    {
        ImVec2 tl, br;
        node->bodyRect(node->m_pos, tl, br);
        lo = ImMin(lo, tl);
        hi = ImMax(hi, br);
    }
    m_context.frameRect(lo, hi);
}

bool NodeEditor::animating() const
{
    return m_context.animating();
}

bool NodeEditor::interacting() const
{
    return m_draggingNode || m_draggingNodeNext || m_dragOut != nullptr || m_context.panning();
}

bool NodeEditor::wantsTextInput() const
{
    return canvasState().wantsTextInput;
}

bool NodeEditor::widgetActive() const
{
    return canvasState().itemActive;
}

ContextState NodeEditor::canvasState() const
{
    return contextState(m_context.innerContext());
}

ImVec2 NodeEditor::grid2screen(const ImVec2& p)
{
    if (ImGui::GetCurrentContext() == m_context.innerContext())
        return p + m_context.scroll();
    return m_context.origin() + (p + m_context.scroll()) * m_context.scale();
}

ImVec2 NodeEditor::screen2grid(const ImVec2& p)
{
    if (ImGui::GetCurrentContext() == m_context.innerContext())
        return p - m_context.scroll();
    return (p - m_context.origin()) / m_context.scale() - m_context.scroll();
}

bool NodeEditor::on_selected_node()
{
    for (auto& entry : m_nodes)
        if (entry.second->m_selected && entry.second->isHovered())
            return true;
    return false;
}

bool NodeEditor::on_free_space()
{
    for (auto& entry : m_nodes)
        if (entry.second->isHovered())
            return false;
    for (const std::weak_ptr<Link>& weak : m_links)
        if (std::shared_ptr<Link> link = weak.lock())
            if (link->hovered())
                return false;
    return true;
}

bool NodeEditor::pinHoverAllowed(const Pin* pin) const
{
    // A socket lying inside another node's body that is drawn over it is that node's.
    return m_topNode == nullptr || m_topNode == pin->parent();
}

void NodeEditor::forgetPin(const Pin* pin)
{
    if (m_hoveredPin == pin)
        m_hoveredPin = nullptr;
    if (m_dragOut == pin)
        m_dragOut = nullptr;
    if (m_droppedLinkSource == pin)
        m_droppedLinkSource = nullptr;
}

void NodeEditor::forgetNode(const BaseNode* node)
{
    if (m_hoveredNode == node)
        m_hoveredNode = nullptr;
    if (m_rightClickedNode == node)
        m_rightClickedNode = nullptr;
    if (m_topNode == node)
        m_topNode = nullptr;
    if (m_toFront == node)
        m_toFront = nullptr;
    if (m_hoveredPin && m_hoveredPin->parent() == node)
        m_hoveredPin = nullptr;
    if (m_dragOut && m_dragOut->parent() == node)
        m_dragOut = nullptr;
    if (m_droppedLinkSource && m_droppedLinkSource->parent() == node)
        m_droppedLinkSource = nullptr;
    if (m_grabbedNode == node || node->m_dragged)
    {
        // The drag it led ends with it: nothing else follows the mouse.
        m_grabbedNode = nullptr;
        m_draggingNode = m_draggingNodeNext = false;
    }
}

bool NodeEditor::reaches(const BaseNode* from, const BaseNode* to)
{
    // Depth-first over the links leaving each node, without recursion: chains may be long. Only
    // outputs are looked at, so a node with thousands of inputs costs nothing here.
    const uint32_t mark = ++m_visitMark;
    m_visitStack.clear();
    m_visitStack.push_back(const_cast<BaseNode*>(from));
    const_cast<BaseNode*>(from)->m_visitMark = mark;
    while (!m_visitStack.empty())
    {
        BaseNode* node = m_visitStack.back();
        m_visitStack.pop_back();
        bool found = false;
        forEachOutput(node->m_outs, node->m_transientOuts, [&](Pin& pin) {
            if (found || !pin.m_outLinks)
                return;
            for (const std::weak_ptr<Link>& weak : *pin.m_outLinks)
                if (std::shared_ptr<Link> link = weak.lock())
                {
                    BaseNode* next = link->right()->parent();
                    if (next == to && next != node)
                        found = true;
                    else if (next->m_visitMark != mark)
                    {
                        next->m_visitMark = mark;
                        m_visitStack.push_back(next);
                    }
                }
        });
        if (found)
            return true;
    }
    return false;
}

void NodeEditor::buildPassOrder()
{
    // Each node after every node it reads from (depth first over the inputs' links), and
    // otherwise back to front. The graph has no cycle through two nodes; a link within one node
    // is left out of the order.
    compactZOrder();
    m_passOrder.clear();
    const uint32_t mark = ++m_visitMark;
    std::vector<std::pair<BaseNode*, size_t>>& stack = m_orderStack;
    for (BaseNode* root : m_zOrder)
    {
        if (root->m_visitMark == mark)
            continue;
        root->m_visitMark = mark;
        stack.clear();
        stack.emplace_back(root, 0);
        while (!stack.empty())
        {
            BaseNode* node = stack.back().first;
            size_t& i = stack.back().second;
            BaseNode* next = nullptr;
            const size_t n = node->m_ins.size() + node->m_transientIns.size();
            while (!next && i < n)
            {
                Pin* pin = i < node->m_ins.size() ? node->m_ins[i].get()
                                                   : node->m_transientIns[i - node->m_ins.size()].second.get();
                ++i;
                if (std::shared_ptr<Link> link = pin->getLink().lock())
                {
                    BaseNode* up = link->left()->parent();
                    if (up != node && up->m_editor == this && up->m_visitMark != mark)
                        next = up;
                }
            }
            if (next)
            {
                next->m_visitMark = mark;
                stack.emplace_back(next, 0);
            }
            else
            {
                m_passOrder.push_back(node);
                stack.pop_back();
            }
        }
    }
    m_passOrderRevision = m_revision;
    m_passOrderDirty = false;
}

void NodeEditor::preparePass()
{
    if (m_passOrderDirty || m_passOrderRevision != m_revision)
        buildPassOrder();

    // The front-most node under the mouse, and which nodes show, from the last frame's geometry.
    // Visible nodes get two draw channels each (body, then content) in z-order.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 cmin = draw->GetClipRectMin(), cmax = draw->GetClipRectMax();
    const float margin = 50.0f;
    const ImVec2 mouse = ImGui::GetMousePos();
    const bool mouseValid = ImGui::IsMousePosValid() && mouse.x >= cmin.x && mouse.y >= cmin.y && mouse.x < cmax.x &&
                            mouse.y < cmax.y;
    m_topNode = nullptr;
    compactZOrder();
    const ImVec2 scroll = m_context.scroll();
    int channels = 1;
    const size_t count = m_zOrder.size();
    // A change of the graph (a node added, removed or moved, a link made) reads every node again;
    // otherwise only those whose place in z-order changed.
    const bool known = m_placementsRevision == m_revision && m_placements.size() == count;
    m_placements.resize(count);
    for (size_t z = 0; z < count; ++z)
    {
        BaseNode* node = m_zOrder[z];
        Placement& at = m_placements[z];
        if (!known || at.node != node)
        {
            if (z + 12 < count)
                prefetchBytes(m_zOrder[z + 12], 0, sizeof(BaseNode));
            at = Placement{node,           node->m_pos,     node->m_size,    node->m_padding,
                           node->m_channel, node->m_laidOut, node->m_dragged, node->m_underMouse};
        }
        // bodyRect(pos + scroll), term for term.
        const ImVec2 p = at.pos + scroll;
        const ImVec2 tl = p - ImVec2(at.padding.x, at.padding.y);
        const ImVec2 br = p + at.size + ImVec2(at.padding.z, at.padding.w);
        const bool under = mouseValid && mouse.x >= tl.x && mouse.y >= tl.y && mouse.x < br.x && mouse.y < br.y;
        if (under)
            m_topNode = node;
        const bool visible = !at.laidOut || at.dragged ||
                             !(br.x < cmin.x - margin || tl.x > cmax.x + margin || br.y < cmin.y - margin ||
                               tl.y > cmax.y + margin);
        const int channel = visible ? channels : -1;
        channels += visible ? 2 : 0;
        if (under != at.underMouse)
            node->m_underMouse = at.underMouse = under;
        if (channel != at.channel)
            node->m_channel = at.channel = channel;
    }
    m_placementsRevision = m_revision;
    m_split = channels > 1;
    if (m_split)
        draw->ChannelsSplit(channels);
}

void NodeEditor::drawGrid()
{
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 s = ImGui::GetWindowSize();
    const ImVec2 scroll = m_context.scroll();
    const float pixel = m_context.scale();
    auto lines = [&](float step, ImU32 color) {
        // Lines closer than half a host pixel, or more than a few thousand of them, would only
        // fill the canvas (or, with a step too small to advance, never end): none then.
        if (!(step > 0.0f) || !std::isfinite(step) || step * pixel < 0.5f)
            return;
        const float nx = s.x / step, ny = s.y / step;
        if (!(nx + ny <= 4000.0f))
            return;
        const float x0 = std::fmod(scroll.x, step), y0 = std::fmod(scroll.y, step);
        if (!std::isfinite(x0) || !std::isfinite(y0))
            return;
        for (int i = 0; x0 + (float)i * step < s.x; ++i)
            draw->AddLine(ImVec2(p.x + x0 + (float)i * step, p.y), ImVec2(p.x + x0 + (float)i * step, p.y + s.y), color,
                          1.0f);
        for (int i = 0; y0 + (float)i * step < s.y; ++i)
            draw->AddLine(ImVec2(p.x, p.y + y0 + (float)i * step), ImVec2(p.x + s.x, p.y + y0 + (float)i * step), color,
                          1.0f);
    };
    lines(m_gridStyle.gridSize, m_gridStyle.gridColor);
    lines(m_gridStyle.gridSize / m_gridStyle.gridSubdivisions, m_gridStyle.subGridColor);
}

void NodeEditor::removeDeletedNodes()
{
    m_anyToDelete = false;
    std::vector<BaseNode*> doomed;
    for (BaseNode* node : m_zOrder)
        if (node && node->m_toDelete)
            doomed.push_back(node);
    if (!doomed.empty())
        eraseMarked(doomed);
}

void NodeEditor::purgeLinks() const
{
    m_linksDied = false;
    size_t kept = 0;
    for (size_t i = 0; i < m_links.size(); ++i)
        if (!m_links[i].expired())
        {
            if (kept != i)
            {
                m_links[kept] = std::move(m_links[i]);
                m_linkObjects[kept] = m_linkObjects[i];
            }
            ++kept;
        }
    m_links.resize(kept);
    m_linkObjects.resize(kept);
}

void NodeEditor::dropDraggedLink()
{
    if (!m_dragOut || !ImGui::IsMouseReleased(ImGuiMouseButton_Left))
        return;
    if (m_hoveredPin)
    {
        m_dragOut->createLink(m_hoveredPin);  // the pins decide whether a link results
        return;
    }
    if (!m_droppedLinkPopUp)
        return;
    for (auto& entry : m_nodes)
        if (entry.second->isHovered())
            return;
    for (const std::weak_ptr<Link>& weak : m_links)
        if (std::shared_ptr<Link> link = weak.lock())
            if (link->hovered())
                return;
    if (m_droppedLinkPopUpKey == ImGuiKey_None || ImGui::IsKeyDown(m_droppedLinkPopUpKey))
    {
        m_droppedLinkSource = m_dragOut;
        ImGui::OpenPopup("DroppedLinkPopUp", 0);
    }
}

void NodeEditor::dragOut()
{
    if (!m_draggingNode && m_hoveredPin && !m_dragOut && ImGui::IsMouseClicked(ImGuiMouseButton_Left, false))
        m_dragOut = m_hoveredPin;
    if (!m_dragOut)
        return;

    const ImVec2 mouse = ImGui::GetMousePos();
    const bool fromOutput = m_dragOut->type() == PinType_Output;
    const LinkCurve c = linkCurve(fromOutput ? m_dragOut->pinPoint() : mouse, fromOutput ? mouse : m_dragOut->pinPoint());
    const PinStyle& style = *m_dragOut->style();
    if (ImGui::IsMousePosValid())
        ImGui::GetWindowDrawList()->AddBezierCubic(c.p0, c.p1, c.p2, c.p3, style.color, style.linkDragThickness, 0);

    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left))
        m_dragOut = nullptr;
}

void NodeEditor::popups()
{
    if (m_rightClickPopUp && ImGui::IsMouseClicked(ImGuiMouseButton_Right, false) && ImGui::IsWindowHovered())
    {
        m_rightClickedNode = m_hoveredNode;
        ImGui::OpenPopup("RightClickPopUp");
    }
    if (ImGui::BeginPopup("RightClickPopUp"))
    {
        m_rightClickPopUp(m_rightClickedNode);
        ImGui::EndPopup();
    }
    if (ImGui::BeginPopup("DroppedLinkPopUp"))
    {
        m_droppedLinkPopUp(m_droppedLinkSource);
        ImGui::EndPopup();
    }
}

void NodeEditor::runNodePass()
{
    // A node, then the arrays of its pins, then its first pins, each asked for a few nodes ahead
    // (the pass order does not change during the pass; removals wait for its end). A kind's own
    // fields lie past the base's, and a pin's value and link past the base pin's: a line more.
    const size_t count = m_passOrder.size();
    BaseNode* const* order = m_passOrder.data();
    for (size_t i = 0; i < count; ++i)
    {
        if (i + 12 < count)
            prefetchBytes(order[i + 12], 16, sizeof(BaseNode) + 64);
        if (i + 6 < count)
        {
            const BaseNode* ahead = order[i + 6];
            if (!ahead->m_ins.empty())
                __builtin_prefetch(ahead->m_ins.data());
            if (!ahead->m_outs.empty())
                __builtin_prefetch(ahead->m_outs.data());
        }
        if (i + 3 < count)
        {
            const BaseNode* ahead = order[i + 3];
            if (!ahead->m_ins.empty())
                prefetchBytes(ahead->m_ins[0].get(), 0, sizeof(Pin) + 64);
            if (!ahead->m_outs.empty())
                prefetchBytes(ahead->m_outs[0].get(), 0, sizeof(Pin) + 96);
        }
        order[i]->update();
    }
}

void NodeEditor::runLinkPass()
{
    // A link's update removes at most that link, as the last thing it does, so the pass takes no
    // handle: taking one changes the counts in each link's memory with an atomic instruction,
    // which stalled the pass on every link. Each live link is updated through its address; links
    // a few places ahead have their memory, their pins and the pins' styles asked for first.
    constexpr size_t Ahead = 6;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 clipMin = draw->GetClipRectMin(), clipMax = draw->GetClipRectMax(), mouse = ImGui::GetMousePos();
    m_passMouse = mouse;
    if (m_linkObjects.size() != m_links.size())
    {
        // Only addLink and purgeLinks change the list; should anything else, read it afresh.
        m_linkObjects.clear();
        for (const std::weak_ptr<Link>& weak : m_links)
            m_linkObjects.push_back(weak.lock().get());
    }
    auto live = [this](size_t j) -> Link* {
        return j < m_links.size() && !m_links[j].expired() ? m_linkObjects[j] : nullptr;
    };
    for (size_t i = 0; i < m_links.size(); ++i)
    {
        if (i + 16 < m_links.size())
            prefetchBytes(m_linkObjects[i + 16], 16, sizeof(Link));  // with the counts before it
        if (const Link* ahead = live(i + Ahead); ahead && !ahead->stillOffCanvas(clipMin, clipMax, mouse))
        {
            prefetchBytes(ahead->m_left, 0, sizeof(Pin));
            if (!ahead->endsKept())
                prefetchBytes(ahead->m_right, 0, sizeof(Pin));
        }
        if (const Link* ahead = live(i + Ahead / 2); ahead && !ahead->stillOffCanvas(clipMin, clipMax, mouse))
        {
            prefetchBytes(ahead->m_left->m_style.get(), 0, sizeof(PinStyle));
            if (!ahead->endsKept())
                prefetchBytes(ahead->m_right->m_style.get(), 0, sizeof(PinStyle));
        }
        if (Link* link = live(i))
            link->update();
    }
}

void NodeEditor::update()
{
    m_inUpdate = true;
    ++m_frame;
    m_hoveredPin = nullptr;
    m_hoveredNode = nullptr;
    m_toFront = nullptr;
    m_draggingNode = m_draggingNodeNext;
    // Asked of the host before the canvas opens: whether a text field of the host has the keyboard.
    const bool hostTyping = ImGui::GetIO().WantTextInput;
    const bool frameKey = ImGui::IsKeyPressed(ImGuiKey_F, false);
    syncSettings();

    m_context.begin();
    // The canvas context sees the host's clicks, except those a host menu, popup or window over
    // the canvas took.
    m_clickAvailable = ImGui::IsMouseClicked(ImGuiMouseButton_Left, false);
    m_anyItemActive = ImGui::IsAnyItemActive();
    // Asked once for every node and link.
    m_input.deselectClick = !ImGui::IsKeyDown(ImGuiKey_LeftCtrl) && ImGui::IsMouseClicked(0);
    m_input.deleteRepeated = ImGui::IsKeyPressed(ImGuiKey_Delete, true);
    m_input.deletePressed = ImGui::IsKeyPressed(ImGuiKey_Delete, false);
    m_lowDetail = m_context.scale() < m_context.config().lowDetailZoom;
    if (frameKey && !hostTyping && !ImGui::GetIO().WantTextInput)
        frameAll();

    // Mouse movement in grid units since the last frame, which every dragged node follows.
    const ImVec2 mouse = ImGui::GetMousePos();
    const bool mouseValid = ImGui::IsMousePosValid() && std::isfinite(mouse.x) && std::isfinite(mouse.y);
    const ImVec2 mouseGrid = mouse - m_context.scroll();
    m_dragStep = (m_draggingNode && mouseValid && m_lastMouseValid) ? mouseGrid - m_lastMouseGrid : ImVec2(0.0f, 0.0f);
    if (mouseValid)
        m_lastMouseGrid = mouseGrid;
    m_lastMouseValid = mouseValid;

    drawGrid();

    ImDrawList* draw = ImGui::GetWindowDrawList();
    preparePass();
    m_inNodePass = true;
    m_movingNodes = 0;
    runNodePass();
    m_inNodePass = false;
    if (m_split)
        draw->ChannelsMerge();
    m_split = false;
    if (m_anyToDelete)
        removeDeletedNodes();
    compactZOrder();
    if (m_selectionChanged)
        for (BaseNode* node : m_zOrder)
            node->m_selected = node->m_selectedNext;
    m_selectionChanged = false;
    if (m_toFront)
        bringToFront(m_toFront);
    updateInsertTarget();
    if (!m_draggingNodeNext)
    {
        m_grabbedNode = nullptr;
        if (m_dragMoved)
        {
            ++m_revision;  // a move counts once, when it ends
            m_dragMoved = false;
        }
    }

    // A link that deletes itself lives on in this handle until its update has returned.
    if (!m_curves)
        m_curves = std::make_unique<CurveLayer>();
    m_curves->begin(draw, m_context.scale());
    m_inLinkPass = true;
    runLinkPass();
    m_inLinkPass = false;
    m_insertNow = nullptr;

    dropDraggedLink();
    dragOut();
    popups();
    m_minimap.underPopup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);

    if (m_linksDied)
        purgeLinks();
    m_context.end();
    m_inUpdate = false;
}

} // namespace NodeGraph
