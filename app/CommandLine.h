// CommandLine.h: what `varn-node [OPTION] [FILE...]` asks for, parsed before any window exists.
//
// [SECTION] Parsed arguments    CommandLineAction, CommandLine
// [SECTION] Functions           parseCommandLine, usageText, versionText, runCommandLine
//
// No SDL and no Dear ImGui: the parsing runs before SDL_Init (so `--render` works without a
// display) and is tested headless.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/Batch.h"

namespace app
{

//-----------------------------------------------------------------------------
// [SECTION] Parsed arguments
//-----------------------------------------------------------------------------

enum CommandLineAction
{
    CommandLineAction_Run,      // start the window; open graph and images if given
    CommandLineAction_Help,     // print usage to standard output, exit 0
    CommandLineAction_Version,  // print the version to standard output, exit 0
    CommandLineAction_Render,   // hand renderArgs to the batch renderer, no window
    CommandLineAction_Error,    // print error and usage to standard error, exit 2
};

struct CommandLine
{
    CommandLineAction action = CommandLineAction_Run;
    std::string graph;                   // a .varn file to open first (at most one)
    std::vector<std::string> images;     // files to open as Load Image nodes, in order
    std::vector<std::string> renderArgs; // everything after "--render", untouched
    std::string error;                   // one line, no trailing newline, for CommandLineAction_Error
};

//-----------------------------------------------------------------------------
// [SECTION] Functions
//-----------------------------------------------------------------------------

// Parses argv[1..argc-1]. "--" ends the options, so a file named "-x" can still be opened.
// A file ending in ".varn" (any letter case) is the graph; every other file is an image, whatever
// it holds (a non-image becomes a Load Image node that says why it failed). "--render" must come
// first; what follows it belongs to the renderer. Never fails on a file name: files are checked
// when they are opened.
CommandLine parseCommandLine(int argc, const char* const* argv);

// The usage text, several lines ending in a newline.
std::string usageText();

// "varn-node <version>", the version the project was configured with.
const char* versionText();

// Carries out the actions that need no window: help, version, errors and --render (with host's
// terminal and program: RenderHost::ofThisProcess() in the program itself). Returns the process
// exit status for them, or -1 for CommandLineAction_Run (the caller starts the window).
int runCommandLine(const CommandLine& cmd, std::ostream& out, std::ostream& err, const RenderHost& host = RenderHost());

// Whether path names a graph file (ends in ".varn", any letter case).
bool isGraphPath(const std::string& path);

} // namespace app
