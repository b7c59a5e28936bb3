// Small file-system helpers shared by the text files and the settings file: path parts,
// complete reads and writes, and replacing a file atomically.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace culvane {

// The folder part of a path ("." when it has none, "/" for a name in the root).
std::string DirName(const std::string& path);
// The last part of a path.
std::string BaseName(const std::string& path);

// Whether an existing file must not be written: it has no write bit at all (refused also for
// the superuser, as a read-only file is) or the caller may not write it.
bool RefusesWriting(const std::string& path, const struct stat& st);

// Writes all of data, going on after short writes and EINTR; false when a call fails or takes
// no byte.
bool WriteFully(int fd, const void* data, std::size_t size);

// Reads exactly size bytes at offset, by position (the descriptor's offset is not used);
// false when a read fails or the file ends before them.
bool ReadFullyAt(int fd, void* data, std::size_t size, std::uint64_t offset);

// The same two as the user sees their failures: WriteOrThrow raises EWriteError "Stream write
// error", ReadAtOrThrow raises EReadError "Stream read error" (a file that ends before the
// bytes shrank while it was read).
void WriteOrThrow(int fd, std::string_view bytes);
void ReadAtOrThrow(int fd, void* data, std::size_t size, std::uint64_t offset);

// Copies the first size bytes of the file open at from, read by position, to to (written at
// its offset), in pieces; step, when given, is told the bytes done after each piece and may
// raise to stop the copy. Raises EReadError when from fails or ends first, EWriteError when
// to takes no more.
void CopyFileBytes(int from, int to, std::uint64_t size,
                   const std::function<void(std::uint64_t done)>& step = {});

// Reads up to size bytes (through sys::Read); fewer only at the end of the input.
// Raises EReadError "Stream read error" when a read fails.
std::size_t ReadUpTo(int fd, char* data, std::size_t size);

// Where an atomic replacement failed, with the system's error number.
struct ReplaceFailure {
    enum Step { Create, Write, Rename } step;
    int error;
};

// Puts a new file in place of target (or creates it): write(fd) fills a temporary file beside
// it, which is fsynced and renamed over target; then the folder is fsynced. The temporary file
// is unnamed while it is written where the file system allows, and given its name beside
// target only once it is complete and on disk; elsewhere it has the name from the start. Either
// way the name is recorded (SaveRecord) before it exists, so the next start removes what a
// stopped run left. The temporary file is made with no access for others and gets existing's group
// and permission bits (when existing is given) before write runs, or the bits the umask leaves once
// write is done. Its name fits the folder's name limit whatever target's name is. On any failure,
// an exception from write included, the temporary file is removed and target is untouched; a Create
// failure with EACCES or EPERM means the folder takes no new file. beforeRename, when given, runs
// once the new file is complete and on disk, just before the rename: what it raises is passed on,
// with the temporary file removed and target untouched.
std::optional<ReplaceFailure> ReplaceFileAtomically(const std::string& target,
                                                    const struct stat* existing,
                                                    const std::function<bool(int fd)>& write,
                                                    const std::function<void()>& beforeRename = {});

// Puts the file open at fd in place of target (or creates it) under a name of its own: for a
// file complete already, such as an unnamed one that holds a finished output. It gets the
// rights ReplaceFileAtomically would give, is fsynced, linked beside target and renamed over
// it, as there. The file must be on target's file system and may have no name yet; a Create
// failure (EXDEV, or a system without /proc) means it cannot be linked there and must be
// copied instead. fd must not be target itself.
std::optional<ReplaceFailure> LinkIntoPlace(int fd, const std::string& target,
                                            const struct stat* existing,
                                            const std::function<void()>& beforeRename = {});

// Makes an entry beside target with make(name), trying new names while one exists already.
// The name is "." + target's name + "." + 16 hex digits + ".tmp", with target's name cut
// (never inside a UTF-8 character) where the whole would pass the folder's name limit. Gives
// what make gave, or -1 (errno set) when it failed otherwise.
int MakeBeside(const std::string& target, std::string& name,
               const std::function<int(const std::string& name)>& make);

// Makes the names in folder durable (fsyncs it); a failure is let pass, as nothing that is not
// already safe depends on it.
void FsyncFolder(const std::string& folder);

// Whether path's last part has the form of the temporary names beside a target: "." + a name +
// "." + 16 hex digits + ".tmp".
bool IsTemporaryName(const std::string& path);
// Removes what a stopped run left at path: only a regular file of the user's whose name has the
// temporary form.
void RemoveLeftTemporary(const std::string& path);

// Removes the temporary files of replacements still under way in this process. Safe to call
// from a signal handler, for signals that end the process: the run leaves no temporary file.
void RemoveUnfinishedTemporaryFiles() noexcept;

} // namespace culvane
