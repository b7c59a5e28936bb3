// LineBuffer operations and its lazily built line index.
#include "filter/LineBuffer.h"

#include "base/Exceptions.h"
#include "filter/LineEnds.h"
#include "filter/TextScan.h"

#include <algorithm>

namespace culvane {

namespace {
constexpr std::u16string_view kCrLf = u"\r\n";

bool NeedsNormalising(const std::u16string& t) {
    return scan::HasLoneLineEnd(t.data(), t.data() + t.size());
}

std::u16string Normalised(const std::u16string& t) {
    std::u16string out;
    out.reserve(t.size() + t.size() / 16 + 16);
    scan::AppendNormalisedLineEnds(t.data(), t.data() + t.size(), out);
    return out;
}
} // namespace

void LineBuffer::IndexUpTo(std::size_t i) const {
    const char16_t* const base = text_.data();
    const char16_t* const end = base + text_.size();
    while (!complete_ && starts_.size() <= i) {
        const char16_t* crlf = scan::FindCrLf(base + starts_.back(), end);
        if (crlf == end)
            complete_ = true;
        else
            starts_.push_back(static_cast<std::size_t>(crlf - base) + 2);
    }
}

void LineBuffer::IndexAll() const {
    IndexUpTo(static_cast<std::size_t>(-2));
}

std::size_t LineBuffer::PieceEnd(std::size_t i) const {
    if (i + 1 < starts_.size()) return starts_[i + 1] - 2;
    const char16_t* const base = text_.data();
    const char16_t* const end = base + text_.size();
    return static_cast<std::size_t>(scan::FindCrLf(base + starts_[i], end) - base);
}

std::size_t LineBuffer::GetCount() const {
    IndexAll();
    // The last piece is a line unless it is empty (empty text, or a final CR LF).
    return starts_.back() == text_.size() ? starts_.size() - 1 : starts_.size();
}

std::u16string_view LineBuffer::GetView(std::size_t i) const {
    IndexUpTo(i);
    const std::size_t s = starts_[i];
    return std::u16string_view(text_).substr(s, PieceEnd(i) - s);
}

std::u16string LineBuffer::Get(std::size_t i) const {
    return std::u16string(GetView(i));
}

void LineBuffer::Changed(std::size_t keep) {
    if (starts_.size() > keep + 1) starts_.resize(keep + 1);
    complete_ = false;
    ++revision_;
}

void LineBuffer::Replaced() {
    starts_.assign(1, 0);
    complete_ = false;
    ++revision_;
}

void LineBuffer::Put(std::size_t i, std::u16string_view s) {
    IndexUpTo(i);
    const std::size_t start = starts_[i];
    const std::size_t len = PieceEnd(i) - start;
    if (std::u16string_view(text_).substr(start, len) == s) return;
    text_.replace(start, len, s);
    Changed(i);
}

void LineBuffer::Delete(std::size_t i) {
    IndexUpTo(i + 1);
    const std::size_t start = starts_[i];
    if (i + 1 < starts_.size()) {
        // A piece follows (a further line or the empty piece after a final CR LF).
        text_.erase(start, starts_[i + 1] - start);
    } else {
        // Last piece with no CR LF after it: only its characters go.
        text_.erase(start);
    }
    Changed(i);
}

std::size_t LineBuffer::Add(std::u16string_view s) {
    const std::size_t n = GetCount();
    if (starts_.back() == text_.size()) {
        // Piece n exists (empty text or final CR LF): s CR LF goes at the end.
        text_.append(s);
        text_.append(kCrLf);
    } else {
        text_.append(kCrLf);
        text_.append(s);
    }
    Changed(n);
    return n;
}

void LineBuffer::Clear() {
    if (text_.empty()) return;
    text_.clear();
    Replaced();
}

void LineBuffer::SetTextStr(std::u16string t) {
    WithinCapacity([&] {
        if (NeedsNormalising(t)) t = Normalised(t);
    });
    SetText(std::move(t));
}

bool LineBuffer::SetText(std::u16string t) {
    if (t == text_) return false;
    text_ = std::move(t);
    Replaced();
    return true;
}

} // namespace culvane
