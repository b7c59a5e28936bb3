/*
 * Saves and loads real files in a temporary folder and compares text, bytes, modes, links and
 * folder entries with what is expected. Most tests fill a LineBuffer, by LoadFromFile or SetText,
 * pass it to SaveToFile and read the result back from disk. Failures are brought about by putting
 * other functions into calls_, which the tests restore before they go on to the next case. What
 * needs another user or a mount of its own runs in a child process that hands back a string, and
 * tests that depend on root are skipped or shortened without it.
 */
#include "textfile/memory/TextFile.h"

#include "base/Exceptions.h"
#include "base/FileUtil.h"
#include "base/Utf.h"
#include "testsupport/ChangingFile.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ExpectThrow.h"
#include "testsupport/FileBytes.h"
#include "testsupport/SystemCallsStandIn.h"
#include "testsupport/TempDir.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace culvane {
namespace {

namespace fs = std::filesystem;

using testing::Bytes;
using testing::FailureMessage;
using testing::InChild;
using testing::kNobody;
using testing::ReadBytes;

// The message action raises when run as user nobody.
std::string FailureAsNobody(const std::function<void()>& action) {
    // Just the message comes back from the child. Changes the action makes in memory stay there,
    // while those on disk can be checked by the caller.
    return testing::InChildAsNobody([&] { return FailureMessage(action); });
}

// The test framework builds a new fixture for each test, so no test sees another's files or
// replaced system calls.
class TextFileTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir_ / name; }
    std::string Write(const std::string& name, const std::string& bytes) const {
        return testing::WriteBytes(Path(name), bytes);
    }
    static std::string Read(const std::string& path) { return ReadBytes(path); }
    // Tests compare this count before and after a save to show that no temporary file was left
    // behind.
    std::size_t Entries() const { return dir_.Entries(); }

    testing::TempDir dir_;
    // Members are destroyed in reverse order, so calls_ goes before the folder does.
    testing::SystemCallsScope calls_;
};

// One tiny byte-exact fixture per signature and line-end case: load, check, save, compare.
TEST_F(TextFileTest, LoadAndSaveFixtures) {
    // Where saved differs from file, the load and save changed something on purpose: a lone CR or
    // LF became CR LF, or the odd last byte of UTF-16 was dropped. Malformed bytes come back as
    // they were, each held as one unit: EF BB loads as U+DCEF U+DCBB. In the UTF-32 case FF FE is
    // taken as the UTF-16 signature, so the bytes after it give the units 0, 'a', 0.
    struct {
        const char* name;
        std::string file;
        TextEncoding enc;
        std::u16string text;
        std::string saved;
    } cases[] = {
        {"empty", "", TextEncoding::Default, u"", ""},
        {"utf8 signature only", Bytes({0xEF, 0xBB, 0xBF}), TextEncoding::UTF8, u"",
         Bytes({0xEF, 0xBB, 0xBF})},
        {"utf16le signature only", Bytes({0xFF, 0xFE}), TextEncoding::Unicode, u"",
         Bytes({0xFF, 0xFE})},
        {"short of a signature", Bytes({0xEF, 0xBB}), TextEncoding::Default, u"\xDCEF\xDCBB",
         Bytes({0xEF, 0xBB})},
        {"utf8 LF", Bytes({0xEF, 0xBB, 0xBF, 'a', 0x0A, 'b'}), TextEncoding::UTF8, u"a\r\nb",
         Bytes({0xEF, 0xBB, 0xBF, 'a', 0x0D, 0x0A, 'b'})},
        {"CR line ends", "a\rb\r", TextEncoding::Default, u"a\r\nb\r\n", "a\r\nb\r\n"},
        {"LF CR", "a\n\rb", TextEncoding::Default, u"a\r\n\r\nb", "a\r\n\r\nb"},
        {"utf8 without signature", Bytes({'c', 0xC3, 0xA9}), TextEncoding::Default, u"c\u00e9",
         Bytes({'c', 0xC3, 0xA9})},
        {"malformed after utf8 signature", Bytes({0xEF, 0xBB, 0xBF, 'a', 0xFF, 'b'}),
         TextEncoding::UTF8,
         u"a\xDCFF"
         u"b",
         Bytes({0xEF, 0xBB, 0xBF, 'a', 0xFF, 'b'})},
        {"truncated sequence at the end", Bytes({0xEF, 0xBB, 0xBF, 'a', 0xC3}), TextEncoding::UTF8,
         u"a\xDCC3", Bytes({0xEF, 0xBB, 0xBF, 'a', 0xC3})},
        {"odd utf16 byte", Bytes({0xFF, 0xFE, 0x41, 0x00, 0x42}), TextEncoding::Unicode, u"A",
         Bytes({0xFF, 0xFE, 0x41, 0x00})},
        {"big endian", Bytes({0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42}), TextEncoding::BigEndianUnicode,
         u"AB", Bytes({0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42})},
        {"utf16le LF", Bytes({0xFF, 0xFE, 'a', 0, 0x0A, 0, 'b', 0}), TextEncoding::Unicode,
         u"a\r\nb", Bytes({0xFF, 0xFE, 'a', 0, 0x0D, 0, 0x0A, 0, 'b', 0})},
        {"NUL inside", Bytes({'a', 0, 'b', '\n'}), TextEncoding::Default,
         std::u16string(u"a\0b\r\n", 5), Bytes({'a', 0, 'b', '\r', '\n'})},
        {"utf32le signature", Bytes({0xFF, 0xFE, 0, 0, 'a', 0, 0, 0}), TextEncoding::Unicode,
         std::u16string(u"\0a\0", 3), Bytes({0xFF, 0xFE, 0, 0, 'a', 0, 0, 0})},
    };
    // Both names are used again in each case, so a save often meets a longer file from the case
    // before, and none of its old tail may remain.
    for (const auto& c : cases) {
        const std::string in = Write("in", c.file);
        LineBuffer b;
        LoadFromFile(b, in);
        // The checks after the load come before the save, which tells a wrong decoding from a
        // wrong encoding.
        EXPECT_EQ(b.Encoding(), c.enc) << c.name;
        EXPECT_EQ(b.GetTextStr(), c.text) << c.name;
        SaveToFile(b, Path("out"));
        EXPECT_EQ(Read(Path("out")), c.saved) << c.name;
    }
}

TEST_F(TextFileTest, SaveEncodesEveryUnitByTheEncodingsRules) {
    // The bar keeps U+D800 and U+DCFF apart. Side by side they would form a valid surrogate pair,
    // and neither the unpaired surrogate nor the escaped byte would be tested.
    const std::u16string text = u"\u00e9\U0001F600\xD800|\xDCFF";
    // The unpaired surrogate is what differs: '?' when no encoding was set, EF BF BD (U+FFFD) in
    // UTF-8, and the unit itself in both UTF-16 orders. The escaped byte U+DCFF goes out as the
    // single byte FF in the first two and as a plain unit in UTF-16.
    struct {
        std::optional<TextEncoding> enc;
        std::string bytes;
    } cases[] = {
        {std::nullopt, Bytes({0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, '?', '|', 0xFF})},
        {TextEncoding::UTF8, Bytes({0xEF, 0xBB, 0xBF, 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 0xEF,
                                    0xBF, 0xBD, '|', 0xFF})},
        {TextEncoding::Unicode, Bytes({0xFF, 0xFE, 0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xD8,
                                       '|', 0x00, 0xFF, 0xDC})},
        {TextEncoding::BigEndianUnicode, Bytes({0xFE, 0xFF, 0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00,
                                                0xD8, 0x00, 0x00, '|', 0xDC, 0xFF})},
    };
    for (const auto& c : cases) {
        LineBuffer b;
        // Without a value the buffer keeps the encoding it was built with, which writes no
        // signature.
        if (c.enc) b.SetEncoding(*c.enc);
        b.SetText(text);
        SaveToFile(b, Path("out"));
        EXPECT_EQ(Read(Path("out")), c.bytes);
    }
}

TEST_F(TextFileTest, EncodingFollowsTheLastLoadThatReadItsFile) {
    LineBuffer b;
    LoadFromFile(b, Write("sig", Bytes({0xEF, 0xBB, 0xBF, 'x'})));
    // The file cannot be opened, so the encoding of the load before has to stay.
    EXPECT_THROW(LoadFromFile(b, Path("missing")), EFOpenError);
    EXPECT_EQ(b.Encoding(), TextEncoding::UTF8);
    // New text alone does not change the encoding either; a later save would still write the
    // signature.
    b.SetText(u"typed");
    EXPECT_EQ(b.Encoding(), TextEncoding::UTF8);
    // A load that succeeds does replace it, here back to Default because the file has no
    // signature.
    LoadFromFile(b, Write("plain", "x"));
    EXPECT_EQ(b.Encoding(), TextEncoding::Default);
}

TEST_F(TextFileTest, FileExistsTable) {
    const std::string file = Write("file", "x");
    const std::string ro = Write("readonly", "x");
    ::chmod(ro.c_str(), 0444);
    const std::string hidden = Write(".hidden", "x");
    const std::string sub = Path("sub");
    fs::create_directory(sub);
    fs::create_symlink(file, Path("to-file"));
    fs::create_symlink(Path("nothing"), Path("dangling"));
    fs::create_symlink(sub, Path("to-dir"));
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    // A path counts when it leads to a regular file, also through a link and also when read-only
    // or hidden. A link to nothing or to a folder does not. "fi*" is taken as a literal name,
    // although as a pattern it would match both "file" and "fifo".
    struct {
        std::string path;
        bool exists;
    } cases[] = {
        {file, true},
        {ro, true},
        {hidden, true},
        {sub, false},
        {sub + "/", false},
        {Path("missing"), false},
        {Path("missing/file"), false},
        {file + "/x", false},
        {"", false},
        {Path("fi*"), false},
        {Path("to-file"), true},
        {Path("dangling"), false},
        {Path("to-dir"), false},
        {Path("fifo"), false}, // reading a pipe would hang the window
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
}

TEST_F(TextFileTest, FailureMessagesNameTheAbsolutePathAndTheReason) {
    LineBuffer b;
    // Returns the text of the failure, or "no failure" when the action succeeds, so a missing
    // exception shows up as a plain mismatch of strings.
    const auto message = [&](auto&& action) {
        try {
            action();
        } catch (const Exception& e) {
            return std::string(e.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(message([&] { LoadFromFile(b, Path("missing")); }),
              "Cannot open file \"" + Path("missing") + "\". No such file or directory");
    // The folder "sub" does not exist yet at this point. The message still names the path with
    // "sub/.." taken out, so that part is resolved by its text and not on disk.
    EXPECT_EQ(message([&] { LoadFromFile(b, Path("sub/../missing")); }),
              "Cannot open file \"" + Path("missing") + "\". No such file or directory");
    fs::create_directory(Path("sub"));
    // Linux lets a folder be opened for reading and fails at the first read. The failure still has
    // to be told as one of opening.
    EXPECT_EQ(message([&] { LoadFromFile(b, Path("sub")); }),
              "Cannot open file \"" + Path("sub") + "\". Is a directory");
    EXPECT_EQ(message([&] { SaveToFile(b, Path("nofolder/out.txt")); }),
              "Cannot create file \"" + Path("nofolder/out.txt") + "\". No such file or directory");
    // The target exists but is a folder, so the parent is fine and the reason comes from the
    // target itself.
    EXPECT_EQ(message([&] { SaveToFile(b, Path("sub")); }),
              "Cannot create file \"" + Path("sub") + "\". Is a directory");

    // The current folder belongs to the whole process, so it is kept here and set back after the
    // check. EXPECT_EQ goes on after a mismatch, so the way back is taken then too.
    const std::string cwd = fs::current_path();
    fs::current_path(dir_.Path());
    EXPECT_EQ(message([&] { LoadFromFile(b, "./x/../rel"); }),
              "Cannot open file \"" + Path("rel") + "\". No such file or directory");
    fs::current_path(cwd);
}

// The test does not step aside for root, whom the system lets write to a file of mode 0444, so the
// refusal has to hold there as well.
TEST_F(TextFileTest, ReadOnlyTargetIsRefusedAndKept) {
    const std::string ro = Write("ro.txt", "old");
    ::chmod(ro.c_str(), 0444);
    LineBuffer b;
    b.SetText(u"new");
    try {
        SaveToFile(b, ro);
        FAIL() << "saved over a read-only file";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + ro + "\". Permission denied");
    }
    // The old text is read after the refusal to show that the file was not emptied or replaced
    // before the error was raised.
    EXPECT_EQ(Read(ro), "old");
}

TEST_F(TextFileTest, FailedWriteOrSyncLeavesTheTargetWholeAndNoTemporaryFile) {
    const std::string target = Write("t.txt", "precious");
    LineBuffer b;
    b.SetText(u"replacement text");
    // Counted with the target already there, so the same number after a failure means nothing was
    // added and nothing lost.
    const std::size_t before = Entries();

    // Fails at the first write, before any new byte is on disk.
    calls_.write = [](int, const void*, unsigned long) -> long {
        errno = ENOSPC;
        return -1;
    };
    EXPECT_THROW(SaveToFile(b, target), EWriteError);
    EXPECT_EQ(Read(target), "precious");
    EXPECT_EQ(Entries(), before);

    // The failing write has to go first, or the save would stop there and not come as far as
    // fsync.
    calls_.Restore();
    // Now all the text is written and the sync alone fails. The old content must still be there,
    // so the target may not be replaced before the sync has succeeded.
    calls_.fsync = [](int) {
        errno = EIO;
        return -1;
    };
    EXPECT_THROW(SaveToFile(b, target), EWriteError);
    EXPECT_EQ(Read(target), "precious");
    EXPECT_EQ(Entries(), before);

    // A write that takes no byte at all is a failure too, not an endless loop.
    calls_.Restore();
    calls_.write = [](int, const void*, unsigned long) -> long { return 0; };
    // A new name is used, so this also shows that a failed save of a new file leaves no empty file
    // under it.
    EXPECT_THROW(SaveToFile(b, Path("new.txt")), EWriteError);
    EXPECT_FALSE(fs::exists(Path("new.txt")));
    EXPECT_EQ(Entries(), before);
}

TEST_F(TextFileTest, ShortWritesAreCompleted) {
    // Takes at most three bytes a call. The text has 30 bytes and the signature 3, so at least
    // eleven calls are needed, and each must go on where the last one stopped.
    calls_.write = [](int fd, const void* data, unsigned long size) -> long {
        return ::write(fd, data, size > 3 ? 3 : size);
    };
    LineBuffer b;
    b.SetEncoding(TextEncoding::UTF8);
    b.SetText(u"a longer text than three bytes");
    SaveToFile(b, Path("short.txt"));
    EXPECT_EQ(Read(Path("short.txt")),
              Bytes({0xEF, 0xBB, 0xBF}) + "a longer text than three bytes");
}

TEST_F(TextFileTest, ReplacingKeepsPermissionsLinksAndHardLinks) {
    LineBuffer b;
    b.SetText(u"new");

    const std::string perm = Write("perm.txt", "old");
    ::chmod(perm.c_str(), 0640);
    // A save that puts a new file in the old one's place has to carry the mode over; 0640 differs
    // from what a new file gets under a common umask.
    SaveToFile(b, perm);
    EXPECT_EQ(Read(perm), "new");
    EXPECT_EQ(fs::status(perm).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    const std::string real = Write("real.txt", "old");
    fs::create_symlink(real, Path("link.txt"));
    // Renaming a new file onto link.txt would replace the link and leave real.txt old, so the save
    // has to work on the file the link leads to.
    SaveToFile(b, Path("link.txt"));
    EXPECT_TRUE(fs::is_symlink(Path("link.txt")));
    EXPECT_EQ(Read(real), "new");

    const std::string a = Write("a.txt", "old");
    fs::create_hard_link(a, Path("b.txt"));
    // A new file renamed onto a.txt would leave b.txt with the old content.
    SaveToFile(b, a);
    EXPECT_EQ(Read(Path("b.txt")), "new"); // written in place: both names see it

    fs::create_symlink(Path("made-through-link.txt"), Path("dangling.txt"));
    // The link's target does not exist, so the save makes a new file where the link points and
    // keeps the link.
    SaveToFile(b, Path("dangling.txt"));
    EXPECT_TRUE(fs::is_symlink(Path("dangling.txt")));
    EXPECT_EQ(Read(Path("made-through-link.txt")), "new");
}

// The temporary file beside the target must fit any name the system takes.
TEST_F(TextFileTest, NamesUpToTheSystemLimitAreSaved) {
    // Each character is two bytes, so 127 of them and the "x" below make 255 bytes. A name
    // shortened at a fixed byte could be cut inside a character.
    std::string accents;
    for (int k = 0; k < 127; ++k)
        accents += "\xC3\xA9";
    // The limit on Linux is 255 bytes, not characters, and the last three names reach it exactly:
    // no suffix can be added to them to name a temporary file.
    const std::string names[] = {std::string(233, 'n'), std::string(234, 'n'),
                                 std::string(255, 'n'), accents + "x", "." + std::string(254, 'h')};
    LineBuffer b;
    for (const auto& name : names) {
        // The first save makes a new file and the second replaces it, so both ways are tried for
        // each name.
        b.SetText(u"first");
        EXPECT_EQ(FailureMessage([&] { SaveToFile(b, Path(name)); }), "") << name.size();
        b.SetText(u"second"); // replaces the file just made
        EXPECT_EQ(FailureMessage([&] { SaveToFile(b, Path(name)); }), "") << name.size();
        EXPECT_EQ(Read(Path(name)), "second") << name.size();
        // The one entry is the file itself: its temporary companion is gone.
        EXPECT_EQ(Entries(), 1u) << name.size();
        fs::remove(Path(name));
    }
    // One byte over the limit. The message must name the path asked for, not a temporary one.
    const std::string tooLong = Path(std::string(256, 'n'));
    EXPECT_EQ(FailureMessage([&] { SaveToFile(b, tooLong); }),
              "Cannot create file \"" + tooLong + "\". File name too long");
    EXPECT_EQ(Entries(), 0u);
}

namespace {
// The replaced write is a plain function pointer and can carry no state, so what it sees is kept
// at file scope.
struct stat seenAtFirstWrite;
bool seen = false;
long RecordingWrite(int fd, const void* data, unsigned long size) {
    // Looks at the file before the first byte goes out, which is the moment that matters. Later
    // writes leave the record alone; if fstat fails, seen stays false and the next write tries
    // again.
    if (!seen) seen = ::fstat(fd, &seenAtFirstWrite) == 0;
    return ::write(fd, data, size);
}
} // namespace

// No other user may read the new text before the file has the target's mode and group.
TEST_F(TextFileTest, TextIsWrittenOnlyUnderTheTargetsModeAndGroup) {
    // With this mask a new file asked for as 0666 ends as 0644, the value expected below whatever
    // mask the test was started with. The mask belongs to the whole process and is put back at the
    // end.
    const mode_t oldMask = ::umask(022);
    // Root may give a file to any group, but another user might not be allowed to, so the group
    // case then falls back to the user's own group.
    const gid_t otherGroup = ::geteuid() == 0 ? kNobody : ::getegid();
    // The two modes are kept apart for the new file: it is 0600 while its text is written and gets
    // 0644 afterwards. An existing file has its own mode at both moments.
    struct {
        const char* name;
        bool exists;
        mode_t mode;
        gid_t group;
        mode_t modeWhileWriting, modeAfter;
    } cases[] = {
        {"private file", true, 0600, ::getegid(), 0600, 0600},
        {"group file", true, 0640, otherGroup, 0640, 0640},
        {"new file", false, 0, ::getegid(), 0600, 0644},
    };
    LineBuffer b;
    b.SetText(u"secret");
    for (const auto& c : cases) {
        const std::string target = Path(c.name);
        if (c.exists) {
            Write(c.name, "old");
            ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
            // An owner of -1 tells chown to leave the owner as it is and change the group alone.
            ASSERT_EQ(::chown(target.c_str(), static_cast<uid_t>(-1), c.group), 0);
        }
        calls_.write = &RecordingWrite;
        // Cleared for each case, or RecordingWrite would keep the mode and group of the case
        // before.
        seen = false;
        SaveToFile(b, target);
        calls_.Restore();
        // If no write was recorded, the values compared below would be stale, so the test stops
        // here.
        ASSERT_TRUE(seen) << c.name;
        // The mask takes off the bits that tell the file's type and leaves the permissions.
        EXPECT_EQ(seenAtFirstWrite.st_mode & 07777, c.modeWhileWriting) << c.name;
        EXPECT_EQ(seenAtFirstWrite.st_gid, c.group) << c.name;
        struct stat after {};
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.modeAfter) << c.name;
        EXPECT_EQ(after.st_gid, c.group) << c.name;
        EXPECT_EQ(Read(target), "secret") << c.name;
    }
    ::umask(oldMask);
}

// A file the user may write is saved even where no file can be created beside it.
TEST_F(TextFileTest, WritableFileInAFolderThatIsNotIsWrittenInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // The other user has to pass through the temporary folder to reach the file inside; execute
    // permission is enough for that.
    fs::permissions(dir_.Path(), fs::perms::others_exec, fs::perm_options::add);
    const std::string folder = Path("closed");
    fs::create_directory(folder);
    const std::string file = folder + "/mine.txt";
    // The stream is a temporary and closes at the end of this statement, so the text is in the
    // file before the owner changes and before it is saved over.
    std::ofstream(file) << "old text, longer than the new one";
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    // Without write permission on the folder no entry can be made in it or renamed. Root is not
    // held by this, which is why the saves run as the other user.
    fs::permissions(folder, fs::perms(0555));
    LineBuffer b;
    b.SetText(u"new");
    // The file's own mode still lets its owner write. The old text is longer than "new", so
    // writing in place also has to cut off what is left of it.
    EXPECT_EQ(FailureAsNobody([&] { SaveToFile(b, file); }), "");
    EXPECT_EQ(Read(file), "new");
    // A file that does not exist needs a new entry in the folder, so here no way remains.
    EXPECT_EQ(FailureAsNobody([&] { SaveToFile(b, folder + "/other.txt"); }),
              "Cannot create file \"" + folder + "/other.txt\". Permission denied");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1);
}

namespace {
// Replacements for allocate return the error number as their result, as posix_fallocate does,
// whereas those for write set errno and return -1.
int NoSpace(int, long) {
    return ENOSPC;
}
// A reservation that lengthens the file before it runs out of room.
int GrowThenNoSpace(int fd, long length) {
    // The file is already longer when the failure is told, so a save that just gave up would leave
    // "old" with extra bytes behind it.
    return ::ftruncate(fd, length) == 0 ? ENOSPC : errno;
}
long FailingWrite(int, const void*, unsigned long) {
    errno = EIO;
    return -1;
}
} // namespace

// Targets that keep their identity are written in place; the space is reserved before any old
// byte changes, and a failed save leaves them as they were.
TEST_F(TextFileTest, InPlaceWritesReserveSpaceFirstAndLeaveTheTargetOnFailure) {
    enum Kind { HardLink, OtherOwner, DanglingLink };
    // A null oldText means that the target does not exist before the save, and a null function
    // leaves the real system call in use. An empty result means that the save succeeds.
    struct {
        const char* name;
        Kind kind;
        const char* oldText;
        decltype(testing::SystemCalls::allocate) allocate;
        decltype(testing::SystemCalls::write) write;
        std::string result;
    } cases[] = {
        {"hard link, growing", HardLink, "old", nullptr, nullptr, ""},
        {"hard link, shrinking", HardLink, "a much longer old text", nullptr, nullptr, ""},
        {"hard link, disk full", HardLink, "old", &NoSpace, nullptr, "Stream write error"},
        {"hard link, disk full part way", HardLink, "old", &GrowThenNoSpace, nullptr,
         "Stream write error"},
        {"other owner, shrinking", OtherOwner, "a much longer old text", nullptr, nullptr, ""},
        {"other owner, disk full", OtherOwner, "old", &NoSpace, nullptr, "Stream write error"},
        // The missing target of a link is a new file, built under a temporary name and renamed
        // into place: it reserves nothing in place.
        {"dangling link", DanglingLink, nullptr, nullptr, nullptr, ""},
        {"dangling link, disk full", DanglingLink, nullptr, &NoSpace, nullptr, ""},
        {"dangling link, write fails", DanglingLink, nullptr, nullptr, &FailingWrite,
         "Stream write error"},
    };
    LineBuffer b;
    b.SetText(u"new text");
    for (const auto& c : cases) {
        // Giving a file to another user needs root, so without it these cases are left out and the
        // others still run.
        if (c.kind == OtherOwner && ::geteuid() != 0) continue;
        // Each case starts in an empty folder, since owners and hard links of the case before
        // would change how the target is saved.
        fs::remove_all(Path("case"));
        fs::create_directory(Path("case"));
        const std::string target = Path("case/target.txt");
        std::string saveTo = target;
        if (c.kind == HardLink) {
            fs::create_hard_link(Write("case/target.txt", c.oldText), Path("case/other"));
        }
        if (c.kind == OtherOwner) {
            ASSERT_EQ(::chown(Write("case/target.txt", c.oldText).c_str(), kNobody, kNobody), 0);
        }
        if (c.kind == DanglingLink) {
            saveTo = Path("case/link");
            // The link's text is relative and is resolved from the link's own folder, so it leads
            // to case/target.txt.
            fs::create_symlink("target.txt", saveTo);
        }
        // Counted after the setup: two entries for a hard link, one for another owner, and one for
        // a dangling link, which is the link itself.
        const auto entries = std::distance(fs::directory_iterator(Path("case")), {});
        // The calls are replaced after the setup and restored right after the save, so just the
        // save meets the failures.
        if (c.allocate) calls_.allocate = c.allocate;
        if (c.write) calls_.write = c.write;
        EXPECT_EQ(FailureMessage([&] { SaveToFile(b, saveTo); }), c.result) << c.name;
        calls_.Restore();
        if (c.result.empty()) {
            EXPECT_EQ(Read(target), "new text") << c.name;
            // A dangling link gains one entry, the file made as its target; the other kinds keep
            // their count.
            EXPECT_EQ(std::distance(fs::directory_iterator(Path("case")), {}),
                      entries + (c.kind == DanglingLink))
                << c.name;
        } else if (c.oldText) {
            EXPECT_EQ(Read(target), c.oldText) << c.name;
            EXPECT_EQ(std::distance(fs::directory_iterator(Path("case")), {}), entries) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(target)) << c.name; // the file made for the save is gone
            EXPECT_EQ(std::distance(fs::directory_iterator(Path("case")), {}), entries) << c.name;
        }
        if (c.kind == HardLink) {
            // Both names must show the same content after success and failure alike; a difference
            // would mean that the save had put a new file under one of them.
            EXPECT_EQ(Read(Path("case/other")), Read(target)) << c.name;
        }
        if (c.kind == DanglingLink) {
            EXPECT_TRUE(fs::is_symlink(saveTo)) << c.name;
        }
    }
}

// The same on a real full disk: a small file system of its own, in a mount namespace of a
// child process.
TEST_F(TextFileTest, InPlaceWritesOnAFullDiskLeaveTheTargetWhole) {
    const std::string disk = Path("disk");
    fs::create_directory(disk);
    // The child reports by a string because a failed check inside it would not be counted in this
    // process. The mount is made in the child's own namespace and goes away with it.
    const std::string result = InChild([&]() -> std::string {
        // The order matters: the mounts are made private before the small disk is mounted, or that
        // mount could spread to the namespace outside. Any step that is not permitted ends in the
        // skip below.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("culvane-test", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
            return "no mount";
        const std::string old(300000, 'o');
        std::ofstream(disk + "/a.txt") << old;
        // The second name makes the first save write in place, and reading through it later shows
        // whether the old bytes survived.
        fs::create_hard_link(disk + "/a.txt", disk + "/b.txt");
        fs::create_symlink("made.txt", disk + "/link");
        {
            // Fill the disk, then free less room than the new text needs.
            std::ofstream filler(disk + "/filler");
            const std::string block(4096, 'f');
            // Each block is flushed, so the loop ends when the disk takes no more. The stream
            // closes with its scope, before the file is made shorter.
            while (filler << block && filler.flush()) {
            }
        }
        // About 100000 bytes become free. Writing in place needs 300000 more than the old text
        // holds, and the new file behind the link needs 600000, so both saves must fail.
        fs::resize_file(disk + "/filler", fs::file_size(disk + "/filler") - 100000);
        LineBuffer b;
        b.SetText(std::u16string(600000, u'n'));
        std::string report = FailureMessage([&] { SaveToFile(b, disk + "/a.txt"); });
        report += Read(disk + "/b.txt") == old ? ", kept; " : ", changed; ";
        // The link points to a file that does not exist, so this save builds a new one and runs
        // out of room while writing; made.txt must not be left behind.
        report += FailureMessage([&] { SaveToFile(b, disk + "/link"); });
        report += fs::exists(disk + "/made.txt") ? ", left" : ", removed";
        return report;
    });
    if (result == "no mount") GTEST_SKIP() << "cannot mount a small file system here";
    EXPECT_EQ(result, "Stream write error, kept; Stream write error, removed");
}

// A folder link that another user planted in a shared sticky folder is not followed either, as
// the system's rule covers every link on the way; the user's own folder link is.
TEST_F(TextFileTest, PlantedFolderLinksOnTheWayAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own links as another user";
    LineBuffer b;
    b.SetText(u"new");
    // The two cases differ in the link's owner alone: the other user's link is refused, and the
    // saving user's own is followed.
    const std::pair<uid_t, bool> cases[] = {{kNobody, true}, {0, false}};
    int k = 0;
    for (const auto& [linkOwner, refused] : cases) {
        const std::string shared = Path("shared" + std::to_string(k));
        // The number goes up after both names were built, so each case has its own pair of
        // folders.
        const std::string secret = Path("secret" + std::to_string(k++));
        fs::create_directory(secret);
        Write(BaseName(secret) + "/f", "old");
        ::chmod((secret + "/f").c_str(), 0600);
        fs::create_directory(shared);
        // The mode is set in a call of its own because the umask may take bits from a folder when
        // it is created.
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        fs::create_directory_symlink(secret, shared + "/d");
        // Changes the owner of the link itself; chown would follow it and change the folder behind
        // it.
        ASSERT_EQ(::lchown((shared + "/d").c_str(), linkOwner, 0), 0);
        // The last part of this path is an ordinary file and the link is a folder on the way to
        // it, so looking at the last name alone would miss it.
        const std::string failure = FailureMessage([&] { SaveToFile(b, shared + "/d/f"); });
        if (refused) {
            EXPECT_EQ(failure, "Cannot create file \"" + shared + "/d/f\". Permission denied");
            EXPECT_EQ(Read(secret + "/f"), "old");
            // One entry means that no temporary file was put into the folder behind the link.
            EXPECT_EQ(std::distance(fs::directory_iterator(secret), {}), 1);
        } else {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(Read(secret + "/f"), "new");
        }
    }
}

// A link that another user planted in a shared sticky folder is not followed.
TEST_F(TextFileTest, PlantedLinksInStickySharedFoldersAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own links as another user";
    // A link is refused when three things hold together: its folder is sticky, the folder is
    // writable by everyone, and the link belongs to neither the saving user nor the folder's
    // owner. Each case that is followed breaks one of them.
    struct {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner, linkOwner;
        bool targetExists;
        bool refused;
    } cases[] = {
        {"planted link to a file", 01777, 0, kNobody, true, true},
        {"planted dangling link", 01777, 0, kNobody, false, true},
        {"own link", 01777, 0, 0, true, false},
        {"folder owner's link", 01777, kNobody, kNobody, true, false},
        {"not sticky", 0777, 0, kNobody, true, false},
        {"not world-writable", 01775, 0, kNobody, false, false},
    };
    LineBuffer b;
    b.SetText(u"new");
    int k = 0;
    for (const auto& c : cases) {
        const std::string shared = Path("shared" + std::to_string(k));
        const std::string target = Path("private" + std::to_string(k++));
        if (c.targetExists) {
            Write(BaseName(target), "old");
            ::chmod(target.c_str(), 0600);
        }
        fs::create_directory(shared);
        ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, 0), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
        const std::string link = shared + "/out.txt";
        fs::create_symlink(target, link);
        // The link was made by root, so it is handed to its case's owner here, without touching
        // the target.
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, 0), 0);
        const std::string failure = FailureMessage([&] { SaveToFile(b, link); });
        if (c.refused) {
            // The message names the link as it was asked for and does not tell where it leads.
            EXPECT_EQ(failure, "Cannot create file \"" + link + "\". Permission denied") << c.name;
            if (c.targetExists) {
                EXPECT_EQ(Read(target), "old") << c.name;
            } else {
                // Following a dangling link would have created the file it points to, so its
                // absence shows that the refusal came first.
                EXPECT_FALSE(fs::exists(target)) << c.name;
            }
            EXPECT_EQ(std::distance(fs::directory_iterator(shared), {}), 1) << c.name;
        } else {
            EXPECT_EQ(failure, "") << c.name;
            EXPECT_EQ(Read(target), "new") << c.name;
        }
        // The link has to survive in either outcome: a save that is allowed goes through it and
        // does not replace it.
        EXPECT_TRUE(fs::is_symlink(link)) << c.name;
    }
}

// A file that shrinks while it is read is not taken for the whole file; one that grows is read
// to its end.
TEST_F(TextFileTest, InputThatShrinksWhileReadIsAReadError) {
    // The change is in bytes from a size of 100000. A loss of one byte is already an error, while
    // a gain is read on to the new end at 170000.
    struct {
        long change;
        std::string result;
        std::size_t length;
    } cases[] = {
        {-1000, "Stream read error", 0},
        {-1, "Stream read error", 0},
        {0, "", 100000},
        {70000, "", 170000},
    };
    for (const auto& c : cases) {
        const std::string changedPath = Write("changing", std::string(100000, 'x'));
        testing::ChangeSizeAtFirstRead(changedPath, c.change);
        calls_.read = &testing::ChangingRead;
        LineBuffer b;
        EXPECT_EQ(FailureMessage([&] { LoadFromFile(b, changedPath); }), c.result) << c.change;
        calls_.Restore();
        // Shows that the size really changed during the load; otherwise the case would pass
        // without having tested anything.
        EXPECT_EQ(fs::file_size(changedPath), static_cast<std::uintmax_t>(100000 + c.change));
        if (c.result.empty()) {
            EXPECT_EQ(b.GetTextStr().size(), c.length) << c.change;
        }
    }
}

// Input of unknown size, such as a pipe, loads whatever its size.
TEST_F(TextFileTest, LargePipeLoadsWhole) {
    std::string line(79, 'a');
    line += '\n';
    std::string content;
    while (content.size() < (std::size_t(17) << 20))
        content += line;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const auto oldPipeAction = ::signal(SIGPIPE, SIG_IGN); // a failed load must not kill the test
    // A pipe holds far less than 17 MiB, so writing on this thread would block with no one
    // reading. The thread closes its end when it is done, which is how the load learns that the
    // input is over.
    std::thread writer([&] {
        WriteFully(pipeFds[1], content.data(), content.size());
        ::close(pipeFds[1]);
    });
    LineBuffer b;
    // Going through /dev/fd lets a function that takes a path read from the open pipe.
    const std::string failure =
        FailureMessage([&] { LoadFromFile(b, "/dev/fd/" + std::to_string(pipeFds[0])); });
    ::close(pipeFds[0]); // ends a writer that is still blocked after a failed load
    // The thread must have ended before content goes out of scope and before SIGPIPE gets its old
    // action back.
    writer.join();
    ::signal(SIGPIPE, oldPipeAction);
    EXPECT_EQ(failure, "");
    std::u16string expected;
    // Each line of 80 bytes becomes 81 units, as its LF turns into CR LF.
    for (std::size_t k = 0; k < content.size() / line.size(); ++k)
        expected += std::u16string(79, u'a') + u"\r\n";
    EXPECT_EQ(b.GetTextStr().size(), expected.size());
    // The comparison is made outside the check, so a mismatch does not print millions of units.
    EXPECT_TRUE(b.GetTextStr() == expected);
}

// Expected file after a load and save: every lone CR or LF becomes CR LF.
std::string NormalisedBytes(const std::string& s) {
    std::string r;
    for (std::size_t k = 0; k < s.size(); ++k) {
        // CR LF is taken as one line end and its LF skipped, or it would be doubled: "a\r\r\nb"
        // has two line ends, not three. The bound comes first, so a CR at the very end is treated
        // as a lone one.
        if (s[k] == '\r' && k + 1 < s.size() && s[k + 1] == '\n') {
            r += "\r\n";
            ++k;
        } else if (s[k] == '\r' || s[k] == '\n') {
            r += "\r\n";
        } else {
            r += s[k];
        }
    }
    return r;
}

// The same rule on units. UTF-16 text cannot go through NormalisedBytes, since a byte 0A may be
// half of another character, as in U+0A61, which is no line end.
std::u16string NormalisedUnits(const std::u16string& s) {
    std::u16string r;
    for (std::size_t k = 0; k < s.size(); ++k) {
        if (s[k] == u'\r' && k + 1 < s.size() && s[k + 1] == u'\n') {
            r += u"\r\n";
            ++k;
        } else if (s[k] == u'\r' || s[k] == u'\n') {
            r += u"\r\n";
        } else {
            r += s[k];
        }
    }
    return r;
}

TEST_F(TextFileTest, RandomContentRoundTripsInEveryEncoding) {
    std::mt19937 rng(77);
    const int alphabet[] = {'a',  ' ',  '\r', '\n', 0,    0x80, 0xBF, 0xC3,
                            0xE2, 0xED, 0xF0, 0xFF, 0xFE, 0xDC, 0xD8};
    for (int round = 0; round < 300; ++round) {
        // The leading 'x' keeps a file without a signature from starting with FF FE by chance,
        // which would make it load as UTF-16.
        std::string body = "x";
        const auto len = rng() % 60;
        for (unsigned k = 0; k < len; ++k)
            body.push_back(static_cast<char>(alphabet[rng() % std::size(alphabet)]));
        // Kinds 0 to 3 take turns: no signature, the UTF-8 signature, UTF-16 little endian and
        // UTF-16 big endian, 75 rounds each.
        const int kind = round % 4;
        std::string file, expected;
        if (kind < 2) {
            const std::string sig = kind == 0 ? "" : Bytes({0xEF, 0xBB, 0xBF});
            file = sig + body;
            // Line ends are all that may change. Malformed sequences in the body are expected back
            // byte for byte.
            expected = sig + NormalisedBytes(body);
        } else {
            const bool be = kind == 3;
            // An even length makes the "Z" added below the one byte that has no partner.
            if (body.size() % 2) body.pop_back();
            std::u16string units;
            for (std::size_t k = 0; k + 1 < body.size(); k += 2) {
                // The high byte comes first in big endian and second in little endian: the bytes
                // 00 0A are a line feed in the former and U+0A00 in the latter.
                const auto hi = static_cast<unsigned char>(body[be ? k : k + 1]);
                const auto lo = static_cast<unsigned char>(body[be ? k + 1 : k]);
                units.push_back(static_cast<char16_t>((hi << 8) | lo));
            }
            file =
                (be ? Bytes({0xFE, 0xFF}) : Bytes({0xFF, 0xFE})) + body + "Z"; // odd byte dropped
            expected = be ? Bytes({0xFE, 0xFF}) : Bytes({0xFF, 0xFE});
            // The expected units are written out here by hand and not by the library's encoder, so
            // a mistake there cannot hide in both.
            for (char16_t u : NormalisedUnits(units)) {
                const char h = static_cast<char>(u >> 8), l = static_cast<char>(u & 0xFF);
                expected += be ? std::string{h, l} : std::string{l, h};
            }
        }
        LineBuffer b;
        LoadFromFile(b, Write("r", file));
        SaveToFile(b, Path("r.txt"));
        ASSERT_EQ(Read(Path("r.txt")), expected) << "round " << round;
    }
}

// Large files are decoded in pieces that end after an LF; the result must be the same as
// decoding the whole content at once.
TEST_F(TextFileTest, LargeFilesDecodeTheSameInPieces) {
    std::mt19937 rng(9);
    // Tokens drawn at random may stand as "\r" then "\n" and so form a single CR LF, and
    // "\xE2\x82" is a sequence cut short. Such places are the ones where decoding in pieces could
    // differ from decoding at one go.
    const std::string tokens[] = {"word ",
                                  "\r\n",
                                  "\n",
                                  "\r",
                                  "\xC3\xA9",
                                  "\xFF",
                                  "\xE2\x82",
                                  std::string(1, '\0'),
                                  std::string(300, 'x')};
    std::string content;
    // Over 70 MiB, so that the load really works in several pieces; a small file would not test
    // the joins.
    while (content.size() < (std::size_t(70) << 20))
        content += tokens[rng() % std::size(tokens)];
    const std::string path = Write("large", content);
    LineBuffer b;
    LoadFromFile(b, path);
    EXPECT_EQ(b.Encoding(), TextEncoding::Default);
    // The reference decodes the same bytes in one call. Comparing outside the check keeps a
    // mismatch from printing the whole text.
    EXPECT_TRUE(b.GetTextStr() == DecodeUtf8(content, DecodeOptions{true}));
}

} // namespace
} // namespace culvane
