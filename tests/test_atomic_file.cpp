// Atomic replacement of kept files: the old file survives every failure byte for byte, and no
// temporary file is left behind.
#include <gtest/gtest.h>

#include "core/AtomicFile.h"
#include "temp_folder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace core;

using support::entries;
using support::readFile;

TEST(AtomicFile, WritesNewFileAndReplacesOldKeepingItsMode)
{
    const support::TempFolder scratch("varn-atomic");
    const std::string& dir = scratch.path;
    const std::string path = dir + "/graph.varn";
    std::string error;
    ASSERT_TRUE(writeFileAtomically(path, std::string("first"), &error)) << error;
    EXPECT_EQ(readFile(path), "first");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(writeFileAtomically(path, std::string("second, longer"), &error)) << error;
    EXPECT_EQ(readFile(path), "second, longer");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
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
            core::writeAll(fd, "partial", 7, err);
            *err = "disk full";
            return false;
        },
        &error));
    EXPECT_NE(error.find("disk full"), std::string::npos) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;

    // A writer that fails without a reason still gets one.
    error.clear();
    EXPECT_FALSE(writeFileAtomically(path, [](int, std::string*) { return false; }, &error));
    EXPECT_FALSE(error.empty());

    EXPECT_EQ(readFile(path), "old bytes");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"keep.png"});

    // Targets that cannot be written: a missing folder, a folder, a name beyond the length limit.
    const std::string bad[] = {dir + "/missing/x.png", dir, dir + "/", dir + "/" + std::string(300, 'n'), ""};
    for (const std::string& target : bad)
    {
        error.clear();
        EXPECT_FALSE(writeFileAtomically(target, std::string("x"), &error)) << target;
        EXPECT_FALSE(error.empty()) << target;
    }
    EXPECT_EQ(entries(dir), std::vector<std::string>{"keep.png"});
    EXPECT_EQ(readFile(path), "old bytes");
}
