// Notices of changes to a followed file (FileWatch).
#include "textfile/source/FileWatch.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace culvane {

namespace {

// File systems on which a write made elsewhere (another machine, another kernel, a user-space
// server) raises no inotify event here: changes there are found by looking.
bool SendsNoNotices(const std::string& folder) {
    struct statfs fs {};
    if (statfs(folder.c_str(), &fs) != 0) return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x65735546UL: // FUSE
    case 0x00C36400UL: // Ceph
    case 0x01021997UL: // 9P
    case 0x5346414FUL: // AFS
    case 0x01161970UL: // GFS2
    case 0x7461636FUL: // OCFS2
    case 0x0BD00BD0UL: // Lustre
    case 0x47504653UL: // GPFS
    case 0x19830326UL: // BeeGFS
        return true;
    default:
        return false;
    }
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

constexpr std::uint32_t kFileEvents =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;

} // namespace

FileWatch::FileWatch(std::string path, Notices notices) : path_(std::move(path)) {
    const auto slash = path_.find_last_of('/');
    name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    const std::string folder = FolderOf(path_);
    if (notices == Notices::None || SendsNoNotices(folder)) return;
    inotify_ = FileDescriptor(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (inotify_.Get() < 0) return; // no instance to be had (a per-user limit): look instead
    if (inotify_add_watch(inotify_.Get(), folder.c_str(), kFolderEvents | IN_ONLYDIR) < 0) {
        inotify_.Close();
        return;
    }
    WatchFile();
}

void FileWatch::WatchFile() {
    // The watch follows the file, not the name: after a rotation it watches the renamed file
    // until Rewatch. A path that names no file now is seen created through the folder's watch.
    fileWatch_ = inotify_add_watch(inotify_.Get(), path_.c_str(), kFileEvents);
}

std::chrono::milliseconds FileWatch::LookInterval() const {
    return Notifies() ? kSafetyInterval : kPollInterval;
}

bool FileWatch::Drain() {
    if (!Notifies()) return false;
    bool concerns = false;
    alignas(inotify_event) std::array<char, 16384> buffer;
    for (;;) {
        const ssize_t n = read(inotify_.Get(), buffer.data(), buffer.size());
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break; // EAGAIN: all taken
        }
        for (ssize_t at = 0; at < n;) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + at, sizeof event);
            const char* name = buffer.data() + at + sizeof event;
            if (event.mask & IN_Q_OVERFLOW)
                concerns = true; // events were lost: any may have been the file's
            else if (event.wd == fileWatch_)
                concerns = true;
            else if (event.len > 0 && name_ == name)
                concerns = true;
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    return concerns;
}

void FileWatch::Rewatch() {
    if (!Notifies()) return;
    if (fileWatch_ >= 0) inotify_rm_watch(inotify_.Get(), fileWatch_);
    fileWatch_ = -1;
    WatchFile();
}

bool FileWatch::Wait(int stopFd, int outputFd) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + LookInterval();
    for (;;) {
        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        if (stopFd >= 0) fds[count++] = {stopFd, POLLIN, 0};
        // Asked for nothing: a pipe's write end tells POLLERR once its last reader has gone
        // (a terminal or a file never does).
        if (outputFd >= 0) fds[count++] = {outputFd, 0, 0};
        if (Notifies()) fds[count++] = {inotify_.Get(), POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return true;
        const int ready = poll(fds.data(), count, static_cast<int>(left));
        if (ready < 0) {
            if (errno == EINTR) {
                // A signal (an ending one, say) may have made stopFd readable: look at once.
                continue;
            }
            return true;
        }
        if (ready == 0) return true;
        if (stopFd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return false;
        if (outputFd >= 0 && (fds[stopFd >= 0 ? 1 : 0].revents & POLLERR)) return false;
        // Events about other names in the folder (a busy log folder) do not end the wait.
        if (Drain()) return true;
    }
}

PathNames WhatPathNames(const std::string& path, const struct stat& open) {
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) return PathNames::Nothing;
    if (S_ISDIR(named.st_mode)) return PathNames::Folder;
    if (!S_ISREG(named.st_mode)) return PathNames::Special;
    if (named.st_dev != open.st_dev || named.st_ino != open.st_ino) return PathNames::AnotherFile;
    return PathNames::TheOpenFile;
}

FollowedChange ChangeOfFollowed(const std::string& path, int fd, std::uint64_t offset) {
    struct stat open {};
    // An open descriptor that cannot be looked at is taken as the file gone from its name: its
    // follower keeps what it has and waits for a file at the path.
    if (::fstat(fd, &open) != 0) return FollowedChange::Gone;
    if (static_cast<std::uint64_t>(open.st_size) < offset) return FollowedChange::Truncated;
    switch (WhatPathNames(path, open)) {
    case PathNames::TheOpenFile:
        return FollowedChange::None;
    case PathNames::AnotherFile:
        return FollowedChange::Replaced;
    default:
        return FollowedChange::Gone;
    }
}

} // namespace culvane
