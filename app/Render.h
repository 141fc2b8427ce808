// Render.h: `varn-node --render`: a saved graph evaluated without a window, a GL context or a
// display, for batch processing.
//
// runRender is the command (its arguments are read, planned and run by Batch.h); renderOnce
// evaluates one instance of a graph, the one step every render of a batch is made of.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace app
{

// Runs `--render GRAPH.varn [--input [ID=]PATH|FOLDER|'GLOB']... [--output [ID=]PATH|TEMPLATE]...
// [--jobs N] [--skip-existing | --overwrite]` (see runBatch in Batch.h, README's "Rendering from
// the command line"). args are the command-line arguments after the program name ("--render"
// among them or not). Renders run one after another in this process, and no progress line is
// drawn. Returns 0 when all were written; 1 with the reasons on err (a graph that does not load,
// a missing input, an unknown kind, no Save Image node, a failed write); 2 for bad arguments,
// with the usage on err.
struct RenderStats;
int runRender(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              RenderStats* stats = nullptr);

// Where the time of one run went, in milliseconds of wall-clock time, for the benchmark.
struct RenderStats
{
    double totalMs = 0;   // the whole call
    double graphMs = 0;   // reading the graph and evaluating it on the engine (the kernels' own work)
    double decodeMs = 0;  // decoding the Load Image files
    double saveMs = 0;    // Save Image nodes encoding and writing their files
};

// One instance of a graph to evaluate: the graph file, and the files that replace those of some of
// its Load Image and Save Image nodes (by the node's id in the file).
struct RenderJob
{
    std::string graph;
    std::map<int64_t, std::string> inputs;   // Load Image id -> the file it reads instead
    std::map<int64_t, std::string> outputs;  // Save Image id -> the file it writes instead
};

// Loads the graph, replaces the job's files, waits until every input has loaded or failed, and
// writes each Save Image node's file that has an image, without asking; each written path is one
// line on out, each failure one line on err (a failed input once, not again for the files it
// would have fed). Returns 0 when every file was written, 1 otherwise, 2 when an id is no node of
// its kind. The whole plan (ids, kinds, paths that meet) is checked by the caller beforehand.
int renderOnce(const RenderJob& job, std::ostream& out, std::ostream& err, RenderStats* stats = nullptr);

// The usage lines of the render mode, for --help.
const char* renderUsage();

} // namespace app
