// The text shown by position against the whole text loaded into a line buffer: every line,
// selections copied from it, lines cut for showing, and a file that changes under it.
#include "textfile/view/FileLines.h"

#include "base/Utf.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempDir.h"
#include "textfile/format/Encodings.h"
#include "textfile/memory/TextFile.h"
#include "textfile/tests/WholeShownLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <initializer_list>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace culvane {
namespace {

using testing::TempDir;
using testing::WriteBytes;

constexpr std::size_t kShown = LineSource::kShownUnits;
constexpr std::size_t kBlock = FileLines::kBlockBytes;
constexpr std::size_t kWhole = std::size_t(-1);

// The file opened as the view opens it: encoding from its signature, size at the open.
std::unique_ptr<FileLines> Open(const std::string& path, unsigned threads,
                                std::optional<std::uint64_t> size = std::nullopt,
                                TextEnd end = TextEnd::Fixed) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_GE(fd.Get(), 0);
    char head[3] = {};
    const ssize_t got = ::pread(fd.Get(), head, sizeof head, 0);
    struct stat st {};
    EXPECT_EQ(::fstat(fd.Get(), &st), 0);
    std::size_t signature = 0;
    const TextEncoding e = DetectEncoding(
        std::string_view(head, static_cast<std::size_t>(std::max<ssize_t>(got, 0))), signature);
    return std::make_unique<FileLines>(std::move(fd), e, signature,
                                       size.value_or(static_cast<std::uint64_t>(st.st_size)),
                                       threads, end);
}

// Every line of the file as the pane shows it, whole, from a load of the whole text.
std::vector<std::u16string> Reference(const std::string& path) {
    return testing::WholeShownLines(path);
}

bool IsHigh(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}

// The length a whole line is shown with.
std::size_t ShownLength(const std::u16string& line) {
    if (line.size() <= kShown) return line.size();
    return IsHigh(line[kShown - 1]) && line[kShown] >= 0xDC00 && line[kShown] <= 0xDFFF ? kShown - 1
                                                                                        : kShown;
}

// The selection as the view's copy takes it from the whole lines.
std::u16string Selection(const std::vector<std::u16string>& lines, TextPlace from, TextPlace to) {
    if (to < from) std::swap(from, to);
    std::u16string out;
    for (std::uint64_t i = from.line; i <= to.line; ++i) {
        const std::u16string& line = lines[i];
        std::size_t end = line.size();
        if (i == to.line && !(line.size() > kShown && to.column >= ShownLength(line)))
            end = std::min(end, to.column);
        const std::size_t begin = i == from.line ? std::min(from.column, line.size()) : 0;
        if (end > begin) out += line.substr(begin, end - begin);
        if (i != to.line) out += u"\r\n";
    }
    return out;
}

void ExpectShown(const std::vector<std::u16string>& reference, std::uint64_t first,
                 const std::vector<ShownLine>& shown) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const std::u16string& whole = reference[first + i];
        ASSERT_EQ(shown[i].text, whole.substr(0, ShownLength(whole))) << "line " << first + i;
        ASSERT_EQ(shown[i].cut, whole.size() > kShown) << "line " << first + i;
    }
}

// The lines whose start lies within two units of a block's edge, found from the file's bytes
// by the rule that each LF and each CR not followed by LF ends a line.
std::vector<std::uint64_t> LinesAtBlockEdges(const std::string& path) {
    const std::string bytes = testing::ReadBytes(path);
    std::size_t signature = 0;
    const TextEncoding e = DetectEncoding(bytes, signature);
    const std::size_t unit = IsUtf16(e) ? 2 : 1;
    const std::size_t units = (bytes.size() - signature) / unit;
    const auto at = [&](std::size_t k) -> char16_t {
        if (k >= units) return 0;
        return unit == 1 ? static_cast<unsigned char>(bytes[signature + k])
                         : UnitAt(bytes.data() + signature, k, e == TextEncoding::BigEndianUnicode);
    };
    std::vector<std::uint64_t> lines;
    std::uint64_t line = 0;
    for (std::size_t k = 0; k < units; ++k) {
        if (at(k) != u'\n' && (at(k) != u'\r' || at(k + 1) == u'\n')) continue;
        ++line;
        const std::size_t offset = (k + 1) % (kBlock / unit);
        if (offset <= 2 || offset + 2 >= kBlock / unit) lines.push_back(line);
    }
    return lines;
}

// Compares what the view may ask of the file at path with the whole text's lines, the file
// indexed by each number of threads: the lines found through the index every time, all lines
// and selections the first time.
void ExpectSameAsWholeText(const std::string& path, std::initializer_list<unsigned> threadCounts,
                           std::uint32_t seed = 1) {
    const std::vector<std::u16string> reference = Reference(path);
    const std::uint64_t n = reference.size();
    const std::vector<std::uint64_t> edges = LinesAtBlockEdges(path);
    bool first = true;
    for (const unsigned threads : threadCounts) {
        SCOPED_TRACE(::testing::Message() << "threads " << threads);
        const std::unique_ptr<FileLines> f = Open(path, threads);
        f->WaitIndexed();
        ASSERT_TRUE(f->Complete());
        ASSERT_FALSE(f->Changed());
        ASSERT_EQ(f->LinesKnown(), n);
        // Short runs from lines spread over the text and from those at block edges, each
        // found afresh through the index.
        const std::uint64_t step = n < 300 ? 1 : n / 151;
        for (std::uint64_t line = 0; line < n; line += step)
            ExpectShown(reference, line, f->Lines(line, 2));
        for (const std::uint64_t line : edges)
            ExpectShown(reference, line, f->Lines(line, 2));
        EXPECT_TRUE(f->Lines(n, 1).empty());
        EXPECT_TRUE(f->Lines(n + 5, 10).empty());
        if (!std::exchange(first, false)) continue;

        // All lines, in batches the size of a large window.
        for (std::uint64_t line = 0; line < n; line += 5000) {
            const std::vector<ShownLine> shown = f->Lines(line, 5000);
            ASSERT_EQ(shown.size(), std::min<std::uint64_t>(5000, n - line));
            ExpectShown(reference, line, shown);
        }
        // The whole text, then selections between random places, with limits just fitting and
        // just short.
        std::u16string whole;
        for (std::uint64_t i = 0; i < n; ++i)
            whole += (i ? u"\r\n" : u"") + reference[i];
        EXPECT_EQ(f->Text({0, 0}, {n - 1, kWhole}, kWhole), whole);
        std::mt19937 rng(seed);
        for (int k = 0; k < 40; ++k) {
            const auto place = [&] {
                const std::uint64_t line = rng() % n;
                const std::size_t len = reference[line].size();
                const std::size_t column =
                    rng() % 4 == 0 ? ShownLength(reference[line]) - rng() % 2 : rng() % (len + 2);
                return TextPlace{line, column};
            };
            TextPlace from = place(), to = place();
            // Mostly a few lines apart, as a selection on the screen is.
            if (k % 4 != 0) to = TextPlace{from.line + rng() % 40, to.column};
            if (to.line >= n) to.line = n - 1;
            const std::u16string expected = Selection(reference, from, to);
            SCOPED_TRACE(::testing::Message() << "from " << from.line << ":" << from.column
                                              << " to " << to.line << ":" << to.column);
            ASSERT_EQ(f->Text(from, to, expected.size()), expected);
            if (!expected.empty()) {
                ASSERT_EQ(f->Text(from, to, expected.size() - 1), std::nullopt);
            }
        }
    }
}

std::string Utf16(std::u16string_view units, bool bigEndian, bool signature = true) {
    std::string out(
        signature ? Signature(bigEndian ? TextEncoding::BigEndianUnicode : TextEncoding::Unicode)
                  : "");
    AppendUtf16(units, out, bigEndian);
    return out;
}

struct Case {
    const char* name;
    std::string bytes;
};

// Texts in every encoding with the line ends, characters and places where a reading by
// position could go wrong.
std::vector<Case> Cases() {
    std::vector<Case> cases = {
        {"empty", ""},
        {"one line", "abc"},
        {"ends with CR LF", "abc\r\ndef\r\n"},
        {"ends with LF", "abc\n"},
        {"CR last byte", "abc\rdef\r"},
        {"only CR LF", "\r\n"},
        {"lone CR and LF", "a\rb\nc\r\r\n\n\rd\n\r\n\r"},
        {"NUL bytes", std::string("a\0b\r\0\n\0\0", 8)},
        {"malformed UTF-8",
         "a\xFF\xC3\r\nb\xE2\x82\n\xF0\x9F\x98\x80x\xED\xA0\x80y\xC0\xAF\xF4\x90\x80\x80\xE2"},
        {"UTF-8 signature", "\xEF\xBB\xBF"
                            "a\xC3\xA9\rb\n"},
        {"UTF-8 signature only", "\xEF\xBB\xBF"},
        {"UTF-16 signature only", "\xFF\xFE"},
        {"UTF-16 one odd byte", "\xFE\xFF"
                                "a"},
        {"UTF-16 LE", Utf16(u"a\r\nb\rc\nd\u00E9\U0001F600\r", false)},
        {"UTF-16 BE", Utf16(u"a\r\nb\rc\nd\u00E9\U0001F600\r", true)},
        {"UTF-16 LE lone surrogates odd byte",
         Utf16(u"\xD800x\r\n\xDC00\xDC80\n\xDBFF", false) + "\x0D"},
        {"UTF-16 BE lone surrogates odd byte", Utf16(u"\xDFFF\r\xD800\xD800\xDC00\n", true) + "z"},
    };
    // A CR LF split by a block boundary, for bytes after a signature and for UTF-16 units; and
    // a lone CR there.
    cases.push_back({"CR LF across a block", std::string(kBlock - 1, 'x') + "\r\nnext"});
    cases.push_back({"CR LF across a block after a signature",
                     "\xEF\xBB\xBF" + std::string(kBlock - 1, 'x') + "\r\nnext\r"});
    cases.push_back({"lone CR at a block end", std::string(kBlock - 1, 'x') + "\rnext\n"});
    cases.push_back({"LF at a block start", std::string(kBlock, 'x') + "\nnext"});
    cases.push_back({"UTF-16 CR LF across a block",
                     Utf16(std::u16string(kBlock / 2 - 1, u'x') + u"\r\n.", false)});
    cases.push_back({"UTF-16 BE lone CR at a block end",
                     Utf16(std::u16string(kBlock / 2 - 1, u'x') + u"\r.\r", true)});
    // Lines longer than shown: of two-byte characters; with a surrogate pair across the cut;
    // the same in UTF-16 with a lone surrogate there; one over several blocks; and a line
    // reaching exactly to the length shown.
    std::string pair = "ab\n" + std::string(kShown - 1, 'a') + "\xF0\x9F\x98\x80" + "tail\r\n";
    cases.push_back({"long lines", "first\n" +
                                       [] {
                                           std::string s;
                                           for (std::size_t i = 0; i < kShown + 10; ++i)
                                               s += "\xC3\xA9";
                                           return s;
                                       }() +
                                       "\r\nnext\n" + pair + std::string(5 * kBlock + 7, 'w') +
                                       "\rlast" + std::string(kShown, 'e') + "\n" +
                                       std::string(kShown + 1, 'f')});
    cases.push_back({"UTF-16 long lines",
                     Utf16(u"x\n" + std::u16string(kShown - 1, u'a') + u"\U0001F600b\r\n" +
                               std::u16string(kShown - 1, u'c') + u"\xD800" +
                               std::u16string(kShown, u'd') + u"\r" + std::u16string(kShown, u'e'),
                           false)});
    return cases;
}

class FileLinesTest : public ::testing::Test {
protected:
    TempDir dir_;
};

TEST_F(FileLinesTest, LinesAndSelectionsAsTheWholeTextShowsThem) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteBytes(dir_ / "text", c.bytes);
        ExpectSameAsWholeText(path, {1, 3});
    }
}

// A line's whole text, however long, comes in pieces in the pane's byte form (the shown text
// encoded again), each piece of bounded size, and stops when asked to.
TEST_F(FileLinesTest, ALinesBytesComeWholeInBoundedPieces) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteBytes(dir_ / "text", c.bytes);
        const std::vector<std::u16string> lines = Reference(path);
        const std::unique_ptr<FileLines> f = Open(path, 2);
        f->WaitIndexed();
        EXPECT_EQ(f->PaneUnits(), IsUtf16(f->Encoding()));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string whole;
            std::size_t pieces = 0, largest = 0;
            ASSERT_TRUE(f->LineBytes(i, [&](std::string_view piece) {
                whole += piece;
                largest = std::max(largest, piece.size());
                ++pieces;
                return true;
            }));
            EXPECT_EQ(whole, EncodeUtf8(lines[i])) << "line " << i;
            EXPECT_LE(largest, std::size_t(1) << 20);
            pieces = 0;
            ASSERT_TRUE(f->LineBytes(i, [&](std::string_view) { return ++pieces, false; }));
            EXPECT_EQ(pieces, 1u);
        }
        EXPECT_FALSE(f->LineBytes(lines.size(), [](std::string_view) { return true; }));
    }
    const std::string path = WriteBytes(dir_ / "cut", std::string(3 * kShown, 'a') + "\nb\n");
    const std::unique_ptr<FileLines> f = Open(path, 1);
    f->WaitIndexed();
    ASSERT_EQ(::truncate(path.c_str(), 10), 0);
    EXPECT_FALSE(f->LineBytes(0, [](std::string_view) { return true; }));
    EXPECT_TRUE(f->Changed());
}

// Random texts over the units that matter, of sizes around block multiples, so that every
// kind of line end and character falls on a block's edges.
TEST_F(FileLinesTest, RandomTextsAroundBlockEdges) {
    std::mt19937 rng(7);
    const char* const pieces[] = {"a", "\r", "\n", "\xC3\xA9", "\xFF"};
    const char16_t units[] = {u'a', u'\r', u'\n', u'\u00E9', 0xD800, 0xDC00};
    for (const std::size_t blocks : {1u, 2u, 3u}) {
        for (int delta = -1; delta <= 1; ++delta) {
            const std::size_t size = blocks * kBlock + static_cast<std::size_t>(delta + 1) - 1;
            std::string bytes = rng() % 2 ? "\xEF\xBB\xBF" : "";
            while (bytes.size() < size)
                bytes += pieces[rng() % std::size(pieces)];
            bytes.resize(size);
            SCOPED_TRACE(::testing::Message() << "bytes " << size);
            ExpectSameAsWholeText(WriteBytes(dir_ / "random", bytes),
                                  {static_cast<unsigned>(1 + rng() % 3)}, rng());

            std::u16string text;
            while (text.size() < size / 2)
                text += units[rng() % std::size(units)];
            text.resize(size / 2 - 1);
            std::string utf16 = Utf16(text, rng() % 2);
            if (delta % 2) utf16 += 'o';
            SCOPED_TRACE("UTF-16");
            ExpectSameAsWholeText(WriteBytes(dir_ / "random16", utf16),
                                  {static_cast<unsigned>(1 + rng() % 3)}, rng());
        }
    }
}

// Tiny lines over several chunks of the index, counted by one thread and by many.
TEST_F(FileLinesTest, ManyTinyLinesOverSeveralChunks) {
    std::mt19937 rng(3);
    const char* const ends[] = {"\n", "\r\n", "\r"};
    std::string bytes;
    while (bytes.size() < (std::size_t(9) << 20)) {
        bytes.append(rng() % 40, static_cast<char>('a' + rng() % 26));
        bytes += ends[rng() % 3];
    }
    // A CR LF across the boundary of the first two chunks.
    bytes.replace((std::size_t(4) << 20) - 1, 2, "\r\n");
    const std::string path = WriteBytes(dir_ / "tiny", bytes);
    ExpectSameAsWholeText(path, {2, 1, 16});
}

// A file cut after the index was built: reading it finds the change, and nothing is shown.
TEST_F(FileLinesTest, FileCutAfterIndexing) {
    std::string bytes;
    for (int i = 0; i < 400000; ++i)
        bytes += std::to_string(i) + "\n";
    const std::string path = WriteBytes(dir_ / "cut", bytes);
    const std::unique_ptr<FileLines> f = Open(path, 2);
    f->WaitIndexed();
    ASSERT_FALSE(f->Changed());
    ASSERT_EQ(f->Lines(300000, 1).at(0).text, u"300000");
    ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
    EXPECT_TRUE(f->Lines(300000, 2).empty());
    EXPECT_TRUE(f->Changed());
    EXPECT_TRUE(f->Lines(0, 2).empty());
    EXPECT_EQ(f->Text({0, 0}, {1, 0}, kWhole), std::nullopt);

    const std::unique_ptr<FileLines> g = Open(path, 2);
    g->WaitIndexed();
    ASSERT_FALSE(g->Changed());
    ASSERT_EQ(::truncate(path.c_str(), 10), 0);
    EXPECT_EQ(g->Text({0, 0}, {100, 0}, kWhole), std::nullopt);
    EXPECT_TRUE(g->Changed());
}

// A file shorter than its size at the open when the index reads it: indexing ends, and the view
// waiting for it stops waiting.
TEST_F(FileLinesTest, FileCutBeforeIndexing) {
    const std::string path = WriteBytes(dir_ / "short", std::string(100000, 'a') + "\n");
    for (unsigned threads : {1u, 4u}) {
        const std::unique_ptr<FileLines> f = Open(path, threads, std::uint64_t(20) << 20);
        f->WaitIndexed();
        EXPECT_TRUE(f->Changed());
        EXPECT_TRUE(f->Complete());
        EXPECT_TRUE(f->Lines(0, 1).empty());
    }
}

// What a copy from a line's place to the text's end holds at least is told before the index is
// done, and is never more than the copy gives; the share indexed grows to 1.
TEST_F(FileLinesTest, TheLeastACopyToTheEndHoldsIsToldBeforeTheIndexIsDone) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteBytes(dir_ / "text", c.bytes);
        const std::vector<std::u16string> lines = Reference(path);
        const std::unique_ptr<FileLines> f = Open(path, 1);
        const TextPlace first{0, 1};
        const std::uint64_t early = f->LeastUnitsToEnd(first);
        double share = f->IndexedShare();
        f->WaitIndexed();
        EXPECT_EQ(f->IndexedShare(), 1.0);
        EXPECT_LE(share, 1.0);
        EXPECT_EQ(f->LeastUnitsToEnd(first), early);
        const TextPlace end{lines.size() - 1, kWhole};
        for (std::uint64_t line = 0; line < lines.size(); ++line) {
            for (const std::size_t column : {std::size_t(0), std::size_t(2), kWhole}) {
                const TextPlace from{line, column};
                const std::size_t whole = Selection(lines, from, end).size();
                ASSERT_LE(f->LeastUnitsToEnd(from), whole) << line << ", " << column;
                if (column == 0 && whole >= 300) {
                    ASSERT_GT(f->LeastUnitsToEnd(from), 0u) << line;
                }
            }
        }
    }
    // The share grows while a larger text is indexed.
    std::string bytes;
    for (int i = 0; bytes.size() < (std::size_t(16) << 20); ++i)
        bytes += std::to_string(i) + "\n";
    const std::unique_ptr<FileLines> f = Open(WriteBytes(dir_ / "numbers", bytes), 1);
    EXPECT_GE(f->LeastUnitsToEnd({0, 0}), bytes.size() / 3);
    for (double before = 0; !f->Complete();) {
        const double share = f->IndexedShare();
        ASSERT_GE(share, before);
        ASSERT_LE(share, 1.0);
        before = share;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(f->IndexedShare(), 1.0);
}

// Lines read while the index grows are those of the whole text; a text dropped while its
// index is being built stops its threads.
TEST_F(FileLinesTest, ReadWhileIndexingAndEndedEarly) {
    std::string bytes;
    for (int i = 0; bytes.size() < (std::size_t(16) << 20); ++i)
        bytes += std::to_string(i) + (i % 3 ? "\n" : "\r\n");
    const std::string path = WriteBytes(dir_ / "numbers", bytes);
    {
        const std::unique_ptr<FileLines> f = Open(path, 2);
        std::uint64_t before = 1;
        while (!f->Complete()) {
            const std::uint64_t known = f->LinesKnown();
            ASSERT_GE(known, before);
            before = known;
            const std::vector<ShownLine> last = f->Lines(known - 1, 5);
            ASSERT_FALSE(last.empty());
            ASSERT_EQ(last[0].text, DecodeUtf8(std::to_string(known - 1)));
            ASSERT_EQ(f->Text({known - 1, 0}, {known - 1, kWhole}, 100), last[0].text);
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // as a view's timer polls
        }
        EXPECT_FALSE(f->Changed());
    }
    for (unsigned threads : {1u, 2u}) {
        const std::unique_ptr<FileLines> f = Open(path, threads);
        EXPECT_GE(f->LinesKnown(), 1u);
    }
}

// The index takes memory as indexing reaches the text, not all of it at the open: a sparse
// file of 4 TiB (an index of 512 MiB when whole) opens in an address space of a few hundred MiB
// more than the process holds. Lines around the places where the index's memory is taken in
// parts (every 256 MiB of text) are found as anywhere else.
TEST_F(FileLinesTest, TheIndexGrowsAsIndexingGoes) {
    const std::string huge = dir_ / "huge";
    {
        const FileDescriptor fd(::open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_EQ(::ftruncate(fd.Get(), off_t(4) << 40), 0);
    }
    const std::string opened = testing::InChild([&] {
        std::ifstream status("/proc/self/status");
        std::string line;
        std::uint64_t kib = 0;
        while (std::getline(status, line))
            if (line.starts_with("VmSize:")) kib = std::stoull(line.substr(7));
        const rlimit limit{(kib << 10) + (std::uint64_t(256) << 20), RLIM_INFINITY};
        if (kib == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) return std::string("no limit");
        try {
            const std::unique_ptr<FileLines> f = Open(huge, 1);
            return std::string(f->LinesKnown() >= 1 ? "opened" : "no lines");
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    });
    EXPECT_EQ(opened, "opened");
    ::unlink(huge.c_str());

    const std::uint64_t part = kBlock << 12;
    const std::uint64_t ends[] = {0,        kBlock - 1,   part - kBlock - 1, part - 2,
                                  part - 1, part,         part + 1,          part + kBlock,
                                  2 * part, 2 * part + 7, 2 * part + 70000};
    const std::string sparse = dir_ / "sparse";
    // The letters after a line end, where the next end leaves room for them.
    const auto mark = [&](std::size_t k) {
        const std::string letters = "L" + std::to_string(k);
        const bool room = k + 1 == std::size(ends) || ends[k + 1] > ends[k] + letters.size();
        return room ? letters : std::string();
    };
    {
        const FileDescriptor fd(::open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_EQ(::ftruncate(fd.Get(), static_cast<off_t>(2 * part + 100000)), 0);
        for (std::size_t k = 0; k < std::size(ends); ++k) {
            const std::string bytes = "\n" + mark(k);
            ASSERT_EQ(::pwrite(fd.Get(), bytes.data(), bytes.size(), static_cast<off_t>(ends[k])),
                      static_cast<ssize_t>(bytes.size()));
        }
    }
    for (unsigned threads : {1u, 3u}) {
        const std::unique_ptr<FileLines> f = Open(sparse, threads);
        f->WaitIndexed();
        // The same text grown to in steps, the index taking more of its parts at each.
        const std::unique_ptr<FileLines> g = Open(sparse, threads, 10, TextEnd::Open);
        for (const std::uint64_t size : {part - 3, part + kBlock + 5, 2 * part + 100000}) {
            g->Grow(size);
            g->WaitIndexed();
        }
        g->EndAt(2 * part + 100000);
        g->WaitIndexed();
        ASSERT_TRUE(g->Complete());
        ASSERT_EQ(g->LinesKnown(), f->LinesKnown());
        ASSERT_FALSE(f->Changed());
        ASSERT_EQ(f->LinesKnown(), std::size(ends) + 1);
        for (std::size_t k = 0; k < std::size(ends); ++k) {
            // A line without letters is empty: the next line end follows at once.
            const std::u16string letters = DecodeUtf8(mark(k));
            const TextPlace to{k + 1, letters.empty() ? kWhole : letters.size()};
            EXPECT_EQ(f->Text({k + 1, 0}, to, 100), letters) << "line " << k + 1;
            EXPECT_EQ(g->Text({k + 1, 0}, to, 100), letters) << "line " << k + 1;
        }
    }
}

// The whole lines of a text that may grow: those whose line end is known. A last CR may be the
// first half of a CR LF, so it ends no line yet.
std::uint64_t WholeLines(const std::string& bytes) {
    std::size_t signature = 0;
    const TextEncoding e = DetectEncoding(bytes, signature);
    const std::size_t unit = IsUtf16(e) ? 2 : 1;
    const std::size_t units = (bytes.size() - signature) / unit;
    const auto at = [&](std::size_t k) -> char16_t {
        return unit == 1 ? static_cast<unsigned char>(bytes[signature + k])
                         : UnitAt(bytes.data() + signature, k, e == TextEncoding::BigEndianUnicode);
    };
    std::uint64_t ends = 0;
    for (std::size_t k = 0; k < units; ++k)
        ends += at(k) == u'\n' || (at(k) == u'\r' && k + 1 < units && at(k + 1) != u'\n');
    return ends;
}

// Cuts bytes into pieces of the sizes given in turn.
std::vector<std::string> Cut(const std::string& bytes, std::initializer_list<std::size_t> sizes) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0, k = 0; at < bytes.size(); ++k) {
        const std::size_t n = std::min(bytes.size() - at, *(sizes.begin() + k % sizes.size()));
        pieces.push_back(bytes.substr(at, n));
        at += n;
    }
    return pieces;
}

// Texts appended in pieces: complete and partial lines, CR LF split across writes, characters
// and UTF-16 units split between them, over block edges.
struct GrowingCase {
    const char* name;
    std::vector<std::string> pieces;
};
// Once the end of a text that grew is fixed at size, it is the whole text of the file at path.
void ExpectWholeOnceEnded(FileLines& f, const std::string& path, std::uint64_t size) {
    f.EndAt(size);
    f.WaitIndexed();
    ASSERT_TRUE(f.Complete());
    const std::vector<std::u16string> reference = Reference(path);
    ASSERT_EQ(f.LinesKnown(), reference.size());
    ExpectShown(reference, 0, f.Lines(0, reference.size()));
}

std::vector<GrowingCase> GrowingCases() {
    std::string random;
    std::mt19937 rng(11);
    while (random.size() < 3 * kBlock + 100) {
        random.append(rng() % 3000, 'r');
        random += rng() % 2 ? "\r\n" : "\n";
    }
    // A CR LF split across a block's edge.
    random.replace(kBlock - 1, 2, "\r\n");
    return {
        {"complete and partial lines", {"ab\n", "cd", "ef\r\n", "g", "\n\n", "h"}},
        {"CR LF split, then lone CRs", {"a\r", "\nb\r", "\r", "\r\n", "c\r", "d"}},
        {"a last CR at the end", {"a\r", "\r"}},
        {"UTF-8 characters split", {"a\xC3", "\xA9\n\xF0\x9F", "\x98\x80\r", "\n", "\xE2\x82"}},
        {"byte by byte", Cut("ab\r\ncd\ref\ngh\n\r\r\n\xC3\xA9x\xFF\r", {1})},
        {"UTF-16 LE units split",
         Cut(Utf16(u"a\r\nb\U0001F600\rc\n\xD800\r\r\nd", false), {3, 1, 2, 5})},
        {"UTF-16 BE units split", Cut(Utf16(u"a\r\nb\U0001F600\rc\n\r\r\ne", true), {2, 3, 1})},
        {"over block edges", Cut(random, {70000, 1, 2, 65535, 40000})},
        {"a huge line", Cut(std::string(5 * kBlock + 7, 'x') + "\r\nnext\n", {50000, 7})},
        {"UTF-16 a huge line",
         Cut(Utf16(std::u16string(2 * kBlock, u'y') + u"\r\n.", false), {30001, 4096})},
    };
}

// A text that grows while it is shown: after each piece appended, the index grown to it shows
// the whole lines so far, as the whole text shows them, and nothing of a line still being
// written (a CR LF split between two pieces is one line end, a character or a UTF-16 unit split
// between them is in no line shown); once its end is fixed, it is the whole text.
TEST_F(FileLinesTest, AGrowingTextShowsItsWholeLinesOnly) {
    for (const GrowingCase& c : GrowingCases())
        for (const unsigned threads : {1u, 3u}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", threads " << threads);
            std::string bytes = c.pieces.front();
            const std::string path = WriteBytes(dir_ / "growing", bytes);
            const std::unique_ptr<FileLines> f = Open(path, threads, std::nullopt, TextEnd::Open);
            for (std::size_t k = 0;; ++k) {
                f->WaitIndexed();
                ASSERT_FALSE(f->Complete());
                const std::uint64_t whole = WholeLines(bytes);
                ASSERT_EQ(f->LinesKnown(), whole) << "after piece " << k;
                const std::vector<std::u16string> reference = Reference(path);
                const std::vector<ShownLine> shown = f->Lines(0, whole + 1);
                ASSERT_EQ(shown.size(), whole);
                ExpectShown(reference, 0, shown);
                std::u16string text;
                for (std::uint64_t i = 0; i < whole; ++i)
                    text += (i ? u"\r\n" : u"") + reference[i];
                ASSERT_EQ(f->Text({0, 0}, {whole, 0}, kWhole), text);
                if (k + 1 == c.pieces.size()) break;
                bytes += c.pieces[k + 1];
                WriteBytes(path, bytes);
                f->Grow(bytes.size());
            }
            ExpectWholeOnceEnded(*f, path, bytes.size());
        }
}

// A file shown as it stood at its open, then followed as it grows: its end opens once it is
// indexed, every line shown stays (the last one too, which may have had no line end), and the
// pieces appended show as they do on a text opened to grow.
TEST_F(FileLinesTest, AFixedEndOpensToFollowAGrowingFile) {
    for (const GrowingCase& c : GrowingCases())
        for (const unsigned threads : {1u, 3u}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", threads " << threads);
            std::string bytes = c.pieces.front();
            const std::string path = WriteBytes(dir_ / "followed", bytes);
            const std::unique_ptr<FileLines> f = Open(path, threads);
            f->WaitIndexed();
            ASSERT_TRUE(f->Complete());
            const std::uint64_t atOpen = f->LinesKnown();
            ASSERT_TRUE(f->OpenEnd());
            ASSERT_TRUE(f->OpenEnd()) << "an open end stays open";
            for (std::size_t k = 1; k < c.pieces.size(); ++k) {
                bytes += c.pieces[k];
                WriteBytes(path, bytes);
                f->Grow(bytes.size());
                f->WaitIndexed();
                ASSERT_FALSE(f->Complete());
                const std::uint64_t whole = WholeLines(bytes);
                ASSERT_EQ(f->LinesKnown(), std::max(atOpen, whole)) << "after piece " << k;
                ExpectShown(Reference(path), 0, f->Lines(0, whole));
            }
            ExpectWholeOnceEnded(*f, path, bytes.size());
        }
}

// Every unit's line is told, with the end fixed and once it is open (a shown file that may grow):
// in the whole blocks and in the units after the last of them, which while the end is open only
// the reading thread counts; a unit just after a CR, and a file grown since, among them.
TEST_F(FileLinesTest, EveryUnitsLineIsToldWithTheEndFixedOrOpen) {
    std::string bytes;
    for (int i = 0; bytes.size() < 3 * kBlock + kBlock / 2; ++i)
        bytes += "line " + std::to_string(i) + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
    const std::string path = WriteBytes(dir_ / "lines", bytes);
    const std::unique_ptr<FileLines> f = Open(path, 2);
    f->WaitIndexed();
    // The line of each unit by the rule: a CR whose next byte is an LF ends its line after it.
    const auto check = [&](const char* how) {
        SCOPED_TRACE(how);
        std::uint64_t line = 0;
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            if (at % 97 == 0 || at % kBlock < 3 || at % kBlock > kBlock - 3 ||
                at + 3 > bytes.size()) {
                ASSERT_EQ(f->LineOfUnit(at), line) << "unit " << at;
            }
            if (bytes[at] == '\n' ||
                (bytes[at] == '\r' && (at + 1 == bytes.size() || bytes[at + 1] != '\n')))
                ++line;
        }
    };
    check("the end fixed");
    ASSERT_TRUE(f->OpenEnd());
    f->WaitIndexed();
    check("the end open");
    bytes += "grown 1\ngrown 2\n";
    WriteBytes(path, bytes);
    f->Grow(bytes.size());
    f->WaitIndexed();
    check("grown");
}

// A fixed end opens only once the index is complete, and never on a file found changed.
TEST_F(FileLinesTest, AFixedEndOpensOnlyOnACompleteIndex) {
    std::string bytes;
    for (int i = 0; bytes.size() < 40 * kBlock; ++i)
        bytes += std::to_string(i) + "\n";
    const std::string path = WriteBytes(dir_ / "big", bytes);
    const std::unique_ptr<FileLines> f = Open(path, 1);
    for (;;) {
        const bool complete = f->Complete();
        if (f->OpenEnd()) break;
        ASSERT_FALSE(complete) << "a complete index opens";
    }
    EXPECT_EQ(f->LinesKnown(), WholeLines(bytes) + 1);
    const std::string cut = WriteBytes(dir_ / "cut", "a\nb\nc");
    const std::unique_ptr<FileLines> g = Open(cut, 1);
    g->WaitIndexed();
    ASSERT_EQ(::truncate(cut.c_str(), 1), 0);
    EXPECT_TRUE(g->Lines(1, 2).empty());
    ASSERT_TRUE(g->Changed());
    EXPECT_FALSE(g->OpenEnd());
}

// Lines known while a text grows faster than it is indexed never go down, and the last of them
// is always the line it is, whole.
TEST_F(FileLinesTest, LinesKnownOfAGrowingTextNeverGoDown) {
    std::string bytes;
    for (int i = 0; bytes.size() < (std::size_t(12) << 20); ++i)
        bytes += std::to_string(i) + (i % 3 ? "\n" : "\r\n");
    const std::string path = dir_ / "growing";
    WriteBytes(path, bytes.substr(0, 10));
    const std::unique_ptr<FileLines> f = Open(path, 2, std::nullopt, TextEnd::Open);
    {
        const FileDescriptor out(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        std::uint64_t before = 0;
        for (std::size_t at = 10; at < bytes.size();) {
            const std::size_t n = std::min<std::size_t>(bytes.size() - at, 300000 + at % 7);
            ASSERT_EQ(::write(out.Get(), bytes.data() + at, n), static_cast<ssize_t>(n));
            at += n;
            f->Grow(at);
            for (int look = 0; look < 3; ++look) {
                const std::uint64_t known = f->LinesKnown();
                ASSERT_GE(known, before);
                before = known;
                if (known > 0) {
                    const std::vector<ShownLine> last = f->Lines(known - 1, 5);
                    ASSERT_EQ(last.size(), 1u);
                    ASSERT_EQ(last[0].text, DecodeUtf8(std::to_string(known - 1)));
                }
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        }
    }
    f->EndAt(bytes.size());
    f->WaitIndexed();
    EXPECT_FALSE(f->Changed());
    EXPECT_EQ(f->LinesKnown(), WholeLines(bytes) + 1);
}

} // namespace
} // namespace culvane
