// Loading and saving text files on a POSIX system.
#include "textfile/TextFile.h"

#include "base/EndingSignals.h"
#include "base/Exceptions.h"
#include "base/FileUtil.h"
#include "base/LargeMemory.h"
#include "base/Utf.h"
#include "textfile/Decompression.h"
#include "textfile/Encodings.h"
#include "textfile/TextStream.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace culvane {

namespace {

std::string Quoted(const char* what, const std::string& path, int err) {
    return std::string(what) + " \"" + AbsolutePath(path) + "\". " + SystemErrorText(err);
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
    if (!WriteFully(fd, data, size)) throw EWriteError();
}

// Encodes text in pieces (signature first) and hands each to out, so a save needs no second
// copy of the whole text.
template <typename Out> void EncodeInPieces(const LineBuffer& buffer, Out&& out) {
    const TextEncoding enc = buffer.Encoding().value_or(LineBuffer::DefaultEncoding);
    if (LineBuffer::WriteBOM) {
        const std::string_view signature = Signature(enc);
        if (!signature.empty()) out(signature.data(), signature.size());
    }
    const std::u16string& text = buffer.GetTextStr();
    const bool native16 =
        (enc == TextEncoding::Unicode && std::endian::native == std::endian::little) ||
        (enc == TextEncoding::BigEndianUnicode && std::endian::native == std::endian::big);
    if (native16) {
        out(text.data(), text.size() * 2);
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
        AppendEncoded(piece, enc, chunk);
        out(chunk.data(), chunk.size());
        at += n;
    }
}

void WriteEncoded(int fd, const LineBuffer& buffer) {
    EncodeInPieces(buffer, [fd](const void* data, std::size_t size) { WriteAll(fd, data, size); });
}

// The number of bytes WriteEncoded writes.
std::size_t EncodedSize(const LineBuffer& buffer) {
    std::size_t total = 0;
    EncodeInPieces(buffer, [&total](const void*, std::size_t size) { total += size; });
    return total;
}

// Decodes UTF-16 code units (pairs of bytes); an odd last byte is dropped.
std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::u16string text;
    const std::size_t units = bytes.size() / 2;
    text.reserve(units);
    AdviseLargePages(text.data(), units * sizeof(char16_t));
    AppendUnits(bytes, bigEndian, text);
    return text;
}

// Writes the whole text into a temporary file and renames it over target. False, with nothing
// changed, when the folder takes no new file but an existing target may still be written.
bool ReplaceAtomically(const LineBuffer& buffer, const std::string& shownPath,
                       const std::string& target, const struct stat* existing) {
    return SaveAtomically(shownPath, target, existing, [&](int fd) { WriteEncoded(fd, buffer); });
}

// Writes the text over the file at name, which keeps its identity (links, owner, inode). The
// space for the new text is reserved before any old byte changes, so a full disk leaves the
// file as it was. With create, the file must not exist yet and is removed again when the
// save fails. Devices and pipes are written as they are: they hold nothing to keep.
void WriteInPlace(const LineBuffer& buffer, const std::string& shownPath, const std::string& name,
                  bool create) {
    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
    Fd fd(::open(name.c_str(), flags, 0666));
    if (fd.Get() < 0) ThrowCreate(shownPath, errno);
    try {
        struct stat st {};
        if (::fstat(fd.Get(), &st) != 0) throw EWriteError();
        if (!S_ISREG(st.st_mode)) {
            WriteEncoded(fd.Get(), buffer);
            if (fd.Close() != 0) throw EWriteError();
            return;
        }
        OverwriteInPlace(fd.Get(), EncodedSize(buffer),
                         [&](int out) { WriteEncoded(out, buffer); });
        if (fd.Close() != 0) throw EWriteError();
    } catch (...) {
        if (create) ::unlink(name.c_str());
        throw;
    }
}

} // namespace

void OverwriteInPlace(int fd, std::uint64_t size, const std::function<void(int fd)>& write,
                      const std::function<bool()>& makeRoom) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw EWriteError();
    for (;;) {
        {
            // Once the reservation has lengthened the file or its first old byte has changed,
            // the file is neither the old text nor the new one until the last new byte is
            // written: a signal that would end the process waits until then.
            const EndingSignalsHeld held;
            const int error = size > 0 ? IoHooks().allocate(fd, static_cast<long>(size)) : 0;
            if (error == 0) {
                write(fd);
                if (::ftruncate(fd, static_cast<off_t>(size)) != 0) throw EWriteError();
                if (IoHooks().fsync(fd) != 0) throw EWriteError();
                return;
            }
            // A reservation that failed part way may have lengthened the file.
            [[maybe_unused]] const int ignored = ::ftruncate(fd, st.st_size);
            if (!makeRoom || (error != ENOSPC && error != EDQUOT)) throw EWriteError();
        }
        if (!makeRoom()) throw EWriteError();
    }
}

bool SaveAtomically(const std::string& shownPath, const std::string& target,
                    const struct stat* existing, const std::function<void(int fd)>& write,
                    const std::function<void()>& beforeRename) {
    const auto failure = ReplaceFileAtomically(
        target, existing,
        [&](int fd) {
            write(fd);
            return true;
        },
        beforeRename);
    if (!failure) return true;
    if (failure->step == ReplaceFailure::Write) throw EWriteError();
    if (existing && failure->step == ReplaceFailure::Create &&
        (failure->error == EACCES || failure->error == EPERM))
        return false;
    ThrowCreate(shownPath, failure->error);
}

namespace {

// Refuses the link at linkPath (EACCES) where the system's protected-symlinks rule would: in a
// sticky folder that everyone may write, a link owned neither by the folder's owner nor by the
// user may have been planted by another user.
void RefusePlantedLink(const std::string& shownPath, const std::string& linkPath,
                       const struct stat& link) {
    struct stat folder {};
    if (::stat(DirName(linkPath).c_str(), &folder) != 0) ThrowCreate(shownPath, errno);
    if ((folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) && link.st_uid != folder.st_uid &&
        link.st_uid != ::geteuid())
        ThrowCreate(shownPath, EACCES);
}

// Where the link at linkPath leads, relative targets taken from the link's folder.
std::string LinkTarget(const std::string& shownPath, const std::string& linkPath,
                       const struct stat& link) {
    std::string target(static_cast<std::size_t>(link.st_size > 0 ? link.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(linkPath.c_str(), target.data(), target.size());
    if (n < 0) ThrowCreate(shownPath, errno);
    if (static_cast<std::size_t>(n) >= target.size()) ThrowCreate(shownPath, ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(n));
    return target.front() == '/' ? target : DirName(linkPath) + "/" + target;
}

// Applies the rule above to every link among the folders on the way to folder, and to the
// links those lead through. A part that does not exist ends the walk: the save itself then
// reports what is missing.
void RefusePlantedFolderLinks(const std::string& shownPath, const std::string& folder, int depth) {
    if (depth > 40) ThrowCreate(shownPath, ELOOP);
    std::string prefix = folder.starts_with("/") ? "/" : "";
    for (std::size_t at = 0; at <= folder.size();) {
        const std::size_t slash = std::min(folder.find('/', at), folder.size());
        const std::string part = folder.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".") continue;
        prefix += (prefix.empty() || prefix.back() == '/' ? "" : "/") + part;
        if (part == "..") continue;
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0) return;
        if (!S_ISLNK(st.st_mode)) continue;
        RefusePlantedLink(shownPath, prefix, st);
        RefusePlantedFolderLinks(shownPath, LinkTarget(shownPath, prefix, st), depth + 1);
    }
}

} // namespace

SaveTarget ResolveSaveTarget(const std::string& path) {
    SaveTarget t;
    t.name = path;
    for (int links = 0;; ++links) {
        RefusePlantedFolderLinks(path, DirName(t.name), links);
        if (::lstat(t.name.c_str(), &t.st) != 0) {
            if (errno != ENOENT) ThrowCreate(path, errno);
            return t;
        }
        if (!S_ISLNK(t.st.st_mode)) {
            t.exists = true;
            return t;
        }
        if (links == 40) ThrowCreate(path, ELOOP);
        RefusePlantedLink(path, t.name, t.st);
        t.name = LinkTarget(path, t.name, t.st);
        t.throughLink = true;
    }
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
    const auto starts = [&](TextEncoding e) { return bytes.starts_with(Signature(e)); };
    if (starts(TextEncoding::UTF8)) {
        signatureLength = 3;
        return TextEncoding::UTF8;
    }
    if (starts(TextEncoding::Unicode)) {
        signatureLength = 2;
        return TextEncoding::Unicode;
    }
    if (starts(TextEncoding::BigEndianUnicode)) {
        signatureLength = 2;
        return TextEncoding::BigEndianUnicode;
    }
    signatureLength = 0;
    return LineBuffer::DefaultEncoding;
}

void LoadFromFile(LineBuffer& buffer, const std::string& path) {
    // Opened as the streaming filter opens its input, so a compressed file loads decompressed;
    // a file named "-" is a file here, never the standard input.
    StreamInput in;
    OpenStreamInput(path == "-" ? "./-" : path, in);

    std::u16string text;
    try {
        // Read until the end of the file, whatever its size said at the open.
        PageBuffer bytes;
        const std::size_t size = static_cast<std::size_t>(in.size.value_or(0));
        bytes.Reserve(std::max<std::size_t>(size + 1, 65536));
        for (;;) {
            if (bytes.Size() == bytes.Capacity()) bytes.Reserve(bytes.Capacity() * 2);
            const long n =
                IoHooks().read(in.fd, bytes.Data() + bytes.Size(), bytes.Capacity() - bytes.Size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw EReadError();
            if (n == 0) break;
            bytes.SetSize(bytes.Size() + static_cast<std::size_t>(n));
        }
        // A file that ends short of its size at the open was cut while it was read: what
        // arrived is not the whole file.
        if (bytes.Size() < size) throw EReadError();
        FinishInput(in);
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
        case TextEncoding::Unicode:
            text = DecodeUtf16(body, false);
            break;
        case TextEncoding::BigEndianUnicode:
            text = DecodeUtf16(body, true);
            break;
        }
        // The raw bytes are gone before the text is handed over.
    } catch (const std::bad_alloc&) {
        throw EInvalidOperation("Text exceeds memo capacity");
    } catch (const std::length_error&) {
        throw EInvalidOperation("Text exceeds memo capacity");
    }
    buffer.SetTextStr(std::move(text));
}

void WriteText(const LineBuffer& buffer, int fd) {
    WriteEncoded(fd, buffer);
}

void SaveToFile(const LineBuffer& buffer, const std::string& path) {
    if (path.empty()) ThrowCreate(path, ENOENT);
    // A symbolic link is followed to the file it names; the link itself stays.
    const SaveTarget target = ResolveSaveTarget(path);
    const struct stat& st = target.st;
    if (!target.exists) {
        // A link to a missing file creates that file through the link.
        if (target.throughLink) {
            WriteInPlace(buffer, path, target.name, true);
        } else {
            ReplaceAtomically(buffer, path, target.name, nullptr);
        }
        return;
    }
    if (S_ISDIR(st.st_mode)) ThrowCreate(path, EISDIR);
    if (RefusesWriting(target.name, st)) ThrowCreate(path, EACCES);
    // A plain file of ours is built beside and renamed into place. Several hard links, another
    // owner or a device keep their identity only when written in place, as does a file in a
    // folder that takes no new file.
    const bool replaceable = S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
    if (replaceable && ReplaceAtomically(buffer, path, target.name, &st)) return;
    WriteInPlace(buffer, path, target.name, false);
}

} // namespace culvane
