// The lines of a file as the pane shows them, whole, from a load of the whole text: what the
// view's reads and searches are held against.
#pragma once

#include "base/Utf.h"
#include "textfile/format/Encodings.h"
#include "textfile/memory/TextFile.h"

#include <string>
#include <vector>

namespace culvane::testing {

inline std::vector<std::u16string> WholeShownLines(const std::string& path) {
    LineBuffer buffer;
    LoadFromFile(buffer, path);
    const bool units = IsUtf16(*buffer.Encoding());
    const std::u16string& text = buffer.GetTextStr();
    std::vector<std::u16string> lines;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find(u"\r\n", at);
        std::u16string line = text.substr(at, end == std::u16string::npos ? end : end - at);
        lines.push_back(units ? DecodeUtf8(PaneBytes(line, true)) : line);
        if (end == std::u16string::npos) break;
        at = end + 2;
    }
    return lines;
}

} // namespace culvane::testing
