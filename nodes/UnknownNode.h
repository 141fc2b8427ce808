// Stand-in for a node whose kind this program does not know (a graph written by a newer version,
// say). It shows the kind as its title in a warning colour and carries the pins that the graph's
// links name, so that the links survive; the graph file keeps the node's own data untouched.
#pragma once

#include <string>
#include <vector>

#include "NodeEditor.h"

namespace nodes
{

class UnknownNode : public NodeGraph::BaseNode
{
public:
    // Image pins named ins and outs, in that order.
    UnknownNode(std::string kind, const std::vector<std::string>& ins, const std::vector<std::string>& outs);

    void draw() override;

    const std::string& kind() const { return m_kind; }

    // The header and text colour that mark a node as not understood.
    static constexpr ImU32 kWarningColor = IM_COL32(214, 64, 48, 255);

private:
    std::string m_kind;
};

} // namespace nodes
