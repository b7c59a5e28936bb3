// The streaming filter: one reading thread cuts the input into pieces of whole lines, worker
// threads normalise and filter them, and the calling thread writes the results in order.
#include "textfile/TextStream.h"

#include "base/Exceptions.h"
#include "base/FileUtil.h"
#include "base/LargeMemory.h"
#include "base/Utf.h"
#include "filter/FilterPass.h"
#include "filter/TextScan.h"
#include "textfile/Decompression.h"
#include "textfile/Encodings.h"
#include "textfile/StagingFile.h"
#include "textfile/TextFile.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace culvane {

namespace {

constexpr std::uint64_t kWriteBackBytes = std::uint64_t(16) << 20;
// Where a piece of raw input may end so that its line ends normalise the same alone as in the
// whole text: after its last LF, or else after its last CR whose next unit is known. npos when
// the bytes hold no such place.
std::size_t CutPoint(std::string_view raw, TextEncoding enc) {
    if (!IsUtf16(enc)) {
        if (const void* lf = ::memrchr(raw.data(), '\n', raw.size()))
            return static_cast<std::size_t>(static_cast<const char*>(lf) - raw.data()) + 1;
        if (raw.size() >= 2)
            if (const void* cr = ::memrchr(raw.data(), '\r', raw.size() - 1))
                return static_cast<std::size_t>(static_cast<const char*>(cr) - raw.data()) + 1;
        return std::string_view::npos;
    }
    const bool be = enc == TextEncoding::BigEndianUnicode;
    const std::size_t units = raw.size() / 2;
    for (std::size_t k = units; k-- > 0;)
        if (UnitAt(raw.data(), k, be) == u'\n') return 2 * (k + 1);
    for (std::size_t k = units; k-- > 1;)
        if (UnitAt(raw.data(), k - 1, be) == u'\r') return 2 * k;
    return std::string_view::npos;
}

// The units of UTF-16 bytes (an odd last byte is left out) with their line ends normalised.
std::u16string DecodeUtf16Normalised(std::string_view raw, bool bigEndian) {
    const std::size_t units = raw.size() / 2;
    std::u16string text;
    AppendUnits(raw, bigEndian, text);
    if (!scan::HasLoneLineEnd(text.data(), text.data() + text.size())) return text;
    std::u16string normalised;
    normalised.reserve(units + units / 8 + 16);
    scan::AppendNormalisedLineEnds(text.data(), text.data() + text.size(), normalised);
    return normalised;
}

// A piece's bytes in memory of their own that is used again and never zero-filled.
using Buffer = std::unique_ptr<PageBuffer>;

std::string_view View(const PageBuffer& b) {
    return std::string_view(b.Data(), b.Size());
}

// The output of one piece: the piece's own buffer filtered in place, or a new text.
struct Output {
    Buffer page;
    std::string text;
    std::string_view View() const { return page ? culvane::View(*page) : std::string_view(text); }
};

// How one piece of raw input becomes its output.
class PieceFilter {
public:
    PieceFilter(const SearchOptions& options, TextEncoding enc, bool countOnly)
        : enc_(enc), countOnly_(countOnly), bytes_(PrepareByteSearch(options, IsUtf16(enc))),
          units_(PrepareSearch(options)) {}

    // Filters raw (whole lines) into out; gives the count. raw may be taken for the output.
    std::int64_t Run(Buffer& raw, Output& out) const {
        const bool be = enc_ == TextEncoding::BigEndianUnicode;
        const std::string_view bytes = View(*raw);
        if (WorksOnBytes()) {
            // The bytes are the engine's form already once their line ends are normalised.
            if (!scan::HasLoneLineEnd(bytes.data(), bytes.data() + bytes.size())) {
                const std::int64_t count = FilterText(*raw, *bytes_).count;
                if (!countOnly_) out.page = std::move(raw);
                return count;
            }
            std::string normalised;
            normalised.reserve(bytes.size() + bytes.size() / 8 + 16);
            scan::AppendNormalisedLineEnds(bytes.data(), bytes.data() + bytes.size(), normalised);
            const std::int64_t count = FilterText(normalised, *bytes_).count;
            if (!countOnly_) out.text = std::move(normalised);
            return count;
        }
        std::u16string text;
        if (IsUtf16(enc_)) {
            text = DecodeUtf16Normalised(bytes, be);
        } else {
            DecodeOptions o;
            o.normaliseLineEnds = true;
            DecodeUtf8Append(bytes, text, o);
        }
        std::int64_t count = 0;
        if (bytes_) {
            std::string form = PaneBytes(text, true);
            count = FilterText(form, *bytes_).count;
            if (!countOnly_) text = PaneText(form, true);
        } else {
            count = FilterText(text, units_).count;
        }
        if (countOnly_) return count;
        switch (enc_) {
        case TextEncoding::Default:
            out.text = EncodeUtf8(text, LoneSurrogate::QuestionMark);
            break;
        case TextEncoding::UTF8:
            out.text = EncodeUtf8(text, LoneSurrogate::Replacement);
            break;
        case TextEncoding::Unicode:
        case TextEncoding::BigEndianUnicode:
            AppendUtf16(text, out.text, be);
            break;
        }
        return count;
    }

    // Whether pieces are filtered as the file's own bytes, with no conversion.
    bool WorksOnBytes() const { return !IsUtf16(enc_) && bytes_; }

private:
    TextEncoding enc_;
    bool countOnly_;
    std::optional<BytePreparedSearch> bytes_;
    PreparedSearch units_;
};

// The shared state of one run's threads.
class Pipeline {
public:
    Pipeline(int fd, std::optional<std::uint64_t> size, const PieceFilter& filter,
             const StreamOptions& o, std::string first, std::uint64_t firstRead, TextEncoding enc)
        : fd_(fd), size_(size), filter_(filter), options_(o), enc_(enc), carry_(std::move(first)),
          bytesRead_(firstRead) {
        unsigned workers =
            o.workers ? o.workers : std::max(1u, std::thread::hardware_concurrency());
        workers = std::min(workers, 16u);
        // Pieces in flight, each up to a few times its size once converted, are what the run
        // holds: bounded whatever the number of processors.
        maxInFlight_ = std::min(2 * workers + 2, 8u);
        threads_.emplace_back([this] { Guard([this] { ReadAll(); }); });
        for (unsigned k = 0; k < workers; ++k)
            threads_.emplace_back([this] { Guard([this] { Work(); }); });
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    ~Pipeline() { Stop(); }

    // Writes the pieces in order (reverse mode: keeps them and writes them last to first).
    // done: the input bytes already dealt with (the signature).
    std::int64_t WriteAll(const StreamWrite& write, bool reverse, std::uint64_t done) {
        std::vector<std::string> kept; // reverse mode: only the matching lines
        for (;;) {
            Done piece;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] {
                    return error_ || done_.count(written_) || (readFinished_ && written_ == read_);
                });
                if (error_) break;
                if (!done_.count(written_)) break; // every piece written
                auto it = done_.find(written_);
                piece = std::move(it->second);
                done_.erase(it);
            }
            done += piece.rawBytes;
            const std::string_view bytes = piece.out.View();
            if (!options_.countOnly && !bytes.empty()) {
                if (reverse)
                    kept.emplace_back(bytes);
                else
                    write(bytes);
            }
            {
                std::lock_guard lock(m_);
                ++written_;
                GiveBack(piece.out.page);
            }
            cv_.notify_all();
            if (options_.progress) options_.progress(done);
        }
        Stop();
        if (error_) std::rethrow_exception(error_);
        for (auto it = kept.rbegin(); it != kept.rend(); ++it)
            write(*it);
        return count_;
    }

private:
    struct Raw {
        std::uint64_t seq = 0;
        Buffer bytes;
    };
    struct Done {
        Output out;
        std::uint64_t rawBytes = 0;
    };

    template <typename F> void Guard(F&& f) {
        try {
            f();
        } catch (...) {
            std::lock_guard lock(m_);
            if (!error_) error_ = std::current_exception();
        }
        cv_.notify_all();
    }

    void Stop() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

    // Under the lock.
    void GiveBack(Buffer& b) {
        if (b && pool_.size() < maxInFlight_) pool_.push_back(std::move(b));
        b.reset();
    }

    Buffer TakeBuffer() {
        std::lock_guard lock(m_);
        if (pool_.empty()) return std::make_unique<PageBuffer>();
        Buffer b = std::move(pool_.back());
        pool_.pop_back();
        return b;
    }

    void ReadAll() {
        const std::size_t piece = std::max<std::size_t>(options_.pieceBytes, 16);
        bool end = false;
        while (!end) {
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return stop_ || error_ || read_ - written_ < maxInFlight_; });
                if (stop_ || error_) return;
            }
            // The carried tail of the last read starts the piece.
            Buffer buf = TakeBuffer();
            buf->Reserve(std::max(carry_.size() + piece / 2, piece));
            std::memcpy(buf->Data(), carry_.data(), carry_.size());
            buf->SetSize(carry_.size());
            std::size_t cut = std::string_view::npos;
            while (!end) {
                const std::size_t have = buf->Size();
                const std::size_t want = std::max(have + piece / 2, piece) - have;
                buf->Reserve(have + want);
                const std::size_t got = ReadUpTo(fd_, buf->Data() + have, want);
                buf->SetSize(have + got);
                bytesRead_ += got;
                if (got < want) end = true; // only the end of the input gives fewer
                // A line that does not fit makes the piece grow until it ends.
                cut = end ? buf->Size() : CutPoint(View(*buf), enc_);
                if (cut != std::string_view::npos) break;
            }
            if (end && size_ && bytesRead_ < *size_) throw EReadError(); // shrank while read
            if (end && IsUtf16(enc_)) cut -= cut % 2; // an odd last byte is dropped
            carry_.assign(View(*buf).substr(cut));
            buf->SetSize(cut);
            if (end) carry_.clear();
            {
                std::lock_guard lock(m_);
                if (buf->Size()) raw_.push_back({read_++, std::move(buf)});
                if (end) readFinished_ = true;
            }
            cv_.notify_all();
        }
    }

    void Work() {
        for (;;) {
            Raw piece;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return stop_ || error_ || !raw_.empty() || readFinished_; });
                if (stop_ || error_ || raw_.empty()) return;
                piece = std::move(raw_.front());
                raw_.pop_front();
            }
            Done d;
            d.rawBytes = piece.bytes->Size();
            const std::int64_t n = filter_.Run(piece.bytes, d.out);
            {
                std::lock_guard lock(m_);
                count_ += n;
                done_.emplace(piece.seq, std::move(d));
                GiveBack(piece.bytes);
            }
            cv_.notify_all();
        }
    }

    const int fd_;
    const std::optional<std::uint64_t> size_;
    const PieceFilter& filter_;
    const StreamOptions& options_;
    const TextEncoding enc_;
    std::string carry_;       // read by the reader only
    std::uint64_t bytesRead_; // read by the reader only until it has ended
    std::size_t maxInFlight_ = 4;

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Raw> raw_;                // read, waiting for a worker
    std::map<std::uint64_t, Done> done_; // filtered, waiting for their turn to be written
    std::vector<Buffer> pool_;           // buffers to use again
    std::uint64_t read_ = 0;             // pieces read
    std::uint64_t written_ = 0;          // pieces written
    bool readFinished_ = false;
    bool stop_ = false;
    std::exception_ptr error_;
    std::int64_t count_ = 0;
    std::vector<std::thread> threads_;
};

std::string Quoted(const char* what, const std::string& path, int err) {
    return std::string(what) + " \"" + AbsolutePath(path) + "\". " + SystemErrorText(err);
}

// Closes a descriptor when it goes out of scope.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

StreamResult FilterStream(int fd, std::optional<std::uint64_t> size, const SearchOptions& options,
                          const StreamWrite& write, const StreamOptions& streamOptions) {
    // The signature decides how the rest is read.
    std::string first(3, '\0');
    first.resize(ReadUpTo(fd, first.data(), first.size()));
    const std::uint64_t firstRead = first.size();
    std::size_t skip = 0;
    StreamResult result;
    const TextEncoding found = DetectEncoding(first, skip);
    result.encoding = ForceEncoding(found, skip > 0, streamOptions.encoding);
    first.erase(0, skip);
    if (!streamOptions.countOnly && skip > 0) write(Signature(result.encoding));
    const PieceFilter filter(options, result.encoding, streamOptions.countOnly);
    StreamOptions o = streamOptions;
    // A piece that goes through UTF-16 units takes about five times its size while it is
    // worked on; smaller pieces keep the run's memory near that of the byte path.
    if (!filter.WorksOnBytes()) o.pieceBytes = std::max<std::size_t>(o.pieceBytes / 2, 16);
    Pipeline pipeline(fd, size, filter, o, std::move(first), firstRead, result.encoding);
    LineEndOutput out(write, result.encoding, streamOptions.lineEnds);
    result.count = pipeline.WriteAll(out.Writer(), options.ReverseDelete, skip);
    out.Finish();
    return result;
}

StreamInput::StreamInput() = default;

StreamInput::~StreamInput() {
    if (owned && fd >= 0) ::close(fd);
}

void OpenStreamInput(const std::string& path, StreamInput& input) {
    if (path == "-") {
        input.fd = 0;
        input.owned = false;
    } else {
        input.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (input.fd < 0) throw EFOpenError(Quoted("Cannot open file", path, errno));
        input.owned = true;
    }
    if (::fstat(input.fd, &input.st) != 0)
        throw EFOpenError(Quoted("Cannot open file", path, errno));
    if (S_ISDIR(input.st.st_mode)) throw EFOpenError(Quoted("Cannot open file", path, EISDIR));
    if (S_ISREG(input.st.st_mode)) input.size = static_cast<std::uint64_t>(input.st.st_size);
    StartDecompression(input, path);
}

StreamWrite WriteToDescriptor(int fd) {
    return [fd](std::string_view bytes) {
        if (!WriteFully(fd, bytes.data(), bytes.size())) throw EWriteError();
    };
}

namespace {

[[noreturn]] void ThrowCreate(const std::string& path, int err) {
    throw EFCreateError(Quoted("Cannot create file", path, err));
}

// Builds the output beside target and renames it into place. False, with nothing changed, when
// the folder takes no new file but an existing target may still be written in place.
bool ProduceAtomically(const std::string& shownPath, const std::string& target,
                       const struct stat* existing,
                       const std::function<void(const StreamWrite&)>& produce,
                       const std::function<void()>& commit) {
    const auto write = [&](int fd) {
        // Start the disk writing of what has been written so far every few megabytes, so that
        // the fsync at the end finds little left to do and the disk works while the input is
        // still being read and filtered.
        const StreamWrite write = WriteToDescriptor(fd);
        std::uint64_t written = 0, started = 0;
        produce([&](std::string_view bytes) {
            write(bytes);
            written += bytes.size();
            if (written - started >= kWriteBackBytes) {
                ::sync_file_range(fd, static_cast<off_t>(started),
                                  static_cast<off_t>(written - started), SYNC_FILE_RANGE_WRITE);
                started = written;
            }
        });
    };
    return SaveAtomically(shownPath, target, existing, write, commit);
}

// Writes the output over the file at name, which keeps its identity (links, owner, inode). A
// device or a pipe takes the output as it is made. A regular file gets it only once the whole
// output has been made in a temporary file, so the input (which may be this very file) has been
// read to its end first and a run that fails leaves the file as it was; the space is reserved
// before any old byte changes, and commit runs before that. With create, the file must not exist
// yet and is removed again when the run fails.
void ProduceInPlace(const std::string& shownPath, const std::string& name, bool create,
                    const std::function<void(const StreamWrite&)>& produce,
                    const std::function<void()>& commit) {
    if (!create) {
        struct stat st {};
        if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            FdCloser out{::open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC)};
            if (out.fd < 0) ThrowCreate(shownPath, errno);
            produce(WriteToDescriptor(out.fd));
            const int fd = std::exchange(out.fd, -1);
            if (::close(fd) != 0) throw EWriteError();
            return;
        }
    }
    StagingFile staged(StagingFile::PlacesFor(name));
    produce([&](std::string_view bytes) { staged.Write(bytes); });
    const std::uint64_t size = staged.Size();
    const int tmp = staged.Rewound();
    if (commit) commit();

    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
    FdCloser out{::open(name.c_str(), flags, 0666)};
    if (out.fd < 0) ThrowCreate(shownPath, errno);
    try {
        OverwriteInPlace(out.fd, size, [&](int fd) {
            std::vector<char> buf(std::size_t(1) << 20);
            for (;;) {
                const std::size_t n = ReadUpTo(tmp, buf.data(), buf.size());
                if (n == 0) break;
                if (!WriteFully(fd, buf.data(), n)) throw EWriteError();
            }
        });
        if (::close(std::exchange(out.fd, -1)) != 0) throw EWriteError();
    } catch (...) {
        if (create) ::unlink(name.c_str());
        throw;
    }
}

} // namespace

void SaveStreamToFile(const std::string& path,
                      const std::function<void(const StreamWrite&)>& produce,
                      const std::function<void()>& commit) {
    if (path.empty()) ThrowCreate(path, ENOENT);
    // The same target as a save: a symbolic link is followed to the file it names.
    const SaveTarget target = ResolveSaveTarget(path);
    const struct stat& st = target.st;
    if (!target.exists) {
        // A link to a missing file creates that file through the link.
        if (target.throughLink)
            ProduceInPlace(path, target.name, true, produce, commit);
        else
            ProduceAtomically(path, target.name, nullptr, produce, commit);
        return;
    }
    if (S_ISDIR(st.st_mode)) ThrowCreate(path, EISDIR);
    if (RefusesWriting(target.name, st)) ThrowCreate(path, EACCES);
    // A plain file of ours is built beside and renamed into place; any other file keeps its
    // identity only when written in place, as does a file in a folder that takes no new file.
    const bool replaceable = S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
    if (replaceable && ProduceAtomically(path, target.name, &st, produce, commit)) return;
    ProduceInPlace(path, target.name, false, produce, commit);
}

std::size_t ReadUpTo(int fd, char* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const long n = IoHooks().read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EReadError();
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

} // namespace culvane
