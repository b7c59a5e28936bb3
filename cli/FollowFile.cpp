// Following a growing file through the streaming filter, range after range (FollowFile).
#include "cli/FollowFile.h"

#include "base/Exceptions.h"
#include "base/FileUtil.h"
#include "textfile/format/Encodings.h"
#include "textfile/source/FileWatch.h"
#include "textfile/source/TextSource.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace culvane {

namespace {

// How much of the file's end is read at once in search of its last line end.
constexpr std::uint64_t kEndSearchChunk = std::uint64_t(64) << 10;
// A stop ends the run in order, what was written before filtered, unless more than this is
// left of the range being read (the file as it stood at the start, or a burst): then at once.
constexpr std::uint64_t kStopCutBytes = std::uint64_t(64) << 20;
// The bytes kept of the file's start and of those just before where reading goes on, to tell
// a file cut and written again between two looks.
constexpr std::uint64_t kKeptBytes = 64;

// Whether the first bytes of a file (fewer than a signature's longest) may still become a
// signature as the file grows: its encoding cannot be told from them yet.
bool MayBecomeSignature(std::string_view first) {
    for (const TextEncoding e :
         {TextEncoding::UTF8, TextEncoding::Unicode, TextEncoding::BigEndianUnicode}) {
        const std::string_view signature = Signature(e);
        if (first.size() < signature.size() && signature.starts_with(first)) return true;
    }
    return false;
}

// Raised when the run is told to stop while a range is filtered.
struct StoppedInRange {};

class Follower {
public:
    Follower(const FollowRun& run, FileDescriptor fd, std::ostream& notes)
        : run_(run), fd_(std::move(fd)), notes_(notes), watch_(run.path) {
        // The last bytes written are kept: whether the output stands at a line end is told
        // from them when a file is left (EndLastLine).
        write_ = [this](std::string_view bytes) {
            run_.write(bytes);
            tail_.append(bytes.substr(bytes.size() - std::min<std::size_t>(bytes.size(), 2)));
            if (tail_.size() > 2) tail_.erase(0, tail_.size() - 2);
        };
    }

    std::int64_t Run() {
        try {
            for (;;) {
                Look();
                if (!watch_.Wait(run_.stopFd, run_.outputFd)) break;
            }
        } catch (const StoppedInRange&) {
            // A large range (the file as it stood at the start, or a burst) is cut short at a
            // piece's end: the run ends at once with what was filtered, and says so.
            Note("was not filtered to its end: the run was stopped while it was read");
            return count_;
        }
        if (OutputGone()) ::raise(SIGPIPE); // where SIGPIPE is ignored, the writes fail below
        // Stopped: what was written before is filtered, a rotation taken up first, and a line
        // still waiting for its line end is the text's last line now. A second signal ends
        // the process at once.
        ending_ = true;
        Look();
        FilterNew(true);
        return count_;
    }

private:
    // Looks at the path and the open file once: takes up a rotation, then filters the lines
    // that are complete now.
    void Look() {
        switch (ChangeOfFollowed(run_.path, fd_.Get(), offset_)) {
        case FollowedChange::Truncated:
            Truncated();
            break;
        case FollowedChange::Replaced:
            TakeNewFile();
            break;
        case FollowedChange::Gone:
            if (!goneNoted_)
                Note("was removed; following the file it named until another "
                     "takes its name");
            goneNoted_ = true;
            break;
        case FollowedChange::None:
            goneNoted_ = false; // the name is back: a later removal is told again
            if (!StillAsRead()) Truncated();
            break;
        }
        FilterNew(false);
    }

    // Whether the bytes read are still there: a file cut and written again past where it was
    // read between two looks is no longer than before, but begins otherwise, or holds other
    // bytes just before where reading goes on. Two small reads a look.
    bool StillAsRead() const {
        const auto same = [&](const std::string& bytes, std::uint64_t at) {
            std::string now(bytes.size(), '\0');
            return ReadFullyAt(fd_.Get(), now.data(), now.size(), at) && now == bytes;
        };
        return same(head_, 0) && same(beforeOffset_, offset_ - beforeOffset_.size());
    }

    // Keeps the first bytes of the file and those just before offset_, as StillAsRead reads them.
    void RememberAsRead() {
        const auto read = [&](std::string& bytes, std::uint64_t at, std::uint64_t size) {
            bytes.resize(static_cast<std::size_t>(size));
            if (!ReadFullyAt(fd_.Get(), bytes.data(), bytes.size(), at)) bytes.clear();
        };
        // The first bytes change no more once there are enough of them.
        if (head_.size() < kKeptBytes) read(head_, 0, std::min(offset_, kKeptBytes));
        const std::uint64_t before = std::min(offset_, kKeptBytes);
        read(beforeOffset_, offset_ - before, before);
    }

    bool StopAsked() const { return Tells(run_.stopFd, POLLIN, POLLIN); }
    bool OutputGone() const { return Tells(run_.outputFd, 0, POLLERR); }

    // Whether fd (when not -1), asked for events, tells what is wanted now, without waiting.
    static bool Tells(int fd, short events, short wanted) {
        pollfd p{fd, events, 0};
        return fd >= 0 && ::poll(&p, 1, 0) == 1 && (p.revents & wanted);
    }

    // The path names a new file: what was written to the old one is filtered to its end first
    // (a last line without its line end as a last line, ended), then the new one from its start. A
    // new file that cannot be opened yet (its permissions not yet set) is tried again at the
    // next look; the old one is followed meanwhile.
    void TakeNewFile() {
        FileDescriptor next(::open(run_.path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (next.Get() < 0 || ::fstat(next.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        FilterNew(true);
        EndLastLine();
        fd_ = std::move(next);
        watch_.Rewatch();
        goneNoted_ = false;
        Note("was replaced; following the new file from its start");
        StartAgain();
    }

    // The old file's last line, written without a line end, never gets one: the output is given
    // one, in the form the output's other line ends take, so that the new file's first line
    // stays a line of its own rather than being joined to it.
    void EndLastLine() {
        if (!encoding_) return; // nothing was filtered
        const TextForm& form = FormOf(*encoding_);
        const std::size_t unit = form.UnitBytes();
        if (tail_.size() < unit) return; // nothing was written (or only a count is)
        const char16_t last = form.Unit(tail_.data() + tail_.size() - unit, 0);
        if (last == u'\n' || last == u'\r') return;
        std::string end;
        AppendEncoded(run_.stream.lineEnds == LineEnds::Lf ? u"\n" : u"\r\n", *encoding_, end);
        write_(end);
    }

    // The open file was cut in place: it is read again from its start.
    void Truncated() {
        Note("was truncated; following it from its start");
        StartAgain();
    }

    // The open file is read again from its start, its signature told again and not written.
    void StartAgain() {
        offset_ = 0;
        scanned_ = 0;
        told_ = false;
        head_.clear();
        beforeOffset_.clear();
    }

    void Note(const std::string& what) {
        notes_ << "culvane-cli: " << run_.path << ' ' << what << '\n';
        notes_.flush();
    }

    // Filters the complete lines that have arrived since the last look, or, at the file's end
    // (final), every byte that has.
    void FilterNew(bool final) {
        const std::uint64_t size = SizeNow();
        if (size < offset_) return; // truncated since the look: the next look starts again
        try {
            if (!told_ && !TellEncoding(size, final)) return;
            if (final) {
                if (size > offset_) FilterRange(size);
                return;
            }
            while (const std::optional<std::uint64_t> end = LastLineEnd(size))
                FilterRange(*end);
        } catch (const EReadError&) {
            // Cut while it was read (a copy-and-truncate rotation racing the read): what was
            // written of the range stays, as a line written before the cut would have.
            if (SizeNow() >= size) throw;
            Truncated();
        }
    }

    std::uint64_t SizeNow() const {
        struct stat st {};
        if (::fstat(fd_.Get(), &st) != 0) throw EReadError();
        return static_cast<std::uint64_t>(st.st_size);
    }

    // Tells the file's encoding from its first bytes, once they say it: false while they may
    // still grow into a signature. The first file's encoding is the run's; a file that takes
    // its place is read in it, its signature, if any, left out.
    bool TellEncoding(std::uint64_t size, bool final) {
        std::string first(static_cast<std::size_t>(std::min<std::uint64_t>(size, 3)), '\0');
        ReadAtOrThrow(fd_.Get(), first.data(), first.size(), 0);
        if (!final && MayBecomeSignature(first)) return false;
        TextSource text = TextSource::Borrowed(fd_.Get(), size);
        encoding_ = text.TellEncodingAtStart(encoding_ ? encoding_ : run_.stream.encoding);
        signatureBytes_ = text.SignatureBytes();
        offset_ = scanned_ = signatureBytes_;
        told_ = true;
        return true;
    }

    // Where the last complete line among the bytes after offset_ ends (after an LF, or a CR
    // whose next unit is there), or nothing when none has ended since. The file is read back
    // from its end in small chunks, and bytes found to end no line are not read again at the
    // next look, so a line that grows for long costs each byte one read.
    std::optional<std::uint64_t> LastLineEnd(std::uint64_t size) {
        const std::uint64_t unit = FormOf(*encoding_).UnitBytes();
        const std::uint64_t whole = offset_ + (size - offset_) / unit * unit;
        // The last unit looked at may have been a CR whose next unit had not come.
        const std::uint64_t lowest = std::max(offset_, scanned_ >= unit ? scanned_ - unit : 0);
        const std::optional<std::uint64_t> end =
            LastLineEndBetween(fd_.Get(), *encoding_, lowest, whole, whole, kEndSearchChunk);
        if (!end) scanned_ = whole;
        return end;
    }

    // Filters the bytes from offset_ to end through the streaming filter, the signature written
    // with the first file's first range only.
    void FilterRange(std::uint64_t end) {
        StreamOptions so = run_.stream;
        so.range = StreamRange{signatureDue_ ? 0 : offset_, end};
        so.encoding = encoding_;
        so.knownSignatureBytes = signatureBytes_;
        // Each piece's count as it is written, so that a range stopped half way counts what it
        // wrote; the stop is looked at after each piece while much of the range is left.
        std::int64_t counted = 0;
        so.counted = [&](std::uint64_t, std::uint64_t, std::int64_t count) { counted += count; };
        const std::uint64_t bytes = end - so.range->begin;
        so.progress = [this, bytes](std::uint64_t done) {
            if (!ending_ && bytes - std::min(done, bytes) > kStopCutBytes && StopAsked())
                throw StoppedInRange();
        };
        so.buffers = buffers_; // a fast-growing file makes a range every few milliseconds
        // A few lines need no threads started for them.
        if (end - offset_ <= so.pieceBytes) so.workers = 1;
        try {
            FilterStream(fd_.Get(), end, run_.search, write_, so);
        } catch (const StoppedInRange&) {
            count_ += counted;
            throw;
        }
        count_ += counted;
        signatureDue_ = false;
        offset_ = scanned_ = end;
        RememberAsRead();
    }

    const FollowRun& run_;
    FileDescriptor fd_;
    std::ostream& notes_;
    FileWatch watch_;
    StreamWrite write_;               // run_.write, the last bytes kept in tail_
    std::string tail_;                // the last two bytes written, at most
    std::string head_, beforeOffset_; // RememberAsRead
    std::int64_t count_ = 0;
    std::uint64_t offset_ = 0;  // the file's bytes before it have been filtered
    std::uint64_t scanned_ = 0; // [offset_, scanned_) ends no line (but for a last CR)
    bool told_ = false;         // the open file's signature has been looked at
    bool signatureDue_ = true;  // nothing has been written yet: the signature comes first
    bool goneNoted_ = false;
    bool ending_ = false; // told to stop: what is left is filtered now, whatever its size
    const std::shared_ptr<StreamBuffers> buffers_ = MakeStreamBuffers();
    std::optional<TextEncoding> encoding_; // the run's, told from the first file's start
    std::size_t signatureBytes_ = 0;       // the open file's
};

} // namespace

std::int64_t FollowFile(const FollowRun& run, FileDescriptor fd, std::ostream& notes) {
    return Follower(run, std::move(fd), notes).Run();
}

} // namespace culvane
