// Staging an output in an unnamed file, moving to the next place when one fills up.
#include "textfile/StagingFile.h"

#include "base/Exceptions.h"
#include "base/FileUtil.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace culvane {

namespace {

// An unnamed file in folder, readable by its owner only; -1 when the folder takes none. A file
// system without unnamed files gets a named one, removed at once.
int OpenUnnamedIn(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string name = folder + "/.culvane-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.c_str());
    return named;
}

} // namespace

std::vector<std::string> StagingFile::PlacesFor(const std::string& target) {
    std::vector<std::string> places;
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) places.emplace_back(tmp);
    places.push_back(DirName(target));
    places.emplace_back("/tmp");
    return places;
}

StagingFile::StagingFile(std::vector<std::string> places) : places_(std::move(places)) {
    if (!OpenNext()) throw EWriteError();
}

StagingFile::~StagingFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool StagingFile::OpenNext() {
    while (next_ < places_.size()) {
        const int fd = OpenUnnamedIn(places_[next_++]);
        if (fd >= 0) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = fd;
            return true;
        }
    }
    return false;
}

void StagingFile::Write(std::string_view bytes) {
    while (!WriteFully(fd_, bytes.data(), bytes.size())) {
        // What this place holds goes on to the next one; a place that cannot take it all is
        // passed over too. The old file is read while the new one is filled.
        const int full = fd_;
        fd_ = -1;
        bool moved = false;
        while (!moved && OpenNext()) {
            moved = true;
            char buf[1 << 16];
            for (std::uint64_t at = 0; moved && at < size_;) {
                const ssize_t n = ::pread(full, buf, sizeof buf, static_cast<off_t>(at));
                if (n < 0 && errno == EINTR) continue;
                moved = n > 0 && WriteFully(fd_, buf, static_cast<std::size_t>(n));
                at += n > 0 ? static_cast<std::uint64_t>(n) : 0;
            }
        }
        ::close(full);
        if (!moved) throw EWriteError();
        // The bytes that failed may have reached the full place in part: all go to the new one.
    }
    size_ += bytes.size();
}

int StagingFile::Rewound() {
    if (::lseek(fd_, 0, SEEK_SET) != 0) throw EWriteError();
    return fd_;
}

} // namespace culvane
