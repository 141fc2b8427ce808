// The file browser: what a folder lists, and choosing, cancelling and typing in the window.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/FileBrowser.h"
#include "app/ImageDialogs.h"
#include "app/Paths.h"
#include "harness.h"
#include "nodes/FileRequest.h"
#include "test_nodes_support.h"

using namespace core;
using namespace nodes;
using namespace app;

namespace fs = std::filesystem;

namespace
{
// Each test passes its own folder name, so their files don't mix. Whatever an earlier run left
// there is wiped first, because one stray file would break the exact list comparisons.
std::string tree(const std::string& name)
{
    const std::string dir = nodetest::dataPath(name);
    fs::remove_all(dir);
    // create_directories also makes the missing parents, so this call brings back the folder that
    // was just removed.
    fs::create_directories(dir + "/sub folder");
    fs::create_directories(dir + "/Another");
    fs::create_directories(dir + "/.hidden-dir");
    // The names cover the filter's edge cases: upper and mixed case extensions, a hidden image, a
    // file with no extension and one of another type. The content is a single byte, so none of
    // them is a real image.
    for (const char* f : {"b.png", "A.JPG", "c.jpeg", "notes.txt", ".secret.png", "z.tga", "noext", "x.Png"})
        std::ofstream(dir + "/" + f) << "x";
    return dir;
}

// Folders get a trailing slash, so comparing one vector checks order and kind together: "Another/"
// is a folder, "b.png" a file.
std::vector<std::string> names(const FolderListing& l)
{
    std::vector<std::string> out;
    for (const FolderEntry& e : l.entries)
        out.push_back(e.name + (e.isFolder ? "/" : ""));
    return out;
}

// Lower case without dots, yet the tests expect A.JPG and x.Png to pass: matching ignores case.
const std::vector<std::string> kImages = {"png", "jpg", "jpeg", "tga"};
} // namespace

TEST(FileBrowser, ListsFoldersFirstThenFilesByNameWithTheFilters)
{
    const std::string dir = tree("browser-list");
    using V = std::vector<std::string>;
    EXPECT_EQ(names(listFolder(dir, kImages, false, false)), (V{"Another/", "sub folder/", "A.JPG", "b.png", "c.jpeg", "x.Png", "z.tga"}));
    // The first flag lifts the extension filter, which adds noext and notes.txt; dot names stay
    // out.
    EXPECT_EQ(names(listFolder(dir, kImages, true, false)),
              (V{"Another/", "sub folder/", "A.JPG", "b.png", "c.jpeg", "noext", "notes.txt", "x.Png", "z.tga"}));
    // The second flag adds dot names only. The filter still holds, so .secret.png appears and
    // notes.txt does not.
    EXPECT_EQ(names(listFolder(dir, kImages, false, true)),
              (V{".hidden-dir/", "Another/", "sub folder/", ".secret.png", "A.JPG", "b.png", "c.jpeg", "x.Png", "z.tga"}));
    // A filter written with a dot and in capitals works like "png".
    EXPECT_EQ(names(listFolder(dir, {".PNG"}, false, false)), (V{"Another/", "sub folder/", "b.png", "x.Png"}));
    EXPECT_TRUE(listFolder(dir, kImages, false, false).error.empty());

    // A folder that can't be read gives no entries and an error naming the path, rather than an
    // exception.
    const FolderListing missing = listFolder(dir + "/nope", kImages, false, false);
    EXPECT_TRUE(missing.entries.empty());
    EXPECT_NE(missing.error.find("Cannot read"), std::string::npos);
    EXPECT_NE(missing.error.find("nope"), std::string::npos);
}

TEST(FileBrowser, PathHelpers)
{
    const std::string cwd = fs::current_path().lexically_normal().string();
    EXPECT_EQ(app::folderOf("/a/b/c.png"), "/a/b");
    // The root is its own parent here; the result must not shrink to an empty string.
    EXPECT_EQ(app::folderOf("/c.png"), "/");
    EXPECT_EQ(app::folderOf("c.png"), cwd);
    EXPECT_EQ(app::absolutePath("/a/./b/../c/"), "/a/c");
    EXPECT_EQ(app::absolutePath("rel"), cwd + "/rel");
    // Empty stays empty and does not turn into the working folder, unlike other relative input.
    EXPECT_EQ(app::absolutePath(""), "");
    EXPECT_EQ(app::expandHome("~"), app::homeFolder());
    EXPECT_EQ(app::expandHome("~/x"), app::homeFolder() + "/x");
    // Only a leading "~" that stands alone or comes before a slash is expanded; another user's
    // home is left as typed.
    EXPECT_EQ(app::expandHome("~other/x"), "~other/x");
    EXPECT_EQ(app::expandHome("a/~/x"), "a/~/x");
}

// The steps share one browser and one list of choices, so their order matters: later checks count
// on the folder and the choice left by earlier ones.
TEST(FileBrowser, ChoosesEntersCancelsAndRemembersTheFolder)
{
    const std::string dir = tree("browser-choose");
    FileBrowser b;
    std::vector<std::string> chosen;
    auto record = [&](const std::string& p) { chosen.push_back(p); };

    b.open(FileBrowser::Mode::Open, "Open image", dir, kImages, record);
    EXPECT_TRUE(b.isOpen());
    EXPECT_EQ(b.folder(), app::absolutePath(dir));
    b.activate("sub folder");  // a folder is entered
    EXPECT_EQ(b.folder(), app::absolutePath(dir + "/sub folder"));
    EXPECT_TRUE(b.isOpen());
    b.activate("..");
    EXPECT_EQ(b.folder(), app::absolutePath(dir));
    b.activate("missing.png");  // nothing chosen, the browser stays
    EXPECT_TRUE(b.isOpen());
    EXPECT_TRUE(chosen.empty());
    b.activate("b.png");
    EXPECT_FALSE(b.isOpen());
    EXPECT_EQ(chosen, std::vector<std::string>{app::absolutePath(dir + "/b.png")});

    // The next opening starts where the last one ended, whatever the caller suggests.
    b.open(FileBrowser::Mode::Open, "Open image", "/", kImages, record);
    EXPECT_EQ(b.folder(), app::absolutePath(dir));
    b.cancel();
    EXPECT_FALSE(b.isOpen());
    EXPECT_EQ(chosen.size(), 1u) << "cancel chooses nothing";

    // Save mode: any name in an existing folder, typed paths too.
    b.open(FileBrowser::Mode::Save, "Save", dir, kImages, record, "result.png");
    EXPECT_EQ(b.fileName(), "result.png");
    b.activate(dir + "/no-such-folder/x.png");
    EXPECT_TRUE(b.isOpen());
    // The file doesn't exist, which Open mode refused for missing.png but Save mode accepts. The
    // bare name resolves against dir, so the refused path before it did not move the browser.
    b.activate("result.png");
    EXPECT_EQ(chosen.back(), app::absolutePath(dir + "/result.png"));

    // An unreadable folder shows why inside the browser.
    if (::geteuid() != 0)
    {
        // Root can read a folder whatever its mode, so this step means something only for other
        // users.
        const std::string locked = dir + "/locked";
        // Mode 0 shuts out the owner too. The 0700 set at the end lets the next run's tree()
        // delete the folder.
        fs::create_directories(locked);
        ::chmod(locked.c_str(), 0);
        b.open(FileBrowser::Mode::Open, "Open", dir, kImages, record);
        b.activate("locked");
        EXPECT_FALSE(b.listing().error.empty());
        ::chmod(locked.c_str(), 0700);
    }
}

TEST(FileBrowser, TypedPathAndEscapeInTheWindow)
{
    const std::string dir = tree("browser-keys");
    harness::HeadlessHost host;
    FileBrowser b;
    std::vector<std::string> chosen;
    auto frame = [&](int n = 1) {
        for (int i = 0; i < n; ++i)
            host.frame([&] { b.draw(); });
    };
    b.open(FileBrowser::Mode::Open, "Open image", dir, kImages, [&](const std::string& p) { chosen.push_back(p); });
    frame(2);
    // The path field has the keyboard as the window opens, its text selected: what is typed
    // replaces it.
    host.text((dir + "/c.jpeg").c_str());
    // The text gets a frame of its own, so the field holds the whole path before Enter goes down.
    frame();
    host.keyDown(ImGuiKey_Enter);
    frame();
    host.keyUp(ImGuiKey_Enter);
    frame();
    EXPECT_FALSE(b.isOpen());
    EXPECT_EQ(chosen, std::vector<std::string>{app::absolutePath(dir + "/c.jpeg")});

    b.open(FileBrowser::Mode::Open, "Open image", dir, kImages, [&](const std::string& p) { chosen.push_back(p); });
    frame(2);
    // Still open after two frames, so the close checked below comes from Escape and not from the
    // earlier Enter.
    EXPECT_TRUE(b.isOpen());
    host.keyDown(ImGuiKey_Escape);
    frame();
    host.keyUp(ImGuiKey_Escape);
    frame();
    EXPECT_FALSE(b.isOpen());
    EXPECT_EQ(chosen.size(), 1u);
}

TEST(FileBrowser, NodesAskThroughTheInstalledHandlerAndADeletedNodeGetsNothing)
{
    // With no handler installed, post returns false and the request goes nowhere.
    EXPECT_FALSE(nodes::filerequest::post({nodes::filerequest::Kind::OpenImage, "", [](const std::string&) {}}));
    installImageDialogs();
    const std::string dir = tree("browser-requests");
    int calls = 0;
    // The token stands for the node's lifetime. The guard must not keep it alive, or the reset
    // below would not silence the callback.
    auto token = std::make_shared<int>(0);
    nodes::filerequest::Request r;
    r.kind = nodes::filerequest::Kind::SaveImage;
    r.current = dir + "/old name.png";
    r.chosen = nodes::filerequest::guard(token, [&](const std::string&) { ++calls; });
    ASSERT_TRUE(nodes::filerequest::post(std::move(r)));
    FileBrowser& b = imageDialogBrowser();
    ASSERT_TRUE(b.isOpen());
    EXPECT_EQ(b.fileName(), "old name.png") << "Save As suggests the current name";
    token.reset();  // the node is deleted while the browser is open
    b.activate("new.png");
    EXPECT_EQ(calls, 0);
    uninstallImageDialogs();
    // Uninstalling brings back the refusal seen at the start, so later tests find no handler.
    EXPECT_FALSE(nodes::filerequest::post({nodes::filerequest::Kind::OpenImage, "", [](const std::string&) {}}));
}
