// RenderGraph.h: a graph evaluated on the engine alone, at full resolution, and its Save Image
// files written: the core of `varn-node --render`. No Dear ImGui, no editor, no display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/GraphFile.h"

namespace app
{

struct RenderStats;

// Reads and checks a graph file (at most graphfile::kMaxFileBytes, relative paths against its
// folder); false with one line naming the file and the problem.
bool readGraph(const std::string& path, graphfile::Graph* graph, std::string* error);

// Gives node `id` (a Load Image or Save Image record) another file.
void setPathParam(graphfile::Graph& graph, int64_t id, const std::string& path);

// Evaluates `graph` (Preview nodes left out) and writes the file of every Save Image node, in the
// order of their ids, through the writer the application's Save uses, so the bytes are the same.
// `written` gets each written path; `errors` one line per problem (graphName names the graph in
// the lines about the graph as a whole): a node of an unknown kind, a link to a pin its node does
// not have, no Save Image node, a Load Image whose file fails, a save that fails. Returns true when
// every Save Image node's file was written. stats (optional) gets where the time went.
bool renderGraph(const graphfile::Graph& graph, const std::string& graphName, std::vector<std::string>* written,
                 std::vector<std::string>* errors, RenderStats* stats = nullptr);

} // namespace app
