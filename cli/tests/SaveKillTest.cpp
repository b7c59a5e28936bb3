// Every save path killed (SIGKILL) at random moments, then `culvane-cli --recover`, as the next
// start of either program runs it: the target is its old file or its new one, its other link
// the same, and no temporary file or journal entry is left. The window's save paths run through
// the same core functions the window calls, in a forked child (not through the window itself);
// culvane-cli's run as the program.
#include "testsupport/TempDir.h"
#include "textfile/tests/SavePaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace culvane {
namespace {

using testing::SaveFixture;
using testing::SavePath;
using testing::SaveSource;
using testing::SaveTargetKind;

// A few megabytes: a save takes long enough for the kills to land all over it.
constexpr std::size_t kTextBytes = 3 << 20;
constexpr int kKillsPerPath = 25;

struct KillCase {
    SavePath path;
    bool viaCli;
};

std::vector<KillCase> KillCases() {
    std::vector<KillCase> cases;
    for (const SavePath& path : testing::SavePaths())
        cases.push_back({path, false});
    cases.push_back({{"culvane-cli to its file", SaveTargetKind::Plain, SaveSource::Stream}, true});
    cases.push_back(
        {{"culvane-cli in place", SaveTargetKind::HardLinked, SaveSource::Stream}, true});
    cases.push_back({{"culvane-cli in place over another owner's file", SaveTargetKind::OtherOwner,
                      SaveSource::Stream},
                     true});
    return cases;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (const char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Starts the save of c in a child; it begins once its preparation is done, which is when this
// returns.
pid_t StartSave(const KillCase& c, const SaveFixture& fixture) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        if (c.viaCli) {
            ::close(ready[1]);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 1);
            const std::string out = fixture.Work("target.txt");
            const std::string in = fixture.Work("in.txt");
            ::execl(CULVANE_CLI, "culvane-cli", "-q", "--first", "zz", "-o", out.c_str(),
                    in.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int code = 0;
        try {
            const std::function<void()> save = fixture.Prepare();
            ::close(ready[1]);
            save();
        } catch (...) {
            code = 3;
        }
        ::_exit(code);
    }
    ::close(ready[1]);
    char byte;
    [[maybe_unused]] const auto n = ::read(ready[0], &byte, 1); // ends at the child's close
    ::close(ready[0]);
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class SaveKillTest : public ::testing::Test {
protected:
    testing::TempDir home_;
    testing::ScratchFolder scratch_;
};

TEST_F(SaveKillTest, AKillAtAnyMomentLeavesTheOldFileOrTheNewOne) {
    const std::string dir = scratch_.Case();
    const std::string recover = Quote(CULVANE_CLI) + " --recover";
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    int kills = 0, finishedFirst = 0;
    for (const KillCase& c : KillCases()) {
        if (c.path.kind == SaveTargetKind::OtherOwner && ::geteuid() != 0) continue;
        // The bytes a whole save writes, and how long it takes.
        std::string newBytes;
        std::chrono::steady_clock::duration whole{};
        {
            const SaveFixture fixture(c.path, dir, kTextBytes);
            const auto start = std::chrono::steady_clock::now();
            ASSERT_EQ(Wait(StartSave(c, fixture)), 0) << c.path.name;
            whole = std::chrono::steady_clock::now() - start;
            newBytes = testing::FileContent(fixture.Work("target.txt"));
            ASSERT_EQ(fixture.Check(newBytes), "") << c.path.name;
        }
        for (int i = 0; i < kKillsPerPath; ++i) {
            const SaveFixture fixture(c.path, dir, kTextBytes);
            // Over the save's whole run (most of it; a kill after the end checks little).
            const auto wait = std::uniform_int_distribution<long>(
                0,
                std::chrono::duration_cast<std::chrono::microseconds>(whole).count() * 9 / 10)(rng);
            const pid_t pid = StartSave(c, fixture);
            ASSERT_GT(pid, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(wait));
            ::kill(pid, SIGKILL);
            const int status = Wait(pid);
            ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << c.path.name << ": " << status;
            ++kills;
            finishedFirst += status == 0;
            EXPECT_EQ(std::system(recover.c_str()), 0)
                << c.path.name << ", killed after " << wait << " us (seed " << seed << ")";
            EXPECT_EQ(fixture.Check(newBytes), "")
                << c.path.name << ", killed after " << wait << " us (seed " << seed << ")";
        }
    }
    std::printf("%d kills, %d after the save had ended (seed %u)\n", kills, finishedFirst, seed);
}

} // namespace
} // namespace culvane
