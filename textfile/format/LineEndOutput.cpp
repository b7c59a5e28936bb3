// CR LF to LF on the way out, in one pass over each piece.
#include "textfile/format/LineEndOutput.h"

#include "textfile/format/Encodings.h"

namespace culvane {

namespace {

// Appends bytes (whole units of Form, and maybe half a unit) to out with the CR of every CR LF
// left out; a last CR, whose LF may come with the next bytes, and half a unit go to held.
template <typename Form>
void WithoutCrOfCrLf(std::string_view bytes, std::string& out, std::string& held) {
    constexpr std::size_t unit = Form::kUnitBytes;
    const std::string_view whole = bytes.substr(0, bytes.size() - bytes.size() % unit);
    for (std::size_t p = 0;;) {
        const std::size_t cr = Form::Find(whole, p, '\r');
        out.append(whole.substr(p, cr - p));
        const std::size_t after =
            cr < whole.size() ? line_end::After<Form>(whole, cr, false) : std::string_view::npos;
        if (after == std::string_view::npos) { // a last CR: its LF, if any, is in the next piece
            held.assign(bytes.substr(cr));
            return;
        }
        if (after - cr == unit) out.append(whole.substr(cr, unit)); // a lone CR stays
        p = cr + unit; // the LF of a CR LF is the next unit taken
    }
}

} // namespace

LineEndOutput::LineEndOutput(Write next, TextEncoding encoding, LineEnds ends)
    : next_(std::move(next)),
      convert_(WithForm(encoding, [](auto units) { return &WithoutCrOfCrLf<decltype(units)>; })),
      ends_(ends) {}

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
    convert_(bytes, out_, held_);
    if (!out_.empty()) next_(out_);
}

void LineEndOutput::Finish() {
    if (!held_.empty()) next_(held_);
    held_.clear();
}

} // namespace culvane
