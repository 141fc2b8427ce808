// Every kind of the registry, whatever kinds it holds: found by id and by node, its parameters
// round-tripped and checked, and a graph holding one of each saved and opened again unchanged.
#include <gtest/gtest.h>

#include <set>

#include "app/Document.h"
#include "core/Kinds.h"
#include "document_support.h"
#include "nodes/NodeKinds.h"
#include "nodes/ParamsJson.h"
#include "param_values.h"

using namespace nodes;
using namespace app;

using doctest::DocHost;
using doctest::TempFolder;

// Walks the registry twice, once by its own entries and once by the core declarations, so that an
// entry wrong on either side shows up.
TEST(NodeKinds, EveryKindIsFoundByIdAndByItsNodes)
{
    DocHost h;
    std::set<std::string> ids, labels;
    // An empty registry would let the loop below pass without checking anything.
    ASSERT_FALSE(nodes::allKinds().empty());
    for (const nodes::Kind& kind : nodes::allKinds())
    {
        EXPECT_TRUE(ids.insert(kind.id).second) << "duplicate id " << kind.id;
        EXPECT_TRUE(labels.insert(kind.label).second) << "duplicate label " << kind.label;
        // Addresses are compared, not contents: findKind must hand out the very entry that
        // allKinds holds, never a copy.
        EXPECT_EQ(nodes::findKind(kind.id), &kind);
        const std::shared_ptr<NodeGraph::BaseNode> node = kind.create(h.editor(), ImVec2(10, 20));
        ASSERT_NE(node, nullptr) << kind.id;
        EXPECT_EQ(nodes::kindOf(*node), &kind) << kind.id;
        EXPECT_EQ(node->pos().x, 10);
        EXPECT_EQ(node->pos().y, 20);
        // create must have added the node to the editor itself, not only returned it.
        EXPECT_TRUE(h.editor().nodes().count(node->uid())) << kind.id;
    }
    // Every declared kind is in the registry, under its own declaration.
    for (const core::KindDecl* decl : core::allKinds())
    {
        const nodes::Kind* kind = nodes::findKind(decl->id);
        ASSERT_NE(kind, nullptr) << decl->id;
        EXPECT_EQ(kind->decl, decl) << decl->id;
    }
    // Each declaration was found above through its own pointer, so equal counts leave no entry
    // over without a declaration.
    EXPECT_EQ(nodes::allKinds().size(), core::allKinds().size());
    EXPECT_EQ(nodes::findKind("no-such-kind"), nullptr);
    for (const char* id : {"load-image", "preview", "brightness", "contrast", "exposure", "save-image"})
        EXPECT_NE(nodes::findKind(id), nullptr) << id;
    // A node built directly, not through a kind's create, belongs to no kind.
    NodeGraph::BaseNode stranger;
    EXPECT_EQ(nodes::kindOf(stranger), nullptr);
}

TEST(NodeKinds, ParametersFromTheDeclarationReachTheNodeAndComeBack)
{
    DocHost h;
    for (const nodes::Kind& kind : nodes::allKinds())
    {
        SCOPED_TRACE(kind.id);
        ASSERT_NE(kind.decl, nullptr);
        const std::shared_ptr<NodeGraph::BaseNode> node = kind.create(h.editor(), ImVec2(0, 0));
        const nlohmann::json params = kind.saveParams(*node);
        ASSERT_TRUE(params.is_object());
        EXPECT_EQ(params.size(), kind.decl->params.size());
        std::string error;
        EXPECT_TRUE(kind.checkParams(params, &error)) << error;
        kind.applyParams(*node, params);
        EXPECT_EQ(kind.saveParams(*node), params);
        // Valid JSON is not enough: parameters must be an object, so even an empty array is
        // refused.
        EXPECT_FALSE(kind.checkParams(nlohmann::json::array(), &error));

        // Other values than the defaults come back as set, and change the signature.
        nlohmann::json changed = nlohmann::json::object();
        for (const core::ParamDecl& d : kind.decl->params)
            changed[d.name] = support::otherValue(d);
        ASSERT_TRUE(kind.checkParams(changed, &error)) << error;
        // Taken while the node still holds its defaults; after the next line there would be
        // nothing to compare with.
        const uint64_t before = kind.signature(*node);
        kind.applyParams(*node, changed);
        EXPECT_EQ(kind.saveParams(*node), changed);
        // A kind without parameters has nothing to change, so its signature may stay the same.
        if (!changed.empty())
        {
            EXPECT_NE(kind.signature(*node), before);
        }
        // Checks the typed parameters against the same JSON parsed on its own. The lambda uses
        // EXPECT because ASSERT's bare return does not compile in a function that returns a value.
        EXPECT_EQ(kind.params(*node), [&] {
            core::Params p;
            EXPECT_TRUE(nodes::paramsFromJson(*kind.decl, changed, &p, nullptr, &error)) << error;
            return p;
        }());

        // A missing parameter is its default; a value of the wrong type is refused by name.
        for (const core::ParamDecl& d : kind.decl->params)
        {
            nlohmann::json missing = changed;
            missing.erase(d.name);
            ASSERT_TRUE(kind.checkParams(missing, &error)) << d.name << ": " << error;
            // The node holds the changed value at this point, so an applyParams that merely
            // skipped absent names would leave it there and fail the next check.
            kind.applyParams(*node, missing);
            EXPECT_EQ(kind.saveParams(*node)[d.name], nodes::paramsToJson(core::defaultParams(*kind.decl))[d.name])
                << d.name;
            kind.applyParams(*node, changed);

            nlohmann::json wrong = changed;
            wrong[d.name] = support::wrongType(d);
            // Cleared so that the name found below can only come from this refusal.
            error.clear();
            EXPECT_FALSE(kind.checkParams(wrong, &error)) << d.name;
            EXPECT_NE(error.find(std::string("\"") + d.name + "\""), std::string::npos) << error;
        }
    }
}

// The first host is gone before the second opens the file, so everything compared at the end has
// passed through the disk.
TEST(NodeKinds, AGraphWithOneOfEachKindSurvivesSaveAndOpen)
{
    TempFolder dir;
    std::string first, error;
    {
        DocHost h;
        float y = 10;
        for (const nodes::Kind& kind : nodes::allKinds())
        {
            ASSERT_NE(h.doc.addNode(kind.id, ImVec2(10, y)), nullptr) << kind.id;
            y += 100;
        }
        ASSERT_TRUE(h.doc.save(dir / "all.varn", &error)) << error;
        first = doctest::readFile(dir / "all.varn");
    }
    // The text searched for has a space after the colon, so this depends on the file's layout as
    // well as its content.
    for (const nodes::Kind& kind : nodes::allKinds())
        EXPECT_NE(first.find(std::string("\"kind\": \"") + kind.id + "\""), std::string::npos) << kind.id;
    DocHost h;
    ASSERT_TRUE(h.doc.open(dir / "all.varn", &error)) << error;
    EXPECT_EQ(h.editor().nodes().size(), nodes::allKinds().size());
    ASSERT_TRUE(h.doc.save(dir / "again.varn", &error)) << error;
    // Compared as raw text: ids, order of nodes and number formatting must all come back the same,
    // not just equal values.
    EXPECT_EQ(doctest::readFile(dir / "again.varn"), first);
}

TEST(NodeKinds, AFileWithoutParametersOpensAtTheDefaultsAndKeepsUnknownOnes)
{
    // As a file from before a kind gained its parameters, and from a version that gave it more.
    TempFolder dir;
    const nlohmann::json later = {{"from-a-later-version", nlohmann::json::array({1, "x"})}};
    nlohmann::json file = {{"format", "varn-node-graph"}, {"version", 1}, {"links", nlohmann::json::array()}};
    nlohmann::json nodesJson = nlohmann::json::array();
    int id = 1;
    // The comma runs ++id only after the push is complete, so id and position agree: node 1 lies
    // at y 100, node 2 at y 200.
    for (const nodes::Kind& kind : nodes::allKinds())
        nodesJson.push_back({{"id", id}, {"kind", kind.id}, {"pos", {10, 100 * id}}, {"params", later}}), ++id;
    file["nodes"] = nodesJson;
    doctest::writeFile(dir / "old.varn", file.dump());

    DocHost h;
    std::string error;
    ASSERT_TRUE(h.doc.open(dir / "old.varn", &error)) << error;
    ASSERT_TRUE(h.doc.save(dir / "saved.varn", &error)) << error;
    const nlohmann::json saved = nlohmann::json::parse(doctest::readFile(dir / "saved.varn"));
    // Checked before the loop, which would pass quietly over nodes that were dropped.
    ASSERT_EQ(saved["nodes"].size(), nodes::allKinds().size());
    for (const nlohmann::json& n : saved["nodes"])
    {
        const nodes::Kind* kind = nodes::findKind(n["kind"].get<std::string>());
        ASSERT_NE(kind, nullptr);
        // The whole object is compared: each declared parameter at its default, plus the unknown
        // entry carried through unchanged.
        EXPECT_EQ(n["params"], nodes::paramsToJson(core::defaultParams(*kind->decl), later)) << kind->id;
    }
}
