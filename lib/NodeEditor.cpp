#define IMGUI_DEFINE_MATH_OPERATORS
#include "NodeEditor.h"

#include "NodeEditorInternal.h"
#include "imgui_access.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace NodeGraph
{

// Whether geometry inside the box [min, max] could show. Every command is clipped to the clip
// rectangle it was recorded with, so what lies wholly outside it never reaches the screen and is
// not made at all. Not-a-number boxes count as showing.
static bool mayShow(const ImDrawList* draw, ImVec2 min, ImVec2 max)
{
    const ImVec2 cmin = draw->GetClipRectMin(), cmax = draw->GetClipRectMax();
    return !(max.x < cmin.x || min.x > cmax.x || max.y < cmin.y || min.y > cmax.y);
}

//-----------------------------------------------------------------------------
// [SECTION] Styles
//-----------------------------------------------------------------------------

static std::shared_ptr<NodeStyle> nodeStyleWithHeader(ImU32 header)
{
    auto style = std::make_shared<NodeStyle>();
    style->headerColor = header;
    return style;
}

std::shared_ptr<NodeStyle> NodeStyle::blue() { return nodeStyleWithHeader(IM_COL32(71, 142, 173, 255)); }
std::shared_ptr<NodeStyle> NodeStyle::brown() { return nodeStyleWithHeader(IM_COL32(191, 134, 90, 255)); }
std::shared_ptr<NodeStyle> NodeStyle::green() { return nodeStyleWithHeader(IM_COL32(90, 191, 93, 255)); }
std::shared_ptr<PinStyle> PinStyle::blue() { return std::make_shared<PinStyle>(); }

//-----------------------------------------------------------------------------
// [SECTION] Pins
//-----------------------------------------------------------------------------

Pin::Pin(uint64_t uid, std::string name, ConnectionFilter filter, PinType type, BaseNode* parent,
         NodeEditor** editor, std::shared_ptr<PinStyle> style, const std::type_info& valueType)
    : m_uid(uid), m_name(std::move(name)), m_type(type), m_filter(filter),
      m_style(style ? std::move(style) : PinStyle::blue()), m_parent(parent), m_editor(editor),
      m_valueType(&valueType)
{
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
        m_size = ImGui::GetItemRectSize();
        if (ImGui::IsItemHovered(0) && editor->pinHoverAllowed(this))
            editor->m_hoveredPin = this;
        return;
    }

    ImGui::SetCursorPos(m_pos);
    ImGui::TextUnformatted(m_name.c_str());
    m_size = ImGui::GetItemRectSize();
    drawDecoration();
    drawSocket();
    if (ImGui::IsItemHovered(0) && editor->pinHoverAllowed(this))
        editor->m_hoveredPin = this;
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

// The box of a curve's four control points, which holds the whole curve.
struct CurveBox
{
    ImVec2 min, max;
    explicit CurveBox(const LinkCurve& c)
        : min(ImMin(ImMin(c.p0, c.p1), ImMin(c.p2, c.p3))), max(ImMax(ImMax(c.p0, c.p1), ImMax(c.p2, c.p3)))
    {
    }
};

// Whether no sample of the 100-sample projection (ImProjectOnCubicBezier, samples 100) can lie
// within `reach` of m. Only the projection's refinement steps past either end of the curve (t up
// to about 1.001) leave the box, by less than 0.4% of its extent. So a point farther than reach
// beyond the box, widened by 1% of its extent and by a rounding allowance, is out of reach on one
// axis alone, and the projection would say the same.
static bool beyondReach(const ImVec2& m, const CurveBox& box, float reach)
{
    const float magnitude =
        ImMax(ImMax(ImFabs(box.min.x), ImFabs(box.max.x)), ImMax(ImFabs(box.min.y), ImFabs(box.max.y)));
    const float margin = reach + 0.01f + 1e-5f * magnitude;
    const float rx = margin + 0.01f * (box.max.x - box.min.x), ry = margin + 0.01f * (box.max.y - box.min.y);
    // Written so that anything not finite compares false and falls back to the projection.
    return m.x < box.min.x - rx || m.x > box.max.x + rx || m.y < box.min.y - ry || m.y > box.max.y + ry;
}

Link::Link(Pin* left, Pin* right, NodeEditor* editor) : m_editor(editor), m_left(left), m_right(right)
{
    ++m_editor->m_revision;
}

Link::~Link()
{
    ++m_editor->m_revision;  // the editor breaks every link before it goes
    m_editor->m_linksDied = true;
    m_left->deleteLink();    // the output forgets every dead link, this one included
}

void Link::update()
{
    const LinkCurve c = linkCurve(m_left->pinPoint(), m_right->pinPoint());
    const PinStyle& style = *m_left->style();
    float width = style.linkThickness;
    const bool clickAvailable = m_editor->m_clickAvailable;

    if (m_editor->m_input.deselectClick)
        m_selected = false;

    const CurveBox box(c);
    const ImVec2 mouse = ImGui::GetMousePos();
    m_hovered = !beyondReach(mouse, box, 2.5f) &&
                std::get<2>(ImProjectOnCubicBezier(mouse, c.p0, c.p1, c.p2, c.p3, 100)) < 2.5f;
    if (m_hovered)
    {
        width = style.linkHoverThickness;
        if (clickAvailable)
        {
            m_editor->m_clickAvailable = false;
            m_selected = true;
        }
    }

    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The tessellated curve keeps to the box; the widest line, half of it and the fringe beyond.
    const float reach = ImFabs(width) + ImFabs(style.linkSelectedOutlineThickness) + 2.0f;
    if (mayShow(draw, box.min - ImVec2(reach, reach), box.max + ImVec2(reach, reach)))
    {
        // Below the readable zoom a few segments draw the same curve at a fraction of the cost.
        const int segments = m_editor->m_lowDetail ? 8 : 0;
        if (m_editor->m_insertNow == this)
            draw->AddBezierCubic(c.p0, c.p1, c.p2, c.p3, LinkInsertHighlightColor, width + 4.0f, segments);
        if (m_selected)
            draw->AddBezierCubic(c.p0, c.p1, c.p2, c.p3, style.linkSelectedOutlineColor,
                                 width + style.linkSelectedOutlineThickness, segments);
        draw->AddBezierCubic(c.p0, c.p1, c.p2, c.p3, style.color, width, segments);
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
    for (int i = 0; i < samples; ++i)
        consider(step * (float)i);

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
    ImGui::PushID(this);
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

void NodeEditor::unlink(Pin* input)
{
    if (input && input->type() == PinType_Input)
        input->deleteLink();
}

void NodeEditor::removeNode(uint64_t uid)
{
    auto it = m_nodes.find(uid);
    if (it == m_nodes.end())
        return;
    if (m_inNodePass)
    {
        // The pass walks the nodes; the node goes with the others marked at its end.
        it->second->m_toDelete = true;
        m_anyToDelete = true;
        return;
    }
    eraseNode(it);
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

void NodeEditor::eraseNode(std::unordered_map<uint64_t, std::shared_ptr<BaseNode>>::iterator it)
{
    BaseNode* node = it->second.get();
    forgetNode(node);
    disconnect(node);
    if (node->m_zIndex < m_zOrder.size() && m_zOrder[node->m_zIndex] == node)
    {
        m_zOrder[node->m_zIndex] = nullptr;
        ++m_zOrderHoles;
    }
    else
        m_zOrder.erase(std::remove(m_zOrder.begin(), m_zOrder.end(), node), m_zOrder.end());
    node->m_editor = nullptr;
    node->m_selected = node->m_selectedNext = node->m_dragged = false;
    ++m_revision;
    m_passOrderDirty = true;
    std::shared_ptr<BaseNode> keep = std::move(it->second);  // destroyed after the map lets go
    m_nodes.erase(it);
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
    // Depth-first over the links leaving each node, without recursion: chains may be long.
    const uint32_t mark = ++m_visitMark;
    m_visitStack.clear();
    m_visitStack.push_back(const_cast<BaseNode*>(from));
    const_cast<BaseNode*>(from)->m_visitMark = mark;
    while (!m_visitStack.empty())
    {
        BaseNode* node = m_visitStack.back();
        m_visitStack.pop_back();
        bool found = false;
        node->forEachPin([&](Pin& pin) {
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
    for (BaseNode* node : m_zOrder)
    {
        ImVec2 tl, br;
        node->bodyRect(node->m_pos + scroll, tl, br);
        node->m_underMouse = mouseValid && mouse.x >= tl.x && mouse.y >= tl.y && mouse.x < br.x && mouse.y < br.y;
        if (node->m_underMouse)
            m_topNode = node;
        const bool visible = !node->m_laidOut || node->m_dragged ||
                             !(br.x < cmin.x - margin || tl.x > cmax.x + margin || br.y < cmin.y - margin ||
                               tl.y > cmax.y + margin);
        node->m_channel = visible ? channels : -1;
        channels += visible ? 2 : 0;
    }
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
    for (auto it = m_nodes.begin(); it != m_nodes.end();)
    {
        if (it->second->m_toDelete)
        {
            auto next = std::next(it);
            eraseNode(it);
            it = next;
        }
        else
        {
            ++it;
        }
    }
}

void NodeEditor::purgeLinks() const
{
    m_linksDied = false;
    m_links.erase(std::remove_if(m_links.begin(), m_links.end(), [](const std::weak_ptr<Link>& l) { return l.expired(); }),
                  m_links.end());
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
    for (BaseNode* node : m_passOrder)
        node->update();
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
    for (size_t i = 0; i < m_links.size(); ++i)
        if (std::shared_ptr<Link> link = m_links[i].lock())
            link->update();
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
