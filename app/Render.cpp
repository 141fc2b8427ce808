/*
 * Carries out the command-line render. runRender passes its arguments on to runBatch, while
 * renderOnce does a single job: it reads the graph, puts the job's file paths into the copy in
 * memory, lets renderGraph evaluate that copy and prints what was written and what failed. A graph
 * that can't be read, or an id that doesn't fit, ends the job before anything is evaluated.
 */
#include "app/Render.h"

#include <algorithm>
#include <chrono>

#include "app/Batch.h"
#include "app/RenderGraph.h"
#include "core/PrintableText.h"

namespace app
{

const char* renderUsage()
{
    return "usage: varn-node --render GRAPH.varn [--input [ID=]PATH|FOLDER|'GLOB']... [--output [ID=]PATH|TEMPLATE]...\n"
           "                          [--jobs N] [--skip-existing | --overwrite]\n";
}

int runRender(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, RenderStats* stats)
{
    return runBatch(args, out, err, RenderHost(), stats);
}

int renderOnce(const RenderJob& job, std::ostream& out, std::ostream& err, RenderStats* stats)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    RenderStats times;
    auto since = [](Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); };
    // Fills in totalMs and hands over the times on every return, early ones included. It is
    // declared after times because it holds a reference to it and its destructor must run first.
    struct Report
    {
        RenderStats* stats;
        RenderStats& times;
        Clock::time_point start;
        ~Report()
        {
            times.totalMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (stats)
                *stats = times;
        }
    } report{stats, times, start};

    graphfile::Graph graph;
    std::string error;
    if (!readGraph(job.graph, &graph, &error))
    {
        times.graphMs = since(start);
        err << "varn-node --render: " << error << "\n";
        return 1;
    }
    // The ids were checked against this file by the caller; one that names no node of its kind
    // now (the file changed since) is still refused, not ignored.
    for (const auto* files : {&job.inputs, &job.outputs})
        for (const auto& entry : *files)
        {
            // Named copies: a lambda may not capture a structured binding in C++17.
            const auto id = entry.first;
            const auto& path = entry.second;
            const char* kind = files == &job.inputs ? "load-image" : "save-image";
            const auto node = std::find_if(graph.nodes.begin(), graph.nodes.end(),
                                           [&](const graphfile::NodeRecord& r) { return r.id == id && r.kind == kind; });
            if (node == graph.nodes.end())
            {
                err << "varn-node --render: node " << id << " is not a "
                    << (files == &job.inputs ? "Load Image" : "Save Image") << " node\n";
                return 2;
            }
            setPathParam(graph, id, path);
        }
    // Only the reading and path changes so far; renderGraph adds its own share to the same field.
    times.graphMs = since(start);
    std::vector<std::string> written, errors;
    const bool ok = renderGraph(graph, job.graph, &written, &errors, &times);
    // Printed even when ok is false: one failed output doesn't take back the files that were
    // written.
    for (const std::string& path : written)
        out << core::printableText(path) << "\n";
    for (const std::string& line : errors)
        err << "varn-node --render: " << line << "\n";
    return ok ? 0 : 1;
}

} // namespace app
