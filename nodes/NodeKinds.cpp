/*
 * Builds one table of node kinds on first use and answers the lookups at the bottom from it. A
 * kind whose node class keeps its own members supplies a pair of functions that copy values into
 * and out of core::Params; a declared kind without such a class gets an OperationNode, which holds
 * the Params itself. The JSON, checking, hashing and path entries are derived from that pair. The
 * callbacks cast the node without checking it, so a record must only be used with nodes of its own
 * kind, which kindOf() finds.
 */
#include "nodes/NodeKinds.h"

#include <climits>
#include <string_view>
#include <unordered_map>
#include <typeindex>
#include <utility>

#include "core/Kinds.h"
#include "nodes/Contrast.h"
#include "nodes/Exposure.h"
#include "nodes/LoadImage.h"
#include "nodes/OperationNode.h"
#include "nodes/ParamsJson.h"
#include "nodes/PreviewImage.h"
#include "nodes/SaveImage.h"
#include "nodes/SimpleBrightness.h"

namespace nodes
{

namespace
{
using nlohmann::json;

// Values by name, for the classes that keep their own members. A name the declaration lacks is
// skipped: the class keeps what it has.
const core::ParamValue* valueOf(const core::Params& p, const char* name)
{
    const int i = p.kind ? p.kind->paramIndex(name) : -1;
    // The pointer leads into p.values, so it is good only while p lives and its list is not
    // resized.
    return i < 0 || size_t(i) >= p.values.size() ? nullptr : &p.values[size_t(i)];
}

void setValue(core::Params& p, const char* name, core::ParamValue v)
{
    const int i = p.kind ? p.kind->paramIndex(name) : -1;
    // index() is the alternative the variant holds: a value of another type than the slot's is
    // dropped, so a slot keeps its declared type. This is why the callers widen an int to int64_t
    // first.
    if (i >= 0 && size_t(i) < p.values.size() && p.values[size_t(i)].index() == v.index())
        p.values[size_t(i)] = std::move(v);
}

const std::string* textOf(const core::Params& p, const char* name)
{
    const core::ParamValue* v = valueOf(p, name);
    return v ? std::get_if<std::string>(v) : nullptr;
}

const int64_t* intOf(const core::Params& p, const char* name)
{
    const core::ParamValue* v = valueOf(p, name);
    return v ? std::get_if<int64_t>(v) : nullptr;
}

// Saturates instead of wrapping: with a 32-bit int, 3000000000 becomes 2147483647.
int clampedInt(int64_t v)
{
    return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : int(v);
}

// Everything the graph file needs, from params and setParams.
void deriveJson(Kind& k)
{
    // The lambdas below capture copies, not k, because k is moved into the registry later. So
    // decl, params and setParams must be set before this call; replacing them afterwards would not
    // reach the derived entries.
    const core::KindDecl* decl = k.decl;
    auto params = k.params;
    auto setParams = k.setParams;
    k.saveParams = [params](const NodeGraph::BaseNode& n) { return paramsToJson(params(n)); };
    k.checkParams = [decl](const nlohmann::ordered_json& p, std::string* error) {
        return paramsFromJson(*decl, p, nullptr, nullptr, error);
    };
    k.applyParams = [decl, setParams](NodeGraph::BaseNode& n, const nlohmann::ordered_json& p) {
        core::Params values;
        // Values that do not parse leave the node as it was.
        if (paramsFromJson(*decl, p, &values, nullptr, nullptr))
            setParams(n, values);
    };
    k.signature = [params](const NodeGraph::BaseNode& n) { return params(n).hash(); };
    for (const core::ParamDecl& d : decl->params)
        if (d.isPath)
            k.pathParams.push_back(d.name);
}

template <class Node>
Kind ownKind(const char* id, const char* label, std::function<void(const Node&, core::Params&)> get,
             std::function<void(Node&, const core::Params&)> set)
{
    Kind k;
    k.id = id;
    k.label = label;
    // The id must be a declared one, as the result is dereferenced on the next line.
    k.decl = core::findKind(id);
    k.category = k.decl->category;
    k.topLevel = true;
    k.create = [](NodeGraph::NodeEditor& editor, const ImVec2& pos) -> std::shared_ptr<NodeGraph::BaseNode> {
        return editor.addNode<Node>(pos);
    };
    const core::KindDecl* decl = k.decl;
    k.params = [decl, get](const NodeGraph::BaseNode& n) {
        // Starting from the defaults gives setValue() a slot of the right type to fill; a
        // parameter that get leaves out shows its default.
        core::Params p = core::defaultParams(*decl);
        if (get)
            get(static_cast<const Node&>(n), p);
        return p;
    };
    k.setParams = [set](NodeGraph::BaseNode& n, const core::Params& p) {
        if (set)
            set(static_cast<Node&>(n), p);
    };
    deriveJson(k);
    return k;
}

// The three adjustments: one integer "value" (any int; a typed entry may leave the slider's range).
template <class Node>
Kind adjustment(const char* id, const char* label)
{
    Kind k = ownKind<Node>(
        id, label, [](const Node& n, core::Params& p) { setValue(p, "value", int64_t(n.value())); },
        [](Node& n, const core::Params& p) {
            // Both sides are compared after clamping, so a node already at INT_MAX is not set
            // again for a larger stored value.
            if (const int64_t* v = intOf(p, "value"); v && n.value() != clampedInt(*v))
                n.setValue(clampedInt(*v));
        });
    // The one value, without making the parameters: each step of a large graph asks every node.
    // Multiplying by an odd number gives each int its own signature.
    k.signature = [](const NodeGraph::BaseNode& n) {
        // Going through uint32_t keeps a negative value from being sign-extended: -1 is multiplied
        // as 4294967295. This must replace the signature after ownKind(), which installs the
        // general one.
        return uint64_t(uint32_t(static_cast<const Node&>(n).value())) * 0x9E3779B97F4A7C15ull;
    };
    return k;
}

Kind loadImage()
{
    Kind k = ownKind<LoadImage>(
        "load-image", "Load image", [](const LoadImage& n, core::Params& p) { setValue(p, "path", n.path()); },
        [](LoadImage& n, const core::Params& p) {
            if (const std::string* path = textOf(p, "path"); path && n.path() != *path)
                n.setPath(*path);
        });
    k.retain = [](const NodeGraph::BaseNode& n) -> std::shared_ptr<const void> {
        return static_cast<const LoadImage&>(n).retainImage();
    };
    k.retainedBytes = [](const void* handle) -> size_t {
        const auto* decode = static_cast<const core::DecodedImage*>(handle);
        // Four bytes a pixel, widened before multiplying so that the product is not computed in
        // int: 4000 by 3000 gives 48000000. The handle must be one that retain gave, and not null.
        return decode->ready() && decode->pixels() ? size_t(decode->width()) * size_t(decode->height()) * 4 : 0;
    };
    return k;
}

Kind saveImage()
{
    return ownKind<SaveImage>(
        "save-image", "Save image",
        [](const SaveImage& n, core::Params& p) { p = n.params(); },
        [](SaveImage& n, const core::Params& p) {
            if (!(n.params() == p))
                n.setParams(p);
        });
}

// A declared kind without a class of its own: an OperationNode holds its values.
Kind operation(const core::KindDecl& decl)
{
    Kind k;
    k.id = decl.id;
    k.label = decl.label;
    k.category = decl.category;
    k.decl = &decl;
    // Captures the declaration itself, not a copy, so it must outlive the registry and the nodes
    // made from it.
    k.create = [&decl](NodeGraph::NodeEditor& editor, const ImVec2& pos) -> std::shared_ptr<NodeGraph::BaseNode> {
        return editor.addNode<OperationNode>(pos, decl);
    };
    k.params = [](const NodeGraph::BaseNode& n) { return static_cast<const OperationNode&>(n).params(); };
    k.setParams = [](NodeGraph::BaseNode& n, const core::Params& p) {
        OperationNode& node = static_cast<OperationNode&>(n);
        if (!(node.params() == p))
            node.setParams(p);
    };
    deriveJson(k);
    // Cheaper than a copy of the values every frame.
    k.signature = [](const NodeGraph::BaseNode& n) { return static_cast<const OperationNode&>(n).params().hash(); };
    return k;
}

// kinds and types run in parallel: add() appends to both, so one index means the same kind in
// each.
struct Registry
{
    std::vector<Kind> kinds;
    std::vector<std::type_index> types;  // the node class of each kind, for kindOf()
    std::unordered_map<std::string_view, const Kind*> byId;  // a graph asks once per node

    template <class Node>
    void add(Kind kind)
    {
        kinds.push_back(std::move(kind));
        types.emplace_back(typeid(Node));
    }
};

const Registry& registry()
{
    static const Registry r = [] {
        Registry reg;
        reg.add<LoadImage>(loadImage());
        reg.add<PreviewImage>(ownKind<PreviewImage>("preview", "Preview", nullptr, nullptr));
        reg.add<SimpleBrightness>(adjustment<SimpleBrightness>("brightness", "Simple Brightness"));
        reg.add<Contrast>(adjustment<Contrast>("contrast", "Contrast"));
        reg.add<Exposure>(adjustment<Exposure>("exposure", "Exposure"));
        reg.add<SaveImage>(saveImage());
        // Taken before the declared kinds are appended, so the loop below compares only against
        // kinds with a class. "brightness", for instance, is found there and gets no second entry.
        const size_t own = reg.kinds.size();
        for (const core::KindDecl* decl : core::allKinds())
        {
            bool hasClass = false;
            for (size_t i = 0; i < own; ++i)
                hasClass = hasClass || std::string(reg.kinds[i].id) == decl->id;
            if (!hasClass)
                reg.add<OperationNode>(operation(*decl));
        }
        // Filled only after the last add(), since a growing vector moves its elements and would
        // leave these pointers dangling.
        for (const Kind& k : reg.kinds)
            reg.byId.emplace(k.id, &k);  // the first of an id, as a search in order finds it
        // Returning moves or elides reg, so the vector keeps its buffer and the pointers in byId
        // stay valid; a copy would break them.
        return reg;
    }();
    return r;
}
} // namespace

const std::vector<Kind>& allKinds()
{
    return registry().kinds;
}

const Kind* findKind(const std::string& id)
{
    const Registry& r = registry();
    const auto it = r.byId.find(std::string_view(id));
    return it == r.byId.end() ? nullptr : it->second;
}

const Kind* kindOf(const NodeGraph::BaseNode& node)
{
    const Registry& r = registry();
    // One class serves many kinds here, so the type cannot tell them apart; the address of the
    // declaration does.
    if (const auto* op = dynamic_cast<const OperationNode*>(&node))
    {
        for (const Kind& k : r.kinds)
            if (k.decl == &op->kind())
                return &k;
        return nullptr;
    }
    // typeid gives the exact class of the object, so a class derived from a registered one is not
    // matched and yields nullptr.
    const std::type_index type(typeid(node));
    for (size_t i = 0; i < r.types.size(); ++i)
        if (r.types[i] == type)
            return &r.kinds[i];
    return nullptr;
}

} // namespace nodes
