// Save records in the user's state folder, stored whole or not at all and locked while in use.
#include "base/SaveRecords.h"

#include "base/FileDescriptor.h"
#include "base/FileUtil.h"
#include "base/SystemCalls.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace culvane {

namespace {

// Keeps each record in a small file whose flock tells a running save from an abandoned one. Store
// writes a locked file under a ".save-" name and renames it to its "save-….journal" name, while
// Note and Remove act on the descriptor and name Store left behind. At a start,
// ForEachAbandonedRecord takes the files whose lock is free, deletes half-stored ones and hands
// the others' text to its caller. RecordLine and RecordValue write and read that text.
constexpr std::string_view kPrefix = "save-";
constexpr std::string_view kSuffix = ".journal";
constexpr std::string_view kNewPrefix = ".save-";

// Zero-padded to 16 digits, so 255 gives "00000000000000ff"; hex has room for these and the final
// NUL.
std::string RandomHex() {
    static std::mt19937_64 rng{std::random_device{}()};
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(rng()));
    return hex;
}

// Makes folder and the folders above it, private to the user where it makes them.
bool MakeFolders(const std::string& folder) {
    // Recurses upwards until a folder exists, then creates the missing ones on the way back.
    // EEXIST counts as success because another process may make the folder between stat and mkdir.
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (folder.empty() || folder == "/" || !MakeFolders(DirName(folder))) return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace

std::string SaveRecordFolder() {
    // A relative XDG_STATE_HOME is ignored and HOME is tried instead.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return std::string(state) + "/culvane";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/state/culvane";
    return {};
}

SaveRecord::~SaveRecord() = default;

bool SaveRecord::Store(const std::string& text) {
    const std::string folder = name_.empty() ? SaveRecordFolder() : DirName(name_);
    if (folder.empty() || !MakeFolders(folder)) return false;
    std::string hex, fresh;
    FileDescriptor fd;
    // Locked before it has its real name: no start sees it free while this process keeps it. A
    // start that took it for a leftover in the moment before the lock has removed it: then it
    // is made again.
    for (int attempt = 0;; ++attempt) {
        // Each try takes a new name, and O_EXCL keeps it from opening a file that is there
        // already.
        hex = RandomHex();
        fresh = folder + "/" + std::string(kNewPrefix) + hex + ".new";
        fd = FileDescriptor(
            sys::Open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        struct stat st {};
        if (fd.Get() < 0 || ::flock(fd.Get(), LOCK_EX) != 0 || ::fstat(fd.Get(), &st) != 0)
            return false;
        // A link count of 0 means the file was unlinked before the lock was taken, so a rename
        // from its name would fail.
        if (st.st_nlink > 0) break;
        if (attempt == 10) return false;
    }
    // A first Store reuses the temporary file's hex digits; later ones keep name_, so the rename
    // replaces the earlier version.
    const std::string name =
        name_.empty() ? folder + "/" + std::string(kPrefix) + hex + std::string(kSuffix) : name_;
    if (!WriteFully(fd.Get(), text.data(), text.size()) || sys::Fsync(fd.Get()) != 0 ||
        sys::Rename(fresh.c_str(), name.c_str()) != 0) {
        // name_ and fd_ are still unchanged here, so an earlier version stays in place and locked.
        sys::Unlink(fresh.c_str());
        return false;
    }
    FsyncFolder(folder);
    // The lock belongs to the open file, not its name, so it survives the rename. fd_ gives up the
    // old version only now, when name_ already leads to the new locked one.
    fd_ = std::move(fd);
    name_ = name;
    return true;
}

// Does nothing before a successful Store. The bytes go into the current version only: a later
// Store writes a new file from its text alone, without them.
void SaveRecord::Note(std::uint64_t offset, std::string_view bytes) {
    if (fd_.Get() < 0) return;
    [[maybe_unused]] const auto n =
        ::pwrite(fd_.Get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
}

void SaveRecord::Remove() {
    if (fd_.Get() < 0) return;
    // Unlinked while still locked, so no other start can take the record for an abandoned one.
    // With name_ cleared, the next Store begins a new record.
    sys::Unlink(name_.c_str());
    fd_.Close();
    name_.clear();
}

void ForEachAbandonedRecord(const std::function<bool(const std::string& text)>& handle) {
    const std::string folder = SaveRecordFolder();
    if (folder.empty()) return;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    // Names are collected first, so the unlinks below don't change the folder while it is being
    // read.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& entry : names) {
        const std::string path = folder + "/" + entry;
        const bool record = entry.starts_with(kPrefix) && entry.ends_with(kSuffix);
        if (!record && !entry.starts_with(kNewPrefix)) continue;
        FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {
        }, named{};
        // LOCK_NB skips a record whose save is still running instead of waiting for it. The lock
        // is held while handle runs, so a second program starting meanwhile skips this record.
        if (fd.Get() < 0 || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 ||
            ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        // A version renamed over this one meanwhile is the record now.
        if (::lstat(path.c_str(), &named) != 0 || named.st_ino != st.st_ino) continue;
        if (!record) {
            ::unlink(path.c_str());
            continue;
        }
        std::string text(static_cast<std::size_t>(st.st_size), '\0');
        if (!ReadFullyAt(fd.Get(), text.data(), text.size(), 0)) continue;
        // When handle returns false, the file stays for a later start.
        if (handle(text)) ::unlink(path.c_str());
    }
}

// Escapes '%' as "%25" and a newline as "%0A", so "a%b" is stored as "a%25b". The key is written
// as it is and must hold no newline.
std::string RecordLine(std::string_view key, std::string_view value) {
    std::string line(key);
    line += ' ';
    for (const char c : value) {
        if (c == '%' || c == '\n') {
            char esc[4];
            std::snprintf(esc, sizeof esc, "%%%02X", static_cast<unsigned char>(c));
            line += esc;
        } else {
            line += c;
        }
    }
    return line + '\n';
}

// Leaves value untouched when the key isn't found; a line with nothing after the space gives an
// empty value and true.
bool RecordValue(const std::string& text, std::string_view key, std::string& value) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + at, end - at);
        at = end + 1;
        // The space must follow the key directly, so key "a" doesn't match a line starting with
        // "ab ".
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ' ')
            continue;
        value.clear();
        for (std::size_t i = key.size() + 1; i < line.size(); ++i) {
            // Decodes only when two characters follow the '%'; a cut-off "%0" at the line's end is
            // kept as it stands.
            if (line[i] == '%' && i + 2 < line.size()) {
                value += static_cast<char>(
                    std::strtol(std::string(line.substr(i + 1, 2)).c_str(), nullptr, 16));
                i += 2;
            } else {
                value += line[i];
            }
        }
        return true;
    }
    return false;
}

} // namespace culvane
