// The streaming filter: worker threads take turns cutting the input into pieces of whole lines
// and normalise and filter them, and the calling thread writes the results in order
// (MapInOrder).
#include "textfile/stream/TextStream.h"

#include "base/Exceptions.h"
#include "base/FileDescriptor.h"
#include "base/FileUtil.h"
#include "base/LargeMemory.h"
#include "base/Utf.h"
#include "filter/FilterPass.h"
#include "filter/LineEnds.h"
#include "filter/LongLineMatcher.h"
#include "textfile/format/Encodings.h"
#include "textfile/format/FileErrors.h"
#include "textfile/format/Pieces.h"
#include "textfile/save/StagingFile.h"
#include "textfile/source/Decompression.h"
#include "textfile/source/TextSource.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace culvane {

namespace {

// How much of a long line is read back at once when it is written.
constexpr std::size_t kLongLineChunk = std::size_t(1) << 20;

// The first place at or after at (a whole unit's offset) where a line of the regular file fd
// (size bytes) begins, read by position: at itself when at is 0 or the unit before it ends a
// line (an LF, or a CR that no LF follows), else just past the first line end after it, a CR
// LF pair taken whole; size when no line begins there. Raises EReadError when the file ends
// before size.
std::uint64_t LineBeginFrom(int fd, std::uint64_t size, std::uint64_t at, const TextForm& form) {
    const std::uint64_t unit = form.UnitBytes();
    const std::uint64_t whole = size - size % unit; // an odd last byte of UTF-16 is no unit
    if (at == 0) return 0;
    if (at >= whole) return size;
    constexpr std::size_t kChunk = std::size_t(64) << 10;
    std::string chunk;
    for (std::uint64_t q = at - unit; q < whole;) {
        chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, whole - q)));
        ReadAtOrThrow(fd, chunk.data(), chunk.size(), q);
        const std::size_t i = form.FirstLineEnd(chunk);
        if (i == chunk.size()) {
            q += chunk.size();
            continue;
        }
        const bool last = q + chunk.size() >= whole;
        std::size_t past = form.LineEndAfter(chunk, i, last);
        if (past == std::string_view::npos) { // a CR as the chunk's last unit: read the next
            chunk.resize(chunk.size() + unit);
            ReadAtOrThrow(fd, chunk.data() + chunk.size() - unit, unit, q + chunk.size() - unit);
            past = form.LineEndAfter(chunk, i, true);
        }
        return q + past;
    }
    return size;
}

// Where a run's bytes come from: the text read in order from the descriptor's offset to its
// end, or one split of a regular file read by position, from the first line that begins in it
// to the end of the last one (found once the read reaches the split's end, so a line is read
// through only once).
class StreamSource {
public:
    // The whole text.
    explicit StreamSource(TextSource& text) : text_(text) {}

    // The lines of the text's file that begin in [first, end), read from from (at or after
    // first: past the signature); first is where the first of them begins (LineBeginFrom).
    StreamSource(TextSource& text, std::uint64_t first, std::uint64_t from, std::uint64_t end)
        : text_(text), split_(true), at_(from), end_(first < end ? end : from),
          endFound_(first >= end) {}

    // The bytes [from, end) of the text's file, whole lines found before (a StreamRange).
    StreamSource(TextSource& text, std::uint64_t from, std::uint64_t end)
        : text_(text), split_(true), at_(from), end_(std::max(from, end)), endFound_(true) {}

    // Reads up to want bytes; fewer only at the end. Raises EReadError when a read fails or a
    // regular file turns out shorter than its size at the open.
    std::size_t Read(char* to, std::size_t want) {
        if (!split_) return text_.Read(to, want);
        std::size_t got = 0;
        while (got < want) {
            if (at_ >= end_) {
                if (endFound_) break;
                end_ = LineBeginFrom(text_.Fd(), *text_.Size(), end_, FormOf(text_.Encoding()));
                endFound_ = true;
                continue;
            }
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(want - got, end_ - at_));
            ReadAtOrThrow(text_.Fd(), to + got, n, at_);
            got += n;
            at_ += n;
        }
        return got;
    }

    // Where in the descriptor the next byte read lies, for reading bytes again by position;
    // nothing when that is not known.
    std::optional<std::uint64_t> Offset() const {
        if (split_) return at_;
        const off_t at = ::lseek(text_.Fd(), 0, SEEK_CUR);
        if (at < 0) return std::nullopt;
        return static_cast<std::uint64_t>(at);
    }

private:
    TextSource& text_;
    bool split_ = false;
    std::uint64_t at_ = 0;  // a split or range: the offset of the next byte
    std::uint64_t end_ = 0; // a split's end: where its bytes stop, once endFound_
    bool endFound_ = false;
};

// One run of kept lines in the input: whole lines with their line ends.
struct KeptRun {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The places in the input of a piece's kept lines: raw is the piece, which starts at offset in
// the input; kept is what the filter made of it (the kept lines last first, each with CR LF).
// As the kept lines are the input's own lines in its own bytes, the lines are found by
// matching kept's, taken from its end, against raw's in order: the first line of raw that
// reads as the next kept line is taken, which gives the same bytes whichever of equal lines was
// kept. False when kept's lines are not raw's bytes; kept must then be kept as it is.
bool FindKeptRuns(std::string_view raw, std::string_view kept, const TextForm& form,
                  std::uint64_t offset, std::vector<KeptRun>& runs) {
    runs.clear();
    const std::size_t crlf = 2 * form.UnitBytes();
    std::vector<std::string_view> lines;
    for (std::size_t p = 0; p < kept.size();) {
        const std::size_t at = p + form.FirstLineEnd(kept.substr(p));
        if (at + crlf > kept.size()) return false;
        lines.push_back(kept.substr(p, at - p));
        p = at + crlf;
    }
    std::size_t left = lines.size(); // lines[left - 1] is the next kept line in the input
    form.ForEachLine(raw, [&](std::size_t begin, std::size_t lineEnd, std::size_t next) {
        if (left == 0 || raw.substr(begin, lineEnd - begin) != lines[left - 1]) return;
        --left;
        if (!runs.empty() && runs.back().offset + runs.back().size == offset + begin)
            runs.back().size += next - begin;
        else
            runs.push_back({offset + begin, next - begin});
    });
    return left == 0;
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
        : enc_(enc), form_(FormOf(enc)), countOnly_(countOnly),
          bytes_(PrepareByteSearch(options, form_.PaneUnits())), units_(PrepareSearch(options)),
          worksOnBytes_(form_.BytesArePaneForm() && bytes_) {}

    // Filters raw (whole lines) into out; gives the count. raw may be taken for the output.
    std::int64_t Run(Buffer& raw, Output& out) const {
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
        form_.AppendTextNormalised(bytes, text);
        std::int64_t count = 0;
        if (bytes_) { // a UTF-16 text, whose pane form the byte engine works on
            std::string form = PaneBytes(text, true);
            count = FilterText(form, *bytes_).count;
            if (!countOnly_) text = PaneText(form, true);
        } else {
            count = FilterText(text, units_).count;
        }
        if (countOnly_) return count;
        out.text.reserve(text.size());
        AppendEncoded(text, enc_, out.text);
        return count;
    }

    // Whether pieces are filtered as the file's own bytes, with no conversion.
    bool WorksOnBytes() const { return worksOnBytes_; }

    TextEncoding Encoding() const { return enc_; }
    const TextForm& Form() const { return form_; }
    const std::optional<BytePreparedSearch>& ByteSearch() const { return bytes_; }
    const PreparedSearch& UnitSearch() const { return units_; }

private:
    TextEncoding enc_;
    const TextForm& form_;
    bool countOnly_;
    std::optional<BytePreparedSearch> bytes_;
    PreparedSearch units_;
    bool worksOnBytes_;
};

// The line rule over the raw bytes of a long line, in the form its pieces would have been
// filtered in: the bytes themselves, or their units (a UTF-16 file; a UTF-8 or default file
// whose words the bytes cannot answer, decoded as a load decodes it).
class LongLineMatch {
public:
    explicit LongLineMatch(const PieceFilter& filter) : form_(filter.Form()) {
        if (filter.WorksOnBytes())
            bytes_.emplace(*filter.ByteSearch());
        else
            units_.emplace(filter.UnitSearch());
    }

    // The line's next bytes: whole units of a UTF-16 file, cut anywhere in the others.
    void Feed(std::string_view raw) {
        if (bytes_) return bytes_->Feed(raw);
        if (units_->Matched()) return;
        decoded_.clear();
        // A character may be cut: its bytes wait for the next part.
        if (held_.empty()) {
            held_.assign(raw.substr(form_.AppendText(raw, decoded_, false)));
        } else {
            held_.append(raw);
            held_.erase(0, form_.AppendText(held_, decoded_, false));
        }
        units_->Feed(decoded_);
    }

    // The answer, once the line's last byte has been fed.
    bool Finish() {
        if (!held_.empty()) {
            decoded_.clear();
            form_.AppendText(held_, decoded_, true);
            held_.clear();
            units_->Feed(decoded_);
        }
        return Matched();
    }

    bool Matched() const { return bytes_ ? bytes_->Matched() : units_->Matched(); }

private:
    const TextForm& form_;
    std::optional<LongLineMatcher<char>> bytes_;
    std::optional<LongLineMatcher<char16_t>> units_;
    std::string held_; // bytes of a character cut at the end of the last part
    std::u16string decoded_;
};

// A line longer than a piece holds, once read: where its bytes can be read again (the
// input itself, or the unnamed file they were spilled to) and what becomes of it.
struct LongLine {
    int fd = -1;                        // where the bytes are; -1 when they are not needed
    std::unique_ptr<StagingFile> spool; // the unnamed file this line owns, if any
    std::uint64_t offset = 0;           // where its bytes begin in fd
    std::uint64_t size = 0;             // its bytes, its line end not counted
    bool hasBreak = false;              // it ends with a line end, not with the input
    bool matched = false;

    LongLine() = default;
    LongLine(const LongLine&) = delete;
    LongLine& operator=(const LongLine&) = delete;
    ~LongLine() { Drop(); }
    void Drop() {
        spool.reset();
        fd = -1;
    }
};

// Writes the bytes of a long line, read back in chunks. The chunks of a spilled line are given
// back to the file system once written (a line is written once), so the line and the output
// do not both wait in the page cache to be written to the disk.
void WriteLineBytes(const LongLine& line, const StreamWrite& write) {
    std::string chunk(std::min<std::uint64_t>(line.size, kLongLineChunk), '\0');
    for (std::uint64_t at = 0; at < line.size;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), line.size - at));
        ReadAtOrThrow(line.fd, chunk.data(), n, line.offset + at);
        write(std::string_view(chunk.data(), n));
        if (line.spool) // only room to give back: a failure changes nothing else
            ::fallocate(line.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                        static_cast<off_t>(line.offset + at), static_cast<off_t>(n));
        at += n;
    }
}

// Reverse mode's kept lines, held until the end and then written last to first, in bounded
// memory whatever their number and size. Each is kept where it already lies: runs of whole
// lines and long lines of a regular input as their places in it, read again by position; the
// output of a piece that cannot be read again (a pipe, a compressed file) as its bytes. The
// places and bytes are held in memory up to a budget; past it they move on to two unnamed
// files in the temporary places (the places, and the bytes), from which they are read back by
// position. Their order is the input's, so they are walked from the last to the first.
class KeptLines {
public:
    KeptLines(int input, const TextForm& form, std::size_t budget, std::string crlf)
        : input_(input), form_(form), budget_(std::max(budget, sizeof(Record))),
          crlf_(std::move(crlf)) {}

    // Whole lines of the input with their line ends, [offset, offset + size).
    void AddInputLines(std::uint64_t offset, std::uint64_t size) {
        Add({offset, size, Kind::InputLines});
    }

    // A long kept line: where it lies in the input, or the line with the unnamed file it owns.
    void AddLongLine(std::shared_ptr<const LongLine> line) {
        if (line->spool < 0) return Add({line->offset, line->size, Kind::InputLine});
        long_.push_back(std::move(line));
        Add({long_.size() - 1, 0, Kind::LongLine});
    }

    // The output of a piece (its kept lines last first), kept as its bytes.
    void AddOutput(std::string_view bytes) {
        if (bytes.empty()) return;
        MakeRoom(sizeof(Record) + bytes.size());
        if (Held() + sizeof(Record) + bytes.size() > budget_) {
            records_.push_back({Spill(bytes_, bytes), bytes.size(), Kind::Spilled});
        } else {
            Grow(records_, records_.size() + 1, budget_ / sizeof(Record));
            records_.push_back({arena_.size(), bytes.size(), Kind::Memory});
            Grow(arena_, arena_.size() + bytes.size(), budget_);
            arena_.append(bytes);
        }
        Note();
    }

    // Writes every kept line, the last one first. The lines go out in blocks of about a
    // megabyte, not one by one, and after each block tick is called (which may raise to stop).
    void WriteLastToFirst(const StreamWrite& out, const std::function<void()>& tick) {
        std::string block;
        const auto flush = [&] {
            if (!block.empty()) out(block);
            block.clear();
            tick();
        };
        const StreamWrite write = [&](std::string_view bytes) {
            if (block.size() + bytes.size() > kLongLineChunk) flush();
            if (bytes.size() < kLongLineChunk) {
                block.append(bytes);
                return;
            }
            out(bytes);
            tick();
        };
        WriteAll(write);
        flush();
    }

    std::size_t LargestHeld() const { return largest_; }
    std::uint64_t SpilledBytes() const {
        return (places_ ? places_->Size() : 0) + (bytes_ ? bytes_->Size() : 0);
    }

private:
    void WriteAll(const StreamWrite& write) {
        for (auto it = records_.rbegin(); it != records_.rend(); ++it)
            WriteRecord(*it, write);
        if (!places_) return;
        const int fd = places_->Rewound();
        std::vector<Record> block(std::size_t(4096));
        for (std::uint64_t left = places_->Size() / sizeof(Record); left > 0;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            left -= n;
            ReadAtOrThrow(fd, block.data(), n * sizeof(Record), left * sizeof(Record));
            for (std::size_t k = n; k-- > 0;)
                WriteRecord(block[k], write);
        }
    }

    enum class Kind : std::uint64_t {
        InputLines, // whole lines of the input, at offset
        InputLine,  // a long line's bytes in the input, at offset, without its line end
        Memory,     // a piece's output in arena_, at offset
        Spilled,    // a piece's output in bytes_, at offset
        LongLine,   // long_[offset]
    };
    struct Record {
        std::uint64_t offset;
        std::uint64_t size;
        Kind kind;
    };

    std::size_t Held() const { return arena_.size() + records_.size() * sizeof(Record); }
    void Note() { largest_ = std::max(largest_, Held()); }

    void Add(const Record& r) {
        MakeRoom(sizeof(Record));
        Grow(records_, records_.size() + 1, budget_ / sizeof(Record));
        records_.push_back(r);
        Note();
    }

    // Makes room for need elements in c, growing it as a string or vector grows, but never
    // past most: the memory it takes stays within the budget.
    template <typename Container>
    static void Grow(Container& c, std::size_t need, std::size_t most) {
        if (need > c.capacity()) c.reserve(std::min(most, std::max(need, 2 * c.capacity())));
    }

    // Moves what memory holds to the files when more would pass the budget: the bytes first,
    // so that no place on disk names bytes in memory.
    void MakeRoom(std::size_t more) {
        if (Held() + more <= budget_) return;
        if (!arena_.empty()) {
            const std::uint64_t at = Spill(bytes_, arena_);
            for (Record& r : records_)
                if (r.kind == Kind::Memory) r = {at + r.offset, r.size, Kind::Spilled};
            arena_.clear();
        }
        if (records_.empty()) return;
        Spill(places_, std::string_view(reinterpret_cast<const char*>(records_.data()),
                                        records_.size() * sizeof(Record)));
        records_.clear();
    }

    // Appends bytes to file, opened in the temporary places at its first use; gives where they
    // begin. A place that fills up hands what the file holds on to the next (StagingFile).
    // Raises StagingFile's failure, which names the places and the room needed.
    std::uint64_t Spill(std::unique_ptr<StagingFile>& file, std::string_view bytes) {
        if (!file) file = std::make_unique<StagingFile>(TemporaryPlaces());
        const std::uint64_t at = file->Size();
        file->Write(bytes);
        return at;
    }

    void WriteRecord(const Record& r, const StreamWrite& write) {
        switch (r.kind) {
        case Kind::InputLines:
            return WriteInputLines(r.offset, r.size, write);
        case Kind::InputLine: {
            LongLine line;
            line.fd = input_;
            line.offset = r.offset;
            line.size = r.size;
            WriteLineBytes(line, write);
            return write(crlf_);
        }
        case Kind::Memory:
            return write(std::string_view(arena_).substr(r.offset, r.size));
        case Kind::Spilled: {
            LongLine bytes;
            bytes.fd = bytes_->Rewound();
            bytes.offset = r.offset;
            bytes.size = r.size;
            return WriteLineBytes(bytes, write);
        }
        case Kind::LongLine:
            WriteLineBytes(*long_[r.offset], write);
            long_[r.offset].reset(); // its unnamed file goes
            return write(crlf_);
        }
    }

    // Writes the lines of the input at [offset, offset + size) last first, each with CR LF.
    // The input is read in windows that end where the lines end, so that runs read one after
    // another, from the input's end towards its start, mostly come from one read.
    void WriteInputLines(std::uint64_t offset, std::uint64_t size, const StreamWrite& write) {
        const std::uint64_t end = offset + size;
        if (offset < windowAt_ || end > windowAt_ + window_.size()) {
            const std::uint64_t want = std::max<std::uint64_t>(size, kLongLineChunk);
            windowAt_ = end - std::min(want, end);
            window_.resize(static_cast<std::size_t>(end - windowAt_));
            ReadAtOrThrow(input_, window_.data(), window_.size(), windowAt_);
        }
        const std::string_view lines = std::string_view(window_).substr(
            static_cast<std::size_t>(offset - windowAt_), static_cast<std::size_t>(size));
        starts_.clear();
        form_.ForEachLine(lines, [&](std::size_t begin, std::size_t lineEnd, std::size_t) {
            starts_.push_back({begin, lineEnd});
        });
        for (auto it = starts_.rbegin(); it != starts_.rend(); ++it) {
            write(lines.substr(it->first, it->second - it->first));
            write(crlf_);
        }
    }

    const int input_;
    const TextForm& form_;
    const std::size_t budget_;
    const std::string crlf_; // in the input's encoding
    std::vector<Record> records_;
    std::string arena_; // the bytes of Memory records
    std::vector<std::shared_ptr<const LongLine>> long_;
    std::unique_ptr<StagingFile> places_, bytes_; // the records and bytes moved out of memory
    std::size_t largest_ = 0;
    // The input last read back, and the lines of the run written from it.
    std::string window_;
    std::uint64_t windowAt_ = 0;
    std::vector<std::pair<std::size_t, std::size_t>> starts_;
};

// Piece buffers to use again: the reader takes one for each piece, given back once the piece
// is filtered, or written when its output is the buffer itself; so a run holds only the few
// buffers it needs at once, fewer when its input comes slowly.
class BufferPool {
public:
    Buffer Take() {
        std::lock_guard lock(m_);
        if (free_.empty()) return std::make_unique<PageBuffer>();
        Buffer b = std::move(free_.back());
        free_.pop_back();
        return b;
    }

    void GiveBack(Buffer& b) {
        if (!b) return;
        std::lock_guard lock(m_);
        free_.push_back(std::move(b));
    }

private:
    std::mutex m_;
    std::vector<Buffer> free_;
};

// One entry of the stream on its way through MapInOrder: a piece of whole lines, read and then
// filtered; or a long line, read through and matched by the reader alone.
struct Entry {
    Buffer raw; // the piece's bytes; taken for out when it is filtered in place
    Output out;
    std::shared_ptr<LongLine> line; // a long line stands alone, in place of raw and out
    std::uint64_t rawBytes = 0;     // the input bytes the entry stands for
    std::int64_t count = 0;         // its matching lines
    // Reverse mode over an input read again by position: where the piece begins in it, its
    // bytes while the output is matched against them, and the places of its kept lines, when
    // found (else the output is kept).
    std::optional<std::uint64_t> offset;
    std::string before;
    std::vector<KeptRun> runs;
    bool runsFound = false;

    // Once written: the buffers back to the pool, the output's memory given back.
    void Release(BufferPool& pool) {
        pool.GiveBack(raw);
        pool.GiveBack(out.page);
        out.text = std::string();
        line.reset();
    }
};

// The reading side of a run: cuts the input into entries, one after another, each into the
// entry MapInOrder has free for it. Its state is touched by one thread at a time.
class StreamReader {
public:
    StreamReader(int fd, StreamSource& source, const PieceFilter& filter, const StreamOptions& o,
                 BufferPool& pool)
        : fd_(fd), source_(source), filter_(filter), options_(o), pool_(pool),
          form_(filter.Form()) {
        struct stat st {};
        regular_ = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        keepsPlaces_ = regular_ && filter.UnitSearch().ReverseDelete && !o.countOnly;
    }

    // What StreamResult tells of the reading; once the run has ended.
    std::size_t LargestPiece() const { return largestPiece_; }
    std::uint64_t CutSearchBytes() const { return cutSearchBytes_; }

    // Reads the next entry into e (released since its last use); false at the end of the
    // input, or when stop comes while a long line is read. Raises EReadError as ReadMore does.
    bool Next(Entry& e, const std::stop_token& stop) {
        const std::size_t piece = std::max<std::size_t>(options_.pieceBytes, 16);
        e.count = 0;
        e.offset.reset();
        e.runsFound = false;
        if (!e.raw) e.raw = pool_.Take();
        PageBuffer& buf = *e.raw;
        while (!finished_) {
            // The carried tail of the last read starts the piece.
            buf.Reserve(std::max(carry_.size() + piece / 2, piece));
            std::memcpy(buf.Data(), carry_.data(), carry_.size());
            buf.SetSize(carry_.size());
            std::size_t cut = std::string_view::npos;
            std::size_t searched = 0; // the bytes of buf that hold no place to cut
            for (;;) {
                const std::size_t have = buf.Size();
                if (!end_) ReadMore(buf, std::max(have + piece / 2, piece) - have);
                if (end_) {
                    cut = buf.Size();
                    break;
                }
                // A line that does not fit makes the piece grow until it ends.
                cut = form_.PieceEnd(View(buf), PieceEnding::WholeLines, searched, cutSearchBytes_);
                if (cut != std::string_view::npos) break;
                searched = buf.Size();
                // The piece is the start of one line: past the limit it is matched as it
                // streams, not held.
                if (buf.Size() >= options_.longLineBytes) break;
            }
            if (cut == std::string_view::npos) return ReadLongLine(e, piece, stop);
            if (end_) cut -= cut % form_.UnitBytes(); // an odd last byte of UTF-16 is dropped
            // The piece is the bytes just read, the carried ones first.
            if (keepsPlaces_)
                if (const std::optional<std::uint64_t> at = source_.Offset();
                    at && *at >= buf.Size())
                    e.offset = *at - buf.Size();
            carry_.assign(View(buf).substr(cut));
            buf.SetSize(cut);
            if (end_) {
                carry_.clear();
                finished_ = true;
            }
            if (buf.Size()) {
                e.rawBytes = buf.Size();
                return true;
            }
        }
        return false;
    }

private:
    // Reads the line that e.raw begins to its end, matching it as it streams, and makes it the
    // entry; the bytes after its line end are left in carry_. e.raw holds no line end, but for
    // a CR as its last unit. The line's bytes are not held: a regular file is read again where
    // the line began, a pipe's are spilled to an unnamed file. False when stop came first.
    bool ReadLongLine(Entry& e, std::size_t piece, const std::stop_token& stop) {
        PageBuffer& buf = *e.raw;
        const std::size_t unit = form_.UnitBytes();
        const bool reverse = filter_.UnitSearch().ReverseDelete;
        auto line = std::make_shared<LongLine>();
        LongLineMatch match(filter_);
        if (!options_.countOnly) KeepLine(*line, buf.Size());
        std::uint64_t raw = 0; // input bytes taken
        for (;;) {
            if (stop.stop_requested()) return false;
            const std::string_view have = View(buf);
            const std::size_t whole = have.size() - have.size() % unit;
            // The line's bytes are [0, at); its line end, once known, is [at, next): LF, CR LF,
            // or a CR followed by anything else or by the end of the input.
            const std::size_t at = form_.FirstLineEnd(have.substr(0, whole));
            const std::size_t next = at < whole
                                         ? form_.LineEndAfter(have.substr(0, whole), at, end_)
                                         : std::string_view::npos;
            const std::string_view bytes = have.substr(0, at);
            match.Feed(bytes);
            // Bytes that will not be written need no keeping: those of a line that matched,
            // unless reverse mode keeps it.
            if (line->fd >= 0 && !reverse && match.Matched()) line->Drop();
            if (line->spool) line->spool->Write(bytes);
            line->size += at;
            if (next != std::string_view::npos) {
                line->hasBreak = true;
                raw += next;
                carry_.assign(have.substr(next));
                break;
            }
            raw += at;
            if (end_) { // the line ends the input; an odd last byte of UTF-16 is dropped
                carry_.clear();
                break;
            }
            // What is left (a CR whose next unit is unknown, half a unit) begins the next read.
            std::memmove(buf.Data(), buf.Data() + at, have.size() - at);
            buf.SetSize(have.size() - at);
            ReadMore(buf, piece / 2);
        }
        // The spill may have moved to another place on the way.
        if (line->spool) line->fd = line->spool->Rewound();
        line->matched = match.Finish();
        if (line->matched != reverse) line->Drop(); // written without its bytes
        e.count = line->matched;
        e.rawBytes = raw;
        e.line = std::move(line);
        return true;
    }

    // Sets where a long line's bytes will be read again when it is written: in the input
    // itself when it is a regular file (the line began held bytes before its read position),
    // else in an unnamed file that takes them as they are read: in TMPDIR, else /tmp, moving
    // on as a staged output does when a place fills up.
    void KeepLine(LongLine& line, std::size_t held) {
        if (regular_) {
            const std::optional<std::uint64_t> at = source_.Offset();
            if (at && *at >= held) {
                line.fd = fd_;
                line.offset = *at - held;
                return;
            }
        }
        line.spool = std::make_unique<StagingFile>(TemporaryPlaces());
        line.fd = line.spool->Rewound();
    }

    // Reads up to want more bytes onto the end of b. Sets end_ at the end of the input (only
    // the end gives fewer); raises EReadError when a regular file shrank while it was read.
    void ReadMore(PageBuffer& b, std::size_t want) {
        const std::size_t have = b.Size();
        b.Reserve(have + want);
        const std::size_t got = source_.Read(b.Data() + have, want);
        b.SetSize(have + got);
        largestPiece_ = std::max(largestPiece_, b.Size());
        if (got == want) return;
        end_ = true;
    }

    const int fd_;
    StreamSource& source_;
    const PieceFilter& filter_;
    const StreamOptions& options_;
    BufferPool& pool_;
    const TextForm& form_;
    bool regular_ = false;     // the input can be read again by position
    bool keepsPlaces_ = false; // reverse mode keeps the places of its lines in the input
    std::string carry_;        // the bytes read after the last piece's end
    bool end_ = false;         // the input has no more bytes
    bool finished_ = false;    // the last piece has been given
    std::size_t largestPiece_ = 0;
    std::uint64_t cutSearchBytes_ = 0;
};

// The writing side of a run: writes the entries in their order (reverse mode: keeps the
// matching lines and writes them last to first at the end).
class EntryWriter {
public:
    EntryWriter(const StreamWrite& write, const PieceFilter& filter, bool countOnly, int input,
                std::size_t keptMemory)
        : write_(write), countOnly_(countOnly), reverse_(filter.UnitSearch().ReverseDelete) {
        AppendEncoded(u"\r\n", filter.Encoding(), crlf_);
        AppendEncoded(filter.UnitSearch().R, filter.Encoding(), replacement_);
        if (reverse_ && !countOnly_)
            kept_.emplace(input, filter.Form(), keptMemory, crlf_); // a kept line ends so
    }

    void Write(Entry& e) {
        if (countOnly_) return;
        if (e.line) {
            if (!reverse_)
                WriteLongLine(*e.line);
            else if (e.line->matched)
                kept_->AddLongLine(std::move(e.line));
            return;
        }
        if (e.runsFound) {
            for (const KeptRun& run : e.runs)
                kept_->AddInputLines(run.offset, run.size);
            return;
        }
        const std::string_view bytes = e.out.View();
        if (bytes.empty()) return;
        if (reverse_)
            kept_->AddOutput(bytes);
        else
            write_(bytes);
    }

    // Once every entry has been written; tick as for KeptLines::WriteLastToFirst.
    void Finish(const std::function<void()>& tick) {
        if (kept_) kept_->WriteLastToFirst(write_, tick);
    }

    const std::optional<KeptLines>& Kept() const { return kept_; }

private:
    // What the filter pass makes of a long line in delete and replace mode: the line stays
    // with its line end, or its replacement takes its place before the line end, or it goes
    // with its line end. A line that ends the input has none.
    void WriteLongLine(const LongLine& line) const {
        if (line.matched && replacement_.empty()) return;
        if (line.matched)
            write_(replacement_);
        else
            WriteLineBytes(line, write_);
        if (line.hasBreak) write_(crlf_);
    }

    const StreamWrite& write_;
    const bool countOnly_;
    const bool reverse_;
    std::string crlf_, replacement_; // in the file's encoding
    std::optional<KeptLines> kept_;  // reverse mode: only the matching lines
};

} // namespace

class StreamBuffers {
public:
    BufferPool pool;
};

std::shared_ptr<StreamBuffers> MakeStreamBuffers() {
    return std::make_shared<StreamBuffers>();
}

StreamResult FilterStream(int fd, std::optional<std::uint64_t> size, const SearchOptions& options,
                          const StreamWrite& write, const StreamOptions& streamOptions) {
    const std::optional<StreamSplit>& split = streamOptions.split;
    const std::optional<StreamRange>& range = streamOptions.range;
    if (split && (!size || split->count == 0 || split->index >= split->count))
        throw EInvalidOperation("A split needs a regular file and an index below the count");
    if (range && (!size || split || range->end > *size))
        throw EInvalidOperation("A range needs a regular file that holds it, and no split");
    TextSource text = TextSource::Borrowed(fd, size);
    StreamResult result;
    // The signature decides how the rest is read; a split or a range tells it from the file's
    // start.
    result.encoding =
        split || range
            ? text.TellEncodingAtStart(streamOptions.encoding, streamOptions.knownSignatureBytes)
            : text.TellEncoding(streamOptions.encoding, streamOptions.knownSignatureBytes);
    const std::size_t skip = text.SignatureBytes();
    StreamSource whole(text);
    std::optional<StreamSource> part;
    if (split) {
        const TextForm& form = FormOf(result.encoding);
        const std::uint64_t unit = form.UnitBytes();
        // index·size/count without overflow (count is far below 2^32 in any real use).
        const auto boundary = [&](std::uint64_t k) {
            const std::uint64_t at =
                *size / split->count * k + *size % split->count * k / split->count;
            return at - at % unit;
        };
        const std::uint64_t begin = LineBeginFrom(fd, *size, boundary(split->index), form);
        part.emplace(text, begin, std::max<std::uint64_t>(begin, skip), boundary(split->index + 1));
    } else if (range) {
        part.emplace(text, std::max<std::uint64_t>(range->begin, skip), range->end);
    }
    if (!streamOptions.countOnly && skip > 0 && (!split || split->index == 0) &&
        (!range || range->begin == 0))
        write(Signature(result.encoding));
    const PieceFilter filter(options, result.encoding, streamOptions.countOnly);
    StreamOptions o = streamOptions;
    // A piece that goes through UTF-16 units takes about five times its size while it is
    // worked on; smaller pieces keep the run's memory near that of the byte path.
    if (!filter.WorksOnBytes()) o.pieceBytes = std::max<std::size_t>(o.pieceBytes / 2, 16);
    unsigned workers = o.workers ? o.workers : std::max(1u, std::thread::hardware_concurrency());
    workers = std::min(workers, 16u);
    // Entries in flight, each up to a few times its piece's size once converted, are what the
    // run holds: bounded whatever the number of processors.
    std::vector<Entry> entries(std::min(2 * workers + 2, 8u));
    BufferPool ownPool;
    BufferPool& pool = streamOptions.buffers ? streamOptions.buffers->pool : ownPool;
    StreamReader reader(fd, part ? *part : whole, filter, o, pool);
    LineEndOutput out(write, result.encoding, streamOptions.lineEnds);
    const StreamWrite writeOut = out.Writer();
    EntryWriter writer(writeOut, filter, streamOptions.countOnly, fd, o.keptMemoryBytes);
    std::uint64_t done =
        split || range ? 0 : skip; // the input bytes dealt with, the signature first
    MapInOrder(
        workers, entries,
        [&](std::size_t, Entry& e, const std::stop_token& stop) { return reader.Next(e, stop); },
        [&](std::size_t, Entry& e) {
            if (!e.line) {
                // Reverse mode keeps a regular input's lines as their places, found by their
                // bytes, which the filter may write over.
                if (e.offset) e.before.assign(View(*e.raw));
                e.count = filter.Run(e.raw, e.out);
                if (e.offset)
                    e.runsFound =
                        FindKeptRuns(e.before, e.out.View(), filter.Form(), *e.offset, e.runs);
            }
            pool.GiveBack(e.raw); // the input's bytes, unless the output took them
        },
        [&](std::size_t, Entry& e) {
            result.count += e.count;
            writer.Write(e);
            e.Release(pool);
            if (streamOptions.counted) streamOptions.counted(done, e.rawBytes, e.count);
            done += e.rawBytes;
            if (streamOptions.progress) streamOptions.progress(done);
        });
    for (Entry& e : entries) // the buffers the last reads took, for the next run
        e.Release(pool);
    // Reverse mode writes its lines now: the progress is told again as they go, so that it may
    // stop the run meanwhile.
    writer.Finish([&] {
        if (streamOptions.progress) streamOptions.progress(done);
    });
    out.Finish();
    result.largestPiece = reader.LargestPiece();
    result.cutSearchBytes = reader.CutSearchBytes();
    if (const auto& kept = writer.Kept()) {
        result.largestKeptHeld = kept->LargestHeld();
        result.keptSpilledBytes = kept->SpilledBytes();
    }
    return result;
}

} // namespace culvane
