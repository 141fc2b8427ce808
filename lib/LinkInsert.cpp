// LinkInsert.cpp: the link rules as a question, and a dragged node dropped into a link.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "NodeEditor.h"

#include "NodeEditorInternal.h"
#include "imgui_access.h"

#include <cfloat>

namespace NodeGraph
{

namespace
{
// Straight pieces a link's curve is cut into for the test against a node's body.
constexpr int kCurvePieces = 32;

// Whether the segment a-b meets the rectangle [lo, hi] (Liang-Barsky clipping).
bool segmentMeetsRect(ImVec2 a, ImVec2 b, ImVec2 lo, ImVec2 hi)
{
    float t0 = 0.0f, t1 = 1.0f;
    const ImVec2 d = b - a;
    auto clip = [&](float p, float q) {
        if (p == 0.0f)
            return q >= 0.0f;
        const float r = q / p;
        if (p < 0.0f)
        {
            if (r > t1)
                return false;
            t0 = ImMax(t0, r);
        }
        else
        {
            if (r < t0)
                return false;
            t1 = ImMin(t1, r);
        }
        return true;
    };
    return clip(-d.x, a.x - lo.x) && clip(d.x, hi.x - a.x) && clip(-d.y, a.y - lo.y) && clip(d.y, hi.y - a.y);
}

// How close the curve comes to the point c if it crosses the rectangle [lo, hi]; FLT_MAX if not.
float crossing(const LinkCurve& curve, ImVec2 lo, ImVec2 hi, ImVec2 c)
{
    const ImVec2 boxMin = ImMin(ImMin(curve.p0, curve.p1), ImMin(curve.p2, curve.p3));
    const ImVec2 boxMax = ImMax(ImMax(curve.p0, curve.p1), ImMax(curve.p2, curve.p3));
    if (boxMax.x < lo.x || boxMin.x > hi.x || boxMax.y < lo.y || boxMin.y > hi.y)
        return FLT_MAX;
    bool meets = false;
    float best = FLT_MAX;
    ImVec2 prev = curve.p0;
    for (int i = 1; i <= kCurvePieces; ++i)
    {
        const ImVec2 next = ImGuiAccess::BezierPoint(curve.p0, curve.p1, curve.p2, curve.p3, (float)i / (float)kCurvePieces);
        meets = meets || segmentMeetsRect(prev, next, lo, hi);
        best = ImMin(best, ImLengthSqr(next - c));
        prev = next;
    }
    return meets ? best : FLT_MAX;
}
} // namespace

bool NodeEditor::canLink(Pin* output, Pin* input)
{
    return linkAllowed(output, input, true);
}

bool NodeEditor::linkAllowed(Pin* output, Pin* input, bool checkCycle)
{
    // Links join an output and an input of nodes of this editor.
    if (!output || !input || output->type() != PinType_Output || input->type() != PinType_Input ||
        output->editor() != this || input->editor() != this)
        return false;
    if (!input->acceptsLinkFrom(output))
        return false;
    // A link from a node downstream of the input's would close a cycle that recomputes forever.
    return !checkCycle || output->parent() == input->parent() || !reaches(input->parent(), output->parent());
}

bool NodeEditor::insertPins(BaseNode* node, Link* link, Pin** input, Pin** output)
{
    if (!node || !link || node->m_editor != this || link->m_editor != this)
        return false;
    Pin* from = link->left();
    Pin* to = link->right();
    if (from->parent() == node || to->parent() == node)
        return false;
    *input = *output = nullptr;
    for (const std::shared_ptr<Pin>& pin : node->m_ins)
        if (!pin->isConnected() && canLink(from, pin.get()))
        {
            *input = pin.get();
            break;
        }
    if (!*input)
        return false;
    for (const std::shared_ptr<Pin>& pin : node->m_outs)
        if (!pin->isConnected() && canLink(pin.get(), to))
        {
            *output = pin.get();
            break;
        }
    return *output != nullptr;
}

bool NodeEditor::insertIntoLink(BaseNode* node, Link* link)
{
    Pin *input = nullptr, *output = nullptr;
    if (!insertPins(node, link, &input, &output))
        return false;
    Pin* from = link->left();
    Pin* to = link->right();
    to->deleteLink();  // the old link is gone from here on
    const bool first = this->link(from, input);
    if (first && this->link(output, to))
        return true;
    // Both were allowed a moment ago; should the rules still refuse one, the graph goes back.
    if (first)
        unlink(input);
    this->link(from, to);
    return false;
}

void NodeEditor::updateInsertTarget()
{
    m_insertTarget.reset();
    m_insertNow = nullptr;
    BaseNode* node = m_grabbedNode;
    // Only one node, moved by the mouse (a click that snaps a node into place does not count), and
    // not a node that cannot take a link anyway.
    const ImGuiIO& io = ImGui::GetIO();
    const bool travelled = io.MouseDragMaxDistanceSqr[0] >= io.MouseDragThreshold * io.MouseDragThreshold;
    if (!m_insertOnLink || !node || m_movingNodes != 1 || !m_dragMoved || !travelled || node->m_ins.empty() ||
        node->m_outs.empty())
        return;
    ImVec2 lo, hi;
    node->bodyRect(node->m_pos + m_context.scroll(), lo, hi);
    const ImVec2 centre = (lo + hi) * 0.5f;
    float best = FLT_MAX;
    for (const std::weak_ptr<Link>& weak : m_links)
    {
        const std::shared_ptr<Link> link = weak.lock();
        if (!link || link->left()->parent() == node || link->right()->parent() == node)
            continue;
        const float d = crossing(linkCurve(link->left()->pinPoint(), link->right()->pinPoint()), lo, hi, centre);
        Pin *input = nullptr, *output = nullptr;
        if (d < best && insertPins(node, link.get(), &input, &output))
        {
            best = d;
            m_insertTarget = link;
            m_insertNow = link.get();
        }
    }
    // Let go over it: the node goes into the link.
    if (m_insertNow && !m_draggingNodeNext)
    {
        insertIntoLink(node, m_insertNow);
        m_insertTarget.reset();
        m_insertNow = nullptr;
    }
}

} // namespace NodeGraph
