// Fuzz target: the byte engine gives the same count and the same bytes as the UTF-16 pass over
// LineBuffer, for fuzzer-chosen texts, words, replacements and options.
// Input: one byte of flags (case sensitive, blanks ignored, AND, reverse, UTF-16 file, and for
// an 8-bit file whether it has a signature), then the first word, second word, start word,
// replacement and text, separated by 0xFF 0x00 (absent fields are empty). The words and the
// replacement are read as the command line gives them (lossless UTF-8); the text is a file's
// bytes, or for a UTF-16 file its little-endian code units.
#include "base/Utf.h"
#include "filter/FilterPass.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> Fields(std::string_view data) {
    std::vector<std::string> fields;
    const std::string_view separator("\xFF\x00", 2);
    while (fields.size() < 4) {
        const auto at = data.find(separator);
        if (at == std::string_view::npos) break;
        fields.emplace_back(data.substr(0, at));
        data.remove_prefix(at + separator.size());
    }
    fields.emplace_back(data);
    fields.resize(5);
    return fields;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "byte engine and UTF-16 pass disagree: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace culvane;
    if (size == 0) return 0;
    const unsigned flags = data[0];
    const auto fields = Fields(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

    SearchOptions o;
    o.FirstWord = DecodeUtf8(fields[0]);
    o.SecondWord = DecodeUtf8(fields[1]);
    o.StartWord = DecodeUtf8(fields[2]);
    o.Replacement = DecodeUtf8(fields[3]);
    o.CaseSensitive = flags & 1;
    o.IgnoreSpaces = flags & 2;
    o.Mode = (flags & 4) ? mmAnd : mmOr;
    o.ReverseDelete = flags & 8;
    const bool unitsMode = flags & 16; // the input's form, chosen here as a text's open chooses it
    const bool signature = flags & 32;

    std::u16string text;
    std::string bytes;
    if (unitsMode) {
        const std::string& raw = fields[4];
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(raw[i]) |
                                                 static_cast<unsigned char>(raw[i + 1]) << 8));
        bytes = PaneBytes(text, true);
    } else {
        bytes = fields[4];
        text = DecodeUtf8(bytes);
    }

    const auto byteSearch = PrepareByteSearch(o, unitsMode);
    if (!byteSearch) return 0; // such words are answered by the UTF-16 pass alone
    LineBuffer expected;
    expected.SetText(text);
    const std::int64_t expectedCount = FilterPass(expected, o);
    const ByteFilterOutput got = FilterBytes(bytes, *byteSearch);
    if (got.count != expectedCount) Fail("count");
    if (unitsMode) {
        if (got.text != PaneBytes(expected.GetTextStr(), true)) Fail("text (UTF-16 file)");
    } else {
        // What a save in the file's encoding writes.
        const LoneSurrogate lone =
            signature ? LoneSurrogate::Replacement : LoneSurrogate::QuestionMark;
        if (got.text != EncodeUtf8(expected.GetTextStr(), lone)) Fail("text (8-bit file)");
    }
    return 0;
}
