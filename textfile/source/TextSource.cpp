// Opening a text, telling its encoding, and reading it in order or by position.
#include "textfile/source/TextSource.h"

#include "base/Exceptions.h"
#include "base/FileUtil.h"
#include "textfile/format/Encodings.h"
#include "textfile/format/FileErrors.h"
#include "textfile/source/Decompression.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace culvane {

namespace {

// The longest signature: the bytes read to tell an encoding.
constexpr std::size_t kSignatureBytes = 3;

// Opens the file at path into input, as it is: neither the standard input nor decompressed.
void OpenFile(const std::string& path, StreamInput& input) {
    input.owned = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // The raw number is kept beside its owner, so readers use fd alike whether or not the
    // descriptor is owned here.
    input.fd = input.owned.Get();
    if (input.fd < 0) ThrowOpen(path, errno);
}

// Tells what input, open at input.fd, is: its stat and a regular file's size.
void StatInput(const std::string& path, StreamInput& input) {
    if (::fstat(input.fd, &input.st) != 0) ThrowOpen(path, errno);
    // Opening a directory read-only succeeds, so it is refused here, before a first read could
    // fail with a less telling error.
    if (S_ISDIR(input.st.st_mode)) ThrowOpen(path, EISDIR);
    // For anything but a regular file size stays empty, which turns off the cut-file check in
    // ReadInput.
    if (S_ISREG(input.st.st_mode)) input.size = static_cast<std::uint64_t>(input.st.st_size);
}

// The name a file called path is opened by: "-" is a file here, never the standard input.
std::string AsFile(const std::string& path) {
    // The "./" names the same file but no longer equals "-", the only spelling OpenStreamInput
    // takes for standard input.
    return path == "-" ? "./-" : path;
}

} // namespace

void OpenStreamInput(const std::string& path, StreamInput& input) {
    // owned stays empty on this branch, so standard input is not closed with the object.
    if (path == "-")
        input.fd = 0;
    else
        OpenFile(path, input);
    // The stat must come before decompression starts, since fd may then become a worker's pipe.
    StatInput(path, input);
    StartDecompression(input, path);
}

// StreamInput can be neither copied nor moved; holding it by pointer is what lets a TextSource
// move. A moved-from source has a null in_ and may only be assigned to or destroyed.
TextSource::TextSource() : in_(std::make_unique<StreamInput>()) {}
TextSource::TextSource(TextSource&&) noexcept = default;
TextSource& TextSource::operator=(TextSource&&) noexcept = default;
TextSource::~TextSource() = default;

TextSource TextSource::Open(const std::string& path, Dash dash) {
    TextSource source;
    OpenStreamInput(dash == Dash::File ? AsFile(path) : path, *source.in_);
    return source;
}

TextSource TextSource::OpenPlain(const std::string& path) {
    TextSource source;
    OpenFile(AsFile(path), *source.in_);
    StatInput(path, *source.in_);
    return source;
}

TextSource TextSource::FromStart(int fd) {
    TextSource source;
    StreamInput& in = *source.in_;
    // The duplicate can be closed without closing the caller's fd, but both share one file offset,
    // so the seek below and later reads move the caller's position too.
    in.owned = FileDescriptor(::dup(fd));
    in.fd = in.owned.Get();
    // A pipe fails at the seek, so it is refused here.
    if (in.fd < 0 || ::lseek(in.fd, 0, SEEK_SET) != 0 || ::fstat(in.fd, &in.st) != 0)
        throw EReadError();
    in.size = static_cast<std::uint64_t>(in.st.st_size);
    return source;
}

// Takes over fd and closes it with the object; st stays zeroed, as no stat is made.
TextSource TextSource::OfFile(FileDescriptor fd, std::uint64_t size) {
    TextSource source;
    source.in_->owned = std::move(fd);
    source.in_->fd = source.in_->owned.Get();
    source.in_->size = size;
    return source;
}

TextSource TextSource::Borrowed(int fd, std::optional<std::uint64_t> size) {
    TextSource source;
    source.in_->fd = fd;
    source.in_->size = size;
    return source;
}

int TextSource::Fd() const {
    return in_->fd;
}

std::optional<std::uint64_t> TextSource::Size() const {
    return in_->size;
}

std::size_t TextSource::ReadInput(char* to, std::size_t want) {
    const std::size_t got = ReadUpTo(in_->fd, to, want);
    taken_ += got;
    // A short read is an end only once the size at the open is reached: with size 100 and 60
    // taken, asking for 50 and getting 40 is the end, but getting 30 raises. A file that grew
    // raises nothing.
    if (got < want && in_->size && taken_ < *in_->size) throw EReadError();
    return got;
}

TextEncoding TextSource::Tell(std::string first, std::optional<TextEncoding> forced,
                              std::optional<std::size_t> knownSignatureBytes) {
    std::size_t skip = 0;
    // Both values are needed to skip detection; forced alone still has the first bytes checked for
    // a signature.
    if (knownSignatureBytes && forced) {
        // A text may now be shorter than its known signature: 3 known bytes against 2 read give 2.
        skip = std::min(*knownSignatureBytes, first.size());
        encoding_ = *forced;
    } else {
        const TextEncoding found = DetectEncoding(first, skip);
        encoding_ = ForceEncoding(found, skip > 0, forced);
    }
    signatureBytes_ = skip;
    // With three bytes read, a three-byte signature leaves nothing held, a two-byte one leaves one
    // byte, and none leaves all three for Read.
    first.erase(0, skip);
    held_ = std::move(first);
    return encoding_;
}

TextEncoding TextSource::TellEncoding(std::optional<TextEncoding> forced,
                                      std::optional<std::size_t> knownSignatureBytes) {
    std::string first(kSignatureBytes, '\0');
    first.resize(ReadInput(first.data(), first.size()));
    return Tell(std::move(first), forced, knownSignatureBytes);
}

TextEncoding TextSource::TellEncodingAtStart(std::optional<TextEncoding> forced,
                                             std::optional<std::size_t> knownSignatureBytes) {
    // Asks for no more than the file has, so a two-byte file is no error; without a size nothing
    // is read. taken_ does not change.
    std::string first(
        static_cast<std::size_t>(std::min<std::uint64_t>(kSignatureBytes, in_->size.value_or(0))),
        '\0');
    ReadAtOrThrow(in_->fd, first.data(), first.size(), 0);
    Tell(std::move(first), forced, knownSignatureBytes);
    held_.clear(); // read by position: the text's bytes are read where they lie
    return encoding_;
}

// Nothing is read or skipped here: a signature still ahead in the input would come out of Read as
// text.
void TextSource::KnowEncoding(TextEncoding encoding, std::size_t signatureBytes) {
    encoding_ = encoding;
    signatureBytes_ = signatureBytes;
}

std::size_t TextSource::Read(char* to, std::size_t want) {
    // Held bytes go first: with 1 held and 10 wanted, 1 comes from held_ and 9 from the input. The
    // input is not touched while held_ covers the request.
    const std::size_t given = std::min(want, held_.size());
    std::memcpy(to, held_.data(), given);
    held_.erase(0, given);
    if (given == want) return given;
    return given + ReadInput(to + given, want - given);
}

bool TextSource::ReadAt(char* to, std::size_t size, std::uint64_t offset) const {
    // offset counts from the file's first byte, signature included; held_ and taken_ play no part.
    return ReadFullyAt(in_->fd, to, size, offset);
}

void TextSource::Finish() {
    FinishInput(*in_);
}

StreamInput::StreamInput() = default;

// Members are destroyed in reverse order, so decompression goes before owned closes its
// descriptor.
StreamInput::~StreamInput() = default;

} // namespace culvane
