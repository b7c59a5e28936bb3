// The filter pass as one forward scan (delete and replace) or one backward scan (reverse).
#include "FilterPass.h"

#include "LargeMemory.h"
#include "TextRules.h"
#include "TextScan.h"

#include <algorithm>

namespace culvane {

namespace {
constexpr std::u16string_view kCrLf = u"\r\n";

bool HasLineBreak(std::u16string_view w) { return w.find_first_of(u"\r\n") != std::u16string_view::npos; }

// Whether the lines of t (which ends with CR LF) read the same from the last to the first.
bool LinesReadTheSameBothWays(const std::u16string& t) {
    const char16_t* const b = t.data();
    const char16_t* front = b;               // start of the next line from the front
    const char16_t* back = b + t.size() - 2; // end of the next line from the back
    while (front < back) {
        const char16_t* frontEnd = scan::FindCrLf(front, back);
        const char16_t* backCrLf = scan::FindLastCrLf(front, back);
        const char16_t* backStart = backCrLf ? backCrLf + 2 : front;
        if (std::u16string_view(front, frontEnd - front) != std::u16string_view(backStart, back - backStart))
            return false;
        if (frontEnd >= backStart) break; // met in the middle line
        front = frontEnd + 2;
        back = backCrLf;
    }
    return true;
}

// Calls handle(start, crlf, next) for every matching line of b[0, n) in order: the line is
// [start, crlf), the line after it begins at next. handle may rewrite the text before next.
// Gives whether every line matched.
template <typename Handle>
bool ForEachMatchingLine(char16_t* b, std::size_t n, const PreparedSearch& s, Handle&& handle) {
    const auto lineEnd = [&](std::size_t from) {
        return static_cast<std::size_t>(scan::FindCrLf(b + from, b + n) - b);
    };
    bool all = true;
    if (s.W3.empty() && !HasLineBreak(s.W1) && !HasLineBreak(s.W2)) {
        // Only the contains-tests can match, and no occurrence of a word can cross a line
        // break: search the words through the text and visit only the lines they are in.
        if (s.Mode == mmAnd && (s.W1.empty() || s.W2.empty())) return n == 0;
        std::size_t q1 = 0, q2 = 0; // next occurrences at or after p, once searched
        bool have1 = false, have2 = false;
        const auto next = [&](const std::u16string& word, std::size_t& q, bool& have, std::size_t p) {
            if (word.empty()) return n;
            if (!have || q < p) {
                q = p + FindWord(std::u16string_view(b + p, n - p), word, s.Fold);
                have = true;
            }
            return q;
        };
        std::size_t p = 0;
        while (p < n) {
            const std::size_t q = s.Mode == mmOr ? std::min(next(s.W1, q1, have1, p), next(s.W2, q2, have2, p))
                                                 : next(s.W1, q1, have1, p);
            if (q >= n) return false; // lines from p on hold no word
            const char16_t* before = scan::FindLastCrLf(b + p, b + q);
            const std::size_t start = before ? static_cast<std::size_t>(before - b) + 2 : p;
            if (start != p) all = false;
            const std::size_t crlf = lineEnd(q);
            const std::size_t after = crlf == n ? n : crlf + 2;
            if (s.Mode == mmOr || ContainsWord(std::u16string_view(b + start, crlf - start), s.W2, s.Fold))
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
        if (LineMatches(std::u16string_view(b + p, crlf - p), s))
            handle(p, crlf, after);
        else
            all = false;
        p = after;
    }
    return all;
}

} // namespace

PreparedSearch PrepareSearch(const SearchOptions& o) {
    PreparedSearch p;
    p.Fold = !o.CaseSensitive;
    p.W1 = p.Fold ? UpperCase(o.FirstWord) : o.FirstWord;
    p.W2 = p.Fold ? UpperCase(o.SecondWord) : o.SecondWord;
    p.W3 = p.Fold ? UpperCase(o.StartWord) : o.StartWord;
    p.R = (UpperCase(o.Replacement) == u"CRLF") ? std::u16string(kCrLf) : o.Replacement;
    p.IgnoreSpaces = o.IgnoreSpaces;
    p.Mode = o.Mode;
    p.ReverseDelete = o.ReverseDelete;
    return p;
}

bool LineMatches(std::u16string_view line, const PreparedSearch& s) {
    // The contains-tests look at the line before trimming; folding a-z never turns a unit into
    // one at or below U+0020, so trimming the unfolded line is the same as trimming the folded.
    if (s.Mode == mmAnd) {
        if (ContainsWord(line, s.W1, s.Fold) && ContainsWord(line, s.W2, s.Fold)) return true;
    } else {
        if (ContainsWord(line, s.W1, s.Fold) || ContainsWord(line, s.W2, s.Fold)) return true;
    }
    if (s.W3.empty()) return false;
    return BeginsWith(s.IgnoreSpaces ? Trim(line) : line, s.W3, s.Fold);
}

std::int64_t FilterPass(LineBuffer& buffer, const SearchOptions& options) {
    const PreparedSearch s = PrepareSearch(options);
    if (s.W1.empty() && s.W2.empty() && s.W3.empty()) {
        // Nothing can match: reverse mode keeps no line, the other modes change nothing.
        if (s.ReverseDelete) buffer.SetText(std::u16string());
        return 0;
    }

    std::int64_t count = 0;
    if (s.ReverseDelete) {
        // Keep the matching lines in place, each followed by CR LF, then turn their order round:
        // reversing each kept line with its CR LF and then the whole text puts the lowest line
        // first. No second text is needed.
        buffer.EditText([&](std::u16string& t) {
            const std::size_t n = t.size();
            if (n == 0) return false;
            char16_t* b = t.data();
            const bool endedWithBreak = n >= 2 && b[n - 2] == u'\r' && b[n - 1] == u'\n';
            std::size_t w = 0; // end of the kept text
            bool lastNeedsBreak = false;
            const bool all = ForEachMatchingLine(b, n, s, [&](std::size_t p, std::size_t crlf, std::size_t) {
                ++count;
                std::char_traits<char16_t>::move(b + w, b + p, crlf - p);
                w += crlf - p;
                if (crlf < n) {
                    b[w++] = u'\r'; // w + 2 <= crlf + 2: the text still to be read is untouched
                    b[w++] = u'\n';
                } else {
                    lastNeedsBreak = true;
                }
            });
            t.resize(w);
            if (lastNeedsBreak) t.append(kCrLf);
            b = t.data();
            const std::size_t m = t.size();
            for (std::size_t q = 0; q < m;) {
                const std::size_t blockEnd = static_cast<std::size_t>(scan::FindCrLf(b + q, b + m) - b) + 2;
                std::reverse(b + q, b + blockEnd);
                q = blockEnd;
            }
            std::reverse(b, b + m);
            // The text is the same as before only when every line was kept, it ended with CR LF,
            // and its lines read the same from both ends.
            return !(all && endedWithBreak && LinesReadTheSameBothWays(t));
        });
        return count;
    }

    // Delete and replace: the new text is written over the old one from the front, as long as
    // the written part stays behind the part still to be read; a replacement that would
    // overtake it moves the rest of the work into a new text. Nothing is moved before the first
    // change, so a pass that changes nothing changes and copies nothing.
    const std::u16string& r = s.R;
    buffer.EditText([&](std::u16string& t) {
        char16_t* const b = t.data();
        const std::size_t n = t.size();
        bool started = false;
        std::size_t w = 0;   // end of the new text written over the old
        std::size_t run = 0; // start of the unchanged text not yet written
        std::u16string spill;
        bool spilled = false;
        const auto emit = [&](const char16_t* from, std::size_t len) {
            if (spilled) {
                spill.append(from, len);
            } else {
                std::char_traits<char16_t>::move(b + w, from, len);
                w += len;
            }
        };
        // Handles the matching line [p, crlf); next is the start of the line after it.
        const auto handle = [&](std::size_t p, std::size_t crlf, std::size_t next) {
            ++count;
            const std::u16string_view line(b + p, crlf - p);
            if (!r.empty() && line == r) return;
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
                AdviseLargePages(spill.data(), (n + n / 8) * sizeof(char16_t));
                spill.assign(b, w);
            }
            emit(r.data(), r.size());
            run = crlf; // its break stays
        };
        ForEachMatchingLine(b, n, s, handle);
        if (!started) return false;
        emit(b + run, n - run);
        if (spilled)
            t = std::move(spill);
        else
            t.resize(w);
        return true;
    });
    return count;
}

std::string TotalReplacementsText(std::int64_t count) {
    return "Total replacements: " + std::to_string(count);
}

} // namespace culvane
