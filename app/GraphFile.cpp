/*
 * Turns a graph into JSON text and back. write() numbers the nodes by their order and lays the
 * text out itself, while parse() reads the text into a JsonTree and parseTree() checks each part
 * and fills the records. Both sides keep the same coordinate limits and convert the path
 * parameters of known kinds: relative to the graph's folder in the text where possible, absolute
 * in memory. Members the program has no meaning for travel through the records' extra fields. The
 * caller's result is assigned only at the very end, so a failed call leaves it as it was.
 */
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

// Returns false in every case, so a caller can report and leave in one statement. A null error is
// allowed and drops the message.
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

using Ref = JsonTree::Ref;
using Type = JsonTree::Type;
constexpr Ref kNone = JsonTree::kNone;

// A coordinate: within the range the editor keeps positions in.
bool finiteFloat(const JsonTree& t, Ref v)
{
    // A missing member arrives here as kNone and is refused, so callers pass on what find() gave
    // without testing it first.
    if (v == kNone || !t.isNumber(v))
        return false;
    const double d = t.asDouble(v);
    return std::isfinite(d) && std::fabs(d) <= double(NodeGraph::kMaxGridCoordinate);
}

// Ids are kept as int64_t, so an unsigned number must also fit one: 9223372036854775808 is
// refused, not wrapped to a negative id. Numbers of any other type than the two whole ones are
// refused too.
bool positiveId(const JsonTree& t, Ref v)
{
    if (v != kNone && t.type(v) == Type::Unsigned)
        return t.asUnsigned(v) >= 1 && t.asUnsigned(v) <= (uint64_t)INT64_MAX;
    return v != kNone && t.type(v) == Type::Integer && t.asInteger(v) >= 1;
}

// [id, "pin"]
bool pinRef(const JsonTree& t, Ref v, int64_t* id, std::string* pin)
{
    // The size test comes first because it guarantees that both elements exist for first() and
    // next(). Nothing is stored unless both elements pass. Whether the node exists is left to the
    // caller.
    if (v == kNone || t.type(v) != Type::Array || t.size(v) != 2)
        return false;
    const Ref first = t.first(v), second = t.next(v, first);
    if (!positiveId(t, first) || t.type(second) != Type::String)
        return false;
    *id = t.asInteger(first);
    *pin = std::string(t.string(second));
    return true;
}

// The path rule, with the graph folder's real place looked up once for a whole graph.
class StoredPaths
{
public:
    explicit StoredPaths(const std::string& baseFolder) : m_base(baseFolder) {}

    // Three kinds of path skip the folder: an empty one, an absolute one, and any path when the
    // graph has no folder. The rest are joined to the folder. If /home/g is a link to /data/g,
    // then "../a.png" is joined to /data/g, so it means /data/a.png and not /home/a.png.
    std::string resolve(const std::string& path)
    {
        if (path.empty() || path[0] == '/' || m_base.empty())
            return absolutePath(path);
        // "../" climbs from the folder the graph really lies in, as the system would: through a
        // linked folder, the parent of the folder's name is not its real parent. Paths without it
        // keep the folder as it was named.
        bool climbs = false;
        // Whole components are compared, so "x/../y" climbs but a file named "a..b" does not.
        for (const fs::path& part : fs::path(path))
            climbs = climbs || part == "..";
        if (climbs && m_real.empty())
            m_real = realFolder(m_base);
        return absolutePath((fs::path(climbs ? m_real : m_base) / path).string());
    }

private:
    // m_real stays empty until the first path that climbs; a graph without such paths never calls
    // realFolder().
    std::string m_base, m_real;
};

// The shortest decimal that reads back as the same float; always with a point or an exponent
// (a whole number as "20.0", or as "20" where integralAsInt).
std::string floatText(float f, bool integralAsInt)
{
    char buf[64];
    if (f == 0.0f)
        f = 0.0f;  // -0 would be written "-0" and read back as 0: the same graph, other bytes
    // Whole numbers below 1e15 are written out in full, where "%g" could turn them into an
    // exponent: 200 at precision 1 would become "2e+02".
    if (std::nearbyint(f) == f && std::fabs(f) < 1e15f)
    {
        std::snprintf(buf, sizeof buf, integralAsInt ? "%.0f" : "%.1f", (double)f);
        return buf;
    }
    // Nine significant digits tell any two floats apart, so the loop ends with a text that reads
    // back exactly. 0.1f stops at the first round with "0.1", although its value as a double is
    // nearer 0.100000001.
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

// Declared ahead because compact() and member() call each other for nested objects.
bool compact(const Json& v, std::string* out, std::string* error);

// `"key": value`, the value on one line.
bool member(const std::string& key, const Json& value, std::string* out, std::string* error)
{
    // The key goes through compact() as a string value, so it is quoted and escaped like any text,
    // and a key that is not valid UTF-8 fails the same way.
    if (!compact(Json(key), out, error))
        return false;
    *out += ": ";
    return compact(value, out, error);
}

// One line of JSON with a space after each separator, as the file's example shows.
bool compact(const Json& v, std::string* out, std::string* error)
{
    // Text is appended as the walk goes, so after a failure *out ends in the middle of a value.
    // write() passes its own local string and drops it then.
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
        // dump() throws on a string that is not valid UTF-8. Catching it here lets writing fail
        // through the return value, with the text named in the message.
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
        // dump() writes a number that is not finite as null, so without this test a parameter
        // would silently change its type in the file.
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

// For messages only: "%g" is short and also prints nan and inf, which are the values such a
// message may have to show.
std::string shownPair(float a, float b)
{
    char buf[80];
    std::snprintf(buf, sizeof buf, "[%g, %g]", (double)a, (double)b);
    return buf;
}

// The view is written with integralAsInt false and node positions with true, so the same whole
// pair reads "[20.0, 0.0]" in one and "[20, 0]" in the other.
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

// The zoom and scroll are left out, so two graphs that differ only in their view count as equal.
// The order of nodes and links does count, since the vectors are compared element by element.
bool Graph::sameContent(const Graph& o) const
{
    return nodes == o.nodes && links == o.links && extra == o.extra;
}

// While ids come as 1, 2, 3 and so on, a node's place is its id minus one and a count is enough.
// The first id that breaks the sequence moves everything into the table: after 1 and 2, id 7
// leaves 1 at place 0, 2 at 1 and 7 at 2. A repeated id breaks the sequence as well, is then found
// in the table and gives false, without raising the count.
bool NodePlaces::add(int64_t id)
{
    if (m_dense && id >= 1 && uint64_t(id) == m_count + 1)
    {
        ++m_count;
        return true;
    }
    if (m_dense)
    {
        m_dense = false;
        m_table.reserve(m_count * 2 + 16);
        for (size_t i = 0; i < m_count; ++i)
            m_table.emplace(int64_t(i + 1), i);
    }
    if (!m_table.emplace(id, m_count).second)
        return false;
    ++m_count;
    return true;
}

size_t NodePlaces::find(int64_t id) const
{
    // Must mirror add(): in the dense state the table is not filled, so the place is computed from
    // the id alone.
    if (m_dense)
        return id >= 1 && uint64_t(id) <= m_count ? size_t(id - 1) : npos;
    const auto it = m_table.find(id);
    return it == m_table.end() ? npos : it->second;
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
        // The slash at the end keeps a sibling folder from matching: with base /a/g,
        // /a/g/img/x.png is stored as "img/x.png", while /a/g2/x.png stays absolute. The size test
        // keeps an empty name from being cut out. The root already ends in a slash and gets no
        // second one.
        const std::string prefix = base == "/" ? "/" : base + "/";
        if (abs.compare(0, prefix.size(), prefix) == 0 && abs.size() > prefix.size())
            return abs.substr(prefix.size());
    }
    return abs;
}

// For a single path. Each call has its own StoredPaths, so the real folder is looked up again;
// parseTree() shares one across the graph instead.
std::string fromStored(const std::string& path, const std::string& baseFolder)
{
    return StoredPaths(baseFolder).resolve(path);
}

//-----------------------------------------------------------------------------
// Text
//-----------------------------------------------------------------------------

namespace
{
// Nodes are read completely before links, because a link is checked against the node index and may
// add pins to node records. All of it goes into a local Graph that is moved to *out as the last
// step.
bool parseTree(const JsonTree& t, const std::string& baseFolder, Graph* out, std::string* error, InvalidText invalid)
{
    // Hides the function of the same name above: this one takes a place in the tree and builds the
    // Json to quote.
    auto shown = [&](Ref v) { return shownJson(t.orderedJson(v)); };
    const Ref doc = t.root();
    if (t.type(doc) != Type::Object)
        return fail(error, "not a graph: the file must hold a JSON object");

    Graph g;
    const Ref format = t.find(doc, "format");
    if (format == kNone)
        return fail(error, "\"format\" is missing: not a Varn Node graph");
    if (t.type(format) != Type::String || t.string(format) != kFormat)
        return fail(error, "format " + shown(format) + " is not \"" + kFormat + "\"");
    const Ref version = t.find(doc, "version");
    if (version == kNone)
        return fail(error, "\"version\" is missing");
    if (!t.isWhole(version))
        return fail(error, "\"version\" must be an integer, not " + shown(version));
    // Each whole-number type is compared in its own signedness. An unsigned value above INT64_MAX
    // would otherwise turn negative and pass as an old version.
    const bool isUnsigned = t.type(version) == Type::Unsigned;
    if (isUnsigned ? t.asUnsigned(version) > (uint64_t)kVersion : t.asInteger(version) > kVersion)
        return fail(error, "version " + shown(version) + " is newer than this program reads (" +
                               std::to_string(kVersion) + "); a newer Varn Node wrote it");
    if (!isUnsigned && t.asInteger(version) < 1)
        return fail(error, "version " + shown(version) + " is not a valid version");

    // The view may be absent, and hasView is then not set here. Once present, it needs both a zoom
    // and a scroll.
    const Ref view = t.find(doc, "view");
    if (view != kNone)
    {
        if (t.type(view) != Type::Object)
            return fail(error, "\"view\" must be an object");
        const Ref zoom = t.find(view, "zoom");
        const Ref scroll = t.find(view, "scroll");
        if (!finiteFloat(t, zoom) || t.asDouble(zoom) <= 0.0)
            return fail(error, "\"view\": \"zoom\" must be a positive number");
        // A scroll of the wrong shape gives kNone for x and so for y, which finiteFloat() refuses.
        // One message thus covers a missing array, a wrong length and bad numbers; "pos" below is
        // read the same way.
        const Ref x = scroll != kNone && t.type(scroll) == Type::Array && t.size(scroll) == 2 ? t.first(scroll) : kNone;
        const Ref y = x != kNone ? t.next(scroll, x) : kNone;
        if (!finiteFloat(t, x) || !finiteFloat(t, y))
            return fail(error, "\"view\": \"scroll\" must be an array of two numbers");
        g.hasView = true;
        g.zoom = t.asFloat(zoom);
        g.scroll = ImVec2(t.asFloat(x), t.asFloat(y));
    }

    const Ref nodes = t.find(doc, "nodes");
    if (nodes == kNone || t.type(nodes) != Type::Array)
        return fail(error, nodes == kNone ? "\"nodes\" is missing" : "\"nodes\" must be an array");
    const Ref links = t.find(doc, "links");
    if (links == kNone || t.type(links) != Type::Array)
        return fail(error, links == kNone ? "\"links\" is missing" : "\"links\" must be an array");

    // The places of the texts that errors quote are made only for an error.
    StoredPaths paths(baseFolder);
    NodePlaces index;  // id -> position in g.nodes
    std::vector<const nodes::Kind*> kinds;      // of each node; null for unknown kinds
    kinds.reserve(t.size(nodes));
    g.nodes.reserve(t.size(nodes));
    size_t i = 0;
    for (Ref n = t.first(nodes); n != kNone; n = t.next(nodes, n), ++i)
    {
        // Messages count from 1. This position names the node until its id is known to be good;
        // from then on named() uses the id.
        auto where = [&] { return "node " + std::to_string(i + 1) + " of \"nodes\""; };
        if (t.type(n) != Type::Object)
            return fail(error, where() + " must be an object");
        NodeRecord r;
        // The four members in one pass; of a name given twice the last counts, as find() has it.
        Ref id = kNone, kind = kNone, pos = kNone, params = kNone;
        for (Ref m = t.firstMember(n); m != kNone; m = t.nextMember(n, m))
        {
            const std::string_view name = t.string(m);
            const Ref v = JsonTree::value(m);
            if (name == "id")
                id = v;
            else if (name == "kind")
                kind = v;
            else if (name == "pos")
                pos = v;
            else if (name == "params")
                params = v;
        }
        if (!positiveId(t, id))
            return fail(error, where() + ": \"id\" must be a positive integer" +
                                   (id == kNone ? std::string(" (it is missing)") : ", not " + shown(id)));
        r.id = t.asInteger(id);
        auto named = [&] { return "node " + std::to_string(r.id); };
        // The place add() gives is the number of ids before it. It equals the record's position in
        // g.nodes because each node that passes is pushed exactly once and any error ends the
        // read.
        if (!index.add(r.id))
            return fail(error, "duplicate node id " + std::to_string(r.id));
        if (kind == kNone || t.type(kind) != Type::String || t.string(kind).empty())
            return fail(error, named() + ": \"kind\" must be a non-empty string");
        r.kind = std::string(t.string(kind));
        const Ref x = pos != kNone && t.type(pos) == Type::Array && t.size(pos) == 2 ? t.first(pos) : kNone;
        const Ref y = x != kNone ? t.next(pos, x) : kNone;
        if (!finiteFloat(t, x) || !finiteFloat(t, y))
            return fail(error, named() + ": \"pos\" must be an array of two numbers");
        r.pos = ImVec2(t.asFloat(x), t.asFloat(y));
        if (params == kNone || t.type(params) != Type::Object)
            return fail(error, named() + ": \"params\" must be an object" +
                                   std::string(params == kNone ? " (it is missing)" : ""));
        r.params = t.orderedJson(params);
        // An unknown kind is no error: its parameters are kept unchecked and its paths unresolved,
        // and its null entry in kinds makes the link loop below collect its pins.
        const nodes::Kind* k = nodes::findKind(r.kind);
        if (k)
        {
            std::string why;
            // Undoes what write() does in the same mode: {"escaped": "..."} becomes the plain byte
            // string. This must come before checkParams(), so that the kind sees a string there.
            // An object of any other shape is left as it is for checkParams() to judge.
            if (invalid == InvalidText::Escape)
                for (const std::string& name : k->pathParams)
                {
                    const auto escaped = r.params.find(name);
                    if (escaped == r.params.end() || !escaped->is_object() || escaped->size() != 1 ||
                        !escaped->contains(kEscaped) || !(*escaped)[kEscaped].is_string())
                        continue;
                    // Decoded into a separate string because the input is a reference into
                    // *escaped, which the assignment below replaces.
                    std::string bytes;
                    if (!core::fromPrintableText((*escaped)[kEscaped].get_ref<const std::string&>(), &bytes))
                        return fail(error, named() + " (" + r.kind + "): parameter \"" + name + "\" is not a valid escaped path");
                    *escaped = std::move(bytes);  // not valid UTF-8, and never written as it is
                }
            // Checked while the paths are still as stored; they are made absolute only after the
            // kind has accepted its parameters.
            if (!k->checkParams(r.params, &why))
                return fail(error, named() + " (" + r.kind + "): " + (why.empty() ? "bad parameters" : why));
            for (const std::string& name : k->pathParams)
                if (const auto it = r.params.find(name); it != r.params.end() && it->is_string())
                {
                    // A missing path stays missing (it takes its declared default), not null.
                    const std::string& stored = it->get_ref<const std::string&>();
                    // No file name holds one: the system would read a shorter path than the one shown.
                    if (stored.find('\0') != std::string::npos)
                        return fail(error, named() + " (" + r.kind + "): parameter \"" + name + "\" holds a NUL character");
                    *it = paths.resolve(stored);
                }
        }
        if (t.size(n) > 4)  // more than the four members found above
            if (Json extra = t.orderedJson(n, {"id", "kind", "pos", "params"}); !extra.empty())
                r.extra = std::move(extra);
        kinds.push_back(k);
        g.nodes.push_back(std::move(r));
    }

    // Inputs that have a link, and outputs of unknown kinds already named, by node place and pin.
    struct PinKey
    {
        // The key holds the node's place, not its id, and only a view of the pin name, whose
        // characters belong to a record in g.links.
        size_t node;
        std::string_view pin;
        bool operator==(const PinKey& o) const { return node == o.node && pin == o.pin; }
    };
    struct PinHash
    {
        size_t operator()(const PinKey& k) const { return std::hash<std::string_view>{}(k.pin) * 31 + k.node; }
    };
    std::unordered_set<PinKey, PinHash> linkedInputs, namedOutputs;
    linkedInputs.reserve(t.size(links));
    g.links.reserve(t.size(links));  // the keys look into the records' names: they must not move
    i = 0;
    for (Ref l = t.first(links); l != kNone; l = t.next(links, l), ++i)
    {
        auto where = [&] { return "link " + std::to_string(i + 1) + " of \"links\""; };
        if (t.type(l) != Type::Object)
            return fail(error, where() + " must be an object");
        LinkRecord r;
        if (!pinRef(t, t.find(l, "from"), &r.fromId, &r.fromPin))
            return fail(error, where() + ": \"from\" must be [node id, \"output pin name\"]");
        if (!pinRef(t, t.find(l, "to"), &r.toId, &r.toPin))
            return fail(error, where() + ": \"to\" must be [node id, \"input pin name\"]");
        // Both ends are turned into places once; the same two numbers then serve the existence
        // checks, the pin keys and the access to g.nodes.
        const size_t fromAt = index.find(r.fromId), toAt = index.find(r.toId);
        if (fromAt == NodePlaces::npos)
            return fail(error, where() + ": node " + std::to_string(r.fromId) + " does not exist");
        if (toAt == NodePlaces::npos)
            return fail(error, where() + ": node " + std::to_string(r.toId) + " does not exist");
        if (t.size(l) > 2)  // more than the two members found above
            if (Json extra = t.orderedJson(l, {"from", "to"}); !extra.empty())
                r.extra = std::move(extra);
        // The record is moved into g.links before any key is made from it. A short string keeps
        // its characters inside itself, so a view taken from r would dangle after the move.
        g.links.push_back(std::move(r));
        const LinkRecord& kept = g.links.back();
        if (!linkedInputs.insert({toAt, kept.toPin}).second)
            return fail(error, where() + ": input \"" + kept.toPin + "\" of node " + std::to_string(kept.toId) +
                                   " has a link already (an input takes one)");
        // These references stay valid because g.nodes no longer grows at this point.
        NodeRecord& fromNode = g.nodes[fromAt];
        NodeRecord& toNode = g.nodes[toAt];
        // Pins of unknown kinds, each named once, in the order the links name them; an input
        // takes one link, so it cannot come twice.
        if (!kinds[fromAt] && namedOutputs.insert({fromAt, kept.fromPin}).second)
            fromNode.outs.push_back(kept.fromPin);
        if (!kinds[toAt])
            toNode.ins.push_back(kept.toPin);
    }
    // The five names must be left out, since write() appends all of extra after its own members
    // and would write a name twice.
    g.extra = t.orderedJson(doc, {"format", "version", "view", "nodes", "links"});
    *out = std::move(g);
    return true;
}
} // namespace

// The tree is built with the depth limit before anything is interpreted. An exception while the
// records are filled becomes an ordinary error, and *out is still unchanged then.
bool parse(const std::string& text, const std::string& baseFolder, Graph* out, std::string* error, InvalidText invalid)
{
    JsonTree tree;
    if (!tree.read(text, kMaxDepth, error))
        return false;
    try
    {
        return parseTree(tree, baseFolder, out, error, invalid);
    }
    catch (const std::exception& e)  // memory, say: nothing escapes a reader
    {
        return fail(error, std::string("cannot read the graph: ") + e.what());
    }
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
    // Maps each id to its place plus one, the id written to the file. Nodes with ids 4 and 9
    // become 1 and 2, and a link from 9 to 4 is written from 2 to 1. Reading the result back meets
    // ids in sequence, which NodePlaces handles without its table.
    std::map<int64_t, int64_t> renumber;
    for (size_t i = 0; i < graph.nodes.size(); ++i)
    {
        const NodeRecord& n = graph.nodes[i];
        if (!storable(n.pos.x) || !storable(n.pos.y))
            return fail(error, "node " + std::to_string(i + 1) + " (" + n.kind + "): the position " +
                                   shownPair(n.pos.x, n.pos.y) + " is not finite and cannot be stored in a graph file");
        renumber[n.id] = int64_t(i + 1);
    }

    // The layout is put together by hand, with one line for each node and link and the members in
    // a fixed order. Only names and values go through compact().
    std::string s = "{\n";
    s += "  \"format\": \"" + std::string(kFormat) + "\",\n";
    s += "  \"version\": " + std::to_string(kVersion) + ",\n";
    s += "  \"view\": { \"zoom\": " + floatText(graph.zoom, false) +
         ", \"scroll\": " + pair(graph.scroll.x, graph.scroll.y, false) + " },\n";

    s += "  \"nodes\": [";
    for (size_t i = 0; i < graph.nodes.size(); ++i)
    {
        const NodeRecord& n = graph.nodes[i];
        // A copy, so the graph in memory keeps its absolute paths while the text gets the stored
        // ones.
        Json params = n.params;
        if (const nodes::Kind* k = nodes::findKind(n.kind))
            for (const std::string& name : k->pathParams)
                if (params.contains(name) && params[name].is_string())
                {
                    const std::string stored = toStored(params[name].get<std::string>(), baseFolder);
                    // The stored form is tested, not the absolute path: bad bytes in the part that
                    // was cut off do no harm. In Escape mode a path that is not UTF-8 becomes an
                    // object with one member. In the other mode it stays as it is and compact()
                    // refuses it below, which fails the whole write.
                    if (invalid == InvalidText::Escape && !core::validUtf8(stored))
                        params[name] = Json{{kEscaped, core::printableText(stored)}};
                    else
                        params[name] = stored;
                }
        // The separator goes before each node, so no comma is left after the last one. An empty
        // list closes on the same line as "[]".
        s += i ? ",\n    " : "\n    ";
        s += "{ \"id\": " + std::to_string(i + 1) + ", \"kind\": ";
        if (!compact(Json(n.kind), &s, error))
            return false;
        s += ", \"pos\": " + pair(n.pos.x, n.pos.y, true) + ", \"params\": ";
        if (!compact(params, &s, error))
            return false;
        // A null or empty extra has nothing to iterate over, so the line then ends after the
        // parameters.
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
    // A flag and not the index, because links can be skipped: if the first one is, the second must
    // still be written without a comma before it. The closing bracket below uses it too, so a list
    // whose links were all skipped is "[]".
    bool firstLink = true;
    for (const LinkRecord& l : graph.links)
    {
        // Tested with count() because renumber[] would add a missing id with the value 0 and the
        // link would name node 0.
        if (!renumber.count(l.fromId) || !renumber.count(l.toId))
            continue;  // a link to a node the graph does not hold is no link
        s += firstLink ? "\n    " : ",\n    ";
        firstLink = false;
        s += "{ \"from\": [" + std::to_string(renumber[l.fromId]) + ", ";
        if (!compact(Json(l.fromPin), &s, error))
            return false;
        s += "], \"to\": [" + std::to_string(renumber[l.toId]) + ", ";
        if (!compact(Json(l.toPin), &s, error))
            return false;
        s += "]";
        for (auto it = l.extra.begin(); it != l.extra.end(); ++it)
            if (it.key() != "from" && it.key() != "to")  // the link's own ends are written above
            {
                s += ", ";
                if (!member(it.key(), it.value(), &s, error))
                    return false;
            }
        s += " }";
    }
    s += firstLink ? "]" : "\n  ]";

    // The graph's unknown members follow the links, each on a line of its own. The comma comes
    // first here as well, since "links" is always written before them.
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
