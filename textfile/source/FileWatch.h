// FileWatch: tells when a file named by a path may have changed (written, grown, truncated,
// replaced at its path, removed), so that whoever follows the file looks at it again. What
// changed is the looker's to find out (it compares the path's and its open descriptor's status
// with what it shows); a watch only says when to look, and it never reads the file.
//
// inotify watches the file and its folder (for a new file created or renamed to the path).
// Where the file system sends no notices (network, cluster and user-space file systems, whose
// other machines' writes raise none) or inotify cannot be had, the looker looks every
// kPollInterval instead; where it does send them, a look every kSafetyInterval as well covers
// a notice lost to a full event queue. Either way waiting costs no processor time between looks.
#pragma once

#include "base/FileDescriptor.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace culvane {

class FileWatch {
public:
    // How often to look when the file system sends no notices: a line written is seen within
    // this (plus the time to read it).
    static constexpr std::chrono::milliseconds kPollInterval{100};
    // How often to look as well when it does.
    static constexpr std::chrono::milliseconds kSafetyInterval{1000};

    enum class Notices {
        IfSent, // inotify, where the file system sends notices
        None,   // look every kPollInterval (as on a file system that sends none)
    };

    // Watches the file at path. Never raises: a path that names no file yet is watched for its
    // creation, and what cannot be watched is looked at every kPollInterval.
    explicit FileWatch(std::string path, Notices notices = Notices::IfSent);
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // A descriptor that becomes readable when the file may have changed (for an event loop),
    // then Drain; -1 when there are no notices and the looker polls.
    int Fd() const { return inotify_.Get(); }
    // Whether notices come (Fd() is not -1).
    bool Notifies() const { return inotify_.Get() >= 0; }
    // How long to wait at most before looking again: kSafetyInterval with notices, else
    // kPollInterval.
    std::chrono::milliseconds LookInterval() const;

    // Takes the notices that have come, without waiting; gives whether one may concern the file
    // (events about other names in its folder do not).
    bool Drain();
    // After the path was found to name a new file (or none): watches what it names now.
    void Rewatch();
    // Waits until the file may have changed or LookInterval() has passed, and gives true then:
    // the caller looks. Gives false at once when stopFd (when not -1) is or becomes readable, or
    // when outputFd (when not -1), a pipe the caller writes to, has lost its reader.
    bool Wait(int stopFd = -1, int outputFd = -1);

private:
    void WatchFile();

    std::string path_;
    std::string name_; // the path's last part, as the folder's events name it
    FileDescriptor inotify_;
    int fileWatch_ = -1;
};

// What a followed file's path names now, against the file held open (open: its status).
enum class PathNames {
    TheOpenFile,
    AnotherFile, // another plain file: the followed one was renamed away or removed, and a new
                 // one took its name (a rotation)
    Folder,
    Special, // a FIFO, a device or a socket
    Nothing, // no file (or none the user may look at)
};
PathNames WhatPathNames(const std::string& path, const struct stat& open);

// What became of a followed file, open at fd from path and read up to offset, when its follower
// looks (the stat comparison behind every rotation a follower notices).
enum class FollowedChange {
    None,      // the same file, holding at least what was read
    Truncated, // the open file is now shorter than what was read: cut in place, as a
               // copy-and-truncate rotation does (its identity unchanged)
    Replaced,  // the path names another regular file: the followed one was renamed away or
               // removed and a new one took its name
    Gone,      // the path names no regular file (removed, a folder or a FIFO in its place)
};
FollowedChange ChangeOfFollowed(const std::string& path, int fd, std::uint64_t offset);

} // namespace culvane
