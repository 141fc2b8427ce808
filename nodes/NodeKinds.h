// NodeKinds.h: every node kind of the application by a stable identifier, so that the menus, the
// search, the graph file, the clipboard and the tests all iterate over one list. Each record is
// derived from the kind's declaration (core/Kinds.h): a declared kind without a class of its own
// is drawn by OperationNode; the original kinds keep their classes, and their parameters are read
// and written through their declarations all the same.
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
#include "core/Kind.h"

namespace nodes
{

//-----------------------------------------------------------------------------
// [SECTION] Kind
//-----------------------------------------------------------------------------

struct Kind
{
    const char* id;        // stable, written to graph files: "load-image", "preview", "brightness", ...
    const char* label;     // the menu text
    const char* category;  // the menu it is listed in ("Color", "Filter"…)
    // Listed at the top of "Add" and of the right-click menu, before the category submenus: the
    // kinds the application began with.
    bool topLevel = false;
    const core::KindDecl* decl = nullptr;  // its declaration: pins, parameters

    // Makes a node of this kind with its default parameters at a grid position, in the editor.
    std::function<std::shared_ptr<NodeGraph::BaseNode>(NodeGraph::NodeEditor&, const ImVec2& gridPos)> create;
    // The node's parameter values, and setting them (a value equal to the node's is left alone, so
    // that an unchanged path is not read again).
    std::function<core::Params(const NodeGraph::BaseNode&)> params;
    std::function<void(NodeGraph::BaseNode&, const core::Params&)> setParams;

    // The same in the graph file's terms (ParamsJson.h), derived from the two above.
    // The node's parameters by name ("path", "value", "quality"); a kind without any gives {}.
    std::function<nlohmann::json(const NodeGraph::BaseNode&)> saveParams;
    // Whether params (an object, its members in the order a graph file's record keeps them)
    // holds acceptable values of the kind's parameters (missing ones take their defaults); false
    // with a one-line reason naming the parameter otherwise.
    std::function<bool(const nlohmann::ordered_json& params, std::string* error)> checkParams;
    // Sets the node's parameters from params that checkParams accepted.
    std::function<void(NodeGraph::BaseNode&, const nlohmann::ordered_json& params)> applyParams;
    // Changes whenever the parameters do (a hash of them), so that a frame in which nothing changed
    // costs no parameter comparison.
    std::function<uint64_t(const NodeGraph::BaseNode&)> signature;
    // Optional: a handle that keeps the node's expensive state (a decoded image) alive after the
    // node is gone, so that remaking the node reuses it; empty when the kind has none.
    std::function<std::shared_ptr<const void>(const NodeGraph::BaseNode&)> retain;
    // The bytes a handle that retain() gave keeps alive (0 while unknown), for the undo history's
    // budget.
    std::function<size_t(const void* handle)> retainedBytes;
    // Parameter names that hold file paths (stored relative to a graph file's folder).
    std::vector<std::string> pathParams;
};

//-----------------------------------------------------------------------------
// [SECTION] Registry
//-----------------------------------------------------------------------------

// Every kind, in menu order: the top-level kinds, then the declared kinds by category.
const std::vector<Kind>& allKinds();
// The kind with this identifier, or nullptr.
const Kind* findKind(const std::string& id);
// The kind that made this node, or nullptr for a node not made by the registry.
const Kind* kindOf(const NodeGraph::BaseNode& node);

} // namespace nodes
