// The save's policy and its ways of writing a file safely.
#include "textfile/save/Save.h"

#include "base/EndingSignals.h"
#include "base/Exceptions.h"
#include "base/FileDescriptor.h"
#include "base/FileUtil.h"
#include "base/SystemCalls.h"
#include "textfile/format/FileErrors.h"
#include "textfile/save/SaveJournal.h"
#include "textfile/save/StagingFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace culvane {

namespace {

// How often a replacement being written is handed to the disk.
constexpr std::uint64_t kWriteBackBytes = std::uint64_t(16) << 20;

} // namespace

void OverwriteInPlace(int fd, std::uint64_t size, const std::function<void(int fd)>& write,
                      const std::function<bool()>& makeRoom) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw EWriteError();
    for (;;) {
        {
            // Once the reservation has lengthened the file or its first old byte has changed,
            // the file is neither the old text nor the new one until the last new byte is
            // written: a signal that would end the process waits until then.
            const EndingSignalsHeld held;
            const int error = size > 0 ? sys::Allocate(fd, static_cast<long>(size)) : 0;
            if (error == 0) {
                write(fd);
                if (sys::Truncate(fd, static_cast<long>(size)) != 0) throw EWriteError();
                if (sys::Fsync(fd) != 0) throw EWriteError();
                return;
            }
            // A reservation that failed part way may have lengthened the file.
            [[maybe_unused]] const int ignored = ::ftruncate(fd, st.st_size);
            if (!makeRoom || (error != ENOSPC && error != EDQUOT)) throw EWriteError();
        }
        if (!makeRoom()) throw EWriteError();
    }
}

bool SaveAtomically(const std::string& shownPath, const std::string& target,
                    const struct stat* existing, const std::function<void(int fd)>& write,
                    const std::function<void()>& beforeRename) {
    const auto failure = ReplaceFileAtomically(
        target, existing,
        [&](int fd) {
            write(fd);
            return true;
        },
        beforeRename);
    if (!failure) return true;
    if (existing && failure->step == ReplaceFailure::Create &&
        (failure->error == EACCES || failure->error == EPERM))
        return false;
    ThrowReplaceFailure(shownPath, *failure);
}

namespace {

// Refuses the link at linkPath (EACCES) where the system's protected-symlinks rule would: in a
// sticky folder that everyone may write, a link owned neither by the folder's owner nor by the
// user may have been planted by another user.
void RefusePlantedLink(const std::string& shownPath, const std::string& linkPath,
                       const struct stat& link) {
    struct stat folder {};
    if (::stat(DirName(linkPath).c_str(), &folder) != 0) ThrowCreate(shownPath, errno);
    if ((folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) && link.st_uid != folder.st_uid &&
        link.st_uid != ::geteuid())
        ThrowCreate(shownPath, EACCES);
}

// Where the link at linkPath leads, relative targets taken from the link's folder.
std::string LinkTarget(const std::string& shownPath, const std::string& linkPath,
                       const struct stat& link) {
    std::string target(static_cast<std::size_t>(link.st_size > 0 ? link.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(linkPath.c_str(), target.data(), target.size());
    if (n < 0) ThrowCreate(shownPath, errno);
    if (static_cast<std::size_t>(n) >= target.size()) ThrowCreate(shownPath, ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(n));
    return target.front() == '/' ? target : DirName(linkPath) + "/" + target;
}

// Applies the rule above to every link among the folders on the way to folder, and to the
// links those lead through. A part that does not exist ends the walk: the save itself then
// reports what is missing.
void RefusePlantedFolderLinks(const std::string& shownPath, const std::string& folder, int depth) {
    if (depth > 40) ThrowCreate(shownPath, ELOOP);
    std::string prefix = folder.starts_with("/") ? "/" : "";
    for (std::size_t at = 0; at <= folder.size();) {
        const std::size_t slash = std::min(folder.find('/', at), folder.size());
        const std::string part = folder.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".") continue;
        prefix += (prefix.empty() || prefix.back() == '/' ? "" : "/") + part;
        if (part == "..") continue;
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0) return;
        if (!S_ISLNK(st.st_mode)) continue;
        RefusePlantedLink(shownPath, prefix, st);
        RefusePlantedFolderLinks(shownPath, LinkTarget(shownPath, prefix, st), depth + 1);
    }
}

} // namespace

SaveTarget ResolveSaveTarget(const std::string& path) {
    SaveTarget t;
    t.name = path;
    for (int links = 0;; ++links) {
        RefusePlantedFolderLinks(path, DirName(t.name), links);
        if (::lstat(t.name.c_str(), &t.st) != 0) {
            if (errno != ENOENT) ThrowCreate(path, errno);
            return t;
        }
        if (!S_ISLNK(t.st.st_mode)) {
            t.exists = true;
            return t;
        }
        if (links == 40) ThrowCreate(path, ELOOP);
        RefusePlantedLink(path, t.name, t.st);
        t.name = LinkTarget(path, t.name, t.st);
        t.throughLink = true;
    }
}

void SaveByTheRules(const std::string& path, const SaveWays& ways) {
    if (path.empty()) ThrowCreate(path, ENOENT);
    // A symbolic link is followed to the file it names; the link itself stays.
    const SaveTarget target = ResolveSaveTarget(path);
    const struct stat& st = target.st;
    if (!target.exists) {
        // A new file, also the missing target of a link, is built under a temporary name and
        // renamed into place: never written under its own name.
        ways.replace(target.name, nullptr);
        return;
    }
    if (S_ISDIR(st.st_mode)) ThrowCreate(path, EISDIR);
    if (RefusesWriting(target.name, st)) ThrowCreate(path, EACCES);
    if (!S_ISREG(st.st_mode)) {
        ways.device(target.name);
        return;
    }
    // A plain file of ours is built beside and renamed into place. Several hard links or
    // another owner keep their identity only when written in place, as does a file in a folder
    // that takes no new file.
    const bool replaceable = st.st_nlink == 1 && st.st_uid == ::geteuid();
    if (replaceable && ways.replace(target.name, &st)) return;
    ways.overwrite(target.name);
}

void WriteToDevice(const std::string& shownPath, const std::string& target,
                   const std::function<void(int fd)>& write) {
    FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) ThrowCreate(shownPath, errno);
    write(fd.Get());
    if (fd.Close() != 0) throw EWriteError();
}

StreamWrite WriteToDescriptor(int fd) {
    return [fd](std::string_view bytes) { WriteOrThrow(fd, bytes); };
}

namespace {

// Builds the output beside target and renames it into place. False, with nothing changed, when
// the folder takes no new file but an existing target may still be written in place.
bool ProduceAtomically(const std::string& shownPath, const std::string& target,
                       const struct stat* existing,
                       const std::function<void(const StreamWrite&)>& produce,
                       const std::function<void()>& commit) {
    const auto write = [&](int fd) {
        // Start the disk writing of what has been written so far every few megabytes, so that
        // the fsync at the end finds little left to do and the disk works while the input is
        // still being read and filtered.
        const StreamWrite write = WriteToDescriptor(fd);
        std::uint64_t written = 0, started = 0;
        produce([&](std::string_view bytes) {
            write(bytes);
            written += bytes.size();
            if (written - started >= kWriteBackBytes) {
                ::sync_file_range(fd, static_cast<off_t>(started),
                                  static_cast<off_t>(written - started), SYNC_FILE_RANGE_WRITE);
                started = written;
            }
        });
    };
    return SaveAtomically(shownPath, target, existing, write, commit);
}

} // namespace

void SaveInPlace(const std::string& shownPath, const std::string& name,
                 const std::function<void(const StreamWrite&)>& produce,
                 const std::function<void()>& commit) {
    // Linkable: the journal gives the complete copy a name, for the next start to find.
    StagingFile staged(StagingFile::PlacesFor(name), true);
    std::uint32_t checksum = 0;
    produce([&](std::string_view bytes) {
        staged.Write(bytes);
        checksum = ContinueChecksum(checksum, bytes);
    });
    const std::uint64_t size = staged.Size();
    if (commit) commit();
    FileDescriptor fd(sys::Open(name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) ThrowCreate(shownPath, errno);
    InPlaceJournal journal(name, fd.Get(), staged, checksum);
    // A copy staged on the target's own file system takes the room the target needs to grow:
    // when that room is short, the copy moves to another place and the target tries again.
    const auto makeRoom = [&] {
        struct stat target {};
        if (::fstat(fd.Get(), &target) != 0 || !staged.MoveOffDevice(target.st_dev)) return false;
        journal.Moved(fd.Get());
        return true;
    };
    // A failure before the first old byte changes leaves the target as it was: the entry goes.
    // One after it leaves the entry, and the next start finishes the write.
    bool begun = false;
    try {
        OverwriteInPlace(
            fd.Get(), size,
            [&](int out) {
                begun = true;
                const int from = staged.Rewound();
                std::vector<char> buf(std::size_t(1) << 20);
                for (;;) {
                    journal.Beat();
                    const std::size_t n = ReadUpTo(from, buf.data(), buf.size());
                    if (n == 0) break;
                    WriteOrThrow(out, std::string_view(buf.data(), n));
                }
            },
            makeRoom);
    } catch (...) {
        if (!begun) journal.Finished();
        throw;
    }
    if (fd.Close() != 0) throw EWriteError();
    journal.Finished();
}

void SaveStreamToFile(const std::string& path,
                      const std::function<void(const StreamWrite&)>& produce,
                      const std::function<void()>& commit) {
    SaveByTheRules(
        path, {.replace =
                   [&](const std::string& target, const struct stat* existing) {
                       return ProduceAtomically(path, target, existing, produce, commit);
                   },
               .overwrite =
                   [&](const std::string& target) { SaveInPlace(path, target, produce, commit); },
               .device =
                   [&](const std::string& target) {
                       WriteToDevice(path, target, [&](int fd) { produce(WriteToDescriptor(fd)); });
                   }});
}

} // namespace culvane
