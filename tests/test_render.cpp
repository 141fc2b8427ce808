// The render mode in process: arguments, exit statuses, and the written file's pixels.
#include <gtest/gtest.h>

#include "core/Adjust.h"
#include "core/ImageFile.h"
#include "document_support.h"
#include "image_files.h"
#include "render_support.h"

using namespace core;
using namespace app;

using doctest::readFile;
using doctest::TempFolder;
using doctest::writeFile;

using Result = support::RenderResult;
using support::graphLink;
using support::graphNode;
using support::graphText;
using support::render;

// Renders a chain of load, brightness, contrast and exposure whose result feeds both a save and a
// preview node, then checks each written sample against the core sample functions. A second run
// replaces both file paths from the command line.
TEST(Render, ThreeAdjustmentsIntoAPngMatchTheFormulas)
{
    TempFolder dir;
    const int w = 16, h = 9;
    const imagefiles::Bytes input = imagefiles::pattern(w, h, 4);
    imagefiles::writeFile(dir / "in.png", imagefiles::png(w, h, 4, input));
    // The paths in the graph are relative and are expected to resolve against the graph's own
    // folder: "out/r.png" must end up below dir.
    const std::string g = graphText({graphNode(1, "load-image", "{ \"path\": \"in.png\" }"),
                                 graphNode(2, "brightness", "{ \"value\": 25 }", 250), graphNode(3, "contrast", "{ \"value\": -60 }", 500),
                                 graphNode(4, "exposure", "{ \"value\": 300 }", 750),
                                 graphNode(5, "save-image", "{ \"path\": \"out/r.png\", \"quality\": 92 }", 1000),
                                 graphNode(6, "preview", "{}", 1000)},
                                {graphLink(1, "Image", 2), graphLink(2, "Image Out", 3), graphLink(3, "Image Out", 4), graphLink(4, "Image Out", 5),
                                 graphLink(4, "Image Out", 6)});
    writeFile(dir / "g.varn", g);
    // The target folder has to exist beforehand; the last test shows a save into a missing folder
    // failing.
    std::filesystem::create_directories(dir / "out");
    // Rendering must work without an X display. This changes the environment of the whole test
    // process, not just of this test.
    unsetenv("DISPLAY");

    const Result r = render({"--render", dir / "g.varn"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Standard output carries just the path of the written file and a newline. The / binds tighter
    // than the +, so the path is complete before the newline is appended.
    EXPECT_EQ(r.out, dir / "out/r.png" + "\n");
    EXPECT_EQ(r.err, "");
    // The decoded pixels belong to the caller and are given back with core::release, which has to
    // happen before d is reused for the second file.
    core::Decoded d = core::load((dir / "out/r.png").c_str());
    ASSERT_NE(d.pixels, nullptr) << d.reason;
    ASSERT_EQ(d.width, w);
    ASSERT_EQ(d.height, h);
    for (size_t i = 0; i < input.size(); ++i)
    {
        const int x = input[i];
        // Every fourth sample is alpha and must come through unchanged. For the others the calls
        // nest in link order, node 2 innermost, because the three adjustments do not give the same
        // result in another order.
        const int want = i % 4 == 3 ? x
                                    : core::exposureSample(core::contrastSample(core::brightnessSample(x, 25), -60), 300);
        ASSERT_EQ(d.pixels[i], want) << "sample " << i;
    }
    core::release(d.pixels);
    EXPECT_EQ(readFile(dir / "g.varn"), g);  // the graph is only read

    // Inputs and outputs by id: the same graph into another file from another picture.
    const imagefiles::Bytes other = imagefiles::pattern(5, 7, 4, 99);
    imagefiles::writeFile(dir / "other.png", imagefiles::png(5, 7, 4, other));
    // An override is written as node id, equals sign, path. This call also leaves out --render, so
    // the graph path alone is enough here.
    const Result byId = render({dir / "g.varn", "--input", "1=" + dir / "other.png", "--output", "5=" + dir / "o2.png"});
    ASSERT_EQ(byId.status, 0) << byId.err;
    EXPECT_EQ(byId.out, dir / "o2.png" + "\n");
    d = core::load((dir / "o2.png").c_str());
    ASSERT_NE(d.pixels, nullptr);
    EXPECT_EQ(d.width, 5);
    // The size and one sample are enough to tell which picture was used, since the formulas were
    // checked in full above; 5 x 7 cannot be mistaken for 16 x 9.
    EXPECT_EQ(d.pixels[0], core::exposureSample(core::contrastSample(core::brightnessSample(other[0], 25), -60), 300));
    core::release(d.pixels);
}

// Status 2 means the command line was wrong, status 1 that the arguments were fine but the graph
// could not be rendered completely.
TEST(Render, BadArgumentsExitTwoAndUnrenderableGraphsOne)
{
    TempFolder dir;
    imagefiles::writeFile(dir / "in.png", imagefiles::png(4, 4, 4, imagefiles::pattern(4, 4, 4)));
    const std::string in = dir / "in.png";
    // Two load and two save nodes make a path without an id ambiguous, and the error must then
    // list the candidates. The graph itself has nothing wrong with it, so its refusals below come
    // from the arguments alone.
    writeFile(dir / "two.varn",
              graphText({graphNode(1, "load-image", "{ \"path\": \"in.png\" }"), graphNode(2, "load-image", "{ \"path\": \"in.png\" }"),
                     graphNode(3, "save-image", "{ \"path\": \"a.png\", \"quality\": 92 }"),
                     graphNode(4, "save-image", "{ \"path\": \"b.png\", \"quality\": 92 }")},
                    {graphLink(1, "Image", 3), graphLink(2, "Image", 4)}));
    writeFile(dir / "missing.varn", graphText({graphNode(1, "load-image", "{ \"path\": \"nope.png\" }"),
                                           graphNode(2, "save-image", "{ \"path\": \"m.png\", \"quality\": 92 }")},
                                          {graphLink(1, "Image", 2)}));
    // Used twice below: with --output there is no node to redirect, which is an argument error
    // (2), while without options the graph merely has nothing to write (1).
    writeFile(dir / "nosave.varn", graphText({graphNode(1, "load-image", "{ \"path\": \"in.png\" }")}, {}));
    writeFile(dir / "unknown.varn", graphText({graphNode(1, "warp-drive", "{}"), graphNode(2, "save-image", "{ \"path\": \"u.png\", \"quality\": 92 }")}, {}));
    writeFile(dir / "unlinked.varn", graphText({graphNode(1, "save-image", "{ \"path\": \"n.png\", \"quality\": 92 }")}, {}));
    writeFile(dir / "badext.varn", graphText({graphNode(1, "load-image", "{ \"path\": \"in.png\" }"),
                                          graphNode(2, "save-image", "{ \"path\": \"x.gif\", \"quality\": 92 }")},
                                         {graphLink(1, "Image", 2)}));
    writeFile(dir / "broken.varn", "{ \"format\": \"varn-node-graph\",\n  \"version\": 1, nodes }");
    struct Case
    {
        std::vector<std::string> args;
        int status;
        // A fragment that must occur somewhere in the error output.
        const char* words;
    };
    // In two.varn node 3 is a save node, so it cannot take an input. Naming node 1 twice is
    // refused even though both paths are the same.
    const Case cases[] = {
        {{"--render"}, 2, "no graph file given"},
        {{dir / "two.varn", "--bogus"}, 2, "unknown option '--bogus'"},
        {{dir / "two.varn", "--output"}, 2, "--output needs a path"},
        {{dir / "two.varn", dir / "two.varn"}, 2, "one graph at a time"},
        {{dir / "two.varn", "--input", in}, 2, "nodes 1, 2"},
        {{dir / "two.varn", "--output", dir / "z.png"}, 2, "nodes 3, 4"},
        {{dir / "two.varn", "--input", "3=" + in}, 2, "node 3 is not a Load Image node"},
        {{dir / "two.varn", "--input", "1=" + in, "--input", "1=" + in}, 2, "given twice"},
        {{dir / "nosave.varn", "--output", dir / "z.png"}, 2, "none"},
        {{dir / "missing.varn"}, 1, "nope.png"},
        {{dir / "nosave.varn"}, 1, "no Save Image node"},
        {{dir / "unknown.varn"}, 1, "unknown kind \"warp-drive\""},
        {{dir / "unlinked.varn"}, 1, "Save Image node 1"},
        {{dir / "badext.varn"}, 1, "Save Image node 2"},
        {{dir / "broken.varn"}, 1, "line 2, column"},
        {{dir / "absent.varn"}, 1, "absent.varn"},
    };
    for (const Case& c : cases)
    {
        const Result r = render(c.args);
        EXPECT_EQ(r.status, c.status) << c.words << ": " << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        // Standard output stays empty on failure, so whatever reads paths from it never picks up
        // an error message.
        EXPECT_EQ(r.out, "") << c.words;
    }
    // Checked after all runs: a refused command line must stop before the first save, and a graph
    // that fails must not leave a file behind.
    for (const char* name : {"a.png", "b.png", "z.png", "m.png", "u.png", "n.png"})
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;

    // One written and one failed: the written one is printed, the status is still 1.
    writeFile(dir / "half.varn", graphText({graphNode(1, "load-image", "{ \"path\": \"in.png\" }"),
                                        graphNode(2, "save-image", "{ \"path\": \"ok.png\", \"quality\": 92 }"),
                                        graphNode(3, "save-image", "{ \"path\": \"no/such/dir/x.png\", \"quality\": 92 }")},
                                       {graphLink(1, "Image", 2), graphLink(1, "Image", 3)}));
    // Both saves hang on the same load node, and the failure of node 3 must not cost node 2 its
    // file. Status 1 therefore does not mean that nothing was written; the printed paths tell what
    // was.
    const Result half = render({dir / "half.varn"});
    EXPECT_EQ(half.status, 1);
    EXPECT_EQ(half.out, dir / "ok.png" + "\n");
    EXPECT_NE(half.err.find("Save Image node 3"), std::string::npos) << half.err;
}
