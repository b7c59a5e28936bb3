// One text source: the signature told once whatever the pieces a reader asks for, "-" as a file
// or as the standard input, a file cut while read, and reading by position.
#include "textfile/source/TextSource.h"

#include "base/Exceptions.h"
#include "testsupport/ExpectThrow.h"
#include "testsupport/FileBytes.h"
#include "testsupport/TempDir.h"
#include "textfile/stream/TextStream.h" // StreamInput

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace culvane {
namespace {

using testing::TempDir;
using testing::WriteBytes;

// Reads the rest of source in pieces of piece bytes.
std::string ReadAll(TextSource& source, std::size_t piece) {
    std::string text;
    for (;;) {
        std::string part(piece, '\0');
        const std::size_t got = source.Read(part.data(), piece);
        text.append(part, 0, got);
        if (got < piece) return text;
    }
}

// Every signature, none, and texts shorter than a signature or begun like one: the text read is
// the file less its signature, in whatever pieces it is asked for, and every byte is taken.
TEST(TextSource, TellsTheSignatureOnceAndGivesTheRest) {
    const struct {
        std::string bytes;
        TextEncoding encoding;
        std::size_t signature;
    } cases[] = {
        {"", TextEncoding::Default, 0},
        {"a", TextEncoding::Default, 0},
        {"ab", TextEncoding::Default, 0},
        {"abcd\r\nef", TextEncoding::Default, 0},
        {"\xEF\xBB", TextEncoding::Default, 0},
        {"\xEF\xBB\xBF", TextEncoding::UTF8, 3},
        {"\xEF\xBB\xBFx\ny", TextEncoding::UTF8, 3},
        {"\xFF\xFE", TextEncoding::Unicode, 2},
        {std::string("\xFF\xFE"
                     "a\0\n\0",
                     6),
         TextEncoding::Unicode, 2},
        {std::string("\xFE\xFF\0a", 4), TextEncoding::BigEndianUnicode, 2},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = WriteBytes(dir / "in", c.bytes);
        for (const std::size_t piece : {1, 2, 5, 4096}) {
            TextSource source = TextSource::Open(path, TextSource::Dash::File);
            EXPECT_EQ(source.TellEncoding(), c.encoding) << c.bytes;
            EXPECT_EQ(source.SignatureBytes(), c.signature) << c.bytes;
            EXPECT_EQ(ReadAll(source, piece), c.bytes.substr(c.signature)) << c.bytes << piece;
            EXPECT_EQ(source.BytesTaken(), c.bytes.size()) << c.bytes << piece;
            source.Finish();
        }
    }
}

// A forced encoding reads a text without a signature, a contradicting signature is refused,
// and a text told before keeps its first bytes as text, whatever they look like.
TEST(TextSource, ForcedAndKnownEncodings) {
    TempDir dir;
    const std::string plain = WriteBytes(dir / "plain", std::string("a\0b\0", 4));
    TextSource forced = TextSource::Open(plain, TextSource::Dash::File);
    EXPECT_EQ(forced.TellEncoding(TextEncoding::Unicode), TextEncoding::Unicode);
    EXPECT_EQ(ReadAll(forced, 3), std::string("a\0b\0", 4));

    const std::string le = WriteBytes(dir / "le", "\xFF\xFE"
                                                  "a");
    TextSource contradicted = TextSource::Open(le, TextSource::Dash::File);
    EXPECT_THROW(contradicted.TellEncoding(TextEncoding::UTF8), EStreamError);

    const std::string looksSigned = WriteBytes(dir / "known", "\xEF\xBB\xBFtext");
    TextSource known = TextSource::Open(looksSigned, TextSource::Dash::File);
    EXPECT_EQ(known.TellEncoding(TextEncoding::Default, 0), TextEncoding::Default);
    EXPECT_EQ(ReadAll(known, 2), "\xEF\xBB\xBFtext");
}

// "-" opened as a file is the file of that name, never the standard input.
TEST(TextSource, DashAsAFileIsTheFileOfThatName) {
    TempDir dir;
    WriteBytes(dir / "-", "dash");
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    TextSource source = TextSource::Open("-", TextSource::Dash::File);
    source.TellEncoding();
    EXPECT_EQ(ReadAll(source, 16), "dash");
    TextSource plain = TextSource::OpenPlain("-");
    plain.TellEncodingAtStart();
    char bytes[4];
    ASSERT_TRUE(plain.ReadAt(bytes, 4, 0));
    EXPECT_EQ(std::string(bytes, 4), "dash");
    std::filesystem::current_path(cwd);
}

// A file that ends short of the size it had at its open was cut while read: a read error, for
// a cut inside the signature's bytes too, never a shorter text.
TEST(TextSource, AFileEndedShortOfItsSizeIsAReadError) {
    TempDir dir;
    for (const std::string bytes : {"", "ab", "abcdef"}) {
        const std::string path = WriteBytes(dir / "cut", bytes);
        const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        TextSource source = TextSource::Borrowed(fd.Get(), bytes.size() + 1);
        EXPECT_EQ(testing::FailureMessage([&] {
                      source.TellEncoding();
                      ReadAll(source, 4);
                  }),
                  "Stream read error")
            << bytes;
    }
}

// Telling the encoding from the file's start reads by position: a descriptor's offset, shared
// with others, does not move, and the text is read where it lies.
TEST(TextSource, TellingAtTheStartLeavesTheOffset) {
    TempDir dir;
    const std::string path = WriteBytes(dir / "in", "\xEF\xBB\xBFline");
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::lseek(fd.Get(), 5, SEEK_SET), 5);
    TextSource source = TextSource::OfFile(std::move(fd), 7);
    EXPECT_EQ(source.TellEncodingAtStart(), TextEncoding::UTF8);
    EXPECT_EQ(source.SignatureBytes(), 3u);
    EXPECT_EQ(::lseek(source.Fd(), 0, SEEK_CUR), 5);
    char bytes[2];
    ASSERT_TRUE(source.ReadAt(bytes, 2, 3));
    EXPECT_EQ(std::string(bytes, 2), "li");
    EXPECT_FALSE(source.ReadAt(bytes, 2, 6));
}

} // namespace
} // namespace culvane
