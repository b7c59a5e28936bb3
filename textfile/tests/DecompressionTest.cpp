// Compressed input, made by the formats' own tools, read by the streaming filter, the pane load
// and the whole-text load as the plain file; corrupt and truncated streams as read errors.
#include "textfile/source/Decompression.h"
#include "textfile/source/TextSource.h"

#include "base/Exceptions.h"
#include "filter/FilterPass.h"
#include "testsupport/Descriptors.h"
#include "testsupport/ExpectThrow.h"
#include "testsupport/FileBytes.h"
#include "testsupport/SystemCallsStandIn.h"
#include "testsupport/TempDir.h"
#include "textfile/memory/PaneForm.h"
#include "textfile/memory/TextFile.h"
#include "textfile/stream/TextStream.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace culvane {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

struct Format {
    const char* tool; // compresses standard input to standard output
    const char* name; // as messages say it
};
const Format kFormats[] = {
    {"gzip -c", "gzip"},
    {"bzip2 -c", "bzip2"},
    {"xz -c", "xz"},
    {"zstd -q -c", "zstd"},
};

std::string Compress(const Format& f, const std::string& path) {
    const std::string out = path + "." + f.name;
    const std::string cmd = std::string(f.tool) + " < '" + path + "' > '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return out;
}

SearchOptions Words() {
    SearchOptions o;
    o.FirstWord = u"drop";
    return o;
}

// What the streaming filter writes for the file at path, and the count.
std::string Streamed(const std::string& path, std::int64_t& count) {
    StreamInput in;
    OpenStreamInput(path, in);
    std::string out;
    count = FilterStream(in.fd, in.size, Words(), [&](std::string_view b) { out.append(b); }).count;
    FinishInput(in);
    return out;
}

// The pane form and encoding that the window's load gives, and the steps' last figures.
struct PaneLoad {
    std::string pane;
    TextEncoding encoding{};
    std::uint64_t announced = 0, done = 0, total = 0;
};
PaneLoad LoadPane(const std::string& path) {
    PaneLoad r;
    r.encoding = LoadPaneForm(
        path, [&](std::uint64_t n) { r.announced = n; },
        [&](std::string_view b) { r.pane.append(b); },
        [&](std::uint64_t done, std::uint64_t total) {
            EXPECT_LE(done, total);
            r.done = done;
            r.total = total;
        });
    return r;
}

std::vector<std::string> Texts() {
    std::string big; // several pieces of the stream and of the pane load, lone line ends too
    for (int i = 0; i < 200000; ++i)
        big += "line " + std::to_string(i) + (i % 3 ? " keep" : " DROP") + (i % 7 ? "\r\n" : "\n");
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("keep\r\ndrop\nkeep\xE9\r\n"))
        utf16 += std::string{c, '\0'};
    return {"", "keep\ndrop\rlast", "\xEF\xBB\xBFkeep\r\ndrop\r\n", utf16, big};
}

TEST(Decompression, CompressedFilesReadAsTheirText) {
    TempDir dir;
    for (const std::string& text : Texts()) {
        const std::string plain = WriteBytes(dir / "in", text);
        std::int64_t plainCount = 0;
        const std::string plainOut = Streamed(plain, plainCount);
        const PaneLoad plainPane = LoadPane(plain);
        LineBuffer plainBuffer;
        LoadFromFile(plainBuffer, plain);
        for (const Format& f : kFormats) {
            const std::string packed = Compress(f, plain);
            // Two compressed parts one after the other are one text, as the tools read them.
            const std::string twice =
                WriteBytes(dir / "twice", ReadBytes(packed) + ReadBytes(packed));
            WriteBytes(dir / "in2", text + text);
            std::int64_t twiceCount = 0;
            const std::string twiceOut = Streamed(dir / "in2", twiceCount);
            for (const auto& [path, out, count] : {std::tuple{packed, plainOut, plainCount},
                                                   std::tuple{twice, twiceOut, twiceCount}}) {
                std::int64_t n = 0;
                EXPECT_EQ(Streamed(path, n), out) << f.name << " " << text.size();
                EXPECT_EQ(n, count) << f.name;
            }

            const PaneLoad pane = LoadPane(packed);
            EXPECT_EQ(pane.pane, plainPane.pane) << f.name << " " << text.size();
            EXPECT_EQ(pane.encoding, plainPane.encoding) << f.name;
            // Progress counts the compressed bytes, up to the compressed file's size.
            const std::uint64_t packedSize = ReadBytes(packed).size();
            EXPECT_EQ(pane.done, packedSize) << f.name;
            EXPECT_EQ(pane.total, packedSize) << f.name;
            EXPECT_GE(pane.announced, text.empty() ? 0 : 1u) << f.name;

            LineBuffer b;
            LoadFromFile(b, packed);
            EXPECT_TRUE(b.GetTextStr() == plainBuffer.GetTextStr()) << f.name;
            EXPECT_EQ(b.Encoding(), plainBuffer.Encoding()) << f.name;
        }
    }
}

TEST(Decompression, CorruptOrTruncatedStreamsAreReadErrors) {
    TempDir dir;
    const std::string text = Texts().back();
    const std::string plain = WriteBytes(dir / "in", text);
    for (const Format& f : kFormats) {
        const std::string packed = ReadBytes(Compress(f, plain));
        std::string corrupt = packed;
        for (std::size_t k = packed.size() / 2; k < packed.size() / 2 + 8; ++k)
            corrupt[k] = static_cast<char>(corrupt[k] ^ 0x55);
        const struct {
            const char* what;
            std::string bytes;
            std::string ending;
        } cases[] = {
            {"cut in half", packed.substr(0, packed.size() / 2), "is truncated"},
            {"last byte missing", packed.substr(0, packed.size() - 1), "is truncated"},
            {"magic only", packed.substr(0, 10), "is truncated"},
            {"corrupt", corrupt, "is corrupt"},
        };
        for (const auto& c : cases) {
            const std::string path = WriteBytes(dir / "bad", c.bytes);
            const std::string start =
                "Stream read error: the " + std::string(f.name) + " data of \"" + path + "\" ";
            std::int64_t n = 0;
            for (const std::string& message :
                 {testing::FailureMessage([&] { Streamed(path, n); }),
                  testing::FailureMessage([&] { LoadPane(path); }), testing::FailureMessage([&] {
                      LineBuffer b;
                      LoadFromFile(b, path);
                  })}) {
                EXPECT_TRUE(message.starts_with(start + c.ending))
                    << f.name << ", " << c.what << ": " << message;
            }
        }
        // Truncation gives the whole message; the library's words follow a corrupt one.
        const std::string path = WriteBytes(dir / "bad", packed.substr(0, packed.size() - 1));
        EXPECT_THROW_MESSAGE(Streamed(path, *std::make_unique<std::int64_t>()), EReadError,
                             "Stream read error: the " + std::string(f.name) + " data of \"" +
                                 path + "\" is truncated");
    }
}

// A reader that stops early (a stopped load, a failed write) does not wait for the rest of the
// decompression: the worker gives up at its next write.
TEST(Decompression, AReaderThatStopsEndsTheWorker) {
    TempDir dir;
    const std::string plain = WriteBytes(dir / "in", std::string(16 << 20, 'x') + "\n");
    for (const Format& f : kFormats) {
        const std::string packed = Compress(f, plain);
        int steps = 0;
        EXPECT_THROW(LoadPaneForm(
                         packed, [](std::uint64_t) {}, [](std::string_view) {},
                         [&](std::uint64_t, std::uint64_t) {
                             if (++steps == 2) throw EAbort();
                         }),
                     EAbort)
            << f.name;
    }
}

// A zstd skippable frame of magic number and payload, as a parallel compressor puts before its
// frames to record their sizes.
std::string SkippableFrame(unsigned char magic, const std::string& payload) {
    std::string frame = {static_cast<char>(magic), '\x2A', '\x4D', '\x18'};
    for (int k = 0; k < 4; ++k)
        frame += static_cast<char>((payload.size() >> (8 * k)) & 0xFF);
    return frame + payload;
}

// What a tape or block device leaves after a stream (zero bytes) is read as its end, as the
// formats' tools do; other trailing bytes stay corrupt data. A zstd stream may begin with, and
// hold, skippable frames, which say nothing of the text. Through a file and through a pipe,
// where the format is told as the bytes come.
TEST(Decompression, ZeroPaddingAndSkippableFramesAreNoText) {
    TempDir dir;
    const std::string text = Texts().back();
    const std::string plain = WriteBytes(dir / "in", text);
    std::int64_t plainCount = 0;
    const std::string plainOut = Streamed(plain, plainCount);
    const std::string zeros(1024, '\0');
    const std::string far(300 << 10, '\0'); // beyond one piece of the source
    for (const Format& f : kFormats) {
        const std::string packed = ReadBytes(Compress(f, plain));
        struct Case {
            std::string what, bytes;
            bool good;
        };
        std::vector<Case> cases = {
            {"zero padding", packed + zeros, true},
            {"one zero byte", packed + std::string(1, '\0'), f.name != std::string("xz")},
            {"long zero padding", packed + far + far, true},
            {"a byte after the padding", packed + zeros + "x", false},
            {"a byte after long padding", packed + far + "\x01", false},
            {"other trailing bytes", packed + "\x01" + zeros, false},
        };
        if (f.name == std::string("zstd")) {
            const std::string frame = SkippableFrame(0x50, "\x1D\0\0\0");
            cases.push_back({"skippable frame first", frame + packed, true});
            cases.push_back(
                {"skippable frames around",
                 SkippableFrame(0x5F, "") + packed + SkippableFrame(0x5A, "xyz") + zeros, true});
        }
        for (const Case& c : cases) {
            const std::string path = WriteBytes(dir / "padded", c.bytes);
            for (const bool throughPipe : {false, true}) {
                const std::string where =
                    std::string(f.name) + ", " + c.what + (throughPipe ? ", pipe" : ", file");
                std::string out;
                std::int64_t n = 0;
                const std::string message = testing::FailureMessage([&] {
                    if (!throughPipe) {
                        out = Streamed(path, n);
                        return;
                    }
                    // Declared first, so it is closed after the input's worker has ended.
                    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(
                        ::popen(("cat '" + path + "'").c_str(), "r"), ::pclose);
                    ASSERT_NE(pipe, nullptr);
                    StreamInput in;
                    in.fd = ::fileno(pipe.get());
                    ::fstat(in.fd, &in.st);
                    StartDecompression(in, "-");
                    n = FilterStream(in.fd, in.size, Words(), [&](std::string_view b) {
                            out.append(b);
                        }).count;
                    FinishInput(in);
                });
                if (c.good) {
                    EXPECT_EQ(message, "") << where;
                    EXPECT_TRUE(out == plainOut) << where;
                    EXPECT_EQ(n, plainCount) << where;
                } else {
                    // Corrupt, or for xz, whose library reads a new stream there, truncated.
                    EXPECT_TRUE(message.starts_with("Stream read error: the " +
                                                    std::string(f.name) + " data of "))
                        << where << message;
                }
            }
        }
    }
}

using culvane::testing::OpenDescriptors;

// A worker that the system cannot start leaves nothing open: neither the pipe and the eventfd
// made for it nor, when the input owned it, its source, which stays the input's to close; the
// failure is passed on as it came. For a compressed file and for a pipe.
TEST(Decompression, AWorkerThatCannotStartLeavesNoDescriptorOpen) {
    TempDir dir;
    const std::string plain = WriteBytes(dir / "in", "keep\ndrop\n");
    const std::string packed = Compress(kFormats[0], plain);
    for (const bool throughPipe : {false, true}) {
        const std::size_t before = OpenDescriptors();
        {
            testing::SystemCallsScope calls;
            calls.startThread = [](std::function<void()>) -> std::thread {
                throw std::system_error(EAGAIN, std::generic_category());
            };
            StreamInput in;
            if (throughPipe) {
                int ends[2];
                ASSERT_EQ(::pipe(ends), 0);
                ::close(ends[1]);
                in.owned = FileDescriptor(ends[0]);
                in.fd = ends[0];
                ::fstat(in.fd, &in.st);
                EXPECT_THROW(StartDecompression(in, "-"), std::system_error);
            } else {
                EXPECT_THROW(OpenStreamInput(packed, in), std::system_error);
            }
        }
        EXPECT_EQ(OpenDescriptors(), before) << (throughPipe ? "pipe" : "file");
    }
}

TEST(Decompression, FormatsAreToldByTheirFirstBytesOnly) {
    const struct {
        std::string head;
        Compression format;
    } cases[] = {
        {std::string("\x1F\x8B\x08\0\0\0\0\0\0\x03", 10), Compression::Gzip},
        {std::string("\xFD"
                     "7zXZ\0\0\x04",
                     8),
         Compression::Xz},
        {"\x28\xB5\x2F\xFD\x04", Compression::Zstd},
        {"BZh91AY&SY", Compression::Bzip2},
        {"BZh9\x17\x72\x45\x38\x50\x90", Compression::Bzip2}, // the empty stream
        // zstd skippable frames, all sixteen magics among them.
        {std::string("\x50\x2A\x4D\x18\x04\0\0\0", 8), Compression::Zstd},
        {std::string("\x5F\x2A\x4D\x18", 4), Compression::Zstd},
        {std::string("\x4F\x2A\x4D\x18\x04\0\0\0", 8), Compression::None},
        {std::string("\x60\x2A\x4D\x18\x04\0\0\0", 8), Compression::None},
        {"P*M text", Compression::None},
        // Texts that begin with some of the same bytes.
        {"BZh9 is a text", Compression::None},
        {"BZh91AY", Compression::None},
        {"\x1F\x8B", Compression::None},
        {"\x1F\x8B\x09 text", Compression::None},
        {"\xFF\xFE\x1F\x8B\x08\0", Compression::None},
        {"", Compression::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DetectCompression(c.head), c.format) << c.head;
}

} // namespace
} // namespace culvane
