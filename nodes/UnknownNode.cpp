/*
 * Builds a placeholder node from a kind name and two lists of pin names; its outputs yield empty
 * image records, and its body is one line of warning text.
 */
#include "nodes/UnknownNode.h"

#include <utility>

#include "core/ImageBundle.h"

namespace nodes
{

UnknownNode::UnknownNode(std::string kind, const std::vector<std::string>& ins, const std::vector<std::string>& outs)
    : m_kind(std::move(kind))
{
    // Reads the member, since the parameter kind has been moved from by now.
    setTitle(m_kind);
    auto style = std::make_shared<NodeGraph::NodeStyle>();
    style->headerColor = kWarningColor;
    setStyle(style);
    for (const std::string& name : ins)
        addIN<core::ImageBundle>(name, core::ImageBundle(), 0, nullptr);
    // An unknown node produces nothing: its outputs carry the empty record.
    for (const std::string& name : outs)
        addOUT<core::ImageBundle>(name, 0, nullptr)->behaviour([] { return core::ImageBundle(); });
}

void UnknownNode::draw()
{
    ImGui::TextColored(ImColor(kWarningColor), "Unknown node kind");
}

} // namespace nodes
