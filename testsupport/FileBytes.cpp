// Whole-file byte helpers.
#include "testsupport/FileBytes.h"

#include <fstream>

namespace culvane::testing {

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Read in large pieces: a byte at a time costs seconds on files of megabytes in the
    // sanitizer builds.
    std::string bytes;
    char piece[65536];
    while (in.read(piece, sizeof piece) || in.gcount() > 0)
        bytes.append(piece, static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::string WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

std::string AppendBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
    return path;
}

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

} // namespace culvane::testing
