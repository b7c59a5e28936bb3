// Path parts, complete reads and writes, and atomic replacement.
#include "base/FileUtil.h"

#include "base/Exceptions.h"
#include "base/FileDescriptor.h"
#include "base/SaveRecords.h"
#include "base/SystemCalls.h"
#include "base/Utf.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>
#include <vector>

namespace culvane {

namespace sys {

long PlainWrite(int fd, const void* data, unsigned long size) {
    return ::write(fd, data, size);
}
int PlainFsync(int fd) {
    return ::fsync(fd);
}
long PlainRead(int fd, void* data, unsigned long size) {
    return ::read(fd, data, size);
}
int PlainOpen(const char* path, int flags, unsigned mode) {
    return ::open(path, flags, static_cast<mode_t>(mode));
}
int PlainTruncate(int fd, long length) {
    return ::ftruncate(fd, static_cast<off_t>(length));
}
int PlainRename(const char* from, const char* to) {
    return ::rename(from, to);
}
int PlainUnlink(const char* path) {
    return ::unlink(path);
}
int PlainLink(const char* from, const char* to) {
    return ::linkat(AT_FDCWD, from, AT_FDCWD, to, AT_SYMLINK_FOLLOW);
}
std::thread PlainStartThread(std::function<void()> body) {
    return std::thread(std::move(body));
}

// Reserves the first length bytes of the file. Where the file system cannot allocate ahead,
// zeros written past the old end take the room; the old bytes already hold their own blocks.
int PlainAllocate(int fd, long length) {
    int r;
    while ((r = ::fallocate(fd, 0, 0, length)) != 0 && errno == EINTR) {
    }
    if (r == 0) return 0;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    static const char zeros[65536] = {};
    for (off_t at = st.st_size; at < length;) {
        const auto n = ::pwrite(
            fd, zeros, static_cast<std::size_t>(std::min<off_t>(sizeof zeros, length - at)), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        at += n;
    }
    return 0;
}

} // namespace sys

std::string DirName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool RefusesWriting(const std::string& path, const struct stat& st) {
    return (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
}

std::size_t ReadUpTo(int fd, char* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const long n = sys::Read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EReadError();
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

bool WriteFully(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const std::size_t chunk = size < (std::size_t(1) << 30) ? size : (std::size_t(1) << 30);
        const long n = sys::Write(fd, p, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadFullyAt(int fd, void* data, std::size_t size, std::uint64_t offset) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

void WriteOrThrow(int fd, std::string_view bytes) {
    if (!WriteFully(fd, bytes.data(), bytes.size())) throw EWriteError();
}

void ReadAtOrThrow(int fd, void* data, std::size_t size, std::uint64_t offset) {
    if (!ReadFullyAt(fd, data, size, offset)) throw EReadError();
}

void CopyFileBytes(int from, int to, std::uint64_t size,
                   const std::function<void(std::uint64_t done)>& step) {
    constexpr std::uint64_t kPiece = std::uint64_t(1) << 20;
    std::vector<char> buffer(
        static_cast<std::size_t>(std::min(kPiece, std::max<std::uint64_t>(size, 1))));
    for (std::uint64_t at = 0; at < size;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
        ReadAtOrThrow(from, buffer.data(), n, at);
        WriteOrThrow(to, std::string_view(buffer.data(), n));
        at += n;
        if (step) step(at);
    }
}

namespace {
// The longest name the folder takes, 255 where the system does not say.
std::size_t NameLimit(const std::string& folder) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

// The permission bits the umask leaves of 0666, without changing the umask for other threads
// where the system reports it.
mode_t NewFileMode() {
    mode_t mask = 022;
    bool known = false;
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned value = 0;
        while (!known && std::fgets(line, sizeof line, status))
            known = std::sscanf(line, "Umask: %o", &value) == 1;
        std::fclose(status);
        if (known) mask = static_cast<mode_t>(value);
    }
    if (!known) {
        mask = ::umask(022);
        ::umask(mask);
    }
    return 0666 & ~mask;
}

} // namespace

void FsyncFolder(const std::string& folder) {
    const FileDescriptor dir(sys::Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0) sys::Fsync(dir.Get());
}

int MakeBeside(const std::string& target, std::string& name,
               const std::function<int(const std::string& name)>& make) {
    static std::mt19937_64 rng{std::random_device{}()};
    constexpr std::size_t kAdded = 22;
    const std::string folder = DirName(target);
    std::string shown = BaseName(target);
    const std::size_t limit = NameLimit(folder);
    if (shown.size() + kAdded > limit) {
        shown.resize(
            Utf8WholeEnd(std::string_view(shown).substr(0, limit > kAdded ? limit - kAdded : 0)));
    }
    const std::string prefix = folder + "/." + shown + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, "%016llx.tmp", static_cast<unsigned long long>(rng()));
        name = prefix + suffix;
        const int made = make(name);
        if (made >= 0 || errno != EEXIST) return made;
    }
    return -1;
}

namespace {

// The record of a temporary file about to get name: a stopped run's next start removes it.
std::string TemporaryRecord(const std::string& name) {
    return RecordLine("temporary", name);
}

// A new, empty file beside target that only its owner may read or write, recorded before it
// exists.
int CreateTemporaryBeside(const std::string& target, std::string& name, SaveRecord& record) {
    return MakeBeside(target, name, [&](const std::string& name) {
        record.Store(TemporaryRecord(name));
        return sys::Open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    });
}

// An unnamed file in target's folder that only its owner may read or write, which can be given
// a name once complete (through /proc); -1 with errno EOPNOTSUPP where the file system or the
// system has no such files.
int OpenUnnamedBeside(const std::string& target) {
    static const bool named = ::access("/proc/self/fd", X_OK) == 0;
    if (!named) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int fd = sys::Open(DirName(target).c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EISDIR || errno == EINVAL)) errno = EOPNOTSUPP;
    return fd;
}
} // namespace

bool IsTemporaryName(const std::string& path) {
    // "." + a name + "." + 16 hex digits + ".tmp", as MakeBeside makes them.
    const std::string name = BaseName(path);
    constexpr std::size_t kTail = 1 + 16 + 4;
    if (name.size() < 2 + kTail || name[0] != '.' || !name.ends_with(".tmp")) return false;
    const std::size_t dot = name.size() - kTail;
    if (name[dot] != '.') return false;
    return std::all_of(name.begin() + static_cast<long>(dot) + 1, name.end() - 4,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void RemoveLeftTemporary(const std::string& path) {
    struct stat st {};
    if (!IsTemporaryName(path) || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
        return;
    sys::Unlink(path.c_str());
}

namespace {

// The temporary files that replacements in this process have made and not yet renamed or
// removed, for RemoveUnfinishedTemporaryFiles. Fixed slots, so that a signal handler reads
// them without allocating: a slot's name is complete before its flag is set.
struct PendingSlot {
    std::atomic<bool> used{false};
    std::atomic<bool> named{false};
    char name[PATH_MAX];
};
PendingSlot g_pending[8];

// Lists a temporary file while it exists (when a slot is free and the name fits).
class PendingTemporary {
public:
    explicit PendingTemporary(const std::string& name) {
        if (name.size() >= PATH_MAX) return;
        for (PendingSlot& s : g_pending) {
            bool expected = false;
            if (s.used.compare_exchange_strong(expected, true)) {
                std::memcpy(s.name, name.c_str(), name.size() + 1);
                s.named.store(true);
                slot_ = &s;
                return;
            }
        }
    }
    ~PendingTemporary() {
        if (!slot_) return;
        slot_->named.store(false);
        slot_->used.store(false);
    }
    PendingTemporary(const PendingTemporary&) = delete;
    PendingTemporary& operator=(const PendingTemporary&) = delete;

private:
    PendingSlot* slot_ = nullptr;
};

} // namespace

void RemoveUnfinishedTemporaryFiles() noexcept {
    for (PendingSlot& s : g_pending)
        if (s.named.exchange(false)) ::unlink(s.name);
}

namespace {

// Gives the file open at fd the group (first, as a change of group clears the set-group-ID
// bit) and permission bits of existing, the file it is to replace; false when the bits
// cannot be given. A group that cannot be given is left: the file stays the user's own.
bool TakeRights(int fd, const struct stat& existing) {
    [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
    return ::fchmod(fd, existing.st_mode & 07777) == 0;
}

// The last steps of a replacement whose new file name is complete and on disk: beforeRename,
// then the rename over target and the folder's fsync. On failure name is removed. The record of
// name goes either way.
std::optional<ReplaceFailure> RenameIntoPlace(const std::string& name, const std::string& target,
                                              const std::function<void()>& beforeRename,
                                              SaveRecord& record) {
    if (beforeRename) {
        try {
            beforeRename();
        } catch (...) {
            sys::Unlink(name.c_str());
            record.Remove();
            throw;
        }
    }
    if (sys::Rename(name.c_str(), target.c_str()) != 0) {
        const int error = errno;
        sys::Unlink(name.c_str());
        record.Remove();
        return ReplaceFailure{ReplaceFailure::Rename, error};
    }
    // Make the rename itself durable; a failure here loses nothing that is not already safe.
    FsyncFolder(DirName(target));
    record.Remove();
    return std::nullopt;
}

} // namespace

std::optional<ReplaceFailure> ReplaceFileAtomically(const std::string& target,
                                                    const struct stat* existing,
                                                    const std::function<bool(int fd)>& write,
                                                    const std::function<void()>& beforeRename) {
    // Built unnamed where the file system allows, and given a name only once complete and on
    // disk: a run stopped while it is written leaves nothing under any name.
    if (FileDescriptor unnamed(OpenUnnamedBeside(target)); unnamed.Get() >= 0) {
        if (existing && !TakeRights(unnamed.Get(), *existing))
            return ReplaceFailure{ReplaceFailure::Write, errno};
        if (!write(unnamed.Get())) return ReplaceFailure{ReplaceFailure::Write, errno};
        return LinkIntoPlace(unnamed.Get(), target, existing, beforeRename);
    } else if (errno != EOPNOTSUPP) {
        return ReplaceFailure{ReplaceFailure::Create, errno};
    }
    SaveRecord record;
    std::string name;
    FileDescriptor fd(CreateTemporaryBeside(target, name, record));
    if (fd.Get() < 0) {
        record.Remove();
        return ReplaceFailure{ReplaceFailure::Create, errno};
    }
    // Listed until it has been renamed or removed (the end of this function either way).
    const PendingTemporary pending(name);
    const auto fail = [&](ReplaceFailure::Step step, int error) {
        fd.Close();
        sys::Unlink(name.c_str());
        record.Remove();
        return ReplaceFailure{step, error};
    };
    // The text is never readable by more users than the target allows: an existing target's
    // rights are given before any byte is written; a new file stays private until its text is
    // complete.
    if (existing && !TakeRights(fd.Get(), *existing)) return fail(ReplaceFailure::Write, errno);
    try {
        if (!write(fd.Get())) return fail(ReplaceFailure::Write, errno);
    } catch (...) {
        fail(ReplaceFailure::Write, 0);
        throw;
    }
    // A file system without modes (refusing the change) leaves a new file private, which is safe.
    if (!existing) {
        [[maybe_unused]] const int ignored = ::fchmod(fd.Get(), NewFileMode());
    }
    if (sys::Fsync(fd.Get()) != 0) return fail(ReplaceFailure::Write, errno);
    // Closed here, not at the end: a failed close is a failed write.
    if (fd.Close() != 0) return fail(ReplaceFailure::Write, errno);
    return RenameIntoPlace(name, target, beforeRename, record);
}

std::optional<ReplaceFailure> LinkIntoPlace(int fd, const std::string& target,
                                            const struct stat* existing,
                                            const std::function<void()>& beforeRename) {
    // The same rights as a replacement written out would get, given before the file has a name.
    if (existing) {
        if (!TakeRights(fd, *existing)) return ReplaceFailure{ReplaceFailure::Write, errno};
    } else {
        [[maybe_unused]] const int ignored = ::fchmod(fd, NewFileMode());
    }
    if (sys::Fsync(fd) != 0) return ReplaceFailure{ReplaceFailure::Write, errno};
    // An unnamed file is given a name through its entry in /proc (no privilege needed); the
    // name is recorded before it exists.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    SaveRecord record;
    std::string name;
    const int made = MakeBeside(target, name, [&](const std::string& name) {
        record.Store(TemporaryRecord(name));
        return sys::Link(self.c_str(), name.c_str());
    });
    if (made < 0) {
        const int error = errno;
        record.Remove();
        return ReplaceFailure{ReplaceFailure::Create, error};
    }
    const PendingTemporary pending(name);
    return RenameIntoPlace(name, target, beforeRename, record);
}

} // namespace culvane
