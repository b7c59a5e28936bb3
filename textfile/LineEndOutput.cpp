// CR LF to LF on the way out, in one pass over each piece.
#include "textfile/LineEndOutput.h"

#include "textfile/Encodings.h"

#include <cstring>

namespace culvane {

LineEndOutput::LineEndOutput(Write next, TextEncoding encoding, LineEnds ends)
    : next_(std::move(next)), unit_(IsUtf16(encoding) ? 2 : 1),
      bigEndian_(encoding == TextEncoding::BigEndianUnicode), ends_(ends) {}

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
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    if (unit_ == 1) {
        while (p < end) {
            const auto* cr = static_cast<const char*>(std::memchr(p, '\r', std::size_t(end - p)));
            if (!cr) {
                out_.append(p, end);
                break;
            }
            out_.append(p, cr);
            if (cr + 1 == end) {
                held_.assign(cr, 1); // its LF, if any, is in the next piece
                break;
            }
            if (cr[1] != '\n') out_ += '\r';
            p = cr + 1;
        }
    } else {
        const std::size_t units = bytes.size() / 2;
        std::size_t k = 0;
        for (; k < units; ++k) {
            if (UnitAt(p, k, bigEndian_) == u'\r') {
                if (k + 1 == units) break; // held with what follows
                if (UnitAt(p, k + 1, bigEndian_) == u'\n') continue;
            }
            out_.append(p + 2 * k, 2);
        }
        held_.assign(p + 2 * k, bytes.size() - 2 * k);
    }
    if (!out_.empty()) next_(out_);
}

void LineEndOutput::Finish() {
    if (!held_.empty()) next_(held_);
    held_.clear();
}

} // namespace culvane
