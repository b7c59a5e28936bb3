// Passes and saves over a text shown from its file against a load, the filter pass and a save
// of the whole text; results given a name in place; changed files; stops.
#include "textfile/view/ShownFile.h"

#include "base/Exceptions.h"
#include "base/FileDescriptor.h"
#include "filter/FilterPass.h"
#include "testsupport/ExpectThrow.h"
#include "testsupport/FileBytes.h"
#include "testsupport/SystemCallsStandIn.h"
#include "testsupport/TempDir.h"
#include "textfile/format/Encodings.h"
#include "textfile/memory/TextFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace culvane {
namespace {

using testing::AppendBytes;
using testing::Bytes;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

const PaneStep kNoStep = [](std::uint64_t, std::uint64_t) {};

SearchOptions Options(const char16_t* w1, const char16_t* replacement, bool reverse) {
    SearchOptions o;
    o.FirstWord = w1;
    o.Replacement = replacement;
    o.ReverseDelete = reverse;
    return o;
}

std::vector<std::string> Texts() {
    const std::string body =
        "ab\r\ncd\ref\ngh\n\r\r\n\xC3\xA9x\xFF\xED\xA0\x80" + std::string(1, '\0') + "A a b\r";
    return {
        "",
        "a\n",
        "\r",
        body,
        "\xEF\xBB\xBF" + body,
        Bytes({0xFF, 0xFE, 'a',  0,    '\r', 0, '\n', 0, 0x3D, 0xD8, 0x00, 0xDE,
               '\n', 0,    0x00, 0xD8, 'b',  0, '\r', 0, 'A',  0,    7}),
        Bytes({0xFE, 0xFF, 0, 'a', 0, '\n', 0xD8, 0x3D, 0xDE, 0x00, 0, '\r', 0, 'b'}),
        // 8-bit texts whose result of a pass that deletes the first line begins with the bytes
        // of a signature, which the result does not have.
        "first warning\n\xFF\xFE"
        "beta second\ngamma\n",
        "first warning\n\xFE\xFF"
        "beta second\ngamma\n",
        "first warning\r\n\xEF\xBB\xBF"
        "beta second\r\ngamma",
    };
}

// The bytes a load, passes and a save of the whole text give.
std::string WholeText(const std::string& path, const std::vector<SearchOptions>& passes,
                      const std::string& out) {
    LineBuffer whole;
    LoadFromFile(whole, path);
    for (const SearchOptions& o : passes)
        FilterPass(whole, o);
    SaveToFile(whole, out);
    return ReadBytes(out);
}

// The bytes a save of a shown text gives after passes.
std::string PassedAndSaved(ShownFile shown, const std::vector<SearchOptions>& passes,
                           const TempDir& dir) {
    for (const SearchOptions& o : passes) {
        ShownPass pass = FilterShownFile(shown, o, {dir.Path()}, kNoStep);
        if (pass.result) shown = std::move(*pass.result);
    }
    SaveShownFile(dir / "shown.txt", shown, kNoStep);
    const std::string saved = ReadBytes(dir / "shown.txt");
    std::filesystem::remove(dir / "shown.txt");
    return saved;
}

TEST(ShownFile, PassesAndSavesGiveTheBytesOfTheWholeText) {
    TempDir dir;
    const std::vector<std::vector<SearchOptions>> chains = {
        {},
        {Options(u"a", u"", false)},
        {Options(u"a", u"CRLF", false), Options(u"b", u"x", false)},
        {Options(u"A", u"", true)},
        {Options(u"zzz", u"", false)},
        {Options(u"", u"", true)},
        {Options(u"warning", u"", false), Options(u"gamma", u"", false)},
        {Options(u"warning", u"", false), Options(u"second", u"", false)},
    };
    for (const std::string& text : Texts())
        for (const auto& chain : chains) {
            const std::string path = WriteBytes(dir / "in", text);
            EXPECT_EQ(PassedAndSaved(OpenShownFile(path), chain, dir),
                      WholeText(path, chain, dir / "whole.txt"))
                << text << " after " << chain.size() << " passes";
        }
}

TEST(ShownFile, APassThatChangesNothingGivesNoNewText) {
    TempDir dir;
    const ShownFile shown = OpenShownFile(WriteBytes(dir / "in", "a\nb\n"));
    const ShownPass none = FilterShownFile(shown, Options(u"z", u"", false), {dir.Path()}, kNoStep);
    EXPECT_EQ(none.count, 0);
    EXPECT_FALSE(none.result);
    const ShownPass some = FilterShownFile(shown, Options(u"a", u"", false), {dir.Path()}, kNoStep);
    EXPECT_EQ(some.count, 1);
    ASSERT_TRUE(some.result);
    EXPECT_TRUE(some.result->Staged());
    EXPECT_EQ(dir.Entries(), 1u); // the result has no name
}

// A result on the target's file system is given its name there, with the rights a new file
// gets; saved there again it is that file already; saved elsewhere it is copied.
TEST(ShownFile, AResultIsGivenItsNameInPlace) {
    TempDir dir;
    const ShownFile shown = OpenShownFile(WriteBytes(dir / "in", "a\r\nb\r\n"));
    ShownPass pass = FilterShownFile(shown, Options(u"a", u"", false), {dir.Path()}, kNoStep);
    ASSERT_TRUE(pass.result);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    SaveShownFile(dir / "out.txt", *pass.result, kNoStep);
    struct stat saved {
    }, result{};
    ASSERT_EQ(::stat((dir / "out.txt").c_str(), &saved), 0);
    ASSERT_EQ(::fstat(pass.result->lines->Descriptor(), &result), 0);
    EXPECT_EQ(saved.st_ino, result.st_ino);
    EXPECT_EQ(saved.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(ReadBytes(dir / "out.txt"), "b\r\n");

    SaveShownFile(dir / "out.txt", *pass.result, kNoStep);
    SaveShownFile(dir / "again.txt", *pass.result, kNoStep);
    EXPECT_EQ(ReadBytes(dir / "again.txt"), "b\r\n");
    struct stat again {};
    ASSERT_EQ(::stat((dir / "again.txt").c_str(), &again), 0);
    EXPECT_NE(again.st_ino, result.st_ino);
    EXPECT_EQ(dir.Entries(), 3u); // in, out.txt, again.txt: no temporary file left
}

// A file with a second link is written in place, keeping its identity and the other name.
TEST(ShownFile, AResultIsWrittenOverALinkedFileInPlace) {
    TempDir dir;
    const ShownFile shown = OpenShownFile(WriteBytes(dir / "in", "a\nb\n"));
    ShownPass pass = FilterShownFile(shown, Options(u"a", u"", false), {dir.Path()}, kNoStep);
    ASSERT_TRUE(pass.result);
    WriteBytes(dir / "out.txt", "old text that is longer");
    ASSERT_EQ(::link((dir / "out.txt").c_str(), (dir / "other").c_str()), 0);
    SaveShownFile(dir / "out.txt", *pass.result, kNoStep);
    EXPECT_EQ(ReadBytes(dir / "other"), "b\r\n");
}

TEST(ShownFile, AStoppedSaveLeavesTheTargetUntouched) {
    TempDir dir;
    const ShownFile shown = OpenShownFile(WriteBytes(dir / "in", "a\nb\n"));
    ShownPass pass = FilterShownFile(shown, Options(u"a", u"", false), {dir.Path()}, kNoStep);
    ASSERT_TRUE(pass.result);
    struct Stop {};
    for (const ShownFile* text : {&shown, static_cast<const ShownFile*>(&*pass.result)}) {
        WriteBytes(dir / "out.txt", "old");
        // Stopped at the last moment: all is written, nothing has taken the target's place.
        const PaneStep stopAtEnd = [&](std::uint64_t done, std::uint64_t total) {
            if (done == total) throw Stop{};
        };
        EXPECT_THROW(SaveShownFile(dir / "out.txt", *text, stopAtEnd), Stop);
        EXPECT_EQ(ReadBytes(dir / "out.txt"), "old");
        EXPECT_EQ(dir.Entries(), 2u);
    }
}

// A shown file that is cut, written (a rewrite the fingerprint catches, also with bytes
// appended), replaced, removed or no longer readable is read no more: a pass or a save of it
// raises the load's read error, and the target stays as it was.
TEST(ShownFile, AFileChangedWhileShownIsReadNoMore) {
    TempDir dir;
    const std::string text(200000, 'a');
    const auto rewrite = [&](std::uint64_t at, const std::string& appended) {
        return [at, appended](const std::string& p) {
            const FileDescriptor fd(::open(p.c_str(), O_WRONLY | O_CLOEXEC));
            ASSERT_EQ(::pwrite(fd.Get(), "b", 1, static_cast<off_t>(at)), 1);
            ASSERT_EQ(::pwrite(fd.Get(), appended.data(), appended.size(), 200000),
                      static_cast<ssize_t>(appended.size()));
        };
    };
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> change;
        ShownFileState state;
        bool needsNoRoot = false; // the superuser reads whatever the rights say
    } cases[] = {
        {"cut", [](const std::string& p) { ::truncate(p.c_str(), 1000); }, ShownFileState::Shrunk},
        {"cut to a few bytes", [](const std::string& p) { ::truncate(p.c_str(), 3); },
         ShownFileState::Shrunk},
        {"emptied", [](const std::string& p) { ::truncate(p.c_str(), 0); },
         ShownFileState::Truncated},
        {"cut and written anew",
         [](const std::string& p) {
             ::truncate(p.c_str(), 0);
             AppendBytes(p, "a new log\n");
         },
         ShownFileState::Truncated},
        {"first block written", rewrite(10, ""), ShownFileState::Changed},
        {"first block written, then grown", rewrite(10, "more\n"), ShownFileState::Changed},
        {"last block written, then grown", rewrite(199999, "more\n"), ShownFileState::Changed},
        {"touched", [](const std::string& p) { ::utimensat(AT_FDCWD, p.c_str(), nullptr, 0); },
         ShownFileState::Changed},
        {"replaced",
         [&](const std::string& p) {
             WriteBytes(p + ".new", text);
             std::filesystem::rename(p + ".new", p);
         },
         ShownFileState::Replaced},
        {"replaced by a folder",
         [](const std::string& p) {
             std::filesystem::rename(p, p + ".1");
             std::filesystem::create_directory(p);
         },
         ShownFileState::ReplacedByFolder},
        {"replaced by a FIFO",
         [](const std::string& p) {
             std::filesystem::rename(p, p + ".1");
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         },
         ShownFileState::ReplacedBySpecial},
        {"removed", [](const std::string& p) { std::filesystem::remove(p); },
         ShownFileState::Removed},
        {"no longer readable", [](const std::string& p) { ::chmod(p.c_str(), 0200); },
         ShownFileState::Unreadable, true},
    };
    for (const Case& c : cases) {
        if (c.needsNoRoot && ::geteuid() == 0) continue;
        const std::string path = dir / c.what;
        WriteBytes(path, text);
        const ShownFile shown = OpenShownFile(path);
        EXPECT_EQ(StateOf(shown), ShownFileState::Unchanged);
        // A file's time may be that of its open still, to the clock's grain.
        if (c.state == ShownFileState::Changed)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        c.change(path);
        EXPECT_EQ(StateOf(shown), c.state) << c.what;
        EXPECT_FALSE(ReadableAsShown(StateOf(shown))) << c.what;
        EXPECT_THROW_MESSAGE(
            FilterShownFile(shown, Options(u"a", u"", false), {dir.Path()}, kNoStep), EReadError,
            "Stream read error");
        WriteBytes(dir / "out.txt", "old");
        EXPECT_THROW_MESSAGE(SaveShownFile(dir / "out.txt", shown, kNoStep), EReadError,
                             "Stream read error");
        EXPECT_EQ(ReadBytes(dir / "out.txt"), "old") << c.what;
    }
}

// A file that only grows stands Grown, and as it stands it is unchanged; a pass over it filters
// exactly the bytes present when it begins (what is appended during the pass is left out, a
// last line without its end is a last line, a CR whose LF comes later ends it, half a UTF-16
// unit is none), and a save of what was shown saves that length.
TEST(ShownFile, AGrowingFileIsFilteredAsFarAsItStands) {
    TempDir dir;
    std::string lines;
    // Past a piece of the streaming filter, so that bytes come during the pass.
    for (int i = 0; lines.size() < (std::size_t(5) << 20); ++i)
        lines += (i % 3 ? "keep " : "drop ") + std::to_string(i) + (i % 2 ? "\n" : "\r\n");
    const std::string utf16 = Bytes({0xFF, 0xFE, 'd', 0, 'r', 0, 'o', 0, 'p', 0, '\n', 0, 'k', 0});
    const struct {
        const char* what;
        std::string shown, before, during;
    } cases[] = {
        {"whole lines", lines, "keep x\ndrop y\n", "drop z\n"},
        {"a line being written", lines, "drop y\nkeep par", "tial\n"},
        {"a CR whose LF comes later", lines, "drop y\r", "\nkeep\n"},
        {"half a UTF-16 unit", utf16, Bytes({'\r', 0, 'd', 0, 'r'}), Bytes({0, '\n', 0})},
    };
    const SearchOptions drop = Options(u"drop", u"", false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = WriteBytes(dir / "log", c.shown);
        const ShownFile shown = OpenShownFile(path);
        AppendBytes(path, c.before);
        ASSERT_EQ(StateOf(shown), ShownFileState::Grown);
        const ShownFile stands = AsItStands(shown);
        EXPECT_EQ(stands.size, c.shown.size() + c.before.size());
        EXPECT_EQ(StateOf(stands), ShownFileState::Unchanged);
        bool appended = false;
        const ShownPass pass =
            FilterShownFile(shown, drop, {dir.Path()}, [&](std::uint64_t, std::uint64_t) {
                if (appended) return;
                appended = true;
                AppendBytes(path, c.during);
            });
        EXPECT_TRUE(appended);
        EXPECT_EQ(pass.inputBytes, c.shown.size() + c.before.size());
        ASSERT_TRUE(pass.result);
        SaveShownFile(dir / "result.txt", *pass.result, kNoStep);
        const std::string prefix = WriteBytes(dir / "prefix", c.shown + c.before);
        EXPECT_EQ(ReadBytes(dir / "result.txt"), WholeText(prefix, {drop}, dir / "whole.txt"));
        SaveShownFile(dir / "saved.txt", shown, kNoStep);
        EXPECT_EQ(ReadBytes(dir / "saved.txt"),
                  WholeText(WriteBytes(dir / "prefix", c.shown), {}, dir / "whole.txt"));
    }
}

// A place that fills up part way through a write hands the result on to the next one: the
// result is whole there (what the failed write left is not taken along), shown as unchanged,
// and saved.
// A write to a file on a file system that is full once the file holds 3 MiB (past the first
// pieces of a result): what fits is written, then nothing.
long WriteUntilFull(int fd, const void* data, unsigned long size) {
    struct stat st {};
    constexpr long kRoom = 3 << 20;
    if (::fstat(fd, &st) == 0 && st.st_size + long(size) > kRoom) {
        if (st.st_size >= kRoom) {
            errno = ENOSPC;
            return -1;
        }
        size = static_cast<unsigned long>(kRoom - st.st_size);
    }
    return ::write(fd, data, size);
}

std::atomic<int> g_fullFd{-1};
long FullAfterAFewBytes(int fd, const void* data, unsigned long size) {
    return fd == g_fullFd ? WriteUntilFull(fd, data, size) : ::write(fd, data, size);
}

TEST(ShownFile, AResultMovesOnWhenItsPlaceFillsUp) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 1000000; ++i)
        text += (i % 3 ? "keep " : "drop ") + std::to_string(i) + "\n";
    const ShownFile shown = OpenShownFile(WriteBytes(dir / "in", text));
    std::filesystem::create_directory(dir / "first");
    std::filesystem::create_directory(dir / "second");
    testing::SystemCallsScope calls;
    calls.write = &FullAfterAFewBytes;
    // The first place's file is the first one opened there: fail its writes past 1000 bytes.
    const int probe = ::open((dir / "first").c_str(), O_RDWR | O_TMPFILE, 0600);
    ASSERT_GE(probe, 0);
    ::close(probe);
    g_fullFd = probe; // the next descriptor opened takes the same number
    ShownPass pass = FilterShownFile(shown, Options(u"drop", u"", false),
                                     {dir / "first", dir / "second"}, kNoStep);
    calls.Restore();
    g_fullFd = -1;
    ASSERT_TRUE(pass.result);
    const std::string where = std::filesystem::read_symlink(
        "/proc/self/fd/" + std::to_string(pass.result->lines->Descriptor()));
    EXPECT_NE(where.find("/second/"), std::string::npos) << where;
    EXPECT_EQ(StateOf(*pass.result), ShownFileState::Unchanged);
    SaveShownFile(dir / "out.txt", *pass.result, kNoStep);
    EXPECT_EQ(ReadBytes(dir / "out.txt"),
              WholeText(dir / "in", {Options(u"drop", u"", false)}, dir / "whole.txt"));
}

// A file compressed with gzip beside path; its path.
std::string Gzipped(const std::string& path) {
    const std::string cmd = "gzip -c < '" + path + "' > '" + path + ".gz'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return path + ".gz";
}

// A compressed file's text, staged: passes and saves give the bytes of the whole text, and the
// pane loads from it what it loads from the compressed file itself.
TEST(ShownFile, ADecompressedTextIsShownAsTheWholeText) {
    TempDir dir;
    const std::vector<std::vector<SearchOptions>> chains = {
        {}, {Options(u"a", u"", false)}, {Options(u"A", u"", true)}};
    for (const std::string& text : Texts()) {
        const std::string plain = WriteBytes(dir / "in", text);
        const std::string packed = Gzipped(plain);
        for (const auto& chain : chains)
            EXPECT_EQ(PassedAndSaved(StageDecompressed(packed, {dir.Path()}, kNoStep), chain, dir),
                      WholeText(plain, chain, dir / "whole.txt"))
                << text << " after " << chain.size() << " passes";
        const ShownFile shown = StageDecompressed(packed, {dir.Path()}, kNoStep);
        std::string fromStaged, fromPacked;
        const TextEncoding stagedEnc = LoadPlainPaneForm(
            shown.lines->Descriptor(), [](std::uint64_t) {},
            [&](std::string_view b) { fromStaged.append(b); }, kNoStep);
        const TextEncoding packedEnc = LoadPaneForm(
            packed, [](std::uint64_t) {}, [&](std::string_view b) { fromPacked.append(b); },
            kNoStep);
        EXPECT_EQ(fromStaged, fromPacked) << text;
        EXPECT_EQ(stagedEnc, packedEnc) << text;
        EXPECT_EQ(shown.Encoding(), packedEnc) << text;
        EXPECT_TRUE(shown.Staged());
    }
}

// A folder whose file system fills up (WriteUntilFull) for every file in it.
std::string g_fullFolder;
long FullInFolder(int fd, const void* data, unsigned long size) {
    std::error_code ec;
    const std::string where =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return !ec && where.rfind(g_fullFolder + "/", 0) == 0 ? WriteUntilFull(fd, data, size)
                                                          : ::write(fd, data, size);
}

// Where no place takes the text, the failure names the places tried and the room needed; a stop
// leaves nothing behind.
TEST(ShownFile, ADecompressionWithNoRoomSaysWhereItLooked) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 1000000; ++i)
        text += "line " + std::to_string(i) + "\n";
    const std::string packed = Gzipped(WriteBytes(dir / "in", text));
    const std::string missing = dir / "missing";
    EXPECT_THROW_MESSAGE(StageDecompressed(packed, {missing, missing + "2"}, kNoStep), EWriteError,
                         "Stream write error: none of \"" + missing + "\", \"" + missing +
                             "2\" has room for a temporary file");

    std::filesystem::create_directory(dir / "full");
    g_fullFolder = dir / "full";
    testing::SystemCallsScope calls;
    calls.write = &FullInFolder;
    try {
        StageDecompressed(packed, {dir / "full"}, kNoStep);
        ADD_FAILURE() << "no failure";
    } catch (const EWriteError& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("Stream write error: \"" + (dir / "full") +
                                 "\" has no room for a temporary file of at least ",
                             0),
                  0u)
            << what;
        EXPECT_GT(std::stoull(what.substr(what.rfind("least ") + 6)), 3u << 20) << what;
    }
    calls.Restore();

    const auto stop = [](std::uint64_t done, std::uint64_t) {
        if (done > 0) throw EAbort();
    };
    EXPECT_THROW(StageDecompressed(packed, {dir / "full"}, stop), EAbort);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "full"));
}

// A compressed text past the pane is shown while it is staged: its lines open once what is
// staged is past the pane, by the route a load takes (its bytes, or for an 8-bit text a long
// line), and grow, as a view's thread grows them, by whole lines only; the text staged is the
// one staged without being shown, also when its place fills up part way and it moves on. A text
// within the pane is never shown while staged.
TEST(ShownFile, ADecompressedTextIsShownWhileItIsStaged) {
    TempDir dir;
    std::u16string lines;
    for (int i = 0; lines.size() < (std::size_t(4) << 20); ++i)
        lines += u"line " + std::u16string(1, char16_t(u'0' + i % 10)) + (i % 3 ? u"\n" : u"\r\n");
    const std::u16string longLine = u"a\n" + std::u16string(20000, u'x') + u"\n" + lines;
    const auto eightBit = [](const std::u16string& text) {
        return std::string(text.begin(), text.end());
    };
    const auto utf16 = [](const std::u16string& text) {
        std::string out("\xFF\xFE");
        AppendUtf16(text, out, false);
        return out;
    };
    std::filesystem::create_directory(dir / "full");
    std::filesystem::create_directory(dir / "second");
    const struct {
        const char* name;
        std::u16string text;
        std::string bytes;
        std::uint64_t budget;
        bool fills = false;
    } cases[] = {
        {"lines past the budget", lines, eightBit(lines), 64 << 10},
        {"a long line", longLine, eightBit(longLine), std::uint64_t(1) << 30},
        {"UTF-16 past the budget by its bytes", lines, utf16(lines), 64 << 10},
        {"UTF-16 with a long line", longLine, utf16(longLine), std::uint64_t(1) << 30},
        {"within the pane", lines, eightBit(lines), std::uint64_t(1) << 30},
        {"moving on when its place fills up", lines, eightBit(lines), 64 << 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::u16string> reference;
        for (std::size_t at = 0;;) {
            const std::size_t end = c.text.find(u'\n', at);
            const std::u16string line = c.text.substr(at, end - at);
            reference.push_back(line.ends_with(u'\r') ? line.substr(0, line.size() - 1) : line);
            if (end == std::u16string::npos) break;
            at = end + 1;
        }
        const std::string plain = WriteBytes(dir / "in", c.bytes);
        const std::string packed = Gzipped(plain);
        const std::vector<std::string> places =
            c.fills ? std::vector<std::string>{dir / "full", dir / "second"}
                    : std::vector<std::string>{dir.Path()};
        testing::SystemCallsScope calls;
        if (c.fills) {
            g_fullFolder = dir / "full";
            calls.write = &FullInFolder;
        }
        DecompressionShown growing(c.budget);
        std::atomic<bool> done{false};
        std::atomic<std::uint64_t> looked{0};
        ShownFile shown;
        std::thread staging([&] {
            // Each piece waits until the lines were looked at as far as they are staged.
            const auto step = [&](std::uint64_t, std::uint64_t) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (growing.Lines() && looked < growing.StagedBytes() &&
                       std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            };
            shown = StageDecompressed(packed, places, step, 2, &growing);
            done = true;
        });
        // As a view's thread: grows the lines to what is staged, and looks at the last one.
        bool sawPart = false;
        std::uint64_t before = 0;
        while (!done) {
            if (const std::shared_ptr<FileLines> f = growing.Lines()) {
                const std::uint64_t staged = growing.StagedBytes();
                f->Grow(staged);
                f->WaitIndexed();
                const std::uint64_t known = f->LinesKnown();
                EXPECT_GE(known, before);
                before = known;
                if (known > 0 && known < reference.size() - 1) {
                    sawPart = true;
                    const std::vector<ShownLine> last = f->Lines(known - 1, 2);
                    EXPECT_EQ(last.size(), 1u);
                    if (!last.empty()) {
                        EXPECT_EQ(last[0].text,
                                  reference[known - 1].substr(0, LineSource::kShownUnits));
                    }
                }
                looked = staged;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        staging.join();
        calls.Restore();
        const bool past = c.budget < (std::uint64_t(1) << 30) || c.text == longLine;
        EXPECT_EQ(sawPart, past);
        EXPECT_EQ(shown.lines == growing.Lines(), past);
        shown.lines->EndAt(shown.size);
        shown.lines->WaitIndexed();
        EXPECT_EQ(shown.lines->LinesKnown(), reference.size());
        EXPECT_EQ(StateOf(shown), ShownFileState::Unchanged);
        const ShownFile whole = StageDecompressed(packed, {dir.Path()}, kNoStep);
        EXPECT_EQ(shown.Encoding(), whole.Encoding());
        EXPECT_EQ(shown.signatureBytes, whole.signatureBytes);
        EXPECT_EQ(shown.size, whole.size);
        if (c.fills) {
            const std::string where = std::filesystem::read_symlink(
                "/proc/self/fd/" + std::to_string(shown.lines->Descriptor()));
            EXPECT_NE(where.find("/second/"), std::string::npos) << where;
        }
        for (const auto& chain : {std::vector<SearchOptions>{}, {Options(u"1", u"", false)}})
            EXPECT_EQ(PassedAndSaved(shown, chain, dir),
                      WholeText(plain, chain, dir / "whole.txt"));
    }
}

// A file written in place while a pass or a save reads it (same size, new bytes) gives no
// result: the mix of old and new text is refused with the load's read error.
TEST(ShownFile, AFileWrittenWhileReadGivesNoResult) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 600000; ++i)
        text += (i % 3 ? "keep " : "drop ") + std::to_string(i) + "\n";
    const std::string path = WriteBytes(dir / "in", text);
    WriteBytes(dir / "out.txt", "old");
    const ShownFile shown = OpenShownFile(path);
    bool written = false;
    const PaneStep writeOnce = [&](std::uint64_t, std::uint64_t) {
        if (written) return;
        written = true;
        const FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_EQ(::pwrite(fd.Get(), "DROP", 4, 0), 4);
    };
    EXPECT_THROW_MESSAGE(
        FilterShownFile(shown, Options(u"drop", u"", false), {dir.Path()}, writeOnce), EReadError,
        "Stream read error");
    const ShownFile again = OpenShownFile(path);
    written = false;
    EXPECT_THROW_MESSAGE(SaveShownFile(dir / "out.txt", again, writeOnce), EReadError,
                         "Stream read error");
    EXPECT_EQ(ReadBytes(dir / "out.txt"), "old");
    EXPECT_EQ(dir.Entries(), 2u);
}

// A stop is taken after the piece it comes in, also when the pass writes nothing (every
// line deleted) or writes only at its end (reverse mode).
TEST(ShownFile, AStopEndsAPassWithinAPiece) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 1000000; ++i)
        text += "line " + std::to_string(i) + "\n";
    const ShownFile shown = OpenShownFile(WriteBytes(dir / "in", text));
    struct Stop {};
    for (const SearchOptions& o : {Options(u"line", u"", false), Options(u"line", u"", true)}) {
        std::uint64_t stoppedAt = 0;
        const PaneStep stopAtOnce = [&](std::uint64_t done, std::uint64_t) {
            stoppedAt = done;
            throw Stop{};
        };
        EXPECT_THROW(FilterShownFile(shown, o, {dir.Path()}, stopAtOnce), Stop);
        EXPECT_LT(stoppedAt, shown.size / 2);
    }
}

TEST(ShownFile, OpenFailuresAreThoseOfALoad) {
    TempDir dir;
    EXPECT_THROW_MESSAGE(OpenShownFile(dir / "missing"), EFOpenError,
                         "Cannot open file \"" + (dir / "missing") +
                             "\". No such file or directory");
}

} // namespace
} // namespace culvane
