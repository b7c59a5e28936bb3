// The options a front end's controls give: the same from UTF-8 as from UTF-16, every choice
// where it belongs, and bytes that are not UTF-8 kept.
#include "filter/SearchOptions.h"

#include <gtest/gtest.h>

namespace culvane {
namespace {

TEST(SearchOptions, ControlsGiveTheSameOptionsFromUtf8AsFromUtf16) {
    struct {
        SearchControls<std::string> utf8;
        SearchControls<std::u16string> utf16;
        SearchOptions expected;
    } cases[] = {
        // Nothing given: every choice off, ignoring spaces too (unlike SearchOptions{}).
        {{}, {}, {.IgnoreSpaces = false}},
        {{.first = "timeout", .second = "Refused", .start = " [x", .replacement = "CRLF"},
         {.first = u"timeout", .second = u"Refused", .start = u" [x", .replacement = u"CRLF"},
         {.FirstWord = u"timeout",
          .SecondWord = u"Refused",
          .StartWord = u" [x",
          .Replacement = u"CRLF",
          .IgnoreSpaces = false}},
        {{.first = "\xC3\xA9t\xC3\xA9", .second = "\xF0\x9F\x98\x80"},
         {.first = u"\u00e9t\u00e9", .second = u"\U0001F600"},
         {.FirstWord = u"\u00e9t\u00e9", .SecondWord = u"\U0001F600", .IgnoreSpaces = false}},
        // A byte that is not well-formed UTF-8 stays that byte, as U+DC00 + byte.
        {{.first = "a\xFF", .replacement = "\xC3"},
         {.first = u"a\xDCFF", .replacement = u"\xDCC3"},
         {.FirstWord = u"a\xDCFF", .Replacement = u"\xDCC3", .IgnoreSpaces = false}},
        {{.first = "w", .caseSensitive = true},
         {.first = u"w", .caseSensitive = true},
         {.FirstWord = u"w", .CaseSensitive = true, .IgnoreSpaces = false}},
        {{.start = "s", .ignoreSpaces = true},
         {.start = u"s", .ignoreSpaces = true},
         {.StartWord = u"s", .IgnoreSpaces = true}},
        {{.first = "a", .second = "b", .bothWords = true},
         {.first = u"a", .second = u"b", .bothWords = true},
         {.FirstWord = u"a", .SecondWord = u"b", .IgnoreSpaces = false, .Mode = mmAnd}},
        {{.first = "a", .reverse = true},
         {.first = u"a", .reverse = true},
         {.FirstWord = u"a", .IgnoreSpaces = false, .ReverseDelete = true}},
        {{.first = "a",
          .second = "b",
          .start = "c",
          .replacement = "d",
          .caseSensitive = true,
          .ignoreSpaces = true,
          .bothWords = true,
          .reverse = true},
         {.first = u"a",
          .second = u"b",
          .start = u"c",
          .replacement = u"d",
          .caseSensitive = true,
          .ignoreSpaces = true,
          .bothWords = true,
          .reverse = true},
         {u"a", u"b", u"c", u"d", true, true, mmAnd, true}},
    };
    int k = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(MakeSearchOptions(c.utf8), c.expected) << "case " << k;
        EXPECT_EQ(MakeSearchOptions(c.utf16), c.expected) << "case " << k;
        ++k;
    }
}

} // namespace
} // namespace culvane
