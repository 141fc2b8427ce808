/*
 * Turns argv into a CommandLine record, then carries out the actions that need no window.
 * parseCommandLine prints nothing and opens no file: a bad option comes back as an Error action
 * holding its message. runCommandLine switches on that action, writes to the streams it is given
 * and returns an exit status, or -1 when the window is still to be started.
 */
#include "app/CommandLine.h"

#include <cctype>
#include <cstring>

#include "core/PrintableText.h"

#include "app/Render.h"

#ifndef VARN_VERSION
#error "VARN_VERSION must be the project version (set by app/CMakeLists.txt)"
#endif

namespace app
{

bool isGraphPath(const std::string& path)
{
    static const char ext[] = ".varn";
    const size_t n = sizeof(ext) - 1;
    // A path that is only ".varn" is not a graph. This also keeps the index below from wrapping:
    // for "a.VARN", n is 5 and the comparison starts at index 1.
    if (path.size() <= n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower((unsigned char)path[path.size() - n + i]) != ext[i])
            return false;
    return true;
}

std::string usageText()
{
    // The render line is the renderer's own, so that the two never disagree.
    std::string render = renderUsage();
    // The seven characters of "usage: " become seven spaces, lining the renderer's text up under
    // the first usage line.
    if (render.rfind("usage: ", 0) == 0)
        render = "       " + render.substr(7);
    return "usage: varn-node [FILE...]\n" + render +
           "       varn-node --help | --version\n"
           "\n"
           "Opens the node editor. Each image FILE becomes a Load Image node; a FILE ending in\n"
           ".varn opens that graph (one at most). \"--\" ends the options.\n"
           "--render evaluates a saved graph without a window and writes its Save Image files; an\n"
           "--input that is a folder or a quoted glob renders it once per file, into --output\n"
           "templates of {name}, {ext}, {index} and {dir}, --jobs N at a time (default: every core).\n";
}

const char* versionText()
{
    // VARN_VERSION must be a string literal: the two join at compile time, so the returned pointer
    // stays valid.
    return "varn-node " VARN_VERSION;
}

CommandLine parseCommandLine(int argc, const char* const* argv)
{
    CommandLine cmd;
    // Checked before the loop, so a later "--help" or "--" reaches the renderer uninterpreted.
    if (argc >= 2 && std::strcmp(argv[1], "--render") == 0)
    {
        cmd.action = CommandLineAction_Render;
        for (int i = 2; i < argc; ++i)
            cmd.renderArgs.emplace_back(argv[i]);
        return cmd;
    }
    bool options = true;
    // Starts from a fresh record, so files gathered before the bad argument are dropped.
    auto fail = [&cmd](std::string message) {
        cmd = CommandLine();
        cmd.action = CommandLineAction_Error;
        cmd.error = std::move(message);
        return cmd;
    };
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (options && arg == "--")
        {
            options = false;
            continue;
        }
        // A lone "-" has size 1 and counts as a file name.
        if (options && arg.size() > 1 && arg[0] == '-')
        {
            // Help and version win over everything else on the line, as most tools do.
            if (arg == "--help" || arg == "-h")
            {
                cmd.action = CommandLineAction_Help;
                continue;
            }
            if (arg == "--version")
            {
                // Help outranks version in either order.
                if (cmd.action != CommandLineAction_Help)
                    cmd.action = CommandLineAction_Version;
                continue;
            }
            if (arg == "--render")
                return fail("varn-node: --render must be the first argument");
            return fail("varn-node: unknown option '" + core::printableText(arg) + "'");
        }
        if (isGraphPath(arg))
        {
            // Naming the same graph twice is refused too.
            if (!cmd.graph.empty())
                return fail("varn-node: only one graph can be opened at a time ('" + core::printableText(cmd.graph) +
                            "' and '" + core::printableText(arg) + "')");
            cmd.graph = arg;
        }
        else
        {
            cmd.images.push_back(arg);
        }
    }
    return cmd;
}

int runCommandLine(const CommandLine& cmd, std::ostream& out, std::ostream& err, const RenderHost& host)
{
    switch (cmd.action)
    {
    case CommandLineAction_Run:
        return -1;
    case CommandLineAction_Help:
        out << usageText();
        return 0;
    case CommandLineAction_Version:
        out << versionText() << "\n";
        return 0;
    case CommandLineAction_Error:
        err << cmd.error << "\n" << usageText();
        return 2;
    case CommandLineAction_Render:
        return runBatch(cmd.renderArgs, out, err, host);
    }
    // Reached only if action holds no enumerator's value, since each case returns.
    return 2;
}

} // namespace app
