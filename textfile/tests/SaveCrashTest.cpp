// Every save path stopped after each of its system calls in turn (the process ends there, as a
// kill would end it), then the next start's recovery: the target is its old file or its new one,
// and nothing else is left.
//
// What the test assumes: every call that returned has taken effect, as after a process that
// was killed (the kernel keeps what it was given). A power cut may also lose what was written
// but not yet fsynced; for that case the test holds the order of the durable steps to their
// statement in textfile/SaveJournal.h, and does not simulate the lost writes.
#include "base/SaveRecords.h"
#include "testsupport/SystemCallsStandIn.h"
#include "testsupport/TempDir.h"
#include "textfile/SaveJournal.h"
#include "textfile/tests/SavePaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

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

} // namespace
} // namespace culvane
