// The journal of in-place writes, and the recovery that the next start of either program runs.
//
// The durable steps of every save, in order; each step is on disk (fsynced: the file, then its
// folder where a name changed) before the next begins, so a stop at any moment (a kill, a
// crash, a power cut) leaves the target with its old bytes or its new ones, and the next start
// removes or finishes whatever was under way:
//  Atomic replacement (a new file, a plain file of the user's), and a staged result of the
//  view given a name:
//   1. the new file, unnamed, is written and fsynced;
//   2. its name beside the target is recorded (a SaveRecord, fsynced with its folder);
//   3. it is given that name (a link) and renamed over the target; the target's folder is
//      fsynced;
//   4. the record is removed.
//   Where the file system has no unnamed files, the name is recorded first and the file is
//   written and fsynced under it before step 3's rename.
//  In-place overwrite (more links, another owner, a folder that takes no new file):
//   1. the whole new text is staged in a copy elsewhere, which is fsynced;
//   2. the journal entry (the target's identity, the copy's name, the new length and checksum)
//      is recorded, fsynced with its folder;
//   3. the copy is given its name, and its folder is fsynced;
//   4. the target is written over, cut to its new length and fsynced;
//   5. the copy and the entry are removed.
//  culvane-cli's outputs take one of these two ways, as every save does.
#pragma once

#include "textfile/save/StagingFile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace culvane {

class SaveRecord;

// The checksum of the new bytes that a journal entry keeps: CRC-32 (zlib's), continued from
// sum over bytes; start from 0.
std::uint32_t ContinueChecksum(std::uint32_t sum, std::string_view bytes);

// The journal entry of one in-place write, from before its first old byte changes until the
// target holds the whole new text on disk. While it lives the entry is locked, so no other
// start takes it for an abandoned one. An entry that is neither finished nor abandoned stays
// for the next start, which finishes the write.
class InPlaceJournal {
public:
    // Records the write of staged (complete) over the regular file open at targetFd, at
    // target: fsyncs the copy, records the entry and gives the copy a name in its folder
    // (steps 1 to 3 above). Where the entry cannot be recorded (no state folder, a full disk)
    // the write goes on without one, as it did before there was a journal.
    InPlaceJournal(const std::string& target, int targetFd, StagingFile& staged,
                   std::uint32_t checksum);
    ~InPlaceJournal();
    InPlaceJournal(const InPlaceJournal&) = delete;
    InPlaceJournal& operator=(const InPlaceJournal&) = delete;

    // The staged copy moved to another place (before any old byte changed; the target open at
    // targetFd): named there, the entry recorded again, the old name removed.
    void Moved(int targetFd);
    // Notes that the write is still under way, before each piece of the target is written
    // (without waiting for the disk): the next start tells the target's changes by this run
    // from another's by it.
    void Beat();
    // The target is whole and on disk, or was never changed: the copy's name and the entry go.
    void Finished();

private:
    void Name();
    void Record();

    std::string target_;
    StagingFile& staged_;
    std::uint32_t checksum_;
    struct stat before_ {};
    std::string name_; // the staged copy's name, empty while it has none
    std::unique_ptr<SaveRecord> record_;
    bool recorded_ = false;
};

// What the start's recovery did, one message for each save it found.
struct RecoveryReport {
    std::vector<std::string> messages;
    // False when a save could not be finished (its message says why and where its text is).
    bool allFinished = true;
};

// Looks for the saves of the user's that a stopped run left (cheap when there are none):
// removes the temporary files of replacements; finishes each in-place write whose target still
// has its recorded identity, or the new length and the new bytes' checksum, or was last
// changed by that run ("Finished an interrupted save of "<target>"."); keeps the staged copy of
// one whose target someone else changed since, under a name without the leading dot, and says
// where; reports one whose staged copy is missing or damaged and never applies it. Entries of
// saves still running are left alone.
RecoveryReport FinishInterruptedSaves();

} // namespace culvane
