// The filter pass as one forward scan (delete and replace) or one backward scan (reverse).
#include "FilterPass.h"

#include "TextRules.h"
#include "TextScan.h"

namespace culvane {

namespace {
constexpr std::u16string_view kCrLf = u"\r\n";
}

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

    const std::u16string& text = buffer.GetTextStr();
    const char16_t* const base = text.data();
    const char16_t* const end = base + text.size();
    std::int64_t count = 0;
    std::u16string out;

    if (s.ReverseDelete) {
        // Walk the lines bottom-up, appending each match: the kept lines come out lowest first.
        if (text.empty()) return 0;
        const char16_t* lineEnd = end;
        if (text.size() >= 2 && end[-2] == u'\r' && end[-1] == u'\n') lineEnd = end - 2;
        for (;;) {
            const char16_t* crlf = scan::FindLastCrLf(base, lineEnd);
            const char16_t* lineStart = crlf ? crlf + 2 : base;
            const std::u16string_view line(lineStart, static_cast<std::size_t>(lineEnd - lineStart));
            if (LineMatches(line, s)) {
                ++count;
                out.append(line);
                out.append(kCrLf);
            }
            if (!crlf) break;
            lineEnd = crlf;
        }
        buffer.SetText(std::move(out));
        return count;
    }

    // Delete and replace: copy runs of unchanged text in one piece; start building the new text
    // only at the first change, so a pass that changes nothing copies nothing.
    const std::u16string& r = s.R;
    bool building = false;
    const char16_t* run = base; // start of the unchanged text not yet copied
    const char16_t* p = base;
    while (p < end) {
        const char16_t* crlf = scan::FindCrLf(p, end);
        const char16_t* next = (crlf == end) ? end : crlf + 2;
        const std::u16string_view line(p, static_cast<std::size_t>(crlf - p));
        if (LineMatches(line, s)) {
            ++count;
            if (r.empty() || line != r) {
                if (!building) {
                    out.reserve(text.size() + (r.size() > 2 ? text.size() / 8 : 0));
                    building = true;
                }
                out.append(run, p);
                if (r.empty()) {
                    run = next; // the line goes with the break after it (if any)
                } else {
                    out.append(r);
                    run = crlf; // its break stays
                }
            }
        }
        p = next;
    }
    if (building) {
        out.append(run, end);
        buffer.SetText(std::move(out));
    }
    return count;
}

std::string TotalReplacementsText(std::int64_t count) {
    return "Total replacements: " + std::to_string(count);
}

} // namespace culvane
