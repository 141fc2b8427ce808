// Every kind of the registry, whatever kinds it holds: found by id and by node, its parameters
// round-tripped and checked, and a graph holding one of each saved and opened again unchanged.
#include <gtest/gtest.h>

#include <set>

#include "app/Document.h"
#include "document_support.h"
#include "nodes/NodeKinds.h"

using namespace nodes;
using namespace app;

using doctest::DocHost;
using doctest::TempFolder;

TEST(NodeKinds, EveryKindIsFoundByIdAndByItsNodes)
{
    DocHost h;
    std::set<std::string> ids, labels;
    ASSERT_FALSE(nodes::allKinds().empty());
    for (const nodes::Kind& kind : nodes::allKinds())
    {
        EXPECT_TRUE(ids.insert(kind.id).second) << "duplicate id " << kind.id;
        EXPECT_TRUE(labels.insert(kind.label).second) << "duplicate label " << kind.label;
        EXPECT_EQ(nodes::findKind(kind.id), &kind);
        const std::shared_ptr<NodeGraph::BaseNode> node = kind.create(h.editor(), ImVec2(10, 20));
        ASSERT_NE(node, nullptr) << kind.id;
        EXPECT_EQ(nodes::kindOf(*node), &kind) << kind.id;
        EXPECT_EQ(node->pos().x, 10);
        EXPECT_EQ(node->pos().y, 20);
        EXPECT_TRUE(h.editor().nodes().count(node->uid())) << kind.id;
    }
    EXPECT_EQ(nodes::findKind("no-such-kind"), nullptr);
    for (const char* id : {"load-image", "preview", "brightness", "contrast", "exposure", "save-image"})
        EXPECT_NE(nodes::findKind(id), nullptr) << id;
    NodeGraph::BaseNode stranger;
    EXPECT_EQ(nodes::kindOf(stranger), nullptr);
}

TEST(NodeKinds, ParametersRoundTripAndWrongTypesAreRefused)
{
    DocHost h;
    for (const nodes::Kind& kind : nodes::allKinds())
    {
        const std::shared_ptr<NodeGraph::BaseNode> node = kind.create(h.editor(), ImVec2(0, 0));
        const nlohmann::json params = kind.saveParams(*node);
        ASSERT_TRUE(params.is_object()) << kind.id;
        std::string error;
        EXPECT_TRUE(kind.checkParams(params, &error)) << kind.id << ": " << error;
        kind.applyParams(*node, params);
        EXPECT_EQ(kind.saveParams(*node), params) << kind.id;
        EXPECT_FALSE(kind.checkParams(nlohmann::json::array(), &error)) << kind.id;

        // Each parameter: a value of the wrong type, and a missing one, are refused by name.
        for (auto it = params.begin(); it != params.end(); ++it)
        {
            nlohmann::json wrong = params;
            wrong[it.key()] = it->is_string() ? nlohmann::json(5) : nlohmann::json("5");
            error.clear();
            EXPECT_FALSE(kind.checkParams(wrong, &error)) << kind.id << "." << it.key();
            EXPECT_NE(error.find(it.key()), std::string::npos) << error;
            nlohmann::json missing = params;
            missing.erase(it.key());
            EXPECT_FALSE(kind.checkParams(missing, &error)) << kind.id << "." << it.key();
        }
        // Changed values come back as set.
        nlohmann::json changed = params;
        for (auto it = changed.begin(); it != changed.end(); ++it)
            *it = it->is_string() ? nlohmann::json("/tmp/varn-kind-test.png") : nlohmann::json(42);
        ASSERT_TRUE(kind.checkParams(changed, &error)) << kind.id << ": " << error;
        kind.applyParams(*node, changed);
        EXPECT_EQ(kind.saveParams(*node), changed) << kind.id;
    }
}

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
    for (const nodes::Kind& kind : nodes::allKinds())
        EXPECT_NE(first.find(std::string("\"kind\": \"") + kind.id + "\""), std::string::npos) << kind.id;
    DocHost h;
    ASSERT_TRUE(h.doc.open(dir / "all.varn", &error)) << error;
    EXPECT_EQ(h.editor().nodes().size(), nodes::allKinds().size());
    ASSERT_TRUE(h.doc.save(dir / "again.varn", &error)) << error;
    EXPECT_EQ(doctest::readFile(dir / "again.varn"), first);
}
