#include "app/Render.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "app/RenderGraph.h"
#include "core/PrintableText.h"

namespace app
{

namespace
{

struct Replacement
{
    int64_t id = 0;  // 0: the bare form
    std::string path;
    std::string given;  // the argument as typed, for messages
};

// "ID=PATH" when the part before the first '=' is a whole positive number; "PATH" otherwise (a
// file whose name starts with digits and '=' can be given as ./12=name.png).
Replacement replacement(const std::string& arg)
{
    Replacement r;
    r.given = arg;
    r.path = arg;
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0 || eq > 18)
        return r;
    for (size_t i = 0; i < eq; ++i)
        if (!std::isdigit((unsigned char)arg[i]))
            return r;
    r.id = std::stoll(arg.substr(0, eq));
    r.path = arg.substr(eq + 1);
    return r;
}

struct Args
{
    std::string graph;
    std::vector<Replacement> inputs, outputs;
};

// False with the reason when the arguments are not a render command line.
bool parseArgs(const std::vector<std::string>& args, Args* a, std::string* error)
{
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        if (arg == "--render")
            continue;
        if (arg == "--input" || arg == "--output")
        {
            if (i + 1 >= args.size() || args[i + 1].empty())
            {
                *error = arg + " needs a path";
                return false;
            }
            (arg == "--input" ? a->inputs : a->outputs).push_back(replacement(args[++i]));
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-')
        {
            *error = "unknown option '" + core::printableText(arg) + "'";
            return false;
        }
        if (!a->graph.empty())
        {
            *error = "one graph at a time ('" + core::printableText(a->graph) + "' and '" + core::printableText(arg) + "')";
            return false;
        }
        a->graph = arg;
    }
    if (a->graph.empty())
    {
        *error = "no graph file given";
        return false;
    }
    return true;
}

std::string idList(const std::vector<int64_t>& ids)
{
    std::string s;
    for (size_t i = 0; i < ids.size(); ++i)
        s += (i ? ", " : "") + std::to_string(ids[i]);
    return s;
}

// Gives each replacement's node its new path; false (bad arguments) when a replacement names no
// node of the kind, or the bare form does not name exactly one.
bool replace(graphfile::Graph& graph, const std::vector<Replacement>& list, const char* kindId, const char* what,
             const char* option, std::string* error)
{
    std::vector<int64_t> ids;
    for (const graphfile::NodeRecord& r : graph.nodes)
        if (r.kind == kindId)
            ids.push_back(r.id);
    std::sort(ids.begin(), ids.end());
    std::map<int64_t, std::string> chosen;
    for (const Replacement& r : list)
    {
        int64_t id = r.id;
        if (id == 0)
        {
            if (ids.size() != 1)
            {
                *error = std::string(option) + " " + core::printableText(r.given) + ": the bare form needs exactly one " + what +
                         " node, and the graph has " +
                         (ids.empty() ? std::string("none") : "nodes " + idList(ids)) + "; give ID=PATH";
                return false;
            }
            id = ids[0];
        }
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
        {
            *error = std::string(option) + " " + core::printableText(r.given) + ": node " + std::to_string(id) + " is not a " + what +
                     " node" + (ids.empty() ? std::string(" (the graph has none)") : " (those are " + idList(ids) + ")");
            return false;
        }
        if (!chosen.emplace(id, r.path).second)
        {
            *error = std::string(option) + ": node " + std::to_string(id) + " is given twice";
            return false;
        }
    }
    for (const auto& [id, path] : chosen)
        setPathParam(graph, id, path);
    return true;
}
} // namespace

const char* renderUsage()
{
    return "usage: varn-node --render GRAPH.varn [--input PATH | --input ID=PATH]... "
           "[--output PATH | --output ID=PATH]...\n";
}

int runRender(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, RenderStats* stats)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    RenderStats times;
    auto since = [](Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); };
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
    Args a;
    std::string error;
    if (!parseArgs(args, &a, &error))
    {
        err << "varn-node --render: " << error << "\n" << renderUsage();
        return 2;
    }

    graphfile::Graph graph;
    if (!readGraph(a.graph, &graph, &error))
    {
        times.graphMs = since(start);
        err << "varn-node --render: " << error << "\n";
        return 1;
    }
    if (!replace(graph, a.inputs, "load-image", "Load Image", "--input", &error) ||
        !replace(graph, a.outputs, "save-image", "Save Image", "--output", &error))
    {
        err << "varn-node --render: " << error << "\n" << renderUsage();
        return 2;
    }
    times.graphMs = since(start);
    std::vector<std::string> written, errors;
    const bool ok = renderGraph(graph, a.graph, &written, &errors, &times);
    for (const std::string& path : written)
        out << core::printableText(path) << "\n";
    for (const std::string& line : errors)
        err << "varn-node --render: " << line << "\n";
    return ok ? 0 : 1;
}

} // namespace app
