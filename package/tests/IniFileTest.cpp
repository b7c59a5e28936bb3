/*
 * Checks the settings-file classes against real files in a temporary folder. A typical test seeds
 * the file with exact bytes or writes through a TQuibrelIniFile, then reads values back and
 * compares the raw bytes, so that both the parsing and the stored layout are pinned down. Refused
 * writes are checked by the exception and by the file staying as it was. Tests that need a memory
 * limit, an alarm, another user or a second writer do that part in a child process, which keeps
 * the effect out of the test runner.
 */
#include "package/QuibrelTPU.h"

#include "base/Exceptions.h"
#include "package/ProfileService.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Descriptors.h"
#include "testsupport/ExpectThrow.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempDir.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace culvane {
namespace {

namespace fs = std::filesystem;
using culvane::testing::OpenDescriptors;
using culvane::testing::ReadBytes;
using culvane::testing::TempDir;
using culvane::testing::WriteBytes;

using culvane::testing::kNobody;

// Hexadecimal text is a 32-bit pattern and the sign is applied afterwards: "$FFFFFFFF" is -1, so
// "-$FFFFFFFF" is 1. Leading zeros do not count towards the eight digits: "0x0000000012" gives 18,
// while "0x100000000" has nine significant digits and is refused. Decimal text is checked against
// the signed range, so 2147483648 fails although -2147483648 fits. Blanks are accepted in front
// but not behind.
TEST(IntegerRule, Table) {
    struct {
        const char* text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"42", 42},
        {"+7", 7},
        {"007", 7},
        {"-15", -15},
        {"  12", 12},
        {"0x1F", 31},
        {"0X1f", 31},
        {"$1F", 31},
        {"x1F", 31},
        {"-0x10", -16},
        {"0xFFFFFFFF", -1},
        {"$FFFFFFFF", -1},
        {"0x80000000", INT32_MIN},
        {"0x0000000012", 18},
        {"0x100000000", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"-", std::nullopt},
        {"12a", std::nullopt},
        {"1e3", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483648", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"12 ", std::nullopt},
        {" ", std::nullopt},
        {"0x320", 800},
        {"yes", std::nullopt},
        {"-$FFFFFFFF", 1},
        {"--1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TryStrToInt(c.text), c.value) << c.text;
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder
// and no settings file.
class IniFileTest : public ::testing::Test {
protected:
    TempDir t;
    // Initialised from t, so it must stay declared after it: members are built in declaration
    // order.
    std::string file = t / "settings.ini";
};

TEST_F(IniFileTest, ValuesReadBackAsWritten) {
    TQuibrelIniFile ini(file);
    EXPECT_FALSE(fs::exists(file)); // creating the object touches nothing
    EXPECT_EQ(ini.ReadString("User", "Path", "dflt"), "dflt");
    ini.WriteString("User", "Path", "/a b/c.txt");
    ini.WriteString("User", "Lead", "  INI");
    ini.WriteString("User", "Quoted", "\"q\"");
    ini.WriteString("User", "Empty", "");
    // This opens a second section, so the boolean written next has to be inserted back into [User]
    // instead of being appended at the end of the file.
    ini.WriteInteger("WindowState", "left", -5);
    ini.WriteBool("User", "On", true);
    EXPECT_EQ(ini.ReadString("User", "Path", ""), "/a b/c.txt");
    EXPECT_EQ(ini.ReadString("User", "Lead", ""), "  INI");
    EXPECT_EQ(ini.ReadString("User", "Quoted", ""), "\"q\"");
    // The key exists with an empty value, so the default must not take its place.
    EXPECT_EQ(ini.ReadString("User", "Empty", "dflt"), "");
    // Section and key names match without regard to letter case, while the file keeps the spelling
    // of the first write.
    EXPECT_EQ(ini.ReadString("user", "PATH", ""), "/a b/c.txt");
    EXPECT_EQ(ini.ReadInteger("WindowState", "left", 0), -5);
    // The value with leading blanks is stored in quotes because reading trims blanks around a
    // value. The value that has quotes of its own gets a second pair, since reading strips one
    // pair: ""q"" comes back as "q" with its quotes.
    EXPECT_EQ(ReadBytes(file),
              "[User]\nPath=/a b/c.txt\nLead=\"  INI\"\nQuoted=\"\"q\"\"\nEmpty=\nOn=1\n\n"
              "[WindowState]\nleft=-5\n");
}

TEST_F(IniFileTest, BooleansAndIntegersFollowTheIntegerRule) {
    // Any integer other than 0 reads as true, including -1 and hexadecimal. The word "true" is not
    // an integer, so ReadBool falls back to the default; d is therefore read with both defaults,
    // which give opposite answers.
    WriteBytes(file, "[U]\na=2\nb=-1\nc=0\nd=true\ne=0x1\nf=\n");
    TQuibrelIniFile ini(file);
    EXPECT_TRUE(ini.ReadBool("U", "a", false));
    EXPECT_TRUE(ini.ReadBool("U", "b", false));
    EXPECT_FALSE(ini.ReadBool("U", "c", true));
    EXPECT_TRUE(ini.ReadBool("U", "d", true));
    EXPECT_FALSE(ini.ReadBool("U", "d", false));
    EXPECT_TRUE(ini.ReadBool("U", "e", false));
    EXPECT_EQ(ini.ReadInteger("U", "f", 9), 9); // present but empty: the default
    EXPECT_EQ(ini.ReadInteger("U", "missing", 9), 9);
}

TEST_F(IniFileTest, ReadingFollowsTheFileFormat) {
    // The seed has CRLF line ends, blanks around a name and its value, and the same key twice. The
    // first occurrence wins, the blanks are dropped, and one matching pair of single or double
    // quotes is removed, so "a"b" keeps its inner quote.
    WriteBytes(file, "; comment\r\n[Sec]\r\n  key = spaced value  \r\nkey=second\r\n"
                     "q='single'\r\nn=\"a\"b\"\r\n[Other]\r\nkey=other\r\n");
    TQuibrelIniFile ini(file);
    EXPECT_EQ(ini.ReadString("SEC", "KEY", ""), "spaced value");
    EXPECT_EQ(ini.ReadString("Sec", "q", ""), "single");
    EXPECT_EQ(ini.ReadString("Sec", "n", ""), "a\"b");
    EXPECT_EQ(ini.ReadString("Other", "key", ""), "other");
    EXPECT_TRUE(ini.ValueExists("sec", "Q"));
    // The word stands on a comment line of the seed, and a comment line must not be found as a
    // key.
    EXPECT_FALSE(ini.ValueExists("Sec", "comment"));
}

TEST_F(IniFileTest, LongValuesAreCutTo2047Units) {
    TQuibrelIniFile ini(file);
    ini.WriteString("U", "long", std::string(3000, 'a'));
    EXPECT_EQ(ini.ReadString("U", "long", ""), std::string(2047, 'a'));
    // The last character takes two UTF-16 units, so the value is 2046 + 2 = 2048 units long.
    // Cutting at 2047 would split the pair, so the whole character goes and 2046 units are left.
    ini.WriteString("U", "wide", std::string(2046, 'a') + "\xF0\x9F\x98\x80");
    EXPECT_EQ(ini.ReadString("U", "wide", ""), std::string(2046, 'a'));
}

// Bytes that are not well-formed UTF-8 count one unit each, as the lossless decoder reads them.
TEST_F(IniFileTest, BytesThatAreNotUtf8CountOneUnitEach) {
    // With 2045 units used there is room for two more, so each tail built on this string shows how
    // its bytes are counted. Three stray bytes lose the last one, while two well-formed three-byte
    // characters count one unit each and fit whole.
    const std::string a2045(2045, 'a');
    const struct {
        std::string stored, cut;
    } cases[] = {
        {std::string(3000, '\xE9'), std::string(2047, '\xE9')},
        {a2045 + "\xF0\x9F\x98", a2045 + "\xF0\x9F"}, // an unfinished sequence
        {a2045 + "\xE9\x80\x80\xE9\x80\x80", a2045 + "\xE9\x80\x80\xE9\x80\x80"}, // two chars
        {a2045 + "\xED\xA0\x80", a2045 + "\xED\xA0"},     // an encoded surrogate
        {a2045 + "\xC0\xAF\x80", a2045 + "\xC0\xAF"},     // an overlong form
        {a2045 + "\x80\xF0\x9F\x98\x80", a2045 + "\x80"}, // no half of a pair
    };
    TQuibrelIniFile ini(file);
    for (const auto& c : cases) {
        ini.WriteString("U", "v", c.stored);
        const std::string back = ini.ReadString("U", "v", "");
        // The sizes are compared first, and the contents through a plain boolean, so a failure
        // prints two numbers and the bytes from 2040 on instead of two strings of some two
        // thousand bytes.
        EXPECT_EQ(back.size(), c.cut.size()) << c.stored.substr(2040);
        EXPECT_TRUE(back == c.cut) << c.stored.substr(2040);
    }
}

TEST_F(IniFileTest, AWriteKeepsCommentsUnknownKeysAndOrder) {
    // The seed ends [User] with a comment and a blank line. A new key goes straight after the
    // section's last key, ahead of both, so Added lands below Path and above "; inside".
    WriteBytes(file, "; mine\n[User]\nUnknown=1\nPath=old\n; inside\n\n[Extra]\nz=9\n");
    TQuibrelIniFile ini(file);
    ini.WriteString("User", "Path", "new");
    ini.WriteString("User", "Added", "x");
    ini.WriteString("Extra", "y", "8");
    EXPECT_EQ(ReadBytes(file),
              "; mine\n[User]\nUnknown=1\nPath=new\nAdded=x\n; inside\n\n[Extra]\nz=9\ny=8\n");
}

// Lines a write does not own stay as they were, down to stray CRs, line ends and a signature.
TEST_F(IniFileTest, AWriteChangesOnlyItsOwnLine) {
    // A replaced line loses its stray CR along with its old value, but a neighbour keeps its own.
    // In the file with mixed line ends the new line takes "\n", as the header has, and not the
    // "\r\n" of the key above it. A last line without an end gets one when a key is added below
    // it, yet stays without one when it is itself replaced. A new section is set off by a blank
    // line, except when only the signature precedes it.
    const struct {
        std::string before;
        const char* key;
        std::string after;
    } cases[] = {
        {"[User]\r\nA=x\r\r\nB=1\r\n", "B", "[User]\r\nA=x\r\r\nB=new\r\n"},
        {"[User]\r\nA=x\r\r\n", "C", "[User]\r\nA=x\r\r\nC=new\r\n"},
        {"[User]\r\nA=x\r\r\n", "A", "[User]\r\nA=new\r\n"},
        {"[User]\nA=1\r\n;  note \t\n", "B", "[User]\nA=1\r\nB=new\n;  note \t\n"},
        {"[User]\nA=1", "B", "[User]\nA=1\nB=new\n"},
        {"[User]\nA=1", "A", "[User]\nA=new"},
        {"[Other]\r\nz=\r\r\n", "A", "[Other]\r\nz=\r\r\n\r\n[User]\r\nA=new\r\n"},
        {"\xEF\xBB\xBF[User]\nA=1\n", "A", "\xEF\xBB\xBF[User]\nA=new\n"},
        {"\xEF\xBB\xBF", "A", "\xEF\xBB\xBF[User]\nA=new\n"},
    };
    for (const auto& c : cases) {
        WriteBytes(file, c.before);
        TQuibrelIniFile(file).WriteString("User", c.key, "new");
        EXPECT_EQ(ReadBytes(file), c.after) << c.before;
    }
}

TEST_F(IniFileTest, ALeadingUtf8SignatureIsNotPartOfTheFirstLine) {
    // Were the three signature bytes taken as text, the first line would not start with "[" and
    // the section would not be found.
    WriteBytes(file, "\xEF\xBB\xBF[User]\nA=1\n");
    TQuibrelIniFile ini(file);
    EXPECT_EQ(ini.ReadString("User", "A", "dflt"), "1");
    EXPECT_TRUE(ini.ValueExists("User", "A"));
    // Here the signature stands before a key that belongs to no section; the section after it must
    // still be found.
    WriteBytes(file, "\xEF\xBB\xBF"
                     "A=1\n[User]\nB=2\n");
    EXPECT_EQ(ini.ReadString("User", "B", "dflt"), "2");
}

// Names are taken without the blanks around them, when writing and when reading alike.
TEST_F(IniFileTest, NamesWithBlanksAroundThemReadBack) {
    const std::pair<std::string, std::string> names[] = {
        {"User", " Path"}, {"User", "Path\t "}, {" User ", "Path"}, {"\tUser", " Path "}};
    for (const auto& [section, key] : names) {
        // Emptying the file each time makes every pair of names start alike, so the same bytes are
        // expected for all of them.
        WriteBytes(file, "");
        TQuibrelIniFile ini(file);
        ini.WriteString(section, key, "v");
        EXPECT_EQ(ini.ReadString(section, key, "dflt"), "v") << "[" << section << "] " << key;
        // Reading by the bare names proves that the blanks were dropped in the file, and not
        // merely matched again by the same padded names.
        EXPECT_EQ(ini.ReadString("User", "Path", "dflt"), "v");
        EXPECT_TRUE(ini.ValueExists(section, key));
        EXPECT_EQ(ReadBytes(file), "[User]\nPath=v\n");
    }
}

// A settings file kept as a link (into a dotfiles folder, say) stays a link.
TEST_F(IniFileTest, AWriteThroughALinkWritesItsTarget) {
    fs::create_directory(t / "dotfiles");
    WriteBytes(t / "dotfiles/settings.ini", "[User]\nA=1\n");
    // The link's target is relative, so it has to be resolved against the folder that holds the
    // link and not the current directory.
    fs::create_symlink("dotfiles/settings.ini", file);
    TQuibrelIniFile ini(file);
    // One write inserts a line and the next replaces one. The second also has to go through the
    // link, which would fail to reach the target had the first put a plain file in the link's
    // place.
    ini.WriteString("User", "B", "2");
    ini.WriteString("User", "A", "3");
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(ReadBytes(t / "dotfiles/settings.ini"), "[User]\nA=3\nB=2\n");

    // A link whose file does not exist yet: the file is made where the link points.
    const std::string link = t / "new.ini";
    fs::create_symlink(t / "dotfiles/new.ini", link);
    TQuibrelIniFile(link).WriteString("User", "A", "1");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadBytes(t / "dotfiles/new.ini"), "[User]\nA=1\n");

    // A link that leads back to itself names no file: the write is refused, the link stays.
    const std::string loop = t / "loop.ini";
    // Following this link would go round for ever, so the write has to give up and raise.
    fs::create_symlink("loop.ini", loop);
    EXPECT_THROW(TQuibrelIniFile(loop).WriteString("User", "A", "1"), EIniFileException);
    EXPECT_TRUE(fs::is_symlink(loop));
}

// A file that exists but cannot be read is not taken as empty: the write is refused and the
// file keeps every key. The superuser reads any file, so the write runs as another user then.
TEST_F(IniFileTest, AnUnreadableFileIsNotOverwritten) {
    const std::string content = "[User]\nA=1\nB=2\n";
    WriteBytes(file, content);
    ::chmod(file.c_str(), 0200);
    const bool root = ::geteuid() == 0;
    // The child that runs as another user must own the folder as well as the file. Otherwise the
    // write could be refused for want of access to the folder, and the test would pass without
    // reaching the unreadable file.
    if (root) {
        ASSERT_EQ(::chown(t.Path().c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    }
    const auto write = [&] {
        return culvane::testing::FailureMessage(
            [&] { TQuibrelIniFile(file).WriteString("User", "C", "3"); });
    };
    // Both branches run the same closure, which hands back the exception's message as text so that
    // it can be compared here, wherever it was raised.
    EXPECT_EQ(root ? culvane::testing::InChildAsNobody(write) : write(),
              "Unable to write to " + file);
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(ReadBytes(file), content);
    // The folder still holds just the settings file, so the refused write left no temporary file
    // behind.
    EXPECT_EQ(t.Entries(), 1u);
}

// A read that runs out of memory part way (a settings file far larger than the memory left)
// leaves no descriptor open. In a child with its address space capped a little above what it
// holds; the sanitizers' allocator ends the process instead of raising, so it is not run there.
TEST_F(IniFileTest, AReadThatRunsOutOfMemoryLeavesNoDescriptorOpen) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocator does not raise";
#endif
    WriteBytes(file, "");
    fs::resize_file(file, std::uintmax_t(1) << 30); // sparse: no disk taken
    // The child caps its own memory, and the cap ends with it; the outcome comes back as text.
    // Every way of missing the out-of-memory path returns a different text, so the test cannot
    // pass without having reached it.
    const std::string read = culvane::testing::InChild([&] {
        std::ifstream status("/proc/self/status");
        std::string line;
        std::uint64_t kib = 0;
        while (std::getline(status, line))
            if (line.starts_with("VmSize:")) kib = std::stoull(line.substr(7));
        // Counted while status is still open. It is open at the second count too, so it cancels
        // out and the difference shows only what the read left behind.
        const std::size_t before = OpenDescriptors();
        // VmSize is in KiB, so the shift by 10 gives bytes, and 64 MiB are added on top. The child
        // can go on working, but a file of 1 GiB cannot be held in memory.
        const rlimit limit{(kib << 10) + (std::uint64_t(64) << 20), RLIM_INFINITY};
        if (kib == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) return std::string("no limit");
        try {
            profile::ReadValue(file, "User", "A");
            return std::string("read whole");
        } catch (const std::bad_alloc&) {
        }
        const std::size_t after = OpenDescriptors();
        return after == before ? std::string("none left")
                               : std::to_string(after - before) + " left open";
    });
    EXPECT_EQ(read, "none left");
}

// Two programs writing the same file at once: every write that returned is in the file.
TEST_F(IniFileTest, ConcurrentWritersLoseNoKey) {
    constexpr int kKeys = 150;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        // Each child builds its own object and writes keys with its own prefix, k0_ or k1_. No key
        // is written twice, so a missing one means that one writer saved a copy of the file read
        // before the other's write.
        if (children[c] == 0) {
            int code = 0;
            try {
                TQuibrelIniFile ini(file);
                for (int i = 0; i < kKeys; ++i)
                    ini.WriteInteger("User", "k" + std::to_string(c) + "_" + std::to_string(i), i);
            } catch (...) {
                // An exception must not leave the child's branch, or the child would go on running
                // the rest of the tests as a second test runner. It becomes exit code 1, which the
                // parent checks.
                code = 1;
            }
            ::_exit(code);
        }
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TQuibrelIniFile ini(file);
    int lost = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kKeys; ++i)
            if (ini.ReadInteger("User", "k" + std::to_string(c) + "_" + std::to_string(i), -1) != i)
                ++lost;
    EXPECT_EQ(lost, 0);
}

// A writer that stops while it holds the folder's lock (suspended, or in a debugger) keeps it:
// the others wait a bounded time, then write as they would unlocked. The close's eleven writes
// do not wait eleven times.
TEST_F(IniFileTest, AStoppedLockHolderDelaysWritesButDoesNotBlockThem) {
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Opened after the fork, so the lock belongs to this process alone. A descriptor inherited
        // from the parent would share the lock with it, and the lock would outlive the holder.
        const int folder = ::open(t.Path().c_str(), O_RDONLY | O_DIRECTORY);
        if (folder >= 0 && ::flock(folder, LOCK_EX) == 0) {
            // The byte tells the parent that the lock is held, so it must be sent after flock has
            // succeeded and before the stop.
            [[maybe_unused]] const ssize_t n = ::write(held[1], "x", 1);
            ::raise(SIGSTOP); // stopped with the lock
        }
        ::_exit(1);
    }
    ::close(held[1]);
    char byte = 0;
    // Waits until the lock is held. If the holder fails to get it, it exits without writing; as
    // the parent has closed its own write end, the read then returns 0 and the test fails instead
    // of hanging.
    ASSERT_EQ(::read(held[0], &byte, 1), 1);
    ::close(held[0]);
    // In a child with an alarm: writes that wait for the lock for ever fail the test, not hang it.
    const std::string written = culvane::testing::InChild([&] {
        ::alarm(60);
        TQuibrelIniFile ini(file);
        for (int i = 0; i < 11; ++i)
            ini.WriteInteger("User", "k" + std::to_string(i), i);
        return std::string("written");
    });
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(written, "written");
    TQuibrelIniFile ini(file);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(ini.ReadInteger("User", "k" + std::to_string(i), -1), i);
}

TEST_F(IniFileTest, TwoObjectsSeeEachOthersWrites) {
    // Both objects exist before the file does. The last read would still give 1 if a kept the
    // value it had written itself.
    TQuibrelIniFile a(file), b(file);
    a.WriteString("S", "k", "1");
    EXPECT_EQ(b.ReadString("S", "k", ""), "1");
    b.WriteString("S", "k", "2");
    EXPECT_EQ(a.ReadString("S", "k", ""), "2");
}

TEST_F(IniFileTest, WritesThatWouldBreakTheFileAreRefused) {
    WriteBytes(file, "[S]\nk=v\n");
    TQuibrelIniFile ini(file);
    // Each name would read back as something else: a line break splits the line, "a=b" becomes key
    // a, "]" ends the header early, "[k]" looks like a header and ";k" like a comment. An empty
    // key has no name to find.
    const std::pair<std::string, std::string> names[] = {{"S", "a\nb"}, {"S", "a=b"}, {"S]x", "k"},
                                                         {"S\r", "k"},  {"S", "[k]"}, {"S", ";k"},
                                                         {"S", ""}};
    for (const auto& [section, key] : names) {
        EXPECT_THROW_MESSAGE(ini.WriteString(section, key, "v"), EIniFileException,
                             "Unable to write to " + file);
    }
    // Stored as it is, this value would add a section and a key of its own to the file.
    EXPECT_THROW(ini.WriteString("S", "k", "x\r\n[Evil]\ny=1"), EIniFileException);
    EXPECT_EQ(ReadBytes(file), "[S]\nk=v\n");
}

TEST_F(IniFileTest, FailedWritesLeaveTheFileAsItWas) {
    // Reading from a folder that does not exist gives the default, but writing does not create the
    // folder and raises.
    TQuibrelIniFile missing(t / "nofolder/settings.ini");
    EXPECT_EQ(missing.ReadInteger("W", "width", 750), 750);
    EXPECT_THROW_MESSAGE(missing.WriteInteger("W", "width", 1), EIniFileException,
                         "Unable to write to " + t / "nofolder/settings.ini");

    WriteBytes(file, "[S]\nk=v\n");
    ::chmod(file.c_str(), 0444);
    // The folder stays writable, so the file's own mode has to stop the write; putting a new file
    // in its place would get round it.
    TQuibrelIniFile ro(file);
    EXPECT_THROW(ro.WriteString("S", "k", "new"), EIniFileException);
    EXPECT_EQ(ro.ReadString("S", "k", ""), "v");
    EXPECT_EQ(t.Entries(), 1u); // no temporary file left
}

TEST_F(IniFileTest, Colours) {
    TQuibrelIniFile ini(file);
    ini.WriteColor("C", "a", 0x000000FF);
    ini.WriteColor("C", "b", 0x00804020);
    ini.WriteColor("C", "c", clWindowText);
    EXPECT_EQ(ini.ReadString("C", "a", ""), "clRed");
    EXPECT_EQ(ini.ReadString("C", "b", ""), "$00804020");
    EXPECT_EQ(ini.ReadString("C", "c", ""), "clWindowText");
    // Replaces what was written above. Names match in any letter case, and 255 is 0xFF, the value
    // of clRed. The text "red" is neither a colour name nor an integer, so it raises instead of
    // giving the default.
    WriteBytes(file, "[C]\nu=CLRED\nd=255\nh=0x10\nbad=red\n");
    EXPECT_EQ(ini.ReadColor("C", "u", 0), clRed);
    EXPECT_EQ(ini.ReadColor("C", "d", 0), clRed);
    EXPECT_EQ(ini.ReadColor("C", "h", 0), 16);
    EXPECT_EQ(ini.ReadColor("C", "missing", clPurple), clPurple);
    EXPECT_THROW_MESSAGE(ini.ReadColor("C", "bad", 0), EConvertError,
                         "''red'' is not a valid integer value");
    EXPECT_EQ(ColorToString(static_cast<TColor>(0x1FFFFFFF)), "clNone");
    EXPECT_EQ(ColorFromName("cl3ddkshadow"), static_cast<TColor>(0xFF000015));
}

TEST_F(IniFileTest, Fonts) {
    TQuibrelIniFile ini(file);
    TFontData f{"DejaVu Sans", 0, clWindowText, 10, fsBold | fsUnderline};
    ini.WriteFont("F", "X", f);
    // The colour of a font is stored as a signed decimal and not by name: 0xFF000008 is -16777208
    // as a 32-bit integer. Bold and underline add up to 1 + 4 = 5.
    EXPECT_EQ(ReadBytes(file),
              "[F]\nXName=DejaVu Sans\nXCharSet=0\nXColor=-16777208\nXSize=10\nXStyle=5\n");
    TFontData back;
    EXPECT_TRUE(ini.ReadFont("F", "X", back, "dflt"));
    EXPECT_EQ(back.Name, "DejaVu Sans");
    EXPECT_EQ(back.Color, clWindowText);
    EXPECT_EQ(back.Size, 10);
    EXPECT_EQ(back.Style, 5);

    // Without YName the font counts as missing, although other parts of it are stored; the size
    // must stay 8 and not become 20.
    WriteBytes(file, "[F]\nYCharSet=3\nYSize=20\n");
    TFontData untouched;
    EXPECT_FALSE(ini.ReadFont("F", "Y", untouched, "dflt"));
    EXPECT_EQ(untouched.Size, TFontData{}.Size);
}

TEST_F(IniFileTest, CheckBoxes) {
    TQuibrelIniFile ini(file);
    ini.WriteCheckbox("B", "g", cbGrayed);
    EXPECT_EQ(ini.ReadString("B", "g", ""), "2");
    EXPECT_EQ(ini.ReadCheckbox("B", "g", cbUnchecked), cbGrayed);
    // A number outside 0 to 2 raises, whereas text that is not an integer gives the default, as
    // ReadInteger does.
    ini.WriteString("B", "three", "3");
    ini.WriteString("B", "text", "abc");
    EXPECT_THROW_MESSAGE(ini.ReadCheckbox("B", "three", cbChecked), Exception,
                         "Cannot read checkbox state from INI for three");
    EXPECT_EQ(ini.ReadCheckbox("B", "text", cbChecked), cbChecked);
}

TEST_F(IniFileTest, CreateExUsesThePerUserFolder) {
    // The per-user folder lies inside the fixture's temporary folder, so the user's real settings
    // are not touched.
    auto ini = TQuibrelIniFile::CreateEx("Culvane");
    EXPECT_EQ(ini->FileName(), t / "config/Culvane/Culvane.ini");
    EXPECT_TRUE(fs::is_directory(t / "config/Culvane"));
    // A delimiter in the name would lead to a nested folder, so it is refused by an assertion.
    EXPECT_THROW_MESSAGE(TQuibrelIniFile::CreateEx("a/b"), EAssertionFailed,
                         "Assertion failure (QuibrelTPU, line 801)");
}

} // namespace
} // namespace culvane
