// The filter pass as one forward scan (delete and replace) or one backward scan (reverse).
#include "filter/FilterPass.h"

#include "base/LargeMemory.h"
#include "base/Utf.h"
#include "filter/TextRules.h"
#include "filter/TextScan.h"

#include <algorithm>
#include <cstring>

namespace culvane {

namespace {
template <typename Char> bool HasLineBreak(const std::basic_string<Char>& w) {
    return w.find(Char('\r')) != w.npos || w.find(Char('\n')) != w.npos;
}

template <typename Char, typename Text> void AppendCrLf(Text& t) {
    t.push_back(Char('\r'));
    t.push_back(Char('\n'));
}

// A byte text held in a PageBuffer, with the few string operations the pass uses. Growing it
// leaves the new bytes as they are (no zero fill): the pass writes them at once.
class PageText {
public:
    explicit PageText(PageBuffer& b) : b_(b) {}
    char* data() { return b_.Data(); }
    std::size_t size() const { return b_.Size(); }
    bool empty() const { return b_.Size() == 0; }
    void resize(std::size_t n) {
        if (n > b_.Capacity()) b_.Reserve(std::max(n, 2 * b_.Capacity()));
        b_.SetSize(n);
    }
    void clear() { b_.SetSize(0); }
    void push_back(char c) {
        resize(size() + 1);
        b_.Data()[size() - 1] = c;
    }
    PageText& operator=(std::string&& s) {
        resize(s.size());
        std::memcpy(b_.Data(), s.data(), s.size());
        return *this;
    }

private:
    PageBuffer& b_;
};

// Whether the lines of t (which ends with CR LF) read the same from the last to the first.
template <typename Char, typename Text> bool LinesReadTheSameBothWays(Text& t) {
    using View = std::basic_string_view<Char>;
    const Char* const b = t.data();
    const Char* front = b;               // start of the next line from the front
    const Char* back = b + t.size() - 2; // end of the next line from the back
    while (front < back) {
        const Char* frontEnd = scan::FindCrLf(front, back);
        const Char* backCrLf = scan::FindLastCrLf(front, back);
        const Char* backStart = backCrLf ? backCrLf + 2 : front;
        if (View(front, frontEnd - front) != View(backStart, back - backStart)) return false;
        if (frontEnd >= backStart) break; // met in the middle line
        front = frontEnd + 2;
        back = backCrLf;
    }
    return true;
}

// Whether word, set up for searching, occurs in line (ContainsWord).
template <typename Char>
bool Contains(std::basic_string_view<Char> line, const WordSearch<Char>& word) {
    return word.Find(line) != line.size();
}

template <typename Char>
bool LineMatchesT(std::basic_string_view<Char> line, const BasicPreparedSearch<Char>& s,
                  const WordSearch<Char>& find1, const WordSearch<Char>& find2) {
    // The contains-tests look at the line before trimming; folding a-z never turns a unit into
    // one at or below U+0020, so trimming the unfolded line is the same as trimming the folded.
    if (s.Mode == mmAnd) {
        if (Contains(line, find1) && Contains(line, find2)) return true;
    } else {
        if (Contains(line, find1) || Contains(line, find2)) return true;
    }
    if (s.W3.empty()) return false;
    return BeginsWith(s.IgnoreSpaces ? Trim(line) : line, s.W3, s.Fold);
}

// Calls handle(start, crlf, next) for every matching line of b[0, n) in order: the line is
// [start, crlf), the line after it begins at next. handle may rewrite the text before next.
// Gives whether every line matched.
template <typename Char, typename Handle>
bool ForEachMatchingLine(Char* b, std::size_t n, const BasicPreparedSearch<Char>& s,
                         Handle&& handle) {
    using View = std::basic_string_view<Char>;
    const auto lineEnd = [&](std::size_t from) {
        return static_cast<std::size_t>(scan::FindCrLf(b + from, b + n) - b);
    };
    bool all = true;
    // The words are set up for searching once, not once a line.
    const WordSearch<Char> find1(s.W1, s.Fold), find2(s.W2, s.Fold);
    if (s.W3.empty() && !HasLineBreak(s.W1) && !HasLineBreak(s.W2)) {
        // Only the contains-tests can match, and no occurrence of a word can cross a line
        // break: search the words through the text and visit only the lines they are in.
        if (s.Mode == mmAnd && (s.W1.empty() || s.W2.empty())) return n == 0;
        std::size_t q1 = 0, q2 = 0; // next occurrences at or after p, once searched
        bool have1 = false, have2 = false;
        const auto next = [&](const WordSearch<Char>& word, std::size_t& q, bool& have,
                              std::size_t p) {
            // An empty word is found nowhere: n.
            if (!have || q < p) {
                q = p + word.Find(View(b + p, n - p));
                have = true;
            }
            return q;
        };
        std::size_t p = 0;
        while (p < n) {
            const std::size_t q =
                s.Mode == mmOr ? std::min(next(find1, q1, have1, p), next(find2, q2, have2, p))
                               : next(find1, q1, have1, p);
            if (q >= n) return false; // lines from p on hold no word
            const Char* before = scan::FindLastCrLf(b + p, b + q);
            const std::size_t start = before ? static_cast<std::size_t>(before - b) + 2 : p;
            if (start != p) all = false;
            const std::size_t crlf = lineEnd(q);
            const std::size_t after = crlf == n ? n : crlf + 2;
            if (s.Mode == mmOr || Contains(View(b + start, crlf - start), find2))
                handle(start, crlf, after);
            else
                all = false;
            p = after;
        }
        return all;
    }
    std::size_t p = 0;
    while (p < n) {
        const std::size_t crlf = lineEnd(p);
        const std::size_t after = crlf == n ? n : crlf + 2;
        if (LineMatchesT(View(b + p, crlf - p), s, find1, find2))
            handle(p, crlf, after);
        else
            all = false;
        p = after;
    }
    return all;
}

// The pass over a whole text held in t, which is edited in place.
template <typename Char, typename Text>
FilterResult FilterTextT(Text& t, const BasicPreparedSearch<Char>& s) {
    FilterResult result;
    std::int64_t& count = result.count;
    if (s.W1.empty() && s.W2.empty() && s.W3.empty()) {
        // Nothing can match: reverse mode keeps no line, the other modes change nothing.
        if (s.ReverseDelete && !t.empty()) {
            t.clear();
            result.changed = true;
        }
        return result;
    }

    if (s.ReverseDelete) {
        // Keep the matching lines in place, each followed by CR LF, then turn their order round:
        // reversing each kept line with its CR LF and then the whole text puts the lowest line
        // first. No second text is needed.
        const std::size_t n = t.size();
        if (n == 0) return result;
        Char* b = t.data();
        const bool endedWithBreak = n >= 2 && b[n - 2] == Char('\r') && b[n - 1] == Char('\n');
        std::size_t w = 0; // end of the kept text
        bool lastNeedsBreak = false;
        const bool all =
            ForEachMatchingLine(b, n, s, [&](std::size_t p, std::size_t crlf, std::size_t) {
                ++count;
                std::char_traits<Char>::move(b + w, b + p, crlf - p);
                w += crlf - p;
                if (crlf < n) {
                    b[w++] =
                        Char('\r'); // w + 2 <= crlf + 2: the text still to be read is untouched
                    b[w++] = Char('\n');
                } else {
                    lastNeedsBreak = true;
                }
            });
        t.resize(w);
        if (lastNeedsBreak) AppendCrLf<Char>(t);
        b = t.data();
        const std::size_t m = t.size();
        for (std::size_t q = 0; q < m;) {
            const std::size_t blockEnd =
                static_cast<std::size_t>(scan::FindCrLf(b + q, b + m) - b) + 2;
            std::reverse(b + q, b + blockEnd);
            q = blockEnd;
        }
        std::reverse(b, b + m);
        // The text is the same as before only when every line was kept, it ended with CR LF,
        // and its lines read the same from both ends.
        result.changed = !(all && endedWithBreak && LinesReadTheSameBothWays<Char>(t));
        return result;
    }

    // Delete and replace: the new text is written over the old one from the front, as long as
    // the written part stays behind the part still to be read; a replacement that would
    // overtake it moves the rest of the work into a new text. Nothing is moved before the first
    // change, so a pass that changes nothing changes and copies nothing.
    const std::basic_string<Char>& r = s.R;
    using View = std::basic_string_view<Char>;
    Char* const b = t.data();
    const std::size_t n = t.size();
    bool started = false;
    std::size_t w = 0;   // end of the new text written over the old
    std::size_t run = 0; // start of the unchanged text not yet written
    std::basic_string<Char> spill;
    bool spilled = false;
    const auto emit = [&](const Char* from, std::size_t len) {
        if (spilled) {
            spill.append(from, len);
        } else {
            std::char_traits<Char>::move(b + w, from, len);
            w += len;
        }
    };
    // Handles the matching line [p, crlf); next is the start of the line after it.
    const auto handle = [&](std::size_t p, std::size_t crlf, std::size_t next) {
        ++count;
        const View line(b + p, crlf - p);
        if (!r.empty() && line == View(r)) return;
        if (!started) {
            started = true;
            w = run = p;
        }
        emit(b + run, p - run);
        if (r.empty()) {
            run = next; // the line goes with the break after it (if any)
            return;
        }
        if (!spilled && w + r.size() > crlf) {
            spilled = true;
            spill.reserve(n + n / 8);
            AdviseLargePages(spill.data(), (n + n / 8) * sizeof(Char));
            spill.assign(b, w);
        }
        emit(r.data(), r.size());
        run = crlf; // its break stays
    };
    ForEachMatchingLine(b, n, s, handle);
    if (!started) return result;
    emit(b + run, n - run);
    if (spilled)
        t = std::move(spill);
    else
        t.resize(w);
    result.changed = true;
    return result;
}

// Whether text holds a surrogate code unit that is not half of a pair.
bool HasLoneSurrogate(std::u16string_view text, char16_t from = 0xD800, char16_t to = 0xDFFF) {
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char16_t u = text[k];
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < text.size() && text[k + 1] >= 0xDC00 &&
            text[k + 1] <= 0xDFFF) {
            ++k;
            continue;
        }
        if (u >= from && u <= to && u >= 0xD800 && u <= 0xDFFF) return true;
    }
    return false;
}

// CR LF when replacement is "CRLF" in any letter case, otherwise replacement.
std::u16string EffectiveReplacement(const std::u16string& replacement) {
    return UpperCase(replacement) == u"CRLF" ? std::u16string(u"\r\n") : replacement;
}

} // namespace

PreparedSearch PrepareSearch(const SearchOptions& o) {
    PreparedSearch p;
    p.Fold = !o.CaseSensitive;
    p.IgnoreSpaces = o.IgnoreSpaces;
    p.Mode = o.Mode;
    p.ReverseDelete = o.ReverseDelete;
    p.W1 = p.Fold ? UpperCase(o.FirstWord) : o.FirstWord;
    p.W2 = p.Fold ? UpperCase(o.SecondWord) : o.SecondWord;
    p.W3 = p.Fold ? UpperCase(o.StartWord) : o.StartWord;
    p.R = EffectiveReplacement(o.Replacement);
    return p;
}

std::optional<BytePreparedSearch> PrepareByteSearch(const SearchOptions& o, bool unitsMode) {
    const PreparedSearch u = PrepareSearch(o);
    // A word with an unpaired surrogate (a byte that is not well-formed UTF-8, among others)
    // can match half of a pair or a byte inside a character, which its bytes cannot.
    for (const std::u16string* w : {&u.W1, &u.W2, &u.W3})
        if (HasLoneSurrogate(*w)) return std::nullopt;
    // Outside the units form only escaped bytes survive the way back from bytes.
    if (!unitsMode && HasLoneSurrogate(u.R, 0xD800, 0xDC7F)) return std::nullopt;
    if (!unitsMode && HasLoneSurrogate(u.R, 0xDD00, 0xDFFF)) return std::nullopt;
    BytePreparedSearch b;
    b.W1 = EncodeUtf8(u.W1);
    b.W2 = EncodeUtf8(u.W2);
    b.W3 = EncodeUtf8(u.W3);
    b.R = PaneBytes(u.R, unitsMode);
    b.Fold = u.Fold;
    b.IgnoreSpaces = u.IgnoreSpaces;
    b.Mode = u.Mode;
    b.ReverseDelete = u.ReverseDelete;
    return b;
}

FilterResult FilterText(std::u16string& text, const PreparedSearch& search) {
    return FilterTextT(text, search);
}
FilterResult FilterText(std::string& text, const BytePreparedSearch& search) {
    return FilterTextT(text, search);
}
FilterResult FilterText(PageBuffer& text, const BytePreparedSearch& search) {
    PageText t(text);
    return FilterTextT(t, search);
}

ByteFilterOutput FilterBytes(std::string_view bytes, const BytePreparedSearch& search) {
    ByteFilterOutput out;
    out.text.assign(bytes);
    out.count = FilterText(out.text, search).count;
    return out;
}

std::int64_t FilterPass(LineBuffer& buffer, const SearchOptions& options) {
    const PreparedSearch s = PrepareSearch(options);
    std::int64_t count = 0;
    buffer.EditText([&](std::u16string& t) {
        const FilterResult r = FilterText(t, s);
        count = r.count;
        return r.changed;
    });
    return count;
}

std::string TotalReplacementsText(std::int64_t count) {
    return "Total replacements: " + std::to_string(count);
}

} // namespace culvane
