// A large file's text shown by position: the sparse index of line ends that worker threads
// build in chunks, and the lines read with pread where the view asks for them.
#include "textfile/FileLines.h"

#include "base/FileUtil.h"
#include "base/Utf.h"
#include "filter/TextScan.h"
#include "textfile/Encodings.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace culvane {

namespace {

// Blocks a worker counts from one read (4 MiB).
constexpr std::uint64_t kChunkBlocks = 64;
// Bytes of one read when lines are read forward.
constexpr std::size_t kPieceBytes = std::size_t(64) << 10;
// Bytes of one line read at most to show it: enough for kShownUnits units and the unit after
// in either encoding (a UTF-8 character takes at most three bytes a unit), so a longer line
// costs no more than this.
constexpr std::size_t kLineReadBytes = LineSource::kShownUnits * 4;

constexpr char16_t kCR = u'\r';
constexpr char16_t kLF = u'\n';

bool IsHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// One bit for each of the 64 bytes at p that ends a line: an LF, or a CR not followed by LF.
// Reads p[64], the byte after them.
std::uint64_t EndBits(const char* p) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    std::uint64_t bits = 0;
    for (int k = 0; k < 64; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 1));
        const __m128i loneCr = _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(v, cr));
        const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, lf), loneCr);
        bits |= std::uint64_t(static_cast<std::uint32_t>(_mm_movemask_epi8(ends))) << k;
    }
    return bits;
#else
    std::uint64_t bits = 0;
    for (int k = 0; k < 64; ++k)
        bits |= std::uint64_t(p[k] == '\n' || (p[k] == '\r' && p[k + 1] != '\n')) << k;
    return bits;
#endif
}

bool IsByteEnd(const char* p, std::size_t k) {
    return p[k] == '\n' || (p[k] == '\r' && p[k + 1] != '\n');
}

// Line ends among the bytes [p, p + n); p[n] is the byte after them (not LF at the text's end).
std::uint64_t CountByteEnds(const char* p, std::size_t n) {
    std::uint64_t count = 0;
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64)
        count += static_cast<std::uint64_t>(std::popcount(EndBits(p + i)));
    for (; i < n; ++i)
        count += IsByteEnd(p, i);
    return count;
}

// The position of the line end after `skip` others among the bytes [p, p + n), or n.
std::size_t FindByteEnd(const char* p, std::size_t n, std::uint64_t skip) {
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        std::uint64_t bits = EndBits(p + i);
        const auto count = static_cast<std::uint64_t>(std::popcount(bits));
        if (skip >= count) {
            skip -= count;
            continue;
        }
        for (; skip > 0; --skip)
            bits &= bits - 1;
        return i + static_cast<std::size_t>(std::countr_zero(bits));
    }
    for (; i < n; ++i)
        if (IsByteEnd(p, i) && skip-- == 0) return i;
    return n;
}

// Where the text is in the file, and how its code units are read.
struct Layout {
    const TextSource* text = nullptr;
    std::uint64_t begin = 0; // file offset of the first unit (after the signature)
    std::uint64_t units = 0; // units of the text (an odd last byte of UTF-16 is none)
    std::size_t unitBytes = 1;
    bool bigEndian = false;
    TextEncoding encoding = TextEncoding::Default;

    char16_t Unit(const char* p, std::size_t k) const {
        return unitBytes == 1 ? char16_t(static_cast<unsigned char>(p[k]))
                              : UnitAt(p, k, bigEndian);
    }
    // Reads count units from unit `from` on into p.
    bool Read(char* p, std::uint64_t from, std::size_t count) const {
        return text->ReadAt(p, count * unitBytes, begin + from * unitBytes);
    }
    // Whether UTF-16 unit k at p ends a line: an LF, or a CR not followed by LF.
    bool IsUnitEnd(const char* p, std::size_t k) const {
        const char16_t u = UnitAt(p, k, bigEndian);
        return u == kLF || (u == kCR && UnitAt(p, k + 1, bigEndian) != kLF);
    }
    // Line ends among the units [p, p + n), the unit after them at p + n.
    std::uint64_t CountEnds(const char* p, std::size_t n) const {
        if (unitBytes == 1) return CountByteEnds(p, n);
        std::uint64_t count = 0;
        for (std::size_t k = 0; k < n; ++k)
            count += IsUnitEnd(p, k);
        return count;
    }
    // The position of the line end after `skip` others among the units [p, p + n), the unit
    // after them at p + n; or n.
    std::size_t FindEnd(const char* p, std::size_t n, std::uint64_t skip) const {
        if (unitBytes == 1) return FindByteEnd(p, n, skip);
        for (std::size_t k = 0; k < n; ++k)
            if (IsUnitEnd(p, k) && skip-- == 0) return k;
        return n;
    }
    // The first of the units [p, p + n) that is CR or LF, or n.
    std::size_t FindLineEnd(const char* p, std::size_t n) const {
        if (unitBytes == 1)
            return static_cast<std::size_t>(scan::FindEither(p, p + n, '\r', '\n') - p);
        for (std::size_t k = 0; k < n; ++k) {
            const char16_t u = UnitAt(p, k, bigEndian);
            if (u == kCR || u == kLF) return k;
        }
        return n;
    }
};

// Units of the text read forward from a place, a modest piece at a time.
class UnitReader {
public:
    explicit UnitReader(const Layout& layout)
        : layout_(layout), buffer_(kPieceBytes, '\0'), pieceUnits_(kPieceBytes / layout.unitBytes) {
    }

    void Seek(std::uint64_t unit) {
        start_ = unit;
        have_ = pos_ = 0;
    }
    // Makes units at the place held unless the text ends there; false when the file cannot be
    // read.
    bool Fill() {
        if (pos_ < have_) return true;
        start_ += have_;
        have_ = pos_ = 0;
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(pieceUnits_, layout_.units - std::min(start_, layout_.units)));
        if (n > 0 && !layout_.Read(buffer_.data(), start_, n)) return false;
        have_ = n;
        return true;
    }
    std::size_t Available() const { return have_ - pos_; }
    std::uint64_t Place() const { return start_ + pos_; }
    const char* Data() const { return buffer_.data() + pos_ * layout_.unitBytes; }
    void Skip(std::size_t units) { pos_ += units; }

private:
    const Layout& layout_;
    std::string buffer_;
    std::size_t pieceUnits_;
    std::uint64_t start_ = 0; // unit of buffer_'s first
    std::size_t have_ = 0;    // units in buffer_
    std::size_t pos_ = 0;     // the place, in buffer_
};

enum class LineRead { Ended, Cut, Failed };

// Appends the bytes of the line at the reader's place to out, up to its end (then the place is
// the next line's start) or until out holds maxBytes (then the place is inside the line).
LineRead ReadLine(const Layout& layout, UnitReader& reader, std::string& out,
                  std::size_t maxBytes) {
    const std::size_t u = layout.unitBytes;
    for (;;) {
        if (!reader.Fill()) return LineRead::Failed;
        const std::size_t available = reader.Available();
        if (available == 0) return LineRead::Ended; // the last line, which has no end
        const std::size_t room = (maxBytes - std::min(maxBytes, out.size())) / u;
        const std::size_t look = std::min(available, room);
        const char* p = reader.Data();
        const std::size_t k = layout.FindLineEnd(p, look);
        out.append(p, k * u);
        reader.Skip(k);
        if (k < look) {
            const bool cr = layout.Unit(p, k) == kCR;
            reader.Skip(1);
            if (cr) {
                if (!reader.Fill()) return LineRead::Failed;
                if (reader.Available() > 0 && layout.Unit(reader.Data(), 0) == kLF) reader.Skip(1);
            }
            return LineRead::Ended;
        }
        if (look == room) return LineRead::Cut;
    }
}

// Turns a text's bytes into shown text, with room used again from call to call.
class Shower {
public:
    explicit Shower(const Layout& layout) : layout_(layout) {}
    // The shown text of bytes that end neither inside a character nor between a CR and its LF,
    // every line end made CR LF, appended to out.
    void Append(std::string_view bytes, std::u16string& out) {
        ToPaneForm(bytes, layout_.encoding, units_, normalised_, pane_);
        DecodeUtf8Append(pane_, out);
    }
    // How many of bytes, with more to follow, Append takes alone.
    std::size_t WholeEnd(std::string_view bytes) const {
        return PieceEnd(bytes, layout_.encoding, PieceEnding::WholeCharacters);
    }

private:
    const Layout& layout_;
    std::u16string units_, normalised_;
    std::string pane_;
};

// Where a line's shown text longer than kShownUnits is cut: there, or a unit before when a
// surrogate pair would be split.
std::size_t CutLength(std::u16string_view text) {
    constexpr std::size_t k = LineSource::kShownUnits;
    return IsHighSurrogate(text[k - 1]) && IsLowSurrogate(text[k]) ? k - 1 : k;
}

} // namespace

// The index's numbers, one a block and one more, in segments allocated (zeroed) as indexing
// reaches them: a text takes index memory as it is indexed, not all of it at its open (a
// sparse file of terabytes would take gigabytes at once). A slot never moves once it exists.
class IndexSlots {
public:
    // 32 KiB, for 256 MiB of text: a text of 16 TB opens with a table of 512 KiB.
    static constexpr std::uint64_t kSegmentSlots = std::uint64_t(1) << 12;

    explicit IndexSlots(std::uint64_t slots)
        : segments_((slots + kSegmentSlots - 1) / kSegmentSlots), slots_(slots) {}
    // Makes slots [first, end) exist. Called under the index's mutex, before the slots are
    // used; a segment made here is seen by other threads through that mutex or through the
    // frontier, which is published after it.
    void Reserve(std::uint64_t first, std::uint64_t end) {
        end = std::min(end, slots_);
        for (std::uint64_t s = first / kSegmentSlots; s * kSegmentSlots < end; ++s)
            if (!segments_[s])
                segments_[s] = std::make_unique<std::uint64_t[]>(
                    std::min(kSegmentSlots, slots_ - s * kSegmentSlots));
    }
    std::uint64_t& operator[](std::uint64_t slot) const {
        return segments_[slot / kSegmentSlots][slot % kSegmentSlots];
    }

private:
    std::vector<std::unique_ptr<std::uint64_t[]>> segments_; // sized once, at the open
    std::uint64_t slots_;
};

struct FileLines::Index {
    Layout layout;
    std::uint64_t blockUnits = 0;
    std::uint64_t blocks = 0;
    std::uint64_t chunks = 0;
    // ends[b] for b <= frontier: the line ends before block b. Past the frontier, ends[b + 1]
    // holds block b's own count once its chunk is counted; advancing the frontier sums them
    // in place. Slots up to the frontier are never written again, so the view reads them
    // without a lock after loading the frontier.
    std::optional<IndexSlots> ends;
    std::atomic<std::uint64_t> frontier{0}; // in blocks
    std::atomic<std::uint64_t> nextChunk{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> changed{false};
    std::atomic<bool> ended{false}; // indexing is over: complete, or the file found changed

    mutable std::mutex mutex;
    mutable std::condition_variable endedSignal;
    std::vector<bool> counted;      // per chunk; under mutex
    std::uint64_t summedChunks = 0; // under mutex
    std::vector<std::thread> workers;

    void Work();
    void Counted(std::uint64_t chunk);
    void Fail();
    // The unit where line `line` starts; line < LinesKnown(). Nothing when the file cannot be
    // read (then Changed()).
    std::optional<std::uint64_t> Locate(std::uint64_t line);
};

void FileLines::Index::Fail() {
    const std::lock_guard lock(mutex);
    changed.store(true);
    ended.store(true);
    endedSignal.notify_all();
}

void FileLines::Index::Work() {
    const std::size_t u = layout.unitBytes;
    // One chunk and the unit after it, whose LF decides whether a last CR ends a line.
    std::string buffer((kChunkBlocks * blockUnits + 1) * u, '\0');
    for (;;) {
        if (stop.load(std::memory_order_relaxed) || changed.load(std::memory_order_relaxed)) return;
        const std::uint64_t chunk = nextChunk.fetch_add(1, std::memory_order_relaxed);
        if (chunk >= chunks) return;
        const std::uint64_t firstBlock = chunk * kChunkBlocks;
        const std::uint64_t endBlock = std::min(blocks, firstBlock + kChunkBlocks);
        {
            const std::lock_guard lock(mutex);
            ends->Reserve(firstBlock, endBlock + 1);
        }
        const std::uint64_t from = firstBlock * blockUnits;
        const auto n =
            static_cast<std::size_t>(std::min(layout.units, endBlock * blockUnits) - from);
        const bool peek = from + n < layout.units;
        if (!layout.Read(buffer.data(), from, n + (peek ? 1 : 0))) {
            Fail();
            return;
        }
        if (!peek) std::memset(buffer.data() + n * u, 0, u); // the text's end: no LF follows
        for (std::uint64_t b = firstBlock; b < endBlock; ++b) {
            const auto at = static_cast<std::size_t>(b * blockUnits - from);
            const std::size_t count = std::min<std::size_t>(blockUnits, n - at);
            (*ends)[b + 1] = layout.CountEnds(buffer.data() + at * u, count);
        }
        Counted(chunk);
    }
}

void FileLines::Index::Counted(std::uint64_t chunk) {
    const std::lock_guard lock(mutex);
    if (changed.load()) return;
    counted[chunk] = true;
    const std::uint64_t before = summedChunks;
    while (summedChunks < chunks && counted[summedChunks]) {
        const std::uint64_t first = summedChunks * kChunkBlocks;
        const std::uint64_t end = std::min(blocks, first + kChunkBlocks);
        for (std::uint64_t b = first; b < end; ++b)
            (*ends)[b + 1] += (*ends)[b];
        ++summedChunks;
    }
    if (summedChunks == before) return;
    frontier.store(std::min(blocks, summedChunks * kChunkBlocks), std::memory_order_release);
    if (summedChunks == chunks) {
        ended.store(true);
        endedSignal.notify_all();
    }
}

std::optional<std::uint64_t> FileLines::Index::Locate(std::uint64_t line) {
    if (line == 0) return 0;
    const std::uint64_t known = frontier.load(std::memory_order_acquire);
    // The line starts after the end numbered line - 1 (from 0), which lies in the block b with
    // ends[b] <= line - 1 < ends[b + 1].
    const std::uint64_t end = line - 1;
    std::uint64_t low = 0, high = known + 1; // b + 1: the first slot above end
    while (low < high) {
        const std::uint64_t mid = low + (high - low) / 2;
        if ((*ends)[mid] <= end)
            low = mid + 1;
        else
            high = mid;
    }
    const std::uint64_t b = low - 1;
    std::uint64_t skip = end - (*ends)[b];
    const std::uint64_t from = b * blockUnits;
    const auto n = static_cast<std::size_t>(std::min(blockUnits, layout.units - from));
    // The unit after the block is left zero, not read: the end looked for is one the block was
    // counted with, and only a CR as its last unit could be taken for an end wrongly, after
    // all of those.
    std::string block((n + 1) * layout.unitBytes, '\0');
    if (!layout.Read(block.data(), from, n)) {
        Fail();
        return std::nullopt;
    }
    if (const std::size_t k = layout.FindEnd(block.data(), n, skip); k < n) return from + k + 1;
    // The block holds fewer ends than it did when it was counted: the file was written since.
    Fail();
    return std::nullopt;
}

namespace {

// The open file fd as a text told before: encoding, its first signatureBytes skipped.
TextSource KnownText(FileDescriptor fd, TextEncoding encoding, std::size_t signatureBytes,
                     std::uint64_t size) {
    TextSource text = TextSource::OfFile(std::move(fd), size);
    text.KnowEncoding(encoding, signatureBytes);
    return text;
}

} // namespace

FileLines::FileLines(FileDescriptor fd, TextEncoding encoding, std::size_t signatureBytes,
                     std::uint64_t size, unsigned threads)
    : FileLines(KnownText(std::move(fd), encoding, signatureBytes, size), size, threads) {}

FileLines::FileLines(TextSource text, std::uint64_t size, unsigned threads)
    : text_(std::move(text)), size_(size), index_(std::make_unique<Index>()) {
    Index& x = *index_;
    const TextEncoding encoding = text_.Encoding();
    const std::size_t signatureBytes = text_.SignatureBytes();
    x.layout.text = &text_;
    x.layout.begin = signatureBytes;
    x.layout.unitBytes = IsUtf16(encoding) ? 2 : 1;
    x.layout.bigEndian = encoding == TextEncoding::BigEndianUnicode;
    x.layout.encoding = encoding;
    x.layout.units = (size_ - std::min<std::uint64_t>(size_, signatureBytes)) / x.layout.unitBytes;
    x.blockUnits = kBlockBytes / x.layout.unitBytes;
    x.blocks = (x.layout.units + x.blockUnits - 1) / x.blockUnits;
    x.chunks = (x.blocks + kChunkBlocks - 1) / kChunkBlocks;
    x.ends.emplace(x.blocks + 1);
    x.ends->Reserve(0, 1); // the line ends before the first block: none
    x.counted.assign(x.chunks, false);
    if (x.chunks == 0) {
        x.ended.store(true);
        return;
    }
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, x.chunks));
    try {
        for (unsigned t = 0; t < threads; ++t)
            x.workers.emplace_back([&x] { x.Work(); });
    } catch (...) {
        x.stop.store(true);
        for (std::thread& w : x.workers)
            w.join();
        throw;
    }
}

FileLines::~FileLines() {
    index_->stop.store(true);
    for (std::thread& w : index_->workers)
        w.join();
}

void FileLines::WaitIndexed() const {
    std::unique_lock lock(index_->mutex);
    index_->endedSignal.wait(lock, [&] { return index_->ended.load(); });
}

std::uint64_t FileLines::LinesKnown() const {
    const std::uint64_t known = index_->frontier.load(std::memory_order_acquire);
    return (*index_->ends)[known] + 1;
}

bool FileLines::Complete() const {
    return index_->ended.load();
}

bool FileLines::Changed() const {
    return index_->changed.load();
}

std::vector<ShownLine> FileLines::Lines(std::uint64_t first, std::size_t count) const {
    std::vector<ShownLine> lines;
    if (Changed()) return lines;
    const std::uint64_t known = LinesKnown();
    if (first >= known) return lines;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, known - first));
    Index& x = *index_;
    const std::optional<std::uint64_t> start = x.Locate(first);
    if (!start) return lines;
    UnitReader reader(x.layout);
    reader.Seek(*start);
    Shower shower(x.layout);
    std::string bytes;
    lines.reserve(std::min<std::size_t>(count, 1024));
    for (std::size_t i = 0; i < count; ++i) {
        bytes.clear();
        const LineRead read = ReadLine(x.layout, reader, bytes, kLineReadBytes);
        if (read == LineRead::Failed) {
            x.Fail();
            return {};
        }
        ShownLine& line = lines.emplace_back();
        shower.Append(bytes, line.text);
        if (line.text.size() > kShownUnits) {
            line.text.resize(CutLength(line.text));
            line.cut = true;
        }
        // The rest of a long line is skipped through the index, not read.
        if (read == LineRead::Cut && i + 1 < count) {
            const std::optional<std::uint64_t> next = x.Locate(first + i + 1);
            if (!next) return {};
            reader.Seek(*next);
        }
    }
    return lines;
}

namespace {

// The fewest shown units the given units of the file make: at least one for every unit of
// UTF-16 and every three bytes otherwise (a UTF-8 character takes at most three bytes a unit,
// a byte that is no character gives one, a line end two).
std::uint64_t LeastShownUnits(const Layout& layout, std::uint64_t units) {
    return units / (layout.unitBytes == 1 ? 3 : 1);
}

// What a copy is put together with.
struct Copy {
    const Layout& layout;
    UnitReader reader;
    Shower shower;
    std::size_t limit;
    std::u16string out;
    std::u16string piece;
    std::string bytes;

    enum Result { Done, TooLong, Failed };

    // Appends the shown units [begin, end) of the line at the reader's place; a place at or past
    // a cut line's cut takes the line to its end. Reads no further than needed.
    Result LinePart(std::size_t begin, std::size_t end) {
        std::size_t pos = 0; // shown units of the line before piece
        bytes.clear();
        for (bool first = true;; first = false) {
            const LineRead read = ReadLine(layout, reader, bytes, kLineReadBytes);
            if (read == LineRead::Failed) return Failed;
            const std::size_t whole =
                read == LineRead::Ended ? bytes.size() : shower.WholeEnd(bytes);
            piece.clear();
            shower.Append(std::string_view(bytes).substr(0, whole), piece);
            bytes.erase(0, whole);
            // The first piece of a line longer than shown holds more than is shown of it.
            if (first && piece.size() > LineSource::kShownUnits && end >= CutLength(piece))
                end = std::size_t(-1);
            const std::size_t lo = std::clamp(begin, pos, pos + piece.size()) - pos;
            const std::size_t hi = std::clamp(end, pos, pos + piece.size()) - pos;
            if (hi > lo && !Append(std::u16string_view(piece).substr(lo, hi - lo))) return TooLong;
            pos += piece.size();
            if (read == LineRead::Ended || pos >= end) return Done;
        }
    }

    // Appends whole lines, their ends as CR LF: the units [from, to), where to is a line's start.
    Result Lines(std::uint64_t from, std::uint64_t to) {
        constexpr std::size_t kReadUnits = std::size_t(1) << 20;
        const std::size_t u = layout.unitBytes;
        bytes.clear();
        for (std::uint64_t at = from;;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kReadUnits, to - at));
            const std::size_t held = bytes.size();
            bytes.resize(held + n * u);
            if (!layout.Read(bytes.data() + held, at, n)) return Failed;
            at += n;
            const std::size_t take = at == to ? bytes.size() : shower.WholeEnd(bytes);
            piece.clear();
            shower.Append(std::string_view(bytes).substr(0, take), piece);
            bytes.erase(0, take);
            if (!Append(piece)) return TooLong;
            if (at == to) return Done;
        }
    }

    bool Append(std::u16string_view units) {
        if (units.size() > limit - out.size()) return false;
        out += units;
        return true;
    }
};

} // namespace

std::optional<std::u16string> FileLines::Text(TextPlace from, TextPlace to,
                                              std::size_t limitUnits) const {
    if (Changed()) return std::nullopt;
    if (to < from) std::swap(from, to);
    const std::uint64_t known = LinesKnown();
    for (TextPlace* place : {&from, &to})
        if (place->line >= known) *place = TextPlace{known - 1, std::size_t(-1)};
    Index& x = *index_;
    const std::optional<std::uint64_t> start = x.Locate(from.line);
    if (!start) return std::nullopt;
    const bool oneLine = from.line == to.line;
    std::optional<std::uint64_t> last;
    if (!oneLine) {
        last = x.Locate(to.line);
        if (!last) return std::nullopt;
        // A selection that cannot fit is refused without reading it.
        const std::uint64_t least = LeastShownUnits(x.layout, *last - *start);
        if (least > from.column && least - from.column > limitUnits) return std::nullopt;
    }
    Copy copy{x.layout, UnitReader(x.layout), Shower(x.layout), limitUnits, {}, {}, {}};
    copy.reader.Seek(*start);
    Copy::Result result = copy.LinePart(from.column, oneLine ? to.column : std::size_t(-1));
    if (!oneLine && result == Copy::Done) {
        // The first line was read to its end: the reader is at the next line's start.
        result = copy.Append(u"\r\n") ? copy.Lines(copy.reader.Place(), *last) : Copy::TooLong;
        copy.reader.Seek(*last);
        if (result == Copy::Done) result = copy.LinePart(0, to.column);
    }
    if (result == Copy::Failed) x.Fail();
    if (result != Copy::Done) return std::nullopt;
    return std::move(copy.out);
}

std::uint64_t FileLines::LeastUnitsToEnd(TextPlace from) const {
    if (Changed() || from.line >= LinesKnown()) return 0;
    const std::optional<std::uint64_t> start = index_->Locate(from.line);
    if (!start) return 0;
    const std::uint64_t least = LeastShownUnits(index_->layout, index_->layout.units - *start);
    return least > from.column ? least - from.column : 0;
}

double FileLines::IndexedShare() const {
    const Index& x = *index_;
    if (x.blocks == 0) return 1;
    return double(x.frontier.load(std::memory_order_acquire)) / double(x.blocks);
}

} // namespace culvane
