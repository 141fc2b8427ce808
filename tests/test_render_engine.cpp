// --render on the engine: the same bytes as the window's Save, and no Dear ImGui at all.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cstdlib>
#include <sstream>

#include "app/Render.h"
#include "core/ImageCache.h"
#include "document_support.h"
#include "image_files.h"
#include "nodes/SaveImage.h"

using doctest::readFile;
using doctest::TempFolder;
using doctest::writeFile;

namespace
{

// `chain` is a list such as "brightness=25 contrast=-60", separated by spaces; each entry needs
// its "=", and the text after it goes into the JSON unchanged. Entries get ids from 2 up, so a
// chain may hold at most six before it runs into the fixed ids 8 and 9.
std::string graphText(const std::string& chain, const std::string& out, int quality)
{
    // Load Image (1) -> the chain's nodes (2...) -> Save Image (9), and a Preview (8) on the way.
    std::string nodes = "{ \"id\": 1, \"kind\": \"load-image\", \"pos\": [0, 0], \"params\": { \"path\": \"in.png\" } }";
    std::string links;
    int prev = 1, x = 250;
    std::istringstream kinds(chain);
    std::string entry;
    for (int id = 2; kinds >> entry; ++id, x += 250)
    {
        const size_t eq = entry.find('=');
        nodes += ", { \"id\": " + std::to_string(id) + ", \"kind\": \"" + entry.substr(0, eq) + "\", \"pos\": [" +
                 std::to_string(x) + ", 0], \"params\": { \"value\": " + entry.substr(eq + 1) + " } }";
        links += std::string(links.empty() ? "" : ", ") + "{ \"from\": [" + std::to_string(prev) + ", \"" +
                 (prev == 1 ? "Image" : "Image Out") + "\"], \"to\": [" + std::to_string(id) + ", \"Image\"] }";
        prev = id;
    }
    // With an empty chain prev is still 1, so the save and preview nodes connect straight to the
    // load node, whose pin has the other name.
    const char* pin = prev == 1 ? "Image" : "Image Out";
    nodes += ", { \"id\": 8, \"kind\": \"preview\", \"pos\": [0, 300], \"params\": {} }";
    nodes += ", { \"id\": 9, \"kind\": \"save-image\", \"pos\": [" + std::to_string(x) +
             ", 0], \"params\": { \"path\": \"" + out + "\", \"quality\": " + std::to_string(quality) + " } }";
    links += std::string(links.empty() ? "" : ", ") + "{ \"from\": [" + std::to_string(prev) + ", \"" + pin +
             "\"], \"to\": [9, \"Image\"] }";
    links += ", { \"from\": [" + std::to_string(prev) + ", \"" + pin + "\"], \"to\": [8, \"Image\"] }";
    return "{ \"format\": \"varn-node-graph\", \"version\": 1, \"nodes\": [" + nodes + "], \"links\": [" + links + "] }";
}

// Counts Dear ImGui's allocations while it lives: a context, a font atlas or a frame all allocate.
struct ImGuiAllocations
{
    // Static because the allocator functions are plain function pointers and can't capture an
    // object. Only one counter should therefore live at a time.
    static inline int count = 0;
    ImGuiMemAllocFunc oldAlloc = nullptr;
    ImGuiMemFreeFunc oldFree = nullptr;
    void* oldUser = nullptr;
    ImGuiAllocations()
    {
        ImGui::GetAllocatorFunctions(&oldAlloc, &oldFree, &oldUser);
        count = 0;
        // Blocks may be allocated under one pair of functions and freed under the other, which
        // works as long as the earlier pair also uses malloc and free, as Dear ImGui's defaults
        // do.
        ImGui::SetAllocatorFunctions([](size_t n, void*) { return ++count, std::malloc(n); },
                                     [](void* p, void*) { std::free(p); });
    }
    ~ImGuiAllocations() { ImGui::SetAllocatorFunctions(oldAlloc, oldFree, oldUser); }
};

} // namespace

TEST(RenderEngine, WritesTheBytesTheWindowsSaveWrites)
{
    TempFolder dir;
    const int w = 37, h = 23;
    imagefiles::writeFile(dir / "in.png", imagefiles::png(w, h, 4, imagefiles::pattern(w, h, 4)));
    // The empty chain is a plain copy through the graph. Quality 71 on the jpg case checks that
    // the graph's value reaches both ways of saving.
    struct Case
    {
        const char* chain;
        const char* ext;
        int quality;
    } cases[] = {
        {"", "png", 92},
        {"brightness=25 contrast=-60 exposure=300", "png", 92},
        {"contrast=128 contrast=-40", "jpg", 71},
        {"exposure=-20 brightness=1000", "bmp", 92},
        {"brightness=-7", "tga", 92},
    };
    for (const Case& c : cases)
    {
        const std::string rendered = std::string("r.") + c.ext, saved = std::string("s.") + c.ext;
        // The save path is relative and resolves against the graph's folder, which is where the
        // result is read back from below.
        writeFile(dir / "g.varn", graphText(c.chain, rendered, c.quality));
        std::ostringstream out, err;
        ASSERT_EQ(app::runRender({"--render", dir / "g.varn"}, out, err), 0) << c.chain << ": " << err.str();

        // The same file opened in the window, its Save Image node saved to another name.
        doctest::DocHost h;
        std::string error;
        ASSERT_TRUE(h.doc.open(dir / "g.varn", &error)) << error;
        // The order matters: the first frame asks for the picture, the wait lets its decoding
        // finish, and the further frames carry the pixels down the chain to the save node.
        h.frame();
        core::waitForDecodes();
        h.frame(3);
        // The cast is unchecked; it holds because graphText gives id 9 to the save-image node. The
        // null check covers only a missing id.
        auto* save = static_cast<nodes::SaveImage*>(h.doc.nodeByFileId(9));
        ASSERT_NE(save, nullptr);
        save->setPath(dir / saved);
        ASSERT_TRUE(save->save()) << c.chain << ": " << save->status();

        const std::string a = readFile(dir / rendered), b = readFile(dir / saved);
        // Guards the comparison below, since two empty results would be equal as well.
        EXPECT_FALSE(a.empty()) << c.chain;
        EXPECT_EQ(a, b) << c.chain << " (" << c.ext << ")";
    }
}

TEST(RenderEngine, TouchesNoDearImGuiAndNeedsNoDisplay)
{
    TempFolder dir;
    imagefiles::writeFile(dir / "in.png", imagefiles::png(8, 8, 4, imagefiles::pattern(8, 8, 4)));
    writeFile(dir / "g.varn", graphText("contrast=50", "out.png", 92));
    const char* display = std::getenv("DISPLAY");
    // Copied, because the pointer from getenv may not stay valid once the variable is removed.
    // Afterwards `display` serves only to tell whether it was set.
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    ImGuiContext* before = ImGui::GetCurrentContext();
    int allocations = 0;
    int status = 0;
    std::ostringstream out, err;
    {
        // The block holds the render alone, so the count covers nothing else, and the previous
        // allocator is back before the checks.
        ImGuiAllocations counting;
        status = app::runRender({"--render", dir / "g.varn"}, out, err);
        allocations = ImGuiAllocations::count;
    }
    if (display)
        setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_EQ(out.str(), dir / "out.png" + "\n");
    EXPECT_EQ(allocations, 0);
    // Holds for null too: if there was no context before the run, there must be none after it.
    EXPECT_EQ(ImGui::GetCurrentContext(), before);
}
