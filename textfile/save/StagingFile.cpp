// Staging an output in an unnamed file, moving to the next place when one fills up.
#include "textfile/save/StagingFile.h"

#include "base/Exceptions.h"
#include "base/FileUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace culvane {

namespace {

// An unnamed file in folder, readable by its owner only; none when the folder takes none. A
// file system without unnamed files gets a named one, removed at once. Only a linkable one may
// be given a name later (LinkIntoPlace); the named kind never can.
FileDescriptor OpenUnnamedIn(const std::string& folder, bool linkable = false) {
    FileDescriptor fd(
        ::open(folder.c_str(), O_RDWR | O_TMPFILE | (linkable ? 0 : O_EXCL) | O_CLOEXEC, 0600));
    if (fd.Get() >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string name = folder + "/.culvane-XXXXXX";
    FileDescriptor named(::mkostemp(name.data(), O_CLOEXEC));
    if (named.Get() >= 0) ::unlink(name.c_str());
    return named;
}

} // namespace

EWriteError NoRoomIn(const std::vector<std::string>& places, std::uint64_t needed) {
    std::string where;
    for (const std::string& place : places)
        where += (where.empty() ? "\"" : ", \"") + place + "\"";
    return EWriteError(
        (places.size() == 1 ? where + " has no room" : "none of " + where + " has room") +
        " for a temporary file" +
        (needed ? " of at least " + std::to_string(needed) + " bytes" : std::string()));
}

std::vector<std::string> TemporaryPlaces() {
    std::vector<std::string> places;
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) places.emplace_back(tmp);
    places.emplace_back("/tmp");
    return places;
}

std::vector<std::string> StagingFile::PlacesFor(const std::string& target) {
    std::vector<std::string> places = TemporaryPlaces();
    places.insert(places.end() - 1, DirName(target));
    return places;
}

StagingFile::StagingFile(std::vector<std::string> places, bool linkable)
    : places_(std::move(places)), linkable_(linkable) {
    while (fd_.Get() < 0 && next_ < places_.size())
        fd_ = OpenUnnamedIn(places_[next_++], linkable_);
    if (fd_.Get() < 0) throw EWriteError();
}

StagingFile::~StagingFile() = default;

bool StagingFile::MoveOn(const std::function<bool(int fd)>& suits) {
    while (next_ < places_.size()) {
        FileDescriptor fd = OpenUnnamedIn(places_[next_++], linkable_);
        if (fd.Get() < 0) continue;
        bool copied = !suits || suits(fd.Get());
        try {
            // Only the bytes written whole: a write that failed part way may have left more.
            if (copied) CopyFileBytes(fd_.Get(), fd.Get(), size_);
        } catch (const EStreamError&) {
            copied = false;
        }
        if (copied) {
            fd_ = std::move(fd);
            return true;
        }
    }
    return false;
}

void StagingFile::Write(std::string_view bytes) {
    // A place that takes no more hands what it holds on; the bytes that failed may have reached
    // it in part, so all of them go to the new place.
    for (;;) {
        errno = 0;
        if (WriteFully(fd_.Get(), bytes.data(), bytes.size())) break;
        const int failure = errno;
        if (MoveOn({})) continue;
        if (failure != ENOSPC && failure != EDQUOT) throw EWriteError();
        // No place had room: say where room was looked for and how much is needed at least.
        throw NoRoomIn(places_, size_ + bytes.size());
    }
    size_ += bytes.size();
}

bool StagingFile::MoveOffDevice(dev_t device) {
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0 || st.st_dev != device) return false;
    return MoveOn([device](int fd) {
        struct stat other {};
        return ::fstat(fd, &other) == 0 && other.st_dev != device;
    });
}

FileDescriptor StagingFile::Take() {
    return std::move(fd_);
}

int StagingFile::Rewound() {
    if (::lseek(fd_.Get(), 0, SEEK_SET) != 0) throw EWriteError();
    return fd_.Get();
}

} // namespace culvane
