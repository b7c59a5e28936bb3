// The pass and the save over a text shown from its file.
#include "textfile/view/ShownFile.h"

#include "base/Exceptions.h"
#include "base/FileUtil.h"
#include "base/SystemCalls.h"
#include "textfile/format/Encodings.h"
#include "textfile/format/FileErrors.h"
#include "textfile/save/Save.h"
#include "textfile/save/StagingFile.h"
#include "textfile/source/Decompression.h"
#include "textfile/source/FileWatch.h"
#include "textfile/source/TextSource.h"
#include "textfile/stream/TextStream.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <unistd.h>
#include <vector>

namespace culvane {

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Runs the streaming filter over the shown text, exactly its first shown.size bytes whatever
// is appended meanwhile (read by position, as the one split of itself); write gets its output,
// step the progress after every piece (and may raise to stop the run there).
StreamResult StreamShown(const ShownFile& shown, const SearchOptions& options,
                         const StreamWrite& write, const PaneStep& step,
                         StreamOptions streamOptions = {}) {
    if (!ReadableAsShown(StateOf(shown))) throw EReadError();
    // Read as it was told at its open: the result of a pass may begin with the bytes of a
    // signature that its text does not have.
    streamOptions.encoding = shown.Encoding();
    streamOptions.knownSignatureBytes = shown.signatureBytes;
    streamOptions.split = StreamSplit{};
    streamOptions.progress = [&](std::uint64_t bytes) { step(bytes, shown.size); };
    const StreamResult result =
        FilterStream(shown.lines->Descriptor(), shown.size, options, write, streamOptions);
    // A file written meanwhile gave a mix of old and new text: no result may come of it.
    if (!ReadableAsShown(StateOf(shown))) throw EReadError();
    step(shown.size, shown.size);
    return result;
}

// Copies the staged result's bytes to out, telling step when it may stop the copy.
void CopyStaged(const ShownFile& shown, int out, const PaneStep& step) {
    CopyFileBytes(shown.lines->Descriptor(), out, shown.size, [&](std::uint64_t done) {
        if (step) step(done, shown.size);
    });
}

// Saves the staged result of a pass: given a name in place when it is on the target's file
// system and has none yet, otherwise copied by the save's rules.
void SaveStaged(const std::string& path, const ShownFile& shown, const PaneStep& step) {
    const int fd = shown.lines->Descriptor();
    struct stat now {};
    if (::fstat(fd, &now) != 0) throw EReadError();
    const auto commit = [&] { step(shown.size, shown.size); };
    const auto copy = [&](int out) { CopyStaged(shown, out, step); };
    // A result given a name by an earlier save is that file: saved there already.
    const auto savedThere = [&](const std::string& target) {
        struct stat st {};
        if (::stat(target.c_str(), &st) != 0 || !SameFile(st, now)) return false;
        if (sys::Fsync(fd) != 0) throw EWriteError();
        return true;
    };
    SaveByTheRules(
        path, {.replace =
                   [&](const std::string& target, const struct stat* existing) {
                       if (savedThere(target)) return true;
                       struct stat folder {};
                       if (now.st_nlink == 0 && ::stat(DirName(target).c_str(), &folder) == 0 &&
                           folder.st_dev == now.st_dev) {
                           const auto failure = LinkIntoPlace(fd, target, existing, commit);
                           if (!failure) return true;
                           // A Create failure: no name can be given here, the bytes are
                           // copied instead.
                           if (failure->step != ReplaceFailure::Create)
                               ThrowReplaceFailure(path, *failure);
                       }
                       return SaveAtomically(path, target, existing, copy, commit);
                   },
               .overwrite =
                   [&](const std::string& target) {
                       if (savedThere(target)) return;
                       // A stop is taken only before the first old byte changes.
                       step(0, shown.size);
                       SaveInPlace(path, target, [&](const StreamWrite& out) {
                           std::vector<char> buf(std::size_t(1) << 20);
                           for (std::uint64_t at = 0; at < shown.size;) {
                               const auto n = static_cast<std::size_t>(
                                   std::min<std::uint64_t>(buf.size(), shown.size - at));
                               ReadAtOrThrow(shown.lines->Descriptor(), buf.data(), n, at);
                               out(std::string_view(buf.data(), n));
                               at += n;
                           }
                       });
                   },
               .device = [&](const std::string& target) { WriteToDevice(path, target, copy); }});
}

// Begins showing the file of text, whose stat shown.st holds: its signature is read and its
// index begun.
void BeginShowing(ShownFile& shown, TextSource text, unsigned threads) {
    shown.size = static_cast<std::uint64_t>(shown.st.st_size);
    text.TellEncodingAtStart();
    shown.signatureBytes = text.SignatureBytes();
    shown.lines = std::make_shared<FileLines>(std::move(text), shown.size, threads);
}

// The hash of bytes [from, to) of fd; nothing when they cannot be read.
std::optional<std::size_t> HashOf(int fd, std::uint64_t from, std::uint64_t to) {
    std::string bytes(static_cast<std::size_t>(to - from), '\0');
    if (!ReadFullyAt(fd, bytes.data(), bytes.size(), from)) return std::nullopt;
    return std::hash<std::string>{}(bytes);
}

// The first bytes of fd, up to ShownFingerprint::kHeadBytes and size; nothing when they cannot
// be read.
std::optional<std::string> HeadOf(int fd, std::uint64_t size) {
    std::string head(
        static_cast<std::size_t>(std::min<std::uint64_t>(size, ShownFingerprint::kHeadBytes)),
        '\0');
    if (!ReadFullyAt(fd, head.data(), head.size(), 0)) return std::nullopt;
    return head;
}

std::optional<ShownFingerprint> FingerprintOf(int fd, std::uint64_t size) {
    const std::uint64_t block = std::min(FileLines::kBlockBytes, size);
    const std::optional<std::size_t> first = HashOf(fd, 0, block);
    const std::optional<std::size_t> last = HashOf(fd, size - block, size);
    std::optional<std::string> head = HeadOf(fd, size);
    if (!first || !last || !head) return std::nullopt;
    return ShownFingerprint{*first, *last, std::move(*head)};
}

// How the shown file stands, now being its descriptor's stat at the look.
ShownFileState Standing(const ShownFile& shown, struct stat& now) {
    const int fd = shown.lines->Descriptor();
    if (::fstat(fd, &now) != 0) return ShownFileState::Changed;
    // What the path names first: a rotated file goes on being written before it is let go.
    if (!shown.Staged()) {
        switch (WhatPathNames(shown.path, now)) {
        case PathNames::Nothing:
            return ShownFileState::Removed;
        case PathNames::Folder:
            return ShownFileState::ReplacedByFolder;
        case PathNames::Special:
            return ShownFileState::ReplacedBySpecial;
        case PathNames::AnotherFile:
            return ShownFileState::Replaced;
        case PathNames::TheOpenFile:
            break;
        }
        if (::access(shown.path.c_str(), R_OK) != 0) return ShownFileState::Unreadable;
    }
    const auto size = static_cast<std::uint64_t>(now.st_size);
    if (size < shown.size) {
        // Cut shorter, or cut and written anew: told by the first bytes that are left.
        const std::optional<std::string> head = HeadOf(fd, size);
        return size > 0 && head && shown.fingerprint.head.starts_with(*head)
                   ? ShownFileState::Shrunk
                   : ShownFileState::Truncated;
    }
    if (shown.lines->Changed()) return ShownFileState::Changed;
    if (size == shown.size)
        return now.st_mtim.tv_sec == shown.st.st_mtim.tv_sec &&
                       now.st_mtim.tv_nsec == shown.st.st_mtim.tv_nsec
                   ? ShownFileState::Unchanged
                   : ShownFileState::Changed;
    if (shown.Staged()) return ShownFileState::Changed;
    const std::optional<ShownFingerprint> print = FingerprintOf(fd, shown.size);
    return print && *print == shown.fingerprint ? ShownFileState::Grown : ShownFileState::Changed;
}

} // namespace

ShownFile OpenShownFile(const std::string& path, unsigned threads) {
    TextSource text = TextSource::OpenPlain(path);
    ShownFile shown;
    shown.path = path;
    shown.st = text.Input().st;
    BeginShowing(shown, std::move(text), threads);
    const std::optional<ShownFingerprint> print =
        FingerprintOf(shown.lines->Descriptor(), shown.size);
    if (!print) throw EReadError();
    shown.fingerprint = *print;
    return shown;
}

std::shared_ptr<FileLines> DecompressionShown::Lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
}

// The route is given the staged bytes after the signature, in order. An 8-bit text's are its
// pane form (every line end is CR LF already). A UTF-16 text's pane form is its units form,
// where a unit takes one to three bytes and a CR LF two: the route is given one byte for each
// unit instead, an LF for an LF and a letter for any other, as many lines, none longer and no
// more bytes than in the pane form, so it is past no sooner than over the pane form.
void DecompressionShown::Note(std::string_view fresh) {
    const TextForm& form = FormOf(*encoding_);
    if (form.BytesArePaneForm()) {
        route_.Note(fresh);
        return;
    }
    const std::string units = halfUnit_ + std::string(fresh);
    std::string image(units.size() / 2, 'u');
    for (std::size_t k = 0; k < image.size(); ++k)
        if (form.Unit(units.data(), k) == u'\n') image[k] = '\n';
    halfUnit_ = units.substr(image.size() * 2);
    route_.Note(image);
}

// The rules a load routes the complete text by, told as early as they can be: its staged bytes
// alone past the budget (the first look a load takes), or the route over its pane form (Note).
// Once past, the complete text is past too.
bool DecompressionShown::PastPane(const StagingFile& staged, std::string_view bytes) {
    const std::uint64_t size = staged.Size();
    if (!encoding_) {
        // Told by its first bytes, as a shown file's encoding is: the signature the staging
        // writes first, whole, is that of the text's encoding.
        if (size < 3) return false; // a signature may still be on its way
        try {
            TextSource text = TextSource::Borrowed(staged.Descriptor(), size);
            encoding_ = text.TellEncodingAtStart();
            signatureBytes_ = text.SignatureBytes();
        } catch (const EReadError&) {
            return false; // shown once complete, where the failure is told
        }
        noted_ = signatureBytes_;
    }
    if (PaneRoute::PastBudget(route_.Budget(), size, 0)) return true;
    const std::uint64_t at = size - bytes.size();
    if (noted_ < at) {
        // Staged before the encoding was known: a few bytes.
        std::string earlier(static_cast<std::size_t>(at - noted_), '\0');
        if (!ReadFullyAt(staged.Descriptor(), earlier.data(), earlier.size(), noted_)) return false;
        Note(earlier);
        noted_ = at;
    }
    Note(bytes.substr(static_cast<std::size_t>(noted_ - at)));
    noted_ = size;
    return route_.PastPane();
}

void DecompressionShown::Staged(const StagingFile& staged, std::string_view bytes,
                                unsigned threads) {
    if (!lines_) { // only this thread sets it
        if (!PastPane(staged, bytes)) return;
        FileDescriptor fd(::fcntl(staged.Descriptor(), F_DUPFD_CLOEXEC, 0));
        if (fd.Get() < 0 || ::fstat(fd.Get(), &file_) != 0) return; // shown once complete
        auto lines = std::make_shared<FileLines>(std::move(fd), *encoding_, signatureBytes_,
                                                 staged.Size(), threads, TextEnd::Open);
        staged_.store(staged.Size());
        const std::lock_guard lock(mutex_);
        lines_ = std::move(lines);
        return;
    }
    // A place that filled up handed the text on to a file in another place: the lines read that
    // one from now on, through the same descriptor's number (both hold the same bytes up to
    // those told staged, so a read in between finds the same either way).
    struct stat now {};
    if (::fstat(staged.Descriptor(), &now) != 0) throw EWriteError();
    if (now.st_dev != file_.st_dev || now.st_ino != file_.st_ino) {
        if (::dup3(staged.Descriptor(), lines_->Descriptor(), O_CLOEXEC) < 0) throw EWriteError();
        file_ = now;
    }
    staged_.store(staged.Size());
}

ShownFile StageDecompressed(const std::string& path, const std::vector<std::string>& places,
                            const PaneStep& step, unsigned threads, DecompressionShown* growing) {
    StreamInput in;
    OpenStreamInput(path, in);
    const std::uint64_t total = InputBytesTotal(in).value_or(0);
    std::optional<StagingFile> staged;
    try {
        staged.emplace(places, true);
    } catch (const EWriteError&) {
        throw NoRoomIn(places, 0); // no place took a file at all
    }
    StreamOptions options;
    options.progress = [&](std::uint64_t done) {
        const std::uint64_t read = InputBytesDone(in, done);
        if (growing) growing->Read(read, std::max(total, read));
        step(read, std::max(total, read));
    };
    // No words: every line is written as it is, its line end made CR LF, as a save writes it.
    FilterStream(
        in.fd, in.size, SearchOptions{},
        [&](std::string_view bytes) {
            staged->Write(bytes);
            if (growing) growing->Staged(*staged, bytes, threads);
        },
        options);
    FinishInput(in);
    ShownFile shown;
    if (const std::shared_ptr<FileLines> lines = growing ? growing->Lines() : nullptr) {
        // Shown already: its lines read the staged file through a descriptor of their own.
        shown.lines = lines;
        shown.signatureBytes = growing->SignatureBytes();
        staged.reset();
        if (::fstat(lines->Descriptor(), &shown.st) != 0) throw EWriteError();
        shown.size = static_cast<std::uint64_t>(shown.st.st_size);
        return shown;
    }
    FileDescriptor fd = staged->Take();
    if (::fstat(fd.Get(), &shown.st) != 0) throw EWriteError();
    BeginShowing(shown,
                 TextSource::OfFile(std::move(fd), static_cast<std::uint64_t>(shown.st.st_size)),
                 threads);
    return shown;
}

ShownFileState StateOf(const ShownFile& shown) {
    struct stat now {};
    return Standing(shown, now);
}

ShownFile AsItStands(const ShownFile& shown) {
    struct stat now {};
    const ShownFileState state = Standing(shown, now);
    if (state == ShownFileState::Unchanged) return shown;
    if (state != ShownFileState::Grown) throw EReadError();
    ShownFile grown = shown;
    grown.size = static_cast<std::uint64_t>(now.st_size);
    grown.st = now;
    const std::optional<ShownFingerprint> print =
        FingerprintOf(grown.lines->Descriptor(), grown.size);
    if (!print) throw EReadError();
    grown.fingerprint = *print;
    return grown;
}

std::vector<std::string> ShownResultPlaces(const std::string& target) {
    std::vector<std::string> places = TemporaryPlaces();
    places.insert(places.begin(), DirName(target));
    return places;
}

ShownPass FilterShownFile(const ShownFile& shownAtStart, const SearchOptions& options,
                          const std::vector<std::string>& places, const PaneStep& step) {
    const ShownFile shown = AsItStands(shownAtStart);
    StagingFile staged(places, true);
    ShownPass pass;
    pass.inputBytes = shown.size;
    pass.count = StreamShown(
                     shown, options, [&](std::string_view bytes) { staged.Write(bytes); }, step)
                     .count;
    if (pass.count == 0 && !options.ReverseDelete) return pass;
    ShownFile result;
    result.size = staged.Size();
    result.signatureBytes = std::min<std::uint64_t>(shown.signatureBytes, result.size);
    result.fromBytes = shown.Staged() ? shown.fromBytes : shown.size;
    FileDescriptor fd = staged.Take();
    if (::fstat(fd.Get(), &result.st) != 0) throw EWriteError();
    result.lines = std::make_shared<FileLines>(std::move(fd), shown.Encoding(),
                                               result.signatureBytes, result.size);
    pass.result = std::move(result);
    return pass;
}

std::int64_t CountShownFile(const ShownFile& shown, const SearchOptions& options,
                            const PaneCounted& counted, std::size_t pieceBytes) {
    StreamOptions count;
    count.countOnly = true;
    count.pieceBytes = pieceBytes;
    count.counted = counted;
    return StreamShown(
               shown, options, [](std::string_view) {}, [](std::uint64_t, std::uint64_t) {},
               std::move(count))
        .count;
}

void SaveShownFile(const std::string& path, const ShownFile& shown, const PaneStep& step) {
    if (shown.Staged()) {
        if (StateOf(shown) != ShownFileState::Unchanged) throw EReadError();
        SaveStaged(path, shown, step);
        return;
    }
    // The untouched text of the user's file, through the streaming save: a pass that matches
    // no line writes every line as it is, its line end made CR LF, as the pane's save does.
    SaveStreamToFile(
        path, [&](const StreamWrite& write) { StreamShown(shown, SearchOptions{}, write, step); },
        [&] { step(shown.size, shown.size); });
}

} // namespace culvane
