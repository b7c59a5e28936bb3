// The search over a shown file: the text sought in the file's own units, blocks searched in
// order on worker threads, each candidate checked against the text as shown around it.
#include "textfile/view/ShownSearch.h"

#include "base/Exceptions.h"
#include "base/FileUtil.h"
#include "base/Utf.h"
#include "filter/FilterPass.h"
#include "filter/LineEnds.h"
#include "filter/LongLineMatcher.h"
#include "filter/TextRules.h"
#include "textfile/format/Encodings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

namespace culvane {

namespace {

constexpr std::uint64_t kNone = UINT64_MAX;
constexpr std::uint64_t kFailed = kNone - 1;

bool IsSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDFFF;
}
bool IsEscape(char16_t u) {
    return u >= 0xDC80 && u <= 0xDCFF;
}

// Whether shown text holds a unit no file of the encoding shows: a lone surrogate that stands
// for no byte (the pane's forms show lone surrogates only as such bytes).
bool ShowsUnshowable(std::u16string_view shown) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const char16_t u = shown[i];
        if (!IsSurrogate(u)) continue;
        if (u <= 0xDBFF && i + 1 < shown.size() && shown[i + 1] >= 0xDC00 &&
            shown[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        if (!IsEscape(u)) return true;
    }
    return false;
}

// Whether text can be found: not empty, on one line, and showable.
bool Seekable(std::u16string_view text) {
    return !text.empty() && text.find_first_of(u"\r\n") == std::u16string_view::npos &&
           !ShowsUnshowable(text);
}

// The file's bytes (a byte text) behind shown text: losslessly decoded text encodes back to the
// bytes it was decoded from.
std::string FileBytesOf(std::u16string_view shown) {
    return EncodeUtf8(shown);
}
// The file's code units (a UTF-16 text) behind shown text: a lone surrogate is shown as the
// bytes of its generalised UTF-8 form, which read as that form give the unit back.
std::u16string FileUnitsOf(std::u16string_view shown) {
    return DecodeUtf8(EncodeUtf8(shown), DecodeOptions{false, true});
}

// The file as the search reads it.
struct FileText {
    std::string_view memory; // the text's bytes when it is held in memory (then no fd)
    int fd = -1;
    std::uint64_t begin = 0; // the byte of the first unit
    std::size_t unitBytes = 1;
    bool bigEndian = false;
    const TextForm* form = nullptr;

    // The raw bytes of units [from, from + count): in memory where the text is, else read
    // into buffer.
    std::optional<std::string_view> Read(std::string& buffer, std::uint64_t from,
                                         std::uint64_t count) const {
        if (fd < 0)
            return memory.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(count));
        buffer.resize(static_cast<std::size_t>(count) * unitBytes);
        if (!ReadFullyAt(fd, buffer.data(), buffer.size(), begin + from * unitBytes))
            return std::nullopt;
        return buffer;
    }
    // The text raw shows in the view (FileLines' lines), for raw of whole characters and no
    // part of a line end: the pane form decoded.
    std::u16string Shown(std::string_view raw) const {
        FormScratch scratch;
        return DecodeUtf8(form->ToPane(raw, scratch));
    }
};

// Blocks of [first, end) in the order they are searched.
struct Segment {
    std::uint64_t first = 0, end = 0;
    std::uint64_t Blocks(std::uint64_t block) const { return (end - first + block - 1) / block; }
    // Block i: from the start forward, from the end backward.
    std::pair<std::uint64_t, std::uint64_t> Block(std::uint64_t i, std::uint64_t block,
                                                  bool forward) const {
        if (forward) return {first + i * block, std::min(end, first + (i + 1) * block)};
        const std::uint64_t hi = end - i * block;
        return {hi - std::min(hi - first, block), hi};
    }
};

// One search's shared state: the blocks handed out in order, the earliest hit in that order.
class Search {
public:
    Search(const FileText& file, std::u16string_view shown, bool fold, SearchWay way,
           std::uint64_t from, std::uint64_t units, std::size_t blockBytes)
        : file_(file), fold_(fold), forward_(way == SearchWay::Forward),
          block_(std::max<std::uint64_t>(1, blockBytes / file.unitBytes)), units_(units) {
        shown_ = fold ? UpperCase(shown) : std::u16string(shown);
        if (file.unitBytes == 1)
            bytes_ = FileBytesOf(shown_);
        else
            units16_ = FileUnitsOf(shown_);
        m_ = file.unitBytes == 1 ? bytes_.size() : units16_.size();
        // Forward: from the place to the end, then from the start to the place; backward the
        // other way round.
        const Segment before{0, from}, after{from, units};
        segments_[0] = forward_ ? after : before;
        segments_[1] = forward_ ? before : after;
        for (int s = 0; s < 2; ++s)
            blocks_[s] = segments_[s].Blocks(block_);
    }

    std::uint64_t Blocks() const { return blocks_[0] + blocks_[1]; }
    std::uint64_t Done() const { return done_.load(); }
    bool Failed() const { return failed_.load(); }
    void Stop() { stop_.store(true); }
    // The unit of the hit and whether it lies in the second segment; kNone for none.
    std::pair<std::uint64_t, bool> Hit() const { return {hitUnit_, hitRank_ >= blocks_[0]}; }

    void Work() {
        std::string raw;
        std::u16string units;
        for (;;) {
            const std::uint64_t rank = next_.fetch_add(1);
            if (stop_.load() || failed_.load() || rank >= Blocks() || rank > hitRank_.load())
                return;
            const int s = rank < blocks_[0] ? 0 : 1;
            const auto [a, b] =
                segments_[s].Block(rank - (s == 0 ? 0 : blocks_[0]), block_, forward_);
            const std::uint64_t hit = SearchBlock(a, b, raw, units);
            done_.fetch_add(b - a);
            if (hit == kFailed) {
                failed_.store(true);
                return;
            }
            if (hit != kNone) {
                const std::lock_guard lock(mutex_);
                if (rank < hitRank_.load()) {
                    hitRank_.store(rank);
                    hitUnit_ = hit;
                }
            }
        }
    }

private:
    // Units read around a candidate to tell how it is shown: a byte text's character spans at
    // most four bytes, a UTF-16 one two units.
    std::uint64_t Context() const { return file_.unitBytes == 1 ? 3 : 1; }

    // The hit among those beginning in [a, b) that is met first; kNone for none, kFailed when
    // the file cannot be read.
    std::uint64_t SearchBlock(std::uint64_t a, std::uint64_t b, std::string& buffer,
                              std::u16string& units) {
        if (m_ == 0 || b <= a) return kNone;
        const std::uint64_t k = Context();
        const std::uint64_t lo = a - std::min(a, k);
        const std::uint64_t hi = std::min(units_, b + m_ - 1 + k);
        const std::optional<std::string_view> read = file_.Read(buffer, lo, hi - lo);
        if (!read) return kFailed;
        const std::string_view raw = *read;
        const auto start = static_cast<std::size_t>(a - lo);
        const auto stop = static_cast<std::size_t>(b - lo); // candidates begin before this
        if (file_.unitBytes == 1) return Find(raw, std::string_view(bytes_), start, stop, lo, raw);
        units.clear();
        AppendUnits(raw, file_.bigEndian, units);
        return Find(std::u16string_view(units), std::u16string_view(units16_), start, stop, lo,
                    raw);
    }

    template <typename Char>
    std::uint64_t Find(std::basic_string_view<Char> text, std::basic_string_view<Char> word,
                       std::size_t start, std::size_t stop, std::uint64_t lo,
                       std::string_view raw) const {
        const WordSearch<Char> search(word, fold_);
        std::uint64_t found = kNone;
        for (std::size_t at = start; at < stop;) {
            const std::size_t limit = std::min(text.size(), stop + word.size() - 1);
            const std::size_t k = search.Find(text.substr(at, limit - at));
            if (k == limit - at) break;
            const std::size_t c = at + k;
            if (Shows(raw, c)) {
                found = lo + c;
                if (forward_) break;
            }
            at = c + 1;
        }
        return found;
    }

    // Whether the file's units at c (in raw, the units read) are shown as the text sought: the
    // text around them, decoded from a little before, begins at c with it.
    bool Shows(std::string_view raw, std::size_t c) const {
        const std::size_t u = file_.unitBytes;
        const std::size_t from = c - std::min<std::size_t>(c, Context());
        const std::size_t to = std::min(raw.size() / u, c + m_ + Context());
        const std::u16string before = file_.Shown(raw.substr(from * u, (c - from) * u));
        const std::u16string around = file_.Shown(raw.substr(from * u, (to - from) * u));
        if (around.compare(0, before.size(), before) != 0) return false;
        return BeginsWith(std::u16string_view(around).substr(before.size()), shown_, fold_);
    }

    const FileText& file_;
    const bool fold_, forward_;
    const std::uint64_t block_, units_;
    std::u16string shown_;   // the text sought, folded when case is not matched
    std::string bytes_;      // its file units in a byte text
    std::u16string units16_; // its file units in a UTF-16 text
    std::size_t m_ = 0;
    Segment segments_[2];
    std::uint64_t blocks_[2] = {};

    std::atomic<std::uint64_t> next_{0};
    std::atomic<std::uint64_t> done_{0};
    std::atomic<bool> stop_{false}, failed_{false};
    std::mutex mutex_;
    std::atomic<std::uint64_t> hitRank_{kNone};
    std::uint64_t hitUnit_ = kNone; // under mutex_, read once the workers are done
};

// The unit of a shown place, from the line's start and the file units its shown text before
// the place stands for; nothing when the file cannot be read.
std::optional<std::uint64_t> UnitOf(const FileLines& lines, TextPlace place) {
    if (place.line >= lines.LinesKnown()) return lines.Units();
    const std::optional<std::uint64_t> start = lines.LineStart(place.line);
    if (!start) return std::nullopt;
    if (place.column == 0) return *start;
    const std::optional<std::u16string> before =
        lines.Text({place.line, 0}, place, std::size_t(-1));
    if (!before) return std::nullopt;
    return *start +
           (IsUtf16(lines.Encoding()) ? FileUnitsOf(*before).size() : FileBytesOf(*before).size());
}

// The shown units of [first, unit), which begins a line and ends before a character.
std::optional<std::uint64_t> ShownUnitsBetween(const FileText& file, std::uint64_t first,
                                               std::uint64_t unit, std::size_t pieceBytes) {
    const std::uint64_t piece = std::max<std::uint64_t>(1, pieceBytes / file.unitBytes);
    std::uint64_t shown = 0, searched = 0;
    std::string raw, held;
    for (std::uint64_t at = first; at < unit;) {
        const std::uint64_t n = std::min(piece, unit - at);
        const std::optional<std::string_view> read = file.Read(raw, at, n);
        if (!read) return std::nullopt;
        at += n;
        held += *read;
        const std::size_t whole =
            at == unit ? held.size()
                       : file.form->PieceEnd(held, PieceEnding::WholeCharacters, 0, searched);
        shown += file.Shown(std::string_view(held).substr(0, whole)).size();
        held.erase(0, whole);
    }
    return shown;
}

ShownSearchResult Stopped() {
    ShownSearchResult r;
    r.end = SearchEnd::Changed;
    return r;
}

struct Joiner {
    std::vector<std::thread>& threads;
    Search& search;
    ~Joiner() {
        search.Stop();
        for (std::thread& t : threads)
            t.join();
    }
};

// Runs the search on threads workers (0: one a processor); gives the hit's unit and whether it
// was wrapped to, kNone for none, kFailed when the file could not be read.
std::pair<std::uint64_t, bool> RunSearch(const FileText& file, std::u16string_view text, bool fold,
                                         SearchWay way, std::uint64_t from, std::uint64_t units,
                                         const PaneStep& step, unsigned threads,
                                         std::size_t blockBytes) {
    Search search(file, text, fold, way, from, units, blockBytes);
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::clamp<std::uint64_t>(search.Blocks(), 1, threads));
    std::mutex mutex;
    std::condition_variable over;
    unsigned running = threads;
    std::vector<std::thread> workers;
    {
        const Joiner joiner{workers, search};
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([&] {
                search.Work();
                const std::lock_guard lock(mutex);
                --running;
                over.notify_all();
            });
        std::unique_lock lock(mutex);
        while (!over.wait_for(lock, std::chrono::milliseconds(40), [&] { return running == 0; })) {
            lock.unlock();
            if (step) step(search.Done(), units);
            lock.lock();
        }
    }
    if (search.Failed()) return {kFailed, false};
    return search.Hit();
}

} // namespace

ShownSearchResult SearchShownText(const FileLines& lines, std::u16string_view text, bool matchCase,
                                  TextPlace from, SearchWay way, const PaneStep& step,
                                  unsigned threads, std::size_t blockBytes) {
    ShownSearchResult result;
    if (!Seekable(text)) return result;
    if (lines.Changed()) return Stopped();
    FileText file;
    file.fd = lines.Descriptor();
    file.begin = lines.SignatureBytes();
    file.form = &FormOf(lines.Encoding());
    file.unitBytes = file.form->UnitBytes();
    file.bigEndian = lines.Encoding() == TextEncoding::BigEndianUnicode;
    std::uint64_t units = lines.Units();
    const std::optional<std::uint64_t> origin = UnitOf(lines, from);
    if (!origin) return Stopped();

    std::uint64_t hit = 0;
    bool wrapped = false;
    std::optional<std::uint64_t> line;
    for (;;) {
        std::tie(hit, wrapped) = RunSearch(file, text, !matchCase, way, std::min(*origin, units),
                                           units, step, threads, blockBytes);
        if (hit == kFailed) return Stopped();
        if (hit == kNone) return result;
        // The hit's place: its line once the index reaches it, its column the units shown
        // before it on that line.
        while (!(line = lines.LineOfUnit(hit))) {
            if (lines.Changed()) return Stopped();
            if (step) step(units, units);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (*line < lines.LinesKnown()) break;
        // In the line still being written after the last line end of a text whose end is open,
        // which is not shown: searched again without it (it holds no other hit before this one).
        std::optional<std::uint64_t> lineEnd;
        try {
            const std::uint64_t at = file.begin + hit * file.unitBytes;
            lineEnd = LastLineEndBetween(file.fd, lines.Encoding(), file.begin, at,
                                         at + file.unitBytes, blockBytes);
        } catch (const EReadError&) {
            return Stopped();
        }
        const std::uint64_t shownEnd = lineEnd ? (*lineEnd - file.begin) / file.unitBytes : 0;
        if (shownEnd >= units) return Stopped();
        units = shownEnd;
    }
    const std::optional<std::uint64_t> start = lines.LineStart(*line);
    if (!start) return Stopped();
    const std::optional<std::uint64_t> column = ShownUnitsBetween(file, *start, hit, blockBytes);
    if (!column) return Stopped();
    result.end = SearchEnd::Found;
    result.place = {*line, static_cast<std::size_t>(*column)};
    result.length = text.size();
    result.wrapped = wrapped;
    return result;
}

TextHit SearchTextBytes(std::string_view bytes, std::u16string_view text, bool matchCase,
                        std::uint64_t from, SearchWay way, const PaneStep& step, unsigned threads,
                        std::size_t blockBytes) {
    TextHit result;
    if (!Seekable(text)) return result;
    FileText memory;
    memory.memory = bytes;
    memory.form = &FormOf(TextEncoding::UTF8);
    const auto [hit, wrapped] =
        RunSearch(memory, text, !matchCase, way, std::min<std::uint64_t>(from, bytes.size()),
                  bytes.size(), step, threads, blockBytes);
    if (hit == kNone) return result;
    result.found = true;
    result.begin = hit;
    result.end = hit + FileBytesOf(text).size();
    result.wrapped = wrapped;
    return result;
}

namespace {

// Lines in order from a first one, each told whether the pass's rule matches it. Lines over
// [first, end) are looked at; gives the hits' lines through found, which may end the walk by
// returning true.
using LineWalk = std::function<bool(std::uint64_t first, std::uint64_t end,
                                    const std::function<bool(std::uint64_t line)>& found)>;

// The walk of a search over lines [0, count): forward from after `from`, then from the start;
// backward the last before `from`, then the last after it.
LineHit WalkLines(std::uint64_t count, std::uint64_t from, SearchWay way, const LineWalk& walk) {
    LineHit hit;
    const auto first = [&](std::uint64_t a, std::uint64_t b) {
        std::optional<std::uint64_t> at;
        walk(a, b, [&](std::uint64_t line) {
            at = line;
            return true;
        });
        return at;
    };
    const auto last = [&](std::uint64_t a, std::uint64_t b) {
        std::optional<std::uint64_t> at;
        walk(a, b, [&](std::uint64_t line) {
            at = line;
            return false;
        });
        return at;
    };
    from = std::min(from, count);
    std::optional<std::uint64_t> at;
    if (way == SearchWay::Forward) {
        if (!(at = first(std::min(from + 1, count), count)) &&
            (at = first(0, std::min(from + 1, count))))
            hit.wrapped = true;
    } else if (!(at = last(0, from)) && (at = last(from, count))) {
        hit.wrapped = true;
    }
    if (at) {
        hit.end = SearchEnd::Found;
        hit.line = *at;
    }
    return hit;
}

struct LinesChanged {};

} // namespace

LineHit SearchShownLines(const FileLines& lines, const SearchOptions& options, std::uint64_t from,
                         SearchWay way, const PaneStep& step) {
    const PreparedSearch prepared = PrepareSearch(options);
    // Lines are told by number from either end: the index of the text as it stands is waited
    // for (a growing text's end never comes).
    while (!lines.Indexed()) {
        if (step) step(0, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (lines.Changed()) {
        LineHit changed;
        changed.end = SearchEnd::Changed;
        return changed;
    }
    const std::uint64_t count = lines.LinesKnown();
    constexpr std::size_t kBatch = 1024;
    const FileText file{{},
                        lines.Descriptor(),
                        lines.SignatureBytes(),
                        FormOf(lines.Encoding()).UnitBytes(),
                        lines.Encoding() == TextEncoding::BigEndianUnicode,
                        &FormOf(lines.Encoding())};
    std::uint64_t looked = 0;
    // A line cut for showing is fed whole, a block at a time, from its start to the next's.
    const auto matchesWhole = [&](std::uint64_t line) {
        LongLineMatcher<char16_t> matcher(prepared);
        const std::optional<std::uint64_t> start = lines.LineStart(line);
        const std::optional<std::uint64_t> next =
            line + 1 < count ? lines.LineStart(line + 1) : std::optional(lines.Units());
        if (!start || !next) throw LinesChanged();
        const std::uint64_t piece = kSearchBlockBytes / file.unitBytes;
        std::string buffer, held;
        std::uint64_t searched = 0;
        for (std::uint64_t at = *start; at < *next && !matcher.Matched();) {
            const std::uint64_t n = std::min(piece, *next - at);
            const std::optional<std::string_view> read = file.Read(buffer, at, n);
            if (!read) throw LinesChanged();
            at += n;
            held += *read;
            const std::size_t whole =
                at == *next ? held.size()
                            : file.form->PieceEnd(held, PieceEnding::WholeCharacters, 0, searched);
            std::u16string shown = file.Shown(std::string_view(held).substr(0, whole));
            held.erase(0, whole);
            if (at == *next)
                while (!shown.empty() && (shown.back() == u'\r' || shown.back() == u'\n'))
                    shown.pop_back();
            matcher.Feed(shown);
        }
        return matcher.Matched();
    };
    const LineWalk walk = [&](std::uint64_t a, std::uint64_t b,
                              const std::function<bool(std::uint64_t)>& found) {
        for (std::uint64_t l = a; l < b; l += kBatch) {
            if (step) step(looked, count);
            const std::vector<ShownLine> batch =
                lines.Lines(l, static_cast<std::size_t>(std::min<std::uint64_t>(kBatch, b - l)));
            if (batch.empty() && lines.Changed()) throw LinesChanged();
            for (std::size_t i = 0; i < batch.size(); ++i) {
                bool matched;
                if (batch[i].cut) {
                    matched = matchesWhole(l + i);
                } else {
                    LongLineMatcher<char16_t> matcher(prepared);
                    matcher.Feed(batch[i].text);
                    matched = matcher.Matched();
                }
                if (matched && found(l + i)) return true;
            }
            looked += batch.size();
        }
        return false;
    };
    try {
        return WalkLines(count, from, way, walk);
    } catch (const LinesChanged&) {
        LineHit changed;
        changed.end = SearchEnd::Changed;
        return changed;
    }
}

TextLineIndex WalkedLineIndex(std::string_view bytes, std::uint64_t count, std::uint64_t anchorLine,
                              std::size_t anchorByte) {
    struct Place {
        std::uint64_t line = 0;
        std::size_t byte = 0; // the line's first byte
    };
    struct Walk {
        std::string_view bytes;
        std::uint64_t count;
        Place anchor, last;
        // The known place nearest before the line (or the byte) sought.
        Place From(bool (*before)(const Place&, const Place&), const Place& sought) const {
            Place from;
            for (const Place& p : {anchor, last})
                if (!before(sought, p) && before(from, p)) from = p;
            return from;
        }
        // The line after the one at p, or nothing at the text's end.
        std::optional<Place> Next(const Place& p) const {
            if (p.line + 1 >= count) return std::nullopt;
            const std::size_t at = line_end::First<ByteUnits>(bytes, p.byte);
            if (at >= bytes.size()) return std::nullopt;
            return Place{p.line + 1, line_end::After<ByteUnits>(bytes, at, true)};
        }
    };
    auto walk = std::make_shared<Walk>();
    walk->bytes = bytes;
    walk->count = std::max<std::uint64_t>(count, 1);
    walk->anchor = anchorLine < walk->count && anchorByte <= bytes.size()
                       ? Place{anchorLine, anchorByte}
                       : Place{};
    walk->last = walk->anchor;
    TextLineIndex index;
    index.count = walk->count;
    index.start = [walk](std::uint64_t line) {
        Place p = walk->From([](const Place& a, const Place& b) { return a.line < b.line; },
                             Place{line, 0});
        while (p.line < line)
            if (const std::optional<Place> next = walk->Next(p))
                p = *next;
            else
                return walk->bytes.size();
        walk->last = p;
        return p.byte;
    };
    index.lineOf = [walk](std::size_t byte) {
        Place p = walk->From([](const Place& a, const Place& b) { return a.byte < b.byte; },
                             Place{0, byte});
        for (std::optional<Place> next; (next = walk->Next(p)) && next->byte <= byte;)
            p = *next;
        walk->last = p;
        return p.line;
    };
    return index;
}

LineHit SearchTextLines(std::string_view bytes, const TextLineIndex& index,
                        const SearchOptions& options, std::uint64_t from, SearchWay way,
                        const PaneStep& step) {
    const PreparedSearch prepared = PrepareSearch(options);
    // The pane's bytes are the byte engine's form when the words are (else their UTF-16 units
    // are matched, a line decoded at a time).
    const std::optional<BytePreparedSearch> bytePrepared = PrepareByteSearch(options, true);
    const auto lineBytes = [&](std::uint64_t l) {
        const std::size_t begin = index.start(l);
        const std::size_t end = l + 1 < index.count ? index.start(l + 1) : bytes.size();
        std::string_view line = bytes.substr(begin, end - begin);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.remove_suffix(1);
        return line;
    };
    const auto matches = [&](std::uint64_t l) {
        if (bytePrepared) {
            LongLineMatcher<char> matcher(*bytePrepared);
            matcher.Feed(lineBytes(l));
            return matcher.Matched();
        }
        LongLineMatcher<char16_t> matcher(prepared);
        matcher.Feed(DecodeUtf8(lineBytes(l)));
        return matcher.Matched();
    };
    // Without a start word a line that matches holds the first word (with AND) or one of the
    // two.
    std::optional<WordSearch<char>> first, second;
    if (bytePrepared && bytePrepared->W3.empty()) {
        if (!bytePrepared->W1.empty()) first.emplace(bytePrepared->W1, bytePrepared->Fold);
        if (bytePrepared->Mode == mmOr && !bytePrepared->W2.empty())
            second.emplace(bytePrepared->W2, bytePrepared->Fold);
    }
    const LineWalk walk = [&](std::uint64_t a, std::uint64_t b,
                              const std::function<bool(std::uint64_t)>& found) {
        if (a >= b) return false;
        if (first || second) {
            const std::size_t end = b < index.count ? index.start(b) : bytes.size();
            for (std::size_t at = index.start(a);;) {
                const std::string_view rest = bytes.substr(at, end - at);
                std::size_t c = rest.size();
                for (const auto* w : {&first, &second})
                    if (*w) c = std::min(c, (*w)->Find(rest));
                if (c == rest.size()) return false;
                const std::uint64_t l = index.lineOf(at + c);
                if (matches(l) && found(l)) return true;
                if (l + 1 >= b) return false;
                at = index.start(l + 1);
            }
        }
        for (std::uint64_t l = a; l < b; ++l) {
            if (step && l % 65536 == 0) step(l, index.count);
            if (matches(l) && found(l)) return true;
        }
        return false;
    };
    return WalkLines(index.count, from, way, walk);
}

} // namespace culvane
