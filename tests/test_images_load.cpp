// Load Image beyond its first version: changing the file, the states, no retry of an unchanged
// broken file, the worker thread, the shared decode cache, camera orientation, escaped paths.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "core/BackgroundWork.h"
#include "core/ImageCache.h"
#include "core/ImageFile.h"
#include "core/Orientation.h"
#include "core/PrintableText.h"
#include "image_files.h"
#include "nodes/Exposure.h"
#include "nodes/LoadImage.h"
#include "test_nodes_support.h"

using namespace core;
using namespace nodes;

using imagefiles::Bytes;
using nodetest::lines;
using nodetest::Probe;
using State = LoadImage::State;

namespace
{
// Returns the full path so that a test can hand the same string to a node and later compare it
// with path() or with the report on stderr. Writing a name a second time is meant to replace the
// content, which the tests on changed files build on.
std::string writeImage(const std::string& name, const Bytes& bytes)
{
    const std::string path = nodetest::dataPath(name);
    imagefiles::writeFile(path, bytes);
    return path;
}

// The salt changes the pixels but not the dimensions, so a test can tell two files of one size
// apart and rebuild the expected bytes with pattern(w, h, 4, salt). At the default 6 x 4 this is
// 24 pixels, few enough to be decoded within the frame: callers expect Ready after a single step.
std::string smallPng(const std::string& name, int w = 6, int h = 4, int salt = 0)
{
    return writeImage(name, imagefiles::png(w, h, 4, imagefiles::pattern(w, h, 4, salt)));
}

// More pixels than a frame decodes itself, in few bytes: it always goes to the worker.
std::string workerPng(const std::string& name)
{
    // 1100 x 1000 gives 1,100,000 pixels. Tests that compare pixels repeat these dimensions and
    // the salt 3, so a change here has to be made there as well.
    const int w = 1100, h = 1000;
    static_assert(1100 * 1000 > core::kInFrameMaxPixels, "must exceed the in-frame limit");
    return writeImage(name, imagefiles::png(w, h, 4, imagefiles::pattern(w, h, 4, 3)));
}

// The cast is unchecked, so it is valid only for a node whose output carries an ImageBundle. It
// gives access to the record cached in the pin, which can lag behind node->image() until the
// node's next update.
const NodeGraph::OutPin<ImageBundle>* outPin(const NodeGraph::BaseNode& n)
{
    return static_cast<const NodeGraph::OutPin<ImageBundle>*>(nodetest::out(n));
}

// Steps frames until the node leaves Loading; the deadline only keeps a broken worker from
// hanging the suite.
void stepUntilSettled(harness::EditorHost& h, const LoadImage& node)
{
    // Running out of time is not reported here. Callers check state() afterwards, and a node still
    // in Loading fails that check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (node.state() == State::Loading && std::chrono::steady_clock::now() < deadline)
    {
        // The pause gives the worker time, and the frame after it gives the node a chance to take
        // over a finished decode.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        h.step();
    }
}

// Unlike stepUntilSettled this runs no frames, so it also works once the host is gone, and it lets
// a decode finish without giving a node the chance to pick it up. A timeout shows only in the
// caller's own check of pendingWork().
void waitForNoPendingWork()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (core::pendingWork() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Releases the worker even when a test fails half way.
struct HeldDecodes
{
    // The hold lasts exactly as long as the scope. Leave that scope before waiting for a held
    // decode, or the wait runs to its deadline.
    HeldDecodes() { core::holdDecodes(true); }
    ~HeldDecodes() { core::holdDecodes(false); }
};
} // namespace

// One node is taken through Empty, Ready, Failed, Empty and Ready again. Reusing it matters: each
// change also checks that nothing of the previous state, such as the reason or the pixels, is left
// behind.
TEST(ImageLoad, StatesAndWhatTheNodeShows)
{
    const std::string good = smallPng("states-good.png", 6, 4);
    const std::string bad = writeImage("states-bad.png", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    harness::EditorHost h;
    auto node = h.editor.addNode<Probe<LoadImage>>(ImVec2(10, 10), good);
    // A path given at creation is only a request: the file is looked at in the node's first frame,
    // hence Empty here.
    EXPECT_EQ(node->state(), State::Empty);
    h.step();
    EXPECT_EQ(node->state(), State::Ready);
    EXPECT_EQ(node->path(), good);
    EXPECT_TRUE(node->reason().empty());
    std::vector<std::string> shown = lines(node->shown);
    // An assertion, since the lines are indexed next. Only a lower bound is needed, so the node
    // may show more lines below these.
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown[0], "File Loaded");
    EXPECT_EQ(shown[1], "states-good.png");  // the name, not the whole path
    EXPECT_EQ(shown[2], "6 \u00d7 4");
    EXPECT_EQ(shown[3], "[ Open\u2026 ]");

    // Capturing starts before setPath, so a message from there would be counted too. The two lines
    // expected below are then the whole output of the change and one frame.
    testing::internal::CaptureStderr();
    node->setPath(bad);
    EXPECT_FALSE(node->image().loaded) << "a new file is not loaded before it is decoded";
    h.step();
    const std::vector<std::string> err = lines(testing::internal::GetCapturedStderr());
    EXPECT_EQ(node->state(), State::Failed);
    ASSERT_EQ(err.size(), 2u);
    EXPECT_EQ(err[0], node->reason());
    EXPECT_EQ(err[1], "Failed to open " + bad);
    shown = lines(node->shown);
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown[0], "No image loaded");
    EXPECT_EQ(shown[1], "states-bad.png");
    EXPECT_EQ(shown[2], node->reason());
    // The pin has to carry the unloaded record as well, otherwise nodes further down would go on
    // showing the previous picture.
    EXPECT_FALSE(outPin(*node)->val().loaded);

    node->setPath("");
    testing::internal::CaptureStderr();
    h.step(2);
    EXPECT_TRUE(testing::internal::GetCapturedStderr().empty()) << "no file chosen is not an error";
    EXPECT_EQ(node->state(), State::Empty);
    EXPECT_EQ(lines(node->shown).at(0), "No image loaded");

    // Neither the failure nor the empty path may block a later load of a file that was already
    // shown once.
    node->setPath(good);
    h.step();
    EXPECT_EQ(node->state(), State::Ready);
    EXPECT_EQ(node->image().width, 6);
}

// The old pixels must outlive every record that still points at them: the output pin's cache
// is refreshed only in the node's next update, and a node drawn earlier in the frame reads it.
TEST(ImageLoad, ReplacingTheFileNeverFreesPixelsARecordStillShows)
{
    // The two images differ in size and salt: 8 x 8 x 4 is 256 bytes, 5 x 3 x 4 is 60. A mix-up
    // therefore shows in the width as well as in the bytes.
    const std::string first = smallPng("replace-1.png", 8, 8, 1);
    const std::string second = smallPng("replace-2.png", 5, 3, 2);
    const Bytes firstRgba = imagefiles::pattern(8, 8, 4, 1);
    harness::EditorHost h;
    auto node = h.editor.addNode<LoadImage>(ImVec2(10, 10), first);
    auto after = h.editor.addNode<Exposure>(ImVec2(300, 10));
    nodetest::connect(h, *node, *after);
    h.step(2);
    ASSERT_TRUE(after->image().loaded);

    // Both rounds begin with the first image loaded, which the end of the loop body restores.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        // Both ways of replacing the file, outside any frame.
        if (round == 0)
            LoadImage::handle_upload_file_local(second, node.get());
        else
            node->setPath(second);
        // No frame has run since the replacement, so the pin must still hold the first image.
        // Stepping before this point would refresh the record and leave nothing to check.
        const ImageBundle& cached = outPin(*node)->val();
        ASSERT_TRUE(cached.loaded);
        EXPECT_EQ(nodetest::bytes(cached), firstRgba) << "the cached record reads freed or changed pixels";
        h.step(3);
        EXPECT_EQ(node->image().width, 5);
        EXPECT_EQ(after->image().width, 5);
        node->setPath(first);
        h.step(3);
        EXPECT_EQ(nodetest::bytes(outPin(*node)->val()), firstRgba);
    }
}

TEST(ImageLoad, AnUnchangedBrokenFileIsNotReadAgain)
{
    // Same size for both contents, so that only the modification time tells them apart.
    const Bytes good = imagefiles::png(4, 4, 4, imagefiles::pattern(4, 4, 4));
    // Byte 20 is the first of the four height bytes: 8 bytes of signature, 4 of chunk length, 4 of
    // chunk type and 4 of width come before it. Flipping its bits in place leaves the file's
    // length as it was.
    Bytes broken = good;
    broken[20] ^= 0xFF;  // the header's checksum no longer matches
    const std::string path = writeImage("no-retry.png", broken);
    // Holds the times of the broken file, so that they can be put back after the rewrite below.
    struct stat before{};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    harness::EditorHost h;
    auto node = h.editor.addNode<Probe<LoadImage>>(ImVec2(10, 10), path);
    // The capture spans both groups of frames, 3 before the rewrite and 4 after it. At two lines a
    // frame that makes the 14 lines counted below.
    testing::internal::CaptureStderr();
    h.step(3);
    ASSERT_EQ(node->state(), State::Failed);
    const std::string reason = node->reason();
    EXPECT_FALSE(reason.empty());

    // Rewritten in place with a good image but the same size, inode and modification time: a
    // node that read the file again would now load it.
    {
        // Neither O_TRUNC nor O_CREAT: the bytes are overwritten in the existing file, which keeps
        // its inode, and as many are written as were there, which keeps its size.
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, good.data(), good.size()), (ssize_t)good.size());
        ::close(fd);
        // Writing moved the modification time, so both times are restored to the nanosecond,
        // access time first as utimensat expects. The inode's change time cannot be set back this
        // way, so the node must not take that as a sign of a new file.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    h.step(4);
    const std::vector<std::string> err = lines(testing::internal::GetCapturedStderr());
    EXPECT_EQ(node->state(), State::Failed);
    ASSERT_EQ(err.size(), 14u) << "two lines in every one of the 7 frames";
    for (size_t i = 0; i < err.size(); i += 2)
    {
        EXPECT_EQ(err[i], reason);
        EXPECT_EQ(err[i + 1], "Failed to open " + path);
    }

    // A new modification time is a new file: read, and loaded.
    const struct timespec later[2] = {{before.st_atim.tv_sec, 0}, {before.st_mtim.tv_sec + 10, 0}};
    // A step of ten whole seconds cannot be lost to a file system that stores coarse times.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    h.step();
    EXPECT_EQ(node->state(), State::Ready);
    // Comparing pixels shows that the content was really read again, not just that the state
    // changed.
    EXPECT_EQ(nodetest::bytes(node->image()), imagefiles::pattern(4, 4, 4));
}

TEST(ImageLoad, AMissingFileIsLookedForInEveryFrame)
{
    const std::string path = nodetest::dataPath("appears-later.png");
    // A file left by an earlier run would be found in the first frame and the test would prove
    // nothing.
    std::remove(path.c_str());
    harness::EditorHost h;
    auto node = h.editor.addNode<LoadImage>(ImVec2(10, 10), path);
    testing::internal::CaptureStderr();
    // Two frames with two lines each give the four lines below, so the report is repeated as long
    // as the file is missing.
    h.step(2);
    const std::vector<std::string> err = lines(testing::internal::GetCapturedStderr());
    ASSERT_EQ(err.size(), 4u);
    EXPECT_EQ(err[0], "file not found");
    EXPECT_EQ(node->state(), State::Failed);
    // The path is not set again: the node has to notice the file by itself in the next frame.
    smallPng("appears-later.png");
    h.step();
    EXPECT_EQ(node->state(), State::Ready);
}

// Both names end in .png, so the refusal has to come from the kind of file, not from the
// extension.
TEST(ImageLoad, AFifoOrADirectoryIsRefusedWithoutBlocking)
{
    const std::string fifo = nodetest::dataPath("a-fifo.png");
    // mkfifo fails when the name exists, so a leftover must go first. The folder needs no such
    // care, as create_directories accepts one that is already there.
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string dir = nodetest::dataPath("a-folder.png");
    std::filesystem::create_directories(dir);
    for (const std::string& path : {fifo, dir})
    {
        SCOPED_TRACE(path);
        harness::EditorHost h;
        auto node = h.editor.addNode<LoadImage>(ImVec2(10, 10), path);
        testing::internal::CaptureStderr();
        h.step(2);  // a FIFO opened without O_NONBLOCK would wait here for a writer forever
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(node->state(), State::Failed);
        EXPECT_EQ(node->reason(), "not a regular file");
    }
    std::remove(fifo.c_str());
}

TEST(ImageLoad, PathsInMessagesAreEscaped)
{
    // A path as it is stored, and the text that may be printed for it.
    struct Case
    {
        std::string in, out;
    };
    // Control bytes, backslashes and bytes that are not valid UTF-8 are escaped, the rest passes
    // through. Doubling the backslash keeps a real one distinct from an escape. C2 9B is valid
    // UTF-8 but encodes the control character U+009B, so both bytes are escaped. E2 80 lacks its
    // third byte, C0 AF is a two-byte form of a slash, and ED A0 80 encodes the surrogate U+D800.
    // The last case passes its length, 8, because the literal would otherwise end at the zero
    // byte.
    const Case cases[] = {
        {"plain/name.png", "plain/name.png"},
        {"two\nlines.png", "two\\nlines.png"},
        {"tab\there\rcr", "tab\\there\\rcr"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x93\xb7", "caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x93\xb7"},  // valid UTF-8 stays
        {"bad\xff\xfe", "bad\\xff\\xfe"},
        {"cut\xe2\x80", "cut\\xe2\\x80"},
        {"overlong\xc0\xaf", "overlong\\xc0\\xaf"},
        {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
        {"c1\xc2\x9b", "c1\\xc2\\x9b"},
        {"del\x7f", "del\\x7f"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(core::printableText(c.in), c.out);

    // Through the node: a newline in a file name does not split the two-line report.
    const std::string path = nodetest::dataPath("evil\nname\x1b[31m.png");
    // The file has to be missing, since a failed load is what prints the path.
    std::remove(path.c_str());
    harness::EditorHost h;
    auto node = h.editor.addNode<Probe<LoadImage>>(ImVec2(10, 10), path);
    testing::internal::CaptureStderr();
    h.step();
    const std::vector<std::string> err = lines(testing::internal::GetCapturedStderr());
    // Exactly two: an unescaped newline in the name would make a third line.
    ASSERT_EQ(err.size(), 2u);
    EXPECT_EQ(err[1], "Failed to open " + core::printableText(path));
    // No raw escape byte may reach the terminal, where it could change colours or the title.
    EXPECT_EQ(err[1].find('\x1b'), std::string::npos);
    EXPECT_EQ(lines(node->shown).at(1), "evil\\nname\\x1b[31m.png");
}

TEST(ImageLoad, LargeFilesDecodeOnTheWorkerWhileTheNodeShowsLoading)
{
    const std::string big = workerPng("worker-big.png");
    harness::EditorHost h;
    // Declared outside the block below, because the node is needed again after the hold has ended.
    std::shared_ptr<Probe<LoadImage>> node;
    {
        // While decodes are held, Loading lasts for as many frames as the test wants, however fast
        // the machine is.
        HeldDecodes held;
        node = h.editor.addNode<Probe<LoadImage>>(ImVec2(10, 10), big);
        h.step(3);
        EXPECT_EQ(node->state(), State::Loading);
        EXPECT_EQ(lines(node->shown).at(0), "Loading\u2026");
        EXPECT_FALSE(node->image().loaded);
        // Nodes further down get an unloaded record during the decode, not a half-finished one.
        EXPECT_FALSE(outPin(*node)->val().loaded);
        EXPECT_GT(core::pendingWork(), 0) << "the idle loop must know a decode is pending";
    }
    stepUntilSettled(h, *node);
    ASSERT_EQ(node->state(), State::Ready);
    EXPECT_EQ(node->image().width, 1100);
    EXPECT_EQ(node->image().height, 1000);
    // Comparing the whole buffer also covers the hand-over from the worker thread, which correct
    // dimensions alone would not prove.
    EXPECT_EQ(nodetest::bytes(node->image()), imagefiles::pattern(1100, 1000, 4, 3));
    h.step();
    EXPECT_EQ(core::pendingWork(), 0);
}

TEST(ImageLoad, ChangingThePathDuringADecodeDropsTheStaleResult)
{
    const std::string big = workerPng("stale-big.png");
    const std::string small = smallPng("stale-small.png", 3, 2, 9);
    harness::EditorHost h;
    auto node = h.editor.addNode<LoadImage>(ImVec2(10, 10), big);
    {
        // The hold keeps the large decode from finishing before the path has changed, which makes
        // it stale every time.
        HeldDecodes held;
        h.step();
        ASSERT_EQ(node->state(), State::Loading);
        node->setPath(small);
        h.step();
        // The small file becomes Ready although decodes are still held, because it is decoded
        // within the frame and does not wait for the worker.
        EXPECT_EQ(node->state(), State::Ready);
    }
    // The tag is taken while the node shows the small image, before the stale decode can finish. A
    // later load would replace it.
    const std::string tag = node->image().uuid;
    // Once the stale decode is done, three frames give the node every chance to take it by
    // mistake.
    waitForNoPendingWork();
    h.step(3);
    EXPECT_EQ(node->path(), small);
    EXPECT_EQ(node->image().width, 3);
    EXPECT_EQ(node->image().uuid, tag) << "the dropped decode must not reach the node";
    EXPECT_EQ(core::pendingWork(), 0);
}

TEST(ImageLoad, DeletingTheNodeDuringADecodeIsSafe)
{
    const std::string big = workerPng("deleted-big.png");
    // The first pass holds the decode until the node is gone. The second holds nothing, so the
    // worker may be in the middle of the image when the node goes.
    for (bool started : {false, true})
    {
        SCOPED_TRACE(started ? "while decoding" : "before the decode starts");
        {
            // Declared before the host, so it is destroyed after it: in the held pass the worker
            // is released only when the editor no longer exists.
            std::unique_ptr<HeldDecodes> held(started ? nullptr : new HeldDecodes);
            harness::EditorHost h;
            auto node = h.editor.addNode<LoadImage>(ImVec2(10, 10), big);
            h.step();
            ASSERT_EQ(node->state(), State::Loading);
            // Drops the test's own reference, so that the editor's destruction at the end of the
            // block really ends the node.
            node.reset();
        }  // the editor and its node are gone; the worker finishes or skips on its own
        waitForNoPendingWork();
        EXPECT_EQ(core::pendingWork(), 0);
        EXPECT_EQ(core::cachedDecodes(), 0u) << "nobody holds the decode: it is released";
    }
}

TEST(ImageLoad, NodesShareOneDecodeAndARetainedOneOutlivesItsNode)
{
    const std::string big = workerPng("shared-big.png");
    harness::EditorHost h;
    auto a = h.editor.addNode<LoadImage>(ImVec2(10, 10), big);
    auto b = h.editor.addNode<LoadImage>(ImVec2(10, 300), big);
    // Both nodes meet the file in the same frame, before either decode is done, so the second has
    // to join the pending one.
    h.step();
    stepUntilSettled(h, *a);
    stepUntilSettled(h, *b);
    ASSERT_EQ(a->state(), State::Ready);
    ASSERT_EQ(b->state(), State::Ready);
    EXPECT_EQ(a->image().data, b->image().data) << "one buffer for the same unchanged file";
    EXPECT_EQ(core::cachedDecodes(), 1u);
    // Kept to recognise the very same buffer later, which equal pixels alone would not prove.
    const uint8_t* pixels = a->image().data;

    // Undo keeps a deleted node's decode: a node made again finds it at once, in its first frame.
    std::shared_ptr<const void> retained = a->retainImage();
    ASSERT_TRUE(retained);
    // With both paths cleared, the retained pointer is what keeps the entry alive, hence the count
    // of one after the frame.
    a->setPath("");
    b->setPath("");
    h.step();
    EXPECT_EQ(core::cachedDecodes(), 1u);
    // This file is over the in-frame limit, so being Ready after one frame is possible only if the
    // cached decode was found.
    auto again = h.editor.addNode<LoadImage>(ImVec2(10, 600), big);
    h.step();
    EXPECT_EQ(again->state(), State::Ready);
    EXPECT_EQ(again->image().data, pixels);
    // The last two owners let go here, the node through its path and the test through its pointer.
    // The entry must not outlive them.
    again->setPath("");
    retained.reset();
    h.step(2);  // the output pins' caches let go of the last records
    EXPECT_EQ(core::cachedDecodes(), 0u);

    // A changed file is a different entry.
    const std::string small = smallPng("shared-small.png", 2, 2, 1);
    auto c = h.editor.addNode<LoadImage>(ImVec2(300, 10), small);
    h.step();
    const uint8_t* before = c->image().data;
    // Same name and dimensions but another salt, so the pixels tell which version a node loaded.
    smallPng("shared-small.png", 2, 2, 7);
    struct stat st{};
    ASSERT_EQ(::stat(small.c_str(), &st), 0);
    // Two writes in quick succession can end up with the same time stamp. Moving it five seconds
    // ahead makes the second version distinct for certain.
    const struct timespec later[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, small.c_str(), later, 0), 0);
    auto d = h.editor.addNode<LoadImage>(ImVec2(300, 300), small);
    h.step();
    ASSERT_EQ(d->state(), State::Ready);
    // The first node still holds its buffer, so the new one cannot have been given the same
    // address by chance.
    EXPECT_NE(d->image().data, before);
    EXPECT_EQ(nodetest::bytes(d->image()), imagefiles::pattern(2, 2, 4, 7));
    EXPECT_EQ(nodetest::bytes(c->image()), imagefiles::pattern(2, 2, 4, 1)) << "a node keeps what it loaded";
}

namespace
{
// A JPEG with an EXIF orientation tag, as cameras write it: APP1 right after the start marker.
Bytes withOrientation(const Bytes& jpeg, int orientation, bool bigEndian)
{
    // The TIFF block has 26 bytes: 8 of header, 2 for the entry count, 12 for the one entry and 4
    // for the next offset.
    Bytes tiff;
    auto u16 = [&](unsigned v) {
        if (bigEndian)
            tiff.push_back((uint8_t)(v >> 8)), tiff.push_back((uint8_t)v);
        else
            tiff.push_back((uint8_t)v), tiff.push_back((uint8_t)(v >> 8));
    };
    // The 16-bit halves follow the byte order too. The offset 8 becomes 00 00 00 08 in big-endian
    // and 08 00 00 00 in little-endian order.
    auto u32 = [&](uint32_t v) { bigEndian ? (u16(v >> 16), u16(v & 0xFFFF)) : (u16(v & 0xFFFF), u16(v >> 16)); };
    tiff.push_back(bigEndian ? 'M' : 'I');
    tiff.push_back(bigEndian ? 'M' : 'I');
    u16(42);
    u32(8);           // IFD0 right after the header
    u16(1);           // one entry
    u16(0x0112);      // Orientation
    u16(3);           // SHORT
    u32(1);           // one value
    // A SHORT sits at the start of the 4-byte value field in both byte orders, so it is written
    // before the padding and not as one 32-bit number.
    u16((unsigned)orientation);
    u16(0);           // padding of the 4-byte value field
    u32(0);           // no next IFD
    // The two zeros after the marker are room for the segment length, filled in below once it is
    // known.
    Bytes app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    // The length counts its own two bytes but not the marker: 10 + 26 - 2 = 34, stored as 00 22.
    // JPEG lengths are big-endian whatever order the TIFF block uses.
    const size_t length = app1.size() - 2;
    app1[2] = (uint8_t)(length >> 8), app1[3] = (uint8_t)length;
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}
} // namespace

TEST(ImageLoad, JpegOrientationTagTurnsThePictureUpright)
{
    // 64 x 32, quadrants red, green / blue, white.
    enum Colour { R, G, B, W };
    const uint8_t rgb[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    const int w = 64, h = 32;
    Bytes px((size_t)w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // Numbers the quadrants row by row: 0 and 1 on top, 2 and 3 below. The pixel at x =
            // 40, y = 20 is in quadrant 3, white.
            const int q = (y >= h / 2) * 2 + (x >= w / 2);
            std::memcpy(&px[((size_t)y * w + x) * 3], rgb[q], 3);
        }
    Bytes jpeg;
    ASSERT_TRUE(stbi_write_jpg_to_func(imagefiles::detail::append, &jpeg, w, h, 3, px.data(), 100));

    struct Case
    {
        int orientation;
        int width, height;
        Colour tl, tr, bl, br;
    };
    // Each row gives the upright size and the colours of its four quadrants. Orientations 5 to 8
    // swap width and height. With 6, a clockwise quarter turn, the stored bottom-left blue comes
    // to the top left and the stored top-left red to the top right.
    const Case cases[] = {
        {1, 64, 32, R, G, B, W}, {2, 64, 32, G, R, W, B}, {3, 64, 32, W, B, G, R}, {4, 64, 32, B, W, R, G},
        {5, 32, 64, R, B, G, W}, {6, 32, 64, B, R, W, G}, {7, 32, 64, W, G, B, R}, {8, 32, 64, G, W, R, B},
        {0, 64, 32, R, G, B, W}, {9, 64, 32, R, G, B, W},  // out of range: as stored
    };
    for (bool bigEndian : {true, false})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << (bigEndian ? " MM" : " II"));
            const Bytes file = withOrientation(jpeg, c.orientation, bigEndian);
            // The parser returns 1, as stored, for a value outside 1 to 8, so callers need no
            // range check of their own.
            EXPECT_EQ(core::jpegOrientation(file.data(), file.size()), (c.orientation >= 1 && c.orientation <= 8) ? c.orientation : 1);
            const std::string path = writeImage("orient-" + std::to_string(c.orientation) + ".jpg", file);
            harness::EditorHost host;
            auto node = host.editor.addNode<LoadImage>(ImVec2(10, 10), path);
            host.step();
            ASSERT_EQ(node->state(), State::Ready) << node->reason();
            const ImageBundle& img = node->image();
            ASSERT_EQ(img.width, c.width);
            ASSERT_EQ(img.height, c.height);
            const Colour want[4] = {c.tl, c.tr, c.bl, c.br};
            for (int q = 0; q < 4; ++q)
            {
                // Samples the middle of each quadrant, x = 16 or 48 for a width of 64, well away
                // from the borders where JPEG compression mixes the colours.
                const int x = (q & 1) ? c.width * 3 / 4 : c.width / 4;
                const int y = (q & 2) ? c.height * 3 / 4 : c.height / 4;
                const uint8_t* p = img.data + ((size_t)y * img.width + x) * 4;
                // Alpha is left out, as JPEG has none. The tolerance of 40 allows for compression
                // loss and is far below the 255 that separates the pure colours.
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(p[k], rgb[want[q]][k], 40) << "quadrant " << q << " sample " << k;
            }
        }
    // No tag at all, and a tag on something that is not a JPEG, change nothing.
    EXPECT_EQ(core::jpegOrientation(jpeg.data(), jpeg.size()), 1);
    const Bytes notJpeg = {'G', 'I', 'F', '8', '9', 'a'};
    EXPECT_EQ(core::jpegOrientation(notJpeg.data(), notJpeg.size()), 1);
}

TEST(ImageLoad, HugeOrUnrecognisedFilesFailWithoutBeingRead)
{
    struct Case
    {
        const char* name;
        off_t size;
        const char* reason;
    };
    // Sparse files: no disk space, and a node that read one whole would hold its size in memory.
    const Case cases[] = {
        {"sparse-2g.png", off_t(2) << 30, "file too large"},
        {"sparse-100m.jpg", off_t(100) << 20, core::unknownFormat().c_str()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = nodetest::dataPath(c.name);
        {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            // Growing the empty file leaves a hole that reads as zeros, so it does not start with
            // any image signature whatever its extension says.
            ASSERT_EQ(::ftruncate(fd, c.size), 0);
            ::close(fd);
        }
        const core::FileBytes file = core::readImageFile(path.c_str());
        EXPECT_EQ(file.reason, c.reason);
        EXPECT_TRUE(file.bytes.empty());
        // Capacity is checked and not just size, because a vector that was filled and then cleared
        // would look empty and still hold its memory.
        EXPECT_TRUE(file.bytes.capacity() < (size_t(1) << 20)) << "read whole";

        harness::EditorHost h;
        auto node = h.editor.addNode<LoadImage>(ImVec2(10, 10), path);
        testing::internal::CaptureStderr();
        h.step();
        // The refusal may arrive in the first frame or later. Stepping until the node has settled
        // covers both, and the two further frames check that the failure stays.
        stepUntilSettled(h, *node);
        h.step(2);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(node->state(), State::Failed);
        EXPECT_EQ(node->reason(), c.reason);
        std::remove(path.c_str());
    }
    // Plain reading knows nothing of images: any file is read whole.
    const std::string text = nodetest::dataPath("plain-text.txt");
    // Ten bytes more than the sniffed start, so a plain read that stopped there would return too
    // few.
    imagefiles::writeFile(text, Bytes(core::kSniffBytes + 10, 'x'));
    EXPECT_EQ(core::readFile(text.c_str()).bytes.size(), core::kSniffBytes + 10);
    EXPECT_EQ(core::readImageFile(text.c_str()).reason, core::unknownFormat());
}

TEST(ImageLoad, ASharedDecodeIsNeverChangedThroughOneOfItsNodes)
{
    const std::string path = smallPng("shared-adjusted.png", 9, 7, 5);
    const Bytes original = imagefiles::pattern(9, 7, 4, 5);
    harness::EditorHost h;
    auto a = h.editor.addNode<LoadImage>(ImVec2(10, 10), path);
    auto b = h.editor.addNode<LoadImage>(ImVec2(10, 300), path);
    auto adjust = h.editor.addNode<Exposure>(ImVec2(300, 10));
    // Only the first node feeds the Exposure. The second serves as a witness: it shares the buffer
    // and has nothing connected to it.
    nodetest::connect(h, *a, *adjust);
    for (int value : {120, -200, 255})
    {
        adjust->setValue(value);
        h.step(3);
        ASSERT_TRUE(adjust->image().loaded);
        // Shows that the adjustment took effect. Without it, an unchanged source would prove
        // nothing.
        EXPECT_NE(nodetest::bytes(adjust->image()), original) << value;
    }
    // The two nodes must still share one buffer here. Had the first made a copy of its own, the
    // second would be unchanged for the wrong reason.
    ASSERT_EQ(a->image().data, b->image().data);
    EXPECT_EQ(nodetest::bytes(a->image()), original);
    EXPECT_EQ(nodetest::bytes(b->image()), original);
}
