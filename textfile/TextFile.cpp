// Loading and saving text files on a POSIX system.
#include "TextFile.h"

#include "Exceptions.h"
#include "FileUtil.h"
#include "LargeMemory.h"
#include "Utf.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace culvane {

namespace {

constexpr unsigned char kUtf8Bom[] = {0xEF, 0xBB, 0xBF};
constexpr unsigned char kUtf16LeBom[] = {0xFF, 0xFE};
constexpr unsigned char kUtf16BeBom[] = {0xFE, 0xFF};

long DefaultWrite(int fd, const void* data, unsigned long size) { return ::write(fd, data, size); }
int DefaultFsync(int fd) { return ::fsync(fd); }

std::string Quoted(const char* what, const std::string& path, int err) {
    return std::string(what) + " \"" + AbsolutePath(path) + "\". " + SystemErrorText(err);
}

[[noreturn]] void ThrowOpen(const std::string& path, int err) {
    throw EFOpenError(Quoted("Cannot open file", path, err));
}
[[noreturn]] void ThrowCreate(const std::string& path, int err) {
    throw EFCreateError(Quoted("Cannot create file", path, err));
}

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    int Close() {
        int r = 0;
        if (fd_ >= 0) r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

// Writes all of data; a call that takes no byte, or fails other than by EINTR, is a write error.
void WriteAll(int fd, const void* data, std::size_t size) {
    if (!WriteFully(fd, data, size, IoHooks().write)) throw EWriteError();
}

// Appends the UTF-16 units of text to out in the byte order asked for, which is not the
// machine's own (that order is written straight from the text).
void AppendUtf16(std::u16string_view text, std::string& out, bool bigEndian) {
    const std::size_t at = out.size();
    out.resize(at + text.size() * 2);
    char* d = out.data() + at;
    for (char16_t u : text) {
        const auto v = static_cast<std::uint16_t>(u);
        *d++ = static_cast<char>(bigEndian ? (v >> 8) : (v & 0xFF));
        *d++ = static_cast<char>(bigEndian ? (v & 0xFF) : (v >> 8));
    }
}

// Encodes and writes text in pieces, so a save needs no second copy of the whole text.
void WriteEncoded(int fd, const LineBuffer& buffer) {
    const TextEncoding enc = buffer.Encoding().value_or(LineBuffer::DefaultEncoding);
    if (LineBuffer::WriteBOM) {
        switch (enc) {
        case TextEncoding::UTF8: WriteAll(fd, kUtf8Bom, sizeof kUtf8Bom); break;
        case TextEncoding::Unicode: WriteAll(fd, kUtf16LeBom, sizeof kUtf16LeBom); break;
        case TextEncoding::BigEndianUnicode: WriteAll(fd, kUtf16BeBom, sizeof kUtf16BeBom); break;
        case TextEncoding::Default: break;
        }
    }
    const std::u16string& text = buffer.GetTextStr();
    const bool native16 = (enc == TextEncoding::Unicode && std::endian::native == std::endian::little) ||
                          (enc == TextEncoding::BigEndianUnicode && std::endian::native == std::endian::big);
    if (native16) {
        WriteAll(fd, text.data(), text.size() * 2);
        return;
    }
    constexpr std::size_t kUnits = std::size_t(1) << 20;
    std::string chunk;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t n = std::min(kUnits, text.size() - at);
        // Keep a surrogate pair in one piece.
        if (at + n < text.size() && text[at + n - 1] >= 0xD800 && text[at + n - 1] <= 0xDBFF) ++n;
        const std::u16string_view piece(text.data() + at, n);
        chunk.clear();
        switch (enc) {
        case TextEncoding::Default: EncodeUtf8Append(piece, chunk, LoneSurrogate::QuestionMark); break;
        case TextEncoding::UTF8: EncodeUtf8Append(piece, chunk, LoneSurrogate::Replacement); break;
        case TextEncoding::Unicode: AppendUtf16(piece, chunk, false); break;
        case TextEncoding::BigEndianUnicode: AppendUtf16(piece, chunk, true); break;
        }
        WriteAll(fd, chunk.data(), chunk.size());
        at += n;
    }
}

// Decodes UTF-16 code units (pairs of bytes); an odd last byte is dropped.
std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::u16string text;
    const std::size_t units = bytes.size() / 2;
    text.reserve(units);
    AdviseLargePages(text.data(), units * sizeof(char16_t));
    text.resize(units);
    if (bigEndian == (std::endian::native == std::endian::big)) {
        std::memcpy(text.data(), bytes.data(), units * 2);
    } else {
        const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
        for (std::size_t k = 0; k < units; ++k, s += 2)
            text[k] = bigEndian ? char16_t((s[0] << 8) | s[1]) : char16_t(s[0] | (s[1] << 8));
    }
    return text;
}

// Writes the whole text into a temporary file and renames it over target.
void ReplaceAtomically(const LineBuffer& buffer, const std::string& shownPath,
                       const std::string& target, const struct stat* existing) {
    const auto failure = ReplaceFileAtomically(
        target, existing,
        [&](int fd) {
            WriteEncoded(fd, buffer);
            return true;
        },
        IoHooks().fsync);
    if (!failure) return;
    if (failure->step == ReplaceFailure::Write) throw EWriteError();
    ThrowCreate(shownPath, failure->error);
}

} // namespace

FileIoHooks& IoHooks() {
    static FileIoHooks hooks{&DefaultWrite, &DefaultFsync};
    return hooks;
}

std::string AbsolutePath(const std::string& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    if (ec) return path;
    return abs.lexically_normal().string();
}

bool FileExists(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == EINVAL)
            return false;
        // Any other reason (access denied on the way, for instance): look the name up in the
        // listing of its folder.
        DIR* dir = ::opendir(DirName(path).c_str());
        if (!dir) return false;
        const std::string name = BaseName(path);
        bool found = false;
        while (const dirent* e = ::readdir(dir)) {
            if (name == e->d_name) {
                found = e->d_type == DT_REG;
                break;
            }
        }
        ::closedir(dir);
        return found;
    }
    if (S_ISLNK(st.st_mode)) {
        // A link counts by its target; a dangling link or one to a folder gives false.
        if (::stat(path.c_str(), &st) != 0) return false;
    }
    return S_ISREG(st.st_mode);
}

TextEncoding DetectEncoding(std::string_view bytes, std::size_t& signatureLength) {
    const auto starts = [&](const unsigned char* sig, std::size_t n) {
        return bytes.size() >= n && std::memcmp(bytes.data(), sig, n) == 0;
    };
    if (starts(kUtf8Bom, 3)) {
        signatureLength = 3;
        return TextEncoding::UTF8;
    }
    if (starts(kUtf16LeBom, 2)) {
        signatureLength = 2;
        return TextEncoding::Unicode;
    }
    if (starts(kUtf16BeBom, 2)) {
        signatureLength = 2;
        return TextEncoding::BigEndianUnicode;
    }
    signatureLength = 0;
    return LineBuffer::DefaultEncoding;
}

void LoadFromFile(LineBuffer& buffer, const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) ThrowOpen(path, errno);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) ThrowOpen(path, errno);
    if (S_ISDIR(st.st_mode)) ThrowOpen(path, EISDIR);

    std::u16string text;
    try {
        // Read until the end of the file, whatever its size said at the open.
        PageBuffer bytes;
        const std::size_t size = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
        bytes.Reserve(std::max<std::size_t>(size + 1, 65536));
        for (;;) {
            if (bytes.Size() == bytes.Capacity()) bytes.Reserve(bytes.Capacity() * 2);
            const ssize_t n = ::read(fd.Get(), bytes.Data() + bytes.Size(), bytes.Capacity() - bytes.Size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw EReadError();
            if (n == 0) break;
            bytes.SetSize(bytes.Size() + static_cast<std::size_t>(n));
        }
        fd.Close();
        const std::string_view content(bytes.Data(), bytes.Size());

        std::size_t skip = 0;
        const TextEncoding enc = DetectEncoding(content, skip);
        buffer.SetEncoding(enc);
        const std::string_view body = content.substr(skip);
        switch (enc) {
        case TextEncoding::Default:
        case TextEncoding::UTF8: {
            // Decode in pieces that end after an LF byte (never inside a character or a CR LF)
            // and give each piece's bytes back at once: the load then holds little more than
            // the text itself.
            std::size_t bound = body.size();
            bound += static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n'));
            bound += static_cast<std::size_t>(std::count(body.begin(), body.end(), '\r'));
            text.reserve(bound);
            AdviseLargePages(text.data(), bound * sizeof(char16_t));
            constexpr std::size_t kPiece = std::size_t(32) << 20;
            std::size_t at = 0;
            while (at < body.size()) {
                std::size_t end = std::min(body.size(), at + kPiece);
                if (end < body.size()) {
                    const auto lf = body.find('\n', end - 1);
                    end = lf == std::string_view::npos ? body.size() : lf + 1;
                }
                DecodeUtf8Append(body.substr(at, end - at), text, DecodeOptions{true});
                bytes.ReleaseFront(skip + end);
                at = end;
            }
            break;
        }
        case TextEncoding::Unicode: text = DecodeUtf16(body, false); break;
        case TextEncoding::BigEndianUnicode: text = DecodeUtf16(body, true); break;
        }
        // The raw bytes are gone before the text is handed over.
    } catch (const std::bad_alloc&) {
        throw EInvalidOperation("Text exceeds memo capacity");
    } catch (const std::length_error&) {
        throw EInvalidOperation("Text exceeds memo capacity");
    }
    buffer.SetTextStr(std::move(text));
}

void WriteText(const LineBuffer& buffer, int fd) { WriteEncoded(fd, buffer); }

void SaveToFile(const LineBuffer& buffer, const std::string& path) {
    if (path.empty()) ThrowCreate(path, ENOENT);
    // Follow a symbolic link to the file it names; the link itself stays.
    std::string target = path;
    struct stat st {};
    bool exists = ::lstat(path.c_str(), &st) == 0;
    bool danglingLink = false;
    if (exists && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
            exists = ::lstat(target.c_str(), &st) == 0;
        } else {
            danglingLink = true; // the open below creates the target through the link
            exists = false;
        }
    }
    if (exists) {
        if (S_ISDIR(st.st_mode)) ThrowCreate(path, EISDIR);
        if (RefusesWriting(target, st)) ThrowCreate(path, EACCES);
    }
    const bool atomic =
        !danglingLink &&
        (!exists || (S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid()));
    if (atomic) {
        // A missing file or a plain file of ours: build it beside and rename it into place.
        ReplaceAtomically(buffer, path, target, exists ? &st : nullptr);
        return;
    }
    // Several hard links, another owner, a device, or a dangling link: write in place so the
    // file keeps its identity.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.Get() < 0) ThrowCreate(path, errno);
    WriteEncoded(fd.Get(), buffer);
    if (!exists || S_ISREG(st.st_mode)) {
        if (IoHooks().fsync(fd.Get()) != 0) throw EWriteError();
    }
    if (fd.Close() != 0) throw EWriteError();
}

} // namespace culvane
