// libFuzzer target for graph text, as it comes from a file, the clipboard or a recovery copy:
// the reader either refuses it with a one-line message or gives a graph whose text reads back as
// the same graph and writes the same bytes again; pasting it into a document, undoing and redoing
// the paste bring back exactly the graph before and after. Any sanitizer report, trap or leak is a
// finding. The malformed graphs of the tests are written as seeds into the folder named by
// VARN_FUZZ_GRAPH_SEEDS (scripts/fuzz gives the first corpus folder).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/Document.h"
#include "app/GraphFile.h"
#include "malformed_graphs.h"

using namespace app;

namespace
{
void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

std::string textOf(const Document& doc)
{
    std::string text, error;
    require(graphfile::write(doc.snapshot(), "", &text, &error, graphfile::InvalidText::Escape));
    return text;
}

// One document for the whole run: the editor and its canvas are costly to make.
Document& document()
{
    static NodeGraph::NodeEditor* editor = new NodeGraph::NodeEditor("Fuzz");
    static Document* doc = new Document(*editor);
    return *doc;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* seeds = std::getenv("VARN_FUZZ_GRAPH_SEEDS");
    if (!seeds || !*seeds)
        return 0;
    int n = 0;
    for (const support::MalformedGraph& g : support::malformedGraphs())
    {
        const std::string path = std::string(seeds) + "/malformed-" + std::to_string(n++) + ".varn";
        if (FILE* f = std::fopen(path.c_str(), "wb"))
        {
            std::fwrite(g.text.data(), 1, g.text.size(), f);
            std::fclose(f);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const graphfile::InvalidText mode : {graphfile::InvalidText::Refuse, graphfile::InvalidText::Escape})
    {
        graphfile::Graph g;
        std::string error;
        if (!graphfile::parse(text, "", &g, &error, mode))
        {
            require(!error.empty() && error.find('\n') == std::string::npos);
            continue;
        }
        // What was read can be written (a recovery copy escapes what JSON cannot hold) and reads
        // back as the same graph.
        std::string written, again;
        require(graphfile::write(g, "", &written, &error, graphfile::InvalidText::Escape));
        graphfile::Graph back;
        require(graphfile::parse(written, "", &back, &error, graphfile::InvalidText::Escape));
        require(graphfile::write(back, "", &again, &error, graphfile::InvalidText::Escape));
        require(again == written);
        require(back.nodes.size() == g.nodes.size() && back.links.size() == g.links.size());
    }

    Document& doc = document();
    doc.clear();
    const std::string before = textOf(doc);
    std::string error;
    if (doc.paste(text, ImVec2(0, 0), &error))
    {
        const std::string after = textOf(doc);
        require(doc.undo());
        require(textOf(doc) == before);
        require(doc.redo());
        require(textOf(doc) == after);
    }
    else
        require(!error.empty());
    return 0;
}
