// GraphFile.h: the .varn graph file, as text and as a plain record.
//
// [SECTION] Records     NodeRecord, LinkRecord, Graph: a whole graph as data, without an editor
// [SECTION] Text        parse() checks everything a file can get wrong; write() gives stable bytes
//
// The same record serves the file, the clipboard and the undo history, so the three can never
// disagree about what a graph is.
#pragma once

#include <imgui.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace app::graphfile
{

// JSON that keeps its members in the order they were read, so that fields this program does not
// know are written back where they stood.
using Json = nlohmann::ordered_json;

constexpr const char* kFormat = "varn-node-graph";
constexpr int kVersion = 1;
// Larger than any graph a person builds; refusing more keeps a wrong file (a disk image, say) from
// being read into memory whole.
constexpr size_t kMaxFileBytes = 64 << 20;

//-----------------------------------------------------------------------------
// [SECTION] Records
//-----------------------------------------------------------------------------

struct NodeRecord
{
    int64_t id = 0;              // positive, unique in the graph
    std::string kind;            // a registry identifier, or an unknown kind kept as it is
    ImVec2 pos = ImVec2(0, 0);   // grid position
    Json params = Json::object();  // every parameter, known ones and unknown ones alike
    // Members of the node object other than id, kind, pos, params; null while there are none (an
    // empty object would cost an allocation per node of a large graph).
    Json extra;
    // Pins of an unknown kind, named from the links that refer to it; empty for known kinds.
    std::vector<std::string> ins, outs;

    bool operator==(const NodeRecord& o) const;
    bool operator!=(const NodeRecord& o) const { return !(*this == o); }
};

struct LinkRecord
{
    int64_t fromId = 0;
    std::string fromPin;  // an output pin's name
    int64_t toId = 0;
    std::string toPin;    // an input pin's name
    Json extra;  // members other than from and to; null while there are none

    bool operator==(const LinkRecord& o) const;
    bool operator!=(const LinkRecord& o) const { return !(*this == o); }
};

struct Graph
{
    bool hasView = false;  // the file gave a view (files without one open at rest)
    float zoom = 1.0f;
    ImVec2 scroll = ImVec2(0, 0);
    std::vector<NodeRecord> nodes;  // in the editor's order
    std::vector<LinkRecord> links;  // in the order they were made
    Json extra = Json::object();    // top-level members other than format, version, view, nodes, links

    // Equal nodes and links; the view is not part of the document's content.
    bool sameContent(const Graph& o) const;
};

// The places of node ids in a list of records, given in order. Ids 1, 2, 3... (as every written
// file has them) need no table; any other id makes one.
class NodePlaces
{
public:
    static constexpr size_t npos = ~size_t(0);
    // The id of the next place; false when an earlier place has it already.
    bool add(int64_t id);
    size_t find(int64_t id) const;

private:
    size_t m_count = 0;
    bool m_dense = true;  // the ids so far are 1..m_count
    std::unordered_map<int64_t, size_t> m_table;
};

//-----------------------------------------------------------------------------
// [SECTION] Text
//-----------------------------------------------------------------------------

// What becomes of a path that is not valid UTF-8, which JSON cannot hold: a graph file and the
// clipboard refuse it (the save or copy fails and says so); the recovery copy keeps it escaped,
// as {"escaped": "<the path as core::printableText writes it>"}, so that no work is lost.
enum class InvalidText
{
    Refuse,
    Escape,
};

// Parses and checks a graph's text: JSON syntax (with line and column), the format name, the
// version, every field's presence and type, unique ids, that every link names existing nodes,
// parameters through each known kind's check, and pins of known kinds by name and direction. The
// link rules that need live pins are checked by the caller. Relative paths in known kinds' path
// parameters are resolved against baseFolder (none when it is empty). On failure *error holds one
// line saying what is wrong and where (no file name), and *out is untouched. With
// InvalidText::Escape, escaped paths are read back to their bytes.
bool parse(const std::string& text, const std::string& baseFolder, Graph* out, std::string* error,
           InvalidText invalid = InvalidText::Refuse);

// The graph's text: two-space indentation, one node and one link per line, ids renumbered 1..n in
// node order, paths below baseFolder written relative to it (all absolute when baseFolder is
// empty). Equal graphs give identical bytes. Fails (false, *error) for what could not be read
// again: text that JSON cannot hold (a path that is not valid UTF-8, unless escaped), a position
// or view that is not a finite number within the editor's range.
bool write(const Graph& graph, const std::string& baseFolder, std::string* text, std::string* error,
           InvalidText invalid = InvalidText::Refuse);

// The path rule: lexical, but for "../", which is read from the graph folder's real place
// (app/Paths.h has the helpers it uses).
std::string toStored(const std::string& path, const std::string& baseFolder);
std::string fromStored(const std::string& path, const std::string& baseFolder);

} // namespace app::graphfile
