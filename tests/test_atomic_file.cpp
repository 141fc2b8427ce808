// Atomic replacement of kept files: the old file survives every failure byte for byte, and no
// temporary file is left behind.
#include <gtest/gtest.h>

#include "core/AtomicFile.h"
#include "temp_folder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace core;

using support::entries;
using support::readFile;

// Each test works in a scratch folder of its own, calls writeFileAtomically with either a string
// or a writer callback, and then judges the outcome from outside: the return value, the error
// text, the bytes read back and the folder listing. Listings are compared as a whole, so an extra
// file fails the test whatever its name is. Order matters inside a test, because later checks
// build on the file that an earlier successful write left.
TEST(AtomicFile, WritesNewFileAndReplacesOldKeepingItsMode)
{
    const support::TempFolder scratch("varn-atomic");
    const std::string& dir = scratch.path;
    const std::string path = dir + "/graph.varn";
    std::string error;
    ASSERT_TRUE(writeFileAtomically(path, std::string("first"), &error)) << error;
    EXPECT_EQ(readFile(path), "first");
    // The mode is set by hand between the two writes, so a replacement that simply took the
    // default permissions of a new file would be noticed below.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(writeFileAtomically(path, std::string("second, longer"), &error)) << error;
    EXPECT_EQ(readFile(path), "second, longer");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits: a regular file's 0100640 compares as 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"graph.varn"});
}

TEST(AtomicFile, FailuresLeaveTheOldFileAndNoTemporary)
{
    const support::TempFolder scratch("varn-atomic");
    const std::string& dir = scratch.path;
    const std::string path = dir + "/keep.png";
    std::string error;
    ASSERT_TRUE(writeFileAtomically(path, std::string("old bytes"), &error));

    // The writer fails halfway, after some bytes went to the temporary file.
    EXPECT_FALSE(writeFileAtomically(
        path,
        [](int fd, std::string* err) {
            // 7 is the length of the text without its terminating zero. The result can be ignored,
            // since the callback fails either way and the next line replaces any message left in
            // err.
            core::writeAll(fd, "partial", 7, err);
            *err = "disk full";
            return false;
        },
        &error));
    // The message has to carry both the writer's own reason and the path of the target.
    EXPECT_NE(error.find("disk full"), std::string::npos) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;

    // A writer that fails without a reason still gets one.
    error.clear();
    EXPECT_FALSE(writeFileAtomically(path, [](int, std::string*) { return false; }, &error));
    EXPECT_FALSE(error.empty());

    // Both failing writes above aimed at this path, so one check covers the two.
    EXPECT_EQ(readFile(path), "old bytes");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"keep.png"});

    // Targets that cannot be written: a missing folder, a folder, a name beyond the length limit.
    const std::string bad[] = {dir + "/missing/x.png", dir, dir + "/", dir + "/" + std::string(300, 'n'), ""};
    for (const std::string& target : bad)
    {
        // Cleared for each target, otherwise the message from the previous one would satisfy the
        // check below.
        error.clear();
        EXPECT_FALSE(writeFileAtomically(target, std::string("x"), &error)) << target;
        EXPECT_FALSE(error.empty()) << target;
    }
    EXPECT_EQ(entries(dir), std::vector<std::string>{"keep.png"});
    EXPECT_EQ(readFile(path), "old bytes");
}

TEST(AtomicFile, StaleTemporariesOfGoneProcessesGoAndNoneIsLeftOnAnyError)
{
    const support::TempFolder scratch("varn-atomic");
    const std::string& dir = scratch.path;
    // A process that has ended: its pid runs nothing now.
    const pid_t child = fork();
    // The child leaves through _exit, which skips exit handlers and does not flush the stdio
    // buffers copied from the parent, so no test output appears twice.
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    // Until it is reaped, an ended child remains a zombie and its pid still exists. Waiting here
    // makes the pid really free.
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string stale = dir + "/.varn-tmp-" + std::to_string(child) + "-7";
    // The parent outlives this call in a normal run, which gives a running pid that is not this
    // process's own.
    const std::string live = dir + "/.varn-tmp-" + std::to_string(getppid()) + "-0";
    const std::string mine = dir + "/.varn-tmp-" + std::to_string(getpid()) + "-99999";
    for (const std::string& f : {stale, live, mine})
        std::ofstream(f) << "half a graph";
    std::string error;
    // This write triggers the cleanup: the planted files lie in the target's folder, and only the
    // one with the dead pid may go.
    ASSERT_TRUE(writeFileAtomically(dir + "/g.varn", std::string("whole"), &error)) << error;
    EXPECT_FALSE(std::ifstream(stale).good()) << "a dead process's temporary stays";
    EXPECT_TRUE(std::ifstream(live).good()) << "a running process's temporary was removed";
    EXPECT_TRUE(std::ifstream(mine).good()) << "this process's own temporary was removed";
    ::unlink(live.c_str());
    ::unlink(mine.c_str());

    // A writer that throws leaves no temporary, and the old file as it was.
    EXPECT_FALSE(writeFileAtomically(
        dir + "/g.varn", [](int, std::string*) -> bool { throw std::runtime_error("out of memory"); }, &error));
    // The exception must not reach the caller; it comes back as false with the text of what() in
    // the error.
    EXPECT_NE(error.find("out of memory"), std::string::npos) << error;
    EXPECT_EQ(readFile(dir + "/g.varn"), "whole");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"g.varn"});
}

TEST(AtomicFile, ASymbolicLinkIsWrittenThroughToItsTarget)
{
    const support::TempFolder scratch("varn-atomic");
    const std::string& dir = scratch.path;
    ASSERT_EQ(mkdir((dir + "/real").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/links").c_str(), 0700), 0);
    std::string error;
    ASSERT_TRUE(writeFileAtomically(dir + "/real/out.png", std::string("old"), &error)) << error;
    ASSERT_EQ(chmod((dir + "/real/out.png").c_str(), 0640), 0);
    // A relative link, a link to that link, and a link whose target does not exist yet.
    ASSERT_EQ(symlink("../real/out.png", (dir + "/links/out.png").c_str()), 0);
    // Resolution runs from chain.png to links/out.png to ../real/out.png. A relative target counts
    // from the folder that holds the link; taken from the top folder, the last step would leave
    // the scratch folder.
    ASSERT_EQ(symlink((dir + "/links/out.png").c_str(), (dir + "/chain.png").c_str()), 0);
    ASSERT_EQ(symlink("real/new.png", (dir + "/dangling.png").c_str()), 0);

    ASSERT_TRUE(writeFileAtomically(dir + "/chain.png", std::string("through two links"), &error)) << error;
    ASSERT_TRUE(writeFileAtomically(dir + "/dangling.png", std::string("created"), &error)) << error;
    struct stat st;
    for (const char* link : {"/links/out.png", "/chain.png", "/dangling.png"})
    {
        // lstat examines the link itself where stat would follow it, so a link replaced by a
        // regular file is detected.
        ASSERT_EQ(lstat((dir + link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " is no link any more";
    }
    EXPECT_EQ(readFile(dir + "/real/out.png"), "through two links");
    ASSERT_EQ(stat((dir + "/real/out.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the target keeps its mode";
    EXPECT_EQ(readFile(dir + "/real/new.png"), "created");
    EXPECT_EQ(entries(dir + "/real"), (std::vector<std::string>{"new.png", "out.png"}));
    EXPECT_EQ(entries(dir + "/links"), std::vector<std::string>{"out.png"});

    // A loop of links is refused; nothing is written.
    ASSERT_EQ(symlink("loop-b", (dir + "/loop-a").c_str()), 0);
    ASSERT_EQ(symlink("loop-a", (dir + "/loop-b").c_str()), 0);
    EXPECT_FALSE(writeFileAtomically(dir + "/loop-a", std::string("x"), &error));
    EXPECT_NE(error.find("loop-a"), std::string::npos) << error;
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"chain.png", "dangling.png", "links", "loop-a", "loop-b", "real"}));
}
