// Save Image: what it writes (by decoding it again), and that a failed write loses nothing.
#include <gtest/gtest.h>

#include <stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/ImageWrite.h"
#include "image_files.h"
#include "nodes/SaveImage.h"
#include "test_nodes_support.h"

using namespace core;
using namespace nodes;

using imagefiles::Bytes;
using nodetest::FakeSource;

namespace
{
// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// result, which the callers' comparisons then catch.
Bytes readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The folder's entries other than the ones named.
std::vector<std::string> othersIn(const std::string& folder, const std::vector<std::string>& known)
{
    // Only the folder itself is listed, not what lies in its subfolders. The order is whatever the
    // file system gives, so callers should compare only with an empty list.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
    {
        const std::string name = e.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end())
            out.push_back(name);
    }
    return out;
}

// The member n receives the channel count that the decoder reports for the file, while px is laid
// out with the count the caller asked for.
struct Decoded
{
    int w = 0, h = 0, n = 0;
    Bytes px;
};
Decoded decode(const std::string& path, int channels)
{
    Decoded d;
    const Bytes file = readAll(path);
    // A file that cannot be decoded leaves px empty. On success the pixels are copied before stb's
    // buffer is freed, so the result owns its memory.
    if (uint8_t* p = stbi_load_from_memory(file.data(), (int)file.size(), &d.w, &d.h, &d.n, channels))
    {
        d.px.assign(p, p + (size_t)d.w * d.h * channels);
        stbi_image_free(p);
    }
    return d;
}

std::string folder(const std::string& name)
{
    const std::string dir = nodetest::dataPath(name);
    // Emptied first, so that files left by an earlier run are not mistaken for something this run
    // wrote.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}
} // namespace

TEST(SaveImage, WritesTheInputAtFullResolutionInTheExtensionsFormat)
{
    const std::string dir = folder("save-formats");
    struct Case
    {
        const char* name;
        bool exact;
    };
    const Case cases[] = {{"out.png", true}, {"OUT.PNG", true}, {"out.bmp", true}, {"out.tga", true},
                          {"out.jpg", false}, {"out.jpeg", false}};
    for (int channels = 1; channels <= 4; ++channels)
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.name << ", " << channels << " channels");
            harness::EditorHost h;
            auto src = h.editor.addNode<FakeSource>(ImVec2(10, 10));
            auto save = h.editor.addNode<SaveImage>(ImVec2(300, 10));
            src->set(37, 23, channels);  // odd sizes: row padding would show
            nodetest::connect(h, *src, *save);
            h.step();
            const std::string path = dir + "/" + c.name;
            save->setPath(path);
            ASSERT_TRUE(save->save()) << save->status();
            EXPECT_EQ(save->status(), std::string("Saved ") + c.name);
            // BMP has no grey-and-alpha layout: that one comes back as RGBA, alpha kept.
            const bool widened = std::string(c.name) == "out.bmp" && channels == 2;
            // Asking for the channel count that went in avoids a conversion by the decoder, which
            // would hide what was stored. The JPEG cases are compared by size only, since their
            // pixels change in compression.
            const Decoded d = decode(path, widened ? 4 : channels);
            EXPECT_EQ(d.w, 37);
            EXPECT_EQ(d.h, 23);
            if (c.exact)
            {
                EXPECT_EQ(d.px, widened ? imagefiles::toRgba(src->pixels(), 2) : src->pixels());
            }
        }
    // After 24 saves, 4 channel counts times 6 names, only the targets may be there: a leftover
    // temporary would be listed.
    EXPECT_TRUE(othersIn(dir, {"out.png", "OUT.PNG", "out.bmp", "out.tga", "out.jpg", "out.jpeg"}).empty());
}

TEST(SaveImage, QualityIsClampedAndShapesTheJpeg)
{
    // Needs no editor: the quality can be set and read on a node that was never added to one.
    SaveImage node;
    EXPECT_EQ(node.quality(), 92);
    for (const auto& [given, kept] : std::vector<std::pair<int, int>>{{0, 1}, {-5, 1}, {1, 1}, {50, 50}, {100, 100}, {101, 100}})
    {
        node.setQuality(given);
        EXPECT_EQ(node.quality(), kept) << given;
    }
    const std::string dir = folder("save-quality");
    const Bytes px = imagefiles::pattern(64, 64, 3);
    std::string error;
    // Calls the writer directly with 5 and 100. The same pixels must give a smaller file at the
    // lower quality, which shows that the value reaches the encoder.
    ASSERT_TRUE(core::saveImage(dir + "/low.jpg", px.data(), 64, 64, 3, 5, &error)) << error;
    ASSERT_TRUE(core::saveImage(dir + "/high.jpg", px.data(), 64, 64, 3, 100, &error)) << error;
    EXPECT_LT(readAll(dir + "/low.jpg").size(), readAll(dir + "/high.jpg").size());
}

TEST(SaveImage, AFailedWriteLeavesTheOldFileAndNoTemporary)
{
    const std::string dir = folder("save-failures");
    const Bytes old = {'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'};
    const std::string target = dir + "/kept.png";
    imagefiles::writeFile(target, old);
    // Mode 0500 lets the folder be listed and entered but no entry be created in it, so a
    // temporary beside the target cannot be made there.
    const std::string locked = dir + "/locked";
    std::filesystem::create_directories(locked);
    imagefiles::writeFile(locked + "/kept.png", old);
    ::chmod(locked.c_str(), 0500);

    struct Case
    {
        std::string path, why;
        bool needsUnprivileged;
    };
    // A name of 300 letters is over the 255 bytes that common file systems allow. The two kept
    // names without a supported extension sit beside the old file, which shows that the refusal
    // does not touch it.
    const Case cases[] = {
        {dir + "/no-such-folder/out.png", "folder missing", false},
        {dir + "/" + std::string(300, 'n') + ".png", "name too long", false},
        {dir + "/kept.gif", "unsupported extension", false},
        {dir + "/kept", "no extension", false},
        {locked + "/kept.png", "folder not writable", true},
        {dir + "/a-folder.png/", "a folder", false},
    };
    std::filesystem::create_directories(dir + "/a-folder.png");
    harness::EditorHost h;
    auto src = h.editor.addNode<FakeSource>(ImVec2(10, 10));
    auto save = h.editor.addNode<SaveImage>(ImVec2(300, 10));
    src->set(8, 8, 4);
    nodetest::connect(h, *src, *save);
    h.step();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // The superuser is not bound by the folder's mode, so the save would succeed and the old
        // content would be lost.
        if (c.needsUnprivileged && ::geteuid() == 0)
            continue;  // root writes anyway
        save->setPath(c.path);
        EXPECT_FALSE(save->save());
        EXPECT_FALSE(save->status().empty());
        // Searching backwards from position 0 tests only the start of the text, so a reason may
        // contain the word further on.
        EXPECT_EQ(save->status().rfind("Saved", 0), std::string::npos) << save->status();
    }
    save->setPath(dir + "/kept.gif");
    save->save();
    EXPECT_NE(save->status().find(".png"), std::string::npos) << "names the supported types: " << save->status();
    EXPECT_NE(save->status().find(".tga"), std::string::npos);

    // Checked after all the failures together: both old files are byte for byte the same, and
    // neither folder has gained an entry.
    EXPECT_EQ(readAll(target), old);
    EXPECT_EQ(readAll(locked + "/kept.png"), old);
    EXPECT_EQ(othersIn(dir, {"kept.png", "locked", "a-folder.png"}), std::vector<std::string>{});
    EXPECT_EQ(othersIn(locked, {"kept.png"}), std::vector<std::string>{});
    ::chmod(locked.c_str(), 0700);

    // Then a good save replaces the old file whole.
    save->setPath(target);
    // The same node saves after the row of failures, so none of them may leave it in a state that
    // blocks the next attempt.
    ASSERT_TRUE(save->save()) << save->status();
    EXPECT_EQ(decode(target, 4).px, src->pixels());
    EXPECT_EQ(othersIn(dir, {"kept.png", "locked", "a-folder.png"}), std::vector<std::string>{});
}

TEST(SaveImage, NothingToSaveIsRefusedWithAReason)
{
    const std::string dir = folder("save-nothing");
    harness::EditorHost h;
    auto save = h.editor.addNode<SaveImage>(ImVec2(300, 10));
    h.step();
    EXPECT_TRUE(save->path().empty());
    EXPECT_TRUE(save->status().empty());
    // The path is tested before the input. Both are missing here and the reason names the file.
    // Once a path is set, the same call names the image instead.
    EXPECT_FALSE(save->save());
    EXPECT_EQ(save->status(), "no file chosen");
    save->setPath(dir + "/never.png");
    EXPECT_FALSE(save->save());
    EXPECT_EQ(save->status(), "no image on the input");
    // The refusal comes before the target is created, so not even an empty file appears.
    EXPECT_FALSE(std::filesystem::exists(dir + "/never.png"));
    EXPECT_TRUE(othersIn(dir, {}).empty());
}
