#include "nodes/OperationNode.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/ops/Histogram.h"
#include "nodes/CurveEditor.h"
#include "nodes/FileRequest.h"
#include "nodes/ParamWidgets.h"
#include "nodes/PixelPick.h"
#include "core/uuid.h"

namespace nodes
{

namespace
{
// Header colours by menu category, so that a graph reads at a glance; Color shares the green of
// the adjustments.
std::shared_ptr<NodeGraph::NodeStyle> styleFor(const char* category)
{
    static const struct
    {
        const char* category;
        ImU32 header;
    } colors[] = {
        {"Filter", IM_COL32(150, 100, 190, 255)},
        {"Transform", IM_COL32(60, 160, 150, 255)},
        {"Composite", IM_COL32(200, 150, 60, 255)},
        {"Generate", IM_COL32(120, 130, 160, 255)},
    };
    std::shared_ptr<NodeGraph::NodeStyle> style = NodeGraph::NodeStyle::green();
    for (const auto& c : colors)
        if (std::strcmp(category, c.category) == 0)
            style->headerColor = c.header;
    return style;
}

const ImVec4 kErrorColor = ImVec4(0.94f, 0.45f, 0.37f, 1.0f);

int outputIndex(const NodeGraph::Pin* pin)
{
    const auto& outs = pin->parent()->outs();
    for (size_t i = 0; i < outs.size(); ++i)
        if (outs[i].get() == pin)
            return int(i);
    return -1;
}

// The pixels of a record from a node that is not on the engine, as an engine image: shared when
// the record keeps them alive (RGBA), a copy otherwise (such a buffer is rewritten in place by its
// node). Null when the record holds none, or cannot be an image (the reason in *error).
core::ImagePtr imageOf(const core::ImageBundle& r, std::string* error)
{
    if (!r.loaded)
        return nullptr;
    const int64_t bytes = core::byteCount(r);
    if (r.width < 0 || r.height < 0 || r.channels < 1 || r.channels > 4 || bytes < 0 || (bytes > 0 && !r.data))
    {
        *error = "the input image is not usable (" + std::to_string(r.width) + " \xC3\x97 " +
                 std::to_string(r.height) + ", " + std::to_string(r.channels) + " channels)";
        return nullptr;
    }
    if (r.channels == 4 && r.keepAlive)
    {
        auto image = std::make_shared<core::Image>();
        image->width = r.width;
        image->height = r.height;
        image->pixels = std::shared_ptr<uint8_t>(r.keepAlive, r.data);
        return image;
    }
    std::shared_ptr<core::Image> image = core::makeImage(r.width, r.height, error);
    if (!image)
        return nullptr;
    const size_t n = size_t(r.width) * size_t(r.height);
    const uint8_t* s = r.data;
    uint8_t* d = image->data();
    if (r.channels == 4)
    {
        if (n)
            std::memcpy(d, s, n * 4);
        return image;
    }
    // Grey, grey and alpha, RGB: widened to RGBA.
    for (size_t i = 0; i < n; ++i, s += r.channels, d += 4)
    {
        const bool grey = r.channels < 3;
        d[0] = s[0];
        d[1] = grey ? s[0] : s[1];
        d[2] = grey ? s[0] : s[2];
        d[3] = r.channels == 2 ? s[1] : 255;
    }
    return image;
}
} // namespace

OperationNode::OperationNode(const core::KindDecl& kind) : m_kind(&kind), m_params(core::defaultParams(kind))
{
    setTitle(kind.label);
    setStyle(styleFor(kind.category));
    for (const core::PinDecl& in : kind.inputs)
        addIN<core::ImageBundle>(in.name, core::ImageBundle(), 0, nullptr);
    m_outputs.resize(kind.outputs.size());
    for (size_t i = 0; i < kind.outputs.size(); ++i)
        addOUT<core::ImageBundle>(kind.outputs[i].name, 0, nullptr)->behaviour([this, i] {
            return m_outputs[i].record();
        });
    m_external.resize(kind.inputs.size());
    m_rows.resize(kind.params.size());
}

OperationNode::~OperationNode()
{
    if (!m_onEngine)
        return;
    engine().removeNode(uid());
    for (size_t i = 0; i < m_external.size(); ++i)
        if (m_external[i].set)
            engine().removeNode(externalId(i));
}

void OperationNode::setParams(const core::Params& params)
{
    if (params.kind == m_kind && params.values.size() == m_params.values.size())
        m_params = params;
}

core::NodeId OperationNode::externalId(size_t input) const
{
    // Editor nodes are named by their address; the bytes after this node's own address lie inside
    // it, so no other node can have these ids.
    return uid() + 1 + input;
}

size_t OperationNode::externalInputs() const
{
    size_t n = 0;
    for (const External& e : m_external)
        n += e.set;
    return n;
}

std::vector<core::EngineInput> OperationNode::inputs()
{
    std::vector<core::EngineInput> result(ins().size());
    for (size_t i = 0; i < ins().size(); ++i)
    {
        External& ext = m_external[i];
        bool external = false;
        if (const std::shared_ptr<NodeGraph::Link> link = ins()[i]->getLink().lock())
        {
            const core::ImageBundle& record = getInVal<core::ImageBundle>(ins()[i]->name().c_str());
            NodeGraph::Pin* from = link->left();
            if (dynamic_cast<const OperationNode*>(from->parent()))
                result[i] = core::EngineInput{from->parent()->uid(), outputIndex(from)};
            else if (record.engineNode != 0)
                result[i] = core::EngineInput{record.engineNode, record.engineOutput};
            else
            {
                // Made by a node that is not on the engine: handed over when its tag changes.
                external = true;
                if (!ext.set || ext.loaded != record.loaded || ext.uuid != record.uuid)
                {
                    std::string error;
                    ext.image = imageOf(record, &error);
                    engine().setImage(externalId(i), ext.image, error);
                    ext.uuid = record.uuid;
                    ext.loaded = record.loaded;
                    ext.set = true;
                }
                result[i] = core::EngineInput{externalId(i), 0};
            }
        }
        if (!external && ext.set)
        {
            engine().removeNode(externalId(i));
            ext = External();
        }
    }
    return result;
}

core::ImagePtr OperationNode::inputImage(const std::vector<core::EngineInput>& in, size_t input) const
{
    if (input >= in.size() || in[input].node == 0)
        return nullptr;
    if (m_external[input].set)
        return m_external[input].image;
    for (core::Want at : {core::Want::Display, core::Want::Full})
        if (const core::NodeState* s = engine().state(in[input].node, at))
        {
            const size_t o = size_t(in[input].output);
            if (o < s->outputs.size() && s->outputs[o])
                return s->outputs[o];
        }
    return nullptr;
}

void OperationNode::publish(const core::NodeState* state)
{
    m_busy = state && state->busy;
    m_progress = state ? state->progress : 0.0f;
    m_error = state ? state->error : std::string();
    for (size_t i = 0; i < m_outputs.size(); ++i)
        m_outputs[i].take(state, uid(), int(i));
}

void OperationNode::drawProgress()
{
    // A thin bar under the title, in the gap before the pins.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 p = editor()->grid2screen(pos());
    const float width = std::max(size().x, ImGui::CalcTextSize(title().c_str()).x);
    const float y = p.y + ImGui::GetFontSize() + 1.0f;
    draw->AddRectFilled(ImVec2(p.x, y), ImVec2(p.x + width, y + 2.0f), IM_COL32(255, 255, 255, 50));
    draw->AddRectFilled(ImVec2(p.x, y), ImVec2(p.x + width * std::clamp(m_progress, 0.0f, 1.0f), y + 2.0f),
                        IM_COL32(255, 255, 255, 210));
}

void OperationNode::drawCurves(const std::vector<size_t>& which, const core::ImagePtr& image)
{
    std::vector<core::Point>* lists[4];
    for (size_t j = 0; j < 4; ++j)
        lists[j] = &std::get<std::vector<core::Point>>(m_params.values[which[j]]);
    // The input's histogram behind the curve, counted again only when the input changes.
    if (image != m_histogramOf)
    {
        m_histogramOf = image;
        m_histogram = image ? std::make_unique<core::Histogram>(core::histogram(*image)) : nullptr;
    }
    ImGui::BeginGroup();
    curveEditor("curves", lists, &m_curveTab, m_histogram ? m_histogram->data() : nullptr, nullptr);
    const ImVec2 plotMin = ImGui::GetItemRectMin(), plotMax = ImGui::GetItemRectMax();
    ImGui::EndGroup();
    const ImVec2 groupMin = ImGui::GetItemRectMin(), groupMax = ImGui::GetItemRectMax();
    for (size_t i : which)
        m_rows[i] = {groupMin, groupMax};
    // Right-click on the tabs: the shown curve back to its default (on the plot a right-click
    // removes a point).
    if (ImGui::IsWindowHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right) &&
        ImGui::IsMouseHoveringRect(groupMin, groupMax) &&
        !ImGui::IsMouseHoveringRect(plotMin, plotMax))
        ImGui::OpenPopup("curve-menu");
    if (ImGui::BeginPopup("curve-menu"))
    {
        const size_t shown = which[size_t(std::clamp(m_curveTab, 0, 3))];
        if (ImGui::MenuItem("Reset to default"))
            m_params.values[shown] = m_kind->params[shown].defaultValue;
        ImGui::EndPopup();
    }
}

bool OperationNode::picking() const
{
    return pick::waiting() == this;
}

void OperationNode::startPick(size_t param)
{
    if (param >= m_params.values.size() || !std::holds_alternative<core::Color>(m_params.values[param]))
        return;  // only a colour takes a picked pixel
    pick::start(*this, m_alive, [this, param](const pick::Sample& sample) {
        uint8_t rgb[3];
        pick::colorEntering(*this, sample, rgb);
        core::Color c = std::get<core::Color>(m_params.values[param]);
        c.r = rgb[0];
        c.g = rgb[1];
        c.b = rgb[2];
        m_params.values[param] = c;
    });
}

void OperationNode::drawPickButton(size_t param)
{
    // Lit while it waits: the next click on a picture answers it, Escape calls it off.
    const bool waiting = picking();
    if (waiting)
        ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    const bool pressed = ImGui::Button("Pick");
    if (waiting)
        ImGui::PopStyleColor();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
        ImGui::SetTooltip("Click a pixel in the Viewer or on a Preview's picture: it becomes the neutral colour");
    if (pressed)
    {
        if (waiting)
            pick::cancel();
        else
            startPick(param);
    }
}

void OperationNode::drawParams(const std::vector<core::EngineInput>& in)
{
    // Four point lists (master, red, green, blue) share one curve editor, where the first stands.
    std::vector<size_t> curves;
    for (size_t i = 0; i < m_kind->params.size(); ++i)
        if (m_kind->params[i].type == core::ParamType::Points)
            curves.push_back(i);
    if (curves.size() != 4)
        curves.clear();

    const float labelWidth = paramLabelWidth(*m_kind);
    for (size_t i = 0; i < m_kind->params.size(); ++i)
    {
        if (!curves.empty() && i == curves.front())
            drawCurves(curves, inputImage(in, 0));
        if (std::find(curves.begin(), curves.end(), i) != curves.end())
            continue;
        const core::ParamDecl& decl = m_kind->params[i];
        const ParamEvent ev = paramWidget(decl, &m_params.values[i], labelWidth);
        m_rows[i] = {ev.rowMin, ev.rowMax};
        if (decl.type == core::ParamType::Color && std::strcmp(m_kind->id, "white-balance") == 0)
            drawPickButton(i);
        if (ev.openFile)
        {
            filerequest::Request request;
            request.kind = filerequest::Kind::OpenImage;
            request.current = m_params.text(decl.name);
            request.chosen = filerequest::guard(m_alive, [this, i](const std::string& chosen) {
                if (chosen.find('\0') == std::string::npos)
                    m_params.values[i] = chosen;
            });
            filerequest::post(std::move(request));
        }
    }
}

void OperationNode::draw()
{
    const std::vector<core::EngineInput> in = inputs();
    drawParams(in);

    // The node's own result at a display's resolution; whoever takes it on (Save Image, a Preview,
    // another declared node) asks the engine for the resolution it needs.
    engine().setNode(uid(), *m_kind, m_params, in);
    m_onEngine = true;
    publish(engine().pull(uid(), core::Want::Display));

    if (m_busy)
        drawProgress();
    if (!m_error.empty())
    {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 220.0f);
        ImGui::TextColored(kErrorColor, "%s", m_error.c_str());
        ImGui::PopTextWrapPos();
    }
}

} // namespace nodes
