/*
 * Carries out a render command line, either one render or a batch over the files of a folder or
 * pattern. The arguments are parsed into a command, the graph's load and save nodes are read, and
 * a plan with one job per source file is built; any refusal on the way ends the run before a
 * render starts. A single render writes straight to the caller's streams. A batch runs its jobs in
 * this process or as child processes of the same program, started while the job limit and the
 * memory budget allow. Each job keeps its output text until the jobs before it are done, so
 * reports come out in plan order.
 */
#include "app/Batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <sstream>

#include "app/GraphFile.h"
#include "app/Paths.h"
#include "app/Render.h"
#include "app/RenderGraph.h"
#include "app/SafeFile.h"
#include "core/ImageFile.h"
#include "core/Kinds.h"
#include "core/ThreadPool.h"
#include "core/codecs/Codecs.h"
#include "core/PrintableText.h"

extern char** environ;

namespace app
{

//-----------------------------------------------------------------------------
// [SECTION] Host
//-----------------------------------------------------------------------------

RenderHost RenderHost::ofThisProcess()
{
    RenderHost host;
    host.errTerminal = isatty(2) == 1;
    struct stat out, err;
    // Standard output counts as a terminal only when it is the same device as standard error. The
    // && chain matters: the two stat buffers are compared only after both fstat calls have filled
    // them.
    host.outTerminal = host.errTerminal && isatty(1) == 1 && fstat(1, &out) == 0 && fstat(2, &err) == 0 &&
                       out.st_rdev == err.st_rdev;
    struct winsize ws;
    if (host.errTerminal && ioctl(2, TIOCGWINSZ, &ws) == 0)
        host.columns = ws.ws_col;
    // The kernel's own link: the very file this process runs, even if a build replaced its name.
    if (access("/proc/self/exe", X_OK) == 0)
        host.executable = "/proc/self/exe";
    return host;
}

//-----------------------------------------------------------------------------
// [SECTION] Patterns
//-----------------------------------------------------------------------------

namespace
{

// stat follows links, so a link to a regular file counts as one, while a dangling link or an
// unreadable path gives false.
bool isRegularFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string lowerCase(std::string s)
{
    // tolower is undefined for negative values other than EOF, so bytes above 127 go through
    // unsigned char first.
    for (char& c : s)
        c = (char)std::tolower((unsigned char)c);
    return s;
}

bool readableExtension(const std::string& name)
{
    // The last dot decides, and a dot in first place marks a hidden file, not an extension:
    // "a.b.PNG" gives "png", ".png" gives nothing.
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    const std::string ext = lowerCase(name.substr(dot + 1));
    const std::vector<std::string>& known = core::readableExtensions();
    return std::find(known.begin(), known.end(), ext) != known.end();
}

} // namespace

// Tells a pattern from a plain path by what is on disk first and by its characters last. The order
// matters: an existing file called "shot[1].png" is one file, although its brackets would make it
// a pattern.
bool isInputPattern(const std::string& input)
{
    if (isDirectory(input))
        return true;
    if (core::stampOf(input.c_str()).exists)
        return false;
    return input.find_first_of("*?[") != std::string::npos;
}

// Fills the list with the sorted regular files of a folder or a glob pattern. Finding none is
// still a success with an empty list, which the caller must check; false means that the folder
// could not be opened or that memory ran out.
bool matchInputs(const std::string& pattern, std::vector<std::string>* files, std::string* error)
{
    files->clear();
    if (isDirectory(pattern))
    {
        DIR* dir = opendir(pattern.c_str());
        if (!dir)
        {
            *error = "cannot read the folder " + core::printableText(pattern) + ": " + std::strerror(errno);
            return false;
        }
        // The slash is added only when missing, so "in" and "in/" both give paths such as
        // "in/a.png".
        const std::string prefix = pattern.back() == '/' ? pattern : pattern + "/";
        while (const dirent* entry = readdir(dir))
        {
            const std::string name = entry->d_name;
            // Folder entries are filtered by name before the stat call. A glob pattern gets no
            // such extension filter: there the user chose the names.
            if (name.empty() || name[0] == '.' || !readableExtension(name))
                continue;
            if (isRegularFile(prefix + name))
                files->push_back(prefix + name);
        }
        closedir(dir);
    }
    else
    {
        // The shell left the pattern alone (it was quoted), so ~ is expanded here as it would be.
        glob_t found = {};
        // GLOB_NOSORT skips the locale's ordering because the list is sorted below anyway, for
        // folders and patterns alike.
        const int status = glob(pattern.c_str(), GLOB_NOSORT | GLOB_TILDE, nullptr, &found);
        if (status == 0)
            for (size_t i = 0; i < found.gl_pathc; ++i)
                if (isRegularFile(found.gl_pathv[i]))
                    files->emplace_back(found.gl_pathv[i]);
        globfree(&found);
        if (status == GLOB_NOSPACE)
        {
            *error = "out of memory matching " + core::printableText(pattern);
            return false;
        }
    }
    // Byte order, independent of the locale, fixes the batch order and with it each file's
    // {index}. "img10.png" comes before "img2.png".
    std::sort(files->begin(), files->end());
    return true;
}

//-----------------------------------------------------------------------------
// [SECTION] Templates
//-----------------------------------------------------------------------------

TemplateFields TemplateFields::of(const std::string& path, int index, int count)
{
    // Splits a path for the template fields: "shots/cat.tar.gz" gives dir "shots", name "cat.tar"
    // and ext "gz". Without a slash dir is ".", and for "/a.png" it is "/", so that "{dir}/x"
    // stays a valid path in each case.
    TemplateFields f;
    f.index = index;
    f.count = count;
    const size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    f.dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // A name with no dot, or with its only dot in front, is kept whole and leaves ext empty.
    const size_t dot = base.find_last_of('.');
    if (dot == std::string::npos || dot == 0)
        f.name = base;
    else
    {
        f.name = base.substr(0, dot);
        f.ext = base.substr(dot + 1);
    }
    return f;
}

namespace
{

const char* const kFieldList = "{name}, {ext}, {index} and {dir}";

// Walks a template: literal text to `text`, each field's name to `field`. False with the reason
// when a brace is unmatched.
template <typename Text, typename Field>
bool scanTemplate(const std::string& t, Text text, Field field, std::string* error)
{
    // One pass from left to right. For "{name}_{{x}}" the field callback gets "name" and the text
    // callback gets "_{x}" one character at a time.
    for (size_t i = 0; i < t.size(); ++i)
    {
        const char c = t[i];
        // Doubled braces are tested first, otherwise "{{" would be read as the start of a field.
        if ((c == '{' || c == '}') && i + 1 < t.size() && t[i + 1] == c)
        {
            text(c);
            ++i;
        }
        else if (c == '{')
        {
            // Looks for the next brace of either kind, so a second '{' before the '}' is refused
            // as unclosed instead of becoming part of the field's name.
            const size_t close = t.find_first_of("{}", i + 1);
            if (close == std::string::npos || t[close] != '}')
            {
                *error = "a '{' that is not closed (write {{ for a brace in a file name)";
                return false;
            }
            // A field callback that returns false stops the scan, and it must have set the error
            // itself.
            if (!field(t.substr(i + 1, close - i - 1)))
                return false;
            // Leaves i on the closing brace; the loop's own increment steps past it.
            i = close;
        }
        else if (c == '}')
        {
            *error = "a '}' that closes nothing (write }} for a brace in a file name)";
            return false;
        }
        else
            text(c);
    }
    return true;
}

} // namespace

// True once a field has been seen, even an unknown one or one followed by a stray brace. The
// scan's error is dropped here because expandTemplate meets the same text and reports it. "{{x}}"
// holds no field and gives false.
bool isTemplate(const std::string& text)
{
    bool any = false;
    std::string ignored;
    scanTemplate(
        text, [](char) {},
        [&](const std::string&) {
            any = true;
            return true;
        },
        &ignored);
    return any;
}

// Builds the path in a local string and hands it over only on success, so *out is unchanged after
// a failure. Text without fields goes through here too, since its doubled braces still have to
// become single ones.
bool expandTemplate(const std::string& text, const TemplateFields& f, std::string* out, std::string* error)
{
    std::string result;
    const bool ok = scanTemplate(
        text, [&](char c) { result += c; },
        [&](const std::string& name) {
            if (name == "name")
                result += f.name;
            else if (name == "ext")
                result += f.ext;
            else if (name == "dir")
                result += f.dir;
            else if (name == "index")
            {
                // The index is padded with zeros to the width of the count, so that names sort in
                // batch order: file 7 of 120 becomes "007", file 7 of 9 stays "7".
                const std::string n = std::to_string(f.index);
                const size_t width = std::to_string(std::max(f.count, 1)).size();
                result += std::string(width > n.size() ? width - n.size() : 0, '0') + n;
            }
            else
            {
                *error = "unknown field {" + core::printableText(name) + "} (the fields are " + kFieldList + ")";
                return false;
            }
            return true;
        },
        error);
    if (!ok)
        return false;
    if (result.empty())
    {
        *error = "the file name is empty";
        return false;
    }
    *out = std::move(result);
    return true;
}

// The inverse of expandTemplate for plain text: "a{1}.png" becomes "a{{1}}.png", which expands
// back to "a{1}.png". spawn relies on this for paths that are already expanded.
std::string escapeTemplate(const std::string& text)
{
    std::string s;
    for (char c : text)
    {
        s += c;
        if (c == '{' || c == '}')
            s += c;
    }
    return s;
}

//-----------------------------------------------------------------------------
// [SECTION] Jobs
//-----------------------------------------------------------------------------

uint64_t memoryBudget()
{
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    // Physical memory in bytes, widened to 64 bits before the multiplication. When the system does
    // not tell, 4 GiB is assumed.
    uint64_t total = pages > 0 && pageSize > 0 ? (uint64_t)pages * (uint64_t)pageSize : uint64_t(1) << 32;
    // A container's limit is the memory there is (control groups version 2, then version 1).
    for (const char* file : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"})
        if (FILE* f = std::fopen(file, "r"))
        {
            unsigned long long limit = 0;
            // An unlimited group has the word "max" in the version 2 file, which fscanf does not
            // match, so the total stays. A limit above the physical memory is ignored as well.
            if (std::fscanf(f, "%llu", &limit) == 1 && limit > 0 && limit < total)
                total = limit;
            std::fclose(f);
        }
    // Half is left for everything that the estimates do not count.
    return total / 2;
}

// Decides whether one more render may join those running. With a budget of 8 and 5 in flight, a
// render of 3 starts and one of 4 waits.
bool mayStart(int running, int jobs, uint64_t inFlight, uint64_t next, uint64_t budget)
{
    // With nothing running the next render starts whatever its size; one larger than the whole
    // budget would otherwise block the batch for good.
    if (running == 0)
        return true;
    if (running >= jobs)
        return false;
    // The first comparison protects the second: the values are unsigned, and budget - inFlight
    // would wrap to a huge number if a lone oversized render were running.
    return inFlight <= budget && next <= budget - inFlight;
}

//-----------------------------------------------------------------------------
// [SECTION] The command
//-----------------------------------------------------------------------------

namespace
{

using Clock = std::chrono::steady_clock;

const char* const kPrefix = "varn-node --render: ";

// One --input or --output as typed.
struct Spec
{
    // Zero can stand for the bare form because parseSpec refuses it as a typed id.
    int64_t id = 0;  // 0: the bare form
    std::string path;
    // The argument exactly as typed, kept for messages; path loses the "ID=" part.
    std::string given;
};

struct Command
{
    std::string graph;
    std::vector<Spec> inputs, outputs;
    int jobs = 0;  // 0: as many as the cores and the memory allow
    bool skipExisting = false;
};

// A usage error (status 2) or a failure (status 1), with its line.
struct Refusal
{
    int status = 0;
    std::string message;
};

// The two kinds of refusal differ in what runBatch does: status 2 also prints the usage text,
// status 1 prints only its line.
Refusal usage(std::string m) { return {2, std::move(m)}; }
Refusal failure(std::string m) { return {1, std::move(m)}; }

// "ID=PATH" when the part before the first '=' is a whole number; "PATH" otherwise (a file whose
// name starts with digits and '=' is given as ./12=name.png). Ids are positive: 0 is refused.
bool parseSpec(const std::string& option, const std::string& arg, Spec* s, Refusal* r)
{
    s->given = arg;
    s->path = arg;
    const size_t eq = arg.find('=');
    // At most 18 digits are taken as an id. The largest int64_t has 19, so stoll below cannot
    // overflow; a longer run of digits is treated as part of a path.
    if (eq == std::string::npos || eq == 0 || eq > 18)
        return true;
    // "12=in.png" is node 12 with the path "in.png", while "a=b.png" stays a path in full and
    // keeps id 0.
    for (size_t i = 0; i < eq; ++i)
        if (!std::isdigit((unsigned char)arg[i]))
            return true;
    s->id = std::stoll(arg.substr(0, eq));
    s->path = arg.substr(eq + 1);
    if (s->id == 0)
    {
        *r = usage(option + " " + core::printableText(arg) + ": node ids are positive (a file whose name starts with \"" +
                   arg.substr(0, eq + 1) + "\" is given as ./" + core::printableText(arg) + ")");
        return false;
    }
    if (s->path.empty())
    {
        *r = usage(option + " " + core::printableText(arg) + " needs a path after the '='");
        return false;
    }
    return true;
}

bool parseCommand(const std::vector<std::string>& args, Command* c, Refusal* r)
{
    // Not stored in the command: its one use is to be refused beside --skip-existing.
    bool overwrite = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        if (arg == "--render")
            continue;
        if (arg == "--input" || arg == "--output" || arg == "--jobs")
        {
            // An empty value is refused together with a missing one, so the digit test and the
            // spec parser below do not meet an empty string.
            if (i + 1 >= args.size() || args[i + 1].empty())
            {
                *r = usage(arg + (arg == "--jobs" ? " needs a number" : " needs a path"));
                return false;
            }
            const std::string& value = args[++i];
            if (arg == "--jobs")
            {
                // Six digits at most keep atoi within int. Anything else becomes 0, which falls
                // into the same refusal as a typed 0.
                const bool digits = value.size() <= 6 &&
                                    std::all_of(value.begin(), value.end(), [](char ch) { return std::isdigit((unsigned char)ch); });
                c->jobs = digits ? std::atoi(value.c_str()) : 0;
                if (c->jobs < 1)
                {
                    *r = usage("--jobs " + core::printableText(value) + ": give a whole number of 1 or more");
                    return false;
                }
                continue;
            }
            Spec s;
            if (!parseSpec(arg, value, &s, r))
                return false;
            (arg == "--input" ? c->inputs : c->outputs).push_back(std::move(s));
            continue;
        }
        if (arg == "--skip-existing" || arg == "--overwrite")
        {
            (arg == "--overwrite" ? overwrite : c->skipExisting) = true;
            continue;
        }
        // A lone "-" is not an option by this test and is taken as the graph's name.
        if (arg.size() > 1 && arg[0] == '-')
        {
            *r = usage("unknown option '" + core::printableText(arg) + "'");
            return false;
        }
        if (!c->graph.empty())
        {
            *r = usage("one graph at a time ('" + core::printableText(c->graph) + "' and '" + core::printableText(arg) + "')");
            return false;
        }
        c->graph = arg;
    }
    if (overwrite && c->skipExisting)
    {
        *r = usage("--skip-existing and --overwrite contradict each other");
        return false;
    }
    if (c->graph.empty())
    {
        *r = usage("no graph file given");
        return false;
    }
    return true;
}

// What the plan needs of the graph: its Load Image and Save Image nodes and their files.
struct GraphInfo
{
    std::vector<int64_t> loads, saves;    // ids, sorted
    std::map<int64_t, std::string> path;  // a Load or Save Image node's file, resolved
    int imageNodes = 0;                   // nodes that hold an image while the graph evaluates
};

// Reads the graph once for planning, without evaluating it. A node of unknown kind is refused
// here, so a batch fails with one message instead of one per file.
bool readGraphInfo(const std::string& file, GraphInfo* info, Refusal* r)
{
    graphfile::Graph g;
    std::string error;
    if (!readGraph(file, &g, &error))
    {
        *r = failure(error);
        return false;
    }
    for (const graphfile::NodeRecord& n : g.nodes)
    {
        if (!core::findKind(n.kind))
        {
            *r = failure(core::printableText(file) + ": node " + std::to_string(n.id) + " is of unknown kind \"" +
                         core::printableText(n.kind) + "\"");
            return false;
        }
        const bool load = n.kind == "load-image", save = n.kind == "save-image";
        if (load || save)
        {
            (load ? info->loads : info->saves).push_back(n.id);
            const auto p = n.params.find("path");
            // A missing or non-text path becomes an empty string, not an error: the command line
            // may replace it, and if it does not, the render reports it.
            info->path[n.id] = p != n.params.end() && p->is_string() ? p->get<std::string>() : std::string();
        }
        // Save Image and preview nodes are left out of the count, which estimateBytes multiplies
        // by.
        if (!save && n.kind != "preview")
            ++info->imageNodes;
    }
    std::sort(info->loads.begin(), info->loads.end());
    std::sort(info->saves.begin(), info->saves.end());
    return true;
}

std::string idList(const std::vector<int64_t>& ids)
{
    std::string s;
    for (size_t i = 0; i < ids.size(); ++i)
        s += (i ? ", " : "") + std::to_string(ids[i]);
    return s;
}

// Each spec's node: the bare form needs exactly one node of the kind; an id must be one of them,
// and given once.
bool resolveIds(const std::vector<Spec>& specs, const std::vector<int64_t>& ids, const char* what, const char* option,
                std::map<int64_t, const Spec*>* chosen, Refusal* r)
{
    for (const Spec& s : specs)
    {
        // Works on a copy of the id, since the spec itself stays as typed. The map built here
        // points into the specs, so they must outlive it.
        int64_t id = s.id;
        if (id == 0)
        {
            if (ids.size() != 1)
            {
                *r = usage(std::string(option) + " " + core::printableText(s.given) + ": the bare form needs exactly one " + what +
                           " node, and the graph has " + (ids.empty() ? std::string("none") : "nodes " + idList(ids)) +
                           "; give ID=PATH");
                return false;
            }
            id = ids[0];
        }
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
        {
            *r = usage(std::string(option) + " " + core::printableText(s.given) + ": node " + std::to_string(id) + " is not a " +
                       what + " node" + (ids.empty() ? std::string(" (the graph has none)") : " (those are " + idList(ids) + ")"));
            return false;
        }
        // emplace does not replace an entry, so a second spec for a node shows up as a failed
        // insertion. A bare path and an ID=PATH that lead to the same node collide here too.
        if (!chosen->emplace(id, &s).second)
        {
            *r = usage(std::string(option) + ": node " + std::to_string(id) + " is given twice");
            return false;
        }
    }
    return true;
}

// A path's identity for comparisons: absolute, with the folder's links and dots resolved when the
// folder exists (two spellings of one file are one file).
std::string identityOf(const std::string& path)
{
    const std::string absolute = absolutePath(path);
    const std::string folder = folderOf(absolute);
    char real[PATH_MAX];
    // Only the folder is resolved, so the file itself need not exist yet, as is normal for an
    // output. If the folder does not exist either, the absolute path has to do.
    if (::realpath(folder.c_str(), real) == nullptr)
        return absolute;
    const std::string name = absolute.substr(absolute.find_last_of('/') + 1);
    // The root folder already ends in a slash; joining it like the others would give "//name",
    // which would not compare equal to "/name".
    return std::string(real) == "/" ? "/" + name : std::string(real) + "/" + name;
}

// One Save Image node's file in one render.
struct Write
{
    int64_t node = 0;
    std::string path;     // as typed or expanded (what is printed), or the graph's resolved path
    std::string display;  // for messages: as typed, or as the graph file stores it
    bool given = false;   // by --output, not the graph
    // The path came from an --output with a field in it. Only such paths get their folders made,
    // and a clash between them is explained differently.
    bool templated = false;
};

struct Job
{
    RenderJob render;
    std::string source;  // the matched file of the pattern input; empty for a single render
    std::vector<Write> writes;
    uint64_t bytes = 0;  // estimated while it runs

    // What happened.
    bool done = false, skipped = false;
    int status = 0;
    std::string out, err;
};

struct Plan
{
    std::vector<Job> jobs;
    bool batch = false;  // an input was a pattern
    int64_t patternNode = 0;
    int imageNodes = 1;
};

std::string joinedPaths(const std::vector<std::string>& v)
{
    std::string s;
    for (size_t i = 0; i < v.size(); ++i)
        s += (i ? ", " : "") + core::printableText(v[i]);
    return s;
}

// Turns the command into jobs and checks them all before one starts: ids against the graph, at
// most one pattern, then the output paths of each job, then clashes between them. False leaves the
// plan partly filled and the reason in *r, so the plan must not be used.
bool planJobs(const Command& c, Plan* plan, Refusal* r)
{
    GraphInfo info;
    if (!readGraphInfo(c.graph, &info, r))
        return false;
    // At least one, so that a graph without counted nodes still weighs something in the memory
    // estimate.
    plan->imageNodes = std::max(1, info.imageNodes);
    std::map<int64_t, const Spec*> inputs, outputs;
    if (!resolveIds(c.inputs, info.loads, "Load Image", "--input", &inputs, r) ||
        !resolveIds(c.outputs, info.saves, "Save Image", "--output", &outputs, r))
        return false;
    if (info.saves.empty())
    {
        *r = failure(core::printableText(c.graph) + ": the graph has no Save Image node");
        return false;
    }

    // At most one pattern: pairing several lists file by file would depend on every list sorting
    // alike and being as long, which nobody can check by eye.
    const Spec* pattern = nullptr;
    // Goes through the chosen inputs by node id, so the first pattern found belongs to the lowest
    // id, and patternNode still holds it when a second one is refused.
    for (const auto& [id, spec] : inputs)
        if (isInputPattern(spec->path))
        {
            if (pattern)
            {
                *r = usage("only one --input can be a folder or a pattern (nodes " + std::to_string(plan->patternNode) + " and " +
                           std::to_string(id) + " were given one)");
                return false;
            }
            pattern = spec;
            plan->patternNode = id;
        }
    // One entry per render. A single render has one too, which stays empty when no input can be
    // singled out; a template is then refused below.
    std::vector<std::string> sources;
    if (pattern)
    {
        std::string error;
        if (!matchInputs(pattern->path, &sources, &error))
        {
            *r = failure("--input " + core::printableText(pattern->given) + ": " + error);
            return false;
        }
        if (sources.empty())
        {
            *r = failure("--input " + core::printableText(pattern->given) + ": " +
                         (isDirectory(pattern->path) ? "the folder holds no image file" : "no file matches"));
            return false;
        }
        plan->batch = true;
    }
    else
    {
        // Template fields of a single render name its input: the one given, else the graph's one.
        if (inputs.size() == 1)
            sources.push_back(inputs.begin()->second->path);
        else if (inputs.empty() && info.loads.size() == 1)
            sources.push_back(info.path[info.loads[0]]);
        else
            sources.emplace_back();
    }

    const int count = (int)sources.size();
    // Sized once, before the loop takes references to its elements.
    plan->jobs.resize(sources.size());
    for (int i = 0; i < count; ++i)
    {
        Job& job = plan->jobs[(size_t)i];
        job.source = plan->batch ? sources[(size_t)i] : std::string();
        job.render.graph = c.graph;
        // Comparing spec pointers finds the pattern's own input, which gets this job's file. Other
        // inputs have the same path in all jobs.
        for (const auto& [id, spec] : inputs)
            job.render.inputs[id] = spec == pattern ? sources[(size_t)i] : spec->path;
        // Indexes start at 1, so a batch of 12 runs from "01" to "12".
        const TemplateFields fields = TemplateFields::of(sources[(size_t)i], i + 1, count);
        for (int64_t id : info.saves)
        {
            Write w;
            w.node = id;
            const auto given = outputs.find(id);
            if (given == outputs.end())
            {
                w.path = info.path[id];
                w.display = graphfile::toStored(w.path, folderOf(absolutePath(c.graph)));
            }
            else
            {
                w.given = true;
                // Must look at the text as typed; after expansion the fields are gone.
                w.templated = isTemplate(given->second->path);
                if (w.templated && sources[(size_t)i].empty())
                {
                    *r = usage("--output " + core::printableText(given->second->given) +
                               ": its fields name the input file, and this render has " +
                               (info.loads.empty() ? "none" : "several (give one --input)"));
                    return false;
                }
                std::string error;
                if (!expandTemplate(given->second->path, fields, &w.path, &error))
                {
                    *r = usage("--output " + core::printableText(given->second->given) + ": " + error);
                    return false;
                }
                // Only outputs from the command line are passed on to the render. For the other
                // save nodes the path is recorded in writes alone, for the checks and messages.
                job.render.outputs[id] = w.path;
                w.display = w.path;
            }
            job.writes.push_back(w);
        }
    }

    // Nothing is written when any two writes would meet: two nodes of one render, two files of the
    // batch, or a render and a file the batch reads.
    std::map<std::string, std::pair<size_t, const Write*>> written;  // identity -> job, write
    // Stays empty for a single render, so the replacement check below applies to batches only. In
    // a batch it covers the shared inputs as well as the matched files.
    std::set<std::string> read;
    if (plan->batch)
        for (const Job& job : plan->jobs)
            for (const auto& [id, path] : job.render.inputs)
                read.insert(identityOf(path));
    for (size_t j = 0; j < plan->jobs.size(); ++j)
        for (const Write& w : plan->jobs[j].writes)
        {
            if (w.path.empty())
                continue;  // the render says why
            const std::string key = identityOf(w.path);
            // The map keeps pointers to the writes. They stay valid because no job or writes list
            // changes during this loop. On a clash, it refers to the write that came first.
            const auto [it, fresh] = written.emplace(key, std::make_pair(j, &w));
            if (!fresh)
            {
                const size_t otherJob = it->second.first;
                const Write& other = *it->second.second;
                // Two nodes of the same render meet. That is a usage error if --output gave either
                // path, and a plain failure if both come from the graph file.
                if (otherJob == j)
                {
                    *r = Refusal{w.given || other.given ? 2 : 1,
                                 "nodes " + std::to_string(other.node) + " and " + std::to_string(w.node) + " both write " +
                                     core::printableText(w.display)};
                }
                else if (other.node == w.node && !w.templated)
                {
                    *r = usage("every file would write " + core::printableText(w.display) + " (Save Image node " +
                               std::to_string(w.node) + "): give --output " + std::to_string(w.node) +
                               "=TEMPLATE with {name} or {index} in it");
                }
                else
                {
                    *r = usage(joinedPaths({plan->jobs[otherJob].source, plan->jobs[j].source}) + " would both write " +
                               core::printableText(w.display) + " (use {index}, or {ext} beside {name})");
                }
                return false;
            }
            // For example, a batch over "*.png" with the output "{dir}/{name}.png" would replace
            // each source and is refused here.
            if (read.count(key))
            {
                *r = usage(core::printableText(w.display) + " is one of the batch's input files; it would be replaced");
                return false;
            }
        }
    return true;
}

// The size a render is counted at while it runs: its largest input at the decoded size (4 bytes a
// pixel), once for every node holding an image and once more for the writer. A header that cannot
// be read counts as nothing (the render fails quickly).
uint64_t estimateBytes(const Job& job, int imageNodes, std::map<std::string, uint64_t>* known)
{
    // An example: a largest input of 4000 by 3000 pixels is 48,000,000 bytes; with 3 image nodes
    // it is counted 4 times, as 192,000,000.
    uint64_t largest = 0;
    for (const auto& [id, path] : job.render.inputs)
    {
        auto it = known->find(path);
        if (it == known->end())
        {
            int w = 0, h = 0;
            const bool read = core::readImageSize(path.c_str(), &w, &h);
            // Unreadable files are remembered too, as 0, so no header is read twice. The casts
            // come before the multiplication because the product can exceed an int.
            it = known->emplace(path, read ? (uint64_t)w * (uint64_t)h * 4 : 0).first;
        }
        largest = std::max(largest, it->second);
    }
    return largest * (uint64_t)(imageNodes + 1);
}

// One decimal below a minute, whole minutes and seconds above: 125 gives "2 min 5 s".
std::string seconds(double s)
{
    char text[48];
    if (s < 60)
        std::snprintf(text, sizeof(text), "%.1f s", s);
    else
        std::snprintf(text, sizeof(text), "%d min %d s", (int)(s / 60), (int)s % 60);
    return text;
}

// The single updating line of a batch on a terminal, or nothing.
class Progress
{
public:
    // An unknown width, given as 0 or less, is taken as 80 columns. The stream is held by
    // reference and must outlive this object.
    Progress(std::ostream& err, bool on, int columns, int total)
        : m_err(err), m_on(on), m_columns(columns > 0 ? columns : 80), m_total(total), m_start(Clock::now())
    {
    }

    void finished(int done, const Job& job)
    {
        if (!m_on)
            return;
        const double elapsed = std::chrono::duration<double>(Clock::now() - m_start).count();
        const std::string count = std::to_string(m_total);
        std::string n = std::to_string(done);
        // Pads with spaces to the width of the total, so that the line does not shift as the count
        // grows: "[ 7/12]".
        n = std::string(count.size() > n.size() ? count.size() - n.size() : 0, ' ') + n;
        std::string line = "[" + n + "/" + count + "] " + core::displayName(job.source);
        if (job.skipped)
            line += " skipped";
        else if (job.status != 0)
            line += " failed";
        else if (!job.writes.empty())
            line += " \xE2\x86\x92 " + core::printableText(job.writes.front().path);
        // The rate is wall time per finished job, so renders running side by side are already
        // accounted for: 3 of 12 done after 6 s leaves 9 at 2 s each, "18.0 s left".
        if (done < m_total && done > 0)
            line += "  " + seconds(elapsed / done * (m_total - done)) + " left";
        m_line = fit(line);
        draw();
    }

    // Lines written while the progress line shows go above it.
    void above(const std::string& text)
    {
        // The line is wiped, the text takes its place and the line is drawn again below. The text
        // has to end with a newline, or the redraw would overwrite its last line.
        if (m_on && !m_line.empty())
            m_err << "\r\x1b[K";
        m_err << text;
        if (m_on && !m_line.empty())
            draw();
    }

    void end()
    {
        if (m_on && !m_line.empty())
            m_err << "\r\x1b[K" << std::flush;
        m_line.clear();
    }

private:
    // Erasing after the text removes what is left of a longer previous line without blanking the
    // whole line first, which would flicker.
    void draw() { m_err << "\r" << m_line << "\x1b[K" << std::flush; }

    // Cut to the terminal's width (one column a character), so that the line never wraps.
    std::string fit(const std::string& line) const
    {
        // The last column stays free because some terminals wrap once it is filled.
        const size_t room = (size_t)std::max(m_columns - 1, 10);
        size_t chars = 0, i = 0;
        // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. The loop stops at
        // the first byte of the character that no longer fits, so no character is cut in half.
        for (; i < line.size(); ++i)
            if (((unsigned char)line[i] & 0xC0) != 0x80 && ++chars > room)
                break;
        return line.substr(0, i);
    }

    std::ostream& m_err;
    bool m_on;
    int m_columns;
    int m_total;
    Clock::time_point m_start;
    std::string m_line;
};

bool makeOutputFolders(const Job& job, std::string* error)
{
    // A plain path's folder is not created. Templates such as "out/{name}/x.png" can name folders
    // that differ from file to file, which nobody could prepare by hand easily.
    for (const Write& w : job.writes)
        if (w.templated && !makeFolders(folderOf(absolutePath(w.path)), error, 0777))
            return false;
    return true;
}

// One missing output is enough for the job to be rendered again in full, including the outputs
// that exist. The plan refuses graphs without a save node, so there is at least one write to look
// at.
bool allExist(const Job& job)
{
    for (const Write& w : job.writes)
        if (!core::stampOf(w.path.c_str()).exists)
            return false;
    return true;
}

// Renders in this process but leaves the result in the job just as a child would: status, output
// text and error text. Exceptions end in the job's error text, so that one bad file does not stop
// the batch.
void runHere(Job& job, RenderStats* sum)
{
    std::ostringstream out, err;
    RenderStats stats;
    try
    {
        job.status = renderOnce(job.render, out, err, &stats);
    }
    catch (const std::bad_alloc&)
    {
        err << kPrefix << "out of memory\n";
        job.status = 1;
    }
    catch (const std::exception& e)
    {
        err << kPrefix << e.what() << "\n";
        job.status = 1;
    }
    // Added even after a failure, with whatever the render had recorded by then.
    if (sum)
    {
        sum->graphMs += stats.graphMs;
        sum->decodeMs += stats.decodeMs;
        sum->saveMs += stats.saveMs;
    }
    job.out = out.str();
    job.err = err.str();
}

// A render in a child process of this program, its two output streams read through pipes.
struct Child
{
    pid_t pid = -1;
    // -1 marks a stream that has been closed; the child is reaped once both are.
    int fd[2] = {-1, -1};  // its standard output and standard error
    // An index into the plan's jobs.
    size_t job = 0;
};

// The environment of a child: this one's, with the child's share of the cores for its thread
// pool (VARN_THREADS).
std::vector<std::string> childEnvironment(int threads)
{
    std::vector<std::string> env;
    // An existing VARN_THREADS is dropped before the new one is added. With two entries of one
    // name, which one the child sees would depend on its lookup.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "VARN_THREADS=", 13) != 0)
            env.push_back(*e);
    env.push_back("VARN_THREADS=" + std::to_string(std::max(1, threads)));
    return env;
}

// Starts one job as a child of the given executable. On success the caller owns the two read ends
// in child->fd and must reap the pid; on failure nothing stays open and *error says why.
bool spawn(const std::string& executable, Job& job, int threads, Child* child, std::string* error)
{
    std::vector<std::string> args = {executable, "--render", job.render.graph};
    // Ids are written out in each argument, so the child does not depend on the bare form, which
    // needs a single node of the kind.
    for (const auto& [id, path] : job.render.inputs)
        args.insert(args.end(), {"--input", std::to_string(id) + "=" + path});
    // The path is already expanded, but an --output value is read as a template, so its braces are
    // doubled to survive a second expansion.
    for (const auto& [id, path] : job.render.outputs)
        args.insert(args.end(), {"--output", std::to_string(id) + "=" + escapeTemplate(path)});
    std::vector<char*> argv;
    // argv points into the strings of args, as envp does into environment; neither list may change
    // until posix_spawn has returned.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = childEnvironment(threads);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    // Close-on-exec keeps these pipe ends out of children started later. A child holding another's
    // write end would delay the end of that stream until it ended itself. The copies made by dup2
    // below do not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0)
    {
        *error = std::strerror(errno);
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0)
    {
        *error = std::strerror(errno);
        close(out[0]);
        close(out[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Children get an empty standard input, so that they cannot compete for what is typed at the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, hence strerror(status) below.
    const int status = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write ends, whether or not the start worked: while one is
    // open, reading the pipe does not reach its end.
    close(out[1]);
    close(err[1]);
    if (status != 0)
    {
        close(out[0]);
        close(err[0]);
        *error = std::strerror(status);
        return false;
    }
    child->pid = pid;
    child->fd[0] = out[0];
    child->fd[1] = err[0];
    return true;
}

// Waits for the child's end once both its streams are closed; its status, or a line saying how it
// died.
void reap(Child& child, Job& job)
{
    int status = 0;
    // A signal can interrupt the wait before the child has ended; status is meaningful only once
    // waitpid succeeds.
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (WIFEXITED(status))
        job.status = WEXITSTATUS(status);
    else
    {
        job.status = 1;
        const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        job.err += std::string(kPrefix) + core::printableText(job.source) + ": the render ended with signal " +
                   std::to_string(sig) + " (" + strsignal(sig) + ")\n";
    }
}

// Lines of a finished job as the batch prints them: a failure that does not name its file gets it
// in front, so that every line says which file it is about.
std::string failureLines(const Job& job)
{
    // Without a source there is no name to add, so the text is passed on as it is.
    if (job.source.empty())
        return job.err;
    const std::string name = core::printableText(job.source);
    std::string lines;
    std::istringstream in(job.err);
    for (std::string line; std::getline(in, line);)
    {
        if (line.find(name) == std::string::npos)
        {
            // The program's prefix is taken off and put back before the name, so it does not
            // appear twice: "varn-node --render: out of memory" becomes "varn-node --render:
            // a.png: out of memory".
            const std::string rest = line.rfind(kPrefix, 0) == 0 ? line.substr(std::strlen(kPrefix)) : line;
            line = kPrefix + name + ": " + rest;
        }
        lines += line + "\n";
    }
    return lines;
}

} // namespace

// Returns 0 when nothing failed, 1 for a failure and 2 for a usage error. *stats is filled, if
// given, except when the command is refused.
int runBatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const RenderHost& host,
             RenderStats* stats)
{
    const Clock::time_point start = Clock::now();
    RenderStats sum;
    Command command;
    Plan plan;
    Refusal refusal;
    if (!parseCommand(args, &command, &refusal) || !planJobs(command, &plan, &refusal))
    {
        err << kPrefix << refusal.message << "\n";
        if (refusal.status == 2)
            err << renderUsage();
        return refusal.status;
    }

    if (!plan.batch)
    {
        // One render, printed as it goes, as it always was.
        Job& job = plan.jobs.front();
        std::string error;
        int status = 0;
        // The message names the first output only, although all of them were found to exist.
        if (command.skipExisting && allExist(job))
            err << kPrefix << core::printableText(job.writes.front().path) << " exists; skipped\n";
        else if (!makeOutputFolders(job, &error))
        {
            err << kPrefix << error << "\n";
            status = 1;
        }
        else
        {
            status = renderOnce(job.render, out, err, &sum);
        }
        sum.totalMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (stats)
            *stats = sum;
        return status;
    }

    const int total = (int)plan.jobs.size();
    // No more jobs at once than there are files. Without --jobs the number of cores is the limit,
    // and mayStart lowers it further by memory.
    const int jobs = std::min(total, command.jobs > 0 ? command.jobs : core::availableCores());
    // Processes are worth it only for more than one job at once, and need a known executable.
    // Otherwise the batch runs one by one in this process.
    const bool children = jobs > 1 && !host.executable.empty();
    const uint64_t budget = memoryBudget();
    // When both streams share one terminal, the progress line already shows the files, and printed
    // paths would break it up. Otherwise they are printed, for a pipe or a file to receive.
    const bool printPaths = !(host.errTerminal && host.outTerminal);
    Progress progress(err, host.errTerminal, host.columns, total);
    int written = 0, skipped = 0, failed = 0, finished = 0;
    // next is the first job not yet taken up, reported the first not yet printed. Jobs before
    // reported have been counted and their text released.
    size_t next = 0, reported = 0;

    // Finished jobs are reported in the batch's order, whatever order they end in.
    auto finish = [&](Job& job) {
        job.done = true;
        progress.finished(++finished, job);
        // Prints as far as the finished jobs reach without a gap. If job 3 ends before job 2, its
        // text waits, and both come out when job 2 ends.
        for (; reported < plan.jobs.size() && plan.jobs[reported].done; ++reported)
        {
            Job& j = plan.jobs[reported];
            if (printPaths && !j.out.empty())
                out << j.out << std::flush;
            if (!j.err.empty())
                progress.above(failureLines(j));
            (j.skipped ? skipped : j.status == 0 ? written : failed) += 1;
            j.out.clear();
            j.err.clear();
        }
    };
    // What happens before a render starts: skipping, the output folders. False when it is finished.
    auto prepare = [&](Job& job) {
        std::string error;
        if (command.skipExisting && allExist(job))
            job.skipped = true;
        else if (!makeOutputFolders(job, &error))
        {
            job.status = 1;
            job.err = std::string(kPrefix) + core::printableText(job.source) + ": " + error + "\n";
        }
        else
            return true;
        // A job settled here has already been finished; the caller must not finish it again, or it
        // would be counted twice in the progress.
        finish(job);
        return false;
    };

    if (!children)
    {
        for (; next < plan.jobs.size(); ++next)
            if (prepare(plan.jobs[next]))
            {
                runHere(plan.jobs[next], &sum);
                finish(plan.jobs[next]);
            }
    }
    else
    {
        // Each round starts what may start, waits for output, reads it and then reaps children
        // whose streams are both closed. Everything happens on this one thread, so jobs and
        // counters need no lock.
        std::vector<Child> running;
        std::map<std::string, uint64_t> decodedSizes;  // by path: inputs shared by every render are read once
        uint64_t inFlight = 0;
        while (next < plan.jobs.size() || !running.empty())
        {
            while (next < plan.jobs.size())
            {
                Job& job = plan.jobs[next];
                // 0 means not estimated yet. An input with an unreadable header stays at 0 and is
                // asked for again, which the size map answers without touching the file.
                if (job.bytes == 0)
                    job.bytes = estimateBytes(job, plan.imageNodes, &decodedSizes);
                // Stops at the first job that does not fit instead of trying a smaller one behind
                // it, so jobs start in plan order.
                if (!mayStart((int)running.size(), jobs, inFlight, job.bytes, budget))
                    break;
                ++next;
                // A job skipped or failed here takes no place among the running ones, and the loop
                // goes straight on to the next.
                if (!prepare(job))
                    continue;
                Child child;
                // next has already moved on, so this job is the one before it.
                child.job = next - 1;
                std::string error;
                // Each render gets a share of the cores: as many at once as there are jobs, or
                // as files are left at the end of the batch.
                const size_t atOnce = std::min<size_t>((size_t)jobs, running.size() + 1 + (plan.jobs.size() - next));
                // With 16 cores and 4 jobs at once each child gets 4 threads. When the last file
                // starts beside one running child, two are at work and it gets 8; the child
                // already running keeps the share it was started with.
                const int threads = std::max(1, core::availableCores() / (int)std::max<size_t>(1, atOnce));
                // The fallback render holds up this loop until it ends: other children go on, but
                // their pipes are not read meanwhile.
                if (!spawn(host.executable, job, threads, &child, &error))
                {
                    // No process to be had: this one runs here instead.
                    runHere(job, &sum);
                    finish(job);
                    continue;
                }
                inFlight += job.bytes;
                running.push_back(child);
            }
            // With nothing running, mayStart refuses no job, so the loop above has gone through
            // them all. Waiting now would be a poll on no streams without a timeout, which would
            // not return.
            if (running.empty())
                continue;
            // Two entries per child in the order of running, so stream s of child k is entry k * 2
            // + s. No child may be removed before the read loop below is through with these
            // positions.
            std::vector<pollfd> fds;
            for (const Child& c : running)
                for (int fd : c.fd)
                    fds.push_back({fd, POLLIN, 0});
            // Closed streams stay in the list as -1, which poll() ignores.
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                break;
            for (size_t k = 0; k < running.size(); ++k)
                for (int s = 0; s < 2; ++s)
                {
                    Child& c = running[k];
                    // A hang-up counts as readable: the pipe may still hold text, and only a read
                    // of 0 bytes tells that it is drained. After an interrupted poll revents is
                    // still 0, so nothing is read.
                    if (c.fd[s] < 0 || !(fds[k * 2 + (size_t)s].revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    char buffer[65536];
                    // One read per stream and round, so that a talkative child cannot starve the
                    // others; poll reports what remains next time. Both streams are drained side
                    // by side because a child blocks when either pipe is full.
                    const ssize_t n = read(c.fd[s], buffer, sizeof(buffer));
                    if (n > 0)
                        (s == 0 ? plan.jobs[c.job].out : plan.jobs[c.job].err).append(buffer, (size_t)n);
                    else if (n == 0 || errno != EINTR)
                    {
                        // End of stream and a read error both close the stream, so a broken pipe
                        // cannot keep the child in the list. Only an interrupted read is tried
                        // again.
                        close(c.fd[s]);
                        c.fd[s] = -1;
                    }
                }
            // There is no increment after an erase, as the next child has moved into place k.
            for (size_t k = 0; k < running.size();)
            {
                Child& c = running[k];
                if (c.fd[0] >= 0 || c.fd[1] >= 0)
                {
                    ++k;
                    continue;
                }
                Job& job = plan.jobs[c.job];
                reap(c, job);
                // Gives back exactly what was added at the start, which makes room for the next
                // job in the coming round.
                inFlight -= job.bytes;
                // c refers to the erased element and is not used after this; job lives in the plan
                // and stays valid.
                running.erase(running.begin() + (long)k);
                finish(job);
            }
        }
    }

    // The progress line is wiped before the summary is written, which would otherwise land behind
    // it.
    progress.end();
    const double secondsTaken = std::chrono::duration<double>(Clock::now() - start).count();
    err << written << " written, " << skipped << " skipped, " << failed << " failed in " << seconds(secondsTaken) << "\n";
    // The total is wall time for the whole batch. The stage times cover only renders run in this
    // process, since children send back text and a status but no times.
    sum.totalMs = secondsTaken * 1000.0;
    if (stats)
        *stats = sum;
    return failed > 0 ? 1 : 0;
}

} // namespace app
