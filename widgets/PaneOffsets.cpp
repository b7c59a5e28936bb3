// The pane's UTF-16 offsets: a sparse index of marks, grown at the event loop's turns.
#include "widgets/PaneOffsets.h"

#include <Qsci/qsciscintillabase.h>

#include <QElapsedTimer>
#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

namespace {

using Sci = QsciScintillaBase;
constexpr char16_t kReplacement = 0xFFFD;
// A mark about every this many bytes: a count from a mark reads at most that much.
constexpr long kSpacing = 64 * 1024;
// A place up to this far beyond the last mark is counted when it is asked for (about a
// millisecond), so a short text is indexed at once and the caret just past an edit is known.
constexpr long kNearby = 1 << 20;
// An edit whose surroundings between two marks hold more than this (a large paste) drops the
// marks after it instead of moving them.
constexpr long kMaxRecount = 4 << 20;
// How long one piece of the index's growth may keep the event loop.
constexpr long kPieceMs = 8;

bool IsTrail(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// One character as the editor's line index counts it: its length in bytes, and its UTF-16
// length. The index takes the non-characters (U+FFFE, U+FFFF, U+FDD0..U+FDEF, U+nFFFE, U+nFFFF)
// as whole characters, although the pane draws their bytes one by one; anything else that is
// not a well-formed sequence is a character of one byte.
struct Char {
    int bytes;
    int units;
};

Char Classify(const unsigned char* p, std::size_t available) {
    const unsigned char b = p[0];
    if (b < 0x80) return {1, 1};
    const std::size_t length = (b >= 0xC2 && b <= 0xDF)   ? 2
                               : (b >= 0xE0 && b <= 0xEF) ? 3
                               : (b >= 0xF0 && b <= 0xF4) ? 4
                                                          : 1;
    constexpr Char kByte{1, 1};
    if (length == 1 || length > available) return kByte;
    for (std::size_t i = 1; i < length; ++i)
        if (!IsTrail(p[i])) return kByte;
    if (length == 2) return {2, 1};
    if (length == 3) {
        if ((b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] >= 0xA0)) return kByte;
        return {3, 1};
    }
    // The index takes *FFFE and *FFFF in four bytes as characters before it looks at the range.
    if ((p[1] & 0x0F) == 0x0F && p[2] == 0xBF && (p[3] == 0xBE || p[3] == 0xBF)) return {4, 2};
    if ((b == 0xF0 && p[1] < 0x90) || (b == 0xF4 && p[1] > 0x8F)) return kByte;
    return {4, 2};
}

// Appends the UTF-16 units of the character at p: as many as Classify counts for it.
void AppendChar(QString& out, const unsigned char* p, Char c) {
    if (c.bytes == 1) {
        out += QChar(p[0] < 0x80 ? char16_t(p[0]) : kReplacement);
        return;
    }
    char32_t cp = p[0] & (0x7F >> c.bytes);
    for (int i = 1; i < c.bytes; ++i)
        cp = (cp << 6) | (p[i] & 0x3F);
    if (c.units == 1) {
        out += QChar(char16_t(cp));
    } else if (cp >= 0x10000 && cp <= 0x10FFFF) {
        out += QChar(QChar::highSurrogate(cp));
        out += QChar(QChar::lowSurrogate(cp));
    } else { // *FFFE or *FFFF spelt too long or beyond U+10FFFF: two units still
        out += QChar(kReplacement);
        out += QChar(kReplacement);
    }
}

// Walks the characters that start in bytes[0, limit), each classified with the bytes after it,
// calling step(char, index) until it returns false; gives the index it stopped at. A run of
// eight ASCII bytes below limit comes as one step of Char{8, 8}. Every byte that is not a
// continuation byte starts a character wherever a walk begins, and a character is at most four
// bytes long, so a change of the bytes before i changes no character starting at i + 3 or later.
template <typename Step> std::size_t Walk(const std::string& bytes, std::size_t limit, Step step) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    limit = std::min(limit, bytes.size());
    std::size_t i = 0;
    while (i < limit) {
        std::uint64_t word = 0;
        if (limit - i >= 8) std::memcpy(&word, p + i, 8);
        const Char c = limit - i >= 8 && !(word & 0x8080808080808080ULL)
                           ? Char{8, 8}
                           : Classify(p + i, bytes.size() - i);
        if (!step(c, i)) return i;
        i += static_cast<std::size_t>(c.bytes);
    }
    return i;
}

// The bytes [from, to) of the editor's text into out.
void Fetch(const Sci& editor, long from, long to, std::string& out) {
    out.resize(static_cast<std::size_t>(std::max(0L, to - from)) + 1);
    if (to > from) editor.SendScintilla(Sci::SCI_GETTEXTRANGE, from, to, out.data());
    out.pop_back();
}

} // namespace

TPaneOffsets::TPaneOffsets(const QsciScintillaBase& editor, std::function<void()> ready)
    : editor_(editor), ready_(std::move(ready)) {
    timer_.setInterval(0);
    timer_.callOnTimeout([this] {
        FinishEdit();
        if (!Grow(kPieceMs)) return;
        timer_.stop();
        ready_();
    });
}

long TPaneOffsets::Length() const {
    return editor_.SendScintilla(Sci::SCI_GETLENGTH);
}

template <typename Step> long TPaneOffsets::WalkText(long from, long to, Step step) const {
    Fetch(editor_, from, std::min(to + 3, Length()), buffer_);
    return static_cast<long>(Walk(buffer_, static_cast<std::size_t>(std::max(0L, to - from)),
                                  [&](Char c, std::size_t i) { return step(c, i); }));
}

std::size_t TPaneOffsets::MarkAt(long position) const {
    const auto it = std::upper_bound(marks_.begin(), marks_.end(), position,
                                     [](long p, const Mark& m) { return p < m.position; });
    return static_cast<std::size_t>(it - marks_.begin()) - 1; // the first mark is at 0
}

void TPaneOffsets::Want() {
    FinishEdit();
    wanted_ = true;
    if (complete_) return;
    if (Length() - marks_.back().position <= kNearby) {
        // A timer already running tells the completion at its next turn.
        Grow(-1);
        return;
    }
    if (!timer_.isActive()) timer_.start();
}

bool TPaneOffsets::Grow(long budgetMs) {
    QElapsedTimer clock;
    clock.start();
    const long length = Length();
    while (!complete_) {
        const Mark last = marks_.back();
        if (last.position >= length) {
            complete_ = true;
            break;
        }
        long units = last.units;
        const long walked =
            WalkText(last.position, std::min(length, last.position + kSpacing), [&](Char c, auto) {
                units += c.units;
                return true;
            });
        marks_.push_back({last.position + walked, units});
        if (budgetMs >= 0 && clock.elapsed() >= budgetMs) break;
    }
    return complete_;
}

void TPaneOffsets::Truncate(std::size_t last) {
    marks_.resize(last + 1);
    complete_ = false;
    if (wanted_ && !timer_.isActive()) timer_.start();
}

void TPaneOffsets::Reset() {
    pending_.reset();
    Truncate(0);
}

void TPaneOffsets::BeforeEdit(long position, long removed, long inserted) {
    FinishEdit();
    if (!wanted_) return;
    // Places past 2 GiB do not reach here whole: every mark goes.
    if (position < 0 || removed < 0 || inserted < 0 || Length() > INT_MAX) {
        Truncate(0);
        return;
    }
    const std::size_t before = MarkAt(std::max(0L, position - 3));
    const long end = position + removed;
    std::size_t after = before;
    while (after < marks_.size() && marks_[after].position < end + 3)
        ++after;
    if (after == marks_.size() && complete_) after = marks_.size() - 1; // the text's end
    if (after == marks_.size() || after == before ||
        marks_[after].position - marks_[before].position + inserted > kMaxRecount) {
        Truncate(before);
        return;
    }
    pending_ =
        Pending{before, after, inserted - removed, marks_[after].units - marks_[before].units};
}

void TPaneOffsets::FinishEdit() {
    if (!pending_) return;
    const Pending e = *std::exchange(pending_, std::nullopt);
    const long from = marks_[e.before].position;
    const long to = marks_[e.after].position + e.bytes; // a character's start, or the end
    long units = 0;
    WalkText(from, to, [&](Char c, auto) {
        units += c.units;
        return true;
    });
    const long shift = units - e.unitsBefore;
    for (std::size_t k = e.after; k < marks_.size(); ++k) {
        marks_[k].position += e.bytes;
        marks_[k].units += shift;
    }
    // The marks between the two may sit inside the edit; the moved one goes too if the edit
    // took all between them.
    const std::size_t drop = e.after + (to == from ? 1 : 0);
    marks_.erase(marks_.begin() + static_cast<std::ptrdiff_t>(e.before + 1),
                 marks_.begin() + static_cast<std::ptrdiff_t>(drop));
}

std::optional<long> TPaneOffsets::Offset(long position) {
    Want();
    position = std::clamp(position, 0L, Length());
    const std::size_t k = MarkAt(position);
    const Mark m = marks_[k];
    if (k + 1 == marks_.size() && !complete_ && position - m.position > kNearby)
        return std::nullopt;
    // The characters that end by position count.
    const auto size = static_cast<std::size_t>(position - m.position);
    long units = m.units;
    WalkText(m.position, position, [&](Char c, std::size_t i) {
        if (i + static_cast<std::size_t>(c.bytes) > size) return false;
        units += c.units;
        return true;
    });
    return units;
}

std::optional<long> TPaneOffsets::Position(long offset) {
    Want();
    const long length = Length();
    offset = complete_ ? std::clamp(offset, 0L, marks_.back().units) : std::max(0L, offset);
    const auto it = std::upper_bound(marks_.begin(), marks_.end(), offset,
                                     [](long o, const Mark& m) { return o < m.units; });
    const auto k = static_cast<std::size_t>(it - marks_.begin()) - 1;
    const Mark m = marks_[k];
    const bool last = k + 1 == marks_.size();
    if (last && complete_) return m.position; // the text's end
    const long to = last ? std::min(length, m.position + kNearby) : marks_[k + 1].position;
    long units = m.units;
    long inRun = 0; // an offset inside a run of ASCII: one byte a unit from the run's start
    bool found = false;
    const long walked = WalkText(m.position, to, [&](Char c, auto) {
        if (units + c.units > offset) { // a character of two units the offset splits: its start
            if (c.bytes == 8) inRun = offset - units;
            found = true;
            return false;
        }
        units += c.units;
        return true;
    });
    if (!found && last) return to == length ? std::optional<long>(length) : std::nullopt;
    return m.position + walked + inRun;
}

std::optional<long> TPaneOffsets::Count() {
    Want();
    if (!complete_) return std::nullopt;
    return marks_.back().units;
}

QString TPaneOffsets::Text(long from, long to) const {
    QString out;
    if (to <= from) return out;
    Fetch(editor_, from, std::min(to + 3, Length()), buffer_);
    out.reserve(static_cast<qsizetype>(to - from));
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data());
    Walk(buffer_, static_cast<std::size_t>(to - from), [&](Char c, std::size_t i) {
        if (c.bytes == 8)
            out += QLatin1String(buffer_.data() + i, 8);
        else
            AppendChar(out, p + i, c);
        return true;
    });
    return out;
}
