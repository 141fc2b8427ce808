// Pieces shared by the document tests: a scratch folder, file reading, and a document on an editor
// in the headless host.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Document.h"
#include "harness.h"
#include "temp_folder.h"

namespace doctest
{

// Scratch folders and whole files, as every file-handling suite has them.
using support::entries;
using support::readFile;
using support::TempFolder;
using support::writeFile;

// A document on an editor in the headless host; frame() runs one host frame and the
// document's per-frame bookkeeping, as the application does.
struct DocHost
{
    harness::EditorHost host;
    app::Document doc{host.editor};

    void frame(int n = 1)
    {
        for (int i = 0; i < n; ++i)
        {
            host.step();
            doc.afterFrame();
        }
    }
    NodeGraph::NodeEditor& editor() { return host.editor; }
};

} // namespace doctest

namespace doctest
{

inline NodeGraph::Pin* pinOf(NodeGraph::BaseNode* node, const char* name, bool output)
{
    for (const auto& p : output ? node->outs() : node->ins())
        if (p->name() == name)
            return p.get();
    return nullptr;
}

// Press at from, move in steps to to, release: every frame followed by the document's bookkeeping.
inline void drag(DocHost& h, ImVec2 from, ImVec2 to, int steps = 6)
{
    h.host.host.mouseMove(from);
    h.frame();
    h.host.host.mouseDown(ImGuiMouseButton_Left);
    h.frame();
    for (int i = 1; i <= steps; ++i)
    {
        const float t = float(i) / float(steps);
        h.host.host.mouseMove(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
        h.frame();
    }
    h.host.host.mouseUp(ImGuiMouseButton_Left);
    h.frame(3);
}

// The selection as Copy puts it on the clipboard; empty when the copy fails.
inline std::string copyText(const app::Document& doc)
{
    std::string text;
    doc.copySelection(&text);
    return text;
}

// Undo steps available. Counted, not walked: walking would remake nodes whose creation is undone,
// and the tests hold pointers to them.
inline int undoDepth(const app::Document& doc)
{
    return doc.undoSteps();
}

} // namespace doctest
