// A large file's text shown by position: the sparse index of line ends that worker threads
// build in chunks, and the lines read with pread where the view asks for them.
#include "textfile/view/FileLines.h"

#include "base/FileUtil.h"
#include "base/Utf.h"
#include "filter/LineEnds.h"
#include "textfile/format/Encodings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>
#include <unistd.h>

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

bool IsHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Where the text is in the file, and how its code units are read.
struct Layout {
    const TextSource* text = nullptr;
    std::uint64_t begin = 0; // file offset of the first unit (after the signature)
    std::uint64_t units = 0; // units of the text (an odd last byte of UTF-16 is none)
    const TextForm* form = nullptr;
    std::size_t unitBytes = 1; // form->UnitBytes()

    char16_t Unit(const char* p, std::size_t k) const { return form->Unit(p, k); }
    // Reads count units from unit `from` on into p.
    bool Read(char* p, std::uint64_t from, std::size_t count) const {
        return text->ReadAt(p, count * unitBytes, begin + from * unitBytes);
    }
    // The first of the units [p, p + n) that is CR or LF, or n.
    std::size_t FindLineEnd(const char* p, std::size_t n) const {
        return form->FirstLineEnd(std::string_view(p, n * unitBytes)) / unitBytes;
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
            const char16_t end = layout.Unit(p, k);
            reader.Skip(1);
            if (end == kCR) { // its LF, if it has one, may be in the next piece read
                if (!reader.Fill()) return LineRead::Failed;
                if (reader.Available() > 0)
                    reader.Skip(line_end::Units(end, layout.Unit(reader.Data(), 0)) - 1);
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
        DecodeUtf8Append(layout_.form->ToPane(bytes, scratch_), out);
    }
    // How many of bytes, with more to follow, Append takes alone.
    std::size_t WholeEnd(std::string_view bytes) const {
        std::uint64_t searched = 0;
        return layout_.form->PieceEnd(bytes, PieceEnding::WholeCharacters, 0, searched);
    }

private:
    const Layout& layout_;
    FormScratch scratch_;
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

    // A growable index takes more slots later (Extend); its segments are then made whole.
    explicit IndexSlots(std::uint64_t slots, bool growable = false)
        : slots_(slots), growable_(growable) {
        MakeTable(Segments(slots));
    }
    // Makes slots [first, end) exist. Called under the index's mutex, before the slots are
    // used; a segment made here is seen by other threads through that mutex or through the
    // frontier, which is published after it.
    void Reserve(std::uint64_t first, std::uint64_t end) {
        end = std::min(end, slots_);
        for (std::uint64_t s = first / kSegmentSlots; s * kSegmentSlots < end; ++s)
            if (!segments_[s]) {
                segments_[s] = std::make_unique<std::uint64_t[]>(
                    growable_ ? kSegmentSlots
                              : std::min(kSegmentSlots, slots_ - s * kSegmentSlots));
                tables_.back()[s] = segments_[s].get();
            }
    }
    // Makes room for slots in all, for a text that grew. Called under the index's mutex. A
    // table outgrown is kept, as readers without the mutex may still look through it, and the
    // tables double, so all of them take at most twice the last one.
    void Extend(std::uint64_t slots) {
        if (slots <= slots_) return;
        slots_ = slots;
        if (Segments(slots) > segments_.size())
            MakeTable(std::max(Segments(slots), 2 * segments_.size()));
    }
    std::uint64_t& operator[](std::uint64_t slot) const {
        return table_.load(std::memory_order_acquire)[slot / kSegmentSlots][slot % kSegmentSlots];
    }

private:
    static std::uint64_t Segments(std::uint64_t slots) {
        return (slots + kSegmentSlots - 1) / kSegmentSlots;
    }
    void MakeTable(std::uint64_t segments) {
        auto table = std::make_unique<std::uint64_t*[]>(segments);
        for (std::size_t s = 0; s < segments_.size(); ++s)
            table[s] = segments_[s].get();
        segments_.resize(segments);
        table_.store(table.get(), std::memory_order_release);
        tables_.push_back(std::move(table));
    }

    std::vector<std::unique_ptr<std::uint64_t[]>> segments_; // owned here, under the mutex
    std::vector<std::unique_ptr<std::uint64_t*[]>> tables_;  // every table made; the last is used
    std::atomic<std::uint64_t* const*> table_{nullptr};
    std::uint64_t slots_;
    bool growable_;
};

struct FileLines::Index {
    // layout.units: the units indexed, which grow with a text whose end is open (Indexable).
    // It, blocks and open are written by the reading thread only, under the mutex, and read by
    // the workers under the mutex.
    Layout layout;
    std::uint64_t blockUnits = 0;
    // The blocks counted by the workers: every block of the units, or while the end is open the
    // whole ones only (the tail after them is counted by the reading thread).
    std::uint64_t blocks = 0;
    bool open = false;    // the text's end is open: more units may follow
    bool growing = false; // it was opened so
    // ends[b] for b <= frontier: the line ends before block b. Past the frontier, ends[b + 1]
    // holds block b's own count once its run is counted; advancing the frontier sums them
    // in place. Slots up to the frontier are never written again, so the view reads them
    // without a lock after loading the frontier.
    std::optional<IndexSlots> ends;
    std::atomic<std::uint64_t> frontier{0}; // in blocks
    std::atomic<bool> stop{false};
    std::atomic<bool> changed{false};
    std::atomic<bool> ended{false}; // indexing is over: complete, or the file found changed

    mutable std::mutex mutex;
    // Indexing is over, or, while the end is open, all blocks given are counted.
    mutable std::condition_variable endedSignal;
    std::condition_variable workSignal; // more blocks to count, the end fixed, or a stop
    std::uint64_t nextBlock = 0;        // the first block no worker took yet; under mutex
    // Runs of blocks counted past the frontier, by first block: their ends; under mutex.
    std::map<std::uint64_t, std::uint64_t> countedRuns;
    std::uint64_t summedBlocks = 0; // under mutex
    std::vector<std::thread> workers;
    // Indexing is over, or the end is open and every block given is counted; under mutex.
    bool CaughtUp() const { return ended.load() || (open && summedBlocks == blocks); }

    // The reading thread's own, while the end is open: the line ends among the units past the
    // whole blocks (from block tailBlock on), and the most lines LinesKnown gave.
    std::uint64_t tailBlock = UINT64_MAX;
    std::uint64_t tailEnds = 0;
    std::uint64_t linesGiven = 0;

    void Work();
    // Starts threads more workers; on a failure, stops those started and raises.
    void StartWorkers(unsigned threads);
    void Counted(std::uint64_t firstBlock, std::uint64_t endBlock);
    void Fail();
    // The blocks the workers count of units.
    std::uint64_t BlocksOf(std::uint64_t units, bool openEnd) const {
        return openEnd ? units / blockUnits : (units + blockUnits - 1) / blockUnits;
    }
    // Of the first units of a text whose end is open, those that are indexed now.
    std::uint64_t Indexable(std::uint64_t units);
    // Indexes the text up to units, its end open or fixed there; on the reading thread.
    void Extend(std::uint64_t units, bool openEnd);
    void CountTail();
    // The unit where line `line` starts; line < LinesKnown(). Nothing when the file cannot be
    // read (then Changed()).
    std::optional<std::uint64_t> Locate(std::uint64_t line);
};

void FileLines::Index::Fail() {
    {
        const std::lock_guard lock(mutex);
        changed.store(true);
        ended.store(true);
        endedSignal.notify_all();
    }
    workSignal.notify_all();
}

// The one rule for the end of a text that may grow: every unit but a last CR, which may be the
// first half of a CR LF, is indexed; so the unit after the units indexed, when there is one,
// is never an LF, and a CR among them ends a line or not for good.
std::uint64_t FileLines::Index::Indexable(std::uint64_t units) {
    if (units == 0) return 0;
    char last[2] = {};
    if (!layout.Read(last, units - 1, 1)) {
        Fail();
        return layout.units;
    }
    return layout.Unit(last, 0) == kCR ? units - 1 : units;
}

void FileLines::Index::Extend(std::uint64_t units, bool openEnd) {
    {
        const std::lock_guard lock(mutex);
        layout.units = units;
        open = openEnd;
        blocks = BlocksOf(units, openEnd);
        ends->Extend(blocks + 1);
        if (!open && summedBlocks == blocks && !changed.load()) {
            ended.store(true);
            endedSignal.notify_all();
        }
    }
    workSignal.notify_all();
    if (openEnd) CountTail();
}

// Counts the line ends past the whole blocks, up to 64 KiB, on the reading thread: lines that
// end there are shown before their block is whole.
void FileLines::Index::CountTail() {
    const std::uint64_t from = blocks * blockUnits;
    const auto n = static_cast<std::size_t>(layout.units - from);
    // The unit after the units indexed is no LF (Indexable): it is left zero.
    std::string tail((n + 1) * layout.unitBytes, '\0');
    if (!layout.Read(tail.data(), from, n)) {
        Fail();
        return;
    }
    tailBlock = blocks;
    tailEnds = layout.form->CountLineEnds(tail.data(), n);
}

void FileLines::Index::Work() {
    const std::size_t u = layout.unitBytes;
    // One run of blocks and the unit after it, whose LF decides whether a last CR ends a line.
    std::string buffer((kChunkBlocks * blockUnits + 1) * u, '\0');
    for (;;) {
        std::uint64_t firstBlock = 0, endBlock = 0, units = 0;
        {
            std::unique_lock lock(mutex);
            // While the text's end is open, a worker waits for it to grow.
            workSignal.wait(
                lock, [&] { return stop.load() || changed.load() || nextBlock < blocks || !open; });
            if (stop.load() || changed.load() || nextBlock >= blocks) return;
            firstBlock = nextBlock;
            endBlock = std::min(blocks, firstBlock + kChunkBlocks);
            nextBlock = endBlock;
            units = layout.units;
            ends->Reserve(firstBlock, endBlock + 1);
        }
        const std::uint64_t from = firstBlock * blockUnits;
        const auto n = static_cast<std::size_t>(std::min(units, endBlock * blockUnits) - from);
        const bool peek = from + n < units;
        if (!layout.Read(buffer.data(), from, n + (peek ? 1 : 0))) {
            Fail();
            return;
        }
        if (!peek) std::memset(buffer.data() + n * u, 0, u); // the text's end: no LF follows
        for (std::uint64_t b = firstBlock; b < endBlock; ++b) {
            const auto at = static_cast<std::size_t>(b * blockUnits - from);
            const std::size_t count = std::min<std::size_t>(blockUnits, n - at);
            (*ends)[b + 1] = layout.form->CountLineEnds(buffer.data() + at * u, count);
        }
        Counted(firstBlock, endBlock);
    }
}

void FileLines::Index::Counted(std::uint64_t firstBlock, std::uint64_t endBlock) {
    const std::lock_guard lock(mutex);
    if (changed.load()) return;
    countedRuns.emplace(firstBlock, endBlock);
    const std::uint64_t before = summedBlocks;
    for (auto run = countedRuns.find(summedBlocks); run != countedRuns.end();
         run = countedRuns.find(summedBlocks)) {
        for (std::uint64_t b = run->first; b < run->second; ++b)
            (*ends)[b + 1] += (*ends)[b];
        summedBlocks = run->second;
        countedRuns.erase(run);
    }
    if (summedBlocks == before) return;
    frontier.store(summedBlocks, std::memory_order_release);
    if (summedBlocks == blocks) {
        if (!open) ended.store(true);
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
    if (const std::size_t k = layout.form->FindLineEnd(block.data(), n, skip); k < n)
        return from + k + 1;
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
                     std::uint64_t size, unsigned threads, TextEnd end)
    : FileLines(KnownText(std::move(fd), encoding, signatureBytes, size), size, threads, end) {}

FileLines::FileLines(TextSource text, std::uint64_t size, unsigned threads, TextEnd end)
    : text_(std::move(text)), size_(size), index_(std::make_unique<Index>()) {
    Index& x = *index_;
    x.layout.text = &text_;
    x.layout.begin = text_.SignatureBytes();
    x.layout.form = &FormOf(text_.Encoding());
    x.layout.unitBytes = x.layout.form->UnitBytes();
    x.layout.units = UnitsIn(size_);
    x.blockUnits = kBlockBytes / x.layout.unitBytes;
    x.growing = x.open = end == TextEnd::Open;
    if (x.open) x.layout.units = x.Indexable(x.layout.units);
    x.blocks = x.BlocksOf(x.layout.units, x.open);
    const std::uint64_t chunks = (x.blocks + kChunkBlocks - 1) / kChunkBlocks;
    // Growable whatever the end: a file shown as it stood may be followed as it grows
    // (OpenEnd), at the cost of one segment's slots (32 KiB) at most.
    x.ends.emplace(x.blocks + 1, true);
    x.ends->Reserve(0, 1); // the line ends before the first block: none
    if (x.open) x.CountTail();
    if (x.open ? x.changed.load() : chunks == 0) {
        x.ended.store(true);
        return;
    }
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    // A text that grows keeps its workers, waiting for more.
    if (!x.open) threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, chunks));
    x.StartWorkers(threads);
}

void FileLines::Index::StartWorkers(unsigned threads) {
    try {
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([this] { Work(); });
    } catch (...) {
        stop.store(true);
        workSignal.notify_all();
        for (std::thread& w : workers)
            w.join();
        throw;
    }
}

FileLines::~FileLines() {
    {
        const std::lock_guard lock(index_->mutex);
        index_->stop.store(true);
    }
    index_->workSignal.notify_all();
    for (std::thread& w : index_->workers)
        w.join();
}

void FileLines::WaitIndexed() const {
    const Index& x = *index_;
    std::unique_lock lock(x.mutex);
    x.endedSignal.wait(lock, [&] { return x.CaughtUp(); });
}

bool FileLines::Indexed() const {
    const Index& x = *index_;
    const std::lock_guard lock(x.mutex);
    return x.CaughtUp();
}

std::uint64_t FileLines::UnitsIn(std::uint64_t size) const {
    return (size - std::min<std::uint64_t>(size, text_.SignatureBytes())) /
           index_->layout.unitBytes;
}

void FileLines::Grow(std::uint64_t size) {
    Index& x = *index_;
    if (!x.open || x.changed.load() || size <= size_) return;
    size_ = size;
    const std::uint64_t units = x.Indexable(UnitsIn(size));
    if (units > x.layout.units && !x.changed.load()) x.Extend(units, true);
}

void FileLines::EndAt(std::uint64_t size) {
    Index& x = *index_;
    if (!x.open) return;
    size_ = std::max(size_, size);
    x.Extend(UnitsIn(size_), false);
}

bool FileLines::OpenEnd() {
    Index& x = *index_;
    if (x.open || x.changed.load()) return x.open && !x.changed.load();
    if (!x.ended.load()) return false;
    const std::uint64_t given = LinesKnown();
    // The index is complete: every worker has ended or is about to, with nothing left to take.
    for (std::thread& w : x.workers)
        w.join();
    x.workers.clear();
    {
        const std::lock_guard lock(x.mutex);
        // Only whole blocks are the workers' while the end is open: a last part block, counted
        // as it was, is taken back behind the frontier (no worker reads the slots, and the view
        // reads them on this thread) and counted again once it is whole.
        x.open = x.growing = true;
        x.blocks = x.BlocksOf(x.layout.units, true);
        x.nextBlock = x.summedBlocks = x.blocks;
        x.countedRuns.clear();
        x.frontier.store(x.blocks, std::memory_order_release);
        x.ended.store(false);
    }
    // A last unit that is a CR was counted as a line end and stays one: an LF after it makes a
    // CR LF, one line end still, as the tail and the blocks are counted from now on.
    x.linesGiven = given;
    x.CountTail();
    if (x.changed.load()) return false;
    x.StartWorkers(std::max(1u, std::thread::hardware_concurrency()));
    return true;
}

std::uint64_t FileLines::LinesKnown() const {
    Index& x = *index_;
    const std::uint64_t known = x.frontier.load(std::memory_order_acquire);
    if (!x.growing) return (*x.ends)[known] + 1;
    // While the end is open, the line after the last line end is not shown yet. The tail's
    // lines are counted until the frontier passes them; lines given once are given again while
    // the blocks that held a tail are counted anew.
    const std::uint64_t lines =
        (*x.ends)[known] + (known == x.tailBlock ? x.tailEnds : 0) + (x.open ? 0 : 1);
    x.linesGiven = std::max(x.linesGiven, lines);
    return x.linesGiven;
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
    if (known == 0) return std::u16string(); // a text that grows, no line of it whole yet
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
        const std::uint64_t least = x.layout.form->LeastShownUnits(*last - *start);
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

bool FileLines::LineBytes(std::uint64_t line,
                          const std::function<bool(std::string_view)>& piece) const {
    Index& x = *index_;
    const std::optional<std::uint64_t> start =
        Changed() || line >= LinesKnown() ? std::nullopt : x.Locate(line);
    if (!start) return false;
    // Whole characters go on in the pane's form; at most kLineReadBytes are held, whatever the
    // line's length.
    struct {
        UnitReader reader;
        Shower shower;
        FormScratch scratch;
        std::string bytes;
    } r{UnitReader(x.layout), Shower(x.layout), {}, {}};
    r.reader.Seek(*start);
    for (;;) {
        const LineRead read = ReadLine(x.layout, r.reader, r.bytes, kLineReadBytes);
        if (read == LineRead::Failed) {
            x.Fail();
            return false;
        }
        const std::size_t whole =
            read == LineRead::Ended ? r.bytes.size() : r.shower.WholeEnd(r.bytes);
        if (!piece(x.layout.form->ToPane(std::string_view(r.bytes).substr(0, whole), r.scratch)) ||
            read == LineRead::Ended)
            return true;
        r.bytes.erase(0, whole);
    }
}

bool FileLines::PaneUnits() const {
    return index_->layout.form->PaneUnits();
}

std::uint64_t FileLines::LeastUnitsToEnd(TextPlace from) const {
    if (Changed() || from.line >= LinesKnown()) return 0;
    const std::optional<std::uint64_t> start = index_->Locate(from.line);
    if (!start) return 0;
    const std::uint64_t least = index_->layout.form->LeastShownUnits(index_->layout.units - *start);
    return least > from.column ? least - from.column : 0;
}

double FileLines::IndexedShare() const {
    const Index& x = *index_;
    if (x.blocks == 0) return 1;
    return double(x.frontier.load(std::memory_order_acquire)) / double(x.blocks);
}

std::uint64_t FileLines::Units() const {
    const std::lock_guard lock(index_->mutex);
    return index_->layout.units;
}

std::optional<std::uint64_t> FileLines::LineStart(std::uint64_t line) const {
    if (Changed() || line >= LinesKnown()) return std::nullopt;
    return index_->Locate(line);
}

std::optional<std::uint64_t> FileLines::LineOfUnit(std::uint64_t unit) const {
    Index& x = *index_;
    if (Changed()) return std::nullopt;
    const std::uint64_t b = unit / x.blockUnits;
    if (b >= x.frontier.load(std::memory_order_acquire)) {
        // Past the blocks summed. While the end is open the units after the last whole block
        // are no worker's (the tail): once every whole block is summed, the tail's lines
        // follow the frontier's, counted here as a block's are.
        const std::lock_guard lock(x.mutex);
        const bool summed = b < x.summedBlocks;
        const bool tail =
            x.open && b == x.blocks && x.summedBlocks == x.blocks && unit < x.layout.units;
        if (!summed && !tail) return std::nullopt;
    }
    const std::uint64_t from = b * x.blockUnits;
    const auto n = static_cast<std::size_t>(unit - from);
    // The unit itself follows the units counted: a CR just before it ends a line unless it is
    // an LF.
    std::string block((n + 1) * x.layout.unitBytes, '\0');
    if (!x.layout.Read(block.data(), from, n + 1)) {
        x.Fail();
        return std::nullopt;
    }
    return (*x.ends)[b] + x.layout.form->CountLineEnds(block.data(), n);
}

} // namespace culvane
