// Render.h: `varn-node --render`: a saved graph evaluated without a window, a GL context or a
// display, for batch processing.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace app
{

// Runs `--render GRAPH.varn [--input PATH | --input ID=PATH]... [--output PATH | --output ID=PATH]...`.
// args are the command-line arguments after the program name ("--render" among them or not).
// --input replaces the file of a Load Image node and --output that of a Save Image node, by the
// node's id in the graph file; the bare form needs exactly one node of that kind. Every Save Image
// node's file is written without asking, and its path printed as one line on out. Returns 0 when
// all were written; 1 with the reasons on err (a graph that does not load, a missing input, an
// unknown kind, no Save Image node, a failed write); 2 for bad arguments, with the usage on err.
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

// The usage lines of the render mode, for --help.
const char* renderUsage();

} // namespace app
