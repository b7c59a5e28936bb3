// INI files read and rewritten one key at a time.
#include "ProfileService.h"

#include "FileUtil.h"

#include <fstream>
#include <sys/stat.h>

namespace culvane::profile {

namespace {


std::string TrimBlanks(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

bool IsQuoted(const std::string& s) {
    return s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front();
}

// A file's lines without their line ends; missing or unreadable files have none.
std::vector<std::string> ReadLines(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The section name of a line "[name]", if it is one.
std::optional<std::string> SectionOf(const std::string& line) {
    const std::string t = TrimBlanks(line);
    if (t.size() < 2 || t.front() != '[') return std::nullopt;
    const auto close = t.find(']');
    if (close == std::string::npos) return std::nullopt;
    return TrimBlanks(t.substr(1, close - 1));
}

// The key of a line "key=value", if it is one (comments and section lines are not).
std::optional<std::string> KeyOf(const std::string& line) {
    const std::string t = TrimBlanks(line);
    if (t.empty() || t.front() == ';' || t.front() == '[') return std::nullopt;
    const auto eq = t.find('=');
    if (eq == std::string::npos) return std::nullopt;
    return TrimBlanks(t.substr(0, eq));
}

std::string ValueOf(const std::string& line) {
    std::string v = TrimBlanks(line.substr(line.find('=') + 1));
    if (IsQuoted(v)) v = v.substr(1, v.size() - 2);
    return v;
}

// Replaces file with content atomically; false (and the old file untouched) on any failure.
bool ReplaceFile(const std::string& file, const std::string& content) {
    struct stat st {};
    const bool exists = ::stat(file.c_str(), &st) == 0;
    if (exists && (!S_ISREG(st.st_mode) || RefusesWriting(file, st))) return false;
    return !ReplaceFileAtomically(file, exists ? &st : nullptr,
                                  [&](int fd) { return WriteFully(fd, content.data(), content.size()); });
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

} // namespace

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::optional<std::string> ReadValue(const std::string& file, const std::string& section,
                                     const std::string& key) {
    bool inSection = false;
    for (const auto& line : ReadLines(file)) {
        if (auto s = SectionOf(line)) {
            inSection = SameName(*s, section);
            continue;
        }
        if (!inSection) continue;
        if (auto k = KeyOf(line); k && SameName(*k, key)) return ValueOf(line);
    }
    return std::nullopt;
}

std::vector<std::string> KeyNames(const std::string& file, const std::string& section) {
    std::vector<std::string> keys;
    bool inSection = false;
    for (const auto& line : ReadLines(file)) {
        if (auto s = SectionOf(line)) {
            inSection = SameName(*s, section);
            continue;
        }
        if (inSection)
            if (auto k = KeyOf(line)) keys.push_back(*k);
    }
    return keys;
}

bool WriteValue(const std::string& file, const std::string& section, const std::string& key,
                const std::string& value) {
    const std::string k = TrimBlanks(key);
    const std::string s = TrimBlanks(section);
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
    if (s.empty() || s.find(']') != std::string::npos) return false;
    if (k.empty() || k.find('=') != std::string::npos || k.front() == '[' || k.front() == ';')
        return false;

    // Quote a value that reading would otherwise change.
    const bool needsQuotes = !value.empty() && (value.front() == ' ' || value.front() == '\t' ||
                                                value.back() == ' ' || value.back() == '\t' ||
                                                IsQuoted(value));
    const std::string newLine = k + "=" + (needsQuotes ? "\"" + value + "\"" : value);

    std::vector<std::string> lines = ReadLines(file);
    bool inSection = false;
    bool sectionSeen = false;
    std::size_t insertAt = 0; // after the last key line of the first matching section
    bool replaced = false;
    for (std::size_t i = 0; i < lines.size() && !replaced; ++i) {
        if (auto sec = SectionOf(lines[i])) {
            inSection = SameName(*sec, s);
            if (inSection && !sectionSeen) {
                sectionSeen = true;
                insertAt = i + 1;
            }
            continue;
        }
        if (!inSection) continue;
        if (auto key2 = KeyOf(lines[i])) {
            if (SameName(*key2, k)) {
                lines[i] = newLine;
                replaced = true;
            } else if (insertAt <= i) {
                insertAt = i + 1;
            }
        }
    }
    if (!replaced) {
        if (sectionSeen) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), newLine);
        } else {
            if (!lines.empty() && !TrimBlanks(lines.back()).empty()) lines.emplace_back();
            lines.push_back("[" + s + "]");
            lines.push_back(newLine);
        }
    }
    std::string content;
    for (const auto& line : lines) content += line + "\n";
    return ReplaceFile(file, content);
}

} // namespace culvane::profile
