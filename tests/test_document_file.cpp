// The graph file through the document: stable bytes, every refusal leaving the open graph as it
// was, unknown kinds and fields kept, the relative path rule, atomic saves, recovery copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "app/Document.h"
#include "app/Paths.h"
#include "app/GraphFile.h"
#include "document_support.h"
#include "malformed_graphs.h"
#include "nodes/Contrast.h"
#include "nodes/LoadImage.h"
#include "nodes/NodeKinds.h"
#include "nodes/SimpleBrightness.h"
#include "nodes/UnknownNode.h"

using namespace core;
using namespace nodes;
using namespace app;

using doctest::DocHost;
using doctest::readFile;
using doctest::TempFolder;
using doctest::writeFile;

namespace
{
NodeGraph::Pin* pin(NodeGraph::BaseNode* node, const char* name, bool output)
{
    for (const auto& p : output ? node->outs() : node->ins())
        if (p->name() == name)
            return p.get();
    return nullptr;
}

void link(NodeGraph::BaseNode* from, const char* out, NodeGraph::BaseNode* to, const char* in)
{
    pin(from, out, true)->createLink(pin(to, in, false));
}

// load-image -> brightness -> contrast, with values and positions of their own.
void buildChain(DocHost& h, const std::string& imagePath)
{
    auto* load = static_cast<LoadImage*>(h.doc.addNode("load-image", ImVec2(10, 10)));
    load->setPath(imagePath);
    auto* bright = static_cast<SimpleBrightness*>(h.doc.addNode("brightness", ImVec2(250, 10)));
    bright->setValue(-40);
    auto* contrast = static_cast<Contrast*>(h.doc.addNode("contrast", ImVec2(500, 30)));
    contrast->setValue(2147483647);
    link(load, "Image", bright, "Image");
    link(bright, "Image Out", contrast, "Image");
}

const char* const kExample = R"({
  "format": "varn-node-graph",
  "version": 1,
  "view": { "zoom": 1.0, "scroll": [0.0, 0.0] },
  "nodes": [
    { "id": 1, "kind": "load-image", "pos": [10, 10], "params": { "path": "photo.jpg" } },
    { "id": 2, "kind": "contrast", "pos": [250, 10], "params": { "value": 40 } },
    { "id": 3, "kind": "brightness", "pos": [500, 10], "params": { "value": -3 } }
  ],
  "links": [
    { "from": [1, "Image"], "to": [2, "Image"] },
    { "from": [2, "Image Out"], "to": [3, "Image"] }
  ]
}
)";
} // namespace

TEST(DocumentFile, SaveOpenSaveGivesIdenticalBytesInTheDocumentedLayout)
{
    TempFolder dir;
    const std::string first = dir / "a.varn", second = dir / "b.varn";
    {
        DocHost h;
        buildChain(h, dir / "photo.jpg");
        h.frame(2);
        std::string error;
        ASSERT_TRUE(h.doc.save(first, &error)) << error;
        EXPECT_FALSE(h.doc.modified());
        EXPECT_EQ(h.doc.path(), first);
    }
    DocHost h;
    std::string error;
    ASSERT_TRUE(h.doc.open(first, &error)) << error;
    h.frame(2);
    ASSERT_TRUE(h.doc.save(second, &error)) << error;
    EXPECT_EQ(readFile(first), readFile(second));

    const std::string text = readFile(first);
    EXPECT_NE(text.find("\n  \"view\": { \"zoom\": 1.0, \"scroll\": [0.0, 0.0] },\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n    { \"id\": 1, \"kind\": \"load-image\", \"pos\": [10, 10], \"params\": { \"path\": "
                        "\"photo.jpg\" } },\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("{ \"id\": 3, \"kind\": \"contrast\", \"pos\": [500, 30], \"params\": { \"value\": 2147483647 } }"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n    { \"from\": [2, \"Image Out\"], \"to\": [3, \"Image\"] }\n  ]\n}\n"), std::string::npos)
        << text;

    // The file's own example, written by hand, comes back byte for byte.
    writeFile(dir / "example.varn", kExample);
    ASSERT_TRUE(h.doc.open(dir / "example.varn", &error)) << error;
    ASSERT_TRUE(h.doc.save(dir / "example2.varn", &error)) << error;
    EXPECT_EQ(readFile(dir / "example2.varn"), kExample);
    EXPECT_EQ(h.editor().nodes().size(), 3u);
    h.frame();  // the editor forgets the old graph's links in its next frame
    EXPECT_EQ(h.editor().links().size(), 2u);
}

TEST(DocumentFile, EveryRefusalNamesTheFileAndLeavesTheGraphAsItWas)
{
    const std::vector<support::MalformedGraph> cases = support::malformedGraphs();

    TempFolder dir;
    DocHost h;
    std::string error;
    writeFile(dir / "good.varn", kExample);
    ASSERT_TRUE(h.doc.open(dir / "good.varn", &error)) << error;
    h.doc.addNode("exposure", ImVec2(100, 200));  // an unsaved change that must survive too
    const app::graphfile::Graph before = h.doc.snapshot();
    const std::string title = h.doc.windowTitle();
    const size_t nodes = h.editor().nodes().size();

    for (const support::MalformedGraph& c : cases)
    {
        const std::string file = dir / "broken.varn";
        writeFile(file, c.text);
        error.clear();
        EXPECT_FALSE(h.doc.open(file, &error)) << c.what;
        EXPECT_EQ(error.rfind(file + ": ", 0), 0u) << c.what << ": " << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what << ": " << error;
        EXPECT_TRUE(h.doc.snapshot().sameContent(before)) << c.what;
        EXPECT_EQ(h.editor().nodes().size(), nodes) << c.what;
        EXPECT_EQ(h.doc.path(), dir / "good.varn") << c.what;
        EXPECT_EQ(h.doc.windowTitle(), title) << c.what;
        EXPECT_TRUE(h.doc.canUndo()) << c.what;
    }
    // Not a file at all.
    for (const std::string& bad : {dir / "missing.varn", dir.path})
    {
        EXPECT_FALSE(h.doc.open(bad, &error));
        EXPECT_NE(error.find(bad), std::string::npos) << error;
        EXPECT_TRUE(h.doc.snapshot().sameContent(before));
    }
}

TEST(DocumentFile, UnknownKindsAndFieldsSurviveARoundTrip)
{
    const std::string text = R"({
  "format": "varn-node-graph",
  "version": 1,
  "view": { "zoom": 1.5, "scroll": [-20.0, 12.5] },
  "nodes": [
    { "id": 1, "kind": "load-image", "pos": [10, 10], "params": { "path": "in.png", "colorspace": "srgb" }, "note": "the source" },
    { "id": 2, "kind": "blur-3000", "pos": [250, 10], "params": { "radius": 2.5, "mode": [1, { "a": null }] }, "tag": true },
    { "id": 3, "kind": "contrast", "pos": [500, 10], "params": { "value": 7 } }
  ],
  "links": [
    { "from": [1, "Image"], "to": [2, "Source"], "weight": 3 },
    { "from": [2, "Blurred"], "to": [3, "Image"] }
  ],
  "author": { "name": "Ünï", "tools": [] }
}
)";
    TempFolder dir;
    writeFile(dir / "in.varn", text);
    DocHost h;
    std::string error;
    ASSERT_TRUE(h.doc.open(dir / "in.varn", &error)) << error;
    h.frame(3);

    UnknownNode* unknown = nullptr;
    for (const auto& entry : h.editor().nodes())
        if (auto* u = dynamic_cast<UnknownNode*>(entry.second.get()))
            unknown = u;
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->title(), "blur-3000");
    EXPECT_EQ(unknown->style()->headerColor, UnknownNode::kWarningColor);
    ASSERT_EQ(unknown->ins().size(), 1u);
    EXPECT_EQ(unknown->ins()[0]->name(), "Source");
    ASSERT_EQ(unknown->outs().size(), 1u);
    EXPECT_EQ(unknown->outs()[0]->name(), "Blurred");
    EXPECT_TRUE(unknown->ins()[0]->isConnected());
    EXPECT_TRUE(unknown->outs()[0]->isConnected());
    EXPECT_FALSE(h.doc.modified());

    ASSERT_TRUE(h.doc.save(dir / "out.varn", &error)) << error;
    EXPECT_EQ(readFile(dir / "out.varn"), text);

    // Moving the placeholder is a change like any other; its data stays as it was.
    unknown->setPos(ImVec2(260, 40));
    h.frame();
    EXPECT_TRUE(h.doc.modified());
    ASSERT_TRUE(h.doc.save(dir / "moved.varn", &error)) << error;
    std::string expected = text;
    expected.replace(expected.find("[250, 10]"), 9, "[260, 40]");
    EXPECT_EQ(readFile(dir / "moved.varn"), expected);
}

// A node of an unknown kind with more pins than a short list holds: 40 inputs, each fed by a
// Contrast of its own, and 24 outputs, each feeding one, the links listed out of pin order. Every
// pin finds its link on opening, the file comes back byte for byte, and undoing the removal of
// some of the Contrasts brings their links back to the right pins.
TEST(DocumentFile, AWideNodeOfAnUnknownKindKeepsEveryLink)
{
    const int ins = 40, outs = 24;
    std::string nodes = "    { \"id\": 1, \"kind\": \"mixer-9000\", \"pos\": [600, 0], \"params\": {} }";
    std::vector<std::string> links;
    for (int k = 0; k < ins + outs; ++k)
    {
        nodes += ",\n    { \"id\": " + std::to_string(k + 2) + ", \"kind\": \"contrast\", \"pos\": [" +
                 std::to_string(k < ins ? 0 : 1200) + ", " + std::to_string(60 * k) + "], \"params\": { \"value\": " +
                 std::to_string(k) + " } }";
        links.push_back(k < ins ? "{ \"from\": [" + std::to_string(k + 2) + ", \"Image Out\"], \"to\": [1, \"In " +
                                      std::to_string(k) + "\"] }"
                                : "{ \"from\": [1, \"Out " + std::to_string(k - ins) + "\"], \"to\": [" +
                                      std::to_string(k + 2) + ", \"Image\"] }");
    }
    // Pins are named in the order the links name them: inputs from the last down, outputs up.
    std::reverse(links.begin(), links.begin() + ins);
    std::string linkText;
    for (size_t i = 0; i < links.size(); ++i)
        linkText += (i ? ",\n    " : "\n    ") + links[i];
    const std::string text = "{\n  \"format\": \"varn-node-graph\",\n  \"version\": 1,\n  \"view\": { \"zoom\": 1.0, "
                             "\"scroll\": [0.0, 0.0] },\n  \"nodes\": [\n" +
                             nodes + "\n  ],\n  \"links\": [" + linkText + "\n  ]\n}\n";
    TempFolder dir;
    writeFile(dir / "wide.varn", text);
    DocHost h;
    std::string error;
    ASSERT_TRUE(h.doc.open(dir / "wide.varn", &error)) << error;
    h.frame();

    auto check = [&] {
        const NodeGraph::BaseNode* wide = h.doc.nodeByFileId(1);
        ASSERT_NE(wide, nullptr);
        ASSERT_EQ(wide->ins().size(), size_t(ins));
        ASSERT_EQ(wide->outs().size(), size_t(outs));
        for (int k = 0; k < ins; ++k)
        {
            const NodeGraph::Pin& pin = *wide->ins()[size_t(ins - 1 - k)];
            ASSERT_EQ(pin.name(), "In " + std::to_string(k));
            const auto link = const_cast<NodeGraph::Pin&>(pin).getLink().lock();
            ASSERT_TRUE(link) << pin.name();
            EXPECT_EQ(link->left()->parent(), h.doc.nodeByFileId(k + 2)) << pin.name();
        }
        for (int k = 0; k < outs; ++k)
        {
            const auto in = h.doc.nodeByFileId(ins + k + 2)->ins()[0]->getLink().lock();
            ASSERT_TRUE(in);
            EXPECT_EQ(in->left(), wide->outs()[size_t(k)].get());
        }
    };
    check();
    ASSERT_TRUE(h.doc.save(dir / "again.varn", &error)) << error;
    EXPECT_EQ(readFile(dir / "again.varn"), text);

    // Every fourth Contrast goes, then comes back.
    for (int k = 0; k < ins + outs; k += 4)
        h.doc.nodeByFileId(k + 2)->setSelected(true);
    h.doc.deleteSelection();
    h.frame();
    EXPECT_FALSE(h.doc.nodeByFileId(1)->ins()[size_t(ins - 1)]->isConnected());
    ASSERT_TRUE(h.doc.undo());
    h.frame();
    const app::graphfile::Graph back = h.doc.snapshot();
    EXPECT_EQ(back.links.size(), size_t(ins + outs));
    std::string unused;
    ASSERT_TRUE(h.doc.save(dir / "undone.varn", &error)) << error;
    app::graphfile::Graph saved, original;
    ASSERT_TRUE(app::graphfile::parse(readFile(dir / "undone.varn"), "", &saved, &unused));
    ASSERT_TRUE(app::graphfile::parse(text, "", &original, &unused));
    // The same links between the same pins (restored nodes come back with their old place in
    // the document, so the file's ids stay).
    std::set<std::tuple<int64_t, std::string, int64_t, std::string>> want, got;
    for (const auto& l : original.links)
        want.insert({l.fromId, l.fromPin, l.toId, l.toPin});
    for (const auto& l : saved.links)
        got.insert({l.fromId, l.fromPin, l.toId, l.toPin});
    EXPECT_EQ(got, want);
}

TEST(DocumentFile, PathsBelowTheGraphFolderAreRelativeOthersAbsolute)
{
    TempFolder dir;
    const std::string graph = dir / "graphs/g.varn";
    std::filesystem::create_directories(dir / "graphs/img");
    DocHost h;
    auto* below = static_cast<LoadImage*>(h.doc.addNode("load-image", ImVec2(10, 10)));
    below->setPath(dir / "graphs/img/../img/a.png");
    auto* beside = static_cast<LoadImage*>(h.doc.addNode("load-image", ImVec2(10, 100)));
    beside->setPath(dir / "graphs/b.png");
    auto* outside = static_cast<LoadImage*>(h.doc.addNode("load-image", ImVec2(10, 200)));
    outside->setPath(dir / "graphsX/c.png");  // a sibling whose name starts alike is not below
    auto* empty = static_cast<LoadImage*>(h.doc.addNode("load-image", ImVec2(10, 300)));
    empty->setPath("");
    std::string error;
    ASSERT_TRUE(h.doc.save(graph, &error)) << error;
    const std::string text = readFile(graph);
    EXPECT_NE(text.find("\"path\": \"img/a.png\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"path\": \"b.png\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"path\": \"" + dir / "graphsX/c.png\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"path\": \"\""), std::string::npos) << text;

    // Relative paths are read against the graph's folder, wherever the program runs.
    const std::string moved = dir / "elsewhere/deeper/g.varn";
    writeFile(moved, text);
    DocHost other;
    ASSERT_TRUE(other.doc.open(moved, &error)) << error;
    std::vector<std::string> paths;
    for (const app::graphfile::NodeRecord& r : other.doc.snapshot().nodes)
        paths.push_back(r.params["path"].get<std::string>());
    EXPECT_EQ(paths, (std::vector<std::string>{dir / "elsewhere/deeper/img/a.png", dir / "elsewhere/deeper/b.png",
                                               dir / "graphsX/c.png", ""}));
}

TEST(DocumentFile, ParentFoldersAreClimbedFromTheGraphsRealFolder)
{
    // p/work is a link to data/projects/work: "../shared/img.png" is data/projects/shared/img.png
    // for the system, and so for the graph; a path below the folder keeps the folder's name.
    TempFolder dir;
    std::filesystem::create_directories(dir / "data/projects/work");
    std::filesystem::create_directories(dir / "data/projects/shared");
    std::filesystem::create_directories(dir / "p");
    std::filesystem::create_symlink(dir / "data/projects/work", dir / "p/work");
    const std::string graph = R"({ "format": "varn-node-graph", "version": 1, "nodes": [
        { "id": 1, "kind": "load-image", "pos": [0, 0], "params": { "path": "../shared/img.png" } },
        { "id": 2, "kind": "load-image", "pos": [0, 50], "params": { "path": "here.png" } } ], "links": [] })";
    writeFile(dir / "p/work/g.varn", graph);
    DocHost h;
    std::string error;
    ASSERT_TRUE(h.doc.open(dir / "p/work/g.varn", &error)) << error;
    const app::graphfile::Graph g = h.doc.snapshot();
    ASSERT_EQ(g.nodes.size(), 2u);
    const std::string real = app::realFolder(dir.path);  // the scratch folder may lie under a link too
    EXPECT_EQ(g.nodes[0].params["path"], real + "/data/projects/shared/img.png");
    EXPECT_EQ(g.nodes[1].params["path"], dir / "p/work/here.png");
    // Saved through the link again, both are stored as they were read.
    ASSERT_TRUE(h.doc.save(dir / "p/work/g.varn", &error)) << error;
    const std::string saved = readFile(dir / "p/work/g.varn");
    EXPECT_NE(saved.find("\"path\": \"here.png\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"path\": \"" + real + "/data/projects/shared/img.png\""), std::string::npos) << saved;
}

TEST(DocumentFile, FailedSaveKeepsTheOldFileAndTheDocumentState)
{
    TempFolder dir;
    DocHost h;
    std::string error;
    h.doc.addNode("contrast", ImVec2(10, 10));
    const std::string target = dir / "keep/g.varn";
    std::filesystem::create_directories(dir / "keep");
    ASSERT_TRUE(h.doc.save(target, &error)) << error;
    const std::string saved = readFile(target);
    h.doc.addNode("exposure", ImVec2(10, 100));
    ASSERT_TRUE(h.doc.modified());

    // A folder that cannot be written (skipped as root, who may write anywhere).
    if (geteuid() != 0)
    {
        chmod((dir / "keep").c_str(), 0555);
        EXPECT_FALSE(h.doc.save(target, &error));
        EXPECT_NE(error.find(target), std::string::npos) << error;
        chmod((dir / "keep").c_str(), 0755);
    }
    EXPECT_FALSE(h.doc.save(dir / "missing/g.varn", &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
    EXPECT_FALSE(h.doc.save(dir / "keep", &error));  // a folder

    // A path JSON cannot hold: refused before anything is written.
    auto* load = static_cast<LoadImage*>(h.doc.addNode("load-image", ImVec2(10, 200)));
    load->setPath(dir / "bad\xff.png");
    EXPECT_FALSE(h.doc.save(target, &error));
    EXPECT_NE(error.find("UTF-8"), std::string::npos) << error;
    EXPECT_EQ(error.find('\xff'), std::string::npos) << "the message itself must stay printable";
    load->setPath("");

    EXPECT_EQ(readFile(target), saved);
    EXPECT_EQ(doctest::entries(dir / "keep"), std::vector<std::string>{"g.varn"});
    EXPECT_TRUE(h.doc.modified());
    EXPECT_EQ(h.doc.path(), target);
    EXPECT_EQ(h.doc.windowTitle(), "*g.varn \xE2\x80\x94 Varn Node");

    // Nothing is written that could not be read again: a position or view that is not finite.
    for (int which = 0; which < 3; ++which)
    {
        app::graphfile::Graph g = h.doc.snapshot();
        if (which == 0)
            g.nodes[0].pos.y = INFINITY;
        else if (which == 1)
            g.nodes[1].pos.x = std::nanf("");
        else
            g.zoom = INFINITY;
        std::string text = "untouched";
        EXPECT_FALSE(app::graphfile::write(g, "", &text, &error)) << which;
        EXPECT_NE(error.find(which == 2 ? "view" : "not finite"), std::string::npos) << error;
        EXPECT_EQ(text, "untouched");
    }
}

TEST(DocumentFile, RecoveryCopyRestoresGraphAndPathAsUnsaved)
{
    TempFolder dir;
    std::string error;
    std::string recovery = dir / "state/recovery.varn";
    std::filesystem::create_directories(dir / "state");
    app::graphfile::Graph before;
    {
        DocHost h;
        h.doc.addNode("contrast", ImVec2(10, 10));
        ASSERT_TRUE(h.doc.save(dir / "work.varn", &error)) << error;
        auto* load = static_cast<LoadImage*>(h.doc.addNode("load-image", ImVec2(10, 100)));
        load->setPath(dir / "pic.png");
        ASSERT_TRUE(h.doc.saveCopy(recovery, &error)) << error;
        EXPECT_TRUE(h.doc.modified());  // a copy is no save
        EXPECT_EQ(h.doc.path(), dir / "work.varn");
        before = h.doc.snapshot();
    }
    EXPECT_NE(readFile(recovery).find("\"path\": \"" + dir / "pic.png\""), std::string::npos);

    DocHost h;
    ASSERT_TRUE(h.doc.openRecovery(recovery, &error)) << error;
    EXPECT_EQ(h.doc.path(), dir / "work.varn");
    EXPECT_TRUE(h.doc.modified());
    EXPECT_EQ(h.doc.windowTitle(), "*work.varn \xE2\x80\x94 Varn Node");
    const app::graphfile::Graph after = h.doc.snapshot();
    ASSERT_EQ(after.nodes.size(), before.nodes.size());
    for (size_t i = 0; i < after.nodes.size(); ++i)
    {
        EXPECT_EQ(after.nodes[i].kind, before.nodes[i].kind);
        EXPECT_EQ(after.nodes[i].params, before.nodes[i].params);
    }
    // Saving writes the real file, without the recovery note.
    ASSERT_TRUE(h.doc.save(h.doc.path(), &error)) << error;
    {
        // Text JSON cannot hold is escaped in the copy and comes back byte for byte: the copy must
        // never stop being written for it. The graph file itself still refuses it.
        DocHost odd;
        const std::string oddFile = dir / "caf\xe9.varn", oddPath = dir / "ph\xf6to\\1.png";
        odd.doc.addNode("contrast", ImVec2(10, 10));
        ASSERT_TRUE(odd.doc.save(dir / "plain.varn", &error)) << error;
        std::rename((dir / "plain.varn").c_str(), oddFile.c_str());
        ASSERT_TRUE(odd.doc.open(oddFile, &error)) << error;
        static_cast<LoadImage*>(odd.doc.addNode("load-image", ImVec2(10, 100)))->setPath(oddPath);
        EXPECT_FALSE(odd.doc.save(oddFile, &error));
        ASSERT_TRUE(odd.doc.saveCopy(recovery, &error)) << error;
        DocHost back;
        ASSERT_TRUE(back.doc.openRecovery(recovery, &error)) << error;
        EXPECT_EQ(back.doc.path(), oddFile);
        ASSERT_EQ(back.doc.snapshot().nodes.size(), 2u);
        EXPECT_EQ(back.doc.snapshot().nodes[1].params["path"], oddPath);
        // Only the recovery copy reads the escaped form: a graph file holding it is refused.
        EXPECT_FALSE(back.doc.open(recovery, &error));
        EXPECT_NE(error.find("\"path\""), std::string::npos) << error;
    }
    EXPECT_EQ(readFile(dir / "work.varn").find("recovery"), std::string::npos);

    // An untitled graph's copy comes back untitled.
    DocHost fresh;
    fresh.doc.addNode("preview", ImVec2(10, 10));
    ASSERT_TRUE(fresh.doc.saveCopy(recovery, &error)) << error;
    DocHost restored;
    ASSERT_TRUE(restored.doc.openRecovery(recovery, &error)) << error;
    EXPECT_EQ(restored.doc.windowTitle(), "*Untitled \xE2\x80\x94 Varn Node");
}
