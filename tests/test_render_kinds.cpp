// Every declared kind through --render: a graph file of Load Image nodes, the kind and a Save
// Image (PNG) per output, once with every parameter of the kind given and once with none (the
// declared defaults). Each written file must hold the kind's own result on the same input.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "core/ImageFile.h"
#include "core/Kinds.h"
#include "document_support.h"
#include "image_files.h"
#include "nodes/ParamsJson.h"
#include "param_values.h"
#include "render_support.h"

using doctest::TempFolder;
using json = nlohmann::json;

namespace
{

constexpr int kW = 23, kH = 17;

// A valid value other than the default that keeps the work small: lengths and sizes of a few
// pixels, numbers a quarter of the way from the default to an end of the range.
json givenValue(const core::ParamDecl& d)
{
    switch (d.type)
    {
    case core::ParamType::Int:
        if (d.max - d.min > 1000)
        {
            const int64_t def = std::get<int64_t>(d.defaultValue);
            const int64_t v = std::clamp<int64_t>(7, int64_t(std::max(d.min, -9e18)), int64_t(std::min(d.max, 9e18)));
            return v != def ? v : v + 2;
        }
        return support::otherValue(d);
    case core::ParamType::Float:
    {
        const double def = std::get<double>(d.defaultValue);
        return def != d.max ? def + (d.max - def) / 4 : def - (def - d.min) / 4;
    }
    case core::ParamType::Color:
        return d.colorChannels == 4 ? json::array({200, 150, 100, 180}) : json::array({200, 150, 100});
    default:
        return support::otherValue(d);
    }
}

json givenParams(const core::KindDecl& kind)
{
    json p = json::object();
    for (const core::ParamDecl& d : kind.params)
        p[d.name] = givenValue(d);
    return p;
}

core::ImagePtr decoded(const std::string& path)
{
    core::Decoded d = core::load(path.c_str());
    if (!d.pixels)
        return nullptr;
    return core::adoptImage(d.width, d.height, d.pixels, core::release);
}

// The graph: node 10 + k a Load Image of input k, node 1 the kind, node 20 + k a Save Image of
// output k into out-k.png, and a Preview on output 0 (--render leaves displays alone).
std::string graphOf(const core::KindDecl& kind, const json& params, const std::vector<std::string>& inputs)
{
    json nodes = json::array(), links = json::array();
    for (size_t k = 0; k < kind.inputs.size(); ++k)
    {
        nodes.push_back({{"id", 10 + k}, {"kind", "load-image"}, {"pos", {0, 150 * k}}, {"params", {{"path", inputs[k]}}}});
        links.push_back({{"from", {10 + k, "Image"}}, {"to", {1, kind.inputs[k].name}}});
    }
    nodes.push_back({{"id", 1}, {"kind", kind.id}, {"pos", {250, 0}}, {"params", params}});
    for (size_t k = 0; k < kind.outputs.size(); ++k)
    {
        nodes.push_back({{"id", 20 + k},
                         {"kind", "save-image"},
                         {"pos", {500, 150 * k}},
                         {"params", {{"path", "out-" + std::to_string(k) + ".png"}, {"compression", 1}}}});
        links.push_back({{"from", {1, kind.outputs[k].name}}, {"to", {20 + k, "Image"}}});
    }
    nodes.push_back({{"id", 30}, {"kind", "preview"}, {"pos", {500, 600}}, {"params", json::object()}});
    links.push_back({{"from", {1, kind.outputs[0].name}}, {"to", {30, "Image"}}});
    return json{{"format", "varn-node-graph"}, {"version", 1}, {"nodes", nodes}, {"links", links}}.dump(2);
}

} // namespace

TEST(RenderKinds, EveryKindWritesItsOwnResultWithEveryParameterGivenAndWithNone)
{
    TempFolder dir;
    // Different pictures on each input, with alpha from transparent to opaque.
    std::vector<std::string> inputs;
    std::vector<core::ImagePtr> pictures;
    for (int k = 0; k < 4; ++k)
    {
        const std::string path = dir / ("in-" + std::to_string(k) + ".png");
        imagefiles::writeFile(path, imagefiles::png(kW, kH, 4, imagefiles::pattern(kW, kH, 4, 37 * k)));
        inputs.push_back("in-" + std::to_string(k) + ".png");
        pictures.push_back(decoded(path));
        ASSERT_NE(pictures.back(), nullptr);
    }
    int covered = 0;
    for (const core::KindDecl* kind : core::allKinds())
    {
        // Load Image feeds every graph and Save Image ends it; kinds without outputs show nothing.
        if (kind->outputs.empty() || kind->inputs.size() > inputs.size() || std::string(kind->id) == "load-image")
            continue;
        ++covered;
        for (const bool given : {true, false})
        {
            SCOPED_TRACE(std::string(kind->id) + (given ? ", every parameter given" : ", no parameter given"));
            const json params = given ? givenParams(*kind) : json::object();
            const std::string graph = dir / (std::string(kind->id) + (given ? "-given" : "-defaults") + ".varn");
            doctest::writeFile(graph, graphOf(*kind, params, inputs));
            for (size_t k = 0; k < kind->outputs.size(); ++k)
                std::filesystem::remove(dir / ("out-" + std::to_string(k) + ".png"));

            const support::RenderResult r = support::render({"--render", graph});
            ASSERT_EQ(r.status, 0) << r.err;

            core::Params values;
            std::string why;
            ASSERT_TRUE(nodes::paramsFromJson(*kind, params, &values, nullptr, &why)) << why;
            if (!given)
            {
                EXPECT_TRUE(values == core::defaultParams(*kind));
            }
            const std::vector<core::ImagePtr> in(pictures.begin(), pictures.begin() + long(kind->inputs.size()));
            const core::EvalResult want = kind->evaluate(in, values, core::EvalContext());
            ASSERT_EQ(want.error, "");
            ASSERT_EQ(want.outputs.size(), kind->outputs.size());
            for (size_t k = 0; k < kind->outputs.size(); ++k)
            {
                SCOPED_TRACE(kind->outputs[k].name);
                const core::ImagePtr got = decoded(dir / ("out-" + std::to_string(k) + ".png"));
                ASSERT_NE(got, nullptr);
                ASSERT_EQ(got->width, want.outputs[k]->width);
                ASSERT_EQ(got->height, want.outputs[k]->height);
                ASSERT_TRUE(std::equal(got->data(), got->data() + got->byteCount(), want.outputs[k]->data()));
            }
        }
    }
    // The table reaches the original adjustments and the toolbox alike.
    EXPECT_GE(covered, 20);
}

TEST(RenderKinds, ALoadImageWithoutItsFileFailsByName)
{
    TempFolder dir;
    const std::string graph = dir / "g.varn";
    doctest::writeFile(graph, support::graphText({support::graphNode(1, "load-image", "{}"),
                                                  support::graphNode(2, "save-image", "{ \"path\": \"out.png\" }", 250)},
                                                 {support::graphLink(1, "Image", 2)}));
    const support::RenderResult r = support::render({"--render", graph});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no file chosen"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
}
