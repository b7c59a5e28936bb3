// The decompressing worker: the source is read in large pieces, fed to the format's library
// and the text written into a pipe that the readers of the input read as they would the file.
#include "textfile/source/Decompression.h"

#include "base/Exceptions.h"
#include "base/FileUtil.h"
#include "base/SystemCalls.h"
#include "textfile/format/FileErrors.h"
#include "textfile/source/TextSource.h"

#include <algorithm>
#include <bzlib.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <lzma.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>
#include <zstd.h>

namespace culvane {

namespace {

constexpr std::size_t kSourcePiece = std::size_t(256) << 10;
constexpr std::size_t kTextPiece = std::size_t(256) << 10;
constexpr int kPipeBytes = 1 << 20;

// Thrown inside the worker when the reader has gone: the worker simply ends.
struct ReaderGone {};

const char* FormatName(Compression c) {
    switch (c) {
    case Compression::Gzip:
        return "gzip";
    case Compression::Bzip2:
        return "bzip2";
    case Compression::Xz:
        return "xz";
    case Compression::Zstd:
        return "zstd";
    case Compression::None:
        break;
    }
    return "plain";
}

// What one call of a format's decoder did.
struct Step {
    std::size_t used = 0;   // source bytes taken
    std::size_t made = 0;   // text bytes given
    bool endOfUnit = false; // a whole member, stream or frame has ended here
};

// The decoders, each over its library's streaming interface. Begin starts a new unit (gzip
// member, bzip2 stream, zstd frame): concatenated units make one text, as the formats' own
// tools read them. Run raises (through fail) on corrupt data.
class Gzip {
public:
    Gzip() {
        if (inflateInit2(&z_, 15 + 16) != Z_OK) throw std::bad_alloc();
    }
    ~Gzip() { inflateEnd(&z_); }
    void Begin() { inflateReset(&z_); }
    template <typename Fail>
    Step Run(const char* in, std::size_t inSize, char* out, std::size_t outSize, bool,
             const Fail& fail) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
        z_.avail_in = static_cast<uInt>(inSize);
        z_.next_out = reinterpret_cast<Bytef*>(out);
        z_.avail_out = static_cast<uInt>(outSize);
        const int r = inflate(&z_, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
            fail(z_.msg ? z_.msg : "not gzip data");
        return {inSize - z_.avail_in, outSize - z_.avail_out, r == Z_STREAM_END};
    }

private:
    z_stream z_{};
};

class Bzip2 {
public:
    ~Bzip2() { End(); }
    void Begin() {
        End();
        if (BZ2_bzDecompressInit(&b_, 0, 0) != BZ_OK) throw std::bad_alloc();
        open_ = true;
    }
    template <typename Fail>
    Step Run(const char* in, std::size_t inSize, char* out, std::size_t outSize, bool,
             const Fail& fail) {
        b_.next_in = const_cast<char*>(in);
        b_.avail_in = static_cast<unsigned>(inSize);
        b_.next_out = out;
        b_.avail_out = static_cast<unsigned>(outSize);
        const int r = BZ2_bzDecompress(&b_);
        if (r != BZ_OK && r != BZ_STREAM_END) fail("not bzip2 data");
        return {inSize - b_.avail_in, outSize - b_.avail_out, r == BZ_STREAM_END};
    }

private:
    void End() {
        if (open_) BZ2_bzDecompressEnd(&b_);
        open_ = false;
    }
    bz_stream b_{};
    bool open_ = false;
};

// One unit for the whole input: liblzma reads concatenated streams and their padding itself
// and says the end only once it is told the input has ended.
class Xz {
public:
    Xz() {
        if (lzma_stream_decoder(&s_, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK)
            throw std::bad_alloc();
    }
    ~Xz() { lzma_end(&s_); }
    void Begin() {}
    template <typename Fail>
    Step Run(const char* in, std::size_t inSize, char* out, std::size_t outSize, bool end,
             const Fail& fail) {
        s_.next_in = reinterpret_cast<const std::uint8_t*>(in);
        s_.avail_in = inSize;
        s_.next_out = reinterpret_cast<std::uint8_t*>(out);
        s_.avail_out = outSize;
        const lzma_ret r = lzma_code(&s_, end ? LZMA_FINISH : LZMA_RUN);
        if (r == LZMA_MEM_ERROR) throw std::bad_alloc();
        if (r != LZMA_OK && r != LZMA_STREAM_END && r != LZMA_BUF_ERROR) fail("not xz data");
        return {inSize - s_.avail_in, outSize - s_.avail_out, r == LZMA_STREAM_END};
    }

private:
    lzma_stream s_ = LZMA_STREAM_INIT;
};

class Zstd {
public:
    Zstd() : d_(ZSTD_createDCtx()) {
        if (!d_) throw std::bad_alloc();
    }
    ~Zstd() { ZSTD_freeDCtx(d_); }
    void Begin() {}
    template <typename Fail>
    Step Run(const char* in, std::size_t inSize, char* out, std::size_t outSize, bool,
             const Fail& fail) {
        ZSTD_inBuffer i{in, inSize, 0};
        ZSTD_outBuffer o{out, outSize, 0};
        const std::size_t r = ZSTD_decompressStream(d_, &o, &i);
        if (ZSTD_isError(r)) fail(ZSTD_getErrorName(r));
        return {i.pos, o.pos, r == 0};
    }

private:
    ZSTD_DCtx* d_;
};

// The magic of a zstd skippable frame (0x184D2A50 to 0x184D2A5F, little-endian): the one that
// head's first byte begins, or the lowest when it begins none.
std::string ZstdSkippableMagic(std::string_view head) {
    std::string magic = "\x50\x2A\x4D\x18";
    if (!head.empty() && (static_cast<unsigned char>(head[0]) & 0xF0) == 0x50) magic[0] = head[0];
    return magic;
}

} // namespace

Compression DetectCompression(std::string_view head) {
    const auto starts = [&](std::string_view magic) { return head.starts_with(magic); };
    if (starts(std::string_view("\x1F\x8B\x08", 3))) return Compression::Gzip;
    if (starts(std::string_view("\xFD"
                                "7zXZ\0",
                                6)))
        return Compression::Xz;
    if (starts(std::string_view("\x28\xB5\x2F\xFD", 4))) return Compression::Zstd;
    // A zstd file may begin with a skippable frame, as one that records its frames' sizes for
    // a parallel reader does; the decoder passes over it.
    if (starts(ZstdSkippableMagic(head))) return Compression::Zstd;
    // "BZh" and a block size may begin a text too: the first block's (or the empty stream's
    // end) marker must follow.
    if (head.size() >= 10 && starts("BZh") && head[3] >= '1' && head[3] <= '9') {
        const std::string_view marker = head.substr(4, 6);
        if (marker == "\x31\x41\x59\x26\x53\x59" || marker == "\x17\x72\x45\x38\x50\x90")
            return Compression::Bzip2;
    }
    return Compression::None;
}

namespace {

// Whether more bytes could still make head the start of a compressed stream.
bool MayBecomeCompressed(std::string_view head) {
    if (head.size() >= kCompressionMagicBytes) return false;
    std::string bzip2 = "BZh9";
    if (head.size() > 3 && head[3] >= '1' && head[3] <= '9') bzip2[3] = head[3];
    // The strings the views below look at live as long as the loop.
    const std::string bzip2Block = bzip2 + "\x31\x41\x59\x26\x53\x59";
    const std::string bzip2End = bzip2 + "\x17\x72\x45\x38\x50\x90";
    const std::string zstdSkippable = ZstdSkippableMagic(head);
    for (const std::string_view magic :
         {std::string_view("\x1F\x8B\x08", 3),
          std::string_view("\xFD"
                           "7zXZ\0",
                           6),
          std::string_view("\x28\xB5\x2F\xFD", 4), std::string_view(zstdSkippable),
          std::string_view(bzip2Block), std::string_view(bzip2End)})
        if (head.size() < magic.size() && magic.starts_with(head)) return true;
    return false;
}

} // namespace

namespace {

// The compression that the bytes of the open file fd from offset at show; nothing when they
// cannot be read. The file's offset does not move.
std::optional<Compression> CompressionAt(int fd, off_t at) {
    std::string head(kCompressionMagicBytes, '\0');
    const ssize_t n = ::pread(fd, head.data(), head.size(), at);
    if (n < 0) return std::nullopt;
    head.resize(static_cast<std::size_t>(n));
    return DetectCompression(head);
}

} // namespace

bool IsCompressedFile(const std::string& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) return false;
    const std::optional<Compression> format = CompressionAt(fd.Get(), 0);
    return format.value_or(Compression::None) != Compression::None;
}

Decompression::Decompression(int source, bool ownSource, std::optional<Compression> format,
                             std::string shownPath)
    : source_(source), format_(format.value_or(Compression::None)), known_(format.has_value()),
      shownPath_(std::move(shownPath)) {
    struct stat st {};
    sourceIsFile_ = ::fstat(source, &st) == 0 && S_ISREG(st.st_mode);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw EReadError();
    readEnd_ = FileDescriptor(ends[0]);
    writeEnd_ = FileDescriptor(ends[1]);
    // Larger than the default so the worker and the reader seldom wait for each other; a
    // system that allows less keeps its default.
    [[maybe_unused]] const int ignored = ::fcntl(writeEnd_.Get(), F_SETPIPE_SZ, kPipeBytes);
    stop_ = FileDescriptor(::eventfd(0, EFD_CLOEXEC));
    if (stop_.Get() < 0) throw EReadError();
    worker_ = sys::StartThread([this] { Run(); });
    // Taken only now: a start that fails leaves the source its caller's.
    if (ownSource) ownedSource_ = FileDescriptor(source);
}

Decompression::~Decompression() {
    stopped_ = true;
    readEnd_.Close(); // a worker waiting to write fails with EPIPE
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t woken = ::write(stop_.Get(), &one, sizeof one);
    if (!joined_) worker_.join();
}

void Decompression::Finish() {
    if (!joined_) worker_.join();
    joined_ = true;
    if (error_) std::rethrow_exception(error_);
}

void Decompression::Run() {
    // A reader that is gone must make the worker's writes fail, not end the process: SIGPIPE is
    // blocked in this thread only, and one raised here is dropped when the thread ends.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    try {
        if (!known_) TellFormat();
        if (format_ == Compression::None)
            Pass();
        else
            Decode();
    } catch (const ReaderGone&) {
    } catch (...) {
        error_ = std::current_exception();
    }
    // The reader sees the end of the text; what ended it waits for Finish.
    writeEnd_.Close();
}

std::size_t Decompression::ReadSource(char* buf, std::size_t size) {
    if (!head_.empty()) {
        const std::size_t n = std::min(size, head_.size());
        std::memcpy(buf, head_.data(), n);
        head_.erase(0, n);
        return n;
    }
    for (;;) {
        if (stopped_) throw ReaderGone();
        if (!sourceIsFile_) {
            // A pipe may stay silent for long: wait for it or for the stop, whichever comes.
            pollfd waits[2] = {{source_, POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                throw EReadError();
            }
            if (waits[1].revents) throw ReaderGone();
        }
        const long n = sys::Read(source_, buf, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EReadError();
        sourceBytes_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
        return static_cast<std::size_t>(n);
    }
}

void Decompression::Give(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(writeEnd_.Get(), data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw ReaderGone(); // EPIPE: the reader has closed its end
        data += n;
        size -= static_cast<std::size_t>(n);
        textBytes_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    }
}

void Decompression::TellFormat() {
    // Read only as far as the format is told, so a pipe that pauses (a growing log) is passed on
    // without waiting for more.
    std::string head(kCompressionMagicBytes, '\0');
    std::size_t have = 0;
    while (MayBecomeCompressed(head.substr(0, have))) {
        const std::size_t n = ReadSource(head.data() + have, head.size() - have);
        if (n == 0) break;
        have += n;
    }
    head.resize(have);
    format_ = DetectCompression(head);
    head_ = std::move(head);
}

void Decompression::Fail(const std::string& what) const {
    const std::string name = shownPath_ == "-" ? "standard input" : AbsolutePath(shownPath_);
    throw EReadError("the " + std::string(FormatName(format_)) + " data of \"" + name + "\" " +
                     what);
}

void Decompression::Pass() {
    // The bytes read to tell the format go first; the rest of a pipe is moved into the reader's
    // pipe by the kernel, without a copy through this thread (plain text from a pipe would
    // otherwise cost a second copy of every byte). A source that cannot be moved so (a
    // terminal) is copied.
    if (!head_.empty()) Give(head_.data(), head_.size());
    head_.clear();
    while (!sourceIsFile_) {
        if (stopped_) throw ReaderGone();
        pollfd waits[2] = {{source_, POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw EReadError();
        }
        if (waits[1].revents) throw ReaderGone();
        const ssize_t n =
            ::splice(source_, nullptr, writeEnd_.Get(), nullptr, kPipeBytes, SPLICE_F_MOVE);
        if (n == 0) return;
        if (n > 0) {
            sourceBytes_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
            textBytes_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
            continue;
        }
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno == EPIPE) throw ReaderGone();
        if (errno != EINVAL && errno != ENOSYS) throw EReadError();
        break; // no splicing from this source: copy
    }
    std::vector<char> buf(kSourcePiece);
    for (;;) {
        const std::size_t n = ReadSource(buf.data(), buf.size());
        if (n == 0) return;
        Give(buf.data(), n);
    }
}

namespace {

// Feeds the source to a Codec and its text to give, unit after unit, until the source ends.
// The source must end where a unit does, or in zero padding: anything else is a truncated
// input.
template <typename Codec, typename Read, typename Give, typename Fail>
void DecodeAll(const Read& read, const Give& give, const Fail& fail) {
    Codec codec;
    std::vector<char> in(kSourcePiece), out(kTextPiece);
    std::size_t at = 0, have = 0;
    bool end = false;
    bool inUnit = false;
    const auto corrupt = [&](const char* why) { fail(std::string("is corrupt (") + why + ")"); };
    for (;;) {
        if (at == have && !end) {
            have = read(in.data(), in.size());
            at = 0;
            end = have == 0;
        }
        if (!inUnit) {
            if (at == have && end) return;
            if (in[at] == 0) {
                // Zero bytes after the last unit are padding, as tape and block devices add:
                // the formats' tools accept it, and no unit begins with a zero byte. Anything
                // after it is not padding.
                for (;;) {
                    at = static_cast<std::size_t>(
                        std::find_if(in.begin() + static_cast<std::ptrdiff_t>(at),
                                     in.begin() + static_cast<std::ptrdiff_t>(have),
                                     [](char c) { return c != 0; }) -
                        in.begin());
                    if (at < have) corrupt("data after the zero padding");
                    have = read(in.data(), in.size());
                    at = 0;
                    if (have == 0) return;
                }
            }
            codec.Begin();
            inUnit = true;
        }
        const Step s = codec.Run(in.data() + at, have - at, out.data(), out.size(), end, corrupt);
        at += s.used;
        give(out.data(), s.made);
        if (s.endOfUnit) {
            inUnit = false;
        } else if (s.used == 0 && s.made == 0) {
            // No step forward: the input ended inside a unit, or the decoder is stuck.
            if (end && at == have) fail("is truncated");
            if (at < have) corrupt("no progress");
        }
    }
}

} // namespace

void Decompression::Decode() {
    const auto read = [this](char* buf, std::size_t size) { return ReadSource(buf, size); };
    const auto give = [this](const char* data, std::size_t size) { Give(data, size); };
    const auto fail = [this](const std::string& what) { Fail(what); };
    switch (format_) {
    case Compression::Gzip:
        DecodeAll<Gzip>(read, give, fail);
        break;
    case Compression::Bzip2:
        DecodeAll<Bzip2>(read, give, fail);
        break;
    case Compression::Xz:
        DecodeAll<Xz>(read, give, fail);
        break;
    case Compression::Zstd:
        DecodeAll<Zstd>(read, give, fail);
        break;
    case Compression::None:
        break;
    }
}

void StartDecompression(StreamInput& input, const std::string& path) {
    if (S_ISREG(input.st.st_mode)) {
        // A file is looked at where its reading will start, and read again from there.
        const off_t at = ::lseek(input.fd, 0, SEEK_CUR);
        const std::optional<Compression> format = CompressionAt(input.fd, at < 0 ? 0 : at);
        if (!format) throw EReadError();
        if (*format == Compression::None) return;
        input.decompression =
            std::make_unique<Decompression>(input.fd, input.owned.Get() >= 0, *format, path);
    } else {
        // A pipe cannot be read twice: the worker reads its first bytes, tells the format and
        // passes a plain text through unchanged.
        input.decompression =
            std::make_unique<Decompression>(input.fd, input.owned.Get() >= 0, std::nullopt, path);
    }
    // The worker owns the source now (when the input did).
    input.owned.Release();
    input.fd = input.decompression->Fd();
    input.size.reset();
}

std::uint64_t InputBytesDone(const StreamInput& input, std::uint64_t bytesRead) {
    return IsCompressedInput(input) ? input.decompression->SourceBytes() : bytesRead;
}

std::optional<std::uint64_t> InputBytesTotal(const StreamInput& input) {
    if (S_ISREG(input.st.st_mode)) return static_cast<std::uint64_t>(input.st.st_size);
    return std::nullopt;
}

bool IsCompressedInput(const StreamInput& input) {
    return input.decompression && input.decompression->Format() != Compression::None;
}

void FinishInput(StreamInput& input) {
    if (input.decompression) input.decompression->Finish();
}

} // namespace culvane
