// LF output: every CR LF of the text loses its CR, however the bytes are cut into pieces.
#include "textfile/format/LineEndOutput.h"

#include "testsupport/FileBytes.h"
#include "testsupport/TempDir.h"
#include "textfile/source/TextSource.h"
#include "textfile/stream/TextStream.h"

#include <gtest/gtest.h>

namespace culvane {
namespace {

std::string Utf16(const std::string& ascii, bool bigEndian) {
    std::string s;
    for (char c : ascii)
        s += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return s;
}

// The text given in two pieces cut at every place, and one byte at a time.
std::vector<std::vector<std::string>> Cuts(const std::string& text) {
    std::vector<std::vector<std::string>> all;
    for (std::size_t k = 0; k <= text.size(); ++k)
        all.push_back({text.substr(0, k), text.substr(k)});
    std::vector<std::string> bytes;
    for (char c : text)
        bytes.emplace_back(1, c);
    all.push_back(bytes);
    return all;
}

TEST(LineEndOutput, CrLfBecomesLfAcrossEveryCut) {
    const struct {
        TextEncoding enc;
        std::string in, lf;
    } cases[] = {
        {TextEncoding::Default, "a\r\nb\r\n\r\nc\rd\r", "a\nb\n\nc\rd\r"},
        {TextEncoding::UTF8, "\r\n\xC3\xA9\r\n", "\n\xC3\xA9\n"},
        {TextEncoding::Unicode, Utf16("a\r\nb\r\r\nc\r", false), Utf16("a\nb\r\nc\r", false)},
        {TextEncoding::BigEndianUnicode, Utf16("a\r\nb\r\r\nc\r", true),
         Utf16("a\nb\r\nc\r", true)},
        // A unit whose high byte is CR is no line end; nor a CR byte beside a 0 in UTF-16.
        {TextEncoding::Unicode, std::string("\x41\x0D\x0A\x00", 4),
         std::string("\x41\x0D\x0A\x00", 4)},
        {TextEncoding::Unicode, std::string("\x0D\x00\x0A\x00\x0D", 5),
         std::string("\x0A\x00\x0D", 3)},
    };
    for (const auto& c : cases) {
        for (const auto& pieces : Cuts(c.in)) {
            std::string got;
            LineEndOutput out([&](std::string_view b) { got.append(b); }, c.enc, LineEnds::Lf);
            const auto write = out.Writer();
            for (const std::string& p : pieces)
                write(p);
            out.Finish();
            EXPECT_EQ(got, c.lf) << c.in << " cut at " << pieces[0].size();
        }
        std::string same;
        LineEndOutput crlf([&](std::string_view b) { same.append(b); }, c.enc, LineEnds::CrLf);
        crlf.Writer()(c.in);
        crlf.Finish();
        EXPECT_EQ(same, c.in);
    }
}

// The streaming filter in pieces of a few bytes, each ending at a line end or not.
TEST(LineEndOutput, TheStreamWritesLfInEveryPiece) {
    testing::TempDir dir;
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    for (const std::string& content : {text, "\xFF\xFE" + Utf16(text, false)}) {
        const std::string path = testing::WriteBytes(dir / "in", content);
        for (std::size_t piece : {16u, 37u, 4096u}) {
            StreamInput in;
            OpenStreamInput(path, in);
            SearchOptions o;
            o.StartWord = u"line 0";
            o.FirstWord = u"5";
            StreamOptions so;
            so.pieceBytes = piece;
            so.lineEnds = LineEnds::Lf;
            std::string out;
            FilterStream(
                in.fd, in.size, o, [&](std::string_view b) { out.append(b); }, so);
            std::string expected;
            for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos;
                 at = nl + 1) {
                std::string line = text.substr(at, nl - at);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.starts_with("line 0") || line.find('5') != std::string::npos) continue;
                expected += line + "\n";
            }
            if (content[0] == '\xFF') expected = "\xFF\xFE" + Utf16(expected, false);
            EXPECT_EQ(out, expected) << piece;
        }
    }
}

} // namespace
} // namespace culvane
