// The profile service: reads and writes one key of an INI file per call, with no cache.
//
// File format (UTF-8, a leading signature allowed and kept): section lines "[name]", key lines
// "key=value", comment lines starting with ";", lines ending in LF or CR LF. Section and key
// names are taken without the blanks around them, on reading and writing alike, and match
// without regard to ASCII letter case; the first of duplicate keys wins. On reading, blanks
// around a value and one pair of enclosing quotes are dropped; on writing, a value that would
// lose blanks or quotes that way is quoted, so every value reads back as written.
//
// A write changes the one key and keeps every other line byte for byte, and replaces the file
// atomically (temporary file, fsync, rename), so a failed write leaves the previous file whole.
// It writes the file a symbolic link names and keeps the link. Writers in several processes
// take turns through an advisory lock, so none loses another's completed write. A file that
// exists but cannot be read is not written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace culvane::profile {

// A section or key name as the file holds it: without the blanks and tabs around it.
std::string NameOf(std::string_view name);

// Whether two section, key or colour names are the same, ASCII letter case ignored.
bool SameName(std::string_view a, std::string_view b);

// The stored value of key in section, or nothing when the file, section or key is missing.
std::optional<std::string> ReadValue(const std::string& file, const std::string& section,
                                     const std::string& key);

// The key names of section, in file order.
std::vector<std::string> KeyNames(const std::string& file, const std::string& section);

// Stores value; false when it could not be stored: the folder is missing, the file is
// read-only or cannot be read, or a name or the value would break the file's lines (CR or LF
// anywhere, "=" or a leading "[" or ";" in a key, "]" in a section, an empty key or section).
bool WriteValue(const std::string& file, const std::string& section, const std::string& key,
                const std::string& value);

} // namespace culvane::profile
