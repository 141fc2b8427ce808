// Atomic replacement of kept files: the old file survives every failure byte for byte, and no
// temporary file is left behind.
#include <gtest/gtest.h>

#include "AtomicFile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
std::string makeTempFolder()
{
    char tmpl[] = "/tmp/varn-atomic-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    return dir ? dir : "";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str()))
    {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

void removeTree(const std::string& folder)
{
    for (const std::string& name : entries(folder))
        std::remove((folder + "/" + name).c_str());
    rmdir(folder.c_str());
}
} // namespace

TEST(AtomicFile, WritesNewFileAndReplacesOldKeepingItsMode)
{
    const std::string dir = makeTempFolder();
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
    removeTree(dir);
}

TEST(AtomicFile, FailuresLeaveTheOldFileAndNoTemporary)
{
    const std::string dir = makeTempFolder();
    const std::string path = dir + "/keep.png";
    std::string error;
    ASSERT_TRUE(writeFileAtomically(path, std::string("old bytes"), &error));

    // The writer fails halfway, after some bytes went to the temporary file.
    EXPECT_FALSE(writeFileAtomically(
        path,
        [](int fd, std::string* err) {
            imagecore::writeAll(fd, "partial", 7, err);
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
    removeTree(dir);
}
