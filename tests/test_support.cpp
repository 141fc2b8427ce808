// The shared test helpers themselves: a capture that loses or leaks output, or a swap that does
// not give the seam back, would make other suites pass or fail for the wrong reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "allocator_swap.h"
#include "random_bytes.h"
#include "stderr_capture.h"
#include "temp_folder.h"

#include <sys/stat.h>

#include <filesystem>

using namespace core;

namespace
{
// Both just call malloc; the swap test tells them apart by address.
void* first(size_t n) { return std::malloc(n); }
void* second(size_t n) { return std::malloc(n); }
} // namespace

TEST(StderrCapture, CatchesNestsAndGivesTheStreamBack)
{
    FILE* const before = stderr;
    std::vector<std::string> seen;
    {
        support::StderrCapture outer;
        // The line is cut at "tw" so that the outer capture must hold a partial line while the
        // inner one is active. The later "o\n" completes it to "two", with nothing of the inner
        // text in between.
        std::fprintf(stderr, "one\ntw");
        {
            support::StderrCapture inner([&](const std::string& line) { seen.push_back(line); });
            std::fprintf(stderr, "a\n\nb");  // "b" is never finished
            EXPECT_TRUE(inner.text().empty()) << "a line sink keeps nothing";
        }
        std::fprintf(stderr, "o\n%d", 3);
        EXPECT_EQ(outer.text(), "one\ntwo\n3");
        EXPECT_EQ(outer.lines(), (std::vector<std::string>{"one", "two", "3"}));
    }
    EXPECT_EQ(stderr, before);
    // The text "a\n\nb" has two finished lines, "a" and an empty one. The sink does not get "b",
    // even when the inner capture ends.
    EXPECT_EQ(seen, (std::vector<std::string>{"a", ""}));
}

TEST(StderrCapture, SplitLinesTable)
{
    // A newline ends a line rather than separating two: "x\n" is one line, "\n" is one empty line
    // and "" is none. A last line without a newline still counts.
    const struct
    {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"x", {"x"}},
        {"x\n", {"x"}},
        {"x\n\ny", {"x", "", "y"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(support::splitLines(c.text), c.lines) << '"' << c.text << '"';
}

TEST(AllocatorSwap, NestedSwapsRestoreWhatWasThereBefore)
{
    // Read from the seam, not assumed, so the last check holds whichever allocator was installed
    // before the test.
    void* (*const original)(size_t) = core::detail::allocate;
    {
        support::AllocatorSwap a(&first);
        EXPECT_EQ(core::detail::allocate, &first);
        {
            support::AllocatorSwap b(&second);
            EXPECT_EQ(core::detail::allocate, &second);
        }
        EXPECT_EQ(core::detail::allocate, &first) << "the inner swap gave back the outer one's function";
    }
    EXPECT_EQ(core::detail::allocate, original);
}

TEST(RandomBytes, SameSeedSameBytesOtherSeedOthers)
{
    const std::vector<uint8_t> a = support::randomBytes(4096, 7);
    EXPECT_EQ(a.size(), 4096u);
    EXPECT_EQ(a, support::randomBytes(4096, 7));
    EXPECT_NE(a, support::randomBytes(4096, 8));
    // Noise, not a constant fill: every byte value turns up in 4 KiB.
    std::vector<int> counts(256);
    // With 4096 bytes over 256 values, each is expected about 16 times, so a missing one is very
    // unlikely, and the fixed seed makes the result repeatable.
    for (uint8_t v : a)
        ++counts[v];
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 0), 0);
}

TEST(TempFolder, FilesGoInAndEverythingGoesWithTheFolderEvenLockedParts)
{
    std::string kept;
    {
        support::TempFolder t("varn-support");
        ASSERT_FALSE(t.path.empty());
        kept = t.path;
        EXPECT_TRUE(support::writeFile(t / "deep/er/b.txt", "bee"));  // folders made on the way
        // The length is explicit because a string built from the bare literal would stop at the
        // leading NUL and be empty.
        EXPECT_TRUE(support::writeFile(t / "a.bin", std::string("\0x\0", 3)));
        EXPECT_EQ(support::readFile(t / "deep/er/b.txt"), "bee");
        EXPECT_EQ(support::readFile(t / "a.bin"), std::string("\0x\0", 3)) << "bytes, not text";
        EXPECT_EQ(support::readFile(t / "missing"), "");
        // Only the top level is listed: "deep" appears, but not what is inside it.
        EXPECT_EQ(support::entries(t.path), (std::vector<std::string>{"a.bin", "deep"}));
        EXPECT_FALSE(support::writeFile(t.path, "x")) << "a folder is not a file";
        // Mode 0 keeps an ordinary user from listing "er", and 0500 on "deep" keeps entries from
        // being removed from it. The folder's cleanup has to get past both.
        ASSERT_EQ(chmod((t / "deep/er").c_str(), 0), 0);  // a test made it unreadable
        ASSERT_EQ(chmod((t / "deep").c_str(), 0500), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}
