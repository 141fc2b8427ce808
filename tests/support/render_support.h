// What the render tests share: graph files written by hand, and --render run in process with
// what it printed.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "app/Render.h"

namespace support
{

struct RenderResult
{
    int status;
    std::string out, err;
};

// runRender with these arguments (renders one after another, no terminal).
inline RenderResult render(const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    const int status = app::runRender(args, out, err);
    return {status, out.str(), err.str()};
}

// { "id": id, "kind": kind, "pos": [x, 10], "params": params } with params given as JSON text.
inline std::string graphNode(int id, const char* kind, const std::string& params, int x = 0)
{
    return "{ \"id\": " + std::to_string(id) + ", \"kind\": \"" + kind + "\", \"pos\": [" + std::to_string(x) +
           ", 10], \"params\": " + params + " }";
}

// A link from an output pin to the input "Image".
inline std::string graphLink(int from, const char* out, int to)
{
    return "{ \"from\": [" + std::to_string(from) + ", \"" + out + "\"], \"to\": [" + std::to_string(to) +
           ", \"Image\"] }";
}

// A whole graph file of those nodes and links.
inline std::string graphText(const std::vector<std::string>& nodes, const std::vector<std::string>& links)
{
    std::string s = "{ \"format\": \"varn-node-graph\", \"version\": 1, \"nodes\": [";
    for (size_t i = 0; i < nodes.size(); ++i)
        s += (i ? ", " : "") + nodes[i];
    s += "], \"links\": [";
    for (size_t i = 0; i < links.size(); ++i)
        s += (i ? ", " : "") + links[i];
    return s + "] }";
}

} // namespace support
