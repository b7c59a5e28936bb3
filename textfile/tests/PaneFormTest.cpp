// Pane-form load, pass and save against LoadFromFile, FilterPass and SaveToFile on the same
// texts, with pieces small enough that every cut rule is crossed.
#include "textfile/memory/PaneForm.h"

#include "base/Exceptions.h"
#include "base/FileDescriptor.h"
#include "base/Utf.h"
#include "filter/FilterPass.h"
#include "testsupport/ChangingFile.h"
#include "testsupport/ExpectThrow.h"
#include "testsupport/FileBytes.h"
#include "testsupport/SystemCallsStandIn.h"
#include "testsupport/TempDir.h"
#include "textfile/memory/TextFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace culvane {
namespace {

using testing::Bytes;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Pieces of a few bytes, so that cuts fall inside CR LF pairs, characters and surrogate pairs.
class PaneFormTest : public ::testing::TestWithParam<std::size_t> {
protected:
    // The pane form of the file at path; checks that the size comes first, exact for a file
    // of one piece.
    static std::string Load(const std::string& path, TextEncoding& enc) {
        std::string pane;
        std::optional<std::uint64_t> size;
        enc = LoadPaneForm(
            path,
            [&](std::uint64_t n) {
                EXPECT_FALSE(size);
                size = n;
            },
            [&](std::string_view b) {
                EXPECT_TRUE(size);
                pane.append(b);
            },
            [](auto, auto) {}, GetParam());
        EXPECT_TRUE(size);
        if (std::filesystem::file_size(path) <= GetParam()) {
            EXPECT_EQ(size, pane.size());
        }
        return pane;
    }
};

// File contents over every encoding: lone and paired line ends at every place, malformed
// bytes, NUL, surrogate pairs and lone surrogates, odd last bytes.
std::vector<std::string> Files() {
    const std::string body8 = "ab\r\ncd\ref\ngh\n\r\r\n\xC3\xA9\xF0\x9F\x98\x80x\xFF\xED\xA0\x80" +
                              std::string(1, '\0') + "A a b\r";
    return {
        "",
        "x",
        "\r",
        "\n\n",
        "\r\n",
        // Lines alike in all but their order: a reverse pass that keeps them all turns a
        // text of more than one piece, also when each piece is one line.
        "a1\na2\na3\n",
        body8,
        "\xEF\xBB\xBF" + body8,
        "\xEF\xBB",
        Bytes({0xFF, 0xFE, 'a',  0,   '\r', 0,    '\n', 0,    0x3D, 0xD8, 0x00, 0xDE, '\n',
               0,    0x00, 0xD8, 'b', 0,    0x80, 0xDC, '\r', 0,    'A',  0,    7}),
        Bytes({0xFE, 0xFF, 0, 'a', 0, '\n', 0xD8, 0x3D, 0xDE, 0x00, 0, '\r', 0, 'b', 0xDC, 0x00}),
        Bytes({0xFF, 0xFE}),
    };
}

TEST_P(PaneFormTest, LoadGivesThePaneFormOfAWholeLoad) {
    TempDir dir;
    for (const std::string& content : Files()) {
        const std::string path = WriteBytes(dir / "in.txt", content);
        LineBuffer whole;
        LoadFromFile(whole, path);
        TextEncoding enc{};
        const std::string pane = Load(path, enc);
        EXPECT_EQ(enc, whole.Encoding());
        EXPECT_EQ(pane, PaneBytes(whole.GetTextStr(), PaneUnitsMode(enc))) << content;
    }
}

TEST_P(PaneFormTest, PassAndSaveGiveWhatTheWholeTextGives) {
    TempDir dir;
    struct Case {
        const char16_t* w1;
        const char16_t* w3;
        const char16_t* replacement;
        bool reverse;
    } cases[] = {
        {u"a", u"", u"", false},   {u"a", u"", u"CRLF", false}, {u"A", u"", u"longer text", false},
        {u"a", u"", u"", true},    {u"", u"b", u"", false},     {u"\xDCFF", u"", u"", false},
        {u"zzz", u"", u"", false}, {u"", u"", u"", true},
    };
    for (const std::string& content : Files()) {
        const std::string path = WriteBytes(dir / "in.txt", content);
        for (const Case& c : cases) {
            SearchOptions o;
            o.FirstWord = c.w1;
            o.StartWord = c.w3;
            o.Replacement = c.replacement;
            o.ReverseDelete = c.reverse;
            LineBuffer whole;
            LoadFromFile(whole, path);
            const std::int64_t count = FilterPass(whole, o);
            TextEncoding enc{};
            const std::string pane = Load(path, enc);
            std::string out;
            std::optional<std::uint64_t> size;
            const PaneFilterResult r = FilterPaneForm(
                pane, PaneUnitsMode(enc), o,
                [&](std::uint64_t n) {
                    EXPECT_FALSE(size);
                    EXPECT_TRUE(out.empty());
                    size = n;
                },
                [&](std::string_view b) { out.append(b); }, [](auto, auto) {}, GetParam());
            const std::string expected = PaneBytes(whole.GetTextStr(), PaneUnitsMode(enc));
            EXPECT_EQ(r.count, count) << content;
            EXPECT_EQ(r.changed, expected != pane) << content;
            // The count alone, piece by piece in the text's order, is START's count.
            std::uint64_t at = 0;
            std::int64_t counted = 0;
            EXPECT_EQ(CountPaneForm(
                          pane, PaneUnitsMode(enc), o,
                          [&](std::uint64_t begin, std::uint64_t bytes, std::int64_t n) {
                              EXPECT_EQ(begin, at) << content;
                              at += bytes;
                              counted += n;
                          },
                          GetParam()),
                      count)
                << content;
            EXPECT_EQ(at, pane.size()) << content;
            EXPECT_EQ(counted, count) << content;
            // An unchanged text is not given again; a changed one is, after its exact size.
            if (r.changed) {
                EXPECT_EQ(out, expected) << content;
                EXPECT_EQ(size, out.size()) << content;
            } else {
                EXPECT_FALSE(size) << content;
                EXPECT_EQ(out, "") << content;
                out = pane;
            }

            SaveToFile(whole, dir / "whole.txt");
            SavePaneForm(
                dir / "pane.txt", out, enc, [](auto, auto) {}, GetParam());
            EXPECT_EQ(ReadBytes(dir / "pane.txt"), ReadBytes(dir / "whole.txt")) << content;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pieces, PaneFormTest,
                         ::testing::Values(4, 5, 7, 64, std::size_t(8) << 20));

// A file of many pieces is announced at about its pane size, never less, when its text grows or
// shrinks evenly as it becomes the pane's (lone line ends made CR LF, UTF-16 made UTF-8), also
// when its first piece is unlike the rest: the pane's room is made once, and no larger than
// needed.
TEST(PaneForm, TheLoadAnnouncesTheTextsSize) {
    TempDir dir;
    std::string lf, utf16 = "\xFF\xFE";
    for (int i = 0; i < 100000; ++i) {
        const std::string line = "line " + std::to_string(1000000 + i) + "\n";
        lf += line;
        for (char c : line)
            utf16 += std::string{c, '\0'};
    }
    // First pieces unlike the rest: blank LF lines before CR LF lines; UTF-16 characters that
    // take three bytes as UTF-8 before ones that take one.
    std::string skewed = std::string(64 << 10, '\n'), skewed16 = "\xFF\xFE";
    for (int i = 0; i < 32768; ++i)
        skewed16 += "\x42\x4E"; // U+4E42
    for (int i = 0; i < 300000; ++i) {
        const std::string line = "line " + std::to_string(1000000 + i) + "\r\n";
        skewed += line;
        for (char c : line)
            skewed16 += std::string{c, '\0'};
    }
    for (const std::string& content : {lf, utf16, skewed, skewed16}) {
        const std::string path = WriteBytes(dir / "in.txt", content);
        std::uint64_t size = 0;
        std::size_t got = 0;
        LoadPaneForm(
            path, [&](std::uint64_t n) { size = n; }, [&](std::string_view b) { got += b.size(); },
            [](auto, auto) {}, 64 << 10);
        EXPECT_GE(size, got) << content.size();
        EXPECT_LE(size, got + got / 100 + (64 << 10)) << content.size();
    }
}

TEST(PaneForm, LoadErrorsAreThoseOfALoad) {
    TempDir dir;
    const auto sized = [](std::uint64_t) {};
    const auto sink = [](std::string_view) {};
    const auto step = [](std::uint64_t, std::uint64_t) {};
    EXPECT_THROW_MESSAGE(LoadPaneForm(dir / "missing", sized, sink, step), EFOpenError,
                         "Cannot open file \"" + (dir / "missing") +
                             "\". No such file or directory");
    EXPECT_THROW_MESSAGE(LoadPaneForm("/proc/self/mem", sized, sink, step), EReadError,
                         "Stream read error");
}

TEST(PaneForm, AStoppedSaveLeavesTheTargetUntouched) {
    TempDir dir;
    const std::string target = WriteBytes(dir / "out.txt", "old");
    struct Stop {};
    EXPECT_THROW(SavePaneForm(
                     target, "new text, longer than a piece", TextEncoding::Default,
                     [](std::uint64_t done, std::uint64_t) {
                         if (done >= 8) throw Stop{};
                     },
                     4),
                 Stop);
    EXPECT_EQ(ReadBytes(target), "old");
    EXPECT_EQ(dir.Entries(), 1u); // no temporary file left behind
}

// The last step comes once the whole text is written, just before it takes the target's place
// (for a replaced target, after it is synced to disk): a stop then, such as a close while the
// text is synced, still leaves the target as it was, replaced by rename or written in place (a
// hard-linked target).
TEST(PaneForm, AStopAfterTheLastPieceLeavesTheTargetUntouched) {
    static bool synced;
    testing::SystemCallsScope calls;
    for (const bool linked : {false, true}) {
        TempDir dir;
        const std::string target = WriteBytes(dir / "out.txt", "old");
        if (linked) std::filesystem::create_hard_link(target, dir / "link");
        synced = false;
        calls.fsync = [](int fd) {
            synced = true;
            return ::fsync(fd);
        };
        int ends = 0;
        bool syncedAtStop = false;
        struct Stop {};
        EXPECT_THROW(SavePaneForm(target, "new text", TextEncoding::Default,
                                  [&](std::uint64_t done, std::uint64_t total) {
                                      if (done == total && ++ends == 2) {
                                          syncedAtStop = synced;
                                          throw Stop{};
                                      }
                                  }),
                     Stop)
            << linked;
        calls.Restore();
        EXPECT_EQ(syncedAtStop, !linked) << linked;
        EXPECT_EQ(ReadBytes(target), "old") << linked;
        EXPECT_EQ(dir.Entries(), linked ? 2u : 1u) << linked;
    }
}

TEST(PaneForm, AStepThatRaisesStopsALoad) {
    TempDir dir;
    const std::string path = WriteBytes(dir / "in.txt", std::string(100, 'x'));
    std::size_t got = 0;
    struct Stop {};
    EXPECT_THROW(LoadPaneForm(
                     path, [](std::uint64_t) {}, [&](std::string_view b) { got += b.size(); },
                     [](std::uint64_t done, std::uint64_t total) {
                         EXPECT_EQ(total, 100u);
                         if (done >= 30) throw Stop{};
                     },
                     10),
                 Stop);
    EXPECT_EQ(got, 30u);
}

// A pass ends on whatever raises in it, in either of its runs, with its threads ended (the
// sanitizer builds check that nothing is left running or leaked).
TEST(PaneForm, WhatRaisesInAPassEndsIt) {
    std::string pane;
    for (int i = 0; i < 200; ++i)
        pane += i % 3 ? "keep this\r\n" : "drop this\r\n";
    SearchOptions o;
    o.FirstWord = u"drop";
    struct Stop {};
    enum Where { kFirstRun, kSized, kSink, kSecondRun };
    for (const Where where : {kFirstRun, kSized, kSink, kSecondRun}) {
        std::uint64_t sunk = 0;
        EXPECT_THROW(FilterPaneForm(
                         pane, false, o,
                         [&](std::uint64_t) {
                             if (where == kSized) throw Stop{};
                         },
                         [&](std::string_view b) {
                             sunk += b.size();
                             if (where == kSink && sunk > 100) throw Stop{};
                         },
                         [&](std::uint64_t done, std::uint64_t total) {
                             EXPECT_EQ(total, 4 * pane.size());
                             if (where == kFirstRun && done > pane.size() / 2) throw Stop{};
                             if (where == kSecondRun && done > 2 * pane.size()) throw Stop{};
                         },
                         8),
                     Stop)
            << where;
        if (where == kFirstRun || where == kSized) {
            EXPECT_EQ(sunk, 0u) << where;
        }
    }
}

// A file that shrinks while the window loads it is not taken for the whole file; one that grows
// is read to its end.
TEST(PaneFormLoad, InputThatShrinksWhileReadIsAReadError) {
    TempDir dir;
    testing::SystemCallsScope calls;
    const std::pair<long, std::string> cases[] = {
        {-1000, "Stream read error"}, {-1, "Stream read error"}, {0, ""}, {70000, ""}};
    for (const auto& [change, result] : cases) {
        const std::string path = WriteBytes(dir / "changing", std::string(100000, 'x'));
        testing::ChangeSizeAtFirstRead(path, change);
        calls.read = &testing::ChangingRead;
        std::string pane;
        EXPECT_EQ(testing::FailureMessage([&] {
                      LoadPaneForm(
                          path, [](std::uint64_t) {}, [&](std::string_view b) { pane.append(b); },
                          [](auto, auto) {});
                  }),
                  result)
            << change;
        calls.Restore();
        if (result.empty()) {
            EXPECT_EQ(pane.size(), static_cast<std::size_t>(100000 + change)) << change;
        }
    }
}

// The route of a text fed in pieces: past the pane once its bytes and lines cost the budget, or
// once one line passes the limit; a budget of 0 keeps every text, long lines too.
TEST(PaneRoute, ATextIsPastThePaneByItsBytesItsLinesOrALongLine) {
    const std::string limitLine(kPaneLineLimit, 'x'); // its CR included, the most a line takes
    std::string emptyLines;                           // 50 line ends: 100 bytes, 51 lines
    for (int i = 0; i < 50; ++i)
        emptyLines += "\r\n";
    const std::uint64_t emptyLinesCost = 100 + 51 * kPaneLineCost;
    const struct {
        const char* name;
        std::uint64_t budget;
        std::string text;
        bool past;
    } cases[] = {
        {"bytes just short", 1000, std::string(999 - kPaneLineCost, 'a'), false},
        {"bytes at the budget", 1000, std::string(1000 - kPaneLineCost, 'a'), true},
        {"lines just short", emptyLinesCost + 1, emptyLines, false},
        {"lines at the budget", emptyLinesCost, emptyLines, true},
        {"the longest line", 1 << 30, limitLine + "\n" + limitLine, false},
        {"a line past the limit", 1 << 30, limitLine + "x\n", true},
        {"the last line past the limit", 1 << 30, "a\n" + limitLine + "x", true},
        {"budget 0, long line", 0, limitLine + limitLine, false},
        {"budget 0, many lines", 0, std::string(100000, '\n'), false},
    };
    for (const auto& c : cases)
        for (const std::size_t piece : {std::size_t(1), std::size_t(7), c.text.size()}) {
            PaneRoute route(c.budget);
            for (std::size_t at = 0; at < c.text.size(); at += piece)
                route.Note(std::string_view(c.text).substr(at, piece));
            EXPECT_EQ(route.PastPane(), c.past) << c.name << ", pieces of " << piece;
        }
}

// A text decompressed already is loaded as it is, whatever its first bytes say.
TEST(PaneForm, APlainLoadNeverDecompresses) {
    TempDir dir;
    const std::string gzipHead("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10);
    const std::string path = WriteBytes(dir / "in", gzipHead + "\n");
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.Get(), 0);
    ASSERT_EQ(::lseek(fd.Get(), 5, SEEK_SET), 5); // read from the start whatever its offset
    std::string pane;
    LoadPlainPaneForm(
        fd.Get(), [](std::uint64_t) {}, [&](std::string_view b) { pane.append(b); },
        [](auto, auto) {});
    EXPECT_EQ(pane, gzipHead + "\r\n");
}

} // namespace
} // namespace culvane
