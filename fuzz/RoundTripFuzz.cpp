// Fuzz target: a text file loaded and saved unchanged comes back byte for byte, apart from the
// documented changes: every lone CR and lone LF becomes CR LF (counted in bytes for 8-bit files
// and in code units for UTF-16 files) and an odd last byte of a UTF-16 file is dropped.
// The first input byte picks the signature put in front of the rest, so every encoding is
// reached; the expectation is computed here independently of the loader's code. Input that
// starts as a compressed stream must load or fail as a read error, and nothing else.
#include "base/Exceptions.h"
#include "textfile/memory/TextFile.h"
#include "textfile/source/Decompression.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

const std::string& Folder() {
    // Never destroyed, so the clean-up at exit can still read it.
    static const std::string* dir = [] {
        // tmpfs: fsync costs nothing there, so the runs are not bound by the disk.
        char tmpl[] = "/dev/shm/culvane-fuzz-roundtrip-XXXXXX";
        if (!::mkdtemp(tmpl)) std::abort();
        std::atexit([] { std::filesystem::remove_all(*dir); });
        return new std::string(tmpl);
    }();
    return *dir;
}

// Lone CR and lone LF become CR LF; units are `width` bytes wide in the given byte order.
std::string NormaliseLineEnds(const std::string& body, std::size_t width, bool bigEndian) {
    const std::size_t units = body.size() / width;
    const auto unit = [&](std::size_t i) -> unsigned {
        const auto* p = reinterpret_cast<const unsigned char*>(body.data()) + i * width;
        if (width == 1) return p[0];
        return bigEndian ? (p[0] << 8 | p[1]) : (p[0] | p[1] << 8);
    };
    const auto put = [&](std::string& out, unsigned u) {
        if (width == 1) {
            out += static_cast<char>(u);
        } else if (bigEndian) {
            out += static_cast<char>(u >> 8);
            out += static_cast<char>(u & 0xFF);
        } else {
            out += static_cast<char>(u & 0xFF);
            out += static_cast<char>(u >> 8);
        }
    };
    std::string out;
    for (std::size_t i = 0; i < units; ++i) {
        const unsigned u = unit(i);
        if (u == '\r' && i + 1 < units && unit(i + 1) == '\n') {
            put(out, '\r');
            put(out, '\n');
            ++i;
        } else if (u == '\r' || u == '\n') {
            put(out, '\r');
            put(out, '\n');
        } else {
            put(out, u);
        }
    }
    return out;
}

std::string Expected(const std::string& file) {
    if (file.rfind("\xEF\xBB\xBF", 0) == 0)
        return file.substr(0, 3) + NormaliseLineEnds(file.substr(3), 1, false);
    if (file.rfind("\xFF\xFE", 0) == 0)
        return file.substr(0, 2) + NormaliseLineEnds(file.substr(2), 2, false);
    if (file.rfind("\xFE\xFF", 0) == 0)
        return file.substr(0, 2) + NormaliseLineEnds(file.substr(2), 2, true);
    return NormaliseLineEnds(file, 1, false);
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const kSignatures[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
    const std::string file =
        kSignatures[data[0] % 4] + std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string in = Folder() + "/in", out = Folder() + "/out";
    std::ofstream(in, std::ios::binary | std::ios::trunc) << file;

    culvane::LineBuffer buffer;
    // A file that starts as a compressed stream loads its text, or fails as a read error
    // (corrupt, truncated): it has no plain round trip.
    if (culvane::DetectCompression(file) != culvane::Compression::None) {
        try {
            culvane::LoadFromFile(buffer, in);
        } catch (const culvane::EReadError&) {
        }
        return 0;
    }
    culvane::LoadFromFile(buffer, in);
    culvane::SaveToFile(buffer, out);
    const std::string saved = ReadAll(out);
    if (saved != Expected(file)) {
        std::fprintf(stderr, "round trip changed the file: %zu bytes in, %zu out, %zu expected\n",
                     file.size(), saved.size(), Expected(file).size());
        std::abort();
    }
    return 0;
}
