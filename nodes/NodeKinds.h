// NodeKinds.h: every node kind of the application by a stable identifier, so that the "Add" menu,
// the graph file, the clipboard and the tests all iterate over one list. A new kind is one header,
// one source and one line in NodeKinds.cpp.
//
// [SECTION] Kind        the record of one kind: identifier, menu label, factory, parameters
// [SECTION] Registry    allKinds(), findKind(), kindOf()
#pragma once

#include <imgui.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NodeEditor.h"

namespace nodes
{

//-----------------------------------------------------------------------------
// [SECTION] Kind
//-----------------------------------------------------------------------------

struct Kind
{
    const char* id;     // stable, written to graph files: "load-image", "preview", "brightness", ...
    const char* label;  // the "Add" menu text
    // Makes a node of this kind with its default parameters at a grid position, in the editor.
    std::function<std::shared_ptr<NodeGraph::BaseNode>(NodeGraph::NodeEditor&, const ImVec2& gridPos)> create;
    // The node's parameters by name ("path", "value", "quality"); a kind without any gives {}.
    std::function<nlohmann::json(const NodeGraph::BaseNode&)> saveParams;
    // Whether params (an object) carries every parameter of the kind with the right type and
    // range; false with a one-line reason naming the parameter otherwise. No side effect.
    std::function<bool(const nlohmann::json& params, std::string* error)> checkParams;
    // Sets the node's parameters from params that checkParams accepted. A parameter equal to the
    // node's current one is left alone, so that an unchanged path is not read again.
    std::function<void(NodeGraph::BaseNode&, const nlohmann::json& params)> applyParams;
    // A number that changes whenever saveParams would give something else (a hash will do), so
    // that a frame in which nothing changed costs no parameter comparison; empty when the kind
    // cannot tell, and then its parameters are compared every frame.
    std::function<uint64_t(const NodeGraph::BaseNode&)> signature;
    // Optional: a handle that keeps the node's expensive state (a decoded image) alive after the
    // node is gone, so that remaking the node reuses it; empty when the kind has none.
    std::function<std::shared_ptr<const void>(const NodeGraph::BaseNode&)> retain;
    // Parameter names that hold file paths (stored relative to a graph file's folder).
    std::vector<std::string> pathParams;
};

//-----------------------------------------------------------------------------
// [SECTION] Registry
//-----------------------------------------------------------------------------

// Every kind, in "Add" menu order.
const std::vector<Kind>& allKinds();
// The kind with this identifier, or nullptr.
const Kind* findKind(const std::string& id);
// The kind that made this node, or nullptr for a node not made by the registry.
const Kind* kindOf(const NodeGraph::BaseNode& node);

} // namespace nodes
