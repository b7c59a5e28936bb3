/*
 * Checks the folder helpers on real paths in temporary folders, from the plain path and existence
 * tests up to the functions that create folders and build the per-user INI path. Return values are
 * compared together with what is then on disk, because some helpers merely compute a path while
 * others also create it.
 */
#include "package/QuibrelIO.h"

#include "base/Exceptions.h"
#include "testsupport/ExpectThrow.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace culvane {
namespace {

namespace fs = std::filesystem;
using culvane::testing::ReadBytes;
using culvane::testing::TempDir;
using culvane::testing::WriteBytes;

TEST(QuibrelIO, AddTrailingDelimiter) {
    // An empty path stays empty, since adding the delimiter would turn it into the root folder.
    EXPECT_EQ(AddTrailingDelimiter(""), "");
    EXPECT_EQ(AddTrailingDelimiter("/a/"), "/a/");
    EXPECT_EQ(AddTrailingDelimiter("/a"), "/a/");
    EXPECT_EQ(AddTrailingDelimiter("a\\"), "a\\/");
}

TEST(QuibrelIO, FolderExists) {
    TempDir t;
    fs::create_directory(t / "d");
    WriteBytes(t / "f", "x");
    fs::create_symlink(t / "d", t / "link-d");
    fs::create_symlink(t / "f", t / "link-f");
    fs::create_symlink(t / "none", t / "dangling");
    // Links are followed, so a link counts as what it points to. A blank at the end is part of the
    // name, which is why "d " is not found.
    struct {
        std::string path;
        bool exists;
    } cases[] = {
        {t / "d", true},         {t / "d/", true},   {t / "d ", false},    {t / "f", false},
        {t / "missing", false},  {"", false},        {t / "link-d", true}, {t / "link-f", false},
        {t / "dangling", false}, {t / "f/x", false}, {"/", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderExists(c.path), c.exists) << c.path;
}

TEST(QuibrelIO, ForceFoldersCreatesFromTheTopDown) {
    TempDir t;
    EXPECT_TRUE(ForceFolders(t / "a/b/c"));
    EXPECT_TRUE(fs::is_directory(t / "a/b/c"));
    EXPECT_TRUE(ForceFolders(t / "x/y/z/"));
    EXPECT_TRUE(fs::is_directory(t / "x/y/z"));
    EXPECT_TRUE(ForceFolders("/"));
    EXPECT_FALSE(ForceFolders(""));
    WriteBytes(t / "file", "x");
    // A plain file stands where a parent folder is needed, so nothing can be created below it.
    EXPECT_FALSE(ForceFolders(t / "file/sub"));
}

TEST(QuibrelIO, RelativeNamesWithoutAParentPartAreNotCreated) {
    TempDir t;
    const auto cwd = fs::current_path();
    fs::current_path(t.Path());
    fs::create_directory("ab");
    EXPECT_TRUE(ForceFolders("ab"));  // exists
    EXPECT_FALSE(ForceFolders("cd")); // short, missing: not reported as made
    EXPECT_FALSE(fs::exists("cd"));
    EXPECT_FALSE(ForceFolders("Culvane"));
    EXPECT_TRUE(ForceFolders("ab/new"));
    EXPECT_TRUE(fs::is_directory("ab/new"));
    // The current directory belongs to the whole process; left as it was, later tests would start
    // in a removed folder.
    fs::current_path(cwd);
}

TEST(QuibrelIO, MakeFolder) {
    TempDir t;
    fs::create_directory(t / "d");
    // The result tells the cases apart: 0 for a folder already there, 1 for one created, -1 for a
    // failure.
    EXPECT_EQ(MakeFolder(t / "d"), 0);
    EXPECT_EQ(MakeFolder(t / "d/new"), 1);
    WriteBytes(t / "f", "x");
    EXPECT_EQ(MakeFolder(t / "f/cannot"), -1);
    EXPECT_THROW_MESSAGE(MakeFolder(""), EAssertionFailed,
                         "Assertion failure (QuibrelIO, line 908)");
}

TEST(QuibrelIO, PerUserFolderFollowsTheXdgConfigHome) {
    TempDir t;
    EXPECT_EQ(GetUserAppFolder("Culvane"), t / "config/Culvane/");
    // GetUserAppFolder just computes the path; GetAppDataFolder below creates it, and accepts it
    // when it is already there.
    EXPECT_FALSE(fs::exists(t / "config"));
    EXPECT_EQ(GetAppDataFolder("Culvane"), t / "config/Culvane/");
    EXPECT_TRUE(fs::is_directory(t / "config/Culvane"));
    EXPECT_EQ(GetAppDataFolder("Culvane"), t / "config/Culvane/");
    EXPECT_EQ(GetAppIniFile("Culvane"), t / "config/Culvane/Culvane.ini");

    ::setenv("XDG_CONFIG_HOME", "relative/not/used", 1);
    // A relative XDG_CONFIG_HOME is ignored and treated like an unset one, so .config under HOME
    // is used.
    EXPECT_EQ(GetUserAppFolder("Culvane"), t / "home/.config/Culvane/");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(GetUserAppFolder("Culvane"), t / "home/.config/Culvane/");
}

} // namespace
} // namespace culvane
