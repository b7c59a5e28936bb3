// The streaming filter against a load, the filter pass and a save of the whole text.
#include "textfile/stream/TextStream.h"

#include "base/Exceptions.h"
#include "base/Utf.h"
#include "filter/FilterPass.h"
#include "filter/tests/GeneratedCases.h"
#include "testsupport/FileBytes.h"
#include "testsupport/SystemCallsStandIn.h"
#include "testsupport/TempDir.h"
#include "textfile/format/Encodings.h"
#include "textfile/memory/TextFile.h"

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

// A short file in one of the four encodings (0 default, 1 UTF-8, 2 and 3 UTF-16 LE and BE),
// its signature first; UTF-16 now and then with an odd last byte when oddByte.
std::string DrawnFile(std::mt19937& rng, bool oddByte, int* drawnEncoding = nullptr) {
    const int encoding = static_cast<int>(rng() % 4);
    if (drawnEncoding) *drawnEncoding = encoding;
    std::string file;
    if (encoding < 2) {
        if (encoding == 1) file = "\xEF\xBB\xBF";
        file += generated::Bytes(rng, 40);
    } else {
        const bool be = encoding == 3;
        file = be ? "\xFE\xFF" : "\xFF\xFE";
        file += Utf16Bytes(generated::Units(rng, 40), be);
        if (oddByte && rng() % 4 == 0) file += 'z'; // an odd last byte
    }
    return file;
}

// Pieces of a few bytes, one to three workers, now and then only a count.
StreamOptions DrawnStreamOptions(std::mt19937& rng) {
    StreamOptions so;
    so.pieceBytes = 1 + rng() % 24;
    so.workers = 1 + rng() % 3;
    so.countOnly = rng() % 8 == 0;
    return so;
}

// Files in all four encodings, with every kind of line end, NUL, malformed bytes, lone
// surrogates and odd last bytes, cut into pieces of a few bytes so that lines, CR LF pairs and
// characters meet the piece boundaries everywhere.
TEST_F(TextStreamTest, AgreesWithLoadFilterAndSave) {
    std::mt19937 rng(20261217);
    for (int round = 0; round < 1000; ++round) {
        const std::string file = DrawnFile(rng, true);
        const std::string path = Write("in", file);
        const SearchOptions o = generated::Options(rng);
        StreamOptions so = DrawnStreamOptions(rng);

        std::int64_t expectedCount = 0, count = -1;
        const std::string expected = WholeText(path, o, expectedCount);
        const std::string got = Streamed(path, o, so, count);
        ASSERT_EQ(count, expectedCount) << "round " << round;
        ASSERT_EQ(got, so.countOnly ? std::string() : expected) << "round " << round;
    }
}

// The pieces a count tells of lie end to end from the signature on, each piece's count is that
// of its bytes filtered alone, and they add up to the run's count: the grain a map of where the
// matches lie is drawn at. Long lines (a limit of a few bytes) are pieces of their own.
TEST_F(TextStreamTest, TheCountedPiecesTellWhereTheMatchesLie) {
    std::mt19937 rng(20261218);
    for (int round = 0; round < 400; ++round) {
        int encoding = 0;
        const std::string file = DrawnFile(rng, false, &encoding);
        const std::string path = Write("in", file);
        const SearchOptions o = generated::Options(rng);
        StreamOptions so = DrawnStreamOptions(rng);
        so.countOnly = true;
        if (rng() % 3 == 0) so.longLineBytes = 1 + rng() % 20;
        struct Piece {
            std::uint64_t begin, bytes;
            std::int64_t count;
        };
        std::vector<Piece> pieces;
        so.counted = [&](std::uint64_t begin, std::uint64_t bytes, std::int64_t count) {
            pieces.push_back({begin, bytes, count});
        };
        StreamInput in;
        OpenStreamInput(path, in);
        const StreamResult run = FilterStream(
            in.fd, in.size, o, [](std::string_view) {}, so);

        std::uint64_t at = encoding == 0 ? 0 : encoding == 1 ? 3 : 2;
        std::int64_t total = 0;
        for (const Piece& piece : pieces) {
            ASSERT_EQ(piece.begin, at) << "round " << round;
            StreamOptions alone;
            alone.countOnly = true;
            alone.encoding = run.encoding;
            alone.knownSignatureBytes = 0;
            const std::string piecePath = Write("piece", file.substr(piece.begin, piece.bytes));
            StreamInput pieceIn;
            OpenStreamInput(piecePath, pieceIn);
            ASSERT_EQ(FilterStream(
                          pieceIn.fd, pieceIn.size, o, [](std::string_view) {}, alone)
                          .count,
                      piece.count)
                << "round " << round << " piece at " << piece.begin;
            at += piece.bytes;
            total += piece.count;
        }
        EXPECT_EQ(at, file.size()) << "round " << round;
        EXPECT_EQ(total, run.count) << "round " << round;
    }
}

// A file in one of the four encodings whose lines pass a long-line limit of a few bytes in
// every place: alone, first, last, between short lines, ended by CR, LF, CR LF, LF CR or the
// input, after blanks (for the start word), with the words anywhere in them.
std::string LinesOfEveryLength(std::mt19937& rng) {
    const int encoding = static_cast<int>(rng() % 4);
    const bool utf16 = encoding >= 2, be = encoding == 3;
    std::string file = encoding == 1 ? "\xEF\xBB\xBF" : utf16 ? be ? "\xFE\xFF" : "\xFF\xFE" : "";
    const auto text = [&](unsigned pieces) {
        return utf16 ? Utf16Bytes(generated::Units(rng, pieces), be)
                     : generated::Bytes(rng, pieces);
    };
    const auto lineText = [&](unsigned pieces) {
        return utf16 ? Utf16Bytes(generated::WithoutLineEnds(generated::Units(rng, pieces)), be)
                     : generated::WithoutLineEnds(generated::Bytes(rng, pieces));
    };
    static constexpr std::u16string_view kEnds[] = {u"\r\n", u"\n", u"\r", u"\n\r", u""};
    for (int parts = 1 + static_cast<int>(rng() % 4); parts > 0; --parts) {
        if (rng() % 3 == 0) {
            file += text(6); // short lines
            continue;
        }
        std::string line;
        if (rng() % 3 == 0)
            line += utf16 ? Utf16Bytes(std::u16string(rng() % 40, u' '), be)
                          : std::string(rng() % 40, ' ');
        for (int k = 2 + static_cast<int>(rng() % 8); k > 0; --k)
            line += lineText(12);
        file += line;
        const std::u16string_view end = kEnds[rng() % std::size(kEnds)];
        file += utf16 ? Utf16Bytes(end, be) : EncodeUtf8(end);
    }
    if (utf16 && rng() % 4 == 0) file += 'z'; // an odd last byte
    return file;
}

// Texts whose lines pass the long-line limit (LinesOfEveryLength), so that they meet the
// reads' seams everywhere. Read from a file, which is read again where the line began, and from
// a pipe, whose long lines are spilled, each gives what a load, the pass and a save give.
TEST_F(TextStreamTest, LongLinesAgreeWithLoadFilterAndSave) {
    std::mt19937 rng(20261216);
    for (int round = 0; round < 1500; ++round) {
        const std::string file = LinesOfEveryLength(rng);
        const std::string path = Write("in", file);
        const SearchOptions o = generated::Options(rng);
        StreamOptions so = DrawnStreamOptions(rng);
        so.longLineBytes = rng() % 40;

        std::int64_t expectedCount = 0, count = -1;
        const std::string whole = WholeText(path, o, expectedCount);
        const std::string expected = so.countOnly ? std::string() : whole;
        const std::string got = Streamed(path, o, so, count);
        ASSERT_EQ(count, expectedCount) << "round " << round;
        ASSERT_EQ(got, expected) << "round " << round;
        StreamResult piped;
        ASSERT_EQ(StreamedFromPipe(file, o, so, piped), expected) << "round " << round;
        ASSERT_EQ(piped.count, expectedCount) << "round " << round;
        ASSERT_LE(piped.largestPiece,
                  so.longLineBytes + 2 * std::max<std::size_t>(so.pieceBytes, 16))
            << "round " << round;
    }
}

// Reverse mode keeps its lines within a memory budget of a few bytes: a file's as their
// places, read again by position at the end, a pipe's as their bytes, moved on to an unnamed
// file. Over texts of every encoding, line end and length (short lines, lines across piece
// ends, long lines, odd last bytes), the output is still what a load, the pass and a save give.
TEST_F(TextStreamTest, ReverseKeepsItsLinesWithinItsMemory) {
    std::mt19937 rng(20261218);
    for (int round = 0; round < 1500; ++round) {
        const std::string file = LinesOfEveryLength(rng);
        const std::string path = Write("in", file);
        SearchOptions o = generated::Options(rng);
        o.ReverseDelete = true;
        StreamOptions so = DrawnStreamOptions(rng);
        so.countOnly = false;
        so.longLineBytes = 1 + rng() % 40;
        so.keptMemoryBytes = rng() % 64;

        std::int64_t expectedCount = 0, count = -1;
        const std::string expected = WholeText(path, o, expectedCount);
        StreamResult r;
        {
            StreamInput in;
            OpenStreamInput(path, in);
            std::string out;
            r = FilterStream(
                in.fd, in.size, o, [&](std::string_view b) { out.append(b); }, so);
            count = r.count;
            ASSERT_EQ(out, expected) << "round " << round;
        }
        ASSERT_EQ(count, expectedCount) << "round " << round;
        const std::size_t budget = std::max<std::size_t>(so.keptMemoryBytes, 24);
        ASSERT_LE(r.largestKeptHeld, budget) << "round " << round;
        ASSERT_EQ(StreamedFromPipe(file, o, so, r), expected) << "round " << round;
        ASSERT_EQ(r.count, expectedCount) << "round " << round;
        ASSERT_LE(r.largestKeptHeld, budget) << "round " << round;
    }
}

// The kept lines of a file are read again from it, written last first with their line ends as
// a save writes them, whatever their encoding and line ends, also with LF line ends: only their
// places wait on disk, a few bytes for each run of kept lines, while a pipe's kept lines wait
// there as their bytes.
TEST_F(TextStreamTest, ReverseWritesAFilesKeptLinesBackByTheirPlaces) {
    std::string many;
    for (int k = 0; k < 3000; ++k)
        many += "keep " + std::to_string(k) + (k % 5 ? "\n" : "\r\n");
    const std::string wide(300, 'k');
    const std::pair<const char*, std::string> cases[] = {
        {"every line kept", many},
        {"LF, no final line end", "k1\nx\nk2\nxx\nk3"},
        {"CR LF, CR and LF mixed", "k1\r\nk2\rx\nk3\n\rk4\r\r\nx k\r"},
        {"UTF-8 signature", "\xEF\xBB\xBFk\xC3\xA9\nx\r\nk\xFF\rk"},
        {"UTF-16 LE", "\xFF\xFE" + Utf16Bytes(u"k1\r\nx\rk\u0a0d\nk\xDC82\r\nk3", false)},
        {"UTF-16 BE, odd last byte", "\xFE\xFF" + Utf16Bytes(u"k1\nx\r\nk\u0d0a\rk3", true) + "z"},
        {"lines across piece ends and long lines",
         "k" + std::string(40, 'a') + "\nx" + wide + "\r\n" + wide + "\rk\n" + wide},
        {"lines that are only the word, blank lines between", "k\n\nk\r\n\r\n \nk"},
        {"nothing kept", "a\nb\r\n"},
    };
    SearchOptions o;
    o.FirstWord = u"k";
    o.ReverseDelete = true;
    for (const auto& [name, file] : cases) {
        const std::string path = Write("in", file);
        std::int64_t expectedCount = 0;
        const std::string whole = WholeText(path, o, expectedCount);
        for (const auto& [piece, ends] :
             {std::pair(16, LineEnds::CrLf), std::pair(16, LineEnds::Lf),
              std::pair(4096, LineEnds::CrLf)}) {
            StreamOptions so;
            so.pieceBytes = piece;
            so.longLineBytes = 256;
            so.lineEnds = ends;
            std::int64_t count = 0;
            const std::string inMemory = Streamed(path, o, so, count); // budget not reached
            if (ends == LineEnds::CrLf) {
                EXPECT_EQ(inMemory, whole) << name;
            }
            so.keptMemoryBytes = 48;
            StreamInput in;
            OpenStreamInput(path, in);
            std::string out;
            const StreamResult r = FilterStream(
                in.fd, in.size, o, [&](std::string_view b) { out.append(b); }, so);
            EXPECT_EQ(out, inMemory) << name;
            EXPECT_EQ(r.count, expectedCount) << name;
            EXPECT_LE(r.largestKeptHeld, 48u) << name;
            StreamResult piped;
            EXPECT_EQ(StreamedFromPipe(file, o, so, piped), inMemory) << name;
            EXPECT_LE(piped.largestKeptHeld, 48u) << name;
            if (name == std::string("every line kept") && piece == 4096) {
                // A place for every run of kept lines, one run a piece: far less than the lines.
                EXPECT_GT(r.keptSpilledBytes, 0u);
                EXPECT_LT(r.keptSpilledBytes, out.size() / 4);
                EXPECT_GE(piped.keptSpilledBytes, out.size());
            }
        }
    }
}

// Reverse mode writes its lines only once the input is read: the progress is told again while
// they are written, so that a stop (the view's) need not wait for the last of them.
TEST_F(TextStreamTest, ReverseCanStopWhileItWritesItsLines) {
    std::string text;
    while (text.size() < (std::size_t(3) << 20))
        text += "keep " + std::to_string(text.size()) + "\n";
    const std::string path = Write("in", text);
    SearchOptions o;
    o.FirstWord = u"keep";
    o.ReverseDelete = true;
    struct Stop {};
    StreamOptions so;
    std::uint64_t written = 0;
    so.progress = [&](std::uint64_t done) {
        if (done == text.size() && written > 0) throw Stop{};
    };
    StreamInput in;
    OpenStreamInput(path, in);
    EXPECT_THROW(FilterStream(
                     in.fd, in.size, o, [&](std::string_view b) { written += b.size(); }, so),
                 Stop);
    EXPECT_LT(written, text.size());
}

// When no temporary place takes what reverse mode keeps, the run fails saying where it looked
// and how much room it needed, from a file (the places) as from a pipe (the bytes).
TEST_F(TextStreamTest, ReverseSaysWhereItFoundNoRoom) {
    std::string text;
    for (int k = 0; k < 2000; ++k)
        text += std::to_string(k) + (k % 2 ? " keep\n" : " drop\n");
    const std::string path = Write("in", text);
    SearchOptions o;
    o.FirstWord = u"keep";
    o.ReverseDelete = true;
    StreamOptions so;
    so.pieceBytes = 256;
    so.keptMemoryBytes = 100;
    const char* const before = std::getenv("TMPDIR");
    const std::string saved = before ? before : "";
    ::setenv("TMPDIR", dir_.Path().c_str(), 1);
    const auto message = [&](const std::function<void()>& run) {
        testing::SystemCallsScope calls;
        calls.write = [](int, const void*, unsigned long) -> long {
            errno = ENOSPC;
            return -1;
        };
        try {
            run();
        } catch (const EStreamError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // The message with the number of bytes it needed taken out.
    const auto form = [](const std::string& m) {
        const std::size_t least = m.find("at least ");
        if (least == std::string::npos) return m;
        const std::size_t at = least + 9;
        return m.substr(0, at) + "N" + m.substr(m.find_first_not_of("0123456789", at));
    };
    const std::string want = "Stream write error: none of \"" + dir_.Path() +
                             "\", \"/tmp\" has room for a temporary file of at least N bytes";
    std::int64_t count = 0;
    EXPECT_EQ(form(message([&] { Streamed(path, o, so, count); })), want);
    StreamResult r;
    EXPECT_EQ(form(message([&] { StreamedFromPipe(text, o, so, r); })), want);
    if (before)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_EQ(Streamed(path, o, so, count), WholeText(path, o, count)); // room again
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
// the piece grows (which made the time grow with the square of the line's length), and the
// line is never held whole, from a file or from a pipe.
TEST_F(TextStreamTest, LongLinesAreSearchedOnceAndNotHeld) {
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
        std::int64_t expectedCount = 0;
        const std::string expected = WholeText(path, o, expectedCount);
        StreamOptions so;
        so.pieceBytes = 64;
        so.longLineBytes = 4096;
        StreamResult r;
        std::string out;
        StreamInput in;
        OpenStreamInput(path, in);
        r = FilterStream(
            in.fd, in.size, o, [&](std::string_view b) { out.append(b); }, so);
        EXPECT_EQ(out, expected) << name;
        EXPECT_EQ(r.count, expectedCount) << name;
        EXPECT_LE(r.cutSearchBytes, 2 * file.size()) << name;
        EXPECT_LE(r.largestPiece, 4096u + 128u) << name;
        EXPECT_EQ(StreamedFromPipe(file, o, so, r), expected) << name;
        EXPECT_LE(r.cutSearchBytes, 2 * file.size()) << name;
        EXPECT_LE(r.largestPiece, 4096u + 128u) << name;
    }
}

// A file cut by bytes into 1 to 9 splits, each read by position: the boundaries fall between
// a CR and its LF, just after a line end, inside long lines (past the limit, set to a few
// bytes) and inside the signature. The splits' outputs joined in order (reverse mode: last
// split first, the signature still first) are the whole run's output and their counts add up
// to its count, in every encoding, with and without a signature (UTF-16 without one read by
// the given encoding, or as 8-bit text as the whole run reads it).
TEST_F(TextStreamTest, SplitsJoinToTheWholeRun) {
    std::mt19937 rng(20261218);
    for (int round = 0; round < 400; ++round) {
        const int encoding = static_cast<int>(rng() % 4);
        const bool utf16 = encoding >= 2, be = encoding == 3;
        const bool hasSignature = rng() % 3 != 0;
        std::string file = !hasSignature   ? ""
                           : encoding == 1 ? "\xEF\xBB\xBF"
                           : utf16         ? be ? "\xFE\xFF" : "\xFF\xFE"
                                           : "";
        const std::size_t signature = file.size();
        StreamOptions so = DrawnStreamOptions(rng);
        if (utf16 && !hasSignature && rng() % 2)
            so.encoding = be ? TextEncoding::BigEndianUnicode : TextEncoding::Unicode;
        static constexpr std::u16string_view kEnds[] = {u"\r\n", u"\n", u"\r", u"\n\r", u""};
        for (int parts = 1 + static_cast<int>(rng() % 5); parts > 0; --parts) {
            const unsigned pieces = rng() % 3 ? 4 : 24; // now and then a long line
            const std::u16string_view end = kEnds[rng() % std::size(kEnds)];
            file += utf16 ? Utf16Bytes(generated::Units(rng, pieces) + std::u16string(end), be)
                          : generated::Bytes(rng, pieces) + EncodeUtf8(end);
        }
        if (utf16 && rng() % 4 == 0) file += 'z'; // an odd last byte
        const std::string path = Write("in", file);
        const SearchOptions o = generated::Options(rng);
        so.longLineBytes = rng() % 2 ? rng() % 40 : std::size_t(8) << 20;

        std::int64_t wholeCount = -1;
        const std::string whole = Streamed(path, o, so, wholeCount);
        for (std::uint64_t n = 1; n <= 9; ++n) {
            std::vector<std::string> outs;
            std::int64_t total = 0;
            for (std::uint64_t k = 0; k < n; ++k) {
                StreamOptions part = so;
                part.split = StreamSplit{k, n};
                std::int64_t count = -1;
                outs.push_back(Streamed(path, o, part, count));
                total += count;
            }
            std::string joined;
            if (o.ReverseDelete && !so.countOnly) {
                joined = outs[0].substr(0, signature);
                outs[0].erase(0, signature);
                for (std::uint64_t k = n; k-- > 0;)
                    joined += outs[k];
            } else {
                for (const std::string& out : outs)
                    joined += out;
            }
            ASSERT_EQ(joined, whole) << "round " << round << ", " << n << " splits";
            ASSERT_EQ(total, wholeCount) << "round " << round << ", " << n << " splits";
        }
    }
}

// A follower's ranges: a file cut after the last line end its bytes so far hold (as a growing
// file is, each time more has arrived) and filtered range by range, the encoding told once,
// writes, joined, what one run over the file writes; only the range at 0 writes the signature.
// The ranges take their buffers from those the ranges before gave back, of every file before.
TEST_F(TextStreamTest, RangesCutAtLineEndsJoinToTheWholeRun) {
    std::mt19937 rng(20261217);
    const std::shared_ptr<StreamBuffers> buffers = MakeStreamBuffers();
    for (int round = 0; round < 300; ++round) {
        const int encoding = static_cast<int>(rng() % 4);
        const bool utf16 = encoding >= 2, be = encoding == 3;
        std::string file = rng() % 3 == 0  ? ""
                           : encoding == 1 ? "\xEF\xBB\xBF"
                           : utf16         ? be ? "\xFE\xFF" : "\xFF\xFE"
                                           : "";
        StreamOptions so = DrawnStreamOptions(rng);
        if (utf16 && file.empty())
            so.encoding = be ? TextEncoding::BigEndianUnicode : TextEncoding::Unicode;
        static constexpr std::u16string_view kEnds[] = {u"\r\n", u"\n", u"\r", u""};
        for (int parts = 1 + static_cast<int>(rng() % 6); parts > 0; --parts) {
            const std::u16string_view end = kEnds[rng() % std::size(kEnds)];
            file += utf16 ? Utf16Bytes(generated::Units(rng, 4) + std::u16string(end), be)
                          : generated::Bytes(rng, 4) + EncodeUtf8(end);
        }
        const std::string path = Write("in", file);
        SearchOptions o = generated::Options(rng);
        o.ReverseDelete = false; // a follower never reaches the end reverse mode needs
        so.longLineBytes = rng() % 2 ? rng() % 40 : std::size_t(8) << 20;
        std::int64_t wholeCount = -1;
        const std::string whole = Streamed(path, o, so, wholeCount);

        StreamInput in;
        OpenStreamInput(path, in);
        TextSource text = TextSource::Borrowed(in.fd, in.size);
        const TextEncoding e = text.TellEncodingAtStart(so.encoding);
        const std::size_t unit = FormOf(e).UnitBytes();
        std::string joined;
        std::int64_t total = 0;
        std::uint64_t at = 0;
        const auto filter = [&](std::uint64_t end) {
            StreamOptions part = so;
            part.range = StreamRange{at, end};
            part.encoding = e;
            part.knownSignatureBytes = text.SignatureBytes();
            part.buffers = buffers;
            total += FilterStream(
                         in.fd, end, o, [&](std::string_view b) { joined.append(b); }, part)
                         .count;
            at = end;
        };
        // The file as it grows: a few bytes more each time, whole units of UTF-16.
        for (std::uint64_t grown = text.SignatureBytes(); grown < file.size();) {
            grown = std::min<std::uint64_t>(file.size(), grown + unit * (1 + rng() % 12));
            const std::uint64_t from = std::max<std::uint64_t>(at, text.SignatureBytes());
            const std::size_t cut = PieceEnd(std::string_view(file).substr(from, grown - from), e,
                                             PieceEnding::WholeLines);
            if (cut != std::string_view::npos && cut > 0) filter(from + cut);
        }
        filter(file.size()); // the end: the last line, complete or not
        ASSERT_EQ(joined, whole) << "round " << round;
        ASSERT_EQ(total, wholeCount) << "round " << round;
    }
}

// A split needs the input's size: standard input or a pipe is refused before anything is read.
TEST_F(TextStreamTest, SplitsNeedARegularFile) {
    StreamOptions so;
    so.split = StreamSplit{0, 2};
    SearchOptions o;
    o.FirstWord = u"a";
    EXPECT_THROW(FilterStream(
                     0, std::nullopt, o, [](std::string_view) {}, so),
                 EInvalidOperation);
    const std::string path = Write("in", "a\n");
    StreamInput in;
    OpenStreamInput(path, in);
    so.split = StreamSplit{2, 2};
    EXPECT_THROW(FilterStream(
                     in.fd, in.size, o, [](std::string_view) {}, so),
                 EInvalidOperation);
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

// A short line and one past the long-line limit of small pieces, searched for a word that
// neither holds.
struct LongLineRun {
    SearchOptions o;
    StreamOptions so;
    std::string line = "short\n" + std::string(100000, 'x') + "\r\nlast";
    LongLineRun() {
        o.FirstWord = u"zz";
        so.pieceBytes = 4096;
        so.longLineBytes = 8192;
    }
};

// A long line ends the run as a short one does when something fails: the output cannot be
// written (while the line comes from an endless pipe, which the reader must stop reading), its
// spilled bytes cannot be written, a read fails in its middle, or the file it is read again
// from has shrunk. The right error comes out and every thread has ended.
TEST_F(TextStreamTest, FailuresInALongLineEndTheRun) {
    const LongLineRun run;
    const SearchOptions& o = run.o;
    const StreamOptions& so = run.so;
    const std::string& line = run.line;
    const auto message = [&](const std::function<void()>& run) {
        try {
            run();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };

    // The output fails at its first write, the reader being in an endless line.
    {
        std::signal(SIGPIPE, SIG_IGN);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::thread feeder([&] {
            const std::string chunk(65536, 'x');
            if (::write(fds[1], "short\n", 6) == 6)
                while (::write(fds[1], chunk.data(), chunk.size()) > 0) {
                }
            ::close(fds[1]);
        });
        EXPECT_EQ(message([&] {
                      FilterStream(
                          fds[0], std::nullopt, o, [](std::string_view) { throw EWriteError(); },
                          so);
                  }),
                  "Stream write error");
        ::close(fds[0]); // the feeder's next write fails
        feeder.join();
    }

    // The spilled bytes of a line from a pipe cannot be written (a full disk).
    {
        testing::SystemCallsScope calls;
        calls.write = [](int, const void*, unsigned long) -> long {
            errno = ENOSPC;
            return -1;
        };
        StreamResult r;
        const std::string failed = message([&] { StreamedFromPipe(line, o, so, r); });
        EXPECT_TRUE(failed.starts_with("Stream write error: ")) << failed;
        EXPECT_NE(failed.find(" room for a temporary file of at least "), std::string::npos)
            << failed;
    }

    // A read fails in the middle of the line.
    {
        testing::SystemCallsScope calls;
        static int reads;
        reads = 0;
        calls.read = [](int fd, void* data, unsigned long size) -> long {
            if (++reads == 10) {
                errno = EIO;
                return -1;
            }
            return ::read(fd, data, size);
        };
        std::int64_t count = 0;
        EXPECT_EQ(message([&] { Streamed(Write("in", line), o, so, count); }), "Stream read error");
    }

    // The file shrinks once it has been read to its end, before its last line, a long one, is
    // read again.
    {
        const std::string last = line.substr(0, line.find('\r'));
        testing::SystemCallsScope calls;
        calls.read = [](int fd, void* data, unsigned long size) -> long {
            const long n = ::read(fd, data, size);
            if (n == 0 && ::ftruncate(fd, 10) != 0) return -1;
            return n;
        };
        const std::string path = Write("in", last);
        const int fd = ::open(path.c_str(), O_RDWR);
        EXPECT_EQ(message([&] {
                      FilterStream(
                          fd, last.size(), o, [](std::string_view) {}, so);
                  }),
                  "Stream read error");
        ::close(fd);
    }
}

namespace {

// The folder whose files take no more bytes once they hold some (a place that fills up).
std::string fullPlace;
long NoRoomInFullPlace(int fd, const void* data, unsigned long size) {
    char path[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    struct stat st {};
    if (n > 0 && std::string_view(path, static_cast<std::size_t>(n)).starts_with(fullPlace + "/") &&
        ::fstat(fd, &st) == 0 && st.st_size > 0) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, data, size);
}
long NoRoomAnywhere(int fd, const void*, unsigned long) {
    struct stat st {};
    errno = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ENOSPC : EIO;
    return -1;
}

} // namespace

// The long line from a pipe spills to TMPDIR; when that fills up, what it holds moves on to
// /tmp, as a staged output does, and the run gives what it gives from a file. When no place has
// room, the message says where room was looked for and how much was needed.
TEST_F(TextStreamTest, ASpilledLineMovesOnWhenItsPlaceFillsUp) {
    const LongLineRun run;
    const SearchOptions& o = run.o;
    const StreamOptions& so = run.so;
    const std::string& line = run.line;
    std::int64_t count = 0;
    const std::string expected = Streamed(Write("in", line), o, so, count);
    fullPlace = Path("full");
    fs::create_directory(fullPlace);
    const char* const tmp = std::getenv("TMPDIR");
    const std::string oldTmp = tmp ? tmp : "";
    ::setenv("TMPDIR", fullPlace.c_str(), 1);
    const auto piped = [&](decltype(testing::SystemCalls::write) write) {
        testing::SystemCallsScope calls;
        calls.write = write;
        StreamResult r;
        try {
            return StreamedFromPipe(line, o, so, r);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    };
    const std::string movedOn = piped(&NoRoomInFullPlace);
    const std::string failed = piped(&NoRoomAnywhere);
    tmp ? ::setenv("TMPDIR", oldTmp.c_str(), 1) : ::unsetenv("TMPDIR");

    EXPECT_TRUE(movedOn == expected) << movedOn.substr(0, 100);
    const std::string start = "Stream write error: none of \"" + fullPlace +
                              "\", \"/tmp\" has room for a temporary file of at least ";
    const std::string end = " bytes";
    EXPECT_TRUE(failed.starts_with(start) && failed.ends_with(end)) << failed;
    const std::string room = failed.substr(start.size(), failed.size() - start.size() - end.size());
    EXPECT_GT(std::stoul(room), 0u) << failed;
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
