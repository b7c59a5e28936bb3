// The streaming filter against a load, the filter pass and a save of the whole text.
#include "textfile/TextStream.h"

#include "base/Exceptions.h"
#include "base/Utf.h"
#include "filter/FilterPass.h"
#include "filter/tests/GeneratedCases.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempDir.h"
#include "textfile/TextFile.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace culvane {
namespace {

namespace fs = std::filesystem;

class TextStreamTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir_ / name; }
    std::string Write(const std::string& name, const std::string& bytes) const {
        return testing::WriteBytes(Path(name), bytes);
    }
    static std::string Read(const std::string& path) { return testing::ReadBytes(path); }

    // What the window does: load, one pass, save.
    std::string WholeText(const std::string& path, const SearchOptions& o,
                          std::int64_t& count) const {
        LineBuffer b;
        LoadFromFile(b, path);
        count = FilterPass(b, o);
        // Written as a save writes (no fsync: thousands of cases).
        const int fd = ::open(Path("whole.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        WriteText(b, fd);
        ::close(fd);
        return Read(Path("whole.out"));
    }

    std::string Streamed(const std::string& path, const SearchOptions& o, const StreamOptions& so,
                         std::int64_t& count) const {
        StreamInput in;
        OpenStreamInput(path, in);
        std::string out;
        count = FilterStream(
                    in.fd, in.size, o, [&](std::string_view b) { out.append(b); }, so)
                    .count;
        return out;
    }

    // The same through a pipe, whose bytes cannot be read again.
    static std::string StreamedFromPipe(const std::string& bytes, const SearchOptions& o,
                                        const StreamOptions& so, StreamResult& result) {
        std::signal(SIGPIPE, SIG_IGN); // a run that stops early closes the pipe's far end
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        std::thread feeder([&] {
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t n = ::write(fds[1], bytes.data() + at, bytes.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            ::close(fds[1]);
        });
        std::string out;
        try {
            result = FilterStream(
                fds[0], std::nullopt, o, [&](std::string_view b) { out.append(b); }, so);
        } catch (...) {
            ::close(fds[0]);
            feeder.join();
            throw;
        }
        ::close(fds[0]);
        feeder.join();
        return out;
    }

    testing::TempDir dir_;
};

std::string Utf16Bytes(std::u16string_view units, bool bigEndian) {
    std::string s;
    for (char16_t u : units) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        s += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return s;
}

// Files in all four encodings, with every kind of line end, NUL, malformed bytes, lone
// surrogates and odd last bytes, cut into pieces of a few bytes so that lines, CR LF pairs and
// characters meet the piece boundaries everywhere.
TEST_F(TextStreamTest, AgreesWithLoadFilterAndSave) {
    std::mt19937 rng(20261217);
    for (int round = 0; round < 1000; ++round) {
        const int encoding = static_cast<int>(rng() % 4);
        std::string file;
        if (encoding < 2) {
            if (encoding == 1) file = "\xEF\xBB\xBF";
            file += generated::Bytes(rng, 40);
        } else {
            const bool be = encoding == 3;
            file = be ? "\xFE\xFF" : "\xFF\xFE";
            file += Utf16Bytes(generated::Units(rng, 40), be);
            if (rng() % 4 == 0) file += 'z'; // an odd last byte
        }
        const std::string path = Write("in", file);
        const SearchOptions o = generated::Options(rng);
        StreamOptions so;
        so.pieceBytes = 1 + rng() % 24;
        so.workers = 1 + rng() % 3;
        so.countOnly = rng() % 8 == 0;

        std::int64_t expectedCount = 0, count = -1;
        const std::string expected = WholeText(path, o, expectedCount);
        const std::string got = Streamed(path, o, so, count);
        ASSERT_EQ(count, expectedCount) << "round " << round;
        ASSERT_EQ(got, so.countOnly ? std::string() : expected) << "round " << round;
    }
}

TEST_F(TextStreamTest, LargeInputStreamsInManyPieces) {
    std::string text;
    for (int k = 0; k < 200000; ++k)
        text += (k % 3 ? "line " : "drop ") + std::to_string(k) + (k % 7 ? "\r\n" : "\n");
    const std::string path = Write("big", text);
    SearchOptions o;
    o.FirstWord = u"DROP";
    std::int64_t expectedCount = 0, count = 0;
    const std::string expected = WholeText(path, o, expectedCount);
    StreamOptions so;
    so.pieceBytes = 4096;
    EXPECT_EQ(Streamed(path, o, so, count), expected);
    EXPECT_EQ(count, expectedCount);
    o.ReverseDelete = true;
    EXPECT_EQ(Streamed(path, o, so, count), WholeText(path, o, expectedCount));
    EXPECT_EQ(count, expectedCount);
}

// A line far longer than a piece, in every encoding and with every line end: the search for
// the places where pieces may end looks at each byte about once, not again at every read as
// the piece grows (which made the time grow with the square of the line's length).
TEST_F(TextStreamTest, LongLinesAreSearchedForTheirEndOnce) {
    const std::string line(std::size_t(1) << 17, 'x');
    const std::string wide = Utf16Bytes(std::u16string(std::size_t(1) << 16, u'x'), false);
    const std::pair<const char*, std::string> cases[] = {
        {"alone, no line end", line},
        {"between short lines", "a\n" + line + "\r\nb\n"},
        {"lone CR", line + "\r" + line},
        {"UTF-8 signature, lone LF", "\xEF\xBB\xBF" + line + "\n"},
        {"UTF-16, CR LF", "\xFF\xFE" + wide + Utf16Bytes(u"\r\nb", false)},
        {"UTF-16, lone CR, odd last byte", "\xFF\xFE" + wide + Utf16Bytes(u"\r", false) + "z"},
    };
    SearchOptions o;
    o.FirstWord = u"b";
    for (const auto& [name, file] : cases) {
        const std::string path = Write("in", file);
        StreamOptions so;
        so.pieceBytes = 64;
        StreamResult r;
        std::string out;
        StreamInput in;
        OpenStreamInput(path, in);
        r = FilterStream(
            in.fd, in.size, o, [&](std::string_view b) { out.append(b); }, so);
        std::int64_t expectedCount = 0;
        EXPECT_EQ(out, WholeText(path, o, expectedCount)) << name;
        EXPECT_EQ(r.count, expectedCount) << name;
        EXPECT_LE(r.cutSearchBytes, 2 * file.size()) << name;
    }
}

TEST_F(TextStreamTest, ReadFailuresAreReadErrors) {
    const std::string path = Write("in", "a\r\nb\r\n");
    SearchOptions o;
    o.FirstWord = u"a";
    const auto run = [&](int fd, std::optional<std::uint64_t> size) {
        try {
            FilterStream(fd, size, o, [](std::string_view) {});
        } catch (const EReadError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // A regular file that is shorter than its size at the open shrank while it was read.
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_EQ(run(fd, 7), "Stream read error");
    ::close(fd);
    fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_EQ(run(fd, 6), "no error");
    ::close(fd);
    // A descriptor that cannot be read.
    fd = ::open(path.c_str(), O_WRONLY);
    EXPECT_EQ(run(fd, std::nullopt), "Stream read error");
    ::close(fd);
}

TEST_F(TextStreamTest, WriteErrorsStopTheRun) {
    std::string text;
    for (int k = 0; k < 10000; ++k)
        text += "line\r\n";
    const std::string path = Write("in", text);
    StreamInput in;
    OpenStreamInput(path, in);
    SearchOptions o;
    o.FirstWord = u"x";
    StreamOptions so;
    so.pieceBytes = 64;
    int writes = 0;
    EXPECT_THROW(FilterStream(
                     in.fd, in.size, o,
                     [&](std::string_view) {
                         if (++writes == 3) throw EWriteError();
                     },
                     so),
                 EWriteError);
}

TEST_F(TextStreamTest, SavingStreamsReplaceOrLeaveNothing) {
    SearchOptions o;
    o.FirstWord = u"b";
    const auto filterInto = [&](const std::string& input, const std::string& output) {
        StreamInput in;
        OpenStreamInput(input, in);
        SaveStreamToFile(output, [&](const StreamWrite& w) { FilterStream(in.fd, in.size, o, w); });
    };
    // The input's own path: read to the end before the rename.
    const std::string self = Write("self", "a\nb\nc\n");
    filterInto(self, self);
    EXPECT_EQ(Read(self), "a\r\nc\r\n");

    // A file with a second hard link is written in place, also when it is the input.
    const std::string linked = Write("linked", "a\nb\n");
    fs::create_hard_link(linked, Path("second"));
    filterInto(linked, linked);
    EXPECT_EQ(Read(Path("second")), "a\r\n");

    // A pipe gets the output as it is made.
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    std::string piped;
    std::thread reader([&] {
        std::ifstream in(Path("fifo"), std::ios::binary);
        piped.assign(std::istreambuf_iterator<char>(in), {});
    });
    filterInto(Write("for-pipe", "a\nb\nc"), Path("fifo"));
    reader.join();
    EXPECT_EQ(piped, "a\r\nc");

    // A failing run leaves no output file and no temporary file.
    const auto failing = [](const StreamWrite& w) {
        w("part");
        throw EReadError();
    };
    const auto before = dir_.Entries();
    EXPECT_THROW(SaveStreamToFile(Path("new"), failing), EReadError);
    EXPECT_FALSE(fs::exists(Path("new")));
    EXPECT_EQ(dir_.Entries(), before);

    // A link to a missing file creates the file through the link; a failed run removes it again.
    fs::create_symlink(Path("made"), Path("dangling"));
    EXPECT_THROW(SaveStreamToFile(Path("dangling"), failing), EReadError);
    EXPECT_FALSE(fs::exists(Path("made")));
    SaveStreamToFile(Path("dangling"), [](const StreamWrite& w) { w("whole"); });
    EXPECT_EQ(Read(Path("made")), "whole");
    EXPECT_TRUE(fs::is_symlink(Path("dangling")));

    // Opening failures read as a load's.
    StreamInput in;
    try {
        OpenStreamInput(Path("missing"), in);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file \"" + Path("missing") + "\". No such file or directory");
    }
}

} // namespace
} // namespace culvane
