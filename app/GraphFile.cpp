#include "app/GraphFile.h"

#include "app/JsonText.h"
#include "app/Paths.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "NodeEditor.h"
#include "core/PrintableText.h"
#include "nodes/NodeKinds.h"

namespace app::graphfile
{

namespace
{
namespace fs = std::filesystem;

// Deeper nesting than any graph needs; refusing it keeps the recursive writer's stack bounded.
constexpr int kMaxDepth = 128;
constexpr const char* kEscaped = "escaped";  // the member of an escaped path

bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

std::string shown(const Json& value)
{
    return shownJson(value);
}

// A coordinate: within the range the editor keeps positions in.
bool finiteFloat(const Json& v)
{
    if (!v.is_number())
        return false;
    const double d = v.get<double>();
    return std::isfinite(d) && std::fabs(d) <= double(NodeGraph::kMaxGridCoordinate);
}

bool positiveId(const Json& v)
{
    if (v.is_number_unsigned())
        return v.get<uint64_t>() >= 1 && v.get<uint64_t>() <= (uint64_t)INT64_MAX;
    return v.is_number_integer() && v.get<int64_t>() >= 1;
}

// [id, "pin"]
bool pinRef(const Json& v, int64_t* id, std::string* pin)
{
    if (!v.is_array() || v.size() != 2 || !positiveId(v[0]) || !v[1].is_string())
        return false;
    *id = v[0].get<int64_t>();
    *pin = v[1].get<std::string>();
    return true;
}

// The members of object other than the known ones, added to *rest (an object).
void membersExcept(const Json& object, std::initializer_list<const char*> known, Json* rest)
{
    for (auto it = object.begin(); it != object.end(); ++it)
    {
        bool isKnown = false;
        for (const char* k : known)
            isKnown = isKnown || it.key() == k;
        if (!isKnown)
            (*rest)[it.key()] = it.value();
    }
}

// The shortest decimal that reads back as the same float; always with a point or an exponent
// (a whole number as "20.0", or as "20" where integralAsInt).
std::string floatText(float f, bool integralAsInt)
{
    char buf[64];
    if (f == 0.0f)
        f = 0.0f;  // -0 would be written "-0" and read back as 0: the same graph, other bytes
    if (std::nearbyint(f) == f && std::fabs(f) < 1e15f)
    {
        std::snprintf(buf, sizeof buf, integralAsInt ? "%.0f" : "%.1f", (double)f);
        return buf;
    }
    for (int precision = 1; precision <= 9; ++precision)
    {
        std::snprintf(buf, sizeof buf, "%.*g", precision, (double)f);
        if (std::strtof(buf, nullptr) == f)
            break;
    }
    std::string s = buf;
    if (s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s;
}

bool compact(const Json& v, std::string* out, std::string* error);

// `"key": value`, the value on one line.
bool member(const std::string& key, const Json& value, std::string* out, std::string* error)
{
    if (!compact(Json(key), out, error))
        return false;
    *out += ": ";
    return compact(value, out, error);
}

// One line of JSON with a space after each separator, as the file's example shows.
bool compact(const Json& v, std::string* out, std::string* error)
{
    switch (v.type())
    {
    case Json::value_t::object:
    {
        if (v.empty())
        {
            *out += "{}";
            return true;
        }
        *out += "{ ";
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it)
        {
            if (!first)
                *out += ", ";
            first = false;
            if (!member(it.key(), it.value(), out, error))
                return false;
        }
        *out += " }";
        return true;
    }
    case Json::value_t::array:
    {
        *out += "[";
        for (size_t i = 0; i < v.size(); ++i)
        {
            if (i)
                *out += ", ";
            if (!compact(v[i], out, error))
                return false;
        }
        *out += "]";
        return true;
    }
    case Json::value_t::string:
        try
        {
            *out += v.dump();
        }
        catch (const Json::type_error&)
        {
            return fail(error, "the text " + shown(v) + " is not valid UTF-8 and cannot be stored in a graph file");
        }
        return true;
    case Json::value_t::number_float:
        if (!std::isfinite(v.get<double>()))
            return fail(error, "a number that is not finite cannot be stored in a graph file");
        *out += v.dump();
        return true;
    default:
        *out += v.dump();
        return true;
    }
}

// What parse() reads back: a finite coordinate within the editor's range.
bool storable(float f)
{
    return std::isfinite(f) && std::fabs(f) <= NodeGraph::kMaxGridCoordinate;
}

std::string shownPair(float a, float b)
{
    char buf[80];
    std::snprintf(buf, sizeof buf, "[%g, %g]", (double)a, (double)b);
    return buf;
}

std::string pair(float a, float b, bool integralAsInt)
{
    return "[" + floatText(a, integralAsInt) + ", " + floatText(b, integralAsInt) + "]";
}
} // namespace

//-----------------------------------------------------------------------------
// Records
//-----------------------------------------------------------------------------

bool NodeRecord::operator==(const NodeRecord& o) const
{
    return id == o.id && kind == o.kind && pos.x == o.pos.x && pos.y == o.pos.y && params == o.params &&
           extra == o.extra && ins == o.ins && outs == o.outs;
}

bool LinkRecord::operator==(const LinkRecord& o) const
{
    return fromId == o.fromId && fromPin == o.fromPin && toId == o.toId && toPin == o.toPin && extra == o.extra;
}

bool Graph::sameContent(const Graph& o) const
{
    return nodes == o.nodes && links == o.links && extra == o.extra;
}

//-----------------------------------------------------------------------------
// Paths
//-----------------------------------------------------------------------------

std::string toStored(const std::string& path, const std::string& baseFolder)
{
    if (path.empty())
        return path;
    const std::string abs = absolutePath(path);
    if (baseFolder.empty())
        return abs;
    // Below the folder as it was named, or as the system resolves it (a graph saved through a
    // link to its folder).
    for (const std::string& base : {absolutePath(baseFolder), realFolder(baseFolder)})
    {
        const std::string prefix = base == "/" ? "/" : base + "/";
        if (abs.compare(0, prefix.size(), prefix) == 0 && abs.size() > prefix.size())
            return abs.substr(prefix.size());
    }
    return abs;
}

std::string fromStored(const std::string& path, const std::string& baseFolder)
{
    if (path.empty() || path[0] == '/' || baseFolder.empty())
        return absolutePath(path);
    // "../" climbs from the folder the graph really lies in, as the system would: through a
    // linked folder, the parent of the folder's name is not its real parent. Paths without it
    // keep the folder as it was named.
    bool climbs = false;
    for (const fs::path& part : fs::path(path))
        climbs = climbs || part == "..";
    return absolutePath((fs::path(climbs ? realFolder(baseFolder) : baseFolder) / path).string());
}

//-----------------------------------------------------------------------------
// Text
//-----------------------------------------------------------------------------

bool parse(const std::string& text, const std::string& baseFolder, Graph* out, std::string* error, InvalidText invalid)
{
    Json doc;
    if (!parseJsonText(text, kMaxDepth, &doc, error))
        return false;
    if (!doc.is_object())
        return fail(error, "not a graph: the file must hold a JSON object");

    Graph g;
    const auto format = doc.find("format");
    if (format == doc.end())
        return fail(error, "\"format\" is missing: not a Varn Node graph");
    if (!format->is_string() || format->get_ref<const std::string&>() != kFormat)
        return fail(error, "format " + shown(*format) + " is not \"" + kFormat + "\"");
    const auto version = doc.find("version");
    if (version == doc.end())
        return fail(error, "\"version\" is missing");
    if (!version->is_number_integer())
        return fail(error, "\"version\" must be an integer, not " + shown(*version));
    if (version->is_number_unsigned() ? version->get<uint64_t>() > (uint64_t)kVersion : version->get<int64_t>() > kVersion)
        return fail(error, "version " + shown(*version) + " is newer than this program reads (" +
                               std::to_string(kVersion) + "); a newer Varn Node wrote it");
    if (!version->is_number_unsigned() && version->get<int64_t>() < 1)
        return fail(error, "version " + shown(*version) + " is not a valid version");

    const auto view = doc.find("view");
    if (view != doc.end())
    {
        if (!view->is_object())
            return fail(error, "\"view\" must be an object");
        const auto zoom = view->find("zoom");
        const auto scroll = view->find("scroll");
        if (zoom == view->end() || !finiteFloat(*zoom) || zoom->get<double>() <= 0.0)
            return fail(error, "\"view\": \"zoom\" must be a positive number");
        if (scroll == view->end() || !scroll->is_array() || scroll->size() != 2 || !finiteFloat((*scroll)[0]) ||
            !finiteFloat((*scroll)[1]))
            return fail(error, "\"view\": \"scroll\" must be an array of two numbers");
        g.hasView = true;
        g.zoom = zoom->get<float>();
        g.scroll = ImVec2((*scroll)[0].get<float>(), (*scroll)[1].get<float>());
    }

    const auto nodes = doc.find("nodes");
    if (nodes == doc.end() || !nodes->is_array())
        return fail(error, nodes == doc.end() ? "\"nodes\" is missing" : "\"nodes\" must be an array");
    const auto links = doc.find("links");
    if (links == doc.end() || !links->is_array())
        return fail(error, links == doc.end() ? "\"links\" is missing" : "\"links\" must be an array");

    // The places of the texts that errors quote are made only for an error.
    std::unordered_map<int64_t, size_t> index;  // id -> position in g.nodes
    index.reserve(nodes->size());
    std::vector<const nodes::Kind*> kinds;      // of each node; null for unknown kinds
    kinds.reserve(nodes->size());
    g.nodes.reserve(nodes->size());
    for (size_t i = 0; i < nodes->size(); ++i)
    {
        Json& n = (*nodes)[i];
        auto where = [&] { return "node " + std::to_string(i + 1) + " of \"nodes\""; };
        if (!n.is_object())
            return fail(error, where() + " must be an object");
        NodeRecord r;
        const auto id = n.find("id");
        if (id == n.end() || !positiveId(*id))
            return fail(error, where() + ": \"id\" must be a positive integer" +
                                   (id == n.end() ? std::string(" (it is missing)") : ", not " + shown(*id)));
        r.id = id->get<int64_t>();
        auto named = [&] { return "node " + std::to_string(r.id); };
        if (index.count(r.id))
            return fail(error, "duplicate node id " + std::to_string(r.id));
        const auto kind = n.find("kind");
        if (kind == n.end() || !kind->is_string() || kind->get_ref<const std::string&>().empty())
            return fail(error, named() + ": \"kind\" must be a non-empty string");
        r.kind = kind->get_ref<const std::string&>();
        const auto pos = n.find("pos");
        if (pos == n.end() || !pos->is_array() || pos->size() != 2 || !finiteFloat((*pos)[0]) ||
            !finiteFloat((*pos)[1]))
            return fail(error, named() + ": \"pos\" must be an array of two numbers");
        r.pos = ImVec2((*pos)[0].get<float>(), (*pos)[1].get<float>());
        const auto params = n.find("params");
        if (params == n.end() || !params->is_object())
            return fail(error, named() + ": \"params\" must be an object" +
                                   std::string(params == n.end() ? " (it is missing)" : ""));
        r.params = std::move(*params);  // the document is read once
        const nodes::Kind* k = nodes::findKind(r.kind);
        if (k)
        {
            std::string why;
            if (invalid == InvalidText::Escape)
                for (const std::string& name : k->pathParams)
                {
                    const auto escaped = r.params.find(name);
                    if (escaped == r.params.end() || !escaped->is_object() || escaped->size() != 1 ||
                        !escaped->contains(kEscaped) || !(*escaped)[kEscaped].is_string())
                        continue;
                    std::string bytes;
                    if (!core::fromPrintableText((*escaped)[kEscaped].get_ref<const std::string&>(), &bytes))
                        return fail(error, named() + " (" + r.kind + "): parameter \"" + name + "\" is not a valid escaped path");
                    *escaped = std::move(bytes);  // not valid UTF-8, and never written as it is
                }
            if (!k->checkParams(nlohmann::json(r.params), &why))
                return fail(error, named() + " (" + r.kind + "): " + (why.empty() ? "bad parameters" : why));
            for (const std::string& name : k->pathParams)
                if (const auto it = r.params.find(name); it != r.params.end() && it->is_string())
                {
                    // A missing path stays missing (it takes its declared default), not null.
                    const std::string& stored = it->get_ref<const std::string&>();
                    // No file name holds one: the system would read a shorter path than the one shown.
                    if (stored.find('\0') != std::string::npos)
                        return fail(error, named() + " (" + r.kind + "): parameter \"" + name + "\" holds a NUL character");
                    r.params[name] = fromStored(stored, baseFolder);
                }
        }
        membersExcept(n, {"id", "kind", "pos", "params"}, &r.extra);
        index.emplace(r.id, g.nodes.size());
        kinds.push_back(k);
        g.nodes.push_back(std::move(r));
    }

    // Inputs that have a link, and outputs of unknown kinds already named, by node place and pin.
    struct PinKey
    {
        size_t node;
        std::string_view pin;
        bool operator==(const PinKey& o) const { return node == o.node && pin == o.pin; }
    };
    struct PinHash
    {
        size_t operator()(const PinKey& k) const { return std::hash<std::string_view>{}(k.pin) * 31 + k.node; }
    };
    std::unordered_set<PinKey, PinHash> linkedInputs, namedOutputs;
    linkedInputs.reserve(links->size());
    g.links.reserve(links->size());  // the keys look into the records' names: they must not move
    for (size_t i = 0; i < links->size(); ++i)
    {
        const Json& l = (*links)[i];
        auto where = [&] { return "link " + std::to_string(i + 1) + " of \"links\""; };
        if (!l.is_object())
            return fail(error, where() + " must be an object");
        LinkRecord r;
        const auto from = l.find("from");
        const auto to = l.find("to");
        if (from == l.end() || !pinRef(*from, &r.fromId, &r.fromPin))
            return fail(error, where() + ": \"from\" must be [node id, \"output pin name\"]");
        if (to == l.end() || !pinRef(*to, &r.toId, &r.toPin))
            return fail(error, where() + ": \"to\" must be [node id, \"input pin name\"]");
        const auto fromAt = index.find(r.fromId), toAt = index.find(r.toId);
        if (fromAt == index.end())
            return fail(error, where() + ": node " + std::to_string(r.fromId) + " does not exist");
        if (toAt == index.end())
            return fail(error, where() + ": node " + std::to_string(r.toId) + " does not exist");
        membersExcept(l, {"from", "to"}, &r.extra);
        g.links.push_back(std::move(r));
        const LinkRecord& kept = g.links.back();
        if (!linkedInputs.insert({toAt->second, kept.toPin}).second)
            return fail(error, where() + ": input \"" + kept.toPin + "\" of node " + std::to_string(kept.toId) +
                                   " has a link already (an input takes one)");
        NodeRecord& fromNode = g.nodes[fromAt->second];
        NodeRecord& toNode = g.nodes[toAt->second];
        // Pins of unknown kinds, each named once, in the order the links name them; an input
        // takes one link, so it cannot come twice.
        if (!kinds[fromAt->second] && namedOutputs.insert({fromAt->second, kept.fromPin}).second)
            fromNode.outs.push_back(kept.fromPin);
        if (!kinds[toAt->second])
            toNode.ins.push_back(kept.toPin);
    }
    membersExcept(doc, {"format", "version", "view", "nodes", "links"}, &g.extra);
    *out = std::move(g);
    return true;
}

bool write(const Graph& graph, const std::string& baseFolder, std::string* text, std::string* error, InvalidText invalid)
{
    // Nothing is written that could not be read again.
    if (!storable(graph.zoom) || !(graph.zoom > 0.0f) || !storable(graph.scroll.x) || !storable(graph.scroll.y))
    {
        char buf[160];
        std::snprintf(buf, sizeof buf, "the view (zoom %g, scroll [%g, %g]) cannot be stored in a graph file",
                      (double)graph.zoom, (double)graph.scroll.x, (double)graph.scroll.y);
        return fail(error, buf);
    }
    std::map<int64_t, int64_t> renumber;
    for (size_t i = 0; i < graph.nodes.size(); ++i)
    {
        const NodeRecord& n = graph.nodes[i];
        if (!storable(n.pos.x) || !storable(n.pos.y))
            return fail(error, "node " + std::to_string(i + 1) + " (" + n.kind + "): the position " +
                                   shownPair(n.pos.x, n.pos.y) + " is not finite and cannot be stored in a graph file");
        renumber[n.id] = int64_t(i + 1);
    }

    std::string s = "{\n";
    s += "  \"format\": \"" + std::string(kFormat) + "\",\n";
    s += "  \"version\": " + std::to_string(kVersion) + ",\n";
    s += "  \"view\": { \"zoom\": " + floatText(graph.zoom, false) +
         ", \"scroll\": " + pair(graph.scroll.x, graph.scroll.y, false) + " },\n";

    s += "  \"nodes\": [";
    for (size_t i = 0; i < graph.nodes.size(); ++i)
    {
        const NodeRecord& n = graph.nodes[i];
        Json params = n.params;
        if (const nodes::Kind* k = nodes::findKind(n.kind))
            for (const std::string& name : k->pathParams)
                if (params.contains(name) && params[name].is_string())
                {
                    const std::string stored = toStored(params[name].get<std::string>(), baseFolder);
                    if (invalid == InvalidText::Escape && !core::validUtf8(stored))
                        params[name] = Json{{kEscaped, core::printableText(stored)}};
                    else
                        params[name] = stored;
                }
        s += i ? ",\n    " : "\n    ";
        s += "{ \"id\": " + std::to_string(i + 1) + ", \"kind\": ";
        if (!compact(Json(n.kind), &s, error))
            return false;
        s += ", \"pos\": " + pair(n.pos.x, n.pos.y, true) + ", \"params\": ";
        if (!compact(params, &s, error))
            return false;
        for (auto it = n.extra.begin(); it != n.extra.end(); ++it)
        {
            s += ", ";
            if (!member(it.key(), it.value(), &s, error))
                return false;
        }
        s += " }";
    }
    s += graph.nodes.empty() ? "],\n" : "\n  ],\n";

    s += "  \"links\": [";
    bool firstLink = true;
    for (const LinkRecord& l : graph.links)
    {
        if (!renumber.count(l.fromId) || !renumber.count(l.toId))
            continue;  // a link to a node the graph does not hold is no link
        s += firstLink ? "\n    " : ",\n    ";
        firstLink = false;
        Json link = Json::object();
        link["from"] = Json::array({renumber[l.fromId], l.fromPin});
        link["to"] = Json::array({renumber[l.toId], l.toPin});
        for (auto it = l.extra.begin(); it != l.extra.end(); ++it)
            link[it.key()] = it.value();
        if (!compact(link, &s, error))
            return false;
    }
    s += firstLink ? "]" : "\n  ]";

    for (auto it = graph.extra.begin(); it != graph.extra.end(); ++it)
    {
        s += ",\n  ";
        if (!member(it.key(), it.value(), &s, error))
            return false;
    }
    s += "\n}\n";
    *text = std::move(s);
    return true;
}

} // namespace app::graphfile
