// One text to be read: opened once (a path, "-" for standard input, a compressed file or pipe
// decompressed on the way, or a plain file already open), its encoding told once (from its
// signature, or as forced), and its bytes handed out as a reader needs them: the text's pieces
// in order, the signature left out, or the file's bytes by position for a plain regular file.
// Every reader of a text (the whole-text load, the pane-form load, the streaming filter, the
// view of a large file) goes through it, so what ends a read and what a signature means are
// decided here alone.
#pragma once

#include "base/FileDescriptor.h"
#include "filter/LineBuffer.h" // TextEncoding

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace culvane {

class Decompression;

// An input opened for FilterStream; the descriptor is closed with the object.
struct StreamInput {
    int fd = -1;
    FileDescriptor owned; // fd when it was opened here (not standard input)
    struct stat st {};
    std::optional<std::uint64_t> size; // for regular files
    // Compressed input, or a pipe: fd is then the pipe of a worker
    // (textfile/source/Decompression.h).
    std::unique_ptr<Decompression> decompression;
    StreamInput(); // out of line: Decompression is complete only there
    StreamInput(const StreamInput&) = delete;
    StreamInput& operator=(const StreamInput&) = delete;
    ~StreamInput();
};

// Opens path for reading, or takes standard input for "-". Raises EFOpenError
// "Cannot open file "<absolute path>". <reason>" as a load does. A compressed file is
// decompressed on the way (StartDecompression); readers call FinishInput at its end.
void OpenStreamInput(const std::string& path, StreamInput& input);

class TextSource {
public:
    // How a path of "-" is taken: the standard input (the streaming filter's rule), or a file of
    // that name in the current folder (a load never reads the standard input).
    enum class Dash { StandardInput, File };

    // Opens path (OpenStreamInput): a compressed file is decompressed on the way, and input
    // that cannot be read twice (a pipe) passes through a worker. Raises EFOpenError
    // "Cannot open file "<absolute path>". <reason>".
    static TextSource Open(const std::string& path, Dash dash);
    // Opens the file at path to be read by position, never decompressed ("-" is a file). Raises
    // EFOpenError as Open does.
    static TextSource OpenPlain(const std::string& path);
    // A plain text open at fd, read in order from its start and never decompressed (a text
    // decompressed already, whatever its first bytes); fd stays the caller's. Raises EReadError
    // when it cannot be read from its start.
    static TextSource FromStart(int fd);
    // The open file fd, of size bytes at its open, read by position only.
    static TextSource OfFile(FileDescriptor fd, std::uint64_t size);
    // fd as it stands, read in order from its offset; size is a regular file's size at its open
    // (nothing for a pipe). fd stays the caller's.
    static TextSource Borrowed(int fd, std::optional<std::uint64_t> size);

    TextSource(TextSource&&) noexcept;
    TextSource& operator=(TextSource&&) noexcept;
    ~TextSource();

    // Tells the encoding from the first bytes read in order; the bytes that are no signature
    // are given first by Read. forced is how a text without a signature is read (a signature
    // that contradicts it raises EStreamError, see ForceEncoding); with knownSignatureBytes too,
    // the text was told before and its first bytes are not looked at again. Raises EReadError
    // as Read does.
    TextEncoding TellEncoding(std::optional<TextEncoding> forced = std::nullopt,
                              std::optional<std::size_t> knownSignatureBytes = std::nullopt);
    // The same from the file's own first bytes, read by position (a split, a shown file).
    TextEncoding TellEncodingAtStart(std::optional<TextEncoding> forced = std::nullopt,
                                     std::optional<std::size_t> knownSignatureBytes = std::nullopt);
    // A text whose encoding was told when it was first read.
    void KnowEncoding(TextEncoding encoding, std::size_t signatureBytes);
    TextEncoding Encoding() const { return encoding_; }
    std::size_t SignatureBytes() const { return signatureBytes_; }

    // The text's next bytes, up to want; fewer only at its end. Raises EReadError
    // "Stream read error" when a read fails, and when a regular file ends short of the size it
    // had at its open (it was cut while it was read: what arrived is not the whole file).
    std::size_t Read(char* to, std::size_t want);
    // The input's bytes taken so far (a signature's among them; for compressed input, the
    // text's bytes), for the progress of a reader.
    std::uint64_t BytesTaken() const { return taken_; }
    // Reads size bytes of the file at offset, by position; false when a read fails or the file
    // ends before them.
    bool ReadAt(char* to, std::size_t size, std::uint64_t offset) const;
    // Raises what ended a decompressing worker, if anything. Readers call it at the text's end.
    void Finish();

    int Fd() const;
    // A regular file's size at its open; nothing for a pipe or compressed input.
    std::optional<std::uint64_t> Size() const;
    // The input as opened, for its progress (InputBytesDone and the like).
    const StreamInput& Input() const { return *in_; }

private:
    TextSource();
    std::size_t ReadInput(char* to, std::size_t want);
    TextEncoding Tell(std::string first, std::optional<TextEncoding> forced,
                      std::optional<std::size_t> knownSignatureBytes);

    std::unique_ptr<StreamInput> in_;
    TextEncoding encoding_ = LineBuffer::DefaultEncoding;
    std::size_t signatureBytes_ = 0;
    std::string held_;        // first bytes read to tell the encoding, no signature's
    std::uint64_t taken_ = 0; // bytes read from the input in order
};

} // namespace culvane
