// The line ends of a streamed output: CR LF, what a save writes, or LF for Unix pipelines and
// cluster engines, which take a CR as part of the record. The filter pass makes every line end
// of its text CR LF (the CRLF word of a replacement included), so LF output is that text with
// the CR of every CR LF pair left out; a CR without an LF after it stays.
#pragma once

#include "filter/LineBuffer.h" // TextEncoding

#include <functional>
#include <string>
#include <string_view>

namespace culvane {

enum class LineEnds { CrLf, Lf };

// Takes the output bytes of a text in encoding (after its signature, so UTF-16 code units
// start at even offsets) and hands them on with the line ends asked for. Bytes may come in
// pieces of any size: a CR at the end of a piece, or half a UTF-16 unit, waits for the next.
class LineEndOutput {
public:
    using Write = std::function<void(std::string_view bytes)>;
    LineEndOutput(Write next, TextEncoding encoding, LineEnds ends);

    // The writer to give the output to: next itself for CR LF.
    Write Writer();
    // Hands on what is still held back (a last CR that no LF followed).
    void Finish();

private:
    void Convert(std::string_view bytes);

    Write next_;
    // The conversion for the text's form, chosen once (WithForm).
    void (*convert_)(std::string_view bytes, std::string& out, std::string& held);
    LineEnds ends_;
    std::string held_; // a trailing CR or part of a unit, waiting for the next bytes
    std::string out_;
};

} // namespace culvane
