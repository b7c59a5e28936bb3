// Loading and saving text files on a POSIX system.
#include "textfile/memory/TextFile.h"

#include "base/Exceptions.h"
#include "base/FileUtil.h"
#include "base/LargeMemory.h"
#include "base/Utf.h"
#include "textfile/format/Encodings.h"
#include "textfile/save/Save.h"
#include "textfile/source/TextSource.h"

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

// Encodes text in pieces (signature first) and hands each to out, so a save needs no second
// copy of the whole text.
template <typename Out> void EncodeInPieces(const LineBuffer& buffer, Out&& out) {
    const TextEncoding enc = buffer.Encoding().value_or(LineBuffer::DefaultEncoding);
    if (LineBuffer::WriteBOM) {
        const std::string_view signature = Signature(enc);
        if (!signature.empty()) out(signature.data(), signature.size());
    }
    const std::u16string& text = buffer.GetTextStr();
    if (const std::optional<std::string_view> native = NativeBytes(text, enc)) {
        out(native->data(), native->size());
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
    EncodeInPieces(buffer, [fd](const void* data, std::size_t size) {
        WriteOrThrow(fd, std::string_view(static_cast<const char*>(data), size));
    });
}

// Decodes the code units of a text of form (pairs of bytes); an odd last byte is dropped.
std::u16string DecodeUtf16(std::string_view bytes, const TextForm& form) {
    std::u16string text;
    const std::size_t units = bytes.size() / 2;
    text.reserve(units);
    AdviseLargePages(text.data(), units * sizeof(char16_t));
    form.AppendText(bytes, text, true);
    return text;
}

} // namespace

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

void LoadFromFile(LineBuffer& buffer, const std::string& path) {
    // Opened as the streaming filter opens its input, so a compressed file loads decompressed.
    TextSource source = TextSource::Open(path, TextSource::Dash::File);

    std::u16string text;
    WithinCapacity([&] {
        const TextEncoding enc = source.TellEncoding();
        // Read until the end of the file, whatever its size said at the open.
        PageBuffer bytes;
        const std::size_t size = static_cast<std::size_t>(source.Size().value_or(0));
        bytes.Reserve(std::max<std::size_t>(size + 1, 65536));
        for (;;) {
            if (bytes.Size() == bytes.Capacity()) bytes.Reserve(bytes.Capacity() * 2);
            const std::size_t room = bytes.Capacity() - bytes.Size();
            const std::size_t n = source.Read(bytes.Data() + bytes.Size(), room);
            bytes.SetSize(bytes.Size() + n);
            if (n < room) break; // the end of the input
        }
        source.Finish();
        const std::string_view body(bytes.Data(), bytes.Size());

        buffer.SetEncoding(enc);
        const TextForm& form = FormOf(enc);
        // UTF-16 is one copy of its units; an 8-bit or UTF-8 text is decoded, line ends made
        // CR LF on the way, in pieces whose bytes go back at once, so that the load holds
        // little more than the text itself.
        if (!form.BytesArePaneForm()) {
            text = DecodeUtf16(body, form);
        } else {
            std::size_t bound = body.size();
            bound += static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n'));
            bound += static_cast<std::size_t>(std::count(body.begin(), body.end(), '\r'));
            text.reserve(bound);
            AdviseLargePages(text.data(), bound * sizeof(char16_t));
            constexpr std::size_t kPiece = std::size_t(32) << 20;
            std::size_t at = 0;
            while (at < body.size()) {
                const std::size_t end =
                    NextPieceEnd(body, enc, PieceEnding::WholeCharacters, at, kPiece);
                DecodeUtf8Append(body.substr(at, end - at), text, DecodeOptions{true});
                bytes.ReleaseFront(end);
                at = end;
            }
        }
        // The raw bytes are gone before the text is handed over.
    });
    buffer.SetTextStr(std::move(text));
}

void WriteText(const LineBuffer& buffer, int fd) {
    WriteEncoded(fd, buffer);
}

void SaveToFile(const LineBuffer& buffer, const std::string& path) {
    const auto write = [&](int fd) { WriteEncoded(fd, buffer); };
    SaveByTheRules(
        path, {.replace =
                   [&](const std::string& target, const struct stat* existing) {
                       return SaveAtomically(path, target, existing, write);
                   },
               .overwrite =
                   [&](const std::string& target) {
                       SaveInPlace(path, target, [&](const StreamWrite& out) {
                           EncodeInPieces(buffer, [&](const void* data, std::size_t size) {
                               out(std::string_view(static_cast<const char*>(data), size));
                           });
                       });
                   },
               .device = [&](const std::string& target) { WriteToDevice(path, target, write); }});
}

} // namespace culvane
