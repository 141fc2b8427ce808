#define IMGUI_DEFINE_MATH_OPERATORS
#include "app/Document.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>

#include <unistd.h>

#include "app/JsonText.h"
#include "app/Paths.h"
#include "app/SafeFile.h"
#include "core/AtomicFile.h"
#include "core/PrintableText.h"
#include "nodes/NodeKinds.h"
#include "nodes/ParamsJson.h"
#include "nodes/UnknownNode.h"

namespace app
{

using graphfile::Graph;
using graphfile::Json;
using graphfile::LinkRecord;
using graphfile::NodeRecord;
using NodeGraph::BaseNode;
using NodeGraph::Pin;

namespace
{
constexpr float kPasteStep = 20.0f;
constexpr const char* kRecoveryOf = "recovery-of";  // saveCopy's note of the document's own path


bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

Pin* pinNamed(const std::vector<std::shared_ptr<Pin>>& pins, const std::string& name)
{
    for (const std::shared_ptr<Pin>& p : pins)
        if (p->name() == name)
            return p.get();
    return nullptr;
}

// Pins by name, the first of a name winning as in pinNamed. A node with many pins (one of an
// unknown kind that a graph's links gave thousands) gets an index once, so that naming each of
// its pins stays cheap.
class PinFinder
{
public:
    Pin* find(const std::vector<std::shared_ptr<Pin>>& pins, const std::string& name)
    {
        if (pins.size() <= 16)
            return pinNamed(pins, name);
        std::unordered_map<std::string_view, Pin*>& index = m_index[&pins];
        if (index.empty())
            for (auto it = pins.rbegin(); it != pins.rend(); ++it)
                index[(*it)->name()] = it->get();
        const auto it = index.find(name);
        return it == index.end() ? nullptr : it->second;
    }

private:
    std::unordered_map<const void*, std::unordered_map<std::string_view, Pin*>> m_index;
};

// Links every pair the link rules allow, in order, as NodeEditor::link() one pair at a time
// would, but with one cycle check for the lot. True for each pair that is linked afterwards.
std::vector<bool> linkEvery(NodeGraph::NodeEditor& editor, const std::vector<std::pair<Pin*, Pin*>>& pairs)
{
    std::vector<bool> linked(pairs.size(), false);
    const size_t run = editor.linkAll(pairs);
    for (size_t i = 0; i < run; ++i)
        linked[i] = true;
    // A refused pair (which a checked graph does not hold) leaves the rest to be tried one by one.
    for (size_t i = run; i < pairs.size(); ++i)
        linked[i] = editor.link(pairs[i].first, pairs[i].second);
    return linked;
}

std::vector<std::string> pinNames(const std::vector<std::shared_ptr<Pin>>& pins)
{
    std::vector<std::string> names;
    for (const std::shared_ptr<Pin>& p : pins)
        names.push_back(p->name());
    return names;
}

ImVec2 snapped(ImVec2 v)
{
    return ImVec2(std::round(v.x / 10.0f) * 10.0f, std::round(v.y / 10.0f) * 10.0f);
}

// The offset that moves the nodes by `wanted` (snapped), or as far as the editor's range allows:
// pasted far out, a group stops at the edge whole instead of reaching infinity.
ImVec2 offsetWithinGrid(const Graph& g, double wantedX, double wantedY)
{
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    for (size_t i = 0; i < g.nodes.size(); ++i)
        for (int a = 0; a < 2; ++a)
        {
            const double v = a == 0 ? g.nodes[i].pos.x : g.nodes[i].pos.y;
            lo[a] = i == 0 ? v : std::min(lo[a], v);
            hi[a] = i == 0 ? v : std::max(hi[a], v);
        }
    const double limit = NodeGraph::kMaxGridCoordinate;
    double wanted[2] = {wantedX, wantedY};
    float out[2];
    for (int a = 0; a < 2; ++a)
    {
        double w = std::isfinite(wanted[a]) ? std::round(wanted[a] / 10.0) * 10.0 : 0.0;
        w = std::max(-limit - lo[a], std::min(limit - hi[a], w));
        out[a] = float(w);
    }
    return ImVec2(out[0], out[1]);
}

// The document's own path that a recovery copy keeps among its top-level members; empty when
// the graph was untitled.
std::string recoveredPath(const Json& members)
{
    const auto it = members.find(kRecoveryOf);
    std::string path;
    if (it == members.end())
        return path;
    if (it->is_string())
        path = it->get<std::string>();
    else if (it->is_object() && it->contains("escaped") && (*it)["escaped"].is_string())
        core::fromPrintableText((*it)["escaped"].get_ref<const std::string&>(), &path);
    return path;
}

// Makes the record's node in an editor, without parameters (the caller applies them).
// The registry's kinds make nodes that nodes::kindOf() gives back; kind is findKind(r.kind).
std::shared_ptr<BaseNode> create(NodeGraph::NodeEditor& editor, const nodes::Kind* kind, const NodeRecord& r, ImVec2 pos)
{
    if (kind)
        return kind->create(editor, pos);
    return editor.addNode<nodes::UnknownNode>(pos, r.kind, r.ins, r.outs);
}

std::string describe(const NodeRecord& r)
{
    return "node " + std::to_string(r.id) + " (" + r.kind + ")";
}
} // namespace

//-----------------------------------------------------------------------------
// Document: tracking the editor's nodes
//-----------------------------------------------------------------------------

Document::Document(NodeGraph::NodeEditor& editor) : m_editor(editor)
{
    resetHistory();
}

Document::Tracked* Document::tracked(const BaseNode* node) const
{
    const uint64_t tag = node ? node->hostTag() : 0;
    if (tag == 0 || tag > m_nodes.size())
        return nullptr;
    // A node adopted from elsewhere may carry a tag that is not its place here.
    Tracked& t = m_nodes[size_t(tag - 1)];
    return t.raw == node && !t.node.expired() ? &t : nullptr;
}

void Document::retag(size_t from) const
{
    for (size_t i = from; i < m_nodes.size(); ++i)
        m_nodes[i].raw->setHostTag(i + 1);
}

void Document::sync() const
{
    // Forget nodes the editor no longer holds (the Delete key removes them inside update()), in
    // place: on a large graph this runs for every step.
    const size_t before = m_nodes.size();
    // A node is in the editor's map exactly while its editor() is this one.
    m_nodes.erase(std::remove_if(m_nodes.begin(), m_nodes.end(),
                                 [this](const Tracked& t) { return t.node.expired() || t.raw->editor() != &m_editor; }),
                  m_nodes.end());
    if (m_nodes.size() != before)
        retag();
    if (m_nodes.size() == m_editor.nodes().size())
        return;
    // Adopt nodes made elsewhere (a dropped file, say), in a stable order.
    std::vector<std::shared_ptr<BaseNode>> fresh;
    for (const auto& entry : m_editor.nodes())
        if (!tracked(entry.second.get()))
            fresh.push_back(entry.second);
    std::sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) {
        return a->pos().y != b->pos().y ? a->pos().y < b->pos().y : a->uid() < b->uid();
    });
    for (const std::shared_ptr<BaseNode>& node : fresh)
    {
        Tracked t;
        t.key = m_nextKey++;
        t.node = node;
        t.raw = node.get();
        t.kind = nodes::kindOf(*node);
        node->setHostTag(m_nodes.size() + 1);
        m_nodes.push_back(std::move(t));
    }
}

Document::Step Document::captureStep() const
{
    sync();
    Step step;
    step.extra = m_extra;
    step.nodes.reserve(m_nodes.size());
    std::vector<char> written(m_nodes.size(), 0);  // by place in m_nodes
    for (Tracked& t : m_nodes)
    {
        const BaseNode* node = t.raw;  // sync() has kept only live nodes of the editor
        const nodes::Kind* kind = t.kind;
        const nodes::UnknownNode* unknown = kind ? nullptr : dynamic_cast<const nodes::UnknownNode*>(node);
        if (!kind && !unknown)
            continue;  // a node of no kind the document knows cannot be written
        written[size_t(&t - m_nodes.data())] = 1;
        const uint64_t signature = kind && kind->signature ? kind->signature(*node) : 0;
        const bool current = t.record && t.recordCurrent && node->pos().x == t.recordPos.x &&
                             node->pos().y == t.recordPos.y && (!kind || (kind->signature && signature == t.recordSignature));
        if (!current)
        {
            auto r = std::make_shared<NodeRecord>();
            r->id = t.key;
            r->pos = node->pos();
            if (t.record)
            {
                r->params = t.record->params;  // the members it was read with stay, in their places
                r->extra = t.record->extra;
            }
            if (kind)
            {
                r->kind = kind->id;
                nodes::writeParams(kind->params(*node), r->params);
            }
            else
            {
                r->kind = unknown->kind();
                r->ins = pinNames(node->ins());
                r->outs = pinNames(node->outs());
            }
            t.record = std::move(r);
            t.recordCurrent = true;
            t.recordPos = node->pos();
            t.recordSignature = signature;
        }
        step.nodes.push_back(t.record);
    }
    if (m_linkRecords && m_linkRecordsRevision == m_editor.revision())
    {
        step.links = m_linkRecords;  // no link has changed since they were made
        return step;
    }
    auto links = std::make_shared<std::vector<LinkRecord>>();
    links->reserve(m_editor.links().size());
    for (const std::weak_ptr<NodeGraph::Link>& weak : m_editor.links())
    {
        const std::shared_ptr<NodeGraph::Link> l = weak.lock();
        if (!l)
            continue;
        const Tracked* from = tracked(l->left()->parent());
        const Tracked* to = tracked(l->right()->parent());
        if (!from || !to || !written[size_t(from - m_nodes.data())] || !written[size_t(to - m_nodes.data())])
            continue;
        LinkRecord r;
        r.fromId = from->key;
        r.fromPin = l->left()->name();
        r.toId = to->key;
        r.toPin = l->right()->name();
        if (!m_linkExtra.empty())
        {
            const auto extra = m_linkExtra.find({r.toId, r.toPin});
            if (extra != m_linkExtra.end() && extra->second.first == std::make_pair(r.fromId, r.fromPin))
                r.extra = extra->second.second;
        }
        links->push_back(std::move(r));
    }
    m_linkRecords = std::move(links);
    m_linkRecordsRevision = m_editor.revision();
    step.links = m_linkRecords;
    return step;
}

Graph Document::capture() const
{
    Graph g = graphOf(captureStep());
    g.hasView = true;
    g.zoom = m_editor.context().scaleTarget();
    g.scroll = m_editor.context().scroll();
    return g;
}

Graph Document::snapshot() const
{
    return capture();
}

//-----------------------------------------------------------------------------
// Document: building and changing the editor's graph
//-----------------------------------------------------------------------------

BaseNode* Document::makeNode(std::shared_ptr<NodeRecord> record)
{
    const nodes::Kind* kind = nodes::findKind(record->kind);
    const std::shared_ptr<BaseNode> node = create(m_editor, kind, *record, record->pos);
    Tracked t;
    t.key = record->id;
    t.node = node;
    t.raw = node.get();
    t.kind = kind;
    record->pos = node->pos();
    if (kind)
    {
        kind->applyParams(*node, record->params);
        // What the node took (a value beyond its range is clamped), as a step records it.
        record->kind = kind->id;
        nodes::writeParams(kind->params(*node), record->params);
        t.recordSignature = kind->signature ? kind->signature(*node) : 0;
        t.recordCurrent = bool(kind->signature);
    }
    else
    {
        record->ins = pinNames(node->ins());
        record->outs = pinNames(node->outs());
        t.recordCurrent = true;
    }
    t.recordPos = record->pos;
    t.record = std::move(record);
    m_nextKey = std::max(m_nextKey, t.key + 1);
    node->setHostTag(m_nodes.size() + 1);
    m_nodes.push_back(std::move(t));
    return node.get();
}

std::vector<BaseNode*> Document::build(Graph& g, ImVec2 offset)
{
    std::vector<BaseNode*> made;
    made.reserve(g.nodes.size());
    m_editor.reserveNodes(m_editor.nodes().size() + g.nodes.size());
    m_nodes.reserve(m_nodes.size() + g.nodes.size());
    std::vector<int64_t> keys;
    keys.reserve(g.nodes.size());
    graphfile::NodePlaces placeOf;  // a record's id -> its place in g.nodes
    for (NodeRecord& r : g.nodes)
    {
        const int64_t key = m_nextKey++;
        placeOf.add(r.id);
        const ImVec2 pos = r.pos + offset;
        auto record = std::make_shared<NodeRecord>(std::move(r));
        record->id = key;
        record->pos = pos;
        made.push_back(makeNode(std::move(record)));
        keys.push_back(key);
    }
    PinFinder pins;
    std::vector<std::pair<Pin*, Pin*>> pairs;
    pairs.reserve(g.links.size());
    for (const LinkRecord& l : g.links)
        pairs.emplace_back(pins.find(made[placeOf.find(l.fromId)]->outs(), l.fromPin),
                           pins.find(made[placeOf.find(l.toId)]->ins(), l.toPin));
    const bool noLinksBefore = m_editor.links().empty();
    const std::vector<bool> linked = linkEvery(m_editor, pairs);
    m_linkRecords.reset();
    bool all = true;
    for (size_t i = 0; i < g.links.size(); ++i)
    {
        const LinkRecord& l = g.links[i];
        all = all && linked[i];
        if (linked[i] && !l.extra.empty())
            m_linkExtra[{keys[placeOf.find(l.toId)], l.toPin}] = {{keys[placeOf.find(l.fromId)], l.fromPin}, l.extra};
    }
    // Into an editor without links (an opened file), the editor's links are now the records' in
    // their order: the next step takes them as they are instead of making them again.
    if (noLinksBefore && all && m_editor.links().size() == g.links.size())
    {
        auto records = std::make_shared<std::vector<LinkRecord>>(std::move(g.links));
        for (LinkRecord& l : *records)
        {
            l.fromId = keys[placeOf.find(l.fromId)];
            l.toId = keys[placeOf.find(l.toId)];
            if (l.extra.empty())
                l.extra = Json();  // as a step records a link without members of its own
        }
        m_linkRecords = std::move(records);
        m_linkRecordsRevision = m_editor.revision();
    }
    return made;
}

void Document::removeAll()
{
    std::vector<uint64_t> uids;
    uids.reserve(m_editor.nodes().size());
    for (const auto& entry : m_editor.nodes())
        uids.push_back(entry.first);
    m_editor.removeNodes(uids);
    m_nodes.clear();
    m_linkExtra.clear();
    m_linkRecords.reset();
}

void Document::apply(const Graph& target)
{
    sync();
    std::map<int64_t, const NodeRecord*> wanted;
    for (const NodeRecord& r : target.nodes)
        wanted[r.id] = &r;

    // Nodes the target lacks, or holds as another kind or with other pins, go.
    std::vector<uint64_t> doomed;
    for (const Tracked& t : m_nodes)
    {
        const BaseNode* node = t.raw;
        const auto it = wanted.find(t.key);
        bool keep = it != wanted.end();
        if (keep)
        {
            const nodes::Kind* kind = t.kind;
            const nodes::UnknownNode* unknown = dynamic_cast<const nodes::UnknownNode*>(node);
            keep = kind ? it->second->kind == kind->id
                        : unknown && unknown->kind() == it->second->kind && pinNames(node->ins()) == it->second->ins &&
                              pinNames(node->outs()) == it->second->outs;
        }
        if (!keep)
            doomed.push_back(node->uid());
    }
    m_editor.removeNodes(doomed);
    sync();

    // Every target node, kept or made, in the target's order.
    std::map<int64_t, size_t> live;
    for (size_t i = 0; i < m_nodes.size(); ++i)
        live[m_nodes[i].key] = i;
    std::vector<Tracked> ordered;
    for (const NodeRecord& r : target.nodes)
    {
        const auto it = live.find(r.id);
        if (it == live.end())
        {
            makeNode(std::make_shared<NodeRecord>(r));
            ordered.push_back(m_nodes.back());
            continue;
        }
        Tracked t = m_nodes[it->second];
        BaseNode* node = t.raw;
        if (node->pos().x != r.pos.x || node->pos().y != r.pos.y)
            node->setPos(r.pos);
        if (const nodes::Kind* kind = t.kind)
            kind->applyParams(*node, r.params);  // leaves equal parameters alone
        t.record = std::make_shared<const NodeRecord>(r);
        t.recordCurrent = false;  // made again from the node by the next capture
        ordered.push_back(std::move(t));
    }
    m_nodes = std::move(ordered);
    retag();

    // Links: drop those the target lacks, then make the missing ones.
    std::map<int64_t, BaseNode*> byKey;
    for (const Tracked& t : m_nodes)
        byKey[t.key] = t.raw;
    const Step now = captureStep();
    std::set<std::tuple<int64_t, std::string, int64_t, std::string>> want, have;
    for (const LinkRecord& l : target.links)
        want.insert({l.fromId, l.fromPin, l.toId, l.toPin});
    PinFinder pins;
    for (const LinkRecord& l : *now.links)
    {
        have.insert({l.fromId, l.fromPin, l.toId, l.toPin});
        if (!want.count({l.fromId, l.fromPin, l.toId, l.toPin}))
            m_editor.unlink(pins.find(byKey[l.toId]->ins(), l.toPin));
    }
    m_linkExtra.clear();
    m_linkRecords.reset();
    std::vector<std::pair<Pin*, Pin*>> missing;
    for (const LinkRecord& l : target.links)
    {
        if (!byKey.count(l.fromId) || !byKey.count(l.toId))
            continue;
        if (!have.count({l.fromId, l.fromPin, l.toId, l.toPin}))
            missing.emplace_back(pins.find(byKey[l.fromId]->outs(), l.fromPin), pins.find(byKey[l.toId]->ins(), l.toPin));
        if (!l.extra.empty())
            m_linkExtra[{l.toId, l.toPin}] = {{l.fromId, l.fromPin}, l.extra};
    }
    linkEvery(m_editor, missing);
    m_extra = target.extra;
}

bool Document::read(const std::string& text, const std::string& baseFolder, Graph* g, std::string* error,
                    graphfile::InvalidText invalid) const
{
    Graph parsed;
    if (!graphfile::parse(text, baseFolder, &parsed, error, invalid))
        return false;
    // Pin names and the link rules, tried on stand-ins in an editor of their own. Every node of a
    // known kind has that kind's pins, so two stand-ins of each kind serve all its links (two, so
    // that a link between two nodes of one kind is not taken for one within a node); a node of an
    // unknown kind has the pins its links name, and a stand-in of its own. Each pair of pins is
    // tried once. Cycles are looked for once, over the whole graph.
    graphfile::NodePlaces placeOf;  // parse() has found every id unique and every link's nodes
    std::vector<const nodes::Kind*> kinds;
    kinds.reserve(parsed.nodes.size());
    for (const NodeRecord& r : parsed.nodes)
    {
        placeOf.add(r.id);
        kinds.push_back(nodes::findKind(r.kind));
    }
    NodeGraph::NodeEditor scratch("Check");
    std::map<std::pair<const void*, int>, std::shared_ptr<BaseNode>> standIns;
    auto standIn = [&](size_t i, int side) {
        const auto key = kinds[i] ? std::make_pair((const void*)kinds[i], side) : std::make_pair((const void*)&parsed.nodes[i], 0);
        std::shared_ptr<BaseNode>& node = standIns[key];
        if (!node)
            node = create(scratch, kinds[i], parsed.nodes[i], ImVec2(0, 0));
        return node.get();
    };
    PinFinder pins;
    std::map<std::pair<Pin*, Pin*>, bool> allowed;
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    edges.reserve(parsed.links.size());
    std::string refusal;  // the first link that fails by its pins, if any
    auto refused = [&](size_t i) {
        const LinkRecord& l = parsed.links[i];
        const NodeRecord& from = parsed.nodes[placeOf.find(l.fromId)];
        const NodeRecord& to = parsed.nodes[placeOf.find(l.toId)];
        return "link " + std::to_string(i + 1) + " of \"links\": the link rules refuse a link from " + describe(from) +
               " \"" + l.fromPin + "\" to " + describe(to) + " \"" + l.toPin + "\"";
    };
    for (size_t i = 0; i < parsed.links.size() && refusal.empty(); ++i)
    {
        const LinkRecord& l = parsed.links[i];
        auto where = [i] { return "link " + std::to_string(i + 1) + " of \"links\": "; };  // made only for a refusal
        const size_t from = placeOf.find(l.fromId), to = placeOf.find(l.toId);
        BaseNode* a = standIn(from, 0);
        BaseNode* b = from == to ? a : standIn(to, 1);
        Pin* out = pins.find(a->outs(), l.fromPin);
        Pin* in = out ? pins.find(b->ins(), l.toPin) : nullptr;
        if (!out)
            refusal = where() + describe(parsed.nodes[from]) + " has no output pin \"" + l.fromPin + "\"";
        else if (!in)
            refusal = where() + describe(parsed.nodes[to]) + " has no input pin \"" + l.toPin + "\"";
        else
        {
            const auto [it, fresh] = allowed.try_emplace({out, in}, false);
            if (fresh)
            {
                it->second = scratch.link(out, in);
                scratch.unlink(in);
            }
            if (!it->second)
                refusal = refused(i);
        }
        if (refusal.empty())
            edges.emplace_back((uint32_t)from, (uint32_t)to);
    }
    // A link that closes a cycle is refused where it stands, before any later refusal.
    const size_t cycle = NodeGraph::firstEdgeClosingACycle(parsed.nodes.size(), edges);
    if (cycle < edges.size())
        return fail(error, refused(cycle));
    if (!refusal.empty())
        return fail(error, refusal);
    *g = std::move(parsed);
    return true;
}

//-----------------------------------------------------------------------------
// Document: files
//-----------------------------------------------------------------------------

bool Document::open(const std::string& path, std::string* error)
{
    return openFile(path, error, graphfile::InvalidText::Refuse);
}

bool Document::openFile(const std::string& path, std::string* error, graphfile::InvalidText invalid)
{
    std::string text, why;
    Graph g;
    if (!readSmallFile(path, graphfile::kMaxFileBytes, text, error))
        return false;
    if (!read(text, folderOf(path), &g, &why, invalid))
        return fail(error, core::printableText(path) + ": " + why);
    std::vector<int64_t> fileIds;
    fileIds.reserve(g.nodes.size());
    for (const NodeRecord& r : g.nodes)
        fileIds.push_back(r.id);
    removeAll();
    build(g, ImVec2(0, 0));
    // The graph was empty: the document's nodes are the file's, in its order.
    for (size_t i = 0; i < m_nodes.size() && i < fileIds.size(); ++i)
        m_nodes[i].fileId = fileIds[i];
    m_extra = g.extra;
    m_editor.context().setView(g.hasView ? g.zoom : 1.0f, g.hasView ? g.scroll : ImVec2(0, 0));
    m_path = absolutePath(path);
    m_lastPaste.clear();
    resetHistory();
    return true;
}

bool Document::writeText(const std::string& baseFolder, bool recoveryCopy, std::string* text, std::string* error) const
{
    Graph g = capture();
    if (recoveryCopy && !m_path.empty())
        g.extra[kRecoveryOf] = core::validUtf8(m_path) ? Json(m_path) : Json{{"escaped", core::printableText(m_path)}};
    // A recovery copy must be written whatever the graph holds; a file or the clipboard refuses
    // what JSON cannot hold, and says so.
    return graphfile::write(g, baseFolder, text, error,
                            recoveryCopy ? graphfile::InvalidText::Escape : graphfile::InvalidText::Refuse);
}

bool Document::save(const std::string& path, std::string* error)
{
    std::string text, why;
    if (!writeText(folderOf(path), false, &text, &why))
        return fail(error, "cannot save " + core::printableText(path) + ": " + why);
    if (!core::writeFileAtomically(path, text, &why))
        return fail(error, core::printableText(why));
    m_path = absolutePath(path);
    m_savedIndex = m_index;
    return true;
}

bool Document::saveCopy(const std::string& path, std::string* error) const
{
    std::string text, why;
    if (!writeText("", true, &text, &why))
        return fail(error, "cannot save " + core::printableText(path) + ": " + why);
    if (!core::writeFileAtomically(path, text, &why))
        return fail(error, core::printableText(why));
    return true;
}

bool Document::openRecovery(const std::string& path, std::string* error)
{
    if (!openFile(path, error, graphfile::InvalidText::Escape))
        return false;
    const std::string original = recoveredPath(m_extra);
    if (m_extra.contains(kRecoveryOf))
    {
        m_extra.erase(kRecoveryOf);
        resetHistory();
    }
    m_path = original;
    m_savedIndex = -1;  // never saved as it stands
    return true;
}

std::string Document::recoveryOf(const std::string& copyFile)
{
    // Only the one member is made a DOM value: the copy of a large graph is read in passing.
    std::string text;
    JsonTree tree;
    if (!readSmallFile(copyFile, graphfile::kMaxFileBytes, text, nullptr) || !tree.read(text, 128, nullptr) ||
        tree.type(tree.root()) != JsonTree::Type::Object)
        return std::string();
    Json members = Json::object();
    if (const JsonTree::Ref at = tree.find(tree.root(), kRecoveryOf); at != JsonTree::kNone)
        members[kRecoveryOf] = tree.orderedJson(at);
    return recoveredPath(members);
}

void Document::clear()
{
    removeAll();
    m_extra = Json::object();
    m_editor.context().setView(1.0f, ImVec2(0, 0));
    m_path.clear();
    m_lastPaste.clear();
    resetHistory();
}

std::string Document::windowTitle() const
{
    std::string name = "Untitled";
    if (!m_path.empty())
    {
        const size_t slash = m_path.find_last_of('/');
        name = core::printableText(slash == std::string::npos ? m_path : m_path.substr(slash + 1));
    }
    return (modified() ? "*" : "") + name + " \xE2\x80\x94 Varn Node";
}

int64_t Document::fileId(const BaseNode& node) const
{
    const Tracked* t = tracked(&node);
    return t ? t->fileId : 0;
}

BaseNode* Document::nodeByFileId(int64_t id) const
{
    sync();
    for (const Tracked& t : m_nodes)
        if (t.fileId == id && id > 0)
            return t.node.lock().get();
    return nullptr;
}

//-----------------------------------------------------------------------------
// Document: history
//-----------------------------------------------------------------------------

void Document::resetHistory()
{
    m_history.clear();
    m_index = -1;
    pushStep();
    m_savedIndex = 0;
}

bool Document::same(const Step& a, const Step& b)
{
    if (a.nodes.size() != b.nodes.size() || a.extra != b.extra || (a.links != b.links && *a.links != *b.links))
        return false;
    for (size_t i = 0; i < a.nodes.size(); ++i)
        if (a.nodes[i] != b.nodes[i] && *a.nodes[i] != *b.nodes[i])
            return false;
    return true;
}

Graph Document::graphOf(const Step& step)
{
    Graph g;
    g.nodes.reserve(step.nodes.size());
    for (const std::shared_ptr<const NodeRecord>& r : step.nodes)
        g.nodes.push_back(*r);
    g.links = *step.links;
    g.extra = step.extra;
    return g;
}

void Document::pushStep()
{
    pushStep(captureStep());
}

void Document::pushStep(Step&& state)
{
    Step step;
    const Step* previous = m_index >= 0 ? &m_history[size_t(m_index)] : nullptr;
    // The previous step's record of each node: steps keep the document's order, so the next one
    // in it is tried first; an index is made only when that fails (nodes added or reordered).
    std::unordered_map<int64_t, size_t> before;
    size_t next = 0;
    auto recordBefore = [&](int64_t id) -> const std::shared_ptr<const NodeRecord>* {
        if (!previous)
            return nullptr;
        const auto& old = previous->nodes;
        if (next < old.size() && old[next]->id == id)
            return &old[next++];
        if (before.empty())
            for (size_t i = 0; i < old.size(); ++i)
                before.emplace(old[i]->id, i);
        const auto it = before.find(id);
        if (it == before.end())
            return nullptr;
        next = it->second + 1;
        return &old[it->second];
    };
    step.nodes.reserve(state.nodes.size());
    for (std::shared_ptr<const NodeRecord>& r : state.nodes)
    {
        const std::shared_ptr<const NodeRecord>* old = recordBefore(r->id);
        if (old && (*old == r || **old == *r))
            step.nodes.push_back(*old);
        else
            step.nodes.push_back(std::move(r));
    }
    const bool sameLinks = previous && (previous->links == state.links || *previous->links == *state.links);
    if (sameLinks && m_linkRecords == state.links)
        m_linkRecords = previous->links;  // one copy of equal links
    step.links = sameLinks ? previous->links : std::move(state.links);
    step.extra = std::move(state.extra);
    for (Tracked& t : m_nodes)
    {
        t.seenRetained = nullptr;
        if (const nodes::Kind* kind = t.kind; kind && kind->retain && !t.node.expired())
            if (std::shared_ptr<const void> keep = kind->retain(*t.raw))
            {
                t.seenRetained = keep.get();
                step.keepAlive.push_back({std::move(keep), kind});
            }
    }

    m_history.resize(size_t(m_index + 1));  // a new change drops the redo steps
    if (m_savedIndex > m_index)
        m_savedIndex = -1;
    m_history.push_back(std::move(step));
    ++m_index;
    while ((int)m_history.size() > kMaxSteps + 1)
    {
        m_history.erase(m_history.begin());
        --m_index;
        m_savedIndex = m_savedIndex > 0 ? m_savedIndex - 1 : -1;
    }
    if (!m_restepping)
        trimHistory();
    markSeen();
}

bool Document::changedSinceSeen() const
{
    if (m_editor.revision() != m_seenRevision || m_editor.nodes().size() != m_nodes.size())
        return true;
    for (const Tracked& t : m_nodes)
    {
        if (t.node.expired() || !t.seen || t.raw->pos().x != t.seenPos.x || t.raw->pos().y != t.seenPos.y)
            return true;
        if (const nodes::Kind* kind = t.kind)
            if (!kind->signature || kind->signature(*t.raw) != t.seenSignature)
                return true;
    }
    return false;
}

void Document::markSeen()
{
    for (Tracked& t : m_nodes)
        if (!t.node.expired())
        {
            const nodes::Kind* kind = t.kind;
            t.seenPos = t.raw->pos();
            t.seenSignature = kind && kind->signature ? kind->signature(*t.raw) : 0;
            t.seen = true;
        }
    m_seenRevision = m_editor.revision();
}

bool Document::busy() const
{
    return m_editor.interacting() || m_editor.widgetActive() || (m_gestureUnderWay && m_gestureUnderWay());
}

void Document::retainForCurrentStep()
{
    Step& step = m_history[size_t(m_index)];
    for (Tracked& t : m_nodes)
        if (const nodes::Kind* kind = t.kind; kind && kind->retain && !t.node.expired())
        {
            std::shared_ptr<const void> keep = kind->retain(*t.raw);
            if (keep && keep.get() != t.seenRetained)
            {
                t.seenRetained = keep.get();
                step.keepAlive.push_back({std::move(keep), kind});
            }
        }
}

void Document::afterFrame()
{
    retainForCurrentStep();
    if (busy() || !changedSinceSeen())
        return;
    Step now = captureStep();
    if (!same(now, m_history[size_t(m_index)]))
        pushStep(std::move(now));
    else
        markSeen();
}

bool Document::undo()
{
    if (!canUndo())
        return false;
    --m_index;
    apply(graphOf(m_history[size_t(m_index)]));
    restep();
    return true;
}

bool Document::redo()
{
    if (!canRedo())
        return false;
    ++m_index;
    apply(graphOf(m_history[size_t(m_index)]));
    restep();
    return true;
}

void Document::restep()
{
    // The step becomes what the editor now holds (equal content, with handles of the remade nodes).
    std::vector<Step> later(std::make_move_iterator(m_history.begin() + m_index + 1),
                            std::make_move_iterator(m_history.end()));
    const int saved = m_savedIndex;
    // What the step kept alive stays with it: the remade nodes have not asked for it yet.
    std::vector<Kept> kept = std::move(m_history[size_t(m_index)].keepAlive);
    m_history.resize(size_t(m_index));
    --m_index;
    m_restepping = true;
    pushStep(captureStep());
    m_restepping = false;
    std::vector<Kept>& keep = m_history[size_t(m_index)].keepAlive;
    keep.insert(keep.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    for (Step& s : later)
        m_history.push_back(std::move(s));
    m_savedIndex = saved;
    trimHistory();
}

size_t Document::defaultHistoryBudget()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    const size_t gib = size_t(1) << 30;
    if (pages <= 0 || pageSize <= 0)
        return gib;
    return std::min(gib, size_t(pages) / 8 * size_t(pageSize));
}

void Document::setHistoryBudget(size_t bytes)
{
    m_historyBudget = bytes;
    trimHistory();
}

void Document::trimHistory()
{
    if (m_history.empty())
        return;
    // What the present step holds its nodes hold anyway: it costs the history nothing.
    std::unordered_set<const void*> present, counted;
    for (const Kept& k : m_history[size_t(m_index)].keepAlive)
        present.insert(k.handle.get());
    size_t held = 0;
    // The steps an undo or redo reaches soonest keep their images first.
    const int n = (int)m_history.size();
    for (int d = 1; d < n; ++d)
        for (const int i : {m_index - d, m_index + d})
        {
            if (i < 0 || i >= n)
                continue;
            std::vector<Kept>& keep = m_history[size_t(i)].keepAlive;
            keep.erase(std::remove_if(keep.begin(), keep.end(),
                                      [&](const Kept& k) {
                                          const void* h = k.handle.get();
                                          if (present.count(h) || counted.count(h))
                                              return false;
                                          const size_t bytes = k.kind && k.kind->retainedBytes ? k.kind->retainedBytes(h) : 0;
                                          if (held + bytes > m_historyBudget)
                                              return true;  // let go: going back there decodes again
                                          held += bytes;
                                          counted.insert(h);
                                          return false;
                                      }),
                       keep.end());
        }
    m_historyBytes = held;
}

//-----------------------------------------------------------------------------
// Document: commands
//-----------------------------------------------------------------------------

BaseNode* Document::addNode(const std::string& kindId, const ImVec2& gridPos, Pin* linkWith)
{
    const nodes::Kind* kind = nodes::findKind(kindId);
    if (!kind)
        return nullptr;
    sync();
    const std::shared_ptr<BaseNode> node = kind->create(m_editor, gridPos);
    if (linkWith && linkWith->type() == NodeGraph::PinType_Output)
    {
        for (const std::shared_ptr<Pin>& in : node->ins())
            if (m_editor.link(linkWith, in.get()))
                break;
    }
    else if (linkWith && !node->outs().empty())
    {
        m_editor.unlink(linkWith);
        for (const std::shared_ptr<Pin>& out : node->outs())
            if (m_editor.link(out.get(), linkWith))
                break;
    }
    sync();
    pushStep();
    return node.get();
}

void Document::selectOnly(const std::vector<BaseNode*>& nodes)
{
    m_editor.clearSelection();
    for (BaseNode* node : nodes)
        node->setSelected(true);
}

void Document::selectAll()
{
    for (const auto& entry : m_editor.nodes())
        entry.second->setSelected(true);
}

bool Document::copySelection(std::string* out, std::string* error) const
{
    Graph g = capture();
    std::set<int64_t> chosen;
    for (const Tracked& t : m_nodes)
        if (const std::shared_ptr<BaseNode> node = t.node.lock())
            if (node->selected())
                chosen.insert(t.key);
    std::vector<NodeRecord> nodes;
    for (const NodeRecord& r : g.nodes)
        if (chosen.count(r.id))
            nodes.push_back(r);
    std::vector<LinkRecord> links;
    for (const LinkRecord& l : g.links)
        if (chosen.count(l.fromId) && chosen.count(l.toId))
            links.push_back(l);
    g.nodes = std::move(nodes);
    g.links = std::move(links);
    g.extra = Json::object();
    std::string text;
    if (!graphfile::write(g, "", &text, error))
        return false;
    *out = std::move(text);
    return true;
}

bool Document::paste(const std::string& text, const ImVec2& gridPos, std::string* error)
{
    Graph g;
    if (!read(text, "", &g, error))
        return false;
    if (g.nodes.empty())
        return fail(error, "the graph holds no node");
    m_pasteRepeat = text == m_lastPaste ? m_pasteRepeat + 1 : 0;
    m_lastPaste = text;
    ImVec2 topLeft = g.nodes[0].pos;
    for (const NodeRecord& r : g.nodes)
        topLeft = ImVec2(std::min(topLeft.x, r.pos.x), std::min(topLeft.y, r.pos.y));
    const double repeat = double(kPasteStep) * m_pasteRepeat;
    sync();
    selectOnly(build(g, offsetWithinGrid(g, double(gridPos.x) + repeat - topLeft.x, double(gridPos.y) + repeat - topLeft.y)));
    pushStep();
    return true;
}

bool Document::cutSelection(std::string* text, std::string* error)
{
    if (!copySelection(text, error))
        return false;
    deleteSelection();
    return true;
}

bool Document::duplicateSelection(std::string* error)
{
    Graph g;
    std::string text;
    if (!copySelection(&text, error) || !read(text, "", &g, error))
        return false;
    if (g.nodes.empty())
        return true;
    sync();
    selectOnly(build(g, offsetWithinGrid(g, kPasteStep, kPasteStep)));
    pushStep();
    return true;
}

void Document::deleteSelection()
{
    std::vector<uint64_t> doomed;
    for (const auto& entry : m_editor.nodes())
        if (entry.second->selected())
            doomed.push_back(entry.first);
    if (doomed.empty())
        return;
    m_editor.removeNodes(doomed);
    sync();
    pushStep();
}

std::vector<BaseNode*> Document::addNodes(const std::string& kindId, const std::vector<ImVec2>& gridPos,
                                          const std::function<void(BaseNode&, size_t)>& setUp)
{
    std::vector<BaseNode*> made;
    const nodes::Kind* kind = nodes::findKind(kindId);
    if (!kind || gridPos.empty())
        return made;
    sync();
    for (size_t i = 0; i < gridPos.size(); ++i)
    {
        const std::shared_ptr<BaseNode> node = kind->create(m_editor, gridPos[i]);
        if (setUp)
            setUp(*node, i);
        made.push_back(node.get());
    }
    sync();
    pushStep();
    return made;
}

//-----------------------------------------------------------------------------
// Placement
//-----------------------------------------------------------------------------

ImVec2 placeNewNode(const NodeGraph::NodeEditor& editor)
{
    // A header is about 20 units tall at the default font; a node not drawn yet has no size.
    constexpr float kHeader = 20.0f;
    const ImVec2 corner = ImVec2(0, 0) - editor.context().scroll();
    ImVec2 spot = snapped(corner + ImVec2(10.0f, 10.0f));
    auto taken = [&](ImVec2 p) {
        for (const auto& entry : editor.nodes())
        {
            const BaseNode& n = *entry.second;
            const ImVec4& pad = n.style() ? n.style()->padding : ImVec4(0, 0, 0, 0);
            if (p.x >= n.pos().x - pad.x && p.x <= n.pos().x + n.size().x + pad.z && p.y >= n.pos().y - pad.y &&
                p.y < n.pos().y + kHeader)
                return true;
        }
        return false;
    };
    for (int i = 0; i < 100000 && taken(spot); ++i)
        spot.y += 20.0f;
    return spot;
}

} // namespace app
