// Every save path stopped after each of its system calls in turn (the process ends there, as a
// kill would end it), then the next start's recovery: the target is its old file or its new one,
// and nothing else is left.
//
// What the test assumes: every call that returned has taken effect, as after a process that
// was killed (the kernel keeps what it was given). A power cut may also lose what was written
// but not yet fsynced; for that case the test holds the order of the durable steps to their
// statement in textfile/save/SaveJournal.h, and does not simulate the lost writes.
#include "base/SaveRecords.h"
#include "base/SystemCalls.h"
#include "testsupport/SystemCallsStandIn.h"
#include "testsupport/TempDir.h"
#include "textfile/save/SaveJournal.h"
#include "textfile/tests/SavePaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
// A child of this test ends with _exit at the call it is stopped after, as a kill would end it,
// while the threads that index a shown file may have finished unjoined: the thread sanitizer
// would report those as leaks and change the child's exit status. Races are still reported.
extern "C" const char* __tsan_default_options() {
    return "report_thread_leaks=0";
}
#endif

namespace culvane {
namespace {

using testing::SaveFixture;
using testing::SavePaths;
using testing::SaveTargetKind;

// A text over a few pieces of the saves' copies (1 MiB), small enough to stop a save after each
// of its calls in turn within seconds.
constexpr std::size_t kTextBytes = (3 << 20) / 2;

class SaveCrashTest : public ::testing::Test {
protected:
    testing::TempDir home_;
    testing::ScratchFolder scratch_;
};

// Runs fixture's save in a forked child stopped after its stopAfter-th system call (0: not
// stopped); gives the child's exit status: 0 when the save ran to its end.
int SaveInChild(const SaveFixture& fixture, long stopAfter) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 0;
        try {
            const std::function<void()> save = fixture.Prepare();
            testing::CountSystemCalls(stopAfter);
            save();
        } catch (...) {
            code = 3;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(SaveCrashTest, AStopAfterAnySystemCallLeavesTheOldFileOrTheNewOne) {
    const std::string dir = scratch_.Case();
    for (const testing::SavePath& path : SavePaths()) {
        if (path.kind == SaveTargetKind::OtherOwner && ::geteuid() != 0) continue;
        // The bytes a whole save writes.
        std::string newBytes;
        {
            const SaveFixture whole(path, dir, kTextBytes);
            ASSERT_EQ(SaveInChild(whole, 0), 0) << path.name;
            newBytes = testing::FileContent(whole.Work("target.txt"));
            ASSERT_EQ(whole.Check(newBytes), "") << path.name;
        }
        long stops = 0;
        for (long n = 1;; ++n) {
            const SaveFixture fixture(path, dir, kTextBytes);
            const int status = SaveInChild(fixture, n);
            ASSERT_TRUE(status == 0 || status == testing::kStoppedByCount)
                << path.name << " after call " << n << ": exit " << status;
            const RecoveryReport report = FinishInterruptedSaves();
            EXPECT_TRUE(report.allFinished) << path.name << " after call " << n;
            EXPECT_EQ(fixture.Check(newBytes), "") << path.name << " after call " << n;
            if (status == 0) break;
            ++stops;
        }
        EXPECT_GT(stops, 10) << path.name;
        std::printf("%s: stopped after each of %ld calls\n", path.name, stops);
    }
}

// The inode whose in-place write is cut short after its first piece, as a kill would cut it.
ino_t g_cutShort = 0;
long CutShortWrite(int fd, const void* data, unsigned long size) {
    struct stat st {};
    const long n = sys::PlainWrite(fd, data, size);
    if (::fstat(fd, &st) == 0 && st.st_ino == g_cutShort) ::_exit(0);
    return n;
}

// The staged copies (hidden, or kept under a visible name) in folder.
std::vector<std::string> StagedCopies(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().find("culvane-staged") != std::string::npos)
            names.push_back(e.path().filename().string());
    return names;
}

// What the next start does with an in-place write cut short, by what happened since: finished
// when the target is as the cut left it; not applied, its copy kept and named, when someone
// else changed the target since; reported and never applied when the copy is gone or damaged.
TEST_F(SaveCrashTest, RecoveryFinishesOnlyWhatTheStoppedRunLeft) {
    enum After { Nothing, Replaced, ChangedLater, CopyRemoved, CopyDamaged };
    const struct {
        const char* name;
        After after;
        bool finished;
        const char* message;
    } cases[] = {
        {"as the cut left it", Nothing, true, "Finished an interrupted save of "},
        {"target replaced since", Replaced, false,
         "the file was changed since. Its new text is in "},
        {"target changed later", ChangedLater, false, "the file was changed since."},
        {"staged copy removed", CopyRemoved, false, "is missing or damaged."},
        {"staged copy damaged", CopyDamaged, false, "is missing or damaged."},
    };
    const std::string dir = scratch_.Case();
    const std::string newText(3 << 20, 'n');
    for (const auto& c : cases) {
        const SaveFixture fixture(
            {"in place", SaveTargetKind::HardLinked, testing::SaveSource::Stream}, dir, kTextBytes);
        const std::string target = fixture.Work("target.txt");
        const std::string old = testing::FileContent(target);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            testing::SystemCallsScope calls;
            g_cutShort = st.st_ino;
            calls.write = &CutShortWrite;
            SaveStreamToFile(target, [&](const StreamWrite& w) { w(newText); });
            ::_exit(1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
        const std::vector<std::string> copies = StagedCopies(dir + "/staging");
        ASSERT_EQ(copies.size(), 1u) << c.name;
        const std::string copy = dir + "/staging/" + copies[0];
        std::string now = testing::FileContent(target);
        ASSERT_NE(now, old) << c.name;
        ASSERT_NE(now, newText) << c.name;
        if (c.after == Replaced) {
            testing::WriteBytes(dir + "/other", "someone else's");
            std::filesystem::rename(dir + "/other", target);
        }
        if (c.after == ChangedLater) {
            const timespec later[2] = {{::time(nullptr) + 3600, 0}, {::time(nullptr) + 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), later, 0), 0);
        }
        if (c.after == CopyRemoved) std::filesystem::remove(copy);
        if (c.after == CopyDamaged) testing::WriteBytes(copy, "damaged");
        now = testing::FileContent(target);

        const RecoveryReport report = FinishInterruptedSaves();
        EXPECT_EQ(report.allFinished, c.finished) << c.name;
        ASSERT_EQ(report.messages.size(), 1u) << c.name;
        EXPECT_NE(report.messages[0].find(c.message), std::string::npos)
            << c.name << ": " << report.messages[0];
        EXPECT_NE(report.messages[0].find(target), std::string::npos) << c.name;
        EXPECT_EQ(testing::FileContent(target), c.finished ? newText : now) << c.name;
        // The entry is gone either way: the next start says nothing more.
        EXPECT_TRUE(FinishInterruptedSaves().messages.empty()) << c.name;
        const std::vector<std::string> left = StagedCopies(dir + "/staging");
        if (c.after == Replaced || c.after == ChangedLater) {
            // Kept under a visible name, which the message gives.
            ASSERT_EQ(left.size(), 1u) << c.name;
            EXPECT_NE(left[0].front(), '.') << c.name;
            EXPECT_NE(report.messages[0].find(left[0]), std::string::npos) << c.name;
            EXPECT_EQ(testing::FileContent(dir + "/staging/" + left[0]), newText) << c.name;
        } else if (c.after == CopyDamaged) {
            EXPECT_EQ(left.size(), 1u) << c.name; // left for the user to look at
        } else {
            EXPECT_TRUE(left.empty()) << c.name;
        }
    }
}

} // namespace
} // namespace culvane
