// Compressed input: a gzip, bzip2, xz or zstd file (told by its first bytes, never by its name)
// is decompressed as a stream on a worker thread into a pipe, and every reader of a StreamInput
// (the streaming filter, the pane load, the whole-text load) reads the text from that pipe as if
// it were the plain file. A corrupt or truncated stream ends the text early at the pipe and is
// reported by FinishInput, which the reader calls once it has read to the end: a save waits for
// it before its result takes the target's place, so such an input leaves no output file.
#pragma once

#include "base/FileDescriptor.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace culvane {

struct StreamInput;

enum class Compression { None, Gzip, Bzip2, Xz, Zstd };

// How many first bytes DetectCompression needs to tell every format (fewer at a short end).
inline constexpr std::size_t kCompressionMagicBytes = 10;

// The compression that the first bytes of an input show; None for anything else, text that
// merely starts with the same letters included.
Compression DetectCompression(std::string_view head);

// Whether the file at path is a compressed one, by its first bytes (false when it cannot be
// read): its size then says little of its text's. Raises nothing.
bool IsCompressedFile(const std::string& path);

// The decompressing worker of one input. It owns the source descriptor when asked to, and the
// pipe. Without a format it tells the format from the source's first bytes itself (an input
// that cannot be read twice, such as a pipe), and passes a plain text through unchanged.
class Decompression {
public:
    Decompression(int source, bool ownSource, std::optional<Compression> format,
                  std::string shownPath);
    // Stops the worker (the pipe is closed first, so a worker waiting to write gives up) and
    // waits for it.
    ~Decompression();
    Decompression(const Decompression&) = delete;
    Decompression& operator=(const Decompression&) = delete;

    // The descriptor the text is read from.
    int Fd() const { return readEnd_.Get(); }
    // The format, once told (None until then, and for plain text).
    Compression Format() const { return format_; }
    // Bytes taken from the source so far, and the text bytes given into the pipe so far.
    std::uint64_t SourceBytes() const { return sourceBytes_.load(std::memory_order_relaxed); }
    std::uint64_t TextBytes() const { return textBytes_.load(std::memory_order_relaxed); }
    // Waits for the worker and raises what ended it: EReadError when the source could not be
    // read, or was corrupt or truncated compressed data.
    void Finish();

private:
    void Run();
    void TellFormat();
    void Decode();
    void Pass();
    // Reads the next bytes of the source into buf; 0 at its end or when the reader is gone.
    std::size_t ReadSource(char* buf, std::size_t size);
    // Gives text bytes to the pipe; raises ReaderGone when the reader has closed its end.
    void Give(const char* data, std::size_t size);
    [[noreturn]] void Fail(const std::string& what) const;

    int source_;
    FileDescriptor ownedSource_; // source_, once the worker has started, when it owns it
    std::string head_;           // first bytes read to tell the format, given first
    std::atomic<Compression> format_;
    bool known_;
    std::string shownPath_;
    bool sourceIsFile_ = false;
    FileDescriptor readEnd_;
    FileDescriptor writeEnd_; // closed by the worker when the text ends
    FileDescriptor stop_;     // an eventfd that wakes a worker waiting for a slow source
    std::atomic<bool> stopped_{false};
    std::atomic<std::uint64_t> sourceBytes_{0};
    std::atomic<std::uint64_t> textBytes_{0};
    std::exception_ptr error_;
    std::thread worker_;
    bool joined_ = false;
};

// Starts decompressing input when it is compressed, and passes standard input through a
// worker when it is a pipe or another input that cannot be read twice. Called by
// OpenStreamInput; input.fd then is the pipe, and input.size is unknown.
void StartDecompression(StreamInput& input, const std::string& path);

// The progress of a reader that has read bytesRead of the text: the source bytes behind them
// for compressed input (so that progress counts compressed bytes), else bytesRead itself.
std::uint64_t InputBytesDone(const StreamInput& input, std::uint64_t bytesRead);
// What InputBytesDone counts up to: the size of the file as opened; nothing for a pipe.
std::optional<std::uint64_t> InputBytesTotal(const StreamInput& input);
// Whether the text comes out of a decompressor, so the file's size says little of its size.
bool IsCompressedInput(const StreamInput& input);
// Raises the failure that ended the input's worker, if any. Readers call it at the end.
void FinishInput(StreamInput& input);

} // namespace culvane
