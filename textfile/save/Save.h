// The save's rules, one policy for every kind of save (a whole text, a stream, the pane form):
// where a save to a path goes, which way its target is written (replaced atomically, written
// over in place, made through a link, fed as a device), the two ways of writing a file that
// keep the old text whole when the save fails, and the save of an output made as it streams,
// with its last chance to call the save off (SaveStreamToFile). A kind of save gives only how
// it writes its bytes (SaveWays).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace culvane {

// Takes the next bytes of the output; raises EWriteError when they cannot be written.
using StreamWrite = std::function<void(std::string_view bytes)>;

// Where a save to path goes: path itself, or the last name of the chain of symbolic links it
// starts, which need not exist yet. Shared by every kind of save.
struct SaveTarget {
    std::string name;
    bool exists = false;
    bool throughLink = false;
    struct stat st {};
};

// Follows the links at path as the system's protected-symlinks rule allows: in a sticky folder
// that everyone may write, a link owned neither by the folder's owner nor by the user may have
// been planted by another user, and is refused with EACCES (nothing is written); this holds
// for the links among the folders on the way too. Raises
// EFCreateError "Cannot create file "<absolute path>". <reason>" when the way cannot be followed.
SaveTarget ResolveSaveTarget(const std::string& path);

// Replaces target (or creates it) with what write(fd) writes, by ReplaceFileAtomically, for a
// save to shownPath. True when done; false, with nothing changed, when the folder takes no new
// file but an existing target may still be written in place. Raises EWriteError when writing
// fails and EFCreateError when the file cannot be made; exceptions from write are passed on.
// beforeRename is ReplaceFileAtomically's.
bool SaveAtomically(const std::string& shownPath, const std::string& target,
                    const struct stat* existing, const std::function<void(int fd)>& write,
                    const std::function<void()>& beforeRename = {});

// Writes size bytes over the regular file open at fd, which keeps its identity (links, owner,
// inode). The room is reserved first (through sys::Allocate), so that a file system
// without it fails before any old byte changes, the file keeping its old size; then write(fd)
// writes the bytes from the file's start, and the file is cut to size and flushed to disk.
// When the file system is full, makeRoom (when given) may free room elsewhere on it and say
// so, and the reservation is tried again. Raises EWriteError; exceptions from write are passed
// on. The descriptor stays open. Signals that end the process wait while old bytes change.
void OverwriteInPlace(int fd, std::uint64_t size, const std::function<void(int fd)>& write,
                      const std::function<bool()>& makeRoom = {});

// How one kind of save writes its output to the target SaveByTheRules picks.
struct SaveWays {
    // Builds the output beside target and renames it over target (existing: the file it
    // replaces; nothing for a new one), by SaveAtomically: false, with nothing changed, when
    // the folder takes no new file but existing may still be written in place.
    std::function<bool(const std::string& target, const struct stat* existing)> replace;
    // Writes the output over the existing regular file target, which keeps its identity (by
    // SaveInPlace).
    std::function<void(const std::string& target)> overwrite;
    // Gives the output to the device or pipe target as it is made (by WriteToDevice): it
    // holds nothing to keep.
    std::function<void(const std::string& target)> device;
};

// Saves to path by the save's rules, the policy of SaveToFile (see there): a missing file (also
// the missing target of a symbolic link, made through the link), and an existing regular file
// of the user's with a single link, is replaced; any other regular file, and one in a folder
// that takes no new file, is written over in place; a device or a pipe is written as it is.
// Raises EFCreateError "Cannot create file "<absolute path>". <reason>" for an empty path, a
// folder, a file that must not be written and a refused link, with nothing written; what the
// ways raise is passed on.
void SaveByTheRules(const std::string& path, const SaveWays& ways);

// Writes what produce passes to its StreamWrite over the existing regular file name in place,
// which keeps its identity: only once the whole output has been staged in a copy elsewhere
// (StagingFile::PlacesFor), so the input (which may be this very file) has been read to its end
// first and a run that fails leaves the file as it was; commit runs before any old byte
// changes. The write is journaled (InPlaceJournal): a run stopped half way leaves the entry
// and the copy, and the next start finishes it. Raises EFCreateError for shownPath when name
// cannot be opened, EWriteError when writing fails (a failed close included); exceptions from
// produce and commit are passed on.
void SaveInPlace(const std::string& shownPath, const std::string& name,
                 const std::function<void(const StreamWrite&)>& produce,
                 const std::function<void()>& commit = {});

// Opens the device or pipe target and hands its descriptor to write. Raises EFCreateError for
// shownPath when it cannot be opened and EWriteError when the close fails; exceptions from
// write are passed on.
void WriteToDevice(const std::string& shownPath, const std::string& target,
                   const std::function<void(int fd)>& write);

// Writes what produce passes to its StreamWrite to path by the save's rules (SaveToFile): a
// missing file or a plain file of ours with one link is built beside it and renamed into
// place, so a run that fails leaves no file and the old one untouched; a symbolic link is
// followed. Any other regular file keeps its identity and is written in place by SaveInPlace. A
// device or a pipe gets the output as it is made. Raises EFCreateError and EWriteError as a save
// does; exceptions from produce are passed on.
//
// commit, when given, runs once the whole output is made (and, for a new file, on disk), just
// before it takes the target's place: what it raises ends the save with the target untouched
// and no file left behind, so a caller can still call off a save whose writing is done. A
// device or a pipe, which gets the output as it is made, has no such moment.
void SaveStreamToFile(const std::string& path,
                      const std::function<void(const StreamWrite&)>& produce,
                      const std::function<void()>& commit = {});

// A StreamWrite to an open descriptor (standard output); raises EWriteError.
StreamWrite WriteToDescriptor(int fd);

} // namespace culvane
