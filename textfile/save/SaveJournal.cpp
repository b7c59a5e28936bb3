// The in-place journal and the start's recovery of stopped saves.
#include "textfile/save/SaveJournal.h"

#include "base/EndingSignals.h"
#include "base/Exceptions.h"
#include "base/FileDescriptor.h"
#include "base/FileUtil.h"
#include "base/SaveRecords.h"
#include "base/SystemCalls.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace culvane {

namespace {

// The first line of an entry, of a fixed width, rewritten by Beat: when the write was last seen
// under way.
constexpr std::size_t kBeatLine = 32;
// How long after its last beat a stopped write may still have changed its target (a piece
// written after the beat, a stalled disk). A change later than that is another's.
constexpr std::int64_t kBeatGraceSeconds = 10;

std::string BeatLine() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char line[kBeatLine + 1];
    std::snprintf(line, sizeof line, "beat %016" PRId64 " %09ld\n",
                  static_cast<std::int64_t>(now.tv_sec), now.tv_nsec);
    return line;
}

std::string Number(std::uint64_t n) {
    return std::to_string(n);
}

// A file's device, inode, size and modification time, as an entry keeps them.
std::string Identity(const struct stat& st) {
    char text[160];
    std::snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %ld",
                  static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::int64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    return text;
}

// A name for the staged copy in folder, which has the temporary form.
int MakeStagedName(const std::string& folder, std::string& name,
                   const std::function<int(const std::string& name)>& make) {
    return MakeBeside(folder + "/culvane-staged", name, make);
}

} // namespace

std::uint32_t ContinueChecksum(std::uint32_t sum, std::string_view bytes) {
    return static_cast<std::uint32_t>(
        ::crc32_z(sum, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

InPlaceJournal::InPlaceJournal(const std::string& target, int targetFd, StagingFile& staged,
                               std::uint32_t checksum)
    : target_(target), staged_(staged), checksum_(checksum),
      record_(std::make_unique<SaveRecord>()) {
    if (::fstat(targetFd, &before_) != 0) throw EWriteError();
    if (sys::Fsync(staged_.Descriptor()) != 0) throw EWriteError();
    Record();
}

InPlaceJournal::~InPlaceJournal() = default;

void InPlaceJournal::Record() {
    // The name is chosen, and recorded, before the copy has it: a stop in between leaves an
    // entry whose copy is missing and whose target is untouched, which the next start drops.
    std::string name;
    const int made = MakeStagedName(staged_.Folder(), name, [&](const std::string& name) {
        const std::string text = BeatLine() + RecordLine("overwrite", target_) +
                                 RecordLine("staged", name) +
                                 RecordLine("identity", Identity(before_)) +
                                 RecordLine("length", Number(staged_.Size())) +
                                 RecordLine("checksum", Number(checksum_));
        recorded_ = record_->Store(text);
        if (!recorded_) return 0; // no journal: the copy needs no name
        const std::string self = "/proc/self/fd/" + std::to_string(staged_.Descriptor());
        if (sys::Link(self.c_str(), name.c_str()) == 0) return 0;
        if (errno == EEXIST) return -1;
        // A copy that cannot be linked (a file system without unnamed files) is written out
        // under the name.
        FileDescriptor out(sys::Open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (out.Get() < 0) return -1;
        try {
            CopyFileBytes(staged_.Descriptor(), out.Get(), staged_.Size());
        } catch (const EStreamError&) {
            sys::Unlink(name.c_str());
            errno = ENOSPC;
            return -1;
        }
        if (sys::Fsync(out.Get()) != 0) {
            sys::Unlink(name.c_str());
            return -1;
        }
        return 0;
    });
    if (!recorded_) return;
    if (made < 0) {
        // No name can be given: the write goes on unjournaled, as it did before the journal.
        record_->Remove();
        recorded_ = false;
        return;
    }
    name_ = name;
    FsyncFolder(staged_.Folder());
}

void InPlaceJournal::Moved(int targetFd) {
    // The failed reservation was taken back: the target holds its old bytes, but its time
    // changed. The old name goes first, so a stop in between leaves an entry whose copy is
    // missing and whose target is untouched.
    if (::fstat(targetFd, &before_) != 0 || sys::Fsync(staged_.Descriptor()) != 0)
        throw EWriteError();
    if (!name_.empty()) sys::Unlink(name_.c_str());
    name_.clear();
    Record();
}

void InPlaceJournal::Beat() {
    if (recorded_) record_->Note(0, BeatLine());
}

void InPlaceJournal::Finished() {
    // The copy first: an entry left without it, its target whole, is dropped by the next start.
    if (!name_.empty()) sys::Unlink(name_.c_str());
    name_.clear();
    record_->Remove();
    recorded_ = false;
}

namespace {

struct Entry {
    std::string target, staged;
    std::uint64_t dev = 0, ino = 0, length = 0;
    std::int64_t size = 0, mtimeSec = 0, mtimeNsec = 0, beatSec = 0;
    std::uint32_t checksum = 0;
};

bool ParseEntry(const std::string& text, Entry& e) {
    std::string identity, length, checksum;
    if (!RecordValue(text, "overwrite", e.target) || !RecordValue(text, "staged", e.staged) ||
        !RecordValue(text, "identity", identity) || !RecordValue(text, "length", length) ||
        !RecordValue(text, "checksum", checksum))
        return false;
    long long beatNsec = 0;
    if (std::sscanf(text.c_str(), "beat %" SCNd64 " %lld", &e.beatSec, &beatNsec) != 2 ||
        std::sscanf(identity.c_str(), "%" SCNu64 " %" SCNu64 " %" SCNd64 " %" SCNd64 " %" SCNd64,
                    &e.dev, &e.ino, &e.size, &e.mtimeSec, &e.mtimeNsec) != 5)
        return false;
    e.length = std::strtoull(length.c_str(), nullptr, 10);
    e.checksum = static_cast<std::uint32_t>(std::strtoul(checksum.c_str(), nullptr, 10));
    return true;
}

// The checksum of the first length bytes of the file open at fd; false when it has fewer.
bool ChecksumOf(int fd, std::uint64_t length, std::uint32_t& sum) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != length) return false;
    std::vector<char> buf(std::size_t(1) << 20);
    sum = 0;
    for (std::uint64_t at = 0; at < length;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), length - at));
        if (!ReadFullyAt(fd, buf.data(), n, at)) return false;
        sum = ContinueChecksum(sum, std::string_view(buf.data(), n));
        at += n;
    }
    return true;
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// Keeps a staged copy the user must choose about under a name without the leading dot (the
// temporary form, which a later start would take for a leftover); gives the name it has now.
std::string KeepStaged(const std::string& staged) {
    std::string kept = DirName(staged) + "/" + BaseName(staged).substr(1);
    if (sys::Rename(staged.c_str(), kept.c_str()) != 0) return staged;
    FsyncFolder(DirName(kept));
    return kept;
}

// Handles one in-place entry; true when it is done with (finished, or reported for good).
bool Recover(const Entry& e, RecoveryReport& report) {
    FileDescriptor target(sys::Open(e.target.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat now {};
    const bool same = target.Get() >= 0 && ::fstat(target.Get(), &now) == 0 &&
                      static_cast<std::uint64_t>(now.st_dev) == e.dev &&
                      static_cast<std::uint64_t>(now.st_ino) == e.ino;
    const bool untouched = same && now.st_size == e.size && now.st_mtim.tv_sec == e.mtimeSec &&
                           now.st_mtim.tv_nsec == e.mtimeNsec;
    std::uint32_t targetSum = 0;
    const bool written = same && static_cast<std::uint64_t>(now.st_size) == e.length &&
                         ChecksumOf(target.Get(), e.length, targetSum) && targetSum == e.checksum;
    FileDescriptor staged(::open(e.staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::uint32_t sum = 0;
    if (staged.Get() < 0 || !ChecksumOf(staged.Get(), e.length, sum) || sum != e.checksum) {
        // A stop between the entry and the copy's name (the target never changed), or between
        // the copy's removal and the entry's (the target is whole): nothing is left to do.
        if ((untouched || written) && staged.Get() < 0) return true;
        report.allFinished = false;
        report.messages.push_back("An interrupted save of " + Quoted(e.target) +
                                  " cannot be finished: its new text " + Quoted(e.staged) +
                                  " is missing or damaged.");
        return true;
    }
    // Changed by the stopped write itself: after it began, and no later than it could have.
    const bool byThatRun =
        same &&
        (now.st_mtim.tv_sec > e.mtimeSec ||
         (now.st_mtim.tv_sec == e.mtimeSec && now.st_mtim.tv_nsec >= e.mtimeNsec)) &&
        now.st_mtim.tv_sec <= e.beatSec + kBeatGraceSeconds;
    if (!untouched && !written && !byThatRun) {
        report.allFinished = false;
        report.messages.push_back("An interrupted save of " + Quoted(e.target) +
                                  " was not finished: the file was changed since. Its new text "
                                  "is in " +
                                  Quoted(KeepStaged(e.staged)) + ".");
        return true;
    }
    try {
        // Written again whole, whatever the stopped run got done: the same bytes either way.
        const EndingSignalsHeld held;
        if (::lseek(target.Get(), 0, SEEK_SET) != 0) throw EWriteError();
        CopyFileBytes(staged.Get(), target.Get(), e.length);
        if (sys::Truncate(target.Get(), static_cast<long>(e.length)) != 0 ||
            sys::Fsync(target.Get()) != 0)
            throw EWriteError();
    } catch (const EStreamError& error) {
        report.allFinished = false;
        report.messages.push_back("An interrupted save of " + Quoted(e.target) +
                                  " could not be finished: " + MessageWithPeriod(error.what()) +
                                  " It is tried again at the next start.");
        return false;
    }
    sys::Unlink(e.staged.c_str());
    report.messages.push_back("Finished an interrupted save of " + Quoted(e.target) + ".");
    return true;
}

} // namespace

RecoveryReport FinishInterruptedSaves() {
    RecoveryReport report;
    ForEachAbandonedRecord([&](const std::string& text) {
        std::string temporary;
        if (RecordValue(text, "temporary", temporary)) {
            RemoveLeftTemporary(temporary);
            return true;
        }
        Entry e;
        if (!ParseEntry(text, e)) {
            report.allFinished = false;
            report.messages.push_back("A save record that cannot be read was removed.");
            return true;
        }
        return Recover(e, report);
    });
    return report;
}

} // namespace culvane
