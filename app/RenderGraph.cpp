#include "app/RenderGraph.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "app/Paths.h"
#include "app/Render.h"
#include "app/SafeFile.h"
#include "core/Engine.h"
#include "core/Kinds.h"
#include "core/PrintableText.h"
#include "core/ops/Ops.h"

namespace app
{

namespace
{

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The parameters of a record that the file's checks accepted, by the kind's declaration; a
// parameter the record lacks keeps its default.
core::Params paramsOf(const core::KindDecl& kind, const graphfile::Json& json)
{
    core::Params p = core::defaultParams(kind);
    for (size_t i = 0; i < kind.params.size(); ++i)
    {
        const core::ParamDecl& d = kind.params[i];
        const auto it = json.find(d.name);
        if (it == json.end())
            continue;
        core::ParamValue& v = p.values[i];
        switch (d.type)
        {
        case core::ParamType::Int:
            if (it->is_number_integer())
                v = it->get<int64_t>();
            break;
        case core::ParamType::Float:
            if (it->is_number())
                v = it->get<double>();
            break;
        case core::ParamType::Bool:
            if (it->is_boolean())
                v = it->get<bool>();
            break;
        case core::ParamType::Choice:
        case core::ParamType::Text:
            if (it->is_string())
                v = it->get<std::string>();
            break;
        case core::ParamType::Color:
            if (it->is_array() && (it->size() == 3 || it->size() == 4))
            {
                core::Color c;
                int* parts[] = {&c.r, &c.g, &c.b, &c.a};
                for (size_t k = 0; k < it->size(); ++k)
                    if ((*it)[k].is_number_integer())
                        *parts[k] = (*it)[k].get<int>();
                v = c;
            }
            break;
        case core::ParamType::Points:
            if (it->is_array())
            {
                std::vector<core::Point> pts;
                for (const auto& pair : *it)
                    if (pair.is_array() && pair.size() == 2 && pair[0].is_number() && pair[1].is_number())
                        pts.push_back(core::Point{pair[0].get<double>(), pair[1].get<double>()});
                v = pts;
            }
            break;
        }
    }
    return p;
}

int pinIndex(const std::vector<core::PinDecl>& pins, const std::string& name)
{
    for (size_t i = 0; i < pins.size(); ++i)
        if (name == pins[i].name)
            return int(i);
    return -1;
}

} // namespace

bool readGraph(const std::string& path, graphfile::Graph* graph, std::string* error)
{
    std::string text, why;
    if (!readSmallFile(path, graphfile::kMaxFileBytes, text, error))
        return false;
    if (!graphfile::parse(text, folderOf(path), graph, &why))
    {
        *error = core::printableText(path) + ": " + why;
        return false;
    }
    return true;
}

void setPathParam(graphfile::Graph& graph, int64_t id, const std::string& path)
{
    for (graphfile::NodeRecord& r : graph.nodes)
        if (r.id == id)
            r.params["path"] = path;
}

bool renderGraph(const graphfile::Graph& graph, const std::string& graphName, std::vector<std::string>* written,
                 std::vector<std::string>* errors, RenderStats* stats)
{
    const Clock::time_point start = Clock::now();
    RenderStats times;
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
        inputs[l.toId][size_t(in)] = core::EngineInput{core::NodeId(l.fromId), out};
    }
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
            params[r.id] = paramsOf(*kinds[r.id], r.params);
            engine.setNode(core::NodeId(r.id), *kinds[r.id], params[r.id], inputs[r.id]);
        }
    times.graphMs = msSince(start);

    // The decodes first (they stay wanted, so they are read once), then the rest.
    Clock::time_point t = Clock::now();
    for (int64_t id : loads)
        engine.want(core::NodeId(id), core::Want::Full);
    engine.wait();
    times.decodeMs = msSince(t);
    for (int64_t id : loads)
    {
        const core::NodeState* s = engine.state(core::NodeId(id), core::Want::Full);
        if (s && !s->error.empty())
        {
            errors->push_back("Load Image node " + std::to_string(id) + ": " + core::printableText(s->error) + ": " +
                              core::printableText(params[id].text("path")));
            ok = false;
        }
    }
    t = Clock::now();
    for (int64_t id : saves)
        engine.want(core::NodeId(id), core::Want::Full);
    engine.wait();
    times.graphMs += msSince(t);

    t = Clock::now();
    for (int64_t id : saves)
    {
        const core::NodeState* s = engine.state(core::NodeId(id), core::Want::Full);
        const core::ImagePtr image = s && !s->outputs.empty() ? s->outputs[0] : nullptr;
        const core::Params& p = params[id];
        std::string error;
        if (p.text("path").empty())
            error = "no file chosen";
        else if (!image)
            error = "no image on the input";
        else if (core::writeSavedImage(p, *image, &error))
        {
            written->push_back(p.text("path"));
            continue;
        }
        errors->push_back("Save Image node " + std::to_string(id) + ": " + core::printableText(error));
        ok = false;
    }
    times.saveMs = msSince(t);
    return ok;
}

} // namespace app
