// Whole files as bytes, and byte strings written as numbers, for byte-exact fixtures.
#pragma once

#include <initializer_list>
#include <string>

namespace culvane::testing {

// The file's whole content; empty when it cannot be read.
std::string ReadBytes(const std::string& path);
// Creates or replaces the file with exactly these bytes; gives the path back.
std::string WriteBytes(const std::string& path, const std::string& bytes);
// Appends bytes to the file at path in one write, as a program writing a log does (the file is
// never cut meanwhile); returns path.
std::string AppendBytes(const std::string& path, const std::string& bytes);
// The bytes with these values, e.g. Bytes({0xFF, 0xFE, 'a', 0}).
std::string Bytes(std::initializer_list<int> values);

} // namespace culvane::testing
