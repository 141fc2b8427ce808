// --render over many files in process: patterns, templates, skipping, refusals before anything is
// written, failures printed once, and the batch's parts (templates, the memory rule).
#include <gtest/gtest.h>

#include <filesystem>

#include "app/Batch.h"
#include "core/Adjust.h"
#include "core/ImageFile.h"
#include "core/ThreadPool.h"
#include "image_files.h"
#include "render_support.h"
#include "stderr_capture.h"
#include "temp_folder.h"

using Result = support::RenderResult;
using support::graphLink;
using support::graphNode;
using support::graphText;
using support::readFile;
using support::render;
using support::TempFolder;
using support::writeFile;

namespace
{

// Returns how many times `what` occurs, stepping one character past each hit, so overlapping
// matches count too: "aa" is found twice in "aaa". The tests use it to tell a message printed once
// from one that is missing or repeated.
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Load Image 1 → Simple Brightness 2 (+40) → Save Image 3.
std::string brighten(const std::string& save = "unused.png")
{
    // The save path is pasted into the JSON as it is, so it must hold no quotes or backslashes.
    // The load node's output pin is called "Image" but the brightness node's is "Image Out", and
    // the links depend on those exact names.
    return graphText({graphNode(1, "load-image", "{ \"path\": \"in.png\" }"), graphNode(2, "brightness", "{ \"value\": 40 }", 250),
                      graphNode(3, "save-image", "{ \"path\": \"" + save + "\", \"quality\": 92 }", 500)},
                     {graphLink(1, "Image", 2), graphLink(2, "Image Out", 3)});
}

// A 3 x 2 picture whose first sample is `first`, so that each output tells which input it came from.
void picture(const std::string& path, int first)
{
    imagefiles::Bytes px = imagefiles::pattern(3, 2, 4, first);
    imagefiles::writeFile(path, imagefiles::png(3, 2, 4, px));
}

// The first byte of the decoded file, or -1 when it can't be decoded. A sample lies in 0 to 255,
// so -1 matches no expected value and a missing output fails the comparison instead of crashing
// the test.
int firstSample(const std::string& path)
{
    core::Decoded d = core::load(path.c_str());
    if (!d.pixels)
        return -1;
    // Read before release, since the pixels must not be touched after it.
    const int v = d.pixels[0];
    core::release(d.pixels);
    return v;
}
} // namespace

TEST(RenderBatch, FolderAndGlobRenderEveryFileInNameOrderThroughTheTemplate)
{
    TempFolder dir;
    writeFile(dir / "g.varn", brighten());
    // Ten images (so that {index} has two digits), listed by byte order: upper case first. Hidden
    // files, other extensions and subfolders are not part of a folder.
    const std::vector<std::string> names = {"C.PNG", "a.png", "b.png", "d1.png", "d2.png", "d3.png", "d4.png", "d5.png",
                                            "d6.png", "e.png"};
    // First samples run 0, 7, 14 up to 63, so an output made from the wrong input shows up in the
    // value check below.
    for (size_t i = 0; i < names.size(); ++i)
        picture(dir / "in/" + names[i], (int)i * 7);
    picture(dir / "in/.hidden.png", 200);
    writeFile(dir / "in/notes.txt", "not an image");
    picture(dir / "in/sub/deep.png", 201);

    // The folder out/new does not exist yet; the run has to create it, parent included.
    const Result r = render({dir / "g.varn", "--input", dir / "in", "--output", dir / "out/new/{index}-{name}.{ext}"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want;
    for (size_t i = 0; i < names.size(); ++i)
    {
        const std::string base = names[i].substr(0, names[i].find('.')), ext = names[i].substr(names[i].find('.') + 1);
        // The index starts at 1 and is padded to the width of the file count: with ten files, i =
        // 0 gives "01" and i = 9 gives "10".
        const std::string index = (i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
        const std::string out = dir / "out/new/" + index + "-" + base + "." + ext;
        want += out + "\n";
        EXPECT_EQ(firstSample(out), core::brightnessSample((int)i * 7, 40)) << out;
    }
    // Standard output is compared as a whole, so it must be one written path per line, in input
    // order, with nothing else mixed in.
    EXPECT_EQ(r.out, want);
    // Equal counts show that the hidden file, the text file and the subfolder's picture produced
    // no output, and that no extra file was left behind.
    EXPECT_EQ(support::entries(dir / "out/new").size(), names.size());
    EXPECT_NE(r.err.find("10 written, 0 skipped, 0 failed in "), std::string::npos) << r.err;

    // A glob takes what it matches, in the same order; {dir} is the matched file's folder.
    const Result g = render({dir / "g.varn", "--input", "1=" + dir / "in/d*.png", "--output", "3={dir}/../globbed/{name}_{index}.png"});
    ASSERT_EQ(g.status, 0) << g.err;
    std::string globbed;
    // The index counts the matches of this run, not positions in the folder: d1.png is fourth in
    // the folder but gets 1 here. Six matches need one digit, so there is no padding.
    for (int i = 1; i <= 6; ++i)
        globbed += dir / "in/../globbed/d" + std::to_string(i) + "_" + std::to_string(i) + ".png\n";
    // The printed path keeps the "in/.." that {dir} brought in; it is not shortened to the plain
    // folder.
    EXPECT_EQ(g.out, globbed);
    // d6.png is names[8], so its first sample was 8 * 7 = 56 before brightening.
    EXPECT_EQ(firstSample(dir / "globbed/d6_6.png"), core::brightnessSample(8 * 7, 40));
}

TEST(RenderBatch, TemplateFieldsAndTheirErrors)
{
    // Arguments are the input path, its index from 1 and the number of files. The count sets the
    // padding: 7 of 120 becomes "007", 3 of 9 stays "3".
    const app::TemplateFields f = app::TemplateFields::of("photos/IMG_0042.jpg", 7, 120);
    // With no folder in the path {dir} becomes ".", so "{dir}/x" stays relative and does not turn
    // into "/x". With no dot in the name {ext} is empty.
    const app::TemplateFields bare = app::TemplateFields::of("noext", 3, 9);
    // The extension starts at the last dot, and the leading dot belongs to the name: this splits
    // into ".profile.tar" and "gz". The folder is "/" itself, which is why its case puts no slash
    // after {dir}.
    const app::TemplateFields root = app::TemplateFields::of("/.profile.tar.gz", 10, 10);
    struct Case
    {
        const app::TemplateFields* fields;
        const char* text;
        const char* want;  // null: refused
    };
    const Case cases[] = {
        {&f, "out/{name}.png", "out/IMG_0042.png"},
        {&f, "{dir}/small/{name}.{ext}", "photos/small/IMG_0042.jpg"},
        {&f, "{index}-{index}", "007-007"},
        {&bare, "{dir}/{name}{ext}-{index}", "./noext-3"},
        {&root, "{dir}{name}|{ext}|{index}", "/.profile.tar|gz|10"},
        {&f, "a{{b}}c.png", "a{b}c.png"},
        {&f, "{{name}}.png", "{name}.png"},
        {&f, "{nmae}.png", nullptr},
        {&f, "{name.png", nullptr},
        {&f, "name}.png", nullptr},
        {&bare, "{ext}", nullptr},  // empty
    };
    for (const Case& c : cases)
    {
        // A marker value: a refused template must report an error and leave the caller's string as
        // it was, which the else branch checks.
        std::string out = "untouched", error;
        const bool ok = app::expandTemplate(c.text, *c.fields, &out, &error);
        if (c.want)
        {
            EXPECT_TRUE(ok) << c.text << ": " << error;
            EXPECT_EQ(out, c.want) << c.text;
        }
        else
        {
            EXPECT_FALSE(ok) << c.text << " gave " << out;
            EXPECT_FALSE(error.empty()) << c.text;
            EXPECT_EQ(out, "untouched");
        }
    }
    // Only a real field makes a template. Doubled braces stand for literal ones, so "{{name}}" is
    // a fixed file name.
    EXPECT_TRUE(app::isTemplate("out/{name}.png"));
    EXPECT_FALSE(app::isTemplate("out/{{name}}.png"));
    EXPECT_FALSE(app::isTemplate("out/x.png"));
    // Escaping and then expanding must give back the same path, also when its braces are
    // unbalanced or already doubled.
    for (const char* path : {"plain.png", "we{ir}d}{.png", "{{name}}"})
    {
        std::string back, error;
        EXPECT_TRUE(app::expandTemplate(app::escapeTemplate(path), f, &back, &error)) << path;
        EXPECT_EQ(back, path);
    }
}

TEST(RenderBatch, MemoryRuleKeepsRendersWithinTheBudget)
{
    const uint64_t MB = 1 << 20;
    struct Case
    {
        // The renders now running and the limit set by --jobs; then, in bytes, the memory those
        // renders hold, what the next one needs, and the budget.
        int running, jobs;
        uint64_t inFlight, next, budget;
        bool may;
    };
    // The budget is inclusive: 40 + 60 MB fits in 100, 40 + 61 does not. In the last case 150 MB
    // is already in use, so even one more byte is refused; an unsigned budget - inFlight would
    // wrap there to a huge number and let it start.
    const Case cases[] = {
        {0, 4, 0, 5000 * MB, 100 * MB, true},  // one always runs, however large
        {1, 4, 40 * MB, 60 * MB, 100 * MB, true},
        {1, 4, 40 * MB, 61 * MB, 100 * MB, false},
        {3, 4, 0, 0, 100 * MB, true},
        {4, 4, 0, 0, 100 * MB, false},  // never more than --jobs
        {2, 8, 150 * MB, 1, 100 * MB, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::mayStart(c.running, c.jobs, c.inFlight, c.next, c.budget), c.may)
            << c.running << " running, " << c.inFlight / MB << " MB + " << c.next / MB << " MB";
    // These two depend on the machine, so only their lower bounds can be checked.
    EXPECT_GE(core::availableCores(), 1);
    EXPECT_GT(app::memoryBudget(), 0u);
}

TEST(RenderBatch, SkipExistingKeepsWhatIsThereAndAFailureInTheMiddleStopsNothing)
{
    TempFolder dir;
    writeFile(dir / "g.varn", brighten());
    picture(dir / "in/a.png", 1);
    // Starts with the PNG signature and then breaks off, so it is taken for a PNG by its name and
    // first bytes but can't be decoded.
    writeFile(dir / "in/b.png", "\x89PNG\r\n\x1a\n but no more");
    picture(dir / "in/c.png", 3);

    const std::vector<std::string> args = {dir / "g.varn", "--input", dir / "in", "--output", dir / "out/{name}.png"};
    Result r;
    {
        // Catches what goes straight to the process's stderr, apart from the text that render
        // returns in r.err. The result is declared outside the block so that it outlives the
        // capture.
        support::StderrCapture raw;
        r = render(args);
        // The decoder's own report is not printed on top of the render's line.
        EXPECT_EQ(count(raw.text(), "b.png"), 0u) << raw.text();
    }
    // One failed file makes the whole batch return 1, though c.png, which comes after it, is still
    // written and listed.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, dir / "out/a.png\n" + dir / "out/c.png\n");
    EXPECT_EQ(count(r.err, "b.png"), 1u) << r.err;
    EXPECT_NE(r.err.find("2 written, 0 skipped, 1 failed in "), std::string::npos) << r.err;
    // The failed input leaves no file, not even an empty one, so the --skip-existing run below
    // doesn't take it for done.
    EXPECT_FALSE(core::stampOf((dir / "out/b.png").c_str()).exists);

    // Again, skipping what exists: the existing file is left exactly as it is.
    writeFile(dir / "out/a.png", "kept");
    // Now b.png can be decoded. With a.png and c.png already in the output folder, the next run
    // should write one file and skip two.
    picture(dir / "in/b.png", 2);
    const Result s = render({dir / "g.varn", "--input", dir / "in", "--output", dir / "out/{name}.png", "--skip-existing"});
    EXPECT_EQ(s.status, 0) << s.err;
    // Skipped files are not listed: standard output names what this run wrote.
    EXPECT_EQ(s.out, dir / "out/b.png\n");
    EXPECT_EQ(readFile(dir / "out/a.png"), "kept");
    EXPECT_NE(s.err.find("1 written, 2 skipped, 0 failed"), std::string::npos) << s.err;
    EXPECT_EQ(firstSample(dir / "out/b.png"), core::brightnessSample(2, 40));

    // --overwrite is the default, and may be said.
    const Result o = render({dir / "g.varn", "--input", dir / "in", "--output", dir / "out/{name}.png", "--overwrite"});
    EXPECT_EQ(o.status, 0) << o.err;
    // The "kept" text is gone, replaced by a fresh render of a.png.
    EXPECT_EQ(firstSample(dir / "out/a.png"), core::brightnessSample(1, 40));
}

TEST(RenderBatch, RefusalsComeBeforeAnythingIsWritten)
{
    TempFolder dir;
    writeFile(dir / "g.varn", brighten(dir / "fixed.png"));
    // Two separate load-and-save pairs whose save paths are spelled differently but mean the same
    // file, so comparing the path strings alone would miss the clash.
    writeFile(dir / "two.varn",
              graphText({graphNode(1, "load-image", "{ \"path\": \"in/a.png\" }"), graphNode(2, "load-image", "{ \"path\": \"in/a.png\" }"),
                         graphNode(3, "save-image", "{ \"path\": \"out.png\", \"quality\": 92 }"),
                         graphNode(5, "save-image", "{ \"path\": \"sub/../out.png\", \"quality\": 92 }")},
                        {graphLink(1, "Image", 3), graphLink(2, "Image", 5)}));
    picture(dir / "in/a.png", 1);
    picture(dir / "in/b.png", 2);
    picture(dir / "mixed/a.png", 1);
    // Shares the base name "a" with mixed/a.png, so "{name}.png" sends both to one output.
    imagefiles::writeFile(dir / "mixed/a.jpg", imagefiles::jpg(3, 2, 4, imagefiles::pattern(3, 2, 4)));
    std::filesystem::create_directories(dir / "empty");
    std::filesystem::create_directories(dir / "sub");
    const std::string g = dir / "g.varn", two = dir / "two.varn", in = dir / "in", out = dir / "o/{name}.png";
    struct Case
    {
        std::vector<std::string> args;
        // 2 is for a command line that can't be carried out and comes with the usage text; 1 is
        // for a graph or an input that can't be used, reported without it.
        int status;
        const char* words;
    };
    const Case cases[] = {
        {{g, "--input", in, "--output", dir / "o/x.png"}, 2, "every file would write"},
        {{g, "--input", in}, 2, "every file would write"},  // the graph's own file, for every input
        {{g, "--input", dir / "mixed", "--output", out}, 2, "would both write"},
        {{g, "--input", in, "--output", dir / "in/{name}.{ext}"}, 2, "input files"},
        {{g, "--input", in, "--output", dir / "o/{nmae}.png"}, 2, "unknown field {nmae}"},
        {{g, "--input", in, "--output", dir / "o/{name.png"}, 2, "not closed"},
        {{two, "--input", "1=" + in, "--input", "2=" + dir / "in/*.png", "--output", "3=" + out}, 2, "only one --input"},
        {{g, "--input", in, "--output", out, "--jobs", "0"}, 2, "--jobs 0"},
        {{g, "--input", in, "--output", out, "--jobs", "many"}, 2, "--jobs many"},
        {{g, "--input", in, "--output", out, "--jobs"}, 2, "--jobs needs a number"},
        {{g, "--input", in, "--output", out, "--skip-existing", "--overwrite"}, 2, "contradict"},
        {{g, "--output", "0=" + dir / "o/zero.png"}, 2, "ids are positive"},
        {{g, "--input", "0=" + dir / "in/a.png"}, 2, "ids are positive"},
        {{two}, 1, "nodes 3 and 5 both write out.png"},
        {{two, "--output", "3=" + dir / "o/same.png", "--output", "5=" + dir / "o/./same.png"}, 2, "nodes 3 and 5 both write"},
        {{g, "--input", dir / "in/*.tif", "--output", out}, 1, "no file matches"},
        {{g, "--input", dir / "empty", "--output", out}, 1, "holds no image file"},
    };
    for (const Case& c : cases)
    {
        // The cases share one folder. That works because a refused run writes nothing, and the
        // checks after the loop then cover them all together.
        const Result r = render(c.args);
        EXPECT_EQ(r.status, c.status) << c.words << ": " << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.words;
        EXPECT_EQ(r.status == 2, r.err.find("usage:") != std::string::npos) << r.err;
    }
    // Not even the output folder may be created before the refusal.
    EXPECT_FALSE(core::stampOf((dir / "o").c_str()).exists);
    EXPECT_FALSE(core::stampOf((dir / "out.png").c_str()).exists);
    EXPECT_FALSE(core::stampOf((dir / "fixed.png").c_str()).exists);
    EXPECT_EQ(support::entries(dir / "in"), (std::vector<std::string>{"a.png", "b.png"}));

    // A file that exists is never a pattern, whatever its name holds.
    picture(dir / "odd[1].png", 9);
    // Read as a glob, "[1]" would match the single character 1 and so look for odd1.png, which
    // isn't there.
    const Result one = render({g, "--input", dir / "odd[1].png", "--output", dir / "one.png"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(firstSample(dir / "one.png"), core::brightnessSample(9, 40));
}

// A missing input settles at once: no render waits for it frame after frame, and its reason is
// printed once, however large the graph and however many inputs are missing.
TEST(RenderBatch, MissingInputsAreReportedOnceAndEndTheWaitAtOnce)
{
    TempFolder dir;
    const int chain = 1000;
    std::vector<std::string> nodes = {graphNode(1, "load-image", "{ \"path\": \"missing-source.png\" }")};
    std::vector<std::string> links;
    for (int i = 2; i <= chain; ++i)
    {
        nodes.push_back(graphNode(i, "contrast", "{ \"value\": 5 }", i * 10));
        // Node 2 hangs on the load node's "Image" pin; later nodes hang on the "Image Out" of the
        // contrast node before them.
        links.push_back(graphLink(i - 1, i == 2 ? "Image" : "Image Out", i));
    }
    nodes.push_back(graphNode(chain + 1, "save-image", "{ \"path\": \"never.png\", \"quality\": 92 }"));
    links.push_back(graphLink(chain, "Image Out", chain + 1));
    writeFile(dir / "chain.varn", graphText(nodes, links));

    const int missing = 300;
    nodes.clear();
    links.clear();
    for (int i = 0; i < missing; ++i)
    {
        // Pair i uses ids 2i + 1 and 2i + 2, from 1 and 2 up to 599 and 600, so ids never repeat
        // and each failure is independent of the others.
        nodes.push_back(graphNode(2 * i + 1, "load-image", "{ \"path\": \"gone-" + std::to_string(i) + ".png\" }"));
        nodes.push_back(graphNode(2 * i + 2, "save-image", "{ \"path\": \"w" + std::to_string(i) + ".png\", \"quality\": 92 }"));
        links.push_back(graphLink(2 * i + 1, "Image", 2 * i + 2));
    }
    writeFile(dir / "many.varn", graphText(nodes, links));

    for (const char* graph : {"chain.varn", "many.varn"})
    {
        support::StderrCapture raw;
        const Result r = render({dir / graph});
        EXPECT_EQ(r.status, 1) << graph;
        EXPECT_EQ(r.out, "");
        // Both channels are joined, so a reason printed once to each would count as two.
        const std::string all = raw.text() + r.err;
        if (std::string(graph) == "chain.varn")
        {
            EXPECT_EQ(count(all, "missing-source.png"), 1u) << all.substr(0, 2000);
            // A single line in total: the 999 contrast nodes and the save node behind the missing
            // file add no message of their own.
            EXPECT_EQ(support::splitLines(all).size(), 1u) << all.substr(0, 2000);
        }
        else
        {
            EXPECT_EQ(support::splitLines(all).size(), (size_t)missing) << all.substr(0, 2000);
            for (int i : {0, 1, 150, missing - 1})
                EXPECT_EQ(count(all, "gone-" + std::to_string(i) + ".png"), 1u) << i;
        }
    }
    // The folder still holds just the two graphs, so no output was written for either.
    EXPECT_EQ(support::entries(dir.path), (std::vector<std::string>{"chain.varn", "many.varn"}));
}
