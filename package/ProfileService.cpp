// INI files read and rewritten one key at a time.
#include "package/ProfileService.h"

#include "base/FileDescriptor.h"
#include "base/FileUtil.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace culvane::profile {

namespace {

// Editors put this signature before the first line; it is not part of that line.
constexpr std::string_view kSignature = "\xEF\xBB\xBF";

std::string TrimBlanks(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return std::string(s.substr(b, e - b));
}

bool IsQuoted(const std::string& s) {
    return s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front();
}

// One line of a file: its text and the line end after it: LF, CR LF, or for the last line a
// lone CR or nothing. Only the one CR of a CR LF belongs to the line end; any CR before it
// stays in the text, so a rewrite gives back every line it does not own byte for byte.
struct Line {
    std::string text;
    std::string end;
};

struct Lines {
    bool signature = false;
    std::vector<Line> lines;
};

Lines SplitLines(std::string_view bytes) {
    Lines result;
    if (bytes.starts_with(kSignature)) {
        result.signature = true;
        bytes.remove_prefix(kSignature.size());
    }
    while (!bytes.empty()) {
        const auto lf = bytes.find('\n');
        Line line;
        line.text = std::string(bytes.substr(0, lf));
        if (lf != std::string_view::npos) line.end = "\n";
        // A CR before the LF, or a CR that ends the file, is the line end's.
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
            line.end.insert(0, "\r");
        }
        result.lines.push_back(std::move(line));
        bytes.remove_prefix(lf == std::string_view::npos ? bytes.size() : lf + 1);
    }
    return result;
}

// The whole file; empty when it does not exist, nothing when it exists but cannot be read (no
// permission, a folder, a device), so that a write never takes such a file as empty.
std::optional<std::string> ReadBytes(const std::string& file) {
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0)
        return errno == ENOENT ? std::optional<std::string>(std::string()) : std::nullopt;
    std::optional<std::string> bytes;
    struct stat st {};
    if (::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode)) {
        bytes.emplace();
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) bytes.reset();
            if (n <= 0) break;
            bytes->append(buffer, static_cast<std::size_t>(n));
        }
    }
    return bytes;
}

// For reading, a file that cannot be read has no keys.
Lines ReadLines(const std::string& file) {
    return SplitLines(ReadBytes(file).value_or(""));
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

// The file a write replaces: the path itself or, for a symbolic link, the file at the end of
// its chain of links, which need not exist yet; the links stay as they are. Nothing for a
// chain that does not end.
std::optional<std::string> WriteTarget(const std::string& path) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        char link[4096];
        const ssize_t n = ::readlink(p.c_str(), link, sizeof link);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link) return std::nullopt;
        const std::string to(link, static_cast<std::size_t>(n));
        p = to.front() == '/' ? to : DirName(p) + "/" + to;
    }
    return std::nullopt;
}

// Holds an exclusive advisory lock on a folder while a write reads, changes and replaces a
// file in it, so that writers in several processes take turns and none replaces the file with
// a copy that lacks another's completed write. The folder is locked rather than the file
// because the rename gives the file a new identity with every write; the folder keeps its own
// and no lock file is left behind. Readers take no lock: the rename is atomic. Where the
// folder cannot be opened or locked, the write goes on unlocked.
//
// A holder that is stopped (a process suspended, or in a debugger) keeps its lock for as long
// as it stays so: a write waits for it up to kLockWait, then goes on unlocked, as above. Once a
// wait has run out, later writes in this process try the lock once without waiting until one
// gets it again, so the window's close, which writes its settings key by key, waits once.
class FolderLock {
public:
    static constexpr std::chrono::milliseconds kLockWait{2000};

    explicit FolderLock(const std::string& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_.Get() < 0) return;
        static std::atomic<bool> holderStuck{false};
        const auto deadline = std::chrono::steady_clock::now() +
                              (holderStuck ? std::chrono::milliseconds(0) : kLockWait);
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) == 0) {
                holderStuck = false;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) return;
            if (std::chrono::steady_clock::now() >= deadline) {
                holderStuck = true;
                return;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(2 * pause, std::chrono::milliseconds(50));
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    FileDescriptor fd_; // closing it releases the lock
};

// Replaces file with content atomically; false (and the old file untouched) on any failure.
bool ReplaceFile(const std::string& file, const std::string& content) {
    struct stat st {};
    const bool exists = ::stat(file.c_str(), &st) == 0;
    if (exists && (!S_ISREG(st.st_mode) || RefusesWriting(file, st))) return false;
    return !ReplaceFileAtomically(file, exists ? &st : nullptr, [&](int fd) {
        return WriteFully(fd, content.data(), content.size());
    });
}

bool HasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

} // namespace

std::string NameOf(std::string_view name) {
    return TrimBlanks(name);
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::optional<std::string> ReadValue(const std::string& file, const std::string& section,
                                     const std::string& key) {
    const std::string s = NameOf(section), k = NameOf(key);
    bool inSection = false;
    for (const auto& line : ReadLines(file).lines) {
        if (auto sec = SectionOf(line.text)) {
            inSection = SameName(*sec, s);
            continue;
        }
        if (!inSection) continue;
        if (auto key2 = KeyOf(line.text); key2 && SameName(*key2, k)) return ValueOf(line.text);
    }
    return std::nullopt;
}

std::vector<std::string> KeyNames(const std::string& file, const std::string& section) {
    const std::string s = NameOf(section);
    std::vector<std::string> keys;
    bool inSection = false;
    for (const auto& line : ReadLines(file).lines) {
        if (auto sec = SectionOf(line.text)) {
            inSection = SameName(*sec, s);
            continue;
        }
        if (inSection)
            if (auto k = KeyOf(line.text)) keys.push_back(*k);
    }
    return keys;
}

bool WriteValue(const std::string& file, const std::string& section, const std::string& key,
                const std::string& value) {
    const std::string k = NameOf(key);
    const std::string s = NameOf(section);
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
    if (s.empty() || s.find(']') != std::string::npos) return false;
    if (k.empty() || k.find('=') != std::string::npos || k.front() == '[' || k.front() == ';')
        return false;

    // Quote a value that reading would otherwise change.
    const bool needsQuotes =
        !value.empty() && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
                           value.back() == '\t' || IsQuoted(value));
    const std::string newLine = k + "=" + (needsQuotes ? "\"" + value + "\"" : value);

    const auto target = WriteTarget(file);
    if (!target) return false;
    const FolderLock lock(DirName(*target));
    const auto bytes = ReadBytes(*target);
    if (!bytes) return false; // what cannot be read must not be replaced by a copy without it
    Lines parsed = SplitLines(*bytes);
    std::vector<Line>& lines = parsed.lines;
    // New lines take the file's own line end, that of its first line.
    const std::string eol = !lines.empty() && lines.front().end == "\r\n" ? "\r\n" : "\n";

    bool inSection = false;
    bool sectionSeen = false;
    std::size_t insertAt = 0; // after the last key line of the first matching section
    bool replaced = false;
    for (std::size_t i = 0; i < lines.size() && !replaced; ++i) {
        if (auto sec = SectionOf(lines[i].text)) {
            inSection = SameName(*sec, s);
            if (inSection && !sectionSeen) {
                sectionSeen = true;
                insertAt = i + 1;
            }
            continue;
        }
        if (!inSection) continue;
        if (auto key2 = KeyOf(lines[i].text)) {
            if (SameName(*key2, k)) {
                lines[i].text = newLine; // its line end stays
                replaced = true;
            } else if (insertAt <= i) {
                insertAt = i + 1;
            }
        }
    }
    if (!replaced) {
        std::vector<Line> added;
        if (!sectionSeen) {
            insertAt = lines.size();
            if (!lines.empty() && !TrimBlanks(lines.back().text).empty())
                added.push_back({"", eol});
            added.push_back({"[" + s + "]", eol});
        }
        added.push_back({newLine, eol});
        // A last line without a line end gets one before anything follows it.
        if (insertAt == lines.size() && !lines.empty() && !lines.back().end.ends_with('\n'))
            lines.back().end = lines.back().end == "\r" ? "\r\n" : eol;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), added.begin(),
                     added.end());
    }
    std::string content(parsed.signature ? kSignature : std::string_view());
    for (const auto& line : lines)
        content += line.text + line.end;
    return ReplaceFile(*target, content);
}

} // namespace culvane::profile
