/*
 * Evaluates a saved graph on the engine and writes the files of its Save Image nodes. readGraph
 * loads the graph, setPathParam may then swap a node's file, and renderGraph does the rest in
 * order: check nodes and links, read the parameters, decode the inputs, evaluate what the saves
 * need, write. Mistakes in the graph itself are collected and stop the run before any decoding; a
 * failure after that costs only the outputs that depend on it. Node ids from the file serve as map
 * keys and as engine ids throughout.
 */
#include "app/RenderGraph.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "app/Paths.h"
#include "app/Render.h"
#include "app/SafeFile.h"
#include "core/Engine.h"
#include "core/Kinds.h"
#include "core/codecs/Codecs.h"
#include "core/PrintableText.h"
#include "core/ops/Ops.h"
#include "nodes/ParamsJson.h"

namespace app
{

namespace
{

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The engine addresses an output by its position while the file names it, so links are translated
// through this. -1 means no pin has that name.
int pinIndex(const std::vector<core::PinDecl>& pins, const std::string& name)
{
    for (size_t i = 0; i < pins.size(); ++i)
        if (name == pins[i].name)
            return int(i);
    return -1;
}

// Whether any of `sources` feeds node `id`, following its inputs upstream.
bool feedsFrom(const std::map<int64_t, std::vector<core::EngineInput>>& inputs, int64_t id, const std::set<int64_t>& sources)
{
    // Nodes already expanded are remembered, so a loop in the links ends the walk and a node
    // reached by two routes is expanded once. With links 1 to 2 to 3 and sources {1}, asking about
    // 3 visits 3, 2, 1 and returns true. An input whose node is 0 has nothing upstream to follow.
    std::set<int64_t> seen;
    std::vector<int64_t> todo = {id};
    while (!todo.empty())
    {
        const int64_t n = todo.back();
        todo.pop_back();
        if (sources.count(n))
            return true;
        const auto it = inputs.find(n);
        if (!seen.insert(n).second || it == inputs.end())
            continue;
        for (const core::EngineInput& in : it->second)
            if (in.node != 0)
                todo.push_back(int64_t(in.node));
    }
    return false;
}

} // namespace

bool readGraph(const std::string& path, graphfile::Graph* graph, std::string* error)
{
    std::string text, why;
    if (!readSmallFile(path, graphfile::kMaxFileBytes, text, error))
        return false;
    // The graph's own folder goes along with the text. Unlike a read error, which is passed on as
    // it is, the parser's reason gets the file name put in front.
    if (!graphfile::parse(text, folderOf(path), graph, &why))
    {
        *error = core::printableText(path) + ": " + why;
        return false;
    }
    return true;
}

void setPathParam(graphfile::Graph& graph, int64_t id, const std::string& path)
{
    // Changes only the record in memory, so it must be called before renderGraph turns the records
    // into parameters. An id that no node has changes nothing.
    for (graphfile::NodeRecord& r : graph.nodes)
        if (r.id == id)
            r.params["path"] = path;
}

bool renderGraph(const graphfile::Graph& graph, const std::string& graphName, std::vector<std::string>* written,
                 std::vector<std::string>* errors, RenderStats* stats)
{
    const Clock::time_point start = Clock::now();
    RenderStats times;
    // Runs on every return, and adds to the caller's times where renderOnce's own report
    // overwrites: the time spent reading the graph is already in graphMs.
    struct Report
    {
        RenderStats* stats;
        RenderStats& times;
        Clock::time_point start;
        ~Report()
        {
            if (stats)
            {
                stats->graphMs += times.graphMs;
                stats->decodeMs += times.decodeMs;
                stats->saveMs += times.saveMs;
            }
        }
    } report{stats, times, start};
    const std::string name = core::printableText(graphName);
    bool ok = true;

    // Known kinds become engine nodes, by their ids in the file; previews only show on screen.
    std::map<int64_t, const core::KindDecl*> kinds;
    std::vector<int64_t> loads, saves;
    for (const graphfile::NodeRecord& r : graph.nodes)
    {
        const core::KindDecl* kind = core::findKind(r.kind);
        if (!kind)
        {
            errors->push_back(name + ": node " + std::to_string(r.id) + " is of unknown kind \"" +
                              core::printableText(r.kind) + "\"");
            ok = false;
            continue;
        }
        // Left out of kinds, so links to a preview are skipped below and it never reaches the
        // engine.
        if (kind == &core::previewKind())
            continue;
        kinds[r.id] = kind;
        if (kind == &core::loadImageKind())
            loads.push_back(r.id);
        else if (kind == &core::saveImageKind())
            saves.push_back(r.id);
    }
    if (saves.empty())
    {
        errors->push_back(name + ": the graph has no Save Image node");
        ok = false;
    }

    // One slot per input pin of each kept node, made before the links are read, so a pin index
    // that pinIndex finds is always in range. Pins without a link keep the default EngineInput.
    std::map<int64_t, std::vector<core::EngineInput>> inputs;
    for (const auto& [id, kind] : kinds)
        inputs[id].resize(kind->inputs.size());
    for (const graphfile::LinkRecord& l : graph.links)
    {
        const auto from = kinds.find(l.fromId), to = kinds.find(l.toId);
        if (from == kinds.end() || to == kinds.end())
            continue;  // to or from a preview (or an unknown kind, reported above)
        const int out = pinIndex(from->second->outputs, l.fromPin), in = pinIndex(to->second->inputs, l.toPin);
        if (out < 0 || in < 0 || l.fromId == l.toId)
        {
            errors->push_back(name + ": the link from node " + std::to_string(l.fromId) + " \"" +
                              core::printableText(l.fromPin) + "\" to node " + std::to_string(l.toId) + " \"" +
                              core::printableText(l.toPin) + "\" joins no pins of those nodes");
            ok = false;
            continue;
        }
        // A later link to the same input pin replaces an earlier one.
        inputs[l.toId][size_t(in)] = core::EngineInput{core::NodeId(l.fromId), out};
    }
    // Checked only after all nodes and links have been seen, so one run reports every such
    // mistake.
    if (!ok)
    {
        times.graphMs = msSince(start);
        return false;
    }

    core::Engine engine;
    std::map<int64_t, core::Params> params;
    for (const graphfile::NodeRecord& r : graph.nodes)
        if (kinds.count(r.id))
        {
            std::string why;
            // A node with bad parameters is still set, which does no harm to the run: the check
            // after the loop returns before anything is wanted from the engine.
            if (!nodes::paramsFromJson(*kinds[r.id], r.params, &params[r.id], nullptr, &why))
            {
                errors->push_back(name + ": node " + std::to_string(r.id) + ": " + core::printableText(why));
                ok = false;
            }
            engine.setNode(core::NodeId(r.id), *kinds[r.id], params[r.id], inputs[r.id]);
        }
    if (!ok)
    {
        times.graphMs = msSince(start);
        return false;
    }
    times.graphMs = msSince(start);

    // The decodes first (they stay wanted, so they are read once), then the rest.
    Clock::time_point t = Clock::now();
    for (int64_t id : loads)
        engine.want(core::NodeId(id), core::Want::Full);
    engine.wait();
    times.decodeMs = msSince(t);
    std::set<int64_t> failedLoads;
    for (int64_t id : loads)
    {
        // Read while the loads are still wanted, before letGo below. The failed ids are kept so
        // that the saves they feed don't report the same failure again.
        const core::NodeState* s = engine.state(core::NodeId(id), core::Want::Full);
        if (s && !s->error.empty())
        {
            failedLoads.insert(id);
            errors->push_back("Load Image node " + std::to_string(id) + ": " + core::printableText(s->error) + ": " +
                              core::printableText(params[id].text("path")));
            ok = false;
        }
    }
    // Decoded files are read by the graph alone from here on: one with a single reader gives
    // its buffer to that node's table pass instead of a fresh one being cleared and filled.
    for (int64_t id : loads)
        engine.letGo(core::NodeId(id));
    t = Clock::now();
    for (int64_t id : saves)
        engine.want(core::NodeId(id), core::Want::Full);
    engine.wait();
    // Added, since graphMs already holds the time for checking the graph and setting up the nodes.
    times.graphMs += msSince(t);

    t = Clock::now();
    for (int64_t id : saves)
    {
        const core::NodeState* s = engine.state(core::NodeId(id), core::Want::Full);
        // Stays null when the node has no state or no output, which the branches below tell apart
        // by cause. A missing path is reported first, whatever the input did. If load 1 failed and
        // feeds save 3, save 3 adds no line of its own; a save that did get an image is written
        // even if some other load failed.
        const core::ImagePtr image = s && !s->outputs.empty() ? s->outputs[0] : nullptr;
        const core::Params& p = params[id];
        std::string error;
        if (p.text("path").empty())
            error = "no file chosen";
        else if (!image && feedsFrom(inputs, id, failedLoads))
        {
            ok = false;  // the failed input, said above, is why: one line for one failure
            continue;
        }
        else if (!image)
            error = "no image on the input";
        else if (core::writeImageFile(p.text("path"), *image, core::saveOptionsFrom(p), &error))
        {
            written->push_back(p.text("path"));
            continue;
        }
        // Reached with no path, no image or a failed write. The loop goes on, so the remaining
        // saves still get their files.
        errors->push_back("Save Image node " + std::to_string(id) + ": " + core::printableText(error));
        ok = false;
    }
    times.saveMs = msSince(t);
    return ok;
}

} // namespace app
