// CR LF to LF on the way out, in one pass over each piece.
#include "textfile/LineEndOutput.h"

#include "textfile/Encodings.h"

namespace culvane {

LineEndOutput::LineEndOutput(Write next, TextEncoding encoding, LineEnds ends)
    : next_(std::move(next)), form_(FormOf(encoding)), ends_(ends) {}

LineEndOutput::Write LineEndOutput::Writer() {
    if (ends_ == LineEnds::CrLf) return next_;
    return [this](std::string_view bytes) { Convert(bytes); };
}

void LineEndOutput::Convert(std::string_view bytes) {
    std::string joined;
    if (!held_.empty()) {
        joined = std::move(held_) + std::string(bytes);
        held_.clear();
        bytes = joined;
    }
    out_.clear();
    out_.reserve(bytes.size());
    // Whole units only: half a unit at the end waits with what follows.
    const std::size_t unit = form_.UnitBytes();
    const std::string_view whole = bytes.substr(0, bytes.size() - bytes.size() % unit);
    for (std::size_t p = 0;;) {
        const std::size_t cr = form_.Find(whole, p, '\r');
        out_.append(whole.substr(p, cr - p));
        const std::size_t after =
            cr < whole.size() ? form_.LineEndAfter(whole, cr, false) : std::string_view::npos;
        if (after == std::string_view::npos) { // a last CR: its LF, if any, is in the next piece
            held_.assign(bytes.substr(cr));
            break;
        }
        if (after - cr == unit) out_.append(whole.substr(cr, unit)); // a lone CR stays
        p = cr + unit; // the LF of a CR LF is the next byte taken
    }
    if (!out_.empty()) next_(out_);
}

void LineEndOutput::Finish() {
    if (!held_.empty()) next_(held_);
    held_.clear();
}

} // namespace culvane
