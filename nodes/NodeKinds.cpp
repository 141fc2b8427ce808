#include "nodes/NodeKinds.h"

#include <climits>
#include <typeindex>
#include <utility>

#include "nodes/Contrast.h"
#include "nodes/Exposure.h"
#include "nodes/LoadImage.h"
#include "nodes/PreviewImage.h"
#include "nodes/SaveImage.h"
#include "nodes/SimpleBrightness.h"

namespace nodes
{

namespace
{
using nlohmann::json;

// Parameter checks shared by the kinds; each names the parameter in its reason.
bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

bool checkObject(const json& params, std::string* error)
{
    return params.is_object() || fail(error, "\"params\" must be an object");
}

bool checkInt(const json& params, const char* name, long long lo, long long hi, std::string* error)
{
    const auto it = params.find(name);
    if (it == params.end())
        return fail(error, std::string("parameter \"") + name + "\" is missing");
    if (!it->is_number_integer())
        return fail(error, std::string("parameter \"") + name + "\" must be an integer");
    bool inRange = false;
    if (it->is_number_unsigned())
    {
        const unsigned long long u = it->get<unsigned long long>();
        inRange = u <= (unsigned long long)hi && (lo <= 0 || u >= (unsigned long long)lo);
    }
    else
    {
        const long long v = it->get<long long>();
        inRange = v >= lo && v <= hi;
    }
    if (!inRange)
        return fail(error, std::string("parameter \"") + name + "\" is out of range (" + std::to_string(lo) +
                               " to " + std::to_string(hi) + ")");
    return true;
}

bool checkString(const json& params, const char* name, std::string* error)
{
    const auto it = params.find(name);
    if (it == params.end())
        return fail(error, std::string("parameter \"") + name + "\" is missing");
    return it->is_string() || fail(error, std::string("parameter \"") + name + "\" must be a string");
}

template <class Node>
Kind makeKind(const char* id, const char* label)
{
    Kind k{};
    k.id = id;
    k.label = label;
    k.create = [](NodeGraph::NodeEditor& editor, const ImVec2& pos) -> std::shared_ptr<NodeGraph::BaseNode> {
        return editor.addNode<Node>(pos);
    };
    k.saveParams = [](const NodeGraph::BaseNode&) { return json::object(); };
    k.checkParams = [](const json& params, std::string* error) { return checkObject(params, error); };
    k.applyParams = [](NodeGraph::BaseNode&, const json&) {};
    k.signature = [](const NodeGraph::BaseNode&) { return uint64_t(0); };
    return k;
}

// The three adjustments: one integer "value", any int (a typed entry may leave the slider's range).
template <class Node>
Kind adjustment(const char* id, const char* label)
{
    Kind k = makeKind<Node>(id, label);
    k.saveParams = [](const NodeGraph::BaseNode& n) { return json{{"value", static_cast<const Node&>(n).value()}}; };
    k.checkParams = [](const json& params, std::string* error) {
        return checkObject(params, error) && checkInt(params, "value", INT_MIN, INT_MAX, error);
    };
    k.applyParams = [](NodeGraph::BaseNode& n, const json& params) {
        Node& node = static_cast<Node&>(n);
        const int value = params.at("value").get<int>();
        if (node.value() != value)
            node.setValue(value);
    };
    k.signature = [](const NodeGraph::BaseNode& n) { return uint64_t(uint32_t(static_cast<const Node&>(n).value())); };
    return k;
}

Kind loadImage()
{
    Kind k = makeKind<LoadImage>("load-image", "Load image");
    k.saveParams = [](const NodeGraph::BaseNode& n) { return json{{"path", static_cast<const LoadImage&>(n).path()}}; };
    k.checkParams = [](const json& params, std::string* error) {
        return checkObject(params, error) && checkString(params, "path", error);
    };
    k.applyParams = [](NodeGraph::BaseNode& n, const json& params) {
        LoadImage& node = static_cast<LoadImage&>(n);
        const std::string& path = params.at("path").get_ref<const std::string&>();
        if (node.path() != path)
            node.setPath(path);
    };
    k.signature = [](const NodeGraph::BaseNode& n) {
        return uint64_t(std::hash<std::string>{}(static_cast<const LoadImage&>(n).path()));
    };
    k.retain = [](const NodeGraph::BaseNode& n) -> std::shared_ptr<const void> {
        return static_cast<const LoadImage&>(n).retainImage();
    };
    k.pathParams = {"path"};
    return k;
}

Kind saveImage()
{
    Kind k = makeKind<SaveImage>("save-image", "Save image");
    k.saveParams = [](const NodeGraph::BaseNode& n) {
        const SaveImage& node = static_cast<const SaveImage&>(n);
        return json{{"path", node.path()}, {"quality", node.quality()}};
    };
    k.checkParams = [](const json& params, std::string* error) {
        return checkObject(params, error) && checkString(params, "path", error) &&
               checkInt(params, "quality", 1, 100, error);
    };
    k.applyParams = [](NodeGraph::BaseNode& n, const json& params) {
        SaveImage& node = static_cast<SaveImage&>(n);
        const std::string& path = params.at("path").get_ref<const std::string&>();
        if (node.path() != path)
            node.setPath(path);
        const int quality = params.at("quality").get<int>();
        if (node.quality() != quality)
            node.setQuality(quality);
    };
    k.signature = [](const NodeGraph::BaseNode& n) {
        const SaveImage& node = static_cast<const SaveImage&>(n);
        return uint64_t(std::hash<std::string>{}(node.path())) * 131 + uint64_t(uint32_t(node.quality()));
    };
    k.pathParams = {"path"};
    return k;
}

struct Registry
{
    std::vector<Kind> kinds;
    std::vector<std::type_index> types;  // the node class of each kind, for kindOf()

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
        reg.add<PreviewImage>(makeKind<PreviewImage>("preview", "Preview"));
        reg.add<SimpleBrightness>(adjustment<SimpleBrightness>("brightness", "Simple Brightness"));
        reg.add<Contrast>(adjustment<Contrast>("contrast", "Contrast"));
        reg.add<Exposure>(adjustment<Exposure>("exposure", "Exposure"));
        reg.add<SaveImage>(saveImage());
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
    for (const Kind& k : registry().kinds)
        if (id == k.id)
            return &k;
    return nullptr;
}

const Kind* kindOf(const NodeGraph::BaseNode& node)
{
    const Registry& r = registry();
    const std::type_index type(typeid(node));
    for (size_t i = 0; i < r.types.size(); ++i)
        if (r.types[i] == type)
            return &r.kinds[i];
    return nullptr;
}

} // namespace nodes
