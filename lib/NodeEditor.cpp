#define IMGUI_DEFINE_MATH_OPERATORS
#include "NodeEditor.h"

#include <imgui_internal.h>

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
    const ImVec4& clip = draw->_CmdHeader.ClipRect;
    return !(max.x < clip.x || min.x > clip.z || max.y < clip.y || min.y > clip.w);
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
        if (ImGui::IsItemHovered(0))
            editor->m_hoveredPin = this;
        return;
    }

    ImGui::SetCursorPos(m_pos);
    ImGui::TextUnformatted(m_name.c_str());
    m_size = ImGui::GetItemRectSize();
    drawDecoration();
    drawSocket();
    if (ImGui::IsItemHovered(0))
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

    if (inSquare)
        (*m_editor)->m_hoveredPin = this;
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

Link::~Link()
{
    m_left->deleteLink();  // the output forgets every dead link, this one included
}

void Link::update()
{
    const LinkCurve c = linkCurve(m_left->pinPoint(), m_right->pinPoint());
    const PinStyle& style = *m_left->style();
    float width = style.linkThickness;
    const bool clickAvailable = m_editor->m_clickAvailable;

    if (!ImGui::IsKeyDown(ImGuiKey_LeftCtrl) && ImGui::IsMouseClicked(0))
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
        if (m_selected)
            draw->AddBezierCubic(c.p0, c.p1, c.p2, c.p3, style.linkSelectedOutlineColor,
                                 width + style.linkSelectedOutlineThickness, 0);
        draw->AddBezierCubic(c.p0, c.p1, c.p2, c.p3, style.color, width, 0);
    }

    if (m_selected && ImGui::IsKeyPressed(ImGuiKey_Delete, false))
        m_right->deleteLink();  // may destroy this link: nothing below may touch it
}

} // namespace NodeGraph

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

namespace NodeGraph
{

//-----------------------------------------------------------------------------
// [SECTION] Nodes
//-----------------------------------------------------------------------------

bool BaseNode::isHovered()
{
    const ImVec4& pad = m_style->padding;
    // Outside a window (a query between frames) there is no clip rectangle to test against.
    const bool clip = ImGui::GetCurrentContext()->CurrentWindow != nullptr;
    return ImGui::IsMouseHoveringRect(m_editor->grid2screen(m_pos - ImVec2(pad.x, pad.y)),
                                      m_editor->grid2screen(m_pos + ImVec2(pad.z, pad.w) + m_size), clip);
}

void BaseNode::layoutPin(Pin& pin, ImVec2 pos)
{
    pin.setPos(pos);
    pin.update();
}

void BaseNode::update()
{
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImGui::PushID(this);
    // Taken before this node may clear it; the click and drag tests below use this value.
    const bool clickAvailable = m_editor->m_clickAvailable;
    const ImVec2 p = m_editor->grid2screen(m_pos);

    draw->ChannelsSetCurrent(1);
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

    draw->ChannelsSetCurrent(0);
    drawFrame(p, header.y);
    handleInput(p, header.y, clickAvailable);
    ImGui::PopID();

    for (const std::shared_ptr<Pin>& pin : m_outs)
        pin->resolve();
    for (auto& entry : m_transientOuts)
        entry.second->resolve();

    dropTransientPins();
}

void BaseNode::drawFrame(ImVec2 p, float headerHeight)
{
    const NodeStyle& s = *m_style;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImVec2 tl = p - ImVec2(s.padding.x, s.padding.y);
    ImVec2 br = p + m_size + ImVec2(s.padding.z, s.padding.w);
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

void BaseNode::handleInput(ImVec2 p, float headerHeight, bool clickAvailable)
{
    const NodeStyle& s = *m_style;
    NodeEditor& editor = *m_editor;

    // Deselection: a click anywhere but on an already selected node, unless left Ctrl is held.
    if (!ImGui::IsKeyDown(ImGuiKey_LeftCtrl) && ImGui::IsMouseClicked(0))
    {
        recountSelectedHovered();  // this node's size is new
        if (!editor.selectedNodeHovered())
            m_selectedNext = false;
    }

    if (isHovered())
    {
        editor.m_hoveredNode = this;
        if (clickAvailable)
        {
            m_selectedNext = true;
            editor.m_clickAvailable = false;
        }
    }

    if (ImGui::IsKeyPressed(ImGuiKey_Delete, true) && !ImGui::IsAnyItemActive() && m_selected)
        m_toDelete = true;

    const ImVec2 headerTL = p - ImVec2(s.padding.x, s.padding.y);
    const ImVec2 headerBR(p.x + m_size.x + s.padding.z, p.y + headerHeight);
    bool dragStarted = false;
    if (ImGui::IsMouseHoveringRect(headerTL, headerBR) && clickAvailable)
    {
        editor.m_clickAvailable = false;
        m_dragged = true;
        editor.m_draggingNodeNext = true;
        dragStarted = true;
    }

    if (dragStarted || m_dragged || (m_selected && editor.m_draggingNode))
    {
        const float step = editor.m_gridStyle.gridSize / editor.m_gridStyle.gridSubdivisions;
        m_posTarget += ImGui::GetIO().MouseDelta;
        m_pos = ImVec2(std::round(m_posTarget.x / step) * step, std::round(m_posTarget.y / step) * step);
        if (ImGui::IsMouseReleased(0))
        {
            m_dragged = false;
            editor.m_draggingNodeNext = false;
            m_posTarget = m_pos;
        }
        recountSelectedHovered();  // and so is its position
    }
}

void BaseNode::recountSelectedHovered()
{
    NodeEditor& editor = *m_editor;
    if (!m_selected || !editor.m_selectedHoveredKnown)
        return;
    const bool hovered = isHovered();
    if (hovered != m_countedSelectedHovered)
    {
        editor.m_selectedHoveredCount += hovered ? 1 : -1;
        m_countedSelectedHovered = hovered;
    }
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
}

void NodeEditor::addLink(std::shared_ptr<Link>& link)
{
    m_links.emplace_back(link);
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

bool NodeEditor::selectedNodeHovered()
{
    // Only selected nodes count, and the selection holds still during the node pass; a node's
    // hover changes only in its own update, which recounts it. So one look at every node per
    // frame answers every node's question exactly as a look at every node each time would.
    if (!m_selectedHoveredKnown)
    {
        m_selectedHoveredCount = 0;
        for (auto& entry : m_nodes)
        {
            BaseNode& node = *entry.second;
            node.m_countedSelectedHovered = node.m_selected && node.isHovered();
            m_selectedHoveredCount += node.m_countedSelectedHovered ? 1 : 0;
        }
        m_selectedHoveredKnown = true;
    }
    return m_selectedHoveredCount > 0;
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
    if (m_hoveredPin && m_hoveredPin->parent() == node)
        m_hoveredPin = nullptr;
    if (m_dragOut && m_dragOut->parent() == node)
        m_dragOut = nullptr;
    if (m_droppedLinkSource && m_droppedLinkSource->parent() == node)
        m_droppedLinkSource = nullptr;
}

void NodeEditor::drawGrid()
{
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 s = ImGui::GetWindowSize();
    const ImVec2 scroll = m_context.scroll();
    auto lines = [&](float step, ImU32 color) {
        if (!(step > 0.0f))
            return;
        for (float x = std::fmod(scroll.x, step); x < s.x; x += step)
            draw->AddLine(ImVec2(p.x + x, p.y), ImVec2(p.x + x, p.y + s.y), color, 1.0f);
        for (float y = std::fmod(scroll.y, step); y < s.y; y += step)
            draw->AddLine(ImVec2(p.x, p.y + y), ImVec2(p.x + s.x, p.y + y), color, 1.0f);
    };
    lines(m_gridStyle.gridSize, m_gridStyle.gridColor);
    lines(m_gridStyle.gridSize / m_gridStyle.gridSubdivisions, m_gridStyle.subGridColor);
}

void NodeEditor::removeDeletedNodes()
{
    for (auto it = m_nodes.begin(); it != m_nodes.end();)
    {
        if (it->second->m_toDelete)
        {
            forgetNode(it->second.get());
            it = m_nodes.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

bool NodeEditor::removeNode(uint64_t uid)
{
    const auto it = m_nodes.find(uid);
    if (it == m_nodes.end())
        return false;
    forgetNode(it->second.get());
    m_nodes.erase(it);
    return true;
}

void NodeEditor::clearSelection()
{
    for (auto& entry : m_nodes)
        entry.second->setSelected(false);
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
    m_hoveredPin = nullptr;
    m_hoveredNode = nullptr;
    m_draggingNode = m_draggingNodeNext;
    m_clickAvailable = ImGui::IsMouseClicked(ImGuiMouseButton_Left, false);  // asked of the host
    m_selectedHoveredKnown = false;

    m_context.begin();
    drawGrid();

    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->ChannelsSplit(2);
    // A node added from inside the pass joins the next frame; the map must not change under the loop.
    m_passOrder.clear();
    for (auto& entry : m_nodes)
        m_passOrder.push_back(entry.second.get());
    for (BaseNode* node : m_passOrder)
        node->update();
    removeDeletedNodes();
    draw->ChannelsMerge();
    for (auto& entry : m_nodes)
        entry.second->m_selected = entry.second->m_selectedNext;

    // A link that deletes itself lives on in this handle until its update has returned.
    for (size_t i = 0; i < m_links.size(); ++i)
        if (std::shared_ptr<Link> link = m_links[i].lock())
            link->update();

    dropDraggedLink();
    dragOut();
    popups();

    m_links.erase(std::remove_if(m_links.begin(), m_links.end(), [](const std::weak_ptr<Link>& l) { return l.expired(); }),
                  m_links.end());
    m_context.end();
}

} // namespace NodeGraph
