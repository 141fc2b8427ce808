// Batch.h: `varn-node --render` over many files: input patterns (a folder or a glob), output
// templates, how many renders run at once, the progress line and the summary.
//
// [SECTION] Host        what the process's streams are, and how jobs are run
// [SECTION] Patterns    a folder or a glob as a sorted list of files
// [SECTION] Templates   {name}, {ext}, {index}, {dir}
// [SECTION] Jobs        how many at once: cores, and half the memory at the images' decoded size
// [SECTION] The command runBatch
//
// runRender (Render.h) reads the command line here, plans one render per matched file, checks the
// whole plan (every output path, every id) before anything is written, and runs each render with
// renderOnce (Render.h) in this process or in a child process of this program.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace app
{

//-----------------------------------------------------------------------------
// [SECTION] Host
//-----------------------------------------------------------------------------

struct RenderHost
{
    // Standard error is a terminal: the batch draws one updating progress line there.
    bool errTerminal = false;
    // Standard output is that same terminal: the written paths are left out (the progress line
    // shows them).
    bool outTerminal = false;
    int columns = 0;  // the terminal's width; 0 when unknown
    // This program, run as `EXECUTABLE --render ...` once per file when several renders run at
    // once. Empty: the renders run one after another in this process (tests, where the running
    // program is not varn-node).
    std::string executable;

    // The streams and program of this process: isatty() on 2 and 1, /proc/self/exe.
    static RenderHost ofThisProcess();
};

//-----------------------------------------------------------------------------
// [SECTION] Patterns
//-----------------------------------------------------------------------------

// An --input is a pattern when it names an existing folder, or, not naming an existing file,
// holds a glob character (*, ? or [).
bool isInputPattern(const std::string& input);

// The files of a pattern, sorted by their path's bytes. A folder gives its regular files (links
// to them included) whose extension is one the program reads, in any letter case, leaving out
// hidden ones (a leading '.') and subfolders; a glob gives the regular files it matches (hidden
// ones only when the pattern's own part starts with '.', as in the shell). False with the reason
// when the folder cannot be read; an empty list is not an error here.
bool matchInputs(const std::string& pattern, std::vector<std::string>* files, std::string* error);

//-----------------------------------------------------------------------------
// [SECTION] Templates
//-----------------------------------------------------------------------------

// What an output template's fields stand for, for one input file.
struct TemplateFields
{
    std::string name;  // the file's name without its extension ("IMG_0042")
    std::string ext;   // its extension without the dot ("jpg"); empty when it has none
    std::string dir;   // its folder as given ("photos", "/a/b"); "." for a bare name
    int index = 1;     // 1-based position in the batch
    int count = 1;     // files in the batch: {index} is zero-padded to its width

    static TemplateFields of(const std::string& path, int index, int count);
};

// Whether text holds a field ({name}, {ext}, {index} or {dir}); {{ and }} are literal braces.
bool isTemplate(const std::string& text);

// The template with every field replaced. False with the reason for an unknown field ("{nmae}"), a
// brace that opens or closes nothing, or a result that is empty.
bool expandTemplate(const std::string& text, const TemplateFields& fields, std::string* out, std::string* error);

// text with its braces doubled, so that expandTemplate gives it back unchanged.
std::string escapeTemplate(const std::string& text);

//-----------------------------------------------------------------------------
// [SECTION] Jobs
//-----------------------------------------------------------------------------

// Half the physical memory, or of the control group's limit when that is lower.
uint64_t memoryBudget();

// Whether another render of `next` bytes may start while `running` renders of `inFlight` bytes run:
// never more than `jobs` at once, and never beyond the budget, except that one always may.
bool mayStart(int running, int jobs, uint64_t inFlight, uint64_t next, uint64_t budget);

//-----------------------------------------------------------------------------
// [SECTION] The command
//-----------------------------------------------------------------------------

// Runs the arguments of `varn-node --render` (renderUsage() in Render.h). Without a pattern input
// it is one render, printed as it goes: the written paths on out, each failure once on err. With
// one, every file is rendered (in the pattern's order; failures never stop the batch), the written
// paths go to out in that order (unless out is the terminal the progress line is on) and a
// summary line ends err. Returns 0 when nothing failed, 1 when something did, 2 for bad arguments
// (nothing is then written).
struct RenderStats;
int runBatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const RenderHost& host,
             RenderStats* stats = nullptr);

} // namespace app
