/*
 * Pins down how LineBuffer divides text into lines, edits them and counts changes. Only a CR LF
 * pair ends a line, and a pair at the very end opens no further empty line. SetText holds the text
 * as given, while SetTextStr first turns lone CRs and LFs into pairs. Most tests build a buffer
 * through With and compare either its lines or its whole text.
 */
#include "filter/LineBuffer.h"

#include "base/Exceptions.h"

#include <gtest/gtest.h>
#include <vector>

namespace culvane {
namespace {

LineBuffer With(std::u16string_view text) {
    LineBuffer b;
    b.SetText(std::u16string(text));
    return b;
}

std::vector<std::u16string> Lines(const LineBuffer& b) {
    std::vector<std::u16string> r;
    for (std::size_t i = 0; i < b.GetCount(); ++i)
        r.push_back(b.Get(i));
    return r;
}

using L = std::vector<std::u16string>;

TEST(LineBuffer, CountsLinesBetweenCrLfPairs) {
    struct {
        std::u16string_view text;
        L lines;
    } cases[] = {
        {u"", {}},
        {u"a", {u"a"}},
        {u"a\r\n", {u"a"}},
        {u"a\r\n\r\n", {u"a", u""}},
        {u"\r\n", {u""}},
        {u"a\r\nb", {u"a", u"b"}},
        {u"a\rb\nc", {u"a\rb\nc"}}, // a lone CR or LF is part of its line
        {u"a\r\r\n\nb", {u"a\r", u"\nb"}},
    };
    for (const auto& c : cases) {
        const LineBuffer b = With(c.text);
        EXPECT_EQ(Lines(b), c.lines);
    }
}

// Deleting an unterminated last line leaves the break before it, so "a\r\nb" becomes "a\r\n". Add
// ends the new line with a break only if the text was empty or already ended with one.
TEST(LineBuffer, EditsChangeOnlyTheirLine) {
    struct {
        std::u16string_view text;
        const char* op;
        std::size_t i;
        std::u16string_view arg;
        std::u16string_view after;
    } cases[] = {
        {u"a\r\nb", "Delete", 1, u"", u"a\r\n"},
        {u"a\r\nb\r\n", "Delete", 1, u"", u"a\r\n"},
        {u"a", "Delete", 0, u"", u""},
        {u"a\r\n", "Delete", 0, u"", u""},
        {u"a\r\nb", "Delete", 0, u"", u"b"},
        {u"a\r\nb", "Put", 0, u"x\r\ny", u"x\r\ny\r\nb"},
        {u"a\r\nb\r\nc", "Put", 1, u"\r\n", u"a\r\n\r\n\r\nc"},
        {u"a\r\nb", "Put", 1, u"\r\n", u"a\r\n\r\n"},
        {u"", "Add", 0, u"b", u"b\r\n"},
        {u"a\r\n", "Add", 0, u"b", u"a\r\nb\r\n"},
        {u"a", "Add", 0, u"b", u"a\r\nb"},
    };
    for (const auto& c : cases) {
        LineBuffer b = With(c.text);
        // As a std::string the name is compared by content; comparing the char pointers would not
        // do that.
        const std::string op = c.op;
        if (op == "Delete") b.Delete(c.i);
        if (op == "Put") b.Put(c.i, c.arg);
        if (op == "Add") {
            // Add returns the index of the new line, which equals the line count before the call.
            EXPECT_EQ(b.Add(c.arg), With(c.text).GetCount());
        }
        EXPECT_EQ(b.GetTextStr(), c.after) << op << " " << c.i;
    }
    EXPECT_EQ(With(u"a\r\nb").GetCount(), 2u);
    LineBuffer two = With(u"a\r\nb");
    // The break put in place of "b" ends an empty second line and does not start a third.
    two.Put(1, u"\r\n");
    EXPECT_EQ(Lines(two), (L{u"a", u""}));
}

TEST(LineBuffer, BottomUpEditsKeepEarlierLines) {
    LineBuffer b = With(u"l0\r\nl1\r\nl2\r\nl3\r\nl4");
    b.Put(4, u"x\r\ny");
    b.Delete(3);
    EXPECT_EQ(b.Get(2), u"l2");
    b.Put(2, u"");
    EXPECT_EQ(b.Get(1), u"l1");
    b.Delete(0);
    EXPECT_EQ(b.GetTextStr(), u"l1\r\n\r\nx\r\ny");
    EXPECT_EQ(b.GetCount(), 4u);
}

// LF CR is two line ends, not one, and a CR before a pair counts separately. U+2028, U+0085 and
// form feed are no line ends here.
TEST(LineBuffer, SetTextStrNormalisesLineEnds) {
    struct {
        std::u16string_view in, held;
    } cases[] = {
        {u"a\nb\rc", u"a\r\nb\r\nc"},
        {u"a\n\rb", u"a\r\n\r\nb"},
        {u"a\r\r\n", u"a\r\n\r\n"},
        {u"a\r\n", u"a\r\n"},
        {u"a", u"a"},
        {u"\u2028\u0085\f", u"\u2028\u0085\f"},
    };
    for (const auto& c : cases) {
        LineBuffer b;
        b.SetTextStr(std::u16string(c.in));
        EXPECT_EQ(b.GetTextStr(), c.held);
    }
}

TEST(LineBuffer, WholeTextSetsKeepEveryUnitIncludingNul) {
    LineBuffer b;
    // The length is needed: without it the string would stop at the NUL.
    const std::u16string t(u"a\0b\r\nc", 6);
    b.SetTextStr(t);
    EXPECT_EQ(b.GetTextStr(), t);
    EXPECT_EQ(b.GetCount(), 2u);
    EXPECT_EQ(b.Get(0), std::u16string(u"a\0b", 3));
}

// The first call already holds "a\r\nb" after normalising, so setting that text again, or putting
// an equal line, must not raise the revision.
TEST(LineBuffer, SettingTheHeldTextChangesNothing) {
    LineBuffer b;
    b.SetTextStr(u"a\nb");
    const auto rev = b.Revision();
    b.SetTextStr(u"a\r\nb");
    EXPECT_FALSE(b.SetText(u"a\r\nb"));
    b.Put(0, u"a");
    EXPECT_EQ(b.Revision(), rev);
    EXPECT_TRUE(b.SetText(u"c"));
    EXPECT_GT(b.Revision(), rev);
}

// The encoding belongs to the file, not to the text, so SetText and Clear leave it in place.
TEST(LineBuffer, FileStateStartsWithNoEncoding) {
    LineBuffer b;
    EXPECT_FALSE(b.Encoding().has_value());
    EXPECT_EQ(LineBuffer::DefaultEncoding, TextEncoding::Default);
    EXPECT_TRUE(LineBuffer::WriteBOM);
    b.SetEncoding(TextEncoding::UTF8);
    b.SetText(u"x");
    b.Clear();
    EXPECT_EQ(b.Encoding(), TextEncoding::UTF8);
}

TEST(LineBuffer, LongLinesComeBackWhole) {
    const std::u16string longLine(10000, u'x');
    LineBuffer b = With(u"a\r\n" + longLine + u"\r\nb");
    EXPECT_EQ(b.Get(1), longLine);
}

} // namespace
} // namespace culvane
