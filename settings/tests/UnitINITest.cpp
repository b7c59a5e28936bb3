/*
 * Runs LoadSettings and SaveSettings against a fake window and a real settings.ini in a temporary
 * folder. A test stores file content, loads it into the fake and checks what arrived, or saves
 * from the fake and compares the file's bytes. The fixture's TempDir redirects the per-user
 * folders, so it must exist before a settings call is made. The fake starts in a design state that
 * differs from most defaults, so a value that was not applied shows up as a leftover.
 */
#include "settings/UnitINI.h"

#include "base/Exceptions.h"
#include "testsupport/ExpectThrow.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <vector>

namespace culvane {
namespace {

namespace fs = std::filesystem;
using culvane::testing::ReadBytes;
using culvane::testing::TempDir;
using culvane::testing::WriteBytes;
using Box = SettingsWindow::Box;
using Check = SettingsWindow::Check;

// A window with the design state: every box "INI", IgnoreSpaces ticked, CaseSensitive not.
class FakeWindow : public SettingsWindow {
public:
    void SetLeft(int v) override { bounds.left = v; }
    void SetTop(int v) override { bounds.top = v; }
    // Stands in for the window's minimum size of 619 by 513: a stored height of 100 ends up as
    // 513, while the default 750 by 550 passes unchanged.
    void SetWidth(int v) override { bounds.width = std::max(v, 619); }
    void SetHeight(int v) override { bounds.height = std::max(v, 513); }
    Bounds SavedBounds() const override { return bounds; }
    std::string BoxText(Box b) const override { return boxes.at(b); }
    // Only a text that differs counts as a change, as with a real edit box. The text is kept and
    // recorded before the path box may fail, so after a failed load the box already shows the new
    // path.
    void SetBoxText(Box b, const std::string& text) override {
        if (boxes[b] == text) return;
        boxes[b] = text;
        calls.push_back(text);
        if (b == Box::Path && failLoad) throw Exception("Cannot open file");
    }
    bool Checked(Check c) const override { return checks.at(c); }
    void SetChecked(Check c, bool v) override { checks[c] = v; }
    // The path box still holding its design text "INI" proves that the threshold arrived before
    // the path. This works only when the stored path is something other than "INI".
    void SetFileViewThreshold(std::uint64_t bytes) override {
        threshold = bytes;
        thresholdBeforePath = boxes[Box::Path] == "INI";
    }

    bool MarkLines() const override { return marks; }
    void SetMarkLines(bool on) override { marks = on; }

    // Differs from the default bounds of 50, 50, 750 and 550, so a default that was not applied is
    // noticed.
    Bounds bounds{0, 0, 803, 565};
    bool marks = true;
    // A start value that no test expects, so a threshold that was not set cannot pass for the
    // default or for 0.
    std::uint64_t threshold = 1;
    bool thresholdBeforePath = false;
    std::map<Box, std::string> boxes{{Box::Path, "INI"},
                                     {Box::Search1, "INI"},
                                     {Box::Search2, "INI"},
                                     {Box::Search3, "INI"},
                                     {Box::Replace, "INI"}};
    std::map<Check, bool> checks{{Check::IgnoreSpaces, true}, {Check::CaseSensitive, false}};
    // The changed texts in the order they were set; a text equal to the box's current one leaves
    // no entry.
    std::vector<std::string> calls;
    bool failLoad = false;
};

// Members are built in declaration order: t must come before file, whose path is made from it. The
// path is spelled out here rather than taken from SettingsFileName, so the tests also pin down
// where the settings live.
class UnitINITest : public ::testing::Test {
protected:
    TempDir t;
    std::string file = t / "config/Culvane/settings.ini";
    // The folder is made first because writing a file does not create its parent folders.
    void Store(const std::string& content) {
        fs::create_directories(t / "config/Culvane");
        WriteBytes(file, content);
    }
};

TEST_F(UnitINITest, FirstRunGivesTheDefaultsAndCreatesTheFolder) {
    FakeWindow w;
    LoadSettings(w);
    EXPECT_TRUE(fs::is_directory(t / "config/Culvane"));
    // Loading creates the folder but no file; the defaults reach the disk only with the first
    // save.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(w.bounds.width, 750);
    EXPECT_EQ(w.bounds.height, 550);
    EXPECT_EQ(w.bounds.left, 50);
    EXPECT_EQ(w.boxes[Box::Path], "Full path to the file you want to load...");
    EXPECT_EQ(w.boxes[Box::Search1], "First word");
    EXPECT_EQ(w.boxes[Box::Search2], "Second word");
    EXPECT_EQ(w.boxes[Box::Search3], "OR   third word");
    EXPECT_EQ(w.boxes[Box::Replace], "replacement text here");
    EXPECT_TRUE(w.checks[Check::IgnoreSpaces]);
    EXPECT_FALSE(w.checks[Check::CaseSensitive]);

    SaveSettings(w);
    // Pins the whole file: sections and keys in the order of their first write, a blank line
    // between sections, booleans as 1 and 0, and no FileView section.
    EXPECT_EQ(ReadBytes(file),
              "[WindowState]\nleft=50\ntop=50\nwidth=750\nheight=550\n\n[User]\n"
              "Path=Full path to the file you want to load...\nSearchStr1=First word\n"
              "SearchStr2=Second word\nSearchStr3=OR   third word\n"
              "ReplaceStr=replacement text here\nIgnoreSpaces=1\nCaseSensitiv=0\n");
}

TEST_F(UnitINITest, StoredValuesAreApplied) {
    // The width is hexadecimal: 0x320 is 3 * 256 + 2 * 16 = 800. The space before "lead" is
    // dropped on reading, and SearchStr3 is left out so that its fallback is used.
    Store("[WindowState]\nleft=300\ntop=-20\nwidth=0x320\nheight=100\n[User]\nPath=/x\n"
          "SearchStr1= lead\nSearchStr2=\nIgnoreSpaces=yes\nCaseSensitiv=0x1\n");
    FakeWindow w;
    LoadSettings(w);
    EXPECT_EQ(w.bounds.left, 300);
    EXPECT_EQ(w.bounds.top, -20);
    EXPECT_EQ(w.bounds.width, 800);
    EXPECT_EQ(w.bounds.height, 513); // the minimum size applies
    EXPECT_EQ(w.boxes[Box::Path], "/x");
    EXPECT_EQ(w.boxes[Box::Search1], "lead");
    EXPECT_EQ(w.boxes[Box::Search2], ""); // present and empty: not the default
    EXPECT_EQ(w.boxes[Box::Search3], "OR   third word");
    EXPECT_TRUE(w.checks[Check::IgnoreSpaces]);  // 'yes' is no integer: the default
    EXPECT_TRUE(w.checks[Check::CaseSensitive]); // '0x1'
}

// Any integer other than 0 is true, negative ones included. A text that is no integer gives the
// key's own default.
TEST_F(UnitINITest, BooleanTable) {
    const std::pair<const char*, bool> cases[] = {
        {"0", false}, {"5", true}, {"-1", true}, {"yes", true}};
    for (const auto& [text, expected] : cases) {
        Store(std::string("[User]\nIgnoreSpaces=") + text + "\nCaseSensitiv=" + text + "\n");
        FakeWindow w;
        LoadSettings(w);
        EXPECT_EQ(w.checks[Check::IgnoreSpaces], expected) << text;
        // For "yes" the two keys part: IgnoreSpaces defaults to true and CaseSensitiv to false, so
        // the table's true holds only for the first.
        EXPECT_EQ(w.checks[Check::CaseSensitive], std::string(text) == "yes" ? false : expected)
            << text;
    }
}

// The stored path equals the box's design text, so setting it is no change and the first one
// recorded comes from the first search box.
TEST_F(UnitINITest, StoredINIPathRunsNoChangeAction) {
    Store("[User]\nPath=INI\n");
    FakeWindow w;
    LoadSettings(w);
    EXPECT_EQ(w.calls.front(), "First word"); // the path box was not set
}

// The exception leaves LoadSettings at the path box, so the search texts and ticks that follow it
// are not applied, although the file holds values for them.
TEST_F(UnitINITest, AFailedLoadEndsLoadingThere) {
    Store("[User]\nPath=/x\nSearchStr1=a\nCaseSensitiv=1\n");
    FakeWindow w;
    w.failLoad = true;
    EXPECT_THROW(LoadSettings(w), Exception);
    EXPECT_EQ(w.boxes[Box::Search1], "INI");
    EXPECT_FALSE(w.checks[Check::CaseSensitive]);
}

// The texts are ones a plain key=value line could lose: a leading space, quotes, a tab and an
// empty text. The second window starts from the design state, so equality shows that the values
// came through the file.
TEST_F(UnitINITest, SavingRoundTripsEveryValue) {
    FakeWindow w;
    w.bounds = {-8, -8, 1936, 1056};
    w.boxes = {{Box::Path, "/data/list.txt"},
               {Box::Search1, " INI"},
               {Box::Search2, "\"q\""},
               {Box::Search3, "tab\tin"},
               {Box::Replace, ""}};
    w.checks = {{Check::IgnoreSpaces, false}, {Check::CaseSensitive, true}};
    SaveSettings(w);
    FakeWindow back;
    LoadSettings(back);
    EXPECT_EQ(back.boxes, w.boxes);
    EXPECT_EQ(back.checks, w.checks);
    EXPECT_EQ(back.bounds.left, -8);
    EXPECT_EQ(back.bounds.width, 1936);
}

// The file-view threshold is read in MiB, before the path box loads, and is never written:
// a settings file without it stays as it was, one with it keeps it.
TEST_F(UnitINITest, TheFileViewThresholdIsReadButNotWritten) {
    // Covers an absent key, 0, a value whose byte count exceeds 32 bits, a negative one and one
    // that is no number; the last two fall back to the default.
    const struct {
        const char* stored;
        std::uint64_t bytes;
    } cases[] = {
        {"", kDefaultFileViewThreshold},
        {"[FileView]\nThresholdMiB=0\n", 0},
        {"[FileView]\nThresholdMiB=1\n", 1 << 20},
        {"[FileView]\nThresholdMiB=4096\n", std::uint64_t(4096) << 20},
        {"[FileView]\nThresholdMiB=-3\n", kDefaultFileViewThreshold},
        {"[FileView]\nThresholdMiB=lots\n", kDefaultFileViewThreshold},
    };
    for (const auto& c : cases) {
        // The path "/x" differs from "INI", so the path box really changes and the order check
        // means something.
        Store(std::string("[User]\nPath=/x\n") + c.stored);
        FakeWindow w;
        LoadSettings(w);
        EXPECT_EQ(w.threshold, c.bytes) << c.stored;
        EXPECT_TRUE(w.thresholdBeforePath) << c.stored;
        SaveSettings(w);
        // The right side is true when the case stored a FileView section: after the save the key
        // must be there exactly if it was before.
        EXPECT_EQ(ReadBytes(file).find("ThresholdMiB") != std::string::npos, *c.stored != 0)
            << c.stored;
    }
}

// Whether the lines START would touch are marked is read from a section of its own and written
// only when the window's choice differs from what the file says: a file stays byte for byte as
// it was while the choice is not changed.
TEST_F(UnitINITest, TheMarksChoiceIsWrittenOnlyWhenChanged) {
    // What a save writes for the fake window, the marks' section aside.
    Store("");
    {
        FakeWindow w;
        SaveSettings(w);
    }
    const std::string saved = ReadBytes(file);
    ASSERT_EQ(saved.find("Marks"), std::string::npos);
    const struct {
        const char* stored; // after the saved keys
        bool read;          // the choice the window is given
        bool chosen;        // the choice at the end
        const char* written;
    } cases[] = {
        {"", true, true, ""},
        {"", true, false, "\n[Marks]\nMarkLines=0\n"}, // a new section after a blank line
        {"[Marks]\nMarkLines=0\n", false, false, "[Marks]\nMarkLines=0\n"},
        {"[Marks]\nMarkLines=0\n", false, true, "[Marks]\nMarkLines=1\n"},
        {"[Marks]\nMarkLines=yes\n", true, true, "[Marks]\nMarkLines=yes\n"},
        {"[Marks]\nMarkLines=2\n", true, false, "[Marks]\nMarkLines=0\n"},
    };
    for (const auto& c : cases) {
        Store(saved + c.stored);
        FakeWindow w;
        w.marks = !c.read;
        LoadSettings(w);
        EXPECT_EQ(w.marks, c.read) << c.stored;
        w.marks = c.chosen;
        SaveSettings(w);
        EXPECT_EQ(ReadBytes(file), saved + c.written) << c.stored << " chosen " << c.chosen;
    }
}

// The first write is the window's left edge, so the failure comes before a value is stored and the
// old content stays whole, without a WindowState section.
TEST_F(UnitINITest, AnUnwritableFileFailsTheFirstWrite) {
    Store("[User]\nPath=/kept\n");
    ::chmod(file.c_str(), 0444);
    FakeWindow w;
    EXPECT_THROW_MESSAGE(SaveSettings(w), EIniFileException, "Unable to write to " + file);
    EXPECT_EQ(ReadBytes(file), "[User]\nPath=/kept\n");
}

} // namespace
} // namespace culvane
