// Notices of a followed file's changes: each way a log is written, rotated or removed wakes the
// watch; other names in the folder do not; a watch follows the new file after Rewatch.
#include "textfile/source/FileWatch.h"

#include "testsupport/FileBytes.h"
#include "testsupport/TempDir.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace culvane {
namespace {

using testing::TempDir;
using testing::WriteBytes;

void Append(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// A log of one line in dir, to be followed.
std::string LogIn(const TempDir& dir) {
    const std::string path = dir / "app.log";
    WriteBytes(path, "line\n");
    return path;
}

// Whether a notice concerning the file has come (inotify queues it as the call that made it
// returns; the wait only allows for a slow machine).
bool Noticed(FileWatch& watch) {
    pollfd p{watch.Fd(), POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return false;
    return watch.Drain();
}

TEST(FileWatch, EveryWayTheFileChangesIsNoticed) {
    const struct {
        const char* what;
        std::function<void(const std::string& path)> change;
    } cases[] = {
        {"append", [](const std::string& p) { Append(p, "more\n"); }},
        {"truncate", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 0), 0); }},
        {"rewrite", [](const std::string& p) { WriteBytes(p, "other\n"); }},
        {"rename away", [](const std::string& p) { std::filesystem::rename(p, p + ".1"); }},
        {"remove", [](const std::string& p) { std::filesystem::remove(p); }},
        {"permission", [](const std::string& p) { ASSERT_EQ(chmod(p.c_str(), 0), 0); }},
        {"replaced by rename",
         [](const std::string& p) {
             WriteBytes(p + ".new", "new\n");
             std::filesystem::rename(p + ".new", p);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = LogIn(dir);
        FileWatch watch(path);
        ASSERT_TRUE(watch.Notifies());
        EXPECT_EQ(watch.LookInterval(), FileWatch::kSafetyInterval);
        EXPECT_FALSE(watch.Drain());
        c.change(path);
        EXPECT_TRUE(Noticed(watch));
    }
}

TEST(FileWatch, OtherNamesInTheFolderAreNotNoticed) {
    TempDir dir;
    const std::string path = LogIn(dir);
    FileWatch watch(path);
    WriteBytes(dir / "app.log.2", "x\n");
    Append(dir / "other.log", "x\n");
    std::filesystem::rename(dir / "other.log", dir / "app.log.3");
    EXPECT_FALSE(Noticed(watch));
}

TEST(FileWatch, AFileNotYetThereIsNoticedWhenCreated) {
    TempDir dir;
    const std::string path = dir / "app.log";
    FileWatch watch(path);
    ASSERT_TRUE(watch.Notifies());
    Append(path, "first\n");
    EXPECT_TRUE(Noticed(watch));
}

TEST(FileWatch, AfterRewatchTheNewFileIsWatchedAndTheOldOneNot) {
    TempDir dir;
    const std::string path = dir / "app.log";
    WriteBytes(path, "old\n");
    FileWatch watch(path);
    std::filesystem::rename(path, path + ".1");
    WriteBytes(path, "new\n");
    ASSERT_TRUE(Noticed(watch));
    watch.Rewatch();
    Append(path + ".1", "late write to the rotated file\n");
    EXPECT_FALSE(Noticed(watch));
    Append(path, "next\n");
    EXPECT_TRUE(Noticed(watch));
}

TEST(FileWatch, WaitEndsAtOnceWhenTold) {
    TempDir dir;
    const std::string path = LogIn(dir);
    int stop[2];
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    for (const auto notices : {FileWatch::Notices::IfSent, FileWatch::Notices::None}) {
        FileWatch watch(path, notices);
        EXPECT_TRUE(watch.Wait(stop[0])); // nothing told: waits out its interval, then look
        ASSERT_EQ(write(stop[1], "x", 1), 1);
        EXPECT_FALSE(watch.Wait(stop[0]));
        char byte;
        ASSERT_EQ(read(stop[0], &byte, 1), 1);
    }
    close(stop[0]);
    close(stop[1]);
}

TEST(FileWatch, WithoutNoticesTheLookerPolls) {
    TempDir dir;
    const std::string path = LogIn(dir);
    FileWatch watch(path, FileWatch::Notices::None);
    EXPECT_FALSE(watch.Notifies());
    EXPECT_EQ(watch.Fd(), -1);
    EXPECT_EQ(watch.LookInterval(), FileWatch::kPollInterval);
    Append(path, "more\n");
    EXPECT_FALSE(watch.Drain());
    EXPECT_TRUE(watch.Wait());
}

TEST(FileWatch, AWaitIsWokenByTheFileNotByItsInterval) {
    TempDir dir;
    const std::string path = LogIn(dir);
    FileWatch watch(path);
    Append(path, "more\n");
    // A notice is queued: the wait ends on it and takes it, so none is left to take.
    EXPECT_TRUE(watch.Wait());
    EXPECT_FALSE(watch.Drain());
}

} // namespace
} // namespace culvane
